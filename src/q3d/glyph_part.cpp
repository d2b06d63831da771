/*
 * Turns one part's outline into surface triangles in the shared builder. buildGlyphPart cleans the
 * outline, offsets it into one set of rings per profile entry and gathers smooth normals from
 * those rings; caps, bands and side wall are then appended in that order. The steps recognise each
 * other's points through pointKey, so the rings are snapped before anything compares them. Caps
 * and bands are made for positive z and repeated at negative z with the winding turned round.
 * addVertex writes a fresh vertex for each triangle corner, so neighbouring faces may carry
 * different normals at one point.
 */
#include "q3d/glyph_part.h"

#include "q3d/band.h"
#include "q3d/clip.h"
#include "q3d/ring_zip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarn::q3d {

namespace {

// The answer is taken at the first call and kept for the life of the process; envSet below asks
// the environment again each time.
bool bandsDebug() {
  static const bool on = std::getenv("Q3D_DEBUG_BANDS") != nullptr;
  return on;
}

bool envSet(const char* name) {
  return std::getenv(name) != nullptr;
}

// Smooth in-plane normals of every ring vertex: the two edges at a vertex
// always count, and the sum reaches up to three edges further each way
// while the outline stays smooth.
void fillSmoothNormals(const PathsD& ring, SmoothNormalMap& map) {
  // The map is keyed by grid point, not by ring: when two rings share a point, the one filled
  // later overwrites the earlier normal.
  for (const PathD& path : ring) {
    const std::size_t n = path.size();
    if (n == 0) continue;
    std::vector<double> len(n);
    std::vector<vec2> nrm(n);
    for (std::size_t j = 0; j < n; ++j) {
      const PointD& a = path[j];
      const PointD& b = path[(j + 1) % n];
      const double dx = b.x - a.x, dy = b.y - a.y;
      len[j] = std::hypot(dx, dy);
      // The normal is the edge direction turned a quarter clockwise: the edge (0,0) to (2,0) gives
      // (0,-1), which points outward on a counter-clockwise outline. An edge of no length gets a
      // zero normal.
      nrm[j] = len[j] > 1e-12 ? vec2(float(dy / len[j]), float(-dx / len[j])) : vec2(0, 0);
    }
    auto dot = [](vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; };
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t p = (j + n - 1) % n;
      // Normals are weighted by edge length, so a short edge beside a long one hardly tilts the
      // result.
      double sx = nrm[j].x * len[j] + nrm[p].x * len[p];
      double sy = nrm[j].y * len[j] + nrm[p].y * len[p];
      for (std::size_t m = 1; m <= 3; ++m) {
        // Adding n * 4 keeps the unsigned sum from wrapping below zero, even on a ring of one
        // point where m reaches 3.
        const std::size_t e = (p + n * 4 - m) % n;
        // 0.766 is the cosine of 40 degrees: the walk stops at the first sharper turn between
        // neighbouring edges. A zero-length edge stops it too, since its dot product is 0.
        if (!(dot(nrm[e], nrm[(e + 1) % n]) >= 0.766f)) break;
        sx += nrm[e].x * len[e];
        sy += nrm[e].y * len[e];
      }
      for (std::size_t m = 1; m <= 3; ++m) {
        const std::size_t e = (j + m) % n;
        if (!(dot(nrm[e], nrm[(e + n - 1) % n]) >= 0.766f)) break;
        sx += nrm[e].x * len[e];
        sy += nrm[e].y * len[e];
      }
      // Edges that cancel out, as on a spike folded back on itself, leave no direction to
      // normalise; ringNormal supplies one instead.
      const double l = std::hypot(sx, sy);
      map[pointKey(path[j])] =
          l > 1e-12 ? vec2(float(sx / l), float(sy / l)) : ringNormal(path, j, false);
    }
  }
}

// A polygon triangulation drops a ring point that lies in line with its
// neighbours, and may then run a triangle edge straight over it. In a band
// the point sits at another depth than the edge's ends, so the surface
// opens along that edge; in a cap a band's edge ends there, and the cap's
// long edge leaves a crack beside it. Every ring edge the triangles do not
// use marks such a place: the triangle whose edge passes over the edge's
// end is split there. Points are compared on the mesher's grid, exactly.
void splitOverPassedPoints(const PathD& verts, const Polygon& region,
                           std::vector<std::uint32_t>& idx) {
  // The smaller index goes first, so an edge matches whichever way round a triangle runs along it.
  auto edgeKey = [](std::uint32_t a, std::uint32_t b) {
    return PointKey{std::min(a, b), std::max(a, b)};
  };
  PointKeySet edges;
  edges.reserve(idx.size());
  for (std::size_t t = 0; t + 2 < idx.size(); t += 3)
    for (int e = 0; e < 3; ++e)
      edges.insert(edgeKey(idx[t + e], idx[t + (e + 1) % 3]));
  std::vector<std::uint32_t> ends;
  std::uint32_t first = 0;
  // Vertex numbers are assumed to run through the outer ring and then the holes in order, as
  // triangulatePolygon must lay them out. `first` moves on even for a ring too short to check, or
  // the later holes would be numbered wrongly.
  auto ring = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto a = static_cast<std::uint32_t>(first + i);
      const auto b = static_cast<std::uint32_t>(first + (i + 1) % n);
      if (n >= 3 && !edges.count(edgeKey(a, b))) ends.insert(ends.end(), {a, b});
    }
    first += static_cast<std::uint32_t>(n);
  };
  ring(region.outer.size());
  for (const PathD& hole : region.holes)
    ring(hole.size());
  // The usual case: the triangles use the full outline, and the costlier search below is skipped.
  if (ends.empty()) return;
  std::vector<PointKey> key(verts.size());
  for (std::size_t v = 0; v < verts.size(); ++v)
    key[v] = pointKey(verts[v]);
  for (const std::uint32_t v : ends) {
    if (v >= verts.size()) continue;
    const PointKey& p = key[v];
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      int edge = -1;
      for (int e = 0; e < 3 && edge < 0; ++e) {
        const std::uint32_t ia = idx[t + e], ib = idx[t + (e + 1) % 3];
        if (ia == v || ib == v) continue;
        const PointKey& a = key[ia];
        const PointKey& b = key[ib];
        // Differences of grid coordinates are widened to 128 bits so that their products stay
        // exact. With a (0,0), b (4,0) and p (1,0) the cross product is 0 and `along` is 4,
        // between 0 and 16, so p lies strictly inside the edge.
        const __int128 ex = b.x - a.x, ey = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
        const __int128 along = px * ex + py * ey;
        if (ex * py - ey * px == 0 && along > 0 && along < ex * ex + ey * ey) edge = e;
      }
      if (edge < 0) continue;
      const std::uint32_t a = idx[t + edge], b = idx[t + (edge + 1) % 3];
      const std::uint32_t c = idx[t + (edge + 2) % 3];
      // Triangle a, b, c becomes a, v, c and v, b, c, both with the old winding. The first
      // replaces the original in place and the second goes to the end, where the search for later
      // points also finds it.
      idx[t] = a;
      idx[t + 1] = v;
      idx[t + 2] = c;
      idx.insert(idx.end(), {v, b, c});
      // One split per entry. A dropped point usually stands in `ends` twice, once for each missing
      // edge beside it, so a second triangle passing over it gets its turn as well.
      break;
    }
  }
}

void addVertex(Builder& b, MeshGroup g, const vec3& p, const vec3& n, vec2 uv) {
  // The index is taken before the position is pushed, so it names the vertex about to be added.
  // The four mesh arrays must grow together, as one index serves them all.
  b.groups[static_cast<std::size_t>(g)].push_back(
      static_cast<std::uint32_t>(b.mesh.positions.size()));
  b.mesh.positions.push_back(p);
  b.mesh.normals.push_back(n);
  b.mesh.uvs.push_back(uv);
  b.mesh.vertexPart.push_back(b.glyphIndex);
}

void buildCaps(Builder& b, const PathsD& lastRing, double halfDepth) {
  PathD verts;
  std::vector<std::uint32_t> idx;
  const auto zf = static_cast<float>(halfDepth);
  // The last ring may overlap itself or hold several pieces; the union gives separate regions with
  // their holes. An empty ring yields no caps.
  for (const Polygon& region : unionRings(lastRing)) {
    triangulatePolygon(region, verts, idx);
    // The bands meet the caps at every ring point, in-line ones included.
    splitOverPassedPoints(verts, region, idx);
    if (idx.size() < 3) continue;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      const PointD& a = verts[idx[t]];
      const PointD& bb = verts[idx[t + 1]];
      const PointD& c = verts[idx[t + 2]];
      for (const PointD* p : {&a, &bb, &c})
        addVertex(b, MeshGroup::Front, {float(p->x), float(p->y), zf}, {0, 0, 1},
                  boxUv(b, p->x, p->y));
      // The same corners in the order a, c, b, so that the back cap faces negative z.
      for (const PointD* p : {&a, &c, &bb})
        addVertex(b, MeshGroup::Back, {float(p->x), float(p->y), -zf}, {0, 0, -1},
                  boxUv(b, p->x, p->y));
    }
  }
}

void buildBands(Builder& b, const std::vector<PathsD>& rings,
                const std::vector<ProfileRing>& profile, const SmoothNormalMap& smooth) {
  BandVertices vx;
  PathD verts;
  std::vector<std::uint32_t> idx;
  PointKeySet nextLevel;
  // Band k lies between rings k and k + 1. It covers what ring k has and ring k + 1 lacks, so a
  // profile must run inward for its bands to have any area.
  for (std::size_t k = 0; k + 1 < profile.size() && k + 1 < rings.size(); ++k) {
    const ProfileRing& r0 = profile[k];
    const ProfileRing& r1 = profile[k + 1];
    const std::vector<Polygon> regions = bandRegions(rings[k], rings[k + 1]);
    nextLevel.clear();
    // A region's outline mixes points of both rings; this set tells which of them belong to ring k
    // + 1.
    for (const PathD& path : rings[k + 1])
      for (const PointD& p : path)
        nextLevel.insert(pointKey(p));
    MeshGroup group;
    if (bandsDebug())
      group = k % 2 == 0 ? MeshGroup::Back : MeshGroup::Bevel;
    else
      group = r0.inset < -1e-9 || r1.inset < -1e-9 ? MeshGroup::Side : MeshGroup::Bevel;
    const double step = std::abs(r1.inset - r0.inset);
    for (const Polygon& region : regions) {
      vx.clear();
      std::int32_t ringIds = 0;
      BandRingContext ctx{ringIds, nextLevel, r0, r1, smooth, vx, b};
      // The outer ring goes first and the holes follow, because the triangle indices below count
      // the vertices in that order.
      appendBandRing(ctx, region.outer);
      for (const PathD& hole : region.holes)
        appendBandRing(ctx, hole);
      bool zipped = false;
      // One hole means a plain strip between two rings, which zipRings may join directly. Other
      // shapes, and strips it declines, go through the general triangulation and need its
      // passed-over points repaired.
      if (region.holes.size() == 1) zipped = zipRings(region.outer, region.holes[0], step, idx);
      if (!zipped) {
        triangulatePolygon(region, verts, idx);
        splitOverPassedPoints(verts, region, idx);
      }
      const PreparedBand prepared(region);
      int dropped = 0;
      for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        const std::uint32_t ia = idx[t], ib = idx[t + 1], ic = idx[t + 2];
        // Skips a triangle that names a vertex the band rings did not supply, before any lookup
        // with its indices.
        if (std::max({ia, ib, ic}) >= vx.positions.size()) continue;
        const vec2 a{vx.positions[ia].x, vx.positions[ia].y};
        const vec2 bb{vx.positions[ib].x, vx.positions[ib].y};
        const vec2 c{vx.positions[ic].x, vx.positions[ic].y};
        if (!keepBandTriangle(prepared, zipped, step, a, bb, c)) {
          ++dropped;
          if (envSet("Q3D_DEBUG_ZIP")) {
            const PointD g{(a.x + bb.x + c.x) / 3.0, (a.y + bb.y + c.y) / 3.0};
            std::fprintf(stderr,
                         "[drop k=%d] (%.4f,%.4f) (%.4f,%.4f) (%.4f,%.4f) idx %u %u %u (n=%zu)\n",
                         int(k), a.x, a.y, bb.x, bb.y, c.x, c.y, ia, ib, ic, region.outer.size());
            std::fprintf(stderr, "   centroid (%.6f,%.6f) outer=%d hole=%d\n", g.x, g.y,
                         int(pointInPolygon(g, region.outer)),
                         region.holes.empty() ? -1 : int(pointInPolygon(g, region.holes[0])));
          }
          continue;
        }
        // The corner in question comes first and the other two follow, so each corner gets a
        // normal of its own.
        const vec3 na = bandCornerNormal(vx, ia, ib, ic);
        const vec3 nb = bandCornerNormal(vx, ib, ia, ic);
        const vec3 nc = bandCornerNormal(vx, ic, ia, ib);
        addVertex(b, group, vx.positions[ia], na, vx.uvs[ia]);
        addVertex(b, group, vx.positions[ib], nb, vx.uvs[ib]);
        addVertex(b, group, vx.positions[ic], nc, vx.uvs[ic]);
        auto mirror = [](vec3 v) { return vec3(v.x, v.y, -v.z); };
        addVertex(b, group, mirror(vx.positions[ia]), mirror(na), vx.uvs[ia]);
        // Mirroring in z reverses the winding, so c is written before b to keep the back half
        // facing outward.
        addVertex(b, group, mirror(vx.positions[ic]), mirror(nc), vx.uvs[ic]);
        addVertex(b, group, mirror(vx.positions[ib]), mirror(nb), vx.uvs[ib]);
      }
      if (envSet("Q3D_DEBUG") && (!zipped || dropped > 0))
        std::fprintf(stderr, "[band k=%d] %s tris=%zu dropped=%d holes=%zu\n", int(k),
                     zipped ? "zip" : "earcut", idx.size() / 3, dropped, region.holes.size());
    }
  }
}

} // namespace

std::vector<Polygon> bandRegions(const PathsD& outer, const PathsD& inner) {
  std::vector<Polygon> out;
  if (outer.empty()) return out;
  // A square of side 10 less a centred one of side 8 gives one region with one hole, the shape
  // buildBands tries to zip. An empty `inner` leaves the whole of `outer`.
  collectPolygons(differenceTree(outer, inner), out);
  return out;
}

void buildGlyphPart(Builder& builder, const PathsD& paths, const std::vector<ProfileRing>& profile,
                    bool bevelled, double halfDepth, double size) {
  if (paths.empty() || profile.empty()) return;
  // The tolerance follows the size of the whole text: 100 units give 0.004. The floor of 1e-7
  // keeps it above zero for tiny shapes.
  const double eps = std::max(size * 4e-5, 1e-7);
  PathsD clean = simplifyPaths(paths, eps);
  snapPaths(clean);
  if (clean.empty()) return;

  std::vector<PathsD> rings;
  rings.reserve(profile.size());
  for (const ProfileRing& r : profile) {
    if (std::abs(r.inset) >= 1e-12) {
      // A positive inset shrinks the outline, hence the minus sign. A ring that vanishes is still
      // pushed, empty, so that rings[k] keeps matching profile[k].
      PathsD ring = simplifyPaths(unionPaths(inflatePaths(clean, -r.inset)), eps);
      snapPaths(ring);
      rings.push_back(std::move(ring));
    } else {
      // With no inset the cleaned outline is used as it is, so its points stay exactly those of
      // `clean`.
      rings.push_back(clean);
    }
  }

  std::size_t ringPoints = 0;
  for (const PathsD& ring : rings)
    for (const PathD& path : ring)
      ringPoints += path.size();
  SmoothNormalMap smooth;
  smooth.reserve(ringPoints);
  for (const PathsD& ring : rings)
    fillSmoothNormals(ring, smooth);
  // About two triangles per ring point in each band, cap and wall, on both
  // sides: growing the arrays once saves most of the copying.
  const std::size_t estimate = builder.mesh.positions.size() + 12 * ringPoints + 64;
  // Two triangles of three vertices on two sides make 12 per ring point: 1000 points reserve 12064
  // beyond what the builder holds. A low guess costs a reallocation, nothing more.
  builder.mesh.positions.reserve(estimate);
  builder.mesh.normals.reserve(estimate);
  builder.mesh.uvs.reserve(estimate);
  builder.mesh.vertexPart.reserve(estimate);

  buildCaps(builder, rings.back(), halfDepth);
  if (bevelled && profile.size() >= 2) buildBands(builder, rings, profile, smooth);

  // The wall joins the first ring at z0 to its mirror image at -z0. When z0 is 0 or less the two
  // halves leave no gap, and no wall is made.
  const double z0 = profile[0].z;
  if (z0 - (-z0) > 1e-7) {
    // The first value is the cosine of 40 degrees, the same limit that fillSmoothNormals uses for
    // a smooth turn.
    SideWallContext wall{0.7660444431189785, smooth, z0, -z0, size, builder};
    for (const Polygon& region : unionRings(rings[0])) {
      appendSideWall(wall, region.outer);
      for (const PathD& hole : region.holes)
        appendSideWall(wall, hole);
    }
  }
}

} // namespace tarn::q3d
