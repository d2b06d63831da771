/*
 * Turns bevel settings into rings and a filled builder into a finished mesh. bevelSetup cleans and
 * clamps the settings, has makeProfile sample profileRing at even steps of t, then shifts the
 * insets. finishMesh runs last, because it empties the builder.
 */
#include "q3d/mesh_builder.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

namespace {
constexpr double kHalfPi = 1.5707963267948966;
}

ProfileRing profileRing(int bevelProfile, double t, double width, double bevelDepth,
                        double halfDepth) {
  const double w = width, b = bevelDepth, h = halfDepth;
  const double e = t * kHalfPi;
  ProfileRing r;
  if (bevelProfile == 1 || bevelProfile == 3) {
    r = {t * w, t * b + (h - b), b, w};
  } else if (bevelProfile == 2) {
    r = {std::sin(e) * w, (1 - std::cos(e)) * b + (h - b), std::sin(e) * b, std::cos(e) * w};
  } else {
    // A quarter ellipse: with w = b = 2, h = 5 and t = 0.5 the angle is 45 degrees, giving inset
    // 0.586 and z 4.414.
    r = {(1 - std::cos(e)) * w, std::sin(e) * b + (h - b), std::cos(e) * b, std::sin(e) * w};
  }
  // The ends are set exactly, since b + (h - b) can miss h by a rounding step.
  if (!(t > 0)) {
    r.inset = 0;
    r.z = h - b;
  } else if (t >= 1) {
    r.inset = w;
    r.z = h;
  }
  return r;
}

std::vector<ProfileRing> makeProfile(int bevelProfile, int segments, double width,
                                     double bevelDepth, double halfDepth) {
  const int n = segments < 2 ? 1 : segments;
  std::vector<ProfileRing> rings;
  rings.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i)
    rings.push_back(profileRing(bevelProfile, i * (1.0 / n), width, bevelDepth, halfDepth));
  return rings;
}

BevelSetup bevelSetup(const TextParams& params) {
  BevelSetup s;
  // Written so that NaN parameters count as 0 rather than spreading.
  s.halfDepth = params.depth > 0 ? params.depth * 0.5 : 0.0;
  double width = params.bevelWidth > 0 ? params.bevelWidth : 0.0;
  // With depth 4 and bevelDepth 3 this gives 2, the half depth: the straight side wall shrinks to
  // nothing, but the bevel never passes z = 0.
  double bd = std::min(params.bevelDepth > 0 ? double(params.bevelDepth) : 0.0, s.halfDepth);
  s.bevelled = width > 1e-6 && bd > 1e-6 && s.halfDepth > 1e-6;
  s.segments = s.bevelled ? params.bevelSegments : 1;
  if (!s.bevelled) {
    width = 0;
    bd = 0;
  }
  s.width = width;
  s.bevelDepth = bd;
  s.profile = makeProfile(params.bevelProfile, s.segments, width, bd, s.halfDepth);
  if (s.bevelled) {
    // For width 2 the side ring moves from inset 0 to -2 and the front ring from 2 to 0.
    for (ProfileRing& r : s.profile)
      r.inset -= width;
  } else {
    s.profile.resize(1);
  }
  return s;
}

std::shared_ptr<const Mesh> finishMesh(Builder& builder) {
  auto mesh = std::make_shared<Mesh>(std::move(builder.mesh));
  for (int g = 0; g < 4; ++g) {
    std::vector<std::uint32_t>& list = builder.groups[static_cast<std::size_t>(g)];
    if (list.empty()) continue;
    // The range starts at the index count before the append: groups of 6, 0, 12 and 0 indices give
    // {0, 6, 0} and {6, 12, 2}.
    mesh->primitives.push_back({static_cast<std::int32_t>(mesh->indices.size()),
                                static_cast<std::int32_t>(list.size()), g});
    mesh->indices.insert(mesh->indices.end(), list.begin(), list.end());
    list.clear();
  }
  mesh->computeBounds();
  return mesh;
}

void snapPaths(PathsD& paths) {
  for (PathD& path : paths)
    for (PointD& p : path) {
      // Coordinates that round to the same integer compare equal afterwards.
      p.x = std::round(p.x * 1e6) * 1e-6;
      p.y = std::round(p.y * 1e6) * 1e-6;
    }
}

} // namespace tarn::q3d
