/*
 * Turns flat outlines into extruded, optionally bevelled meshes and remembers the finished ones in
 * a process-wide cache under one mutex. Both entry points convert contours to paths, union and
 * snap them, build geometry into Builders and end with a shared const Mesh. buildGlyphsMesh gives
 * each glyph its own Builder; buildOutlineMesh takes one outline and lets buildGlyphParts split it
 * into regions that cannot touch. Builders are filled in parallel, and mergeAll then joins them in
 * input order, so scheduling does not affect the result.
 */
#include "q3d/extrude.h"

#include "q3d/band.h"
#include "q3d/clip.h"
#include "q3d/glyph_part.h"
#include "q3d/hash_mix.h"
#include "q3d/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <numeric>
#include <unordered_map>

namespace tarn::q3d {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr std::size_t kCacheLimit = 1024;

using hashing::mix;

std::uint64_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// Packs two settings into one hash input: 4 segments with profile value 2 give 4 × 31 + 2 = 126.
// Different pairs stay distinct as long as the profile value lies within 0 to 30.
std::uint64_t profileTerm(const TextParams& p) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.bevelSegments) * 31 +
                                    static_cast<std::int64_t>(p.bevelProfile));
}

struct MeshCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Mesh>> map;
};

MeshCache& cache() {
  static MeshCache c;
  return c;
}

// Null means a miss. An outline without geometry is cached as an empty mesh, so it still counts as
// a hit. The lock covers the lookup alone, not the build after it, so two threads can miss on one
// key and both build; the later store then replaces the earlier.
std::shared_ptr<const Mesh> probe(std::uint64_t h) {
  MeshCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.map.find(h);
  return it == c.map.end() ? nullptr : it->second;
}

void store(std::uint64_t h, const std::shared_ptr<const Mesh>& mesh) {
  MeshCache& c = cache();
  std::lock_guard lock(c.mutex);
  // The whole map is dropped rather than single entries, so no usage order has to be kept. The
  // test comes before the insert: the map can reach 1025 entries, and the next store leaves just
  // its own. Callers holding a mesh keep it alive through their shared_ptr.
  if (c.map.size() > kCacheLimit) c.map.clear();
  c.map[h] = mesh;
}

// Starts inverted, so the first included point sets all four sides. include always updates both
// axes, which is why empty can judge by x alone.
struct Box2 {
  double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
  void include(double x, double y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  bool empty() const { return maxX < minX; }
};

// Contours with fewer than three points enclose no area and are dropped. A non-finite point stays
// in its path but is kept out of the box, which later sets the size that tolerances scale with.
PathsD toPaths(const Contours& contours, Box2& box) {
  PathsD out;
  for (const Contour& c : contours) {
    if (c.size() < 3) continue;
    PathD p;
    p.reserve(c.size());
    for (const vec2& v : c) {
      p.push_back({double(v.x), double(v.y)});
      if (std::isfinite(v.x) && std::isfinite(v.y)) box.include(v.x, v.y);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Swapping with a temporary gives the memory back at once; clear would keep the capacity.
template <typename T> void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Part numbers, the parts with the most points first (ties in input
// order): claimed in this order, the longest builds start first and no
// thread is left with a big part at the end while the others wait.
std::vector<std::size_t> heaviestFirst(const std::vector<PathsD>& parts) {
  std::vector<std::size_t> points(parts.size(), 0);
  for (std::size_t i = 0; i < parts.size(); ++i)
    for (const PathD& p : parts[i])
      points[i] += p.size();
  std::vector<std::size_t> order(parts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return points[a] > points[b]; });
  return order;
}

// Appends the parts' builders to the main one in order, odd parts' z
// shifted by oddShift. Each array is appended to by one task, the arrays
// side by side, and so written once, part after part: growing them first
// and then filling each part's slice wrote every array twice. With
// `indices`, the groups are laid straight into it one after another (the
// main builder's groups must be empty) and their sizes come back in
// `groupSizes`, as a finished mesh keeps them; else they are appended to
// the main builder's groups. With `bounds`, each part's bounds (after its
// shift) come back there. The parts are emptied.
void mergeAll(Builder& into, std::vector<Builder>& parts, float oddShift,
              std::vector<std::uint32_t>* indices = nullptr,
              std::array<std::size_t, 4>* groupSizes = nullptr,
              std::vector<Bounds>* bounds = nullptr) {
  Mesh& m = into.mesh;
  const std::size_t count = parts.size();
  // Where each part's vertices start: the base of its indices.
  std::vector<std::size_t> base(count + 1);
  // Offsets are fixed before the tasks start, because the positions task frees each part's
  // positions while the index task still needs to know where that part begins.
  base[0] = m.positions.size();
  for (std::size_t k = 0; k < count; ++k)
    base[k + 1] = base[k] + parts[k].mesh.positions.size();
  std::array<std::size_t, 4> groupTotal{};
  for (std::size_t g = 0; g < 4; ++g)
    for (const Builder& part : parts)
      groupTotal[g] += part.groups[g].size();
  if (groupSizes) *groupSizes = groupTotal;
  if (bounds) bounds->assign(count, Bounds{});
  // Done with a part's array: it goes back here, on the array's task, not
  // one after another on the calling thread.
  const auto append = [&](auto& to, auto member) {
    std::size_t total = to.size();
    for (Builder& part : parts)
      total += (part.mesh.*member).size();
    to.reserve(total);
    for (Builder& part : parts) {
      auto& from = part.mesh.*member;
      to.insert(to.end(), from.begin(), from.end());
      release(from);
    }
  };
  // Each of the five tasks writes a different output array and frees only the matching array in
  // the parts, so they need no lock between them.
  parallelFor(5, [&](std::int32_t a) {
    switch (a) {
    case 0:
      m.positions.reserve(base[count]);
      for (std::size_t k = 0; k < count; ++k) {
        std::vector<vec3>& from = parts[k].mesh.positions;
        // Parity follows the part's place in the input, and an empty part counts too: with parts
        // 0, 1 and 2, only part 1 is shifted.
        const float dz = k % 2 == 1 ? oddShift : 0.0f;
        if (dz == 0)
          m.positions.insert(m.positions.end(), from.begin(), from.end());
        else
          for (const vec3& p : from)
            m.positions.push_back({p.x, p.y, p.z + dz});
        release(from);
        if (!bounds) continue;
        // As Bounds::include takes them, a point at a time.
        vec3 lo = (*bounds)[k].min, hi = (*bounds)[k].max;
        for (std::size_t v = base[k]; v < base[k + 1]; ++v) {
          const vec3& p = m.positions[v];
          lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
          hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        (*bounds)[k] = {lo, hi};
      }
      break;
    case 1:
      append(m.normals, &Mesh::normals);
      break;
    case 2:
      append(m.uvs, &Mesh::uvs);
      break;
    case 3:
      append(m.vertexPart, &Mesh::vertexPart);
      break;
    default: {
      if (indices)
        indices->reserve(indices->size() + groupTotal[0] + groupTotal[1] + groupTotal[2] +
                         groupTotal[3]);
      // Group by group on the outside, part by part inside, so each group's indices form one
      // unbroken run that a single primitive can describe.
      for (std::size_t g = 0; g < 4; ++g) {
        std::vector<std::uint32_t>& to = indices ? *indices : into.groups[g];
        if (!indices) to.reserve(to.size() + groupTotal[g]);
        for (std::size_t k = 0; k < count; ++k) {
          // Part indices count from that part's own first vertex. If the part starts at vertex
          // 250, its index 2 becomes 252.
          const auto first = static_cast<std::uint32_t>(base[k]);
          for (const std::uint32_t v : parts[k].groups[g])
            to.push_back(first + v);
          release(parts[k].groups[g]);
        }
      }
    }
    }
  });
}

std::atomic<bool> splitParts{true};

// Follows links to the set's representative, pointing each visited entry at its grandparent on the
// way. With the chain 0→1→2→3, a search from 0 relinks 0 to 2 and returns 3, so later searches are
// shorter.
std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

} // namespace

std::size_t extrudedMeshCacheSize() {
  MeshCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.map.size();
}

void buildGlyphParts(Builder& builder, const PathsD& paths, const std::vector<ProfileRing>& profile,
                     bool bevelled, double halfDepth, double size) {
  if (!splitParts.load()) {
    buildGlyphPart(builder, paths, profile, bevelled, halfDepth, size);
    return;
  }
  // The farthest any profile ring moves the outline sideways, plus a little slack. Each box grows
  // by this much on every side: with a largest inset of 3 and size 100 the margin is 3.01, so
  // paths 6 apart are built together and paths 7 apart separately.
  double margin = 0;
  for (const ProfileRing& r : profile)
    margin = std::max(margin, std::abs(r.inset));
  margin += std::max(size * 1e-4, 1e-6);
  const std::size_t n = paths.size();
  std::vector<Box2> boxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    Box2 b{1e300, 1e300, -1e300, -1e300};
    for (const PointD& p : paths[i])
      b.include(p.x, p.y);
    boxes[i] = {b.minX - margin, b.minY - margin, b.maxX + margin, b.maxY + margin};
  }
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Overlapping or touching boxes join their sets. A hole's box lies within that of its outer
  // path, so the two stay in one group and the hole is still cut. An empty path keeps an inverted
  // box and overlaps nothing.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const Box2& a = boxes[i];
      const Box2& b = boxes[j];
      if (a.maxX >= b.minX && b.maxX >= a.minX && a.maxY >= b.minY && b.maxY >= a.minY)
        parent[findRoot(parent, i)] = findRoot(parent, j);
    }
  // Groups are numbered by their first path in input order, not by which path became the root.
  std::vector<std::size_t> groupOfRoot(n, SIZE_MAX);
  std::vector<PathsD> groups;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = findRoot(parent, i);
    if (groupOfRoot[r] == SIZE_MAX) {
      groupOfRoot[r] = groups.size();
      groups.emplace_back();
    }
    groups[groupOfRoot[r]].push_back(paths[i]);
  }
  if (groups.size() <= 1) {
    buildGlyphPart(builder, paths, profile, bevelled, halfDepth, size);
    return;
  }
  std::vector<Builder> parts(groups.size());
  const std::vector<std::size_t> order = heaviestFirst(groups);
  parallelFor(static_cast<std::int32_t>(groups.size()), [&](std::int32_t k) {
    // The heaviest group is claimed first but written to its own slot, so the merge sees input
    // order whatever the threads did.
    const std::size_t g = order[static_cast<std::size_t>(k)];
    Builder& b = parts[g];
    // Every region maps its texture over the whole outline's box, not its own, so the mapping runs
    // on across regions.
    b.uvMin = builder.uvMin;
    b.uvMax = builder.uvMax;
    b.glyphIndex = builder.glyphIndex;
    buildGlyphPart(b, groups[g], profile, bevelled, halfDepth, size);
  });
  mergeAll(builder, parts, 0);
}

// Key 0 bypasses the cache for both reading and storing. Any other key must identify the glyph
// outlines, since only the key and the extrusion settings are hashed, not the points.
std::shared_ptr<const Mesh> buildGlyphsMesh(const std::vector<Contours>& glyphs,
                                            const TextParams& params, std::size_t key) {
  std::uint64_t h = 0;
  if (key != 0) {
    // The extra mixing step starts this hash differently from buildOutlineMesh, which begins with
    // the bare key, as both share one map.
    h = mix(key, kGolden);
    h = mix(h, bits(params.depth));
    h = mix(h, bits(params.bevelWidth));
    h = mix(h, bits(params.bevelDepth));
    h = mix(h, profileTerm(params));
    if (auto hit = probe(h)) return hit;
  }
  Box2 box;
  Builder main;
  std::vector<PathsD> united(glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i)
    united[i] = toPaths(glyphs[i], box);
  // Each glyph's union on its own; the box over them all afterwards.
  const std::vector<std::size_t> order = heaviestFirst(united);
  parallelFor(static_cast<std::int32_t>(glyphs.size()), [&](std::int32_t k) {
    PathsD& paths = united[order[static_cast<std::size_t>(k)]];
    if (paths.empty()) return;
    paths = unionPaths(paths);
    snapPaths(paths);
  });
  for (const PathsD& glyph : united)
    for (const PathD& p : glyph)
      for (const PointD& pt : p) {
        main.uvMin = {std::min(main.uvMin.x, float(pt.x)), std::min(main.uvMin.y, float(pt.y)), 0};
        main.uvMax = {std::max(main.uvMax.x, float(pt.x)), std::max(main.uvMax.y, float(pt.y)), 0};
      }
  std::shared_ptr<const Mesh> mesh;
  if (box.empty()) {
    mesh = std::make_shared<const Mesh>();
  } else {
    const BevelSetup bevel = bevelSetup(params);
    // One size for the whole text, so every glyph is built with the same tolerances; the floor
    // keeps it above zero.
    const double size = std::max({box.maxY - box.minY, box.maxX - box.minX, 1e-4});
    std::vector<Builder> parts(glyphs.size());
    parallelFor(static_cast<std::int32_t>(glyphs.size()), [&](std::int32_t k) {
      const std::size_t i = order[static_cast<std::size_t>(k)];
      if (united[i].empty()) return;
      parts[i].uvMin = main.uvMin;
      parts[i].uvMax = main.uvMax;
      buildGlyphPart(parts[i], united[i], bevel.profile, bevel.bevelled, bevel.halfDepth, size);
    });
    // Moves every second glyph slightly along z so that the faces of overlapping neighbours do not
    // share a plane. A size of 20 gives -0.002; below 0.1 the shift stays at -0.00001.
    const auto shift = static_cast<float>(-std::max(size * 1e-4, 1e-5));
    // Merged straight into the finished mesh's index list, as finishMesh
    // would lay the groups out, without a second copy of it.
    std::vector<std::uint32_t> indices;
    std::array<std::size_t, 4> groupSizes{};
    std::vector<Bounds> partBounds;
    mergeAll(main, parts, shift, &indices, &groupSizes, &partBounds);
    parts.clear();
    auto finished = std::make_shared<Mesh>(std::move(main.mesh));
    finished->indices = std::move(indices);
    std::size_t first = 0;
    for (std::size_t g = 0; g < 4; ++g) {
      // Empty groups get no primitive, but the others keep their group number: sizes 300, 0, 120,
      // 60 give (0, 300, 0), (300, 120, 2) and (420, 60, 3).
      if (groupSizes[g] == 0) continue;
      finished->primitives.push_back({static_cast<std::int32_t>(first),
                                      static_cast<std::int32_t>(groupSizes[g]),
                                      static_cast<std::int32_t>(g)});
      first += groupSizes[g];
    }
    // The bounds of all positions, gathered part by part during the merge.
    Bounds all;
    for (const Bounds& b : partBounds) {
      all.min = {std::min(all.min.x, b.min.x), std::min(all.min.y, b.min.y),
                 std::min(all.min.z, b.min.z)};
      all.max = {std::max(all.max.x, b.max.x), std::max(all.max.y, b.max.y),
                 std::max(all.max.z, b.max.z)};
    }
    finished->boundsMin = all.min;
    finished->boundsMax = all.max;
    mesh = std::move(finished);
  }
  if (key != 0) store(h, mesh);
  return mesh;
}

// uvBox, when given, points to two corners, minimum then maximum, of which x and y enter the hash
// because they change the texture coordinates. As with glyphs, key 0 means no caching.
std::shared_ptr<const Mesh> buildOutlineMesh(const Contours& contours, const TextParams& params,
                                             std::size_t key, const vec3* uvBox) {
  std::uint64_t h = 0;
  if (key != 0) {
    h = key;
    h = mix(h, bits(params.depth));
    h = mix(h, bits(params.bevelWidth));
    h = mix(h, bits(params.bevelDepth));
    if (uvBox) {
      h = mix(h, bits(uvBox[0].x));
      h = mix(h, bits(uvBox[0].y));
      h = mix(h, bits(uvBox[1].x));
      h = mix(h, bits(uvBox[1].y));
    }
    h = mix(h, profileTerm(params));
    if (auto hit = probe(h)) return hit;
  }
  Box2 box;
  PathsD paths = toPaths(contours, box);
  PathsD united;
  if (!paths.empty()) {
    united = unionPaths(paths);
    snapPaths(united);
  }
  std::shared_ptr<const Mesh> mesh;
  if (united.empty()) {
    mesh = std::make_shared<const Mesh>();
  } else {
    Builder b;
    Box2 own;
    for (const PathD& p : united)
      for (const PointD& pt : p)
        own.include(pt.x, pt.y);
    // A box whose maximum x lies below its minimum counts as absent, and the outline's own box
    // after the union is used.
    if (uvBox && uvBox[1].x >= uvBox[0].x) {
      b.uvMin = uvBox[0];
      b.uvMax = uvBox[1];
    } else {
      b.uvMin = {float(own.minX), float(own.minY), 0};
      b.uvMax = {float(own.maxX), float(own.maxY), 0};
    }
    const BevelSetup bevel = bevelSetup(params);
    unmatchedBandVertexCount = 0;
    double size = std::max(box.maxY - box.minY, box.maxX - box.minX);
    // Written as a negation so that NaN is replaced too. If no input point was finite, the box is
    // still inverted and its negative extent also ends up here.
    if (!(size > 1e-4)) size = 1e-4;
    buildGlyphParts(b, united, bevel.profile, bevel.bevelled, bevel.halfDepth, size);
    mesh = finishMesh(b);
  }
  if (key != 0) store(h, mesh);
  return mesh;
}

} // namespace tarn::q3d
