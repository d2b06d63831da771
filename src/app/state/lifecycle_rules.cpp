/*
 * Works out a thumbnail's size, a restored copy's label and a project's file name from the
 * arguments alone, without state or disk access.
 */
#include "app/state/lifecycle_rules.h"

#include "app/state/project_library.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tarn::app {

namespace fs = std::filesystem;

ThumbnailSize thumbnailSize(std::int32_t width, std::int32_t height) {
  // The smaller ratio fits both sides: 1000 × 1000 gives 0.225, so 225 × 225 with the level of
  // detail held at 0.25.
  const double s = std::min(400.0 / std::max(width, 1), 225.0 / std::max(height, 1));
  ThumbnailSize out;
  out.scale = s;
  out.width = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(width * s)));
  out.height = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(height * s)));
  out.levelOfDetail = std::clamp(s, 0.25, 1.0);
  return out;
}

std::string restoreLabel(const std::string& loadedPath) {
  std::string label = fs::path(loadedPath).stem().string();
  if (label.size() >= 20) label = label.substr(label.size() - 19);
  return label;
}

std::string withProjectExtension(const std::string& path) {
  const std::string ext = kProjectExtension;
  // The size test comes first because the subtraction would wrap for a shorter path.
  if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
    return path + ext;
  return path;
}

} // namespace tarn::app
