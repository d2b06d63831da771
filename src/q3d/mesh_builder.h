#pragma once
// The shared pieces of every extruded mesh: the bevel profile made from the
// bevel settings, the mesh under construction with its four material groups,
// the snapping of outline coordinates to the mesher's grid and the hand-over
// of a finished builder as an immutable mesh.
#include "q3d/mesh.h"
#include "q3d/plane.h"
#include "q3d/scene.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d {

enum class BevelProfile : std::int32_t { Round = 0, Angular = 1, Concave = 2 };

// Material groups of an extruded mesh's triangles; the frame gives Front and
// Back the face material, Bevel and Side the side material.
enum class MeshGroup : std::int32_t { Front = 0, Bevel = 1, Side = 2, Back = 3 };

// One ring of a bevel profile. The normal components are not normalised.
struct ProfileRing {
  double inset = 0;     // how far inside the part's outline (negative: outside)
  double z = 0;         // depth on the front side; the back side uses -z
  double normalOut = 0; // in-plane, outward
  double normalZ = 0;
};

// One ring at t in 0..1 of the profile kind (3 shapes as Angular, unknown
// kinds as Round); t not above 0 (or NaN) is the side end, t ≥ 1 the front.
ProfileRing profileRing(int bevelProfile, double t, double width, double bevelDepth,
                        double halfDepth);

// segments + 1 rings from the side wall (ring 0) to the front cap; fewer than
// 2 segments count as 1.
std::vector<ProfileRing> makeProfile(int bevelProfile, int segments, double width,
                                     double bevelDepth, double halfDepth);

// The bevel settings every extruded mesh reads from its parameters.
struct BevelSetup {
  double halfDepth = 0;
  double width = 0;      // 0 when not bevelled
  double bevelDepth = 0; // clamped to halfDepth; 0 when not bevelled
  int segments = 1;
  bool bevelled = false;
  // Insets run from -width at the side wall to 0 at the front cap, so the
  // bevel grows the outline and the cap keeps its exact shape. Without a
  // bevel, the single ring (inset 0, z = halfDepth).
  std::vector<ProfileRing> profile;
};
BevelSetup bevelSetup(const TextParams& params);

// A mesh under construction: triangle soups (three own vertices per
// triangle) sorted into the four material groups.
struct Builder {
  Mesh mesh;
  std::array<std::vector<std::uint32_t>, 4> groups;
  vec3 uvMin{1e30f};
  vec3 uvMax{-1e30f};
  std::int32_t glyphIndex = -1; // stored with every vertex added
};

// Moves the builder's arrays into a new mesh: one primitive per non-empty
// group in group order (its slot is the group), bounds over all positions.
std::shared_ptr<const Mesh> finishMesh(Builder& builder);

// Rounds every coordinate to a multiple of 1e-6, halves away from zero.
void snapPaths(PathsD& paths);

} // namespace tarn::q3d
