// Particles drawn in one pass: they are binned by row band, and each band
// lays its particles down in drawing order, so the result is the same on any
// number of threads. Coverage is analytic: a pixel takes the part of the
// disc's edge ramp at its centre.
#include "render/frame/particles25d.h"

#include "core/base/thread_pool.h"
#include "core/model/gradient.h"
#include "gfx/blend_modes.h"
#include "gfx/colour.h"
#include "gfx/filters.h"
#include "render/frame/blurred_disc_rows.h"
#include "render/frame/layer_sources.h"
#include "render/frame/particle_field.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace tarn::render {

namespace {

constexpr int kBand = 16;

float smoothstepAt(float t) {
  return (3 - 2 * t) * t * t;
}

// Alpha of the soft disc's gradient at normalised radius t: full inside
// L, then linear between five stops falling along a smoothstep.
float softAlpha(float t, float L) {
  if (t <= L) return 1;
  if (t >= 1) return 0;
  const float u = (t - L) / (1 - L) * 4;
  const int i = std::min(3, int(u));
  const float a = 1 - smoothstepAt(float(i) / 4), b = 1 - smoothstepAt(float(i + 1) / 4);
  return a + (b - a) * (u - float(i));
}

struct Linear {
  float r, g, b, a;
};

// The sprite as linear premultiplied floats, sampled bilinearly inside its
// source rectangle.
struct SpriteTexels {
  int w = 0, h = 0;
  std::vector<float> texels;
  void load(const gfx::Image& image) {
    w = image.width();
    h = image.height();
    texels.resize(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y)
      image.pixels().loadRow(y, 0, w, texels.data() + std::size_t(y) * std::size_t(w) * 4);
  }
  void sample(float x, float y, float out[4]) const {
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float tx = fx - float(x0), ty = fy - float(y0);
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const int sx = std::min(std::max(x0 + i, 0), w - 1);
        const int sy = std::min(std::max(y0 + j, 0), h - 1);
        const float weight = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
        const float* t = texels.data() + (std::size_t(sy) * std::size_t(w) + std::size_t(sx)) * 4;
        for (int k = 0; k < 4; ++k)
          acc[k] += weight * t[k];
      }
    std::copy(acc, acc + 4, out);
  }
};

// The oval's half axes as drawn, and the blurred disc's peak coverage.
// No defaults: a frame's list of them is left unfilled until each is
// worked out by discShape.
struct DiscShape {
  double ax, ay, peak;
  bool soft;
};

DiscShape discShape(const ParticleDraw& p, const ParticleLook& look, bool sprite) {
  DiscShape d{0, 0, 1, false};
  d.soft = !sprite && look.softEdge * p.rx > 1;
  d.ax = p.rx;
  d.ay = p.ry;
  if (!sprite && !d.soft) {
    // Hard discs are shrunk by half a pixel so their ramp ends at the radius.
    const double m = std::min(0.5 * p.rx, 0.5);
    d.ax -= m;
    d.ay -= m * p.ry / p.rx;
  }
  const double sigma = p.blur;
  if (sigma > 0) d.peak = 1 - std::exp(-(d.ax * d.ay) / (2 * sigma * sigma));
  return d;
}

void blendOver(float* d, const float src[4]) {
  const float keep = 1 - src[3];
  for (int k = 0; k < 4; ++k)
    d[k] = src[k] + d[k] * keep;
}

// The signed distance in pixels from (dx, dy) to the edge of the oval with
// half axes ax and ay, to first order, and q, the distance from the centre
// in radii.
double edgeDistance(double dx, double dy, double ax, double ay, double& q) {
  const double qx = dx / ax, qy = dy / ay;
  q = std::sqrt(qx * qx + qy * qy);
  if (q > 1e-9) {
    const double gx = qx / ax, gy = qy / ay;
    return (q - 1) * q / std::max(1e-12, std::sqrt(gx * gx + gy * gy));
  }
  return -std::min(ax, ay);
}

// A blurred round disc's pixels from x0 to x1 on a row dy below its centre:
// the coverages the vector rows can vouch for, the rest the long way.
void drawBlurredRow(float* row, int x0, int x1, double dy, const ParticleDraw& p,
                    const DiscShape& shape, const Linear& colour, float L) {
  constexpr int kRun = 256;
  double coverage[kRun];
  float radii[kRun];
  BlurredDiscRow run;
  run.centreX = p.x;
  run.dy = dy;
  run.radius = shape.ax;
  run.spread = p.blur * 1.41421356237;
  run.peak = shape.peak;
  run.soft = shape.soft;
  for (run.x0 = x0; run.x0 < x1; run.x0 += kRun) {
    run.count = std::min(kRun, x1 - run.x0);
    blurredDiscRow(run, coverage, radii);
    for (int i = 0; i < run.count; ++i) {
      double c = coverage[i];
      float q = shape.soft ? radii[i] : 0;
      if (!(c == c)) {
        double exact;
        const double sd = edgeDistance(run.x0 + i + 0.5 - p.x, dy, shape.ax, shape.ay, exact);
        c = std::min(shape.peak, 0.5 * std::erfc(sd / run.spread));
        q = float(exact);
      }
      if (c <= 0) continue;
      float a = float(c);
      // A soft disc is never shrunk (its ax and ay are rx and ry), so its
      // distance from the centre in radii is q.
      if (shape.soft) a *= softAlpha(q, L);
      const float src[4] = {colour.r * a, colour.g * a, colour.b * a, colour.a * a};
      blendOver(row + std::size_t(run.x0 + i) * 4, src);
    }
  }
}

void drawOne(float* row, int y, int width, const ParticleDraw& p, const DiscShape& shape,
             const Linear& colour, const ParticleLook& look, const SpriteTexels* sprite) {
  const bool soft = shape.soft;
  const double ax = shape.ax, ay = shape.ay;
  const double sigma = p.blur;
  const double reach = sigma > 0 ? 3 * sigma + 1 : 1;
  const double top = p.y - p.ry - reach, bottom = p.y + p.ry + reach;
  const double cy = y + 0.5;
  if (cy < top || cy > bottom || !(ax > 0) || !(ay > 0)) return;
  int x0 = std::max(0, int(std::floor(p.x - p.rx - reach)));
  int x1 = std::min(width, int(std::ceil(p.x + p.rx + reach)));
  const float L = std::min(std::max(1.0f - float(look.softEdge), 0.0f), 1.0f);
  const double dy = cy - p.y;
  if (!sprite && !(sigma > 0) && ax == ay) {
    // An unblurred round disc covers nothing from half a pixel past its
    // radius on, where its square's corners lie: the row is walked only
    // where it comes within a pixel of the radius. Small discs, the common
    // case, spend half their square there.
    const double inside = (ax + 1) * (ax + 1) - dy * dy;
    if (!(inside > 0)) return;
    const double half = std::sqrt(inside);
    x0 = std::max(x0, int(std::floor(p.x - half - 0.5)));
    x1 = std::min(x1, int(std::ceil(p.x + half)));
  }
  if (!sprite && sigma > 0 && ax == ay && x0 < x1) {
    drawBlurredRow(row, x0, x1, dy, p, shape, colour, L);
    return;
  }
  const double peak = shape.peak;
  for (int x = x0; x < x1; ++x) {
    const double dx = x + 0.5 - p.x;
    double q;
    const double sd = edgeDistance(dx, dy, ax, ay, q);
    double coverage;
    if (sprite) {
      // A sprite fills its whole rectangle: the pixel's overlap with it.
      const double ox = std::min(x + 1.0, p.x + p.rx) - std::max(double(x), p.x - p.rx);
      const double oy = std::min(y + 1.0, p.y + p.ry) - std::max(double(y), p.y - p.ry);
      coverage = std::min(std::max(ox, 0.0), 1.0) * std::min(std::max(oy, 0.0), 1.0);
    } else if (sigma > 0)
      coverage = std::min(peak, 0.5 * std::erfc(sd / (sigma * 1.41421356237)));
    else
      coverage = std::min(std::max(0.5 - sd, 0.0), 1.0);
    if (coverage <= 0) continue;
    float src[4];
    if (sprite) {
      const float u = std::min(std::max(float((dx / p.rx + 1) / 2), 0.0f), 1.0f);
      const float v = std::min(std::max(float((dy / p.ry + 1) / 2), 0.0f), 1.0f);
      sprite->sample(look.spriteSource.left + u * look.spriteSource.width(),
                     look.spriteSource.top + v * look.spriteSource.height(), src);
      const float a = float(p.alpha * coverage);
      for (float& c : src)
        c *= a;
    } else {
      float a = float(coverage);
      // A soft disc is never shrunk (its ax and ay are rx and ry), so its
      // distance from the centre in radii is q.
      if (soft) a *= softAlpha(float(q), L);
      src[0] = colour.r * a;
      src[1] = colour.g * a;
      src[2] = colour.b * a;
      src[3] = colour.a * a;
    }
    blendOver(row + std::size_t(x) * 4, src);
  }
}

} // namespace

void drawParticleDiscs(gfx::Pixels& pixels, const std::vector<ParticleDraw>& particles,
                       const ParticleLook& look, bool clearFirst) {
  const int W = pixels.info.width, H = pixels.info.height;
  if (W <= 0 || H <= 0) return;
  const auto clearRows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::fill_n(reinterpret_cast<float*>(pixels.row(y)), std::size_t(W) * 4, 0.0f);
  };
  if (particles.empty()) {
    if (clearFirst) core::parallelForRows(H, clearRows);
    return;
  }
  SpriteTexels spriteTexels;
  if (look.sprite) spriteTexels.load(*look.sprite);
  const SpriteTexels* sprite = look.sprite ? &spriteTexels : nullptr;
  // Worked out once a particle rather than once for each row it covers,
  // over the pool: the colour's decoding is the dearest part, and is done
  // again only where the colour differs from the particle before, as it
  // seldom does. Left unfilled until then: every record is written below.
  const std::unique_ptr<Linear[]> colours(new Linear[particles.size()]);
  const std::unique_ptr<DiscShape[]> shapes(new DiscShape[particles.size()]);
  core::parallelFor(std::int64_t(particles.size()), 4096, [&](std::int64_t i0, std::int64_t i1) {
    gfx::Color4f before{}, decoded{};
    bool known = false;
    for (auto i = std::size_t(i0); i < std::size_t(i1); ++i) {
      const ParticleDraw& p = particles[i];
      shapes[i] = discShape(p, look, sprite != nullptr);
      const gfx::Color4f srgb{float(p.colour[0]), float(p.colour[1]), float(p.colour[2]),
                              float(p.alpha)};
      if (!known || srgb.r != before.r || srgb.g != before.g || srgb.b != before.b ||
          srgb.a != before.a) {
        decoded = gfx::linearPremulFromSrgb(srgb);
        before = srgb;
        known = true;
      }
      colours[i] = {decoded.r, decoded.g, decoded.b, decoded.a};
    }
  });
  const int bands = (H + kBand - 1) / kBand;
  // The rows a particle reaches, within the picture (bounded before any
  // conversion, so far-off values cannot overflow it); false for none.
  const auto rowsOf = [&](const ParticleDraw& p, int& first, int& last) {
    const double reach = p.blur > 0 ? 3 * p.blur + 1 : 1;
    const double top = p.y - p.ry - reach, bottom = p.y + p.ry + reach;
    if (!(bottom >= 0) || !(top < H)) return false;
    first = int(std::floor(std::max(top, 0.0)));
    last = int(std::floor(std::min(bottom, double(H - 1))));
    return true;
  };
  // Binned by band over the pool: pieces of the list count their particles
  // per band, then write them at offsets that keep the list's order within
  // every band.
  constexpr std::size_t kPiece = 4096;
  const std::size_t B = std::size_t(bands);
  const std::size_t pieces = (particles.size() + kPiece - 1) / kPiece;
  std::vector<std::size_t> offsets(pieces * B);
  const auto eachInPiece = [&](std::size_t c, const auto& use) {
    const std::size_t end = std::min(particles.size(), (c + 1) * kPiece);
    for (std::size_t i = c * kPiece; i < end; ++i) {
      int first, last;
      if (!rowsOf(particles[i], first, last)) continue;
      for (int b = first / kBand; b <= last / kBand; ++b)
        use(std::size_t(b), std::uint32_t(i));
    }
  };
  core::parallelFor(std::int64_t(pieces), 1, [&](std::int64_t c0, std::int64_t c1) {
    for (auto c = std::size_t(c0); c < std::size_t(c1); ++c)
      eachInPiece(c, [&](std::size_t b, std::uint32_t) { ++offsets[c * B + b]; });
  });
  std::vector<std::size_t> bandStart(B + 1);
  std::size_t running = 0;
  for (std::size_t b = 0; b < B; ++b) {
    bandStart[b] = running;
    for (std::size_t c = 0; c < pieces; ++c)
      running += std::exchange(offsets[c * B + b], running);
  }
  bandStart[B] = running;
  std::vector<std::uint32_t> binned(running);
  core::parallelFor(std::int64_t(pieces), 1, [&](std::int64_t c0, std::int64_t c1) {
    for (auto c = std::size_t(c0); c < std::size_t(c1); ++c)
      eachInPiece(c, [&](std::size_t b, std::uint32_t i) { binned[offsets[c * B + b]++] = i; });
  });
  // One band a chunk: bands differ several times over in their particles,
  // and chunks of several leave threads idle at the end.
  core::parallelFor(std::int64_t(bands), 1, [&](std::int64_t band0, std::int64_t band1) {
    for (int b = int(band0); b < int(band1); ++b) {
      const int y0 = b * kBand, y1 = std::min(H, (b + 1) * kBand);
      // Cleared here, band by band, so the picture is written in one pass.
      if (clearFirst) clearRows(y0, y1);
      // Particle by particle, each over the rows it reaches: every pixel
      // still takes them in the list's order, and a particle's record is
      // read once a band instead of once a row.
      for (std::size_t k = bandStart[std::size_t(b)]; k < bandStart[std::size_t(b) + 1]; ++k) {
        const std::uint32_t i = binned[k];
        int first = 0, last = -1;
        rowsOf(particles[i], first, last);
        // One row more each way than the reach: the draw of a row checks
        // its own centre against the particle.
        first = std::max(y0, first - 1);
        last = std::min(y1, last + 2);
        for (int y = first; y < last; ++y)
          drawOne(reinterpret_cast<float*>(pixels.row(y)), y, W, particles[i], shapes[i],
                  colours[i], look, sprite);
      }
    }
  });
}

namespace {

// A kept particle's place in the drawing order: its depth as bits, inverted
// so that the farthest sorts first (depths are at least 1, so their bits
// order as they do), and where its record lies.
struct DepthKey {
  std::uint64_t key;
  std::uint32_t at;
};

// Least significant digit first, each pass stable: equal depths keep the
// order the particles were generated in, as a stable sort by depth would.
void sortByDepth(std::vector<DepthKey>& keys) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t(1) << kBits;
  std::vector<DepthKey> other(keys.size());
  std::vector<std::size_t> counts(kBuckets);
  for (int shift = 0; shift < 64; shift += kBits) {
    std::fill(counts.begin(), counts.end(), 0);
    for (const DepthKey& k : keys)
      ++counts[(k.key >> shift) & (kBuckets - 1)];
    // A digit every key shares moves nothing.
    if (std::find(counts.begin(), counts.end(), keys.size()) != counts.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& c : counts)
      sum += std::exchange(c, sum);
    for (const DepthKey& k : keys)
      other[counts[(k.key >> shift) & (kBuckets - 1)]++] = k;
    keys.swap(other);
  }
}

} // namespace

void projectParticles(const core::SceneLayer& layer, const core::SceneFrame& frame, const View& v,
                      double fx, double fy, std::vector<Particle>& buffer,
                      std::vector<ParticleDraw>& draws) {
  if (layer.particleCount <= 0 || !(layer.particleSize > 0)) {
    draws.clear();
    return;
  }
  const core::Affine2D& t = v.transform;
  const double k = std::sqrt(std::abs(t.a * t.d - t.b * t.c));
  generateParticles(particleSettings(layer), buffer);
  const core::Mat4 M = frame.camera.view * layer.world;
  const auto& m = M.m;
  double zmin = 1e300, zmax = -1e300;
  for (int c = 0; c < 8; ++c) {
    const double x = (c & 1 ? 0.5 : -0.5) * layer.spaceWidth;
    const double y = (c & 2 ? 0.5 : -0.5) * layer.spaceHeight;
    const double z = (c & 4 ? 0.5 : -0.5) * layer.spaceDepth;
    const double cz = m[8] * x + m[9] * y + m[10] * z + m[11];
    zmin = std::min(zmin, cz);
    zmax = std::max(zmax, cz);
  }
  zmin = std::max(zmin, 1.0);
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  const double sigma = std::cbrt(std::max(1e-12, std::abs(det)));
  const bool gradient = !layer.particleGradient.empty();
  double base = (layer.particleSource || gradient) ? 1 : layer.particleColor.a;
  base = std::min(std::max(base * layer.opacity, 0.0), 1.0);
  if (!(base > 0.001)) {
    draws.clear();
    return;
  }
  const DepthOfField dof = depthOfField(frame, v);
  const double zoom = frame.camera.zoom;
  const auto project = [&](const Particle& p, ParticleDraw& d) {
    const double cx = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
    const double cy = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
    const double cz = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
    if (!(cz >= 1)) return false;
    const double px = zoom * cx / cz + frame.camera.centerX;
    const double py = zoom * cy / cz + frame.camera.centerY;
    d.x = t.a * px + t.c * py + t.e;
    d.y = t.b * px + t.d * py + t.f;
    const double s = sigma * p.size;
    d.rx = s * fx * zoom / cz * k;
    d.ry = s * fy * zoom / cz * k;
    if (d.x + d.rx < 0 || d.x - d.rx > v.width || d.y + d.ry < 0 || d.y - d.ry > v.height ||
        d.rx < 0.05)
      return false;
    d.z = cz;
    double alpha = base;
    if (layer.depthFade > 0 && zmin < zmax) {
      const double u = std::min(std::max((cz - zmin) / (zmax - zmin), 0.0), 1.0);
      alpha = (1 - layer.depthFade * u) * base;
    }
    core::Color colour = layer.particleColor;
    if (gradient) {
      colour =
          core::sampleGradient(layer.particleGradient, p.colourPosition, core::GradientSpace::RGB);
      alpha *= std::min(std::max(colour.a, 0.0), 1.0);
    }
    if (!(alpha > 5e-4)) return false;
    d.alpha = alpha;
    d.colour[0] = colour.r;
    d.colour[1] = colour.g;
    d.colour[2] = colour.b;
    d.colour[3] = 1;
    d.blur = 0;
    if (dof.active) {
      const double r = dof.radius(cz);
      if (r >= 0.5) d.blur = r * 0.5;
    }
    return true;
  };
  // Projected over the pool in fixed chunks, each keeping the depth keys of
  // its visible particles in order; the chunks' keys, laid end to end, are
  // then in generation order. Only the keys are kept: the records are
  // projected again once sorted, which costs less than writing them twice.
  constexpr std::size_t kChunk = 1024;
  const std::size_t chunkCount = (buffer.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<DepthKey>> chunkKeys(chunkCount);
  core::parallelFor(std::int64_t(chunkCount), 1, [&](std::int64_t c0, std::int64_t c1) {
    for (auto c = std::size_t(c0); c < std::size_t(c1); ++c) {
      const std::size_t begin = c * kChunk, end = std::min(buffer.size(), begin + kChunk);
      std::vector<DepthKey>& keys = chunkKeys[c];
      keys.reserve(end - begin);
      ParticleDraw d;
      for (std::size_t i = begin; i < end; ++i)
        if (project(buffer[i], d))
          keys.push_back({~std::bit_cast<std::uint64_t>(d.z), std::uint32_t(i)});
    }
  });
  std::vector<DepthKey> keys;
  std::size_t total = 0;
  for (const auto& k : chunkKeys)
    total += k.size();
  keys.reserve(total);
  for (const auto& k : chunkKeys)
    keys.insert(keys.end(), k.begin(), k.end());
  sortByDepth(keys);
  // A reused list of the same length or longer is not filled in a pass of
  // its own before every record is written.
  draws.resize(keys.size());
  core::parallelFor(std::int64_t(keys.size()), 4096, [&](std::int64_t i0, std::int64_t i1) {
    for (auto i = std::size_t(i0); i < std::size_t(i1); ++i)
      project(buffer[keys[i].at], draws[i]);
  });
}

std::vector<ParticleDraw> projectParticles(const core::SceneLayer& layer,
                                           const core::SceneFrame& frame, const View& v, double fx,
                                           double fy, std::vector<Particle>& buffer) {
  std::vector<ParticleDraw> draws;
  projectParticles(layer, frame, v, fx, fy, buffer, draws);
  return draws;
}

void Renderer::drawParticles25D(gfx::Canvas& canvas, const core::SceneLayer& layer,
                                const core::SceneFrame& frame, const View& v) {
  if (layer.particleCount <= 0 || !(layer.particleSize > 0)) return;
  const core::Affine2D& t = v.transform;
  const double k = std::sqrt(std::abs(t.a * t.d - t.b * t.c));
  ParticleLook look;
  look.softEdge = layer.particleSoftEdge;
  double fx = 0.5, fy = 0.5;
  if (layer.particleSource) {
    const core::SceneLayer& source = *layer.particleSource;
    const double w = source.size.x, h = source.size.y;
    const double scale = std::min(1.0, 256 / std::max({w, h, 1.0}));
    const FlatPicture sprite = flatPicture(source, scale, true);
    if (!sprite.image) return;
    look.sprite = sprite.image;
    const float pad = float(sprite.padding * scale);
    look.spriteSource = {pad, pad, pad + float(w * scale), pad + float(h * scale)};
    const double sw = std::max(w, 1.0), sh = std::max(h, 1.0);
    if (sw > sh)
      fy *= sh / sw;
    else if (sh > sw)
      fx *= sw / sh;
  }
  // Kept from frame to frame: a fresh list of a frame's records is
  // megabytes of first writes.
  thread_local std::vector<Particle> buffer;
  thread_local std::vector<ParticleDraw> draws;
  projectParticles(layer, frame, v, fx, fy, buffer, draws);
  if (draws.empty()) return;
  const int width = std::max(1, v.width), height = std::max(1, v.height);
  gfx::ImageRef picture;
  gfx::SurfaceRef target; // only for the glow, which draws over the picture
  if (layer.glowIntensity > 0) {
    target = gfx::Surface::make(width, height);
    if (!target) return;
    drawParticleDiscs(target->pixelsForWrite(), draws, look);
    picture = target->snapshot();
  } else {
    // Pixels whose every byte the draw writes (it clears each band before
    // drawing into it), so a reused buffer is not cleared in a pass of its own.
    std::shared_ptr<gfx::Pixels> pixels =
        gfx::Pixels::makeForOverwrite(gfx::ImageInfo{width, height, gfx::PixelFormat::RGBA32F});
    if (!pixels) return;
    drawParticleDiscs(*pixels, draws, look, true);
    picture = gfx::Image::wrap(std::move(pixels));
  }
  if (target) {
    const double glowSigma = std::max(1.0, layer.glowSize * frame.height * k / 1080) * 0.5;
    const float c = float(std::min(std::max(layer.glowIntensity, 0.0), 4.0));
    const std::array<float, 20> gain{
        c, 0, 0, 0, 0, 0, c, 0, 0, 0, 0, 0, c, 0, 0, 0, 0, 0, std::min(1.0f, c), 0};
    gfx::Paint glow;
    glow.imageFilter =
        gfx::makeBlurFilter(float(glowSigma), float(glowSigma), gfx::makeColorMatrixFilter(gain));
    glow.blendMode = gfx::BlendMode::Screen;
    gfx::Canvas& gc = target->canvas();
    gc.saveLayer(nullptr, &glow);
    gc.drawImage(picture, 0, 0);
    gc.restore();
    picture = target->snapshot();
  }
  gfx::Paint paint;
  paint.blender = blendModeBlender(layer.blendMode);
  canvas.save();
  canvas.resetMatrix();
  canvas.drawImage(picture, 0, 0, gfx::SamplingOptions{}, &paint);
  canvas.restore();
}

} // namespace tarn::render
