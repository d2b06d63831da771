/*
 * Sweeps a ring of fixed radius along each polyline and adds the triangles to one mesh. tubeLine
 * filters the points, computes a tangent and two ring axes for each one left, then joins
 * neighbouring rings with quads; ringDir turns those axes into directions around the ring, for
 * walls and caps alike. The order matters: tangents need the filtered points, normals need the
 * tangents, and the second axis needs the normals after a closed path's twist is spread out.
 */
#include "render/engine3d/tube.h"

#include "render/engine3d/mesh_append.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

using q3d::vec2;
using q3d::vec3;

constexpr int kSteps = 24;
constexpr int kCapBands = 8;
constexpr double kPi = 3.14159265358979323846;

float dist(const vec3& a, const vec3& b) {
  return q3d::length(a - b);
}

struct Frames {
  std::vector<vec3> p, t, n, b;
  std::vector<float> u;
};

// Step 24 comes back to the direction of step 0, so the last quad closes the ring while its v
// still reaches 1.
vec3 ringDir(const Frames& f, std::size_t i, int m) {
  const double a = 2 * kPi * m / kSteps;
  return f.n[i] * float(std::cos(a)) + f.b[i] * float(std::sin(a));
}

void disc(q3d::Mesh& mesh, const vec3& c, const vec3& d, const Frames& f, std::size_t i, float r,
          float u) {
  for (int m = 0; m < kSteps; ++m)
    addOrientedTriangle(mesh, {c, d, {u, 0.5f}}, {c + r * ringDir(f, i, m), d, {u, 0.5f}},
                        {c + r * ringDir(f, i, m + 1), d, {u, 0.5f}});
}

void cap(q3d::Mesh& mesh, const Frames& f, std::size_t i, const vec3& d, float r, int lineCap) {
  const vec3& p = f.p[i];
  const float u = f.u[i];
  if (lineCap == int(TubeCap::Round)) {
    for (int k = 0; k < kCapBands; ++k)
      for (int m = 0; m < kSteps; ++m) {
        auto at = [&](int band, int step) {
          // Band 0 is the tube's own ring and band 8, a quarter turn on, the tip along d, so the
          // half sphere meets the wall.
          const double t = band * kPi / 16;
          const vec3 dir = ringDir(f, i, step) * float(std::cos(t)) + d * float(std::sin(t));
          return MeshVertex{p + r * dir, dir, {u, float(step) / kSteps}};
        };
        addOrientedTriangle(mesh, at(k, m), at(k, m + 1), at(k + 1, m + 1));
        addOrientedTriangle(mesh, at(k, m), at(k + 1, m + 1), at(k + 1, m));
      }
    return;
  }
  if (lineCap == int(TubeCap::Square)) {
    const vec3 c = p + r * d;
    for (int m = 0; m < kSteps; ++m) {
      const vec3 d0 = ringDir(f, i, m), d1 = ringDir(f, i, m + 1);
      const float v0 = float(m) / kSteps, v1 = float(m + 1) / kSteps;
      addOrientedTriangle(mesh, {p + r * d0, d0, {u, v0}}, {p + r * d1, d1, {u, v1}},
                          {c + r * d1, d1, {u, v1}});
      addOrientedTriangle(mesh, {p + r * d0, d0, {u, v0}}, {c + r * d1, d1, {u, v1}},
                          {c + r * d0, d0, {u, v0}});
    }
    disc(mesh, c, d, f, i, r, u);
    return;
  }
  disc(mesh, p, d, f, i, r, u);
}

void tubeLine(q3d::Mesh& mesh, const TubePolyline& line, float r, int lineCap) {
  Frames f;
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    const auto& q = line.points[i];
    const vec3 p{float(q[0]), float(q[1]), float(q[2])};
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
    // Measured from the last kept point, so tiny steps add up: at x = 0, 0.006 and 0.012 the
    // middle point goes and the third stays.
    if (!f.p.empty() && !(dist(p, f.p.back()) > 0.01f)) continue;
    f.p.push_back(p);
    f.u.push_back(line.params.size() == line.points.size() ? float(line.params[i]) : 0.0f);
  }
  const bool closed = line.closed && f.p.size() >= 3;
  // The wrap from last ring to first already draws the closing segment, so a repeated first point
  // is dropped.
  if (closed && dist(f.p.back(), f.p.front()) < 0.01f) {
    f.p.pop_back();
    f.u.pop_back();
  }
  const std::size_t n = f.p.size();
  if (n < 2) return;
  for (float& u : f.u)
    u = std::clamp(u, 0.0f, 1.0f) * 0.998f + 0.001f;

  f.t.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const vec3 next = closed ? f.p[(i + 1) % n] : f.p[std::min(i + 1, n - 1)];
    const vec3 prev = closed ? f.p[(i + n - 1) % n] : f.p[i == 0 ? 0 : i - 1];
    f.t[i] = q3d::normalize(next - prev);
  }
  f.n.resize(n);
  // The starting axis must not run along the tangent, or nothing would be left after the
  // projection below; a path heading along z starts from x.
  const vec3 ref = std::abs(f.t[0].z) < 0.9f ? vec3{0, 0, 1} : vec3{1, 0, 0};
  f.n[0] = q3d::normalize(ref - q3d::dot(ref, f.t[0]) * f.t[0]);
  for (std::size_t i = 1; i < n; ++i) {
    // Each normal is the previous one projected off the new tangent, which keeps neighbouring
    // rings from twisting against each other.
    const vec3 v = f.n[i - 1] - q3d::dot(f.n[i - 1], f.t[i]) * f.t[i];
    f.n[i] = q3d::length(v) > 1e-6f ? q3d::normalize(v) : f.n[i - 1];
  }
  if (closed) {
    vec3 proj = f.n[n - 1] - q3d::dot(f.n[n - 1], f.t[0]) * f.t[0];
    proj = q3d::length(proj) > 1e-6f ? q3d::normalize(proj) : f.n[0];
    // Carried once round a loop, the normal may return turned by this angle. Spreading it evenly
    // closes the seam: 90 degrees over 4 points turns the rings by 0, 22.5, 45 and 67.5.
    const float angle =
        std::atan2(q3d::dot(q3d::cross(proj, f.n[0]), f.t[0]), q3d::dot(proj, f.n[0]));
    for (std::size_t i = 0; i < n; ++i) {
      const float a = angle * float(i) / float(n);
      f.n[i] = f.n[i] * std::cos(a) + q3d::cross(f.t[i], f.n[i]) * std::sin(a);
    }
  }
  f.b.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    f.b[i] = q3d::cross(f.t[i], f.n[i]);

  const std::size_t segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t j = (i + 1) % n;
    // The first ring's own u would run the texture backwards over the closing segment.
    const float uj = closed && j == 0 ? 0.999f : f.u[j];
    for (int m = 0; m < kSteps; ++m) {
      const vec3 di0 = ringDir(f, i, m), di1 = ringDir(f, i, m + 1);
      const vec3 dj0 = ringDir(f, j, m), dj1 = ringDir(f, j, m + 1);
      const float v0 = float(m) / kSteps, v1 = float(m + 1) / kSteps;
      const MeshVertex a{f.p[i] + r * di0, di0, {f.u[i], v0}};
      const MeshVertex b{f.p[i] + r * di1, di1, {f.u[i], v1}};
      const MeshVertex c{f.p[j] + r * dj1, dj1, {uj, v1}};
      const MeshVertex d{f.p[j] + r * dj0, dj0, {uj, v0}};
      addOrientedTriangle(mesh, a, b, c);
      addOrientedTriangle(mesh, a, c, d);
    }
  }
  if (!closed) {
    cap(mesh, f, 0, -f.t[0], r, lineCap);
    cap(mesh, f, n - 1, f.t[n - 1], r, lineCap);
  }
}

} // namespace

std::shared_ptr<q3d::Mesh> tubeMesh(const std::vector<TubePolyline>& polylines, double thickness,
                                    int lineCap) {
  auto mesh = std::make_shared<q3d::Mesh>();
  const auto r = static_cast<float>(thickness * 0.5);
  // A NaN thickness fails the comparison too and adds no triangles.
  if (r > 0 && std::isfinite(r))
    for (const TubePolyline& line : polylines)
      tubeLine(*mesh, line, r, lineCap);
  finishEngineMesh(*mesh);
  return mesh;
}

} // namespace tarn::render
