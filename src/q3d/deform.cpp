/*
 * Bends, twists, displaces, wraps or swings mesh points, and subdivides meshes so that the result
 * looks smooth. deformMesh runs setupDeform for each deformer in turn; that fills a link and
 * passes the mesh through refineMesh, and active links join the chain. The two apply methods then
 * evaluate one link, the second also turning the normal. Refinement repeats refinePass, with a
 * fresh EdgeSplitter each time, on a private copy of the mesh. Finished copies go into a
 * process-wide cache guarded by refineMutex.
 */
#include "q3d/deform.h"

#include "q3d/raster_math.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarn::q3d {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kPi = 3.14159265358979f;

// Rolls the x axis onto an arc of length L and radius L / angle, with depth added to the radius so
// that the plane through the centre keeps its length. With L = 2 and angle 1, R is 2, and a point
// 1 right of the centre moves to 2 sin 0.5 = 0.96 right and 0.24 back. Needs a nonzero length and
// angle, which setupDeform checks before it activates a link.
vec3 bendPoint(const TextDeform& d, vec3 p, float& theta) {
  const float L = d.length(), a = d.angle;
  theta = (p.x - d.center.x) / L * a;
  const float R = L / a;
  const float r = R - (d.center.z - p.z);
  p.x = r * std::sin(theta) + d.center.x;
  p.z = d.center.z - (R - r * std::cos(theta));
  return p;
}

vec3 twistPoint(const TextDeform& d, vec3 p, float& theta) {
  // The angle runs from minus half to plus half of the full twist across the length, so the middle
  // stays unturned.
  theta = (p.x - d.center.x) / d.length() * d.angle;
  const float c = std::cos(theta), s = std::sin(theta);
  const float dy = p.y - d.center.y, dz = p.z - d.center.z;
  p.y = d.center.y + dy * c - dz * s;
  p.z = d.center.z + dy * s + dz * c;
  return p;
}

// The wrap's target direction for a point; `p` moves towards it by the
// deform's amount.
vec3 wrapPoint(const TextDeform& d, const vec3& p, vec3& dir) {
  const float L = d.length(), H = std::max(d.height(), 1e-6f), s = d.depthSign();
  const float u = (p.x - d.center.x) / L, v = (p.y - d.center.y) / H;
  float theta, phi, R, gap = 0;
  if (d.kind == 3) {
    // A little more than one turn, the overlapping end tucked inwards so the
    // seam never shares a surface.
    theta = u * 6.3208847f;
    phi = v * kPi;
    R = L * 0.15915494f;
    if (std::fabs(theta) > kPi) gap = 0.003f * R;
  } else {
    // Half a turn at radius L / π keeps distances along the equator. Latitude is height over R, so
    // heights keep their arc length too, until the clamp stops them at a pole, L / 2 from the
    // centre.
    theta = u * kPi;
    R = L * 0.31830987f;
    phi = std::clamp(H * v / R, -kPi / 2, kPi / 2);
  }
  dir = {std::sin(theta) * std::cos(phi), std::sin(phi), s * std::cos(theta) * std::cos(phi)};
  // Depth in front of the centre becomes extra radius, so the thickness survives the wrap.
  const float r = (p.z - d.center.z) * s + R - gap;
  const vec3 q = d.center + dir * r;
  return p + (q - p) * d.amount();
}

vec3 swingPoint(const TextDeform& d, const vec3& p) {
  const vec3 A = d.center;
  const float R = d.size;
  const vec3 dv = p - A;
  const float m = length(dv);
  // Distance as a fraction of the radius. setupDeform takes the radius from the farthest box
  // corner, so points inside the box have o at most 1.
  const float o = m / R;
  vec3 q = dv * d.swingScale;
  const float w = length(d.angular);
  if (w > 1e-9f) {
    const vec3 k = d.angular / w;
    const float ang = std::min(o, 1.5f) * w;
    const float c = std::cos(ang), s = std::sin(ang);
    // Rodrigues' rotation about the unit axis k; the angle grows with distance and stops growing
    // at 1.5 radii.
    q = q * c + cross(k, q) * s + k * (dot(k, q) * (1 - c));
  }
  if (m > 1e-6f) {
    // Both terms below grow as o^1.5, and beyond o = 1.5 the falloff cancels that growth, so the
    // shift levels off. At o = 1 a point moves 1.75 × linear across its direction from the anchor
    // but only 1.0 × along it.
    const float falloff = std::min(1.0f, std::pow(1.5f / std::max(o, 1e-6f), 1.5f));
    q = q + (d.linear * (1.75f * std::pow(o, 1.5f)) -
             dv * (dot(dv, d.linear) * 0.75f * std::sqrt(o) / (R * m))) *
                falloff;
  }
  return A + q;
}

// The normal of a surface mapped by `warp`, from the Jacobian estimated by
// forward differences: the cofactor matrix turns normals as the inverse
// transpose does, without dividing by a determinant that may vanish.
template <typename Warp> void warpNormal(const Warp& warp, const vec3& p, float h, vec3& normal) {
  const vec3 w0 = warp(p);
  const vec3 a = (warp(p + vec3{h, 0, 0}) - w0) / h;
  const vec3 b = (warp(p + vec3{0, h, 0}) - w0) / h;
  const vec3 c = (warp(p + vec3{0, 0, h}) - w0) / h;
  const vec3 n = cross(b, c) * normal.x + cross(c, a) * normal.y + cross(a, b) * normal.z;
  // A collapsed surface gives no usable direction, so the incoming normal is kept.
  if (length(n) > 1e-12f) normal = normalize(n);
}

} // namespace

vec3 TextDeform::apply(const vec3& p) const {
  float theta = 0;
  vec3 dir;
  switch (kind) {
  case 0:
    return bendPoint(*this, p, theta);
  case 1:
    return twistPoint(*this, p, theta);
  case 2:
    return p + displaceOffset(*this, p);
  case 3:
  case 4:
    return wrapPoint(*this, p, dir);
  case 5:
    return swingPoint(*this, p);
  default:
    return p;
  }
}

void TextDeform::apply(vec3& position, vec3& normal) const {
  float theta = 0;
  switch (kind) {
  case 0: {
    position = bendPoint(*this, position, theta);
    const float c = std::cos(theta), s = std::sin(theta);
    // The same turn about y that the bend gave the point: a normal of +z becomes (sin theta, 0,
    // cos theta), the arc's radial direction.
    normal = {normal.x * c + normal.z * s, normal.y, normal.z * c - normal.x * s};
    return;
  }
  case 1: {
    position = twistPoint(*this, position, theta);
    const float c = std::cos(theta), s = std::sin(theta);
    normal = {normal.x, normal.y * c - normal.z * s, normal.y * s + normal.z * c};
    return;
  }
  case 2: {
    // The step is 2% of the noise length, p1 being its inverse; with p1 at 0 it is infinite and
    // the normal is left alone.
    const float h = 0.02f / p1;
    const vec3 p = position;
    position = p + displaceOffset(*this, p);
    if (std::isfinite(h) && h > 0)
      warpNormal([this](const vec3& x) { return x + displaceOffset(*this, x); }, p, h, normal);
    return;
  }
  case 3:
  case 4: {
    vec3 dir;
    position = wrapPoint(*this, position, dir);
    // Normals facing away from the wrap's outer side belong to the back of the solid and must
    // point inwards.
    if (depthSign() * normal.z < -0.5f) dir = -dir;
    const vec3 m = normal + (dir - normal) * amount();
    // The qualified name is needed because the member length() hides the free function. If the
    // blend cancels out, the wrap direction stands in.
    normal = q3d::length(m) > 1e-6f ? normalize(m) : dir;
    return;
  }
  case 5: {
    // Kept because the differences must be taken around the undeformed point.
    const vec3 p = position;
    position = swingPoint(*this, p);
    warpNormal([this](const vec3& x) { return swingPoint(*this, x); }, p,
               std::max(length(), 1e-6f) * 0.001f, normal);
    return;
  }
  default:
    return;
  }
}

vec3 displaceOffset(const TextDeform& deform, const vec3& p) {
  const vec3 q = p * deform.p1;
  return vec3{fbmNoise(q, deform.p2, 0, deform.p3), fbmNoise(q, deform.p2, 31.7f, deform.p3),
              fbmNoise(q, deform.p2, -57.3f, deform.p3)} *
         deform.p0;
}

void DeformChain::add(const TextDeform& link) {
  links_.push_back(link);
  // Growing the vector may move every link, so all the next pointers are set again; a pointer
  // taken from first() before an add must not be used after it.
  for (std::size_t i = 0; i < links_.size(); ++i)
    links_[i].next = i + 1 < links_.size() ? &links_[i + 1] : nullptr;
}

std::shared_ptr<const Mesh> setupDeform(TextDeform& out, const Deformer& deformer,
                                        const Bounds& bounds, float detail,
                                        std::shared_ptr<const Mesh> mesh) {
  // Reset first, so that each early return leaves the link inactive.
  out = TextDeform{};
  if (bounds.empty()) return mesh;
  const vec3 lo = bounds.min, hi = bounds.max;
  const float X = hi.x - lo.x, Y = hi.y - lo.y, Z = hi.z - lo.z;
  const float H = std::max(Y, 1e-4f);
  const vec3 centre = (lo + hi) * 0.5f;

  if (deformer.kind == 5) {
    const vec3 half = (hi - lo) * 0.5f;
    const vec3 anchor = deformer.anchorRelative ? centre + vec3{half.x * deformer.anchorSide.x,
                                                                half.y * deformer.anchorSide.y,
                                                                half.z * deformer.anchorSide.z}
                                                : deformer.anchor;
    // The radius reaches the farthest box corner. A box shrunk onto its anchor gives 0 and no
    // link, which keeps swingPoint from dividing by zero.
    float R = 0;
    for (int c = 0; c < 8; ++c) {
      const vec3 corner{(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z};
      R = std::max(R, length(corner - anchor));
    }
    if (!(R > 1e-6f)) return mesh;
    out.active = true;
    out.kind = 5;
    out.center = anchor;
    out.size = R;
    out.linear = deformer.linear;
    out.angular = deformer.angular;
    out.swingScale = std::exp(deformer.scaleExponent);
    // Fast motion is softened so a sudden jump cannot tear the mesh apart.
    const float F = 2.6f * length(deformer.linear) / R + 1.5f * length(deformer.angular);
    if (F > 1e-9f) {
      // 2.4414063 is 1 / 0.8^4, so F × k can approach but not pass 0.8: F = 0.2 is almost
      // unchanged, while F = 0.8 drops to about 0.67.
      const float k = std::pow(F * F * F * F * 2.4414063f + 1, -0.25f);
      out.linear = out.linear * k;
      out.angular = out.angular * k;
    }
    return refineMesh(std::move(mesh), std::max({X, Y, Z}) / 48 * detail, true);
  }

  if (deformer.kind < 0 || deformer.kind > 4) return mesh;
  if (!(std::fabs(deformer.amount) > 0.01f) || !(X > 1e-5f)) return mesh;
  out.active = true;
  out.kind = deformer.kind;
  out.angle = deformer.amount * kDegToRad;
  out.center = centre;
  out.size = X;
  if (deformer.kind == 2) {
    // The noise length is a share of the height. With H = 1 and size 0.3 it is 0.3, and the edge
    // limit becomes 0.05 × detail, six edges per noise length.
    const float l = std::max(deformer.size, 0.02f) * H;
    out.p0 = deformer.amount / 360 * H;
    out.p1 = 1 / l;
    out.p2 = deformer.evolution;
    out.p3 = (1 - std::clamp(deformer.smoothness, 0.0f, 1.0f)) * 0.6f;
    return refineMesh(std::move(mesh), std::max(l / 6, H * 0.025f) * detail, true);
  }
  // Bend and twist vary only with x, so an edge at constant x stays straight and only the x extent
  // needs limiting.
  if (deformer.kind <= 1) return refineMesh(std::move(mesh), X / 128 * detail, false);
  out.p0 = std::clamp(deformer.amount / 100, 0.0f, 1.0f);
  out.p4 = H;
  out.p1 = deformer.size < 0 ? -1.0f : 1.0f;
  return refineMesh(std::move(mesh), std::max(X, H) / 96 * detail, true);
}

std::shared_ptr<const Mesh> deformMesh(const Object& object, const Bounds& fallback, float detail,
                                       std::shared_ptr<const Mesh> mesh, DeformChain& chain) {
  Bounds bounds;
  // A box whose min exceeds its max in x counts as unset.
  if (object.deformMin.x <= object.deformMax.x) {
    bounds.min = object.deformMin;
    bounds.max = object.deformMax;
  } else {
    bounds = fallback;
  }
  auto step = [&](const Deformer& deformer) {
    TextDeform link;
    mesh = setupDeform(link, deformer, bounds, detail, mesh);
    if (link.active) chain.add(link);
  };
  step(object.bend);
  for (const Deformer& deformer : object.deformers)
    step(deformer);
  return mesh;
}

std::int64_t EdgeSplitter::splitEdge(std::uint32_t a, std::uint32_t b) {
  // Copies, since the push_back below may move the array.
  const vec3 pa = mesh_.positions[a], pb = mesh_.positions[b];
  const float len = fullLength_ ? length(pb - pa) : std::fabs(pb.x - pa.x);
  if (!(len > maxEdge_)) return -1;
  // Ordering the ends gives both neighbouring triangles the same key: (7, 3) and (3, 7) find one
  // midpoint, so no crack opens between them.
  const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
  const std::uint64_t key = (static_cast<std::uint64_t>(lo) << 32) | hi;
  if (auto it = midpoints_.find(key); it != midpoints_.end()) return it->second;

  const std::size_t n = mesh_.positions.size();
  const auto v = static_cast<std::uint32_t>(n);
  mesh_.positions.push_back((pa + pb) * 0.5f);
  // An attribute is extended only if it had one entry per vertex before the push, hence the
  // comparison with the old count n.
  if (mesh_.normals.size() == n) {
    const vec3 sum = mesh_.normals[lo] + mesh_.normals[hi];
    // Opposite normals cancel out, and the lower-numbered end's normal is used then.
    mesh_.normals.push_back(length(sum) > 1e-8f ? normalize(sum) : mesh_.normals[lo]);
  }
  if (mesh_.uvs.size() == n) {
    const vec2 ua = mesh_.uvs[lo], ub = mesh_.uvs[hi];
    mesh_.uvs.push_back({(ua.x + ub.x) * 0.5f, (ua.y + ub.y) * 0.5f});
  }
  if (mesh_.vertexPart.size() == n) mesh_.vertexPart.push_back(mesh_.vertexPart[lo]);
  midpoints_.emplace(key, v);
  changed_ = true;
  return v;
}

namespace {

constexpr std::size_t kMaxIndexBytes = 96000003;
constexpr std::size_t kRefineCacheSize = 24;
constexpr int kMaxPasses = 10;

// One pass over every triangle; true when an edge was split.
bool refinePass(Mesh& mesh, float maxEdge, bool fullLength) {
  // Vertices are appended to the mesh directly, while indices and primitives are built aside and
  // swapped in at the end, so the loop reads the old triangles throughout.
  EdgeSplitter splitter(mesh, maxEdge, fullLength);
  std::vector<std::uint32_t> out;
  out.reserve(mesh.indices.size() * 2);
  std::vector<Primitive> prims = mesh.primitives;
  for (Primitive& prim : prims) {
    const std::size_t first = static_cast<std::size_t>(std::max(prim.first, 0));
    const std::size_t end =
        std::min(mesh.indices.size(), first + static_cast<std::size_t>(std::max(prim.count, 0)));
    const auto newFirst = static_cast<std::int32_t>(out.size());
    std::size_t k = first;
    if (prim.count >= 3) {
      for (; k + 2 < end; k += 3) {
        std::uint32_t v[3] = {mesh.indices[k], mesh.indices[k + 1], mesh.indices[k + 2]};
        const std::size_t count = mesh.positions.size();
        if (v[0] >= count || v[1] >= count || v[2] >= count) {
          out.insert(out.end(), v, v + 3);
          continue;
        }
        // m[e] is the midpoint of edge e, from corner e to corner e + 1.
        std::int64_t m[3];
        for (int e = 0; e < 3; ++e)
          m[e] = splitter.splitEdge(v[e], v[(e + 1) % 3]);
        const int splits = (m[0] >= 0) + (m[1] >= 0) + (m[2] >= 0);
        auto tri = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
          out.push_back(static_cast<std::uint32_t>(a));
          out.push_back(static_cast<std::uint32_t>(b));
          out.push_back(static_cast<std::uint32_t>(c));
        };
        if (splits == 0) {
          tri(v[0], v[1], v[2]);
        } else if (splits == 3) {
          // Three corner triangles and a middle one, all in the winding of the original.
          tri(v[0], m[0], m[2]);
          tri(m[0], v[1], m[1]);
          tri(m[2], m[1], v[2]);
          tri(m[0], m[1], m[2]);
        } else if (splits == 1) {
          const int e = m[0] >= 0 ? 0 : (m[1] >= 0 ? 1 : 2);
          const std::int64_t a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
          tri(a, m[e], c);
          tri(m[e], b, c);
        } else {
          // Edge s is the short one; naming the corners so that (a, b) and
          // (b, c) are the long edges keeps one cutting pattern for all three.
          const int s = m[0] < 0 ? 0 : (m[1] < 0 ? 1 : 2);
          const int e0 = (s + 1) % 3, e1 = (s + 2) % 3;
          const std::int64_t a = v[e0], b = v[e1], c = v[s];
          // Cuts off corner b, then splits the remaining quad along a to m[e1]. With edge 0 short
          // this gives (m1, v2, m2), (v1, m1, m2) and (v1, m2, v0).
          tri(m[e0], b, m[e1]);
          tri(a, m[e0], m[e1]);
          tri(a, m[e1], c);
        }
      }
    }
    // Copies the one or two indices left after the last whole triangle, or all of a primitive with
    // fewer than three.
    for (; k < end; ++k)
      out.push_back(mesh.indices[k]);
    prim.first = newFirst;
    prim.count = static_cast<std::int32_t>(out.size()) - newFirst;
  }
  if (!splitter.changed()) return false;
  mesh.indices = std::move(out);
  mesh.primitives = std::move(prims);
  return true;
}

struct RefineEntry {
  std::weak_ptr<const Mesh> source;
  float maxEdge = 0;
  bool fullLength = false;
  std::shared_ptr<const Mesh> refined;
};

std::mutex refineMutex;
std::vector<RefineEntry> refineCache; // oldest first

} // namespace

std::shared_ptr<const Mesh> refineMesh(std::shared_ptr<const Mesh> mesh, float maxEdge,
                                       bool fullLength) {
  if (!mesh || !(maxEdge > 0) || !std::isfinite(maxEdge)) return mesh;
  {
    std::lock_guard lock(refineMutex);
    for (std::size_t i = 0; i < refineCache.size(); ++i) {
      RefineEntry& e = refineCache[i];
      if (e.maxEdge != maxEdge || e.fullLength != fullLength) continue;
      // An expired source locks to null and cannot match, so a new mesh at a reused address is not
      // mistaken for the old one.
      if (e.source.lock() != mesh) continue;
      // Taken out before the erase and put back at the end, which makes the front entry the least
      // recently used.
      RefineEntry hit = std::move(e);
      refineCache.erase(refineCache.begin() + static_cast<std::ptrdiff_t>(i));
      refineCache.push_back(hit);
      return hit.refined;
    }
  }
  // Refining runs without the lock, so a long job does not hold up other callers.
  auto refined = std::make_shared<Mesh>(*mesh);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (!refinePass(*refined, maxEdge, fullLength)) break;
    // Checked after the pass, so the pass that crosses the limit is kept and only further ones are
    // skipped.
    if (refined->indices.size() * sizeof(std::uint32_t) > kMaxIndexBytes) break;
  }
  std::shared_ptr<const Mesh> result = std::move(refined);
  std::lock_guard lock(refineMutex);
  refineCache.push_back({mesh, maxEdge, fullLength, result});
  // Each call adds one entry, so removing one is enough to hold the size.
  if (refineCache.size() > kRefineCacheSize) refineCache.erase(refineCache.begin());
  return result;
}

std::size_t refinedMeshCacheSize() {
  std::lock_guard lock(refineMutex);
  return refineCache.size();
}

} // namespace tarn::q3d
