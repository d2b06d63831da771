/*
 * Builds the triangle meshes of the 3D shape layers from halved sizes, radii and a segment count.
 * Each shape function works out positions, outward normals and texture coordinates and passes them
 * as separate triangles to the shared append helper; a final pass then completes the mesh.
 * Negative y is the top throughout, so texture v starts at 0 on the upper side of the walls.
 */
#include "render/engine3d/primitives.h"

#include "render/engine3d/mesh_append.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tarn::render {

namespace {

using q3d::vec2;
using q3d::vec3;

constexpr double kPi = 3.14159265358979323846;

// Splits along the diagonal from `p0` to `p2`, so the corners must be given in order around the
// edge.
void addQuad(q3d::Mesh& m, const MeshVertex& p0, const MeshVertex& p1, const MeshVertex& p2,
             const MeshVertex& p3) {
  addOrientedTriangle(m, p0, p1, p2);
  addOrientedTriangle(m, p0, p2, p3);
}

// Takes half sizes. Each face lists its own four corners with one flat normal, which keeps the
// edges sharp and shows the full texture on each side.
void cube(q3d::Mesh& m, float a, float h, float d) {
  struct Face {
    vec3 n, p[4];
  };
  const Face faces[6] = {
      {{0, 0, -1}, {{-a, -h, -d}, {a, -h, -d}, {a, h, -d}, {-a, h, -d}}},
      {{0, 0, 1}, {{a, -h, d}, {-a, -h, d}, {-a, h, d}, {a, h, d}}},
      {{-1, 0, 0}, {{-a, -h, d}, {-a, -h, -d}, {-a, h, -d}, {-a, h, d}}},
      {{1, 0, 0}, {{a, -h, -d}, {a, -h, d}, {a, h, d}, {a, h, -d}}},
      {{0, -1, 0}, {{-a, -h, d}, {a, -h, d}, {a, -h, -d}, {-a, -h, -d}}},
      {{0, 1, 0}, {{-a, h, -d}, {a, h, -d}, {a, h, d}, {-a, h, d}}},
  };
  const vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Face& f : faces)
    addQuad(m, {f.p[0], f.n, uv[0]}, {f.p[1], f.n, uv[1]}, {f.p[2], f.n, uv[2]},
            {f.p[3], f.n, uv[3]});
}

// Builds a sphere from rings running from the top pole to the bottom one. With `s` above 0 the
// halves move apart by `s` each way and the shape becomes a capsule.
void sphere(q3d::Mesh& m, int n, float radius, float s) {
  const int half = n / 2;
  // The ring count is even so that one ring lies exactly on the equator, where a capsule is split:
  // 48 segments give 24, 14 give 6, and fewer than 6 give 2.
  const int rings = half < 3 ? 2 : half & ~1;
  std::vector<std::pair<double, float>> lat; // latitude angle, offset along y
  for (int j = 0; j <= rings; ++j) {
    const double t = j * kPi / rings;
    // Two rings at the same latitude share horizontal normals, and the band between them is the
    // capsule's straight wall.
    if (j == rings / 2 && s > 0) {
      lat.push_back({t, -s});
      lat.push_back({t, s});
    } else {
      lat.push_back({t, j < rings / 2 ? -s : s});
    }
  }
  // Texture v follows the ring index, not the length along the surface. A capsule of 48 segments
  // has 26 rings, so its wall takes just v 0.48 to 0.52, however long it is.
  const auto last = static_cast<float>(lat.size() - 1);
  auto vertex = [&](std::size_t i, int k) {
    const double t = lat[i].first, p = 2 * kPi * k / n;
    const vec3 nrm{float(std::sin(t) * std::cos(p)), float(-std::cos(t)),
                   float(std::sin(t) * std::sin(p))};
    return MeshVertex{{radius * nrm.x, radius * nrm.y + lat[i].second, radius * nrm.z},
                      nrm,
                      {float(k) / float(n), float(i) / last}};
  };
  // At the seam `k + 1` reaches `n` and is not wrapped, so u ends at 1 instead of jumping back to
  // 0. At the poles one triangle of each pair has practically no area.
  for (std::size_t i = 0; i + 1 < lat.size(); ++i)
    for (int k = 0; k < n; ++k) {
      const MeshVertex a = vertex(i, k), b = vertex(i, k + 1);
      const MeshVertex c = vertex(i + 1, k + 1), d = vertex(i + 1, k);
      addOrientedTriangle(m, a, b, c);
      addOrientedTriangle(m, a, c, d);
    }
}

void cylinderOrCone(q3d::Mesh& m, int n, float h, float radius, bool cone) {
  const float bottom = radius, top = cone ? 0.0f : radius;
  // Perpendicular to the slope from the top rim to the bottom rim. A cone with `h` and `radius`
  // both 200 gives 400 outwards and -200 in y, so the normal leans upwards; a cylinder gets no y
  // part.
  auto sideNormal = [&](double p) {
    return q3d::normalize(
        {float(2 * h * std::cos(p)), -(bottom - top), float(2 * h * std::sin(p))});
  };
  auto rim = [&](float r, float y, double p) {
    return vec3{float(r * std::cos(p)), y, float(r * std::sin(p))};
  };
  auto capUv = [](double p) {
    return vec2{float(0.5 + 0.5 * std::cos(p)), float(0.5 + 0.5 * std::sin(p))};
  };
  for (int i = 0; i < n; ++i) {
    const double p0 = 2 * kPi * i / n, p1 = 2 * kPi * (i + 1) / n;
    const float u0 = float(i) / float(n), u1 = float(i + 1) / float(n);
    const vec3 n0 = sideNormal(p0), n1 = sideNormal(p1);
    if (cone) {
      // The tip has no single normal, so each side triangle uses the average of its two rim
      // normals and the u midway between them.
      const vec3 apexNormal = q3d::normalize(n0 + n1);
      addOrientedTriangle(m, {rim(bottom, h, p0), n0, {u0, 1}}, {rim(bottom, h, p1), n1, {u1, 1}},
                          {{0, -h, 0}, apexNormal, {float((i + 0.5) / n), 0}});
    } else {
      addQuad(m, {rim(top, -h, p0), n0, {u0, 0}}, {rim(top, -h, p1), n1, {u1, 0}},
              {rim(bottom, h, p1), n1, {u1, 1}}, {rim(bottom, h, p0), n0, {u0, 1}});
      addOrientedTriangle(m, {{0, -h, 0}, {0, -1, 0}, {0.5f, 0.5f}},
                          {rim(top, -h, p0), {0, -1, 0}, capUv(p0)},
                          {rim(top, -h, p1), {0, -1, 0}, capUv(p1)});
    }
    // Both shapes have this lower cap; the upper one belongs to the cylinder alone, as the cone
    // ends in a point.
    addOrientedTriangle(m, {{0, h, 0}, {0, 1, 0}, {0.5f, 0.5f}},
                        {rim(bottom, h, p0), {0, 1, 0}, capUv(p0)},
                        {rim(bottom, h, p1), {0, 1, 0}, capUv(p1)});
  }
}

void torus(q3d::Mesh& m, int n, float radius, float tube) {
  // The tube gets half as many segments as the ring but at least 8, so low settings still look
  // round: 48 gives 24, 10 gives 8.
  const int q = std::max(8, n / 2);
  auto vertex = [&](int i, int j) {
    const double u = 2 * kPi * i / n, v = 2 * kPi * j / q;
    const vec3 nrm{float(std::cos(v) * std::cos(u)), float(std::cos(v) * std::sin(u)),
                   float(std::sin(v))};
    // Distance from the z axis. Radius 200 and tube 70 give 270 on the outer side and 130 on the
    // inner side.
    const double ring = radius + tube * std::cos(v);
    return MeshVertex{
        {float(ring * std::cos(u)), float(ring * std::sin(u)), float(tube * std::sin(v))},
        nrm,
        {float(i) / float(n), float(j) / float(q)}};
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < q; ++j)
      addQuad(m, vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1), vertex(i, j + 1));
}

void pyramid(q3d::Mesh& m, float a, float h, float d) {
  const vec3 base[4] = {{-a, h, -d}, {a, h, -d}, {a, h, d}, {-a, h, d}};
  const vec3 apex{0, -h, 0};
  for (int k = 0; k < 4; ++k) {
    const vec3& b0 = base[k];
    const vec3& b1 = base[(k + 1) % 4];
    // The cross product's sign depends on the corner order. The origin lies inside the pyramid, so
    // a normal pointing against the face's centroid points inwards and is flipped.
    vec3 nrm = q3d::normalize(q3d::cross(b0 - apex, b1 - apex));
    const vec3 centroid = (apex + b0 + b1) / 3.0f;
    if (q3d::dot(nrm, centroid) < 0) nrm = -nrm;
    addOrientedTriangle(m, {apex, nrm, {0.5f, 0}}, {b0, nrm, {0, 1}}, {b1, nrm, {1, 1}});
  }
  const vec3 down{0, 1, 0};
  addOrientedTriangle(m, {base[0], down, {0, 0}}, {base[1], down, {1, 0}}, {base[2], down, {1, 1}});
  addOrientedTriangle(m, {base[0], down, {0, 0}}, {base[2], down, {1, 1}}, {base[3], down, {0, 1}});
}

} // namespace

std::shared_ptr<const q3d::Mesh> buildPrimitiveMesh(const PrimitiveGeometry& g) {
  auto mesh = std::make_shared<q3d::Mesh>();
  const auto a = static_cast<float>(g.width / 2);
  const auto h = static_cast<float>(g.height / 2);
  const auto d = static_cast<float>(g.boxDepth / 2);
  const auto radius = static_cast<float>(g.radius);
  const auto tube = static_cast<float>(g.tubeRadius);
  // The lower bound also protects the shape functions, which divide by the segment count.
  const int n = std::clamp(g.segments, 3, 256);
  switch (static_cast<PrimitiveShape>(g.shape)) {
  case PrimitiveShape::Cube:
    cube(*mesh, a, h, d);
    break;
  case PrimitiveShape::Sphere:
    sphere(*mesh, n, radius, 0);
    break;
  case PrimitiveShape::Capsule:
    // The rounded ends count towards the height: height 400 and radius 100 leave `s` = 100. A
    // radius of half the height or more gives a plain sphere.
    sphere(*mesh, n, radius, std::max(0.0f, h - radius));
    break;
  case PrimitiveShape::Cylinder:
    cylinderOrCone(*mesh, n, h, radius, false);
    break;
  case PrimitiveShape::Cone:
    cylinderOrCone(*mesh, n, h, radius, true);
    break;
  case PrimitiveShape::Torus:
    torus(*mesh, n, radius, tube);
    break;
  case PrimitiveShape::Pyramid:
    pyramid(*mesh, a, h, d);
    break;
  }
  // Has to follow the shape functions, since it works on the triangles they appended.
  finishEngineMesh(*mesh);
  return mesh;
}

} // namespace tarn::render
