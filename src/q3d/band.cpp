/*
 * Turns the rings of a bevel band into shaded vertices and builds the straight side wall.
 * appendBandRing lays each ring into BandVertices with a BandCorner per vertex, and
 * bandCornerNormal later reads those corners to choose a normal per triangle, so the rings must be
 * appended before any triangle is shaded. Between the two, keepBandTriangle decides by point tests
 * and edge distances which triangles belong to the band. appendSideWall skips that path and writes
 * triangles straight into the builder's mesh. Points are matched across rings and tables by their
 * rounded grid key, not by their doubles.
 */
#include "q3d/band.h"

#include "q3d/clip.h"
#include "q3d/ring_zip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarn::q3d {

thread_local std::int32_t unmatchedBandVertexCount = 0;

namespace {

// The environment is read once, on the first call, and only the variable's presence counts.
// Setting it later in the process has no effect.
bool fanOld() {
  static const bool on = std::getenv("Q3D_FAN_OLD") != nullptr;
  return on;
}

// Scales to the 1e-6 grid and rounds, so 1.2345678 becomes 1234568. NaN maps to 0, and values
// beyond the 64-bit range saturate because llround has no defined result for them.
std::int64_t gridKey(double v) {
  const double s = v * 1e6;
  if (!(s == s)) return 0;
  if (s >= 9.2e18) return INT64_MAX;
  if (s <= -9.2e18) return INT64_MIN;
  return std::llround(s);
}

float dot2(vec2 a, vec2 b) {
  return a.x * b.x + a.y * b.y;
}

vec3 fromInPlane(vec2 n, const BandCorner& k) {
  return normalize({n.x * k.weightOut, n.y * k.weightOut, k.weightZ});
}

struct EdgeNormals {
  std::vector<double> length;
  std::vector<vec2> normal;
};

// Entry j describes the edge from point j to the next one, and the last entry closes the ring. The
// normal is the direction turned clockwise, so edge direction (1, 0) gives (0, -1). A degenerate
// edge keeps a zero normal.
EdgeNormals edgeNormals(const PathD& ring) {
  const std::size_t n = ring.size();
  EdgeNormals e{std::vector<double>(n), std::vector<vec2>(n)};
  for (std::size_t j = 0; j < n; ++j) {
    const PointD& a = ring[j];
    const PointD& b = ring[(j + 1) % n];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l = std::hypot(dx, dy);
    e.length[j] = l;
    e.normal[j] = l > 1e-12 ? vec2(float(dy / l), float(-dx / l)) : vec2(0, 0);
  }
  return e;
}

} // namespace

PointKey pointKey(const PointD& p) {
  return {gridKey(p.x), gridKey(p.y)};
}

vec2 boxUv(const Builder& builder, double x, double y) {
  float w = builder.uvMax.x - builder.uvMin.x;
  float h = builder.uvMax.y - builder.uvMin.y;
  // The negated comparison catches a NaN extent as well as a flat box, and dividing by 1 then
  // keeps the coordinates finite.
  if (!(w > 1e-6f)) w = 1;
  if (!(h > 1e-6f)) h = 1;
  return {static_cast<float>((x - builder.uvMin.x) / w),
          static_cast<float>(1.0 - (y - builder.uvMin.y) / h)};
}

void appendBandRing(BandRingContext& ctx, const PathD& ring) {
  // bandCornerNormal compares point indices only between vertices with the same id, so every
  // appended ring needs its own.
  const std::int32_t ringId = ctx.ringIds++;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& p = ring[i];
    // A point whose key is on the next level takes its height and weights from the next profile
    // ring. The choice is made per point, not per ring.
    const bool inNext = ctx.nextLevel.count(pointKey(p)) != 0;
    const ProfileRing& r = inNext ? ctx.next : ctx.current;
    vec2 s;
    if (auto it = ctx.smoothNormals.find(pointKey(p)); it != ctx.smoothNormals.end()) {
      s = it->second;
    } else {
      s = ringNormal(ring, i, inNext);
      ++unmatchedBandVertexCount;
    }
    const PointD& pp = ring[(i + n - 1) % n];
    const PointD& pn = ring[(i + 1) % n];
    const double inX = p.x - pp.x, inY = p.y - pp.y, outX = pn.x - p.x, outY = pn.y - p.y;
    const double lIn = std::hypot(inX, inY), lOut = std::hypot(outX, outY);
    // An edge without length borrows the smooth normal. It never reaches the shading, because a
    // crease needs both edges to have length and bandCornerNormal reads these normals only at
    // creases.
    vec2 nIn = lIn > 1e-12 ? vec2(float(inY / lIn), float(-inX / lIn)) : s;
    vec2 nOut = lOut > 1e-12 ? vec2(float(outY / lOut), float(-outX / lOut)) : s;
    if (inNext) {
      nIn = {-nIn.x, -nIn.y};
      nOut = {-nOut.x, -nOut.y};
    }
    // Both normals are unit length, so the dot product is the cosine of the turn, and 0.766 is
    // about 40 degrees. A 30 degree turn (0.866) stays smooth, while a right angle (0) is a
    // crease.
    const bool crease = lIn > 1e-12 && lOut > 1e-12 && dot2(nIn, nOut) < 0.766f;
    const auto wOut = static_cast<float>(r.normalOut);
    const auto wZ = static_cast<float>(r.normalZ);
    // Positions, normals, uvs and corners must each grow by one here, since one vertex index
    // addresses all four.
    ctx.vertices.positions.push_back({float(p.x), float(p.y), float(r.z)});
    ctx.vertices.normals.push_back(normalize({s.x * wOut, s.y * wOut, wZ}));
    ctx.vertices.uvs.push_back(boxUv(ctx.builder, p.x, p.y));
    BandCorner k;
    k.ringId = ringId;
    k.index = static_cast<std::int64_t>(i);
    k.ringSize = n;
    k.crease = crease;
    k.normalIn = nIn;
    k.normalOut = nOut;
    k.dirIn = lIn > 1e-12 ? vec2(float(inX / lIn), float(inY / lIn)) : vec2(0, 0);
    k.dirOut = lOut > 1e-12 ? vec2(float(outX / lOut), float(outY / lOut)) : vec2(0, 0);
    k.weightOut = wOut;
    k.weightZ = wZ;
    ctx.vertices.corners.push_back(k);
  }
}

// Only a reference to the polygon is kept, for the distance fallback, so the polygon must outlive
// the prepared band.
PreparedBand::PreparedBand(const Polygon& p) : polygon(p), outer(p.outer) {
  holes.reserve(p.holes.size());
  for (const PathD& hole : p.holes)
    holes.emplace_back(hole);
}

// Points on a boundary count as in: only a point outside the outer ring or strictly inside a hole
// is refused.
bool insideBand(const PreparedBand& band, const PointD& p) {
  if (band.outer.test(p) == PointInRing::Outside) return false;
  for (const PreparedRing& hole : band.holes)
    if (hole.size() >= 3 && hole.test(p) == PointInRing::Inside) return false;
  return true;
}

bool insideBand(const Polygon& polygon, const PointD& p) {
  return insideBand(PreparedBand(polygon), p);
}

// Unsigned distance to the nearest ring edge, holes included. A point deep inside the band also
// gets a positive value, so callers run insideBand first.
double distanceToBand(const Polygon& polygon, const PointD& p) {
  double best = 1e300;
  bool any = false;
  auto ring = [&](const PathD& r) {
    const std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) {
      const PointD& a = r[i];
      const PointD& b = r[(i + 1) % n];
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double len2 = dx * dx + dy * dy;
      // Position of the nearest point along the edge, clamped to its ends. For the edge (0, 0) to
      // (2, 0) and the point (3, 1), t is 1.5, becomes 1, and the distance is the root of 2. An
      // edge without length is measured to its start.
      double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
      best = std::min(best, ex * ex + ey * ey);
      any = true;
    }
  };
  ring(polygon.outer);
  for (const PathD& hole : polygon.holes)
    ring(hole);
  return any ? std::sqrt(best) : 1e150;
}

namespace {

// A point of a triangle that tiles the band may still test as outside it:
// the corners come as floats and the point test rounds to the 1e-6 grid,
// so a sliver along the band's edge can put its centroid or an edge sample
// a few float steps out. Such points count as in, or the sliver would be
// dropped and leave a hole in the surface.
bool nearlyInsideBand(const PreparedBand& band, const PointD& p) {
  if (insideBand(band, p)) return true;
  // The slack grows with the coordinate as float steps do: at 100 it is about 5.2e-5.
  const double slack = 2e-6 + 5e-7 * std::max(std::abs(p.x), std::abs(p.y));
  return distanceToBand(band.polygon, p) < slack;
}

} // namespace

bool keepBandTriangle(const PreparedBand& band, bool zipped, double insetStep, vec2 a, vec2 b,
                      vec2 c) {
  const PointD g{double(a.x + b.x + c.x) * 0.3333333333333333,
                 double(a.y + b.y + c.y) * 0.3333333333333333};
  // A zipped triangle is judged by its centroid alone, which may lie outside by less than half the
  // inset step: with a step of 0.2, by less than 0.1.
  if (zipped) {
    if (insideBand(band, g)) return true;
    const double d = distanceToBand(band.polygon, g);
    return !(d >= 0.5 * insetStep);
  }
  if (!nearlyInsideBand(band, g)) return false;
  // Takes the edge's midpoint pulled 5% towards the centroid. These samples reject a triangle
  // whose centroid is in the band while one of its sides spans a hole or a notch.
  auto sample = [&](vec2 p, vec2 q) {
    return PointD{0.05 * g.x + 0.475 * double(p.x + q.x), 0.05 * g.y + 0.475 * double(p.y + q.y)};
  };
  return nearlyInsideBand(band, sample(a, b)) && nearlyInsideBand(band, sample(b, c)) &&
         nearlyInsideBand(band, sample(c, a));
}

bool keepBandTriangle(const Polygon& polygon, bool zipped, double insetStep, vec2 a, vec2 b,
                      vec2 c) {
  return keepBandTriangle(PreparedBand(polygon), zipped, insetStep, a, b, c);
}

// Shades corner v of triangle v, a, b. Away from creases the stored normal serves; at a crease the
// result depends on which side of it the triangle lies, so one vertex can get different normals in
// different triangles.
vec3 bandCornerNormal(const BandVertices& vx, std::uint32_t v, std::uint32_t a, std::uint32_t b) {
  const BandCorner& kv = vx.corners[v];
  if (!kv.crease) return vx.normals[v];
  const std::uint64_t size = kv.ringSize;
  for (std::uint32_t o : {a, b}) {
    const BandCorner& ko = vx.corners[o];
    if (ko.ringId != kv.ringId || size == 0) continue;
    const auto idx = static_cast<std::uint64_t>(kv.index);
    // A triangle edge that runs along the ring settles the side: the next point means the outgoing
    // edge, the prior point the incoming one. Indices wrap, so in a ring of 4 point 3 is followed
    // by 0.
    if (static_cast<std::uint64_t>(ko.index) == (idx + 1) % size)
      return fromInPlane(kv.normalOut, kv);
    if (static_cast<std::uint64_t>(ko.index) == (idx + size - 1) % size)
      return fromInPlane(kv.normalIn, kv);
  }
  const vec3& pv = vx.positions[v];
  const vec3& pa = vx.positions[a];
  const vec3& pb = vx.positions[b];
  // With no ring neighbour in the triangle, its side is judged by the in-plane direction from v to
  // the middle of the opposite edge.
  const vec2 mid{(pa.x + pb.x) * 0.5f - pv.x, (pa.y + pb.y) * 0.5f - pv.y};
  const float midLen = std::sqrt(dot2(mid, mid));
  if (midLen < 1e-9f) return vx.normals[v];
  const vec2 dir{mid.x / midLen, mid.y / midLen};
  if (fanOld()) return vx.normals[v];
  const vec2 e{pb.x - pa.x, pb.y - pa.y};
  const float eLen = std::sqrt(dot2(e, e));
  if (eLen > 1e-12f) {
    const vec2 u{e.x / eLen, e.y / eLen};
    // The cross product of unit vectors is the sine of their angle, so 0.17 allows about 10
    // degrees. An opposite edge parallel to just one ring edge puts the triangle on that edge's
    // face.
    const bool parallelIn = std::abs(u.x * kv.dirIn.y - u.y * kv.dirIn.x) < 0.17f;
    const bool parallelOut = std::abs(u.x * kv.dirOut.y - u.y * kv.dirOut.x) < 0.17f;
    if (parallelIn && !parallelOut) return fromInPlane(kv.normalIn, kv);
    if (parallelOut && !parallelIn) return fromInPlane(kv.normalOut, kv);
    if (parallelIn && parallelOut)
      return fromInPlane(
          dot2(dir, kv.normalIn) >= dot2(dir, kv.normalOut) ? kv.normalIn : kv.normalOut, kv);
  }
  // Otherwise the normal is turned from the incoming to the outgoing one by the share f of their
  // angle. With normals (1, 0) and (0, 1) and a direction halfway between, f is 0.5 and the result
  // is (0.707, 0.707).
  const float theta = std::acos(std::clamp(dot2(kv.normalIn, kv.normalOut), -1.0f, 1.0f));
  const float f =
      theta > 1e-6f ? std::clamp(std::acos(std::clamp(dot2(dir, kv.normalIn), -1.0f, 1.0f)) / theta,
                                 0.0f, 1.0f)
                    : 0.5f;
  const float s = std::sin(theta);
  vec2 n = kv.normalIn;
  // Equal or opposite normals have a sine near zero, which would blow up the division, so the
  // incoming normal stays.
  if (s > 1e-6f) {
    const float wa = std::sin((1 - f) * theta), wb = std::sin(f * theta);
    n = {(wa * kv.normalIn.x + wb * kv.normalOut.x) / s,
         (wa * kv.normalIn.y + wb * kv.normalOut.y) / s};
  }
  return fromInPlane(n, kv);
}

void appendSideWall(SideWallContext& ctx, const PathD& ring) {
  const std::size_t n = ring.size();
  if (n == 0) return;
  const EdgeNormals e = edgeNormals(ring);
  const auto crease = static_cast<float>(ctx.creaseCosine);
  // Normal at one end of an edge. A crease or a neighbour without length keeps the edge's own
  // normal, giving a hard corner; otherwise the mapped smooth normal is used if it is within 60
  // degrees of the edge's, else the bisector of the two.
  auto cornerNormal = [&](std::size_t edge, std::size_t other, const PointD& at) {
    const vec2 ne = e.normal[edge];
    const vec2 nq = e.normal[other];
    if (e.length[other] < 1e-12 || dot2(ne, nq) < crease) return ne;
    if (auto it = ctx.smoothNormals.find(pointKey(at));
        it != ctx.smoothNormals.end() && dot2(it->second, ne) > 0.5f)
      return it->second;
    const vec2 sum{ne.x + nq.x, ne.y + nq.y};
    const float len = std::sqrt(dot2(sum, sum));
    return len > 1e-9f ? vec2(sum.x / len, sum.y / len) : ne;
  };
  Builder& b = ctx.builder;
  Mesh& mesh = b.mesh;
  std::vector<std::uint32_t>& side = b.groups[static_cast<std::size_t>(MeshGroup::Side)];
  // Length walked so far, so u runs on from edge to edge. It does not wrap: the last edge ends at
  // the full walked length over lengthScale.
  double acc = 0;
  const auto zf = static_cast<float>(ctx.zFront), zb = static_cast<float>(ctx.zBack);
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t edge = k - 1;
    if (!(e.length[edge] >= 1e-9)) continue;
    const PointD& s = ring[edge];
    const PointD& en = ring[k % n];
    const vec2 ns = cornerNormal(edge, (edge + n - 1) % n, s);
    const vec2 ne = cornerNormal(edge, (edge + 1) % n, en);
    const auto u0 = static_cast<float>(acc / ctx.lengthScale);
    acc += e.length[edge];
    const auto u1 = static_cast<float>(acc / ctx.lengthScale);
    const vec3 A{float(s.x), float(s.y), zf}, B{float(s.x), float(s.y), zb};
    const vec3 C{float(en.x), float(en.y), zf}, D{float(en.x), float(en.y), zb};
    const vec3 nS{ns.x, ns.y, 0}, nE{ne.x, ne.y, 0};
    auto vertex = [&](const vec3& p, const vec3& nrm, vec2 uv) {
      // The index is the size before the push, so it must be taken first.
      side.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
      mesh.positions.push_back(p);
      mesh.normals.push_back(nrm);
      mesh.uvs.push_back(uv);
      mesh.vertexPart.push_back(b.glyphIndex);
    };
    // Triangles A, B, D and A, D, C share a diagonal and a winding. With the front above the back
    // in z, they face along the edge normal.
    vertex(A, nS, {u0, 0});
    vertex(B, nS, {u0, 1});
    vertex(D, nE, {u1, 1});
    vertex(A, nS, {u0, 0});
    vertex(D, nE, {u1, 1});
    vertex(C, nE, {u1, 0});
  }
}

} // namespace tarn::q3d
