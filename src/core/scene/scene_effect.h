#pragma once
// One evaluated effect of a layer, as the renderer and the effect kernels
// read it: parameters by key, the layer's bounds and times, and the layer
// context the renderer fills on its own copy.
#include "core/base/value.h"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::core {

struct SceneLayer;

struct SceneEffect {
  std::int64_t id = 0;
  std::string match;
  std::vector<std::pair<std::string, Value>> params;
  double boundsWidth = 0, boundsHeight = 0, boundsX = 0, boundsY = 0;
  double layerTime = 0;
  double frameRate = 0;
  double sinceIn = 0;
  double layerDuration = 0;
  // a, b, c, d, tx, ty with x' = a·x + c·y + tx and y' = b·x + d·y + ty.
  std::array<double, 6> layerMatrix{1, 0, 0, 1, 0, 0};
  std::array<double, 2> layerCenter{0, 0};
  std::array<double, 4> layerRect{0, 0, 0, 0};
  std::vector<std::pair<std::string, std::shared_ptr<const SceneLayer>>> links;
  std::vector<SceneEffect> maskRun;
  double layerRotation = 0;
  // Left, top, right, bottom (inclusive); empty when right < left.
  std::array<double, 4> backdropRect{0, 0, -1, -1};
  std::array<double, 6> compToLayer{1, 0, 0, 1, 0, 0};
  // Left, top, right, bottom (ends exclusive) of the texels of the effect's
  // output that anything reads; the rest may be left transparent. Covers
  // any texture by default.
  std::array<int, 4> neededRect{0, 0, INT_MAX, INT_MAX};
  // With a neededRect: the texels outside it may be left as the
  // destination held them (it is drawn clipped to the rect), sparing the
  // pages there a write.
  bool outsideUnread = false;
  bool hasFrame = false;
  bool isAdjustment = false;
  double compWidth = 0, compHeight = 0;

  // The first parameter whose key equals `key` exactly, or null.
  const Value* param(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return &v;
    return nullptr;
  }
};

} // namespace tarn::core
