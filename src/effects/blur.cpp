/*
 * Blurs a texture in one of four modes fixed at construction: Gaussian, repeated box, along a
 * straight line, or around a centre. padding gives the margin in scaled pixels, and encode records
 * the passes on the encoder. The Gaussian and box modes handle a map by blurring at four strengths
 * and mixing the results, while the line modes hand the map to their kernel. Passes share numbered
 * work textures from one pool and one cached buffer of Gaussian weights. encodeForPutDown wraps
 * encode and sets members around it, so one object must not record two blurs at once.
 */
#include "effects/blur.h"

#include "core/base/gaussian.h"
#include "core/base/numeric.h"
#include "effects/blur_groups.h"
#include "effects/blur_kernels.h"
#include "effects/effect_kit.h"
#include "effects/kernel.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace tarn::effects {

namespace {

using blur::BoxBlock;
using blur::FillBlock;
using blur::GaussianBlock;
using blur::LineBlock;
using blur::LineSplitBlock;
using blur::MapMixBlock;

// Parameter and layer names that differ by mode. A null name means the mode has no such parameter,
// so test amount before using it: spin has none.
struct Keys {
  const char* amount;
  const char* dimensions;
  const char* edge;
  const char* map;
};

// Every mode outside 0 to 2 gets the spin names; makeBlur clamps the mode first, so only 3 arrives
// here.
Keys keysFor(int mode) {
  switch (mode) {
  case 0:
    return {"amount", nullptr, "repeatEdgePixels", "blur.map"};
  case 1:
    return {"fastBox.amount", "fastBox.dimensions", "fastBox.repeatEdgePixels", "fastBox.map"};
  case 2:
    return {"directional.length", nullptr, "directional.repeatEdgePixels", "directional.map"};
  default:
    return {nullptr, nullptr, "spin.repeatEdgePixels", "spin.map"};
  }
}

// Negative and NaN read as 0.
using kit::nonNegative;

// Rounds up and saturates, so a huge reach becomes the largest int instead of overflowing the
// conversion.
int ceilToInt(double v) {
  return core::saturateToInt32(std::ceil(v));
}

// Gaussian blurriness in pixels along x and y.
struct Amounts {
  double x = 0, y = 0;
};
// The amounts are not yet scaled: padding and gaussianBlur each multiply by the scale themselves.
// Without separate amounts both axes get the identical value, which lets gaussianBlur take its
// equal-axes path.
Amounts gaussianAmounts(const core::SceneEffect& e) {
  if (boolParam(e, "blur.separate", false))
    return {nonNegative(numberParam(e, "blur.amountX", 0)),
            nonNegative(numberParam(e, "blur.amountY", 0))};
  const double a = nonNegative(numberParam(e, "amount", 0));
  return {a, a};
}

// Rounds half up and keeps 1 to 5, so 2.5 gives 3, 0 gives 1 and 9 gives 5. NaN is replaced before
// the clamp because converting it to int would be undefined.
int iterations(const core::SceneEffect& e) {
  const double v = std::floor(numberParam(e, "blur.iterations", 3) + 0.5);
  return int(std::clamp(std::isnan(v) ? 3.0 : v, 1.0, 5.0));
}

// Largest power of two p with 4p ≤ sigma, within 1 … 32.
int wideStep(double sigma) {
  int step = 1;
  // The doubled step is tested before it is taken. A sigma of 50 passes 8, 16 and 32 but not 64,
  // giving step 8; any sigma under 8 stays at 1, which is full resolution.
  while (step < 32 && 4.0 * (step * 2) <= sigma)
    step *= 2;
  return step;
}

class Blur final : public Effect {
public:
  Blur(gpu::Context& context, int mode, BlurOptions options)
      : context_(&context), mode_(mode), lanes_(blur::groupLanes(options.groupLanes)),
        keys_(keysFor(mode)), pool_(context) {
    blur::registerKernels();
    gaussian_ = context.computePipeline(blur::kGaussianText, "blur-gaussian");
    fill_ = kernelPipeline(context, blur::kFillText, "blur-fill");
    box_ = kernelPipeline(context, blur::kBoxText, "blur-box");
    line_ = kernelPipeline(context, blur::kLineText, "blur-line");
    lineSplit_ = kernelPipeline(context, blur::kLineSplitText, "blur-line-split");
    mapMix_ = kernelPipeline(context, blur::kMapMixText, "blur-map-mix");
  }

  int padding(const core::SceneEffect& e, double scale) override {
    // Repeated edge pixels keep the picture at its own size, so no margin is asked for in any
    // mode.
    if (boolParam(e, keys_.edge, false)) return 0;
    switch (mode_) {
    case 0: {
      // The blurriness is three sigmas, and the larger axis sets one margin for all sides: amounts
      // 20 and 8 at scale 0.5 give 10.
      const Amounts a = gaussianAmounts(e);
      return ceilToInt(std::max(a.x, a.y) * scale);
    }
    case 1:
      // Each repetition spreads the picture by another radius, so three passes of radius 10 at
      // scale 1 need 30.
      return ceilToInt(iterations(e) * nonNegative(numberParam(e, keys_.amount, 0)) * scale);
    case 2:
      // The 1 is added before saturating: a huge length stays the largest int.
      return ceilToInt(std::ceil(nonNegative(numberParam(e, keys_.amount, 0)) * scale * 0.5) + 1);
    default: {
      // The angle's magnitude: a negative spin reaches as far as a positive one.
      const double degrees = std::min(180.0, std::fabs(numberParam(e, "spin.angle", 10)));
      // Half the diagonal of the bounds times that sine. Bounds of 300 by 400 turned by 180
      // degrees give 250, and 251 with the extra pixel.
      const double reach = 0.5 * std::hypot(e.boundsWidth, e.boundsHeight) * scale *
                           std::sin((std::isnan(degrees) ? 0.0 : degrees) * std::numbers::pi / 360);
      return ceilToInt(std::ceil(reach) + 1);
    }
    }
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const bool edge = boolParam(e, keys_.edge, false);
    // Already scaled, for the box and directional modes. The Gaussian reads its own amounts again,
    // and spin works from its angle, so it gets 0 here.
    const double amount = keys_.amount ? nonNegative(numberParam(e, keys_.amount, 0)) * scale : 0.0;
    const auto found = layers.find(keys_.map);
    // A map entry holding a null texture counts as no map.
    const wgpu::Texture* map = found != layers.end() && found->second ? &found->second : nullptr;
    // Stands in the map's binding when lineBlur has no map, so it must exist before that call.
    if (!noMap_) noMap_ = context_->makeTexture(1, 1, "blur-no-map");

    if (mode_ >= 2) {
      lineBlur(encoder, e, scale, amount, edge, source, destination, map);
      return;
    }
    // Blurs the source at a fraction of full strength. The level picks the Gaussian's work
    // textures, keeping passes of different levels apart.
    const auto blurAt = [&](double fraction, int level, const wgpu::Texture& into) {
      if (mode_ == 0)
        gaussianBlur(encoder, e, scale, fraction, level, edge, source, into);
      else
        boxBlur(encoder, e, amount * fraction, edge, source, into);
    };
    if (!map) {
      blurAt(1.0, 0, destination);
      return;
    }
    const int w = source.width(), h = source.height();
    std::vector<Binding> bindings{Binding(source)};
    // Four strengths: an amount of 40 gives 10, 20, 30 and 40. The mix reads all four together, so
    // each needs its own slot, 2 to 5, which the blurs themselves must not use.
    for (int level = 0; level < 4; ++level) {
      const wgpu::Texture into = pool_.get(2 + level, w, h);
      blurAt(0.25 * (level + 1), level, into);
      bindings.emplace_back(into);
    }
    // Bindings go by position: source, four levels weakest first, map, destination, uniforms.
    bindings.emplace_back(*map);
    bindings.emplace_back(destination);
    bindings.push_back(uniformBinding(*context_, MapMixBlock{}));
    dispatch(*context_, encoder, mapMix_, bindings, groupsFor(destination.width()),
             groupsFor(destination.height()));
  }

  void encodeForPutDown(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
                        const wgpu::Texture& source, const wgpu::Texture& destination,
                        const LayerTextures& layers, PutDown& stored) override {
    // Only the tiled form stores the put-down's clamp, and only into the
    // destination itself: levels and passes in between keep their negatives.
    stored = {};
    // bothInTiles compares its destination with this to know whether it is writing the final
    // picture.
    putDownTarget_ = destination;
    putDownStored_ = &stored;
    clampedForPutDown_ = false;
    encode(encoder, e, scale, source, destination, layers);
    // Cleared so that a later plain encode into the same texture does not clamp, and no pointer to
    // the caller's result is kept.
    putDownTarget_ = {};
    putDownStored_ = nullptr;
    stored.clamped = std::exchange(clampedForPutDown_, false);
  }

private:
  void copy(wgpu::CommandEncoder& encoder, const wgpu::Texture& from, const wgpu::Texture& to) {
    // Copies only the area both textures cover; anything beyond it in the target keeps its old
    // content.
    encoder.copyTextureToTexture({from, 0, {}}, {to, 0, {}},
                                 {std::uint32_t(std::min(from.width(), to.width())),
                                  std::uint32_t(std::min(from.height(), to.height())), 1});
  }

  void gaussianBlur(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
                    double fraction, int level, bool edge, const wgpu::Texture& source,
                    const wgpu::Texture& destination) {
    const Amounts a = gaussianAmounts(e);
    const double bx = a.x * fraction * scale, by = a.y * fraction * scale;
    // A sigma under 0.05, a blurriness under 0.15, counts as no blur along that axis. With 30
    // across and 0.1 down only the pass across runs; if both are that small, passSet just copies.
    const double sx = bx / 3, sy = by / 3;
    if (bx == by) {
      passSet(encoder, bx, true, true, edge, source, destination, level);
    } else if (sx < 0.05 || sy < 0.05) {
      if (bx > by)
        passSet(encoder, bx, true, false, edge, source, destination, level);
      else
        passSet(encoder, by, false, true, edge, source, destination, level);
    } else {
      const wgpu::Texture between = pool_.get(30 + level, source.width(), source.height());
      passSet(encoder, bx, true, false, edge, source, between, level);
      // The level is raised by 4 so that the second pass takes its reduced samples from other
      // slots than the first: at level 0, slot 17 instead of 9.
      passSet(encoder, by, false, true, edge, between, destination, level + 4);
    }
  }

  // Keeps weights for the last sigma and radius only, so a mapped blur computes them anew for each
  // differing level. Call it before gaussianPass or bothInTiles, which read weights_ as it stands.
  void ensureWeights(double sigma, int radius) {
    if (weights_ && sigma == weightsSigma_ && radius == weightsRadius_) return;
    std::vector<double> w(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
      sum += w[std::size_t(i + radius)] = std::exp(-double(i) * i / (2 * sigma * sigma));
    std::vector<float> f(w.size());
    // Dividing by the sum makes the weights total 1, so flat areas keep their value even though
    // the window is cut off. For sigma 1 and radius 2 the sum is about 2.484 and the centre weight
    // about 0.403.
    for (std::size_t i = 0; i < w.size(); ++i)
      f[i] = float(w[i] / sum);
    weights_ = storageBuffer(*context_, f.data(), f.size() * sizeof(float));
    weightsBytes_ = f.size() * sizeof(float);
    weightsSigma_ = sigma;
    weightsRadius_ = radius;
  }

  void gaussianPass(wgpu::CommandEncoder& encoder, const wgpu::Texture& from,
                    const wgpu::Texture& to, GaussianBlock block) {
    // Rows are the lines that are blurred independently. Reading turned, a line is a column of the
    // input, so their count is its width. The block's cols counts the results along each line.
    const int rows = block.readTurned ? from.width() : from.height();
    dispatch(*context_, encoder, gaussian_,
             {Binding(from), Binding(to), uniformBinding(*context_, block),
              Binding(weights_, weightsBytes_)},
             groupsFor(block.cols, 256), std::uint32_t(std::max(rows, 0)));
  }

  // Both axes at step 1, tile by tile: each tile's sums across are kept in
  // a ring of rows instead of a turned picture of the whole frame, with the
  // same bits. False when the textures are not float pictures or the
  // window is wide.
  bool bothInTiles(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                   const wgpu::Texture& destination, int radius, bool edge) {
    // Each thread's ring holds 2r + 4 rows of a tile and each band sums 2r
    // rows across again: wider windows take the passes.
    if (radius > 64 || source.format() != wgpu::TextureFormat::RGBA32Float ||
        destination.format() != wgpu::TextureFormat::RGBA32Float)
      return false;
    // Clamping is for the final picture only; a map level or an in-between texture differs from
    // the target and is left unclamped.
    const bool clamp = putDownTarget_ && destination == putDownTarget_;
    clampedForPutDown_ = clampedForPutDown_ || clamp;
    PutDown* const stored = clamp ? putDownStored_ : nullptr;
    // The work happens when the callback runs. Textures and weights are captured by value, since
    // weights_ may be replaced for another level by then; the PutDown is captured as a pointer and
    // must outlive the callback.
    encoder.callback([source, destination, weights = weights_, radius, edge, clamp, stored,
                      lanes = lanes_] {
      if (!source.valid() || !destination.valid() || !weights ||
          weights.size() < std::uint64_t(2 * radius + 1) * sizeof(float))
        return;
      blur::TilePass pass;
      pass.source = {reinterpret_cast<const float*>(source.data()),
                     source.bytesPerRow() / sizeof(float), source.width(), source.height()};
      // Blurred in place, the tiles read a copy: a tile's rows across reach
      // into rows other tiles have already written.
      std::vector<std::byte> copy;
      const std::size_t bytes = source.bytesPerRow() * std::size_t(source.height());
      const std::byte *from = source.data(), *to = destination.data();
      // Tests whether the two byte ranges overlap, which also catches different textures sharing
      // memory. Ranges that merely touch need no copy.
      if (from < to + destination.bytesPerRow() * std::size_t(destination.height()) &&
          to < from + bytes) {
        copy.assign(from, from + bytes);
        pass.source.texels = reinterpret_cast<const float*>(copy.data());
      }
      pass.out = reinterpret_cast<float*>(destination.data());
      // Pitches are counted in floats, not bytes or pixels.
      pass.outPitch = destination.bytesPerRow() / sizeof(float);
      pass.repeatEdges = edge;
      pass.radius = radius;
      pass.weights = reinterpret_cast<const float*>(weights.data());
      pass.clampForPutDown = clamp;
      pass.lanes = lanes;
      const int width = std::min(source.width(), destination.width());
      // At 16 bytes a pixel, an area of 1024 by 1024 is exactly the 16 MiB at which the result
      // starts to be streamed.
      const int height = std::min(source.height(), destination.height());
      // A whole frame's result outgrows the caches before anything reads it;
      // a layer's smaller one is read back while still cached.
      pass.streamResult =
          std::size_t(width) * std::size_t(height) * 4 * sizeof(float) >= (std::size_t(16) << 20);
      blur::TileAlphas alphas;
      blur::blurTiles(pass, width, height, stored ? &alphas : nullptr);
      // The least alphas are handed over as tiles one row high. They exist only once this callback
      // has run, whereas the clamped flag is already set while recording.
      if (stored) {
        stored->tileWidth = alphas.tileWidth;
        stored->tileHeight = 1;
        stored->across = alphas.across;
        stored->leastAlpha = std::move(alphas.least);
      }
    });
    return true;
  }

  // The Gaussian of blurriness b along the chosen axes.
  void passSet(wgpu::CommandEncoder& encoder, double b, bool alongX, bool alongY, bool edge,
               const wgpu::Texture& source, const wgpu::Texture& destination, int level) {
    const double sigma = b / 3;
    const int radius = sigma < 0.05 ? 0 : core::blurRadius(sigma);
    // Written as a negated test so that NaN also ends in a plain copy. The destination must be
    // filled even when there is nothing to blur.
    if (!(b > 0) || radius == 0) {
      copy(encoder, source, destination);
      return;
    }
    // Windows wider than any texture would only add edge texels.
    const int r = std::min(radius, 2 * gpu::cpu::kMaxTextureSide);
    ensureWeights(sigma, r);
    const int w = source.width(), h = source.height();
    GaussianBlock block;
    block.radius = r;
    block.repeatEdges = edge ? 1 : 0;
    block.lanes = lanes_;
    const int step = wideStep(sigma);
    // Full resolution, for a sigma under 8, which is a blurriness under 24.
    if (step == 1) {
      if (alongX && !alongY) {
        block.cols = w;
        gaussianPass(encoder, source, destination, block);
      } else if (alongY && !alongX) {
        // Turning both the read and the write blurs down the columns and leaves the picture
        // upright.
        block.readTurned = block.writeTurned = 1;
        block.cols = h;
        // bothInTiles records the work itself when it returns true, so the two turned passes may
        // run only after it refuses.
        gaussianPass(encoder, source, destination, block);
      } else if (lanes_ == 0 || !bothInTiles(encoder, source, destination, r, edge)) {
        const wgpu::Texture turned = pool_.get(6, h, w);
        block.writeTurned = 1;
        block.cols = w;
        gaussianPass(encoder, source, turned, block);
        // writeTurned stays set, so the second pass turns the picture back. A source of 1920 by
        // 1080 becomes 1080 by 1920 and then upright again, blurred along both axes.
        block.cols = h;
        gaussianPass(encoder, turned, destination, block);
      }
      return;
    }
    // A wide blur is smooth enough to compute at every step-th texel only; the fill pass then
    // rebuilds full resolution from those samples.
    block.step = step;
    block.origin = -step;
    // Samples start one step before the first texel and run past the last, so every texel has one
    // in reserve on either side of its own pair. Width 100 at step 4 gives 24 + 4 = 28 samples,
    // from -4 to 104.
    const int samplesX = (w - 1) / step + 4, samplesY = (h - 1) / step + 4;
    FillBlock fillBlock;
    wgpu::Texture samples;
    if (alongX && !alongY) {
      samples = pool_.get(9 + 2 * level, samplesX, h);
      block.cols = samplesX;
      gaussianPass(encoder, source, samples, block);
      // Step across, step down, then a flag for each axis that was reduced; an axis left at full
      // size has step 1 and flag 0.
      fillBlock = {step, 1, 1, 0};
    } else if (alongY && !alongX) {
      samples = pool_.get(9 + 2 * level, w, samplesY);
      block.readTurned = block.writeTurned = 1;
      block.cols = samplesY;
      gaussianPass(encoder, source, samples, block);
      fillBlock = {1, step, 0, 1};
    } else {
      // For 1920 by 1080 at step 8 this holds 1080 by 243 turned samples, and the second pass
      // turns them back into 243 by 138.
      const wgpu::Texture across = pool_.get(8 + 2 * level, h, samplesX);
      block.writeTurned = 1;
      block.cols = samplesX;
      gaussianPass(encoder, source, across, block);
      samples = pool_.get(9 + 2 * level, samplesX, samplesY);
      block.cols = samplesY;
      gaussianPass(encoder, across, samples, block);
      fillBlock = {step, step, 1, 1};
    }
    dispatch(*context_, encoder, fill_,
             {Binding(samples), Binding(destination), uniformBinding(*context_, fillBlock)},
             groupsFor(destination.width()), groupsFor(destination.height()));
  }

  void boxBlur(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double radius, bool edge,
               const wgpu::Texture& source, const wgpu::Texture& destination) {
    std::vector<int> passes; // 1 horizontal, 0 vertical
    const std::int64_t dims = menuParam(e, "fastBox.dimensions", 0);
    // Menu value 1 keeps only horizontal passes, 2 only vertical ones, and other values alternate
    // both. Three iterations of both make six passes.
    for (int i = 0, n = iterations(e); i < n; ++i) {
      if (dims != 2) passes.push_back(1);
      if (dims != 1) passes.push_back(0);
    }
    if (!(radius > 0)) passes.clear();
    if (passes.empty()) {
      copy(encoder, source, destination);
      return;
    }
    const int w = source.width(), h = source.height();
    wgpu::Texture from = source;
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const bool last = i + 1 == passes.size();
      // Work slots 0 and 1 alternate, so a pass never writes the work texture it reads, and the
      // last one writes the destination directly.
      const wgpu::Texture to = last ? destination : pool_.get(int(i % 2), w, h);
      BoxBlock block;
      block.radius = float(std::min(radius, 1e9));
      block.horizontal = passes[i];
      block.edge = edge ? 1 : 0;
      // Each line is summed as a whole, so the dispatch counts lines in groups of 64: rows for a
      // horizontal pass, columns for a vertical one.
      const int lines = passes[i] ? h : w;
      dispatch(*context_, encoder, box_,
               {Binding(from), Binding(to), uniformBinding(*context_, block)}, groupsFor(lines, 64),
               1);
      from = to;
    }
  }

  void lineBlur(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
                double amount, bool edge, const wgpu::Texture& source,
                const wgpu::Texture& destination, const wgpu::Texture* map) {
    const bool spin = mode_ == 3;
    const bool stylized = spin && menuParam(e, "spin.look", 0) == 1;
    // An infinite length, angle or centre (an expression, a damaged file)
    // would put NaN into every tap: a length is bounded as the box blur's
    // radius is, and a direction, angle or centre that is not finite reads
    // as none, no spin and the layer's centre.
    const auto finiteOr = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
    amount = std::min(amount, 1e9);
    const double theta =
        finiteOr(numberParam(e, "directional.direction", 0), 0) * std::numbers::pi / 180;
    const double angle =
        spin ? finiteOr(numberParam(e, "spin.angle", 10), 0) * std::numbers::pi / 180 : 0.0;
    const double w = source.width(), h = source.height();
    // The margin around the layer inside the source. A source 220 wide with bounds of 100 at scale
    // 2 leaves 10 on each side.
    const double padX = std::floor((w - std::ceil(e.boundsWidth * scale)) / 2);
    const double padY = std::floor((h - std::ceil(e.boundsHeight * scale)) / 2);
    const core::Vec2 middle{e.boundsX + e.boundsWidth / 2, e.boundsY + e.boundsHeight / 2};
    core::Vec2 centre = pointParam(e, "spin.center", middle);
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) centre = middle;
    // Moves the centre from layer units into source pixels. With that margin of 10 and bounds
    // starting at 0, a centre at 50 lands on 110, the middle of the source.
    const double cx = (centre.x - e.boundsX) * scale + padX;
    const double cy = (centre.y - e.boundsY) * scale + padY;
    double path = amount;
    if (spin) {
      // Distance from the centre to the farthest corner of the layer. Times the angle it gives the
      // longest arc: a 200 by 200 layer spun 10 degrees about its middle has about 141.4 × 0.1745
      // = 24.7 pixels.
      const double far =
          std::hypot(std::max(std::fabs(padX + e.boundsWidth * scale - cx), std::fabs(cx - padX)),
                     std::max(std::fabs(padY + e.boundsHeight * scale - cy), std::fabs(cy - padY)));
      path = std::fabs(angle) * far;
    }
    // Zero degrees points towards lower rows, (0, -1), and 90 degrees along x, (1, 0).
    const float dirX = float(std::sin(theta)), dirY = float(-std::cos(theta));
    // Long paths are done in two stages, each with roughly the square root of the work. The split
    // kernel gets no map, so a mapped blur always takes the single pass.
    if (!map && path >= 24) {
      const double root = std::sqrt(path);
      // A path of 100 pixels gives 10 parts, or 20 when stylized; 64 is the ceiling for both.
      const double parts = stylized ? std::clamp(std::round(2 * root), 12.0, 64.0)
                                    : std::clamp(std::round(root), 2.0, 64.0);
      LineSplitBlock block;
      block.edge = edge ? 1 : 0;
      block.stylized = stylized ? 1 : 0;
      block.mode = spin ? 1 : 0;
      block.length = float(amount);
      block.dirX = dirX;
      block.dirY = dirY;
      block.angle = float(angle);
      block.cx = float(cx);
      block.cy = float(cy);
      block.parts = float(parts);
      // Variances add when blurs are chained. A uniform piece of width 1/parts contributes 1/(12
      // parts²), so it is taken off here and the two stages together keep 0.0484. Ten parts give
      // about 0.218.
      block.sigma = float(std::sqrt(std::max(1e-4, 0.0484 - 1 / (12 * parts * parts))));
      const wgpu::Texture pieces = pool_.get(7, source.width(), source.height());
      dispatch(
          *context_, encoder, lineSplit_,
          {Binding(source), Binding(pieces), uniformBinding(*context_, block), Binding(source)},
          groupsFor(pieces.width()), groupsFor(pieces.height()));
      // The second stage reuses the same block and reads the pieces, with the source still bound
      // beside them.
      block.stage = 1;
      dispatch(*context_, encoder, lineSplit_,
               {Binding(pieces), Binding(destination), uniformBinding(*context_, block),
                Binding(source)},
               groupsFor(destination.width()), groupsFor(destination.height()));
      return;
    }
    LineBlock block;
    block.mode = spin ? 1 : 0;
    block.edge = edge ? 1 : 0;
    block.hasMap = map ? 1 : 0;
    block.stylized = stylized ? 1 : 0;
    block.length = float(amount);
    block.dirX = dirX;
    block.dirY = dirY;
    block.angle = float(angle);
    block.cx = float(cx);
    block.cy = float(cy);
    dispatch(*context_, encoder, line_,
             {Binding(source), Binding(destination), uniformBinding(*context_, block),
              Binding(map ? *map : noMap_)},
             groupsFor(destination.width()), groupsFor(destination.height()));
  }

  gpu::Context* context_;
  int mode_;
  int lanes_; // rows the Gaussian sums side by side; 0: one at a time
  Keys keys_;
  // Slots in use: 0 and 1 box passes, 2 to 5 map levels, 6 the turned picture, 7 line pieces, 8 to
  // 23 reduced samples for levels 0 to 7, 30 to 33 between unequal Gaussian axes. A new use needs
  // a free number.
  WorkTextures pool_;
  wgpu::ComputePipeline gaussian_, fill_, box_, line_, lineSplit_, mapMix_;
  // Valid only together with the byte size, sigma and radius below; ensureWeights changes all four
  // at once.
  wgpu::Buffer weights_;
  std::size_t weightsBytes_ = 0;
  double weightsSigma_ = -1.0;
  int weightsRadius_ = -1;
  wgpu::Texture noMap_;
  // While encodeForPutDown records: its destination, and whether the tiled
  // form stores the put-down's clamp into it.
  wgpu::Texture putDownTarget_;
  bool clampedForPutDown_ = false;
  PutDown* putDownStored_ = nullptr; // told the least alphas stored there
};

} // namespace

// A mode out of range is clamped, so -1 builds the Gaussian and 7 the spin blur.
std::unique_ptr<Effect> makeBlur(gpu::Context& context, int blurMode, BlurOptions options) {
  return std::make_unique<Blur>(context, std::clamp(blurMode, 0, 3), options);
}

} // namespace tarn::effects
