// Film Grain, Dirt and Flicker: the look of projected film. The grain is a
// physical model of dye clouds on the film, so it keeps its size on the film
// at any resolution; dirt specks are placed in layer pixels; flicker is one
// value per frame computed here and applied to every pixel.
#include "effects/image_effects.h"
#include "effects/image_kernels.h"
#include "effects/single_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>
#include <vector>

namespace tarn::effects {

namespace {

using gpu::cpu::rgb;
using gpu::cpu::withAlpha;
using img::clamp;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

// Filled by grainBlock and read by grainKernel. The first three entries of grainUm and sigma are
// red, green and blue; response holds the shadow, midtone and highlight weights, and in its fourth
// entry the share that red and blue take from fields of their own.
struct GrainBlock {
  float umPerTexel = 1;
  float softUm = 0;
  std::int32_t frame = 0;
  std::int32_t seed = 0;
  float grainUm[4] = {};
  float sigma[4] = {};
  float response[4] = {};
  float density = 6;
  std::int32_t mono = 0;
  std::int32_t pad[2] = {};
};
// 16 bytes of scalars, three arrays of 16 and a last 16 of density, mono and pad. A new 4-byte
// field can take a pad entry without changing the size.
static_assert(sizeof(GrainBlock) == 80);

struct DirtBlock {
  float originX = 0, originY = 0, scale = 1, amount = 0, dirtScale = 1, r = 1, g = 1, b = 1;
  std::int32_t frame = 0;
  std::int32_t pad[3] = {};
};
static_assert(sizeof(DirtBlock) == 48);

struct FlickerBlock {
  std::int32_t mode = 0;
  std::int32_t pad0 = 0;
  float value = 1;
  float pad1 = 0;
};
static_assert(sizeof(FlickerBlock) == 16);

// ---- film grain ----

std::uint32_t hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = (a * 0x8da6b343u) ^ (b * 0xd8163841u) ^ (c * 0xcb1ab31fu);
  h = (h ^ (h >> 16)) * 0x7feb352du;
  h = (h ^ (h >> 15)) * 0x846ca68bu;
  return h ^ (h >> 16);
}
// The top 24 bits over 2^24: a float holds them exactly, so the result is at least 0 and stays
// below 1.
float unit(std::uint32_t h) {
  return float(h >> 8) / 16777216.0f;
}

// Draws a Poisson count that depends only on lambda and h. Below 12 it multiplies uniform draws
// until the product falls to exp(-lambda), giving up at 41; from 12 on it rounds a normal draw of
// mean and variance lambda, floored at 0.
std::uint32_t poisson(float lambda, std::uint32_t h) {
  if (lambda < 12) {
    const float limit = std::exp(-lambda);
    float product = 1;
    std::uint32_t s = h;
    for (std::uint32_t kk = 0;; ++kk) {
      s = hash3(s, 0x51ed27u, kk);
      product *= unit(s);
      if (product <= limit || kk > 40) return kk;
    }
  }
  // Kept above 0 because log(0) would make the normal draw infinite.
  const float u1 = std::fmax(unit(h), 1e-7f);
  const float u2 = unit(hash3(h, 0x2545f4u, 7));
  const float g = std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi_v<float> * u2);
  return gpu::cpu::toU32(std::fmax(0.0f, gpu::cpu::round(lambda + std::sqrt(lambda) * g)));
}

constexpr float kReach = 2.5f;
constexpr float kClassSize[3] = {0.6f, 1.0f, 1.6f};
// Shares of the three size classes, adding up to 1. scatterRow repeats them as the running sums
// 0.3 and 0.75, so the two must change together, or the mean and deviation from build no longer
// fit the clouds.
constexpr float kClassShare[3] = {0.3f, 0.45f, 0.25f};

// Shot noise of Gaussian clouds of three sizes scattered by a Poisson
// process, seen through the texel's aperture: a deviation about mean 0 with
// deviation 1. One field serves a row span: each texel sums the clouds of
// the cells around it, in the cells' order. The cells' clouds depend on the
// parameters alone, so a thread keeps the rows of cells it scattered while
// the next pixel rows still reach them; each cloud then adds its term to
// the texels in its reach, which sums every texel's terms in the same order.
class LayerField {
public:
  // Prepares one pixel row's span: the cloud statistics, the range of cells in reach and the
  // scattered rows. It must run before noiseRow, with pxFirst and pxLast the centres of the same
  // span's end texels, since noiseRow looks only at the cells gathered here.
  void build(const GrainBlock& u, float size, std::uint32_t layer, float pxFirst, float pxLast,
             float py) {
    // The texel's aperture, taken as a Gaussian of deviation 0.35 texels, and the softness add as
    // variances.
    const float aperture2 = 0.35f * 0.35f * u.umPerTexel * u.umPerTexel + u.softUm * u.softUm;
    // The floor keeps the cell count bounded when clouds are tiny beside the texel. At the floor
    // the largest effective deviation is sqrt(1.6² + 9) = 3.4 s, so the reach is 8.5 s against
    // cells of 3.2 s: at most 7 cells along an axis.
    const float s = std::fmax(size, std::sqrt(aperture2) / 3);
    valid_ = s > 0;
    if (!valid_) return;
    const float pi = std::numbers::pi_v<float>;
    // Density counts the clouds in a circle of radius s, so lambda below is density × 3.2² / π
    // whatever the size. A density of 3.45 gives about 11.2 clouds a cell, and 6 gives about 19.6.
    const float rho = u.density / (pi * s * s);
    float mean = 0, variance = 0;
    for (int c = 0; c < 3; ++c) {
      sizes_[c] = kClassSize[c] * s;
      eff2_[c] = sizes_[c] * sizes_[c] + aperture2;
      // For a Poisson scatter the mean is rho times the integral of one cloud's profile, and the
      // variance rho times the integral of its square. The exp terms take off the tails cut at
      // kReach; changing the reach or the gain in noiseRow without these would shift or rescale
      // the noise.
      mean +=
          kClassShare[c] * 2 * pi * sizes_[c] * sizes_[c] * (1 - std::exp(-0.5f * kReach * kReach));
      variance += kClassShare[c] * pi * sizes_[c] * sizes_[c] * sizes_[c] * sizes_[c] / eff2_[c] *
                  (1 - std::exp(-kReach * kReach));
    }
    mean_ = mean * rho;
    // The floor keeps noiseRow from dividing by zero.
    deviation_ = std::sqrt(std::fmax(variance * rho, 1e-12f));
    cell_ = 2 * 1.6f * s;
    reach_ = kReach * std::sqrt(eff2_[2]);
    py_ = py;
    const float lambda = rho * cell_ * cell_;
    // Frame, seed and layer all enter the key, so changing one scatters a different set of clouds,
    // and the three colour layers do not repeat each other.
    const std::uint32_t key = (std::uint32_t(u.frame) * 0x9e3779b9u) ^
                              (std::uint32_t(u.seed) * 0x85ebca6bu) ^ (layer * 0xc2b2ae35u);
    cy0_ = firstCell(py);
    cy1_ = lastCell(py);
    cxLo_ = firstCell(pxFirst);
    const int cxHi = lastCell(pxLast);
    cols_ = cxHi - cxLo_ + 1;
    // The softness may change while the rows are kept: a cloud stores only its position and class,
    // and its spread is worked out anew in noiseRow. Going back to an earlier row of cells starts
    // over, because rows are dropped from the front and added only at the back.
    const Scatter wanted{key, lambda, cell_, cxLo_, cols_};
    if (!(wanted == scatter_) || cy0_ < firstRow_) {
      scatter_ = wanted;
      rows_.clear();
      firstRow_ = cy0_;
    }
    // Rows of cells above this pixel row's reach are done with.
    while (!rows_.empty() && firstRow_ < cy0_) {
      rows_.pop_front();
      ++firstRow_;
    }
    if (rows_.empty()) firstRow_ = cy0_;
    // Example: clouds of 6.5 µm, texels of 12.96 µm and 3 µm of softness give cells of 20.8 µm and
    // a reach of 29.3 µm. Pixel row 0 needs cell rows -2 to 1 and pixel row 1 needs -1 to 2, so
    // one row is dropped and one scattered.
    while (firstRow_ + int(rows_.size()) <= cy1_)
      rows_.push_back(scatterRow(firstRow_ + int(rows_.size()), key, lambda));
  }

  // The noise of the texels at px = (x + 0.5) × umPerTexel for x = x0 … x1 − 1.
  void noiseRow(float umPerTexel, int x0, int x1, float* out) const {
    const int n = x1 - x0;
    if (!valid_) {
      std::fill(out, out + n, 0.0f);
      return;
    }
    // Each texel's cells, as its own sum would take them.
    px_.resize(std::size_t(n));
    // first_ and last_ are cut to exactly n, since the binary searches below run over the whole
    // vectors and stale entries from a longer span would break their order.
    first_.resize(std::size_t(n));
    last_.resize(std::size_t(n));
    for (int j = 0; j < n; ++j) {
      const float px = (float(x0 + j) + 0.5f) * umPerTexel;
      px_[std::size_t(j)] = px;
      first_[std::size_t(j)] = firstCell(px);
      last_[std::size_t(j)] = lastCell(px);
    }
    // Room for a whole vector past the last texel.
    px_.resize(std::size_t(n) + 16, 0.0f);
    sum_.assign(std::size_t(n) + 16, 0.0f);
    // The texels whose cells take in column cx: first ≤ cx ≤ last, both
    // rising with x.
    span_.resize(std::size_t(cols_));
    for (int cx = cxLo_; cx < cxLo_ + cols_; ++cx) {
      // ja is the first texel whose cells reach as far as cx, and jb is one past the last texel
      // whose cells start at or before it. The max turns a column no texel uses into an empty
      // span.
      const int ja = int(std::lower_bound(last_.begin(), last_.end(), cx) - last_.begin());
      const int jb = int(std::upper_bound(first_.begin(), first_.end(), cx) - first_.begin());
      span_[std::size_t(cx - cxLo_)] = {ja, std::max(ja, jb)};
    }
    // The clouds that reach this row, in the cells' order.
    std::size_t count = 0;
    for (int cy = cy0_; cy <= cy1_; ++cy)
      count += rows_[std::size_t(cy - firstRow_)].clouds.size();
    // An upper bound, as clouds too far above or below are skipped later. The arrays only grow,
    // and just their first m entries are passed on.
    for (auto* v : {&x_, &dy2_, &limit_, &e2_, &gain_})
      if (v->size() < count) v->resize(count);
    if (begin_.size() < count) begin_.resize(count), end_.resize(count);
    int m = 0;
    for (int cy = cy0_; cy <= cy1_; ++cy) {
      const CellRow& row = rows_[std::size_t(cy - firstRow_)];
      for (int cx = cxLo_; cx < cxLo_ + cols_; ++cx) {
        const auto [ja, jb] = span_[std::size_t(cx - cxLo_)];
        if (ja >= jb) continue;
        const std::uint32_t lo = row.start[std::size_t(cx - cxLo_)];
        const std::uint32_t hi = row.start[std::size_t(cx - cxLo_) + 1];
        for (std::uint32_t i = lo; i < hi; ++i) {
          const RawCloud& c = row.clouds[i];
          const float e2 = eff2_[c.cls];
          const float limit = kReach * kReach * e2;
          const float dy2 = (c.y - py_) * (c.y - py_);
          if (!(dy2 < limit)) continue; // out of reach of the whole row
          x_[std::size_t(m)] = c.x;
          dy2_[std::size_t(m)] = dy2;
          limit_[std::size_t(m)] = limit;
          e2_[std::size_t(m)] = e2;
          // Blurring by the aperture widens a cloud and lowers its peak, keeping its total. A 6.5
          // µm cloud under an aperture variance of 29.6 µm² peaks at 42.25 / 71.8 = 0.59.
          gain_[std::size_t(m)] = sizes_[c.cls] * sizes_[c.cls] / e2;
          begin_[std::size_t(m)] = ja;
          end_[std::size_t(m)] = jb;
          ++m;
        }
      }
    }
    img::spreadTerms({x_.data(), dy2_.data(), limit_.data(), e2_.data(), gain_.data(),
                      begin_.data(), end_.data(), m},
                     px_.data(), sum_.data());
    for (int j = 0; j < n; ++j)
      out[j] = (sum_[std::size_t(j)] - mean_) / deviation_;
  }

private:
  // A cloud where it was scattered: its centre and size class.
  struct RawCloud {
    float x, y;
    int cls;
  };
  struct CellRow {
    std::vector<RawCloud> clouds;
    std::vector<std::uint32_t> start; // per column, and one past the last
  };
  // What the clouds of a cell depend on.
  struct Scatter {
    std::uint32_t key = 0;
    // No real lambda is negative, so the first build never matches this default and always
    // scatters.
    float lambda = -1, cell = 0;
    int cxLo = 0, cols = 0;
    bool operator==(const Scatter&) const = default;
  };

  // Scatters one row of cells. Each draw comes from hashes of the cell's coordinates and the key,
  // not from a running generator, so spans and threads that share a cell find the same clouds in
  // it. Negative coordinates wrap to unsigned, which is well defined.
  CellRow scatterRow(int cy, std::uint32_t key, float lambda) const {
    CellRow row;
    row.start.assign(std::size_t(cols_) + 1, 0);
    for (int cx = cxLo_; cx < cxLo_ + cols_; ++cx) {
      const std::uint32_t h0 = hash3(std::uint32_t(cx), std::uint32_t(cy), key);
      const std::uint32_t n = poisson(lambda, h0);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t h = hash3(h0, i, 0x68e31da4u);
        const float x = (float(cx) + unit(h)) * cell_;
        const float y = (float(cy) + unit(hash3(h, 1, 2))) * cell_;
        const float pick = unit(hash3(h, 3, 4));
        row.clouds.push_back({x, y, pick < 0.3f ? 0 : (pick < 0.75f ? 1 : 2)});
      }
      // Written for empty cells too, so start[i] to start[i + 1] is a valid range for each column.
      row.start[std::size_t(cx - cxLo_) + 1] = std::uint32_t(row.clouds.size());
    }
    return row;
  }
  int firstCell(float p) const { return gpu::cpu::toI32(std::floor((p - reach_) / cell_)); }
  int lastCell(float p) const { return gpu::cpu::toI32(std::floor((p + reach_) / cell_)); }

  bool valid_ = false;
  float sizes_[3] = {}, eff2_[3] = {};
  float mean_ = 0, deviation_ = 1, cell_ = 1, reach_ = 0, py_ = 0;
  int cy0_ = 0, cy1_ = -1, cxLo_ = 0, cols_ = 0;
  Scatter scatter_;
  int firstRow_ = 0;
  std::deque<CellRow> rows_;
  mutable std::vector<int> first_, last_, begin_, end_;
  mutable std::vector<std::pair<int, int>> span_;
  mutable std::vector<float> px_, sum_, x_, dy2_, limit_, e2_, gain_;
};

void grainKernel(const KernelArgs& args, int y, int x0, int x1) {
  const GrainBlock& u = args.uniform<GrainBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  // Written as "not above 0" so that a NaN deviation also counts as no grain.
  const bool none = !(u.sigma[0] > 0) && !(u.sigma[1] > 0) && !(u.sigma[2] > 0);
  const float c = u.response[3];
  // Mixing two independent fields of deviation 1 by 1 - c and c leaves a variance of (1 - c)² +
  // c². At c = 0.45 that is 0.505, so a factor of 1.41 brings the deviation back to 1.
  const float norm = 1 / std::sqrt((1 - c) * (1 - c) + c * c);
  const bool colour = !u.mono && c > 0;
  const float py = (float(y) + 0.5f) * u.umPerTexel;
  const float pxFirst = (float(x0) + 0.5f) * u.umPerTexel;
  const float pxLast = (float(x1 - 1) + 0.5f) * u.umPerTexel;
  // Kept per thread so that the cell rows last from one pixel row to the next. Field 1 is shared
  // by the three channels and is the only one built for mono stock or zero colour.
  thread_local LayerField fields[3];
  if (!none) {
    fields[1].build(u, u.grainUm[1], 1, pxFirst, pxLast, py);
    if (colour) {
      fields[0].build(u, u.grainUm[0], 0, pxFirst, pxLast, py);
      fields[2].build(u, u.grainUm[2], 2, pxFirst, pxLast, py);
    }
  }
  thread_local std::vector<float> noise[3];
  if (!none)
    for (int f = colour ? 0 : 1; f < (colour ? 3 : 2); ++f) {
      noise[f].resize(std::size_t(x1 - x0));
      fields[f].noiseRow(u.umPerTexel, x0, x1, noise[f].data());
    }
  for (int x = x0; x < x1; ++x) {
    const float4 texel = src.at(x, y);
    if (texel.w <= 1e-6f || none) {
      out[x] = texel;
      continue;
    }
    // Grain acts on the colour itself, so the premultiplied alpha is divided out here and
    // multiplied back at the end.
    const float3 lin = rgb(texel) / texel.w;
    const float ng = noise[1][std::size_t(x - x0)];
    float3 n{ng, ng, ng};
    if (colour) {
      n.x = ((1 - c) * ng + c * noise[0][std::size_t(x - x0)]) * norm;
      n.z = ((1 - c) * ng + c * noise[2][std::size_t(x - x0)]) * norm;
    }
    const float l = clamp(k::luma709(img::encode(lin)), 0.0f, 1.0f);
    // The three weights blend smoothly over the encoded brightness l. With 0.9, 1.375 and 0.35
    // this gives 0.9 at black, 0.225 + 0.6875 + 0.0875 = 1 at l = 0.5, and 0.35 at white.
    const float w =
        u.response[0] * (1 - l) * (1 - l) + u.response[1] * 2 * l * (1 - l) + u.response[2] * l * l;
    const auto through = [&](float v, float sigma, float noise) {
      if (v < 0) return v; // negative light passes untouched
      const float sw = sigma * w;
      // Noise acts as film density, a power of ten, so more cloud means darker. For normal noise
      // of deviation sw the plain power would raise the average by 10^(0.5 × ln 10 × sw²), which
      // the second term cancels. The 0.004 offset lets black take some grain: at v = 0 a factor of
      // 1.5 gives 0.002, while a factor below 1 stops at 0.
      return std::fmax(
          (v + 0.004f) * std::pow(10.0f, -sw * noise - 0.5f * 2.302585f * sw * sw) - 0.004f, 0.0f);
    };
    const float3 result{through(lin.x, u.sigma[0], n.x), through(lin.y, u.sigma[1], n.y),
                        through(lin.z, u.sigma[2], n.z)};
    out[x] = withAlpha(result * texel.w, texel.w);
  }
}

struct Stock {
  double cloudUm, granularity;
  bool mono;
};
// Indexed by the menu value, which grainBlock clamps to 0 … 6; a new entry needs that limit
// raised. The same holds for kFormatMm and its 0 … 7.
constexpr Stock kStocks[] = {{4.0, 5.0, false}, {5.5, 7.0, false},  {5.0, 6.0, false},
                             {6.5, 8.0, false}, {8.0, 11.0, false}, {5.0, 9.0, true},
                             {7.5, 13.0, true}};
constexpr double kFormatMm[] = {4.8, 5.79, 10.26, 12.52, 21.95, 24.89, 52.48, 70.41};

std::int32_t frameOf(const core::SceneEffect& e) {
  // Example: 24 frames a second at 0.5 s gives frame 12. Grain and dirt both hash this number, so
  // the same layer time brings back the same pattern.
  return core::saturateToInt32(std::round(std::max(1.0, e.frameRate) * e.layerTime));
}

GrainBlock grainBlock(const core::SceneEffect& e, double scale) {
  const Stock& stock = kStocks[img::menuClamped(e, "grain.stock", 3, 0, 6)];
  const double mm = kFormatMm[img::menuClamped(e, "grain.format", 5, 0, 7)];
  const double compWidth = e.compWidth > 0 ? e.compWidth : 1920;
  const auto& m = e.compToLayer;
  const double det = std::fabs(m[0] * m[3] - m[1] * m[2]);
  // The composition length of one layer unit. A layer shown at twice its size has a compToLayer
  // determinant of 0.25, which gives 2, so each texel covers twice the film. A flat, mirrored or
  // non-finite matrix falls back to 1.
  const double unitSize = det > 1e-12 && std::isfinite(det) ? 1 / std::sqrt(det) : 1.0;
  const double umPerTexel = mm * 1000 / compWidth * unitSize / std::max(1e-6, scale);
  // Clouds past a thousand times their stock's size square to more than a
  // float holds, and the cells they fall in then overflow their count: a
  // size from a file or expression stops there (100,000 %).
  const double f = std::min(img::atLeast(numberParam(e, "grain.size", 100), 0), 1e5) / 100;
  const double softUm = img::atLeast(numberParam(e, "grain.softness", 100), 0) * 3 / 100;
  const double h = img::atLeast(numberParam(e, "grain.amount", 100), 0) / 100;

  GrainBlock u;
  u.umPerTexel = img::finite(umPerTexel);
  u.softUm = img::finite(softUm);
  // A fixed frame number holds the pattern still.
  u.frame = boolParam(e, "grain.animated", true) ? frameOf(e) : 0;
  u.seed = core::saturateToInt32(std::round(numberParam(e, "grain.seed", 0)));
  const double cloud = f * stock.cloudUm, g = stock.granularity / 1000;
  const double aperture = 4 * std::numbers::pi * softUm * softUm + umPerTexel * umPerTexel;
  const double sizes[3] = {cloud, stock.mono ? cloud : 0.9 * cloud,
                           stock.mono ? cloud : 1.3 * cloud};
  const double factors[3] = {stock.mono ? 1.0 : 1.1, 1.0, stock.mono ? 1.0 : 1.4};
  const double reference = 1809.5573684677192; // π × 24² µm²
  for (int i = 0; i < 3; ++i) {
    // The deviation falls with the square root of the area averaged over, measured against the
    // reference circle. A 6.5 µm cloud with 3 µm of softness and 12.96 µm texels has an area of
    // about 414 µm², a factor of 2.09; granularity 8 then gives a sigma of 0.042 at full amount.
    const double area = std::max(std::numbers::pi * sizes[i] * sizes[i] + aperture, 1e-12);
    u.grainUm[i] = img::finite(sizes[i]);
    // The extra f makes up for the averaging: once the cloud dominates the area, the root falls as
    // 1 / f and the strength levels off instead of fading. A size of 0 gives a sigma of 0, which
    // grainKernel treats as no grain.
    u.sigma[i] = img::finite(std::sqrt(reference / area) * g * factors[i] * f * 2.5 * h);
  }
  const auto weight = [&](const char* key) {
    return img::atLeast(numberParam(e, key, 100), 0) / 100;
  };
  u.response[0] = img::finite(weight("grain.shadows") * 0.9);
  u.response[1] = img::finite(weight("grain.midtones") * 1.375);
  u.response[2] = img::finite(weight("grain.highlights") * 0.35);
  const double colour = img::bounded(numberParam(e, "grain.color", 100) / 100, 0, 2, 0);
  // Two straight pieces that meet at 100 %: 100 % gives 0.45, 150 % gives 0.725 and 200 % gives 1,
  // where red and blue come wholly from their own fields.
  u.response[3] = float(colour <= 1 ? 0.45 * colour : 0.45 + 0.55 * (colour - 1));
  // Clumping thins the clouds: 0 % gives 6, 50 % gives 3.45 and 100 % gives 0.9, so the density
  // stays above zero.
  u.density =
      float((1 - 0.85 * img::bounded(numberParam(e, "grain.clumping", 50) / 100, 0, 1, 0)) * 6);
  u.mono = stock.mono ? 1 : 0;
  return u;
}

// ---- dirt ----

float ghash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = (x * 1664525u) ^ (y * 22695477u) ^ (seed * 2246822519u);
  h ^= h >> 16;
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  return float(h >> 1) / float(0x7FFFFFFF);
}

// Smoothly interpolated lattice noise in -1 … 1. Neighbouring squares hash the same corners, so
// the value runs on without a jump across their edges.
float dirtNoise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const std::uint32_t ix = std::uint32_t(gpu::cpu::toI32(fx)),
                      iy = std::uint32_t(gpu::cpu::toI32(fy));
  const float tx = x - fx, ty = y - fy;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const auto corner = [&](std::uint32_t dx, std::uint32_t dy) {
    return ghash(ix + dx, iy + dy, seed) * 2 - 1;
  };
  const float top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * sx;
  const float bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

// Tests the one cell that holds the point, in each of two layers of different cell size, and adds
// up the specks found. Each property hashes the cell with its own constant, so placement, size and
// shape vary independently; the frame in the seed deals new specks every frame.
float specks(const DirtBlock& u, float px, float py) {
  float sum = 0;
  for (std::uint32_t l = 0; l < 2; ++l) {
    const float factor = l == 0 ? 1.0f : 0.45f;
    const float chance = u.amount * (l == 0 ? 0.00216f : 0.00336f);
    const float cell = 26 * u.dirtScale * factor;
    const std::uint32_t sd = std::uint32_t(u.frame) ^ (0xD057u + l * 0x9E37u);
    const float fcx = std::floor(px / cell), fcy = std::floor(py / cell);
    const std::uint32_t cx = std::uint32_t(gpu::cpu::toI32(fcx));
    const std::uint32_t cy = std::uint32_t(gpu::cpu::toI32(fcy));
    if (!(ghash(cx, cy, sd) < chance)) continue;
    const float h1 = ghash(cx, cy, sd ^ 0x0D50u);
    // Squaring the draw favours small specks: a draw of 0.5 gives 0.8 + 1.375 = 2.175 before
    // scaling, and the largest is 6.3.
    const float radius = (0.8f + 5.5f * h1 * h1) * u.dirtScale * factor;
    const float margin = radius + 1;
    // The centre keeps its margin from the cell's edges because a pixel in the next cell would not
    // see this speck. A cell too small to leave that room stays empty.
    if (cell - 2 * margin <= 0) continue;
    const float centreX = cell * fcx + margin + ghash(cx, cy, sd ^ 0x1D50u) * (cell - 2 * margin);
    const float centreY = cell * fcy + margin + ghash(cx, cy, sd ^ 0x2D50u) * (cell - 2 * margin);
    const float angle = ghash(cx, cy, sd ^ 0x4D50u) * 3.14159f;
    const float aspect = 0.35f + 0.65f * ghash(cx, cy, sd ^ 0x5D50u);
    const float ox = px - centreX, oy = py - centreY;
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float xr = ca * ox + sa * oy, yr = (-sa * ox + ca * oy) / aspect;
    const float wobble = 1 + 0.5f * dirtNoise(xr / radius * 1.3f + float(fcx) * 7.1f,
                                              yr / radius * 1.3f + float(fcy) * 3.3f, sd ^ 0x77AAu);
    // The noise multiplies the squared distance by 0.5 … 1.5, which makes the elliptical outline
    // ragged.
    const float t = (xr * xr + yr * yr) / (radius * radius) * wobble;
    if (t < 1) sum += 0.85f * (1 - t) * (1 - t);
  }
  return sum;
}

void dirtKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DirtBlock& u = args.uniform<DirtBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  const float py = (float(y) + 0.5f - u.originY) / u.scale;
  for (int x = x0; x < x1; ++x) {
    const float4 texel = src.at(x, y);
    if (texel.w <= 1e-6f || !(u.amount > 0)) {
      out[x] = texel;
      continue;
    }
    // Each layer adds up to 0.85, so two overlapping specks could pass 1 and push the mix beyond
    // the dirt colour.
    const float amount = std::fmin(specks(u, (float(x) + 0.5f - u.originX) / u.scale, py), 1.0f);
    const float3 lin = rgb(texel) / texel.w;
    out[x] = withAlpha(gpu::cpu::mix(lin, float3{u.r, u.g, u.b}, amount) * texel.w, texel.w);
  }
}

// ---- flicker ----

double flickerRandom(std::int64_t i, std::int64_t seed) {
  std::uint64_t x =
      std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(seed) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  // The top 53 bits fill a double's precision exactly, giving a value from -1 up to but not
  // including 1.
  return double(x >> 11) * 0x1.0p-53 * 2 - 1;
}

void flickerKernel(const KernelArgs& args, int y, int x0, int x1) {
  const FlickerBlock& u = args.uniform<FlickerBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  const int n = x1 - x0;
  if (n <= 0) return;
  if (u.mode == 2) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y) * u.value;
    return;
  }
  thread_local std::vector<float4> row;
  row.resize(std::size_t(n));
  img::toDisplayRow(src.row(y) + x0, row.data(), n);
  if (u.mode == 0) {
    // The whole row's powers in vector registers; alpha is kept aside.
    thread_local std::vector<float> alpha;
    alpha.resize(std::size_t(n));
    float* values = reinterpret_cast<float*>(row.data());
    for (int i = 0; i < n; ++i) {
      alpha[std::size_t(i)] = row[std::size_t(i)].w;
      for (int c = 0; c < 3; ++c)
        values[4 * i + c] = std::fmax(values[4 * i + c], 0.0f);
    }
    img::powValues(values, values, 4 * n, u.value);
    for (int i = 0; i < n; ++i)
      row[std::size_t(i)].w = alpha[std::size_t(i)];
  } else {
    for (float4& s : row) {
      s.x *= u.value;
      s.y *= u.value;
      s.z *= u.value;
    }
  }
  img::fromDisplayRow(row.data(), out + x0, n);
  // Fully transparent texels pass unchanged.
  for (int x = x0; x < x1; ++x)
    if (!(src.at(x, y).w > 1e-6f)) out[x] = src.at(x, y);
}

GrainBlock filmGrainBlock(const core::SceneEffect& e, double scale, const wgpu::Texture&) {
  return grainBlock(e, scale);
}

DirtBlock dirtBlock(const core::SceneEffect& e, double scale, const wgpu::Texture& source) {
  DirtBlock u;
  u.originX = img::finite(img::layerPad(source.width(), e.boundsWidth, scale));
  u.originY = img::finite(img::layerPad(source.height(), e.boundsHeight, scale));
  u.scale = img::finite(std::max(1e-6, scale));
  u.amount = float(img::bounded(numberParam(e, "dirt.amount", 0.1), 0, 1, 0));
  const double size = img::atLeast(numberParam(e, "dirt.size", 1.5), 0.25);
  // Speck size follows the layer's height: a size of 1.5 gives 1.5 on 1080 layer pixels and 0.75
  // on 540.
  u.dirtScale = img::finite(std::max(1.0, e.boundsHeight) * size / 1080);
  const core::Color c = colorParam(e, "dirt.color", {1, 1, 1, 1});
  u.r = img::finite(c.r);
  u.g = img::finite(c.g);
  u.b = img::finite(c.b);
  u.frame = frameOf(e);
  return u;
}

FlickerBlock flickerBlock(const core::SceneEffect& e, double, const wgpu::Texture&) {
  FlickerBlock u;
  // Clamped just as in flickerValue, so the kernel's mode and the meaning of the value agree.
  u.mode = img::menuClamped(e, "flicker.type", 0, 0, 2);
  u.value = img::finite(flickerValue(e));
  return u;
}

} // namespace

// Computes the frame's one value. Time × speed counts steps; each step holds a random level, and
// its last part, set by the smoothness, eases to the next. The result is mixed with a sine of one
// cycle per step, then turned into a gain, an opacity or an exponent by type.
double flickerValue(const core::SceneEffect& e) {
  const double speed = img::atLeast(numberParam(e, "flicker.speed", 10), 0);
  const double a = std::isfinite(speed * e.layerTime) ? speed * e.layerTime : 0.0;
  const double b = std::floor(a);
  const double d = img::bounded(numberParam(e, "flicker.smoothness", 30) / 100, 0, 1, 0);
  // Example: a smoothness of 0.3 at a = 3.85 gives (0.85 - 0.7) / 0.3 = 0.5, halfway from level 3
  // to level 4. At 0 the level jumps at each step without easing.
  const double blend = d > 0 ? std::clamp((a - b - (1 - d)) / d, 0.0, 1.0) : 0.0;
  const std::int64_t seed = core::saturateToInt64(std::round(numberParam(e, "flicker.seed", 0)));
  const std::int64_t step = core::saturateToInt64(b);
  const double r0 = flickerRandom(step, seed), r1 = flickerRandom(step + 1, seed);
  const double random = r0 + (r1 - r0) * blend * blend * (3 - 2 * blend);
  const double wave = std::sin(2 * std::numbers::pi * a);
  const double randomness = img::bounded(numberParam(e, "flicker.randomness", 70) / 100, 0, 1, 0);
  const double value = wave + (random - wave) * randomness;
  const double m = img::atLeast(numberParam(e, "flicker.intensity", 30) / 100, 0);
  switch (img::menuClamped(e, "flicker.type", 0, 0, 2)) {
  case 1:
    return std::max(0.0, m * value + 1);
  case 2:
    return std::clamp(1 - (value * 0.5 + 0.5) * m, 0.0, 1.0);
  default:
    // An exponent for the display values, 1 leaving them as they are. An intensity of 0.3 ranges
    // over about 0.81 … 1.23; above 1 it darkens values between 0 and 1.
    return std::pow(2.0, m * value);
  }
}

// Namespace-scope constants have internal linkage by default; extern lets other source files refer
// to these three.
extern const SinglePass kFilmGrainPass = singlePass<GrainBlock, filmGrainBlock>(
    "film-grain", "// film-grain 1: dye clouds through the texel's aperture", grainKernel);
extern const SinglePass kDirtPass = singlePass<DirtBlock, dirtBlock>(
    "dirt", "// dirt 1: specks per cell in layer pixels", dirtKernel);
extern const SinglePass kFlickerPass = singlePass<FlickerBlock, flickerBlock>(
    "flicker", "// flicker 1: one value per frame", flickerKernel);

} // namespace tarn::effects
