#pragma once
// Mesh deformers: the bend, twist, displace, sphere wraps and swing that an
// object's deformer settings turn into a chain of TextDeform links, the
// per-point arithmetic of each link, and the refinement that splits long
// edges so a bent surface stays smooth (with a process-wide cache of refined
// meshes).
#include "q3d/mesh.h"
#include "q3d/scene.h"
#include "q3d/vec.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarn::q3d {

// One link of a deform chain. The per-kind parameters p0..p4 are read as:
// bend and twist none; displace p0 strength, p1 1 / noise length (its
// frequency), p2 evolution, p3 gain per octave; sphere wraps p0 `amount`
// (0..1 blend to the wrapped shape), p1 `depthSign` (±1) and p4 `height`.
// `size` is the `length` along x that the angle or the wrap covers, and the
// swing's radius.
struct TextDeform {
  bool active = false;
  std::int32_t kind = 0; // 0 bend, 1 twist, 2 displace, 3 globe wrap, 4 equal-arc wrap, 5 swing
  float angle = 0;       // radians
  vec3 center{0, 0, 0};
  float size = 0;
  float p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0;
  vec3 linear{0, 0, 0};  // swing: recent motion
  vec3 angular{0, 0, 0}; // swing: recent rotation, axis × angle
  float swingScale = 1;
  const TextDeform* next = nullptr;

  float length() const { return size; }
  float amount() const { return p0; }
  float depthSign() const { return p1; }
  float height() const { return p4; }

  // Where this link moves a point.
  vec3 apply(const vec3& p) const;
  // Moves a point and turns its normal with it.
  void apply(vec3& position, vec3& normal) const;
};

// The displacement of a displace deform at a point (its other name is
// displaceField).
vec3 displaceOffset(const TextDeform& deform, const vec3& p);

// The active links of one object, in order, each pointing at the next.
// Moving keeps the links where they are; copying would not, so it is not
// allowed.
class DeformChain {
public:
  DeformChain() = default;
  DeformChain(const DeformChain&) = delete;
  DeformChain& operator=(const DeformChain&) = delete;
  DeformChain(DeformChain&&) = default;
  DeformChain& operator=(DeformChain&&) = default;

  void add(const TextDeform& link);
  const TextDeform* first() const { return links_.empty() ? nullptr : &links_.front(); }
  bool empty() const { return links_.empty(); }
  std::size_t size() const { return links_.size(); }
  const TextDeform& operator[](std::size_t i) const { return links_[i]; }

private:
  std::vector<TextDeform> links_;
};

// Fills `out` from one deformer over the bounds (the mesh's space) and
// returns the mesh refined finely enough for it, or `mesh` itself when the
// deformer does nothing (`out.active` stays false). `detail` scales the edge
// limits (smaller is finer).
std::shared_ptr<const Mesh> setupDeform(TextDeform& out, const Deformer& deformer,
                                        const Bounds& bounds, float detail,
                                        std::shared_ptr<const Mesh> mesh);

// The object's own deformer, then its deformer list: every active one joins
// the chain, each set up on the mesh the one before returned. Bounds are the
// object's own deform box when it has one, else `fallback`.
std::shared_ptr<const Mesh> deformMesh(const Object& object, const Bounds& fallback, float detail,
                                       std::shared_ptr<const Mesh> mesh, DeformChain& chain);

// A copy of `mesh` whose edges are at most `maxEdge` long (measured in 3D,
// or along x only when `fullLength` is false), after at most 10 passes and
// while the indices stay below 96,000,003 bytes. Shared and cached: the
// cache holds 24 refinements and only weak references to their sources. A
// limit that is not above 0 returns `mesh` itself.
std::shared_ptr<const Mesh> refineMesh(std::shared_ptr<const Mesh> mesh, float maxEdge,
                                       bool fullLength);
// The refinements the cache holds now.
std::size_t refinedMeshCacheSize();

// One pass worth of edge splits on a mesh being refined: each long edge gets
// one midpoint vertex, shared by both triangles that meet there.
class EdgeSplitter {
public:
  EdgeSplitter(Mesh& mesh, float maxEdge, bool fullLength)
      : mesh_(mesh), maxEdge_(maxEdge), fullLength_(fullLength) {}

  // The midpoint vertex of edge (a, b) (either order), made on first use,
  // or −1 when the edge is not longer than the limit.
  std::int64_t splitEdge(std::uint32_t a, std::uint32_t b);
  bool changed() const { return changed_; }

private:
  Mesh& mesh_;
  float maxEdge_;
  bool fullLength_;
  bool changed_ = false;
  std::unordered_map<std::uint64_t, std::uint32_t> midpoints_;
};

} // namespace tarn::q3d
