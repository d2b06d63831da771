#pragma once
// Records that capture part of a project for use elsewhere: a colour preset
// (one layer's grade and effects) and a layer set (chosen layers of one
// composition with everything they need, as a small project of its own).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/grade.h"
#include "core/model/layer.h"
#include "core/model/project.h"

namespace tarn::core {

struct ColorPreset {
  std::optional<grade::Grade> grade;
  std::vector<EffectInstance> effects;
  bool operator==(const ColorPreset&) const = default;
};

// The set's composition is always its first item; a set that cannot be built
// has no items, nextId 1 and comp 0.
struct LayerSet : Project {
  ObjectId comp = 0;

  const std::vector<Layer>& layers() const;
  bool operator==(const LayerSet&) const = default;
};

ColorPreset makeColorPreset(const Layer& layer);
LayerSet makeLayerSet(const Project& project, ObjectId comp, const std::vector<ObjectId>& layerIds);
// Paths of the footage items, each once, in order of first appearance.
std::vector<std::string> footagePaths(const std::vector<Item>& items);

} // namespace tarn::core
