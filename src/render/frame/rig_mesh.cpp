#include "render/frame/rig_mesh.h"

#include "core/scene/rig_pose.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

// The effect's own bounds: a damaged file cannot ask for more.
constexpr double kMinTriangles = 20, kMaxTriangles = 5000, kMaxExpansion = 500;

double numberParam(const core::EffectInstance& effect, std::string_view key, core::Time t,
                   double fallback, double lo, double hi) {
  const core::Property* p = effect.param(key);
  if (!p) return fallback;
  const core::Value v = p->keyframeValueAt(t);
  const double* n = std::get_if<double>(&v);
  if (!n || !std::isfinite(*n)) return fallback;
  return std::clamp(*n, lo, hi);
}

// Each vertex moves by the pins' moves weighted by the inverse square of its
// distance to their rest places; the pixel added keeps a vertex on a pin finite.
core::Vec2 followPins(core::Vec2 at, const std::vector<core::LayerPin>& pins) {
  double sum = 0, dx = 0, dy = 0;
  for (const core::LayerPin& pin : pins) {
    const double ex = at.x - pin.rest.x, ey = at.y - pin.rest.y;
    const double w = 1.0 / (ex * ex + ey * ey + 1.0);
    sum += w;
    dx += w * (pin.position.x - pin.rest.x);
    dy += w * (pin.position.y - pin.rest.y);
  }
  if (!(sum > 0)) return at;
  return {at.x + dx / sum, at.y + dy / sum};
}

} // namespace

RigMesh rigMesh(const core::EffectInstance& effect, core::Time t, core::Vec2 origin,
                core::Vec2 size) {
  RigMesh mesh;
  const std::vector<core::LayerPin> pins = core::rigPose(effect, t);
  if (pins.empty()) return mesh;
  const double grow = numberParam(effect, "rig.expansion", t, 3, 0, kMaxExpansion);
  const double wanted = numberParam(effect, "rig.triangles", t, 350, kMinTriangles, kMaxTriangles);
  const double left = origin.x - grow, top = origin.y - grow;
  const double width = size.x + 2 * grow, height = size.y + 2 * grow;
  if (!std::isfinite(left) || !std::isfinite(top) || !(width > 0) || !(height > 0) ||
      !std::isfinite(width) || !std::isfinite(height))
    return mesh;
  // Cells as square as the box allows, two triangles each.
  const double cells = wanted / 2;
  const double across = std::clamp(std::round(std::sqrt(cells * width / height)), 1.0, cells);
  const double down = std::clamp(std::round(cells / across), 1.0, cells);
  const auto columns = static_cast<std::int32_t>(across);
  const auto rows = static_cast<std::int32_t>(down);
  mesh.rest.reserve(std::size_t(columns + 1) * std::size_t(rows + 1));
  for (std::int32_t j = 0; j <= rows; ++j)
    for (std::int32_t i = 0; i <= columns; ++i)
      mesh.rest.push_back({left + width * i / columns, top + height * j / rows});
  mesh.posed.reserve(mesh.rest.size());
  for (const core::Vec2& v : mesh.rest)
    mesh.posed.push_back(followPins(v, pins));
  mesh.triangles.reserve(std::size_t(columns) * std::size_t(rows) * 2);
  const auto at = [columns](std::int32_t i, std::int32_t j) { return j * (columns + 1) + i; };
  for (std::int32_t j = 0; j < rows; ++j)
    for (std::int32_t i = 0; i < columns; ++i) {
      const std::int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      // Diagonals alternate so the mesh bends alike in every direction.
      if ((i + j) % 2 == 0) {
        mesh.triangles.push_back({a, d, c});
        mesh.triangles.push_back({a, c, b});
      } else {
        mesh.triangles.push_back({a, d, b});
        mesh.triangles.push_back({b, d, c});
      }
    }
  return mesh;
}

} // namespace tarn::render
