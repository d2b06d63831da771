#include "render/raster_gpu/raster_kernels.h"

#include "core/base/half.h"
#include "gpu/kernel.h"
#include "q3d/display_transform.h"
#include "q3d/raster_math.h"
#include "q3d/raster_switches.h"
#include "q3d/raster_work.h"
#include "q3d/scan_convert.h"
#include "q3d/shade_sample.h"
#include "q3d/texture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tarn::render::raster_gpu {

using gpu::cpu::BindingKind;
using gpu::cpu::BindingSlot;
using gpu::cpu::KernelArgs;
using gpu::cpu::KernelDef;
using q3d::vec3;
using q3d::vec4;
namespace Q = q3d;

namespace {

constexpr float kNoDepth = 1e30f;

// The parameter block and the packed scene of one dispatch. Reads outside
// the packed words give zero, so a damaged record cannot reach past them.
struct Scene {
  const Q::RasterUniform* u = nullptr;
  const std::uint32_t* sc = nullptr;
  std::size_t words = 0;

  Scene(const KernelArgs& a, int uniformSlot, int sceneSlot)
      : u(a.bufferData<const Q::RasterUniform>(uniformSlot)) {
    if (sceneSlot >= 0) {
      sc = a.bufferData<const std::uint32_t>(sceneSlot);
      words = a.bufferSize(sceneSlot) / 4;
    }
  }
  float P(int i) const { return u->p[i]; }
  int Pi(int i) const { return static_cast<int>(u->p[i]); }
  std::uint32_t word(int k, std::int64_t i) const {
    const std::uint64_t at = std::uint64_t{u->o[k]} + static_cast<std::uint64_t>(i);
    return i >= 0 && at < words ? sc[at] : 0u;
  }
  std::uint32_t wordAt(std::uint64_t at) const { return at < words ? sc[at] : 0u; }
  float f(int k, std::int64_t i) const { return std::bit_cast<float>(word(k, i)); }
  std::int32_t i(int k, std::int64_t i) const { return static_cast<std::int32_t>(word(k, i)); }
};

const FrameRef& frameRef(const KernelArgs& a, int slot) {
  return *a.bufferData<const FrameRef>(slot);
}

std::int64_t toFixed(float v) {
  return Q::scan_detail::toFixed(v);
}

// Per sample: the band's sample rows and the sample position with the
// sheared offsets of the processor road.
struct SampleAt {
  std::int32_t x = 0, row = 0, y = 0;
  std::int64_t px = 0, py = 0;
  double xs = 0, ys = 0;
};

// A sample's offset in 1/256 for each grid size up to 8, looked up once per
// sample: working it out there (two divisions and a rounding) cost as much
// as the coverage test itself.
std::int64_t offsetOf(int ss, int index) {
  static const auto table = [] {
    std::array<std::array<std::int32_t, 8>, 9> t{};
    for (int n = 1; n <= 8; ++n)
      for (int k = 0; k < n; ++k)
        t[std::size_t(n)][std::size_t(k)] = Q::sampleOffset(n, k);
    return t;
  }();
  return ss <= 8 ? table[std::size_t(ss)][std::size_t(index)] : Q::sampleOffset(ss, index);
}

bool sampleAt(const Scene& s, std::uint32_t x, std::uint32_t row, SampleAt& at) {
  const int SW = s.Pi(Q::P_SW), ROWS = s.Pi(Q::P_ROWS), SH = s.Pi(Q::P_SH);
  if (int(x) >= SW || int(row) >= ROWS) return false;
  at.x = int(x), at.row = int(row), at.y = int(row) + s.Pi(Q::P_ROW0);
  if (at.y >= SH) return false;
  const int ss = std::max(1, s.Pi(Q::P_SS));
  const std::int64_t offX = ss > 1 ? offsetOf(ss, at.y % ss) : 0;
  const std::int64_t offY = ss > 1 ? offsetOf(ss, at.x % ss) : 0;
  at.px = std::int64_t{at.x} * 256 + 128 + offX;
  at.py = std::int64_t{at.y} * 256 + 128 + offY;
  at.xs = at.x + 0.5 + offX / 256.0;
  at.ys = at.y + 0.5 + offY / 256.0;
  return true;
}

// The candidate triangles of the sample's tile: [first, last) of the bin list.
bool tileRange(const Scene& s, const SampleAt& at, std::int64_t& first, std::int64_t& last) {
  const int T = s.Pi(Q::P_TILE), TX = s.Pi(Q::P_TILESX);
  if (T <= 0 || TX <= 0) return false;
  const std::int64_t tile = std::int64_t{at.y / T} * TX + at.x / T;
  first = s.i(Q::O_BINOFF, tile);
  last = s.i(Q::O_BINOFF, tile + 1);
  return last > first;
}

// The exact coverage test: the sample's edge values and the doubled area,
// false for reversed and degenerate triangles and samples outside.
struct Coverage {
  std::int64_t e[3] = {};
  std::int64_t area = 0;
};

bool covers(const TriSetup& t, const SampleAt& at, Coverage& c) {
  if (at.x < t.x0 || at.x > t.x1 || at.y < t.y0 || at.y > t.y1) return false;
  for (int k = 0; k < 3; ++k) {
    c.e[k] = t.A[k] * at.px + t.B[k] * at.py + t.C[k];
    const bool topLeft = t.A[k] > 0 || (t.A[k] == 0 && t.B[k] < 0);
    if (c.e[k] < 0 || (c.e[k] == 0 && !topLeft)) return false;
  }
  c.area = t.area;
  return true;
}

const TriSetup* setupOf(const KernelArgs& a, int slot, std::int64_t t) {
  static const TriSetup none{};
  const std::size_t count = a.bufferSize(slot) / sizeof(TriSetup);
  return t >= 0 && std::size_t(t) < count ? a.bufferData<const TriSetup>(slot) + t : &none;
}

// ---------------------------------------------------------------- set-up
// Bindings 0 u, 1 sc, 26 set-up. One invocation per triangle, 1024 across.

void setupKernel(const KernelArgs& a, std::uint32_t x, std::uint32_t y) {
  const Scene s(a, 0, 1);
  const std::size_t t = std::size_t(y) * kSetupRow + x;
  // The triangle floats run up to the triangle ints.
  const std::size_t triangles = (s.u->o[Q::O_TRII] - s.u->o[Q::O_TRIF]) / Q::kTriFloats;
  if (t >= triangles || t >= a.bufferSize(2) / sizeof(TriSetup)) return;
  TriSetup& out = a.bufferData<TriSetup>(2)[t];
  out = TriSetup{};
  std::int64_t X[3], Y[3];
  float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
  for (int k = 0; k < 3; ++k) {
    const float fx = s.f(Q::O_TRIF, std::int64_t(t) * Q::kTriFloats + k);
    const float fy = s.f(Q::O_TRIF, std::int64_t(t) * Q::kTriFloats + 3 + k);
    X[k] = toFixed(fx);
    Y[k] = toFixed(fy);
    lo[0] = std::min(lo[0], fx), hi[0] = std::max(hi[0], fx);
    lo[1] = std::min(lo[1], fy), hi[1] = std::max(hi[1], fy);
  }
  static constexpr int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
  for (int k = 0; k < 3; ++k) {
    out.A[k] = Y[ea[k]] - Y[eb[k]];
    out.B[k] = X[eb[k]] - X[ea[k]];
    out.C[k] = X[ea[k]] * Y[eb[k]] - X[eb[k]] * Y[ea[k]];
  }
  out.area = out.A[0] * X[0] + out.B[0] * Y[0] + out.C[0];
  // Reversed, degenerate and unbounded triangles cover nothing: an empty box.
  if (out.area <= 0 || !(lo[0] > -2e9f && hi[0] < 2e9f && lo[1] > -2e9f && hi[1] < 2e9f)) {
    out.x0 = out.y0 = 1;
    out.x1 = out.y1 = 0;
    return;
  }
  // One sample of slack on every side: a sample's point lies within its own
  // square, so no covered sample falls outside.
  out.x0 = std::int32_t(std::floor(lo[0])) - 1, out.x1 = std::int32_t(std::ceil(hi[0])) + 1;
  out.y0 = std::int32_t(std::floor(lo[1])) - 1, out.y1 = std::int32_t(std::ceil(hi[1])) + 1;
}

// Perspective-correct weights of corners 1 and 2.
bool weights(const Scene& s, std::int64_t t, const Coverage& c, float& b1, float& b2) {
  const double inv = 1.0 / static_cast<double>(c.area);
  float l[3], p[3];
  for (int k = 0; k < 3; ++k) {
    l[k] = static_cast<float>(static_cast<double>(c.e[k]) * inv);
    p[k] = l[k] * s.f(Q::O_TRIF, t * Q::kTriFloats + 6 + k);
  }
  const float d = p[0] + p[1] + p[2];
  if (!(d != 0.0f)) return false;
  b1 = p[1] / d;
  b2 = p[2] / d;
  return true;
}

double inverseDepth(const Scene& s, std::int64_t t, const SampleAt& at) {
  return double{s.f(Q::O_PLANE, t * 3)} * at.xs + double{s.f(Q::O_PLANE, t * 3 + 1)} * at.ys +
         double{s.f(Q::O_PLANE, t * 3 + 2)};
}

template <class T> T vertexAt(const std::vector<T>& list, std::uint32_t i) {
  return i < list.size() ? list[i] : T{};
}

// An alpha cut-out material's test at the weights, as the processor road
// samples it; true when the point stays.
bool passesCutOut(const FrameRef& ref, std::int64_t t, float b1, float b2) {
  if (!ref.frame || !ref.tris || t < 0 || std::size_t(t) >= ref.tris->size()) return true;
  const Q::Frame& frame = *ref.frame;
  const Q::RTri& tri = (*ref.tris)[std::size_t(t)];
  if (tri.material >= frame.materials.size()) return true;
  const Q::FrameMaterial& fm = frame.materials[tri.material];
  if (fm.material.alphaMode != 1 || !fm.baseColorMap) return true;
  float lod = 0;
  if (!fm.baseColorMap->levels.empty()) {
    const Q::TextureLevel& l0 = fm.baseColorMap->levels[0];
    lod = 0.5f * std::log2(static_cast<float>(l0.width) * static_cast<float>(l0.height)) +
          Q::rasterSwitches().lodBias + tri.lod;
  }
  const float b0 = 1 - b1 - b2;
  const Q::vec2 u0 = vertexAt(frame.uvs, tri.v0), u1 = vertexAt(frame.uvs, tri.v1),
                u2 = vertexAt(frame.uvs, tri.v2);
  const Q::vec2 uv = Q::applyUvTransform(
      {u0.x * b0 + u1.x * b1 + u2.x * b2, u0.y * b0 + u1.y * b1 + u2.y * b2}, fm.material);
  const float alpha = fm.baseColorMap->sample(uv.x, uv.y, lod).w * fm.material.opacity;
  return alpha >= fm.material.alphaCutoff;
}

vec4 shadeAt(const FrameRef& ref, std::int32_t t, float b1, float b2) {
  if (!ref.frame || !ref.tris || t < 0 || std::size_t(t) >= ref.tris->size()) return {};
  return Q::shadeSample(*ref.frame, (*ref.tris)[std::size_t(t)], b1, b2);
}

vec4 scaled(const vec4& c, float k) {
  return {c.x * k, c.y * k, c.z * k, c.w * k};
}

void store4(float* o, const vec4& c) {
  o[0] = c.x, o[1] = c.y, o[2] = c.z, o[3] = c.w;
}

vec4 load4(const float* o) {
  return {o[0], o[1], o[2], o[3]};
}

vec4 displayed(const Scene& s, const vec4& c) {
  return displayColour(c, s.P(Q::P_EXPOSURE), s.Pi(Q::P_TONEMAP), s.Pi(Q::P_ENCODING));
}

// ---------------------------------------------------------------- visibility
// Bindings 0 u, 1 sc, 2 texels, 5 sTri, 6 sBary, 8 sDepth, 13 cards, 26 set-up,
// 30 frame.

void visibilityKernel(const KernelArgs& a, std::uint32_t x, std::uint32_t row) {
  const Scene s(a, 0, 1);
  SampleAt at;
  if (!sampleAt(s, x, row, at)) return;
  const FrameRef& ref = frameRef(a, 8);
  const std::size_t idx = std::size_t(row) * std::size_t(s.Pi(Q::P_SW)) + x;
  std::int32_t best = -1;
  float bestB1 = 0, bestB2 = 0;
  double bestD = 1e300, bestW = kNoDepth;
  std::int64_t first = 0, last = 0;
  const bool transparency = s.P(Q::P_TRANS) > 0.5f;
  if (tileRange(s, at, first, last)) {
    for (std::int64_t k = first; k < last; ++k) {
      const std::int64_t t = s.i(Q::O_BINLIST, k);
      const std::int32_t material = s.i(Q::O_TRII, t * Q::kTriInts + 3);
      if (transparency && s.i(Q::O_MATI, std::int64_t{material} * Q::kMatInts + Q::MI_BLEND) != 0)
        continue;
      Coverage c;
      if (!covers(*setupOf(a, 7, t), at, c)) continue;
      const double iw = inverseDepth(s, t, at);
      const bool back = s.i(Q::O_TRII, t * Q::kTriInts + 4) != 0;
      const double d = back ? -iw * (1 - 1e-7) : -iw;
      if (!(d < bestD)) continue;
      float b1 = 0, b2 = 0;
      if (!weights(s, t, c, b1, b2)) continue;
      if (!passesCutOut(ref, t, b1, b2)) continue;
      bestD = d;
      best = static_cast<std::int32_t>(t);
      bestB1 = b1, bestB2 = b2;
      bestW = 1.0 / iw;
    }
  }
  a.bufferData<std::int32_t>(3)[idx] = best;
  float* bary = a.bufferData<float>(4) + idx * 2;
  bary[0] = bestB1, bary[1] = bestB2;
  a.bufferData<float>(5)[idx] = best >= 0 ? static_cast<float>(bestW) : kNoDepth;
}

// ---------------------------------------------------------------- shade
// Bindings 0 u, 1 sc, 2 texels, 3 env, 4 shDepth, 5 sTri, 6 sBary, 7 sOut,
// 13 cards, 30 frame.

// Invocation (gx, prow) shades the ss × ss samples of kShadeRun pixels of
// one row of the band, gx * kShadeRun on: every covered sample at its own
// weights. The highlight of a surface whose normal turns quickly from
// sample to sample is widened by how far it turns: the difference to the
// next sample on each axis (the previous one where the next has no
// triangle or lies outside the band) replaces the triangle's own normal
// variance and rate, so a shiny curve does not sparkle between samples.
// The run's samples are shaded in one batch, which gives each point the
// bits it has alone. Each invocation writes its own pixels' samples only.

// The sample's interpolated vertex normal, turned for a back face; false
// when the sample has no triangle.
bool sampleNormal(const FrameRef& ref, const std::int32_t* sTri, const float* sBary, std::size_t k,
                  vec3& n) {
  const std::int32_t t = sTri[k];
  if (t < 0 || std::size_t(t) >= ref.tris->size()) return false;
  const Q::RTri& tri = (*ref.tris)[std::size_t(t)];
  const std::vector<vec3>& normals = ref.frame->normals;
  const float b1 = sBary[k * 2], b2 = sBary[k * 2 + 1], b0 = 1 - b1 - b2;
  const vec3 n0 = vertexAt(normals, tri.v0), n1 = vertexAt(normals, tri.v1),
             n2 = vertexAt(normals, tri.v2);
  n = Q::normalize(n0 * b0 + n1 * b1 + n2 * b2);
  if (tri.flipped) n = n * -1.0f;
  return true;
}

// The interpolated normals of a run's samples and of the ring of samples
// around them, each worked out once: every sample reads its own and up to
// four neighbours'.
struct RunNormals {
  int x0 = 0, row0 = 0, width = 0, rows = 0;
  std::vector<vec3> normal;
  std::vector<std::uint8_t> has;

  void fill(const FrameRef& ref, const std::int32_t* sTri, const float* sBary, int SW, int xa,
            int xb, int ra, int rb) {
    x0 = xa, row0 = ra, width = xb - xa, rows = rb - ra;
    normal.resize(std::size_t(width) * std::size_t(rows));
    has.resize(normal.size());
    for (int r = ra; r < rb; ++r)
      for (int x = xa; x < xb; ++x) {
        const std::size_t i = std::size_t(r - ra) * std::size_t(width) + std::size_t(x - xa);
        has[i] = sampleNormal(ref, sTri, sBary, std::size_t(r) * std::size_t(SW) + std::size_t(x),
                              normal[i]);
      }
  }
  // False for a sample without a triangle or outside the ring.
  bool at(int x, int row, vec3& n) const {
    if (x < x0 || row < row0 || x >= x0 + width || row >= row0 + rows) return false;
    const std::size_t i = std::size_t(row - row0) * std::size_t(width) + std::size_t(x - x0);
    if (!has[i]) return false;
    n = normal[i];
    return true;
  }
};

// The neighbour difference along one axis: next − here when the next
// sample has a triangle, else here − previous; false without either.
bool neighbourDifference(const RunNormals& normals, const vec3& here, int x, int row, int dx,
                         int dy, vec3& d) {
  vec3 other;
  if (normals.at(x + dx, row + dy, other)) {
    d = other - here;
    return true;
  }
  if (normals.at(x - dx, row - dy, other)) {
    d = here - other;
    return true;
  }
  return false;
}

// The triangle as the sample shades it: with both neighbour differences
// its normal variance and rate come from them instead of the triangle.
Q::RTri antiAliased(const FrameRef& ref, const RunNormals& normals, std::int32_t t, int ss, int x,
                    int row) {
  Q::RTri tri = (*ref.tris)[std::size_t(t)];
  vec3 g, dx, dy;
  if (!normals.at(x, row, g)) return tri;
  if (!neighbourDifference(normals, g, x, row, 1, 0, dx)) return tri;
  if (!neighbourDifference(normals, g, x, row, 0, 1, dy)) return tri;
  const float d2 = Q::dot(dx, dx) + Q::dot(dy, dy);
  const auto s = static_cast<float>(ss);
  tri.normalSpread = std::sqrt(d2) * s;
  tri.normalVariance = std::min(1.0f, 0.25f * d2 * s * s);
  return tri;
}

void shadeKernel(const KernelArgs& a, std::uint32_t gx, std::uint32_t prow) {
  const Scene s(a, 0, 1);
  const int SW = s.Pi(Q::P_SW), ROWS = s.Pi(Q::P_ROWS), ss = std::max(1, s.Pi(Q::P_SS));
  const int r0 = int(prow) * ss;
  const std::int64_t firstX = std::int64_t{gx} * kShadeRun * ss;
  if (firstX >= SW || r0 >= ROWS) return;
  const FrameRef& ref = frameRef(a, 9);
  const std::int32_t* sTri = a.bufferData<const std::int32_t>(5);
  const float* sBary = a.bufferData<const float>(6);
  float* sOut = a.bufferData<float>(7);
  const bool linear = s.P(Q::P_DOF) > 0.5f || s.P(Q::P_TRANS) > 0.5f;
  const float opacity = s.P(Q::P_OPACITY);
  const std::size_t triangles = ref.frame && ref.tris ? ref.tris->size() : 0;
  const int x1 = int(std::min<std::int64_t>(SW, firstX + std::int64_t{kShadeRun} * ss));
  const int r1 = std::min(ROWS, r0 + ss);
  // The run's covered samples, each with its own copy of its triangle.
  thread_local std::vector<Q::RTri> tris;
  thread_local std::vector<Q::ShadePoint> points;
  thread_local std::vector<std::size_t> at;
  thread_local std::vector<vec4> shaded;
  thread_local RunNormals normals;
  tris.clear(), points.clear(), at.clear();
  if (triangles > 0)
    normals.fill(ref, sTri, sBary, SW, std::max(0, int(firstX) - 1), std::min(SW, x1 + 1),
                 std::max(0, r0 - 1), std::min(ROWS, r1 + 1));
  for (int r = r0; r < r1; ++r)
    for (int x = int(firstX); x < x1; ++x) {
      const std::size_t k = std::size_t(r) * std::size_t(SW) + std::size_t(x);
      const std::int32_t t = sTri[k];
      if (t < 0 || std::size_t(t) >= triangles) {
        store4(sOut + k * 4, {});
        continue;
      }
      points.push_back({std::uint32_t(tris.size()), sBary[k * 2], sBary[k * 2 + 1]});
      tris.push_back(antiAliased(ref, normals, t, ss, x, r));
      at.push_back(k);
    }
  if (points.empty()) return;
  shaded.resize(points.size());
  Q::shadeSamples(*ref.frame, tris.data(), points.data(), points.size(), shaded.data());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const vec4 c = scaled(shaded[i], opacity);
    store4(sOut + at[i] * 4, linear ? c : displayed(s, c));
  }
}

// ---------------------------------------------------------------- resolve
// Bindings 0 u, 7 sOut, 8 sDepth, 9 outPix, 10 outDepth.

float filterWeight(float d, bool blackmanHarris) {
  if (!blackmanHarris) return std::abs(d) <= 1 ? std::exp(-0.5f * d * d / 0.25f) : 0.0f;
  if (!(std::abs(d) < 1.5f)) return 0;
  const float t = (d / 1.5f + 1) / 2;
  constexpr float pi2 = 6.28318530718f;
  return std::max(0.0f, 0.35875f - 0.48829f * std::cos(pi2 * t) + 0.14128f * std::cos(2 * pi2 * t) -
                            0.01168f * std::cos(3 * pi2 * t));
}

// The filter's weights for the samples -reach .. ss + reach - 1 of a pixel,
// made once per thread for each filter, and the span [first, last) of
// offsets whose weight is not zero: a sample outside it adds nothing, so a
// pixel visits only those.
struct FilterTable {
  int ss = 0;
  bool bh = false;
  std::vector<float> w;
  int first = 0, last = 0;
};

const FilterTable& filterTable(int ss, bool bh) {
  thread_local FilterTable table;
  if (table.ss != ss || table.bh != bh || table.w.empty()) {
    const int reach = bh ? 2 * ss : ss;
    table.ss = ss, table.bh = bh;
    table.w.assign(std::size_t(ss + 2 * reach), 0.0f);
    table.first = ss + reach, table.last = -reach;
    for (int k = -reach; k < ss + reach; ++k) {
      const float w = filterWeight((k + 0.5f) / ss - 0.5f, bh);
      table.w[std::size_t(k + reach)] = w;
      if (w > 0) table.first = std::min(table.first, k), table.last = k + 1;
    }
  }
  return table;
}

void resolveKernel(const KernelArgs& a, std::uint32_t px, std::uint32_t row) {
  const Scene s(a, 0, -1);
  const int W = s.Pi(Q::P_W), H = s.Pi(Q::P_H);
  const int py = s.Pi(Q::P_PY0) + int(row);
  if (int(px) >= W || int(row) >= s.Pi(Q::P_BANDPIX) || py >= H) return;
  const int ss = std::max(1, s.Pi(Q::P_SS));
  const bool bh = s.Pi(Q::P_FILTER) == 1;
  const int reach = bh ? 2 * ss : ss;
  const FilterTable& table = filterTable(ss, bh);
  const float* f = table.w.data();
  const int cx = int(px) * ss, cy = py * ss - s.Pi(Q::P_ROW0);
  const int SW = s.Pi(Q::P_SW), ROWS = s.Pi(Q::P_ROWS);
  const float* sOut = a.bufferData<const float>(1);
  const float* sDepth = a.bufferData<const float>(2);
  const int kx0 = std::max(table.first, -cx), kx1 = std::min(table.last, SW - cx);
  // The four channels in one vector: a lane's product and sum are the
  // scalar ones, so the picture keeps its bits at a quarter of the work.
  typedef float Lanes __attribute__((vector_size(16)));
  Lanes sum = {0, 0, 0, 0};
  float weight = 0, depth = kNoDepth;
  for (int ky = table.first; ky < table.last; ++ky) {
    const int sy = cy + ky;
    if (sy < 0 || sy >= ROWS) continue;
    const float fy = f[ky + reach];
    if (!(fy > 0)) continue;
    const std::size_t rowAt = std::size_t(sy) * std::size_t(SW);
    for (int kx = kx0; kx < kx1; ++kx) {
      const float w = fy * f[kx + reach];
      if (!(w > 0)) continue;
      const std::size_t i = rowAt + std::size_t(cx + kx);
      Lanes c;
      std::memcpy(&c, sOut + i * 4, sizeof c);
      sum += c * w;
      weight += w;
      depth = std::min(depth, sDepth[i]);
    }
  }
  const std::size_t o = std::size_t(py) * std::size_t(W) + px;
  const Lanes resolved = weight > 0 ? sum / weight : Lanes{0, 0, 0, 0};
  std::memcpy(a.bufferData<float>(3) + o * 4, &resolved, sizeof resolved);
  a.bufferData<float>(4)[o] = depth;
}

// ---------------------------------------------------------------- emission source
// Bindings 0 u, 1 sc, 5 sTri, 7 sOut, 25 emitOut.

void emissionKernel(const KernelArgs& a, std::uint32_t px, std::uint32_t row) {
  const Scene s(a, 0, 1);
  const int W = s.Pi(Q::P_W), H = s.Pi(Q::P_H);
  const int py = s.Pi(Q::P_PY0) + int(row);
  if (int(px) >= W || int(row) >= s.Pi(Q::P_BANDPIX) || py >= H) return;
  const int ss = std::max(1, s.Pi(Q::P_SS));
  const int SW = s.Pi(Q::P_SW), ROWS = s.Pi(Q::P_ROWS);
  const int cx = int(px) * ss, cy = py * ss - s.Pi(Q::P_ROW0);
  const std::int32_t* sTri = a.bufferData<const std::int32_t>(2);
  const float* sOut = a.bufferData<const float>(3);
  vec3 e{0, 0, 0};
  float best = 0, tag = 0;
  for (int y = cy; y < cy + ss; ++y) {
    if (y < 0 || y >= ROWS) continue;
    for (int x = cx; x < cx + ss && x < SW; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(SW) + std::size_t(x);
      const std::int32_t t = sTri[i];
      if (t < 0) continue;
      const std::int32_t m = s.i(Q::O_TRII, std::int64_t{t} * Q::kTriInts + 3);
      const std::int32_t group = s.i(Q::O_MATI, std::int64_t{m} * Q::kMatInts + Q::MI_BLOOMGROUP);
      if (group < 0) continue;
      const float k = s.f(Q::O_MATF, std::int64_t{m} * Q::kMatFloats + Q::M_GLOW);
      const vec3 c{sOut[i * 4] * k, sOut[i * 4 + 1] * k, sOut[i * 4 + 2] * k};
      e = e + c;
      if (c.x + c.y + c.z > best) {
        best = c.x + c.y + c.z;
        tag = static_cast<float>(group + 1);
      }
    }
  }
  if (!(best > 0)) return;
  const float n = 1.0f / static_cast<float>(ss * ss);
  vec4 add{e.x * n, e.y * n, e.z * n, 1};
  if (s.P(Q::P_DOF) > 0.5f) add = displayed(s, add);
  float* o = a.bufferData<float>(4) + (std::size_t(py) * std::size_t(W) + px) * 4;
  o[0] += add.x, o[1] += add.y, o[2] += add.z;
  o[3] = std::max(o[3], tag);
}

// ---------------------------------------------------------------- fade compose
// Bindings 0 u, 1 sc, 9 outPix, 10 outDepth, 11 passColor, 12 passDepth.

struct Layer {
  vec4 c;
  float depth = kNoDepth;
  std::int32_t group = -1;
  float strongest = 0;
};

constexpr int kMaxLayers = 14;

// Puts a group's members over one another, nearest over farthest, no more
// opaque than the most opaque of them; the entry takes the nearer depth.
// `list` is sorted far to near; the result is too.
int mergeGroups(Layer* list, int n, Layer* merged) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Layer& l = list[i];
    int j = -1;
    if (l.group >= 0)
      for (int k = 0; k < m; ++k)
        if (merged[k].group == l.group) {
          j = k;
          break;
        }
    if (j < 0) {
      merged[m++] = l;
      continue;
    }
    Layer& g = merged[j];
    const float keep = 1 - l.c.w;
    vec4 c{l.c.x + g.c.x * keep, l.c.y + g.c.y * keep, l.c.z + g.c.z * keep, l.c.w + g.c.w * keep};
    const float strongest = std::max(g.strongest, l.strongest);
    if (c.w > strongest && c.w > 0) c = scaled(c, strongest / c.w);
    g.c = c;
    g.strongest = strongest;
    g.depth = l.depth;
  }
  std::stable_sort(merged, merged + m,
                   [](const Layer& p, const Layer& q) { return p.depth > q.depth; });
  return m;
}

void fadeComposeKernel(const KernelArgs& a, std::uint32_t px, std::uint32_t py) {
  const Scene s(a, 0, 1);
  const int W = s.Pi(Q::P_W), H = s.Pi(Q::P_H);
  if (int(px) >= W || int(py) >= H) return;
  const float ss = static_cast<float>(std::max(1, s.Pi(Q::P_SS)));
  const float sx = (px + 0.5f) * ss, sy = (py + 0.5f) * ss;
  const float* passColor = a.bufferData<const float>(4);
  const float* passDepth = a.bufferData<const float>(5);
  const std::size_t passPixels = a.bufferSize(5) / 4;
  Layer list[kMaxLayers];
  int n = 0;
  const int passes = s.Pi(Q::P_TRANS);
  for (int p = 0; p < passes && n < kMaxLayers; ++p) {
    const std::int64_t info = std::int64_t{p} * 5;
    const std::int32_t firstPixel = s.i(Q::O_INFO, info), firstRow = s.i(Q::O_INFO, info + 1),
                       lastRow = s.i(Q::O_INFO, info + 2), firstRegion = s.i(Q::O_INFO, info + 3),
                       regions = s.i(Q::O_INFO, info + 4);
    if (int(py) < firstRow || int(py) > lastRow) continue;
    const std::size_t i =
        std::size_t(firstPixel) + std::size_t(int(py) - firstRow) * std::size_t(W) + px;
    if (i >= passPixels) continue;
    const vec4 c = load4(passColor + i * 4);
    if (!(c.w > 1e-5f)) continue;
    std::int32_t group = -1;
    for (int r = 0; r < regions; ++r) {
      const std::int64_t at = std::int64_t{firstRegion} + r;
      const float x0 = s.f(Q::O_REGIONS, at * 4), y0 = s.f(Q::O_REGIONS, at * 4 + 1),
                  x1 = s.f(Q::O_REGIONS, at * 4 + 2), y1 = s.f(Q::O_REGIONS, at * 4 + 3);
      if (sx >= x0 && sx <= x1 && sy >= y0 && sy <= y1) {
        group = s.i(Q::O_REGIONG, at);
        break;
      }
    }
    const Layer l{c, passDepth[i], group, c.w};
    // Far to near; an equal depth goes in front of those held.
    int k = n;
    while (k > 0 && list[k - 1].depth < l.depth) {
      list[k] = list[k - 1];
      --k;
    }
    list[k] = l;
    ++n;
  }
  float depth = kNoDepth;
  for (int i = 0; i < n; ++i)
    if (list[i].c.w >= 0.5f) depth = std::min(depth, list[i].depth);
  Layer merged[kMaxLayers];
  const int m = mergeGroups(list, n, merged);
  vec4 o{};
  for (int i = 0; i < m; ++i) {
    const vec4& c = merged[i].c;
    const float keep = 1 - c.w;
    o = {c.x + o.x * keep, c.y + o.y * keep, c.z + o.z * keep, c.w + o.w * keep};
  }
  const std::size_t at = std::size_t(py) * std::size_t(W) + px;
  store4(a.bufferData<float>(2) + at * 4, displayed(s, o));
  a.bufferData<float>(3)[at] = depth;
}

// ---------------------------------------------------------------- transparency
// Bindings 0 u, 1 sc, 2 texels, 3 env, 4 shDepth, 5 sTri, 6 sBary, 7 sOut,
// 8 sDepth, 13 cards, 26 set-up, 30 frame.

struct Fragment {
  double w = 0;
  vec4 c;
  std::int32_t object = -1, group = -1;
  float strongest = 0;
};

constexpr int kFragments = 6;

vec3 backgroundAt(const Scene& s, const FrameRef& ref, const SampleAt& at) {
  if (s.Pi(Q::P_BGMODE) == 2) return {s.P(Q::P_BGCOL), s.P(Q::P_BGCOL + 1), s.P(Q::P_BGCOL + 2)};
  if (!ref.frame || !ref.frame->environment) return {0, 0, 0};
  const float qx = (at.x + 0.5f) / s.P(Q::P_SW) * 2 - 1;
  const float qy = (at.y + 0.5f) / s.P(Q::P_SH) * 2 - 1;
  float p[4];
  for (int r = 0; r < 4; ++r)
    p[r] = s.P(Q::P_INVVP + 4 * r) * qx + s.P(Q::P_INVVP + 4 * r + 1) * qy +
           s.P(Q::P_INVVP + 4 * r + 2) + s.P(Q::P_INVVP + 4 * r + 3);
  const vec3 camera{s.P(Q::P_CAMX), s.P(Q::P_CAMY), s.P(Q::P_CAMZ)};
  const vec3 dir = Q::normalize(vec3{p[0] / p[3], p[1] / p[3], p[2] / p[3]} - camera);
  // The processor road's lookup: blurred by the background blur.
  const float blur = std::max(s.P(Q::P_BGBLUR), 0.0f);
  return ref.frame->environment->radiance(dir, blur, s.P(Q::P_ENVROT)) * s.P(Q::P_BGINT);
}

void transparentKernel(const KernelArgs& a, std::uint32_t x, std::uint32_t row) {
  const Scene s(a, 0, 1);
  SampleAt at;
  if (!sampleAt(s, x, row, at)) return;
  const FrameRef& ref = frameRef(a, 11);
  const std::size_t idx = std::size_t(row) * std::size_t(s.Pi(Q::P_SW)) + x;
  float* outAt = a.bufferData<float>(7) + idx * 4;
  float* depthAt = a.bufferData<float>(8) + idx;
  vec4 o = load4(outAt);
  const double wOpaque = *depthAt;
  if (s.Pi(Q::P_BGMODE) != 0 && o.w < 1) {
    const vec3 bg = backgroundAt(s, ref, at);
    const float keep = 1 - o.w;
    o = {o.x + bg.x * keep, o.y + bg.y * keep, o.z + bg.z * keep, 1};
  }
  Fragment held[kFragments];
  int n = 0;
  std::int64_t first = 0, last = 0;
  if (tileRange(s, at, first, last)) {
    for (std::int64_t k = first; k < last; ++k) {
      const std::int64_t t = s.i(Q::O_BINLIST, k);
      const std::int64_t m = s.i(Q::O_TRII, t * Q::kTriInts + 3);
      if (s.i(Q::O_MATI, m * Q::kMatInts + Q::MI_BLEND) == 0) continue;
      Coverage c;
      if (!covers(*setupOf(a, 10, t), at, c)) continue;
      const double w = 1.0 / inverseDepth(s, t, at);
      if (!(w < wOpaque)) continue;
      float b1 = 0, b2 = 0;
      if (!weights(s, t, c, b1, b2)) continue;
      vec4 col = shadeAt(ref, static_cast<std::int32_t>(t), b1, b2);
      if (!(col.w > 0.002f)) continue;
      col = scaled(col, s.P(Q::P_OPACITY));
      const std::int32_t object = s.i(Q::O_MATI, m * Q::kMatInts + Q::MI_OBJECT);
      const std::int32_t group = s.i(Q::O_MATI, m * Q::kMatInts + Q::MI_GROUP);
      const Fragment f{w, col, object, group, col.w};
      Fragment* same = nullptr;
      if (object >= 0)
        for (int i = 0; i < n; ++i)
          if (held[i].object == object) same = &held[i];
      if (same) {
        if (w < same->w) *same = f;
        continue;
      }
      if (n < kFragments) {
        held[n++] = f;
        continue;
      }
      Fragment* farthest = &held[0];
      for (int i = 1; i < kFragments; ++i)
        if (held[i].w > farthest->w) farthest = &held[i];
      if (w < farthest->w) *farthest = f;
    }
  }
  const bool linear = s.P(Q::P_DOF) > 0.5f;
  if (n > 0) {
    std::stable_sort(held, held + n,
                     [](const Fragment& p, const Fragment& q) { return p.w > q.w; });
    double nearHalf = 1e30;
    Layer list[kFragments], merged[kFragments];
    for (int i = 0; i < n; ++i) {
      if (held[i].c.w >= 0.5f) nearHalf = std::min(nearHalf, held[i].w);
      list[i] = {held[i].c, static_cast<float>(held[i].w), held[i].group, held[i].strongest};
    }
    const int m = mergeGroups(list, n, merged);
    for (int i = 0; i < m; ++i) {
      const vec4& c = merged[i].c;
      const float keep = 1 - c.w;
      o = {c.x + o.x * keep, c.y + o.y * keep, c.z + o.z * keep, c.w + o.w * keep};
    }
    if (!linear && nearHalf < 1e29) *depthAt = static_cast<float>(std::min(wOpaque, nearHalf));
  }
  store4(outAt, linear ? o : displayed(s, o));
}

// ---------------------------------------------------------------- cards
// Bindings 0 uniform, 1 picture, 2 store.

void cardKernel(const KernelArgs& a, std::uint32_t x, std::uint32_t y) {
  const CardUniform& u = a.uniform<CardUniform>(0);
  if (x >= u.width || y >= u.height) return;
  vec4 c{};
  if (u.mode == 0) {
    if (int(x) >= a.width(1) || int(y) >= a.height(1)) return;
    c = load4(a.row<const float>(1, int(y)) + std::size_t(x) * 4);
  } else {
    const std::uint32_t* store = a.bufferData<const std::uint32_t>(2);
    const std::size_t texels = a.bufferSize(2) / 8;
    for (std::uint32_t dy = 0; dy < 2; ++dy)
      for (std::uint32_t dx = 0; dx < 2; ++dx) {
        const std::uint32_t sx = std::min(2 * x + dx, u.srcWidth - 1);
        const std::uint32_t sy = std::min(2 * y + dy, u.srcHeight - 1);
        const std::size_t i = std::size_t(u.srcFirst) + std::size_t(sy) * u.srcWidth + sx;
        if (i >= texels) continue;
        const std::uint32_t w0 = store[i * 2], w1 = store[i * 2 + 1];
        const float alpha = core::halfToFloat(static_cast<std::uint16_t>(w1 >> 16));
        c.x += core::halfToFloat(static_cast<std::uint16_t>(w0 & 0xffff)) * alpha;
        c.y += core::halfToFloat(static_cast<std::uint16_t>(w0 >> 16)) * alpha;
        c.z += core::halfToFloat(static_cast<std::uint16_t>(w1 & 0xffff)) * alpha;
        c.w += alpha;
      }
    c = scaled(c, 0.25f);
  }
  vec4 straight{};
  if (c.w > 1e-6f) straight = {c.x / c.w, c.y / c.w, c.z / c.w, std::clamp(c.w, 0.0f, 1.0f)};
  const std::size_t i = std::size_t(u.first) + std::size_t(y) * u.width + x;
  if ((i + 1) * 8 > a.bufferSize(2)) return;
  std::uint32_t* o = a.bufferData<std::uint32_t>(2) + i * 2;
  o[0] = std::uint32_t{core::floatToHalf(straight.x)} |
         (std::uint32_t{core::floatToHalf(straight.y)} << 16);
  o[1] = std::uint32_t{core::floatToHalf(straight.z)} |
         (std::uint32_t{core::floatToHalf(straight.w)} << 16);
}

// ---------------------------------------------------------------- present
// Bindings 0 uniform, 1 picture (rows bottom-up), 2 target texture.

// The source pixels a target pixel's span [lo, hi) overlaps, with the
// overlap of each; at most 64 (the kernel never enlarges, and no target
// pixel spans more than 63 source pixels before that cap matters).
struct Span {
  int first = 0, count = 0;
  float overlap[64];
};

void spanOf(double lo, double hi, int size, Span& span) {
  span.first = int(lo);
  span.count = 0;
  for (int i = span.first; i < size && double(i) < hi && span.count < 64; ++i) {
    const double o = std::min<double>(i + 1, hi) - std::max<double>(i, lo);
    span.overlap[span.count++] = o > 1e-6 ? float(o) : 0.0f;
  }
}

// A pixel kernel: one row span of the target at a time, the row's source
// rows found once.
void presentKernel(const KernelArgs& a, int y, int x0, int x1) {
  const PresentUniform& u = a.uniform<PresentUniform>(0);
  if (std::uint32_t(y) >= u.height || u.width == 0 || u.height == 0) return;
  x1 = std::min(x1, int(u.width));
  const float* src = a.bufferData<const float>(1);
  const std::size_t pixels = a.bufferSize(1) / 16;
  const double rx = double(u.srcWidth) / u.width, ry = double(u.srcHeight) / u.height;
  const float norm = float(1 / (rx * ry));
  // The columns' spans, found once per thread and dispatch.
  struct Columns {
    std::uint64_t dispatch = 0;
    std::vector<Span> spans;
  };
  thread_local Columns columns;
  if (columns.dispatch != a.dispatch) {
    columns.spans.resize(u.width);
    for (std::uint32_t x = 0; x < u.width; ++x)
      spanOf(x * rx, (x + 1) * rx, int(u.srcWidth), columns.spans[x]);
    columns.dispatch = a.dispatch;
  }
  Span rows;
  spanOf(y * ry, (y + 1) * ry, int(u.srcHeight), rows);
  float* out = a.row<float>(2, y);
  for (int x = x0; x < x1; ++x) {
    const Span& cols = columns.spans[std::size_t(x)];
    float sum[4] = {0, 0, 0, 0};
    for (int j = 0; j < rows.count; ++j) {
      const float oy = rows.overlap[j];
      if (oy == 0) continue;
      // Source rows run bottom-up: row sy from the top is row h - 1 - sy.
      const std::size_t rowAt =
          std::size_t(u.srcHeight - 1 - std::uint32_t(rows.first + j)) * u.srcWidth;
      for (int i = 0; i < cols.count; ++i) {
        const float w = cols.overlap[i] * oy;
        const std::size_t at = rowAt + std::size_t(cols.first + i);
        if (w == 0 || at >= pixels) continue;
        const float* p = src + at * 4;
        sum[0] += p[0] * w, sum[1] += p[1] * w, sum[2] += p[2] * w, sum[3] += p[3] * w;
      }
    }
    float* o = out + std::size_t(x) * 4;
    for (int c = 0; c < 4; ++c)
      o[c] = sum[c] * norm;
  }
}

// ---------------------------------------------------------------- registry

BindingSlot slotFor(std::uint32_t binding, bool uniformAt0) {
  BindingSlot slot;
  slot.kind = binding == 0 && uniformAt0 ? BindingKind::UniformBuffer : BindingKind::StorageBuffer;
  if (slot.kind == BindingKind::UniformBuffer) slot.minBytes = sizeof(Q::RasterUniform);
  if (binding == kFrameBinding) slot.minBytes = sizeof(FrameRef);
  return slot;
}

void add(const char* label, gpu::cpu::InvocationKernel body) {
  KernelDef def;
  def.label = label;
  for (const std::uint32_t b : bindingsOf(label))
    def.bindings.push_back(slotFor(b, true));
  def.invocation = body;
  gpu::cpu::registerKernel(std::move(def));
}

} // namespace

vec4 displayColour(const vec4& c, float exposure, int toneMap, int encoding) {
  if (!(c.w != 0)) return {0, 0, 0, c.w};
  const int channel = encoding == 1 ? 0 : encoding == 2 ? 1 : 9;
  const float inv = 1 / c.w;
  float out[3];
  const float in[3] = {c.x, c.y, c.z};
  for (int k = 0; k < 3; ++k)
    out[k] = Q::encodeChannel(Q::toneMap(in[k] * inv * exposure, toneMap), channel) * c.w;
  return {out[0], out[1], out[2], c.w};
}

std::vector<std::uint32_t> bindingsOf(const char* label) {
  const std::string_view l(label);
  if (l == kSetup) return {0, 1, kSetupBinding};
  if (l == kVisibility) return {0, 1, 2, 5, 6, 8, 13, kSetupBinding, kFrameBinding};
  if (l == kShade) return {0, 1, 2, 3, 4, 5, 6, 7, 13, kFrameBinding};
  if (l == kResolve) return {0, 7, 8, 9, 10};
  if (l == kFadeCompose) return {0, 1, 9, 10, 11, 12};
  if (l == kTransparent) return {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, kSetupBinding, kFrameBinding};
  if (l == kEmission) return {0, 1, 5, 7, 25};
  if (l == kCard) return {0, 1, 2};
  if (l == kPresent) return {0, 1, 2};
  return {};
}

void registerRasterKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    add(kSetup, setupKernel);
    add(kVisibility, visibilityKernel);
    add(kShade, shadeKernel);
    add(kResolve, resolveKernel);
    add(kFadeCompose, fadeComposeKernel);
    add(kEmission, emissionKernel);
    add(kTransparent, transparentKernel);

    KernelDef card;
    card.label = kCard;
    card.bindings = {{BindingKind::UniformBuffer, gpu::cpu::TextureFormat::Undefined, 32},
                     {BindingKind::SampledTexture, gpu::cpu::TextureFormat::RGBA32Float, 0},
                     {BindingKind::StorageBuffer, gpu::cpu::TextureFormat::Undefined, 0}};
    card.invocation = cardKernel;
    gpu::cpu::registerKernel(std::move(card));

    KernelDef present;
    present.label = kPresent;
    present.bindings = {{BindingKind::UniformBuffer, gpu::cpu::TextureFormat::Undefined, 16},
                        {BindingKind::StorageBuffer, gpu::cpu::TextureFormat::Undefined, 0},
                        {BindingKind::StorageTexture, gpu::cpu::TextureFormat::RGBA32Float, 0}};
    present.pixel = presentKernel;
    gpu::cpu::registerKernel(std::move(present));
  });
}

} // namespace tarn::render::raster_gpu
