/*
 * Matte lookups project a world point through the material's 4-column matrix and sample the top
 * texture level, while bloom grouping rebuilds two parallel frame arrays that each material's
 * bloomGroup then indexes.
 */
#include "q3d/coverage_groups.h"

#include "q3d/raster_tris.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

float matteCoverage(const FrameMaterial& material, const vec3& point) {
  if (!material.matteMap) return 1.0f;
  const auto& m = material.material.matteXf;
  auto row = [&](int r) {
    return m[4 * r] * point.x + m[4 * r + 1] * point.y + m[4 * r + 2] * point.z + m[4 * r + 3];
  };
  const float w = row(2);
  // Written as a negated comparison so that a NaN w also gives 0 and never reaches the divisions.
  if (!(w > 1e-6f)) return 0.0f;
  const float u = row(0) / w;
  const float v = row(1) / w;
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return material.material.matteOutside;
  const Texture& t = *material.matteMap;
  if (t.levels.empty()) return 1.0f;
  return t.sampleLevel(t.levels[0], u, v).w;
}

bool coversSample(const RTri& tri, std::int32_t samplesPerSide) {
  return coversAnySample(samplesPerSide, tri.sx[0], tri.sx[1], tri.sx[2]) &&
         coversAnySample(samplesPerSide, tri.sy[0], tri.sy[1], tri.sy[2]);
}

void formBloomGroups(Frame& frame) {
  constexpr std::size_t maxGroups = 8;
  frame.bloomRadii.clear();
  frame.bloomIntensities.clear();
  for (FrameMaterial& fm : frame.materials) {
    fm.bloomGroup = -1;
    const Material& m = fm.material;
    if (!m.bloom || !(m.bloomIntensity > 0) || !(m.emissiveStrength > 0)) continue;
    // Keys are snapped so that the exact float comparison below can match near-equal settings:
    // radius 2.2 becomes 2.0, and intensity 1.01 becomes round(60.6) × 0.05 = 3.05.
    const float radius = std::round(std::max(m.bloomRadius, 2.0f) * 2.0f) * 0.5f;
    const float strength = std::round(m.bloomIntensity * 60.0f) * 0.05f;
    std::int32_t group = -1;
    for (std::size_t g = frame.bloomRadii.size(); g-- > 0;) {
      if (frame.bloomRadii[g] == radius && frame.bloomIntensities[g] == strength) {
        group = static_cast<std::int32_t>(g);
        break;
      }
    }
    if (group < 0) {
      if (frame.bloomRadii.size() < maxGroups) {
        group = static_cast<std::int32_t>(frame.bloomRadii.size());
        frame.bloomRadii.push_back(radius);
        frame.bloomIntensities.push_back(strength);
      } else {
        // With all eight slots taken, the material uses slot 7 and is given that slot's radius and
        // strength in place of its own.
        group = static_cast<std::int32_t>(maxGroups - 1);
      }
    }
    fm.bloomGroup = group;
  }
}

} // namespace tarn::q3d
