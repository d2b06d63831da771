// Glow: the light above a threshold is blurred at several radii, the blurs
// are screened into a halo, shaped by a gamma, tinted and screened onto the
// layer (or laid behind it). An optional shadow darkens the ground under the
// layer and its glow; optional debanding dithers the halo. Speed Mode runs
// wide blurs on a pyramid of halved copies. Works on display-encoded values.
#include "effects/glow_kernels.h"

#include "effects/cpu_bridge.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gpu/context.h"
#include "gpu/side_by_side.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace tarn::effects {

namespace {

using namespace glow;
using k::float4;

struct Settings {
  bool enable = true, speedMode = true, shadow = false, deband = false;
  int glowType = 0, samples = 8;
  float gain = 1, gamma = 1;
  double size = 8, shadowSoftness = 400;
};

Settings readSettings(const core::SceneEffect& e, double scale) {
  Settings s;
  s.enable = boolParam(e, "glow.enable", true);
  s.speedMode = boolParam(e, "glow.speedMode", true);
  s.shadow = boolParam(e, "glow.shadow", false);
  s.deband = boolParam(e, "glow.deband", false);
  s.glowType = menuParam(e, "glow.algorithm", 0) == 1 ? 1 : 0;
  const double samples = std::round(numberParam(e, "glow.samples", 8));
  s.samples = std::isnan(samples) ? 8 : int(std::clamp(samples, 1.0, 16.0));
  s.gain = float(numberParam(e, "glow.gain", 1));
  s.gamma = float(numberParam(e, "glow.gamma", 1));
  const double size = numberParam(e, "glow.size", 8) * scale;
  s.size = std::isnan(size) ? 0.25 : std::max(size, 0.25);
  s.shadowSoftness = numberParam(e, "glow.shadowSoftness", 0.4) * 1000 * scale;
  if (std::isnan(s.shadowSoftness)) s.shadowSoftness = 0;
  return s;
}

double glowRadius(const Settings& s, int i) {
  return s.glowType == 1 ? s.size * std::ldexp(1.0, i - 1) : s.size * double(i) * double(i);
}

int sampleRadius(double R, double limit, double gamma) {
  const double g = std::max(gamma, 1.0);
  const double v = std::trunc(std::min(limit, R * std::max(1.0, 1.05 * std::sqrt(g))) + 0.5);
  return std::isnan(v) ? 0 : int(std::clamp(v, 0.0, 1e6));
}

// Two textures of one size; the current one holds the sum so far. Each is
// taken from its slot when first written, so a sum written once holds one.
// A sum updated in place has both names over one texture's memory.
struct Pair {
  wgpu::Texture t[2];
  int slot[2] = {0, 0};
  int width = 1, height = 1;
  int current = 0;
  bool zero = false;    // cleared and not yet written: its texels are not zero yet
  bool inPlace = false; // every pass writing it reads the sum only at the texel it writes
  Region need;          // the texels of its sums that are read
  const wgpu::Texture& now() const { return t[current]; }
};

class Glow final : public Effect {
public:
  Glow(gpu::Context& context, const GlowOptions& options)
      : context_(&context), pool_(context), convert_(context),
        largestStep_(std::clamp(options.largestStep, 1, 128)) {
    registerGlow();
    const auto make = [&](const char* text, const char* label) {
      return kernelPipeline(context, std::string(kHeader) + text, label);
    };
    extract_ = make(kExtractText, "glow-extract");
    extractDown_ = make(kExtractDownText, "glow-extract-down");
    blur_ = make(kBlurText, "glow-blur");
    blurDown_ = make(kBlurDownText, "glow-blur-down");
    blurBoth_ = make(kBlurBothText, "glow-blur-both");
    combine_ = make(kCombineText, "glow-combine");
    down_ = make(kDownText, "glow-down");
    comp_ = make(kCompText, "glow-comp");
    compBlur_ = make(kCompBlurText, "glow-comp-blur");
    deband_ = make(kDebandText, "glow-deband");
    stepRows_ = make(kStepRowsText, "glow-blur-step-rows");
    stepColumns_ = make(kStepColumnsText, "glow-blur-step-columns");
    joinedRows_ = make(kJoinedRowsText, "glow-blur-step-rows-joined");
    stepAcross_ = make(kStepAcrossText, "glow-blur-step-across");
    stepFill_ = make(kStepFillText, "glow-blur-step-fill");
    stepScreen_ = make(kStepScreenText, "glow-blur-step-screen");
  }

  int padding(const core::SceneEffect& e, double scale) override {
    const Settings s = readSettings(e, scale);
    if (!s.enable && !s.shadow) return 0;
    double reach = 0;
    if (s.enable)
      reach = std::max(0.0, glowRadius(s, s.samples) *
                                std::max(1.0, 0.9 * std::sqrt(std::max(double(s.gamma), 1.0))));
    if (s.shadow && 2 * s.shadowSoftness > reach) reach = 2 * s.shadowSoftness;
    if (!(reach >= 1)) return 0;
    return int(std::min(reach, 1400.0) + 0.5);
  }

  void releaseCache(double) override {
    levels_.clear();
    levelSpans_.clear();
    levelW_.clear();
    levelH_.clear();
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    encoder_ = &encoder;
    inline_ = InlineBlock{};
    // Nothing waits from an earlier frame, even one whose recording failed.
    screened_ = ScreenBlock{};
    screenedGrids_ = {};
    screenedInto_ = nullptr;
    // The last frame's pyramid is done with: holding it would keep its
    // slots from taking this layer's size over their own memory.
    releaseCache(0);
    outNeed_ = Region{};
    levelNeeds_.clear();
    sumNeeds_.clear();
    const int W = source.width(), H = source.height();
    const Settings s = readSettings(e, scale);
    if (!s.enable && !s.shadow) {
      kit::copyWhole(encoder, source, destination);
      encoder_ = nullptr;
      return;
    }
    diagonal_ = float(std::sqrt(double(H) * H + double(W) * W));
    const auto mask = layers.find("glow.mask");
    const bool hasMask = mask != layers.end() && mask->second;

    Params p;
    p.W = W;
    p.H = H;
    p.glowType = s.glowType;
    p.samples = s.samples;
    p.colorEnable = boolParam(e, "glow.colorEnable", false) ? 1 : 0;
    p.glowBehind = boolParam(e, "glow.behind", false) ? 1 : 0;
    p.threshSrc = boolParam(e, "glow.lumaThreshold", true) ? 1 : 0;
    p.maskOn = hasMask ? 1 : 0;
    p.shadowOn = s.shadow ? 1 : 0;
    p.deband = s.deband ? 1 : 0;
    p.debandMode = int(menuParam(e, "glow.debandMode", 0));
    p.gain = s.gain;
    p.gamInv = s.gamma > 0.01f ? 1.0f / s.gamma : 100.0f;
    p.threshold = float(numberParam(e, "glow.threshold", 0));
    p.soft = 1;
    const core::Color colour = colorParam(e, "glow.color", {1, 0, 0, 1});
    p.colR = float(colour.r);
    p.colG = float(colour.g);
    p.colB = float(colour.b);
    p.rMax = diagonal_;
    p.shadowStr = float(numberParam(e, "glow.shadowStrength", 2));
    p.debandAmp = float(numberParam(e, "glow.debandStrength", 0.5) * 0.03);

    // The layer is shown in display values row by row as the passes read it,
    // so no full-size display copy is held.
    p.linearIn = 1;
    params_ = uniformBinding(*context_, p);
    spans_ = unnotedSpans(H);
    readable_ = source;
    const wgpu::Texture& display = source;
    wgpu::Texture maskTexture = display;
    if (hasMask) {
      maskTexture = pool_.get(17, W, H);
      convert_.encode(encoder, mask->second, maskTexture, 0, false);
    }

    Pair halo = pair(6, 7, W, H);
    clear(halo);
    wgpu::Texture fold;
    wgpu::Texture work;
    if (s.enable) {
      // With no shadow and a pyramid, where at most one narrow glow runs at
      // full size (blurred inside the composite), the emission is made from
      // the layer where it is read and never held at the layer's size.
      const int top = s.speedMode ? pyramidTop(W, H) : 0;
      // The glows at full size are all narrow (and few): the composite
      // blurs them itself, so no halo is written out.
      int lastFull = 0, fullCount = 0;
      bool allNarrow = !s.shadow;
      for (int i = 1; i <= s.samples; ++i) {
        const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
        if (s.speedMode && levelFor(R, top) >= 1) continue;
        lastFull = i;
        ++fullCount;
        allNarrow = allNarrow && blursInline(R, sampleRadius(R, diagonal_, s.gamma));
      }
      const bool inlined = allNarrow && fullCount >= 1 && fullCount <= kMaxInline;
      const bool made = s.speedMode && !s.shadow && top >= 1 && (fullCount == 0 || inlined);
      if (made && !s.deband) planRegions(e.neededRect, s, W, H, top);
      if (!made) {
        work = pool_.get(3, W, H);
        extract(display, maskTexture, work, 0);
      }
      // After the last full-size glow has read the emission, its texture
      // takes the halo's next sum (the shadow writes it again, so not then).
      const auto fullSize = [&](int i, double R) {
        const int sr = sampleRadius(R, diagonal_, s.gamma);
        if (inlined) {
          BothBlock& glow = inline_.glow[inline_.count++];
          glow.R = float(R);
          glow.sr = sr;
          inline_.band = std::max(inline_.band, bandFor(sr));
          inline_.made = made ? 1 : 0;
          return;
        }
        screenBlur(halo, work, R, sr, i == lastFull && !s.shadow, rowsOf_[std::size_t(i)]);
      };
      rowsOf_ = {};
      if (!inlined && work) joinRows(work, s, top);
      if (s.speedMode) {
        if (made)
          buildPyramidMade(display, maskTexture, W, H);
        else
          buildPyramid(work);
        std::vector<Pair> levelPairs(std::size_t(top + 1));
        for (int k = 1; k <= top; ++k) {
          levelPairs[std::size_t(k)] = pair(82 + 2 * (k - 1), 83 + 2 * (k - 1),
                                            levelW_[std::size_t(k)], levelH_[std::size_t(k)]);
          levelPairs[std::size_t(k)].need = regionAt(sumNeeds_, k);
          // A level's glows are screened on in one pass each (the combine
          // pass or the fused blur) and the level above folded on by the
          // combine pass: all read the sum only at the texel they write.
          levelPairs[std::size_t(k)].inPlace = true;
          clear(levelPairs[std::size_t(k)]);
        }
        // The levels' glows are small passes over pictures of their own:
        // they go to the threads together, and when each is one pass, in
        // rounds of one glow per level, which no pass of its round waits on.
        // A level's own glows keep their order, so its sum is the same.
        struct Sample {
          int i;
          double R;
          int k;
        };
        std::vector<Sample> samples;
        std::vector<std::vector<double>> ofLevel(std::size_t(top + 1));
        bool rounds = inlined || fullCount == 0;
        for (int i = 1; i <= s.samples; ++i) {
          const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
          const int k = levelFor(R, top);
          samples.push_back({i, R, k});
          if (k < 1) continue;
          const double r = R / std::ldexp(1.0, k);
          rounds = rounds && blursInline(r, levelRadius(k, r, s.gamma));
          ofLevel[std::size_t(k)].push_back(R);
        }
        gpu::cpu::beginSideBySide(encoder);
        if (rounds) {
          for (const Sample& g : samples)
            if (g.k < 1) fullSize(g.i, g.R);
          for (std::size_t round = 0;; ++round) {
            bool any = false;
            for (int k = 1; k <= top; ++k)
              if (round < ofLevel[std::size_t(k)].size()) {
                screenLevel(levelPairs[std::size_t(k)], k, ofLevel[std::size_t(k)][round], s.gamma);
                any = true;
              }
            if (!any) break;
          }
        } else {
          for (const Sample& g : samples)
            if (g.k >= 1)
              screenLevel(levelPairs[std::size_t(g.k)], g.k, g.R, s.gamma);
            else
              fullSize(g.i, g.R);
        }
        gpu::cpu::endSideBySide(encoder);
        for (int k = top; k >= 2; --k)
          accumulate(levelPairs[std::size_t(k - 1)], now(levelPairs[std::size_t(k)]), 2, 2);
        // The last level is screened onto the full-size halo as the composite
        // reads it, which saves writing and reading the halo once more.
        if (top >= 1) fold = now(levelPairs[1]);
      } else {
        for (int i = 1; i <= s.samples; ++i)
          fullSize(i, std::clamp(glowRadius(s, i), 0.5, double(diagonal_)));
      }
      flushScreened();
    }

    Pair shadow;
    if (s.shadow) {
      shadow = pair(8, 9, W, H);
      clear(shadow);
      if (!work) work = pool_.get(3, W, H);
      extract(display, maskTexture, work, 1);
      const int top = s.speedMode ? buildPyramid(work) : 0;
      for (double m : {1.0, 2.0, 4.0}) {
        const double R = std::min(double(diagonal_), m * s.shadowSoftness);
        const int k = s.speedMode ? levelFor(R, top) : 0;
        if (k >= 1) {
          accumulate(shadow, blurLevel(k, R, 1.0f), 3, 1 << k);
        } else {
          const wgpu::Texture blurred =
              R >= 0.5 ? blurFull(work, R, sampleRadius(R, diagonal_, 1.0)) : work;
          accumulate(shadow, blurred, 1, 1);
        }
      }
    }

    // Without debanding the composite goes straight to the destination,
    // converted back to linear as it is written.
    const wgpu::Texture composite = s.deband ? pool_.get(10, W, H) : destination;
    const wgpu::Texture gate = pool_.get(12, s.deband ? W : 1, s.deband ? H : 1);
    CompBlock c;
    c.fold = fold ? 1 : 0;
    c.haloZero = halo.zero ? 1 : 0;
    c.linear = s.deband ? 0 : 1;
    c.keepOutside = e.outsideUnread && !s.deband ? 1 : 0;
    const wgpu::Texture& haloNow = halo.zero ? display : halo.now();
    std::vector<Binding> bindings{Binding(display),
                                  Binding(haloNow),
                                  Binding(s.shadow ? now(shadow) : haloNow),
                                  Binding(composite),
                                  Binding(gate),
                                  params_,
                                  uniformBinding(*context_, c),
                                  Binding(fold ? fold : display)};
    if (inline_.count > 0) {
      bindings.emplace_back(inline_.made ? maskTexture : work);
      bindings.push_back(uniformBinding(*context_, inline_));
      bindings.push_back(spans_);
      bindings.push_back(uniformBinding(*context_, outNeed_));
      dispatch(*context_, encoder, compBlur_, bindings, groupsFor(W, stripFor(W, H, inline_.band)),
               groupsFor(H, inline_.band));
    } else {
      bindings.push_back(uniformBinding(*context_, outNeed_));
      kit::run(*context_, encoder, comp_, bindings, composite);
    }
    if (s.deband) {
      const wgpu::Texture result = pool_.get(11, W, H);
      kit::run(*context_, encoder, deband_,
               {Binding(composite), Binding(gate), Binding(result), params_}, result);
      convert_.encode(encoder, result, destination, 2, false);
    }
    encoder_ = nullptr;
    spare_ = {};
    rowsOf_ = {};
    spans_ = {};
    readable_ = {};
    // The pyramid's base may be the layer itself: held until the next layer's
    // glow, its picture could not be let go of when the frame is done with it.
    levels_.clear();
    levelSpans_.clear();
  }

private:
  static Region regionAt(const std::vector<Region>& regions, int k) {
    return k >= 0 && k < int(regions.size()) ? regions[std::size_t(k)] : Region{};
  }
  Region levelNeed(int k) const { return regionAt(levelNeeds_, k); }

  // Within a w × h texture, its columns widened to multiples of sixteen
  // (or the edge): the vector loops then take the same texels together as
  // over whole rows, so every texel made keeps its bits.
  static Region fitted(const Region& r, int w, int h) {
    Region f;
    f.x0 = std::clamp(r.x0, 0, w) / 16 * 16;
    f.x1 = std::min(w, (std::clamp(r.x1, 0, w) + 15) / 16 * 16);
    f.y0 = std::clamp(r.y0, 0, h);
    f.y1 = std::clamp(r.y1, 0, h);
    return f;
  }
  // Grown by `by` texels each way (a fitted region, so no overflow).
  static Region grown(const Region& r, int by) {
    return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by};
  }
  // The texels of a level twice smaller that its fold onto r reads (each
  // texel between two of the level, the corners clamped).
  static Region halfOf(const Region& r) {
    return {r.x0 / 2 - 1, r.y0 / 2 - 1, (r.x1 + 1) / 2 + 1, (r.y1 + 1) / 2 + 1};
  }
  // The texels of a level twice larger that r's 2 × 2 averages read.
  static Region twiceOf(const Region& r) { return {2 * r.x0, 2 * r.y0, 2 * r.x1, 2 * r.y1}; }
  static Region united(const Region& a, const Region& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
  }

  // What the passes of a glow on the pyramid made from the layer need of
  // their outputs, worked back from the texels of the glow's output that
  // are read (`needed`, ends exclusive): the sums of each level as far as
  // the fold onto the level above reads them, each level of the pyramid as
  // far as its blurs and the level above it read. Left whole where a glow
  // does not blur in one pass, or where the whole output is read.
  void planRegions(const std::array<int, 4>& needed, const Settings& s, int W, int H, int top) {
    if (top < 1) return;
    const Region out = fitted({needed[0], needed[1], needed[2], needed[3]}, W, H);
    if (out.x0 == 0 && out.y0 == 0 && out.x1 == W && out.y1 == H) return;
    std::vector<int> w(std::size_t(top + 1), W), h(std::size_t(top + 1), H);
    for (std::size_t k = 1; k < w.size(); ++k) {
      w[k] = (w[k - 1] + 1) / 2;
      h[k] = (h[k - 1] + 1) / 2;
    }
    // The rows and columns each level's glows read beyond what they make.
    std::vector<int> reach(std::size_t(top + 1), 0);
    for (int i = 1; i <= s.samples; ++i) {
      const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
      const int k = levelFor(R, top);
      const double r = R / std::ldexp(1.0, k), lw = w[std::size_t(k)], lh = h[std::size_t(k)];
      const int sr =
          sampleRadius(r, k == 0 ? double(diagonal_) : std::sqrt(lw * lw + lh * lh), s.gamma);
      if (!blursInline(r, sr)) return;
      reach[std::size_t(k)] = std::max(reach[std::size_t(k)], sr);
    }
    std::vector<Region> sums(std::size_t(top + 1), out), levels(sums);
    for (int k = 1; k <= top; ++k)
      sums[std::size_t(k)] =
          fitted(halfOf(sums[std::size_t(k - 1)]), w[std::size_t(k)], h[std::size_t(k)]);
    for (int k = top; k >= 1; --k) {
      Region l = grown(sums[std::size_t(k)], reach[std::size_t(k)]);
      if (k < top) l = united(l, twiceOf(levels[std::size_t(k + 1)]));
      // The first level's rows note the lit spans of the layer's rows that
      // the composite reads around its own.
      if (k == 1) l = united(l, halfOf(grown(out, reach[0])));
      levels[std::size_t(k)] = fitted(l, w[std::size_t(k)], h[std::size_t(k)]);
    }
    outNeed_ = out;
    levelNeeds_ = std::move(levels);
    sumNeeds_ = std::move(sums);
  }

  Pair pair(int slotA, int slotB, int w, int h) {
    Pair p;
    p.slot[0] = slotA;
    p.slot[1] = slotB;
    p.width = w;
    p.height = h;
    return p;
  }

  // The texture the pair's next sum is written to: the spare full-size
  // texture when one of its size is done with, else the pair's own slot.
  const wgpu::Texture& next(Pair& p) {
    wgpu::Texture& t = p.t[1 - p.current];
    if (!t && p.inPlace) {
      // The sum's own memory under the other name: no second texture of
      // its size is ever resident.
      t = p.t[p.current] ? pool_.sameMemory(p.slot[0]) : pool_.get(p.slot[0], p.width, p.height);
      if (t) return t;
    }
    if (!t) {
      if (spare_ && spare_.width() == p.width && spare_.height() == p.height)
        t = std::exchange(spare_, wgpu::Texture());
      else
        t = pool_.get(p.slot[1 - p.current], p.width, p.height);
    }
    return t;
  }

  void combine(const wgpu::Texture& acc, const wgpu::Texture& other, const wgpu::Texture& into,
               int mode, int ratio, const Region& need, bool zeroSum = false) {
    Pass u;
    u.sr = ratio;
    u.mode = mode;
    u.horizontal = zeroSum ? 0 : 1;
    u.w[0] = u.w[1] = u.w[2] = u.w[3] = 1;
    kit::run(*context_, *encoder_, combine_,
             {Binding(acc), Binding(other), Binding(into), uniformBinding(*context_, u),
              uniformBinding(*context_, need)},
             into);
  }

  // Nothing is written: the first accumulation takes the sum as zero, and a
  // pair read before any is written with zeros then (now).
  void clear(Pair& p) {
    p.current = 0;
    p.zero = true;
  }

  const wgpu::Texture& now(Pair& p) {
    if (p.zero) {
      p.current = 1;
      combine(readable_, readable_, next(p), 5, 1, p.need);
      p.current = 0;
      p.zero = false;
    }
    return p.now();
  }

  void accumulate(Pair& p, const wgpu::Texture& picture, int mode, int ratio) {
    if (&p == screenedInto_) flushScreened();
    combine(p.zero ? picture : p.now(), picture, next(p), mode, ratio, p.need, p.zero);
    p.current = 1 - p.current;
    p.zero = false;
  }

  void extract(const wgpu::Texture& display, const wgpu::Texture& mask, const wgpu::Texture& into,
               int mode) {
    Pass u;
    u.mode = mode;
    kit::run(
        *context_, *encoder_, extract_,
        {Binding(display), Binding(mask), Binding(into), params_, uniformBinding(*context_, u)},
        into);
  }

  int buildPyramid(const wgpu::Texture& base) {
    levels_ = {base};
    levelSpans_ = {unnotedSpans(1)};
    levelW_ = {base.width()};
    levelH_ = {base.height()};
    while (int(levels_.size()) - 1 < 12) {
      const int w = (levelW_.back() + 1) / 2, h = (levelH_.back() + 1) / 2;
      if (w < 8 || h < 8) break;
      const wgpu::Texture next = pool_.get(20 + int(levels_.size()), w, h);
      const Binding spans = unnotedSpans(h);
      kit::run(*context_, *encoder_, down_,
               {Binding(levels_.back()), Binding(next), uniformBinding(*context_, Region{}), spans},
               next);
      levels_.push_back(next);
      levelSpans_.push_back(spans);
      levelW_.push_back(w);
      levelH_.push_back(h);
    }
    return int(levels_.size()) - 1;
  }

  // The levels buildPyramid makes for a picture of this size.
  static int pyramidTop(int w, int h) {
    int top = 0;
    while (top < 12) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      if (w < 8 || h < 8) break;
      ++top;
    }
    return top;
  }

  // Room for the lit spans of `rows` rows, none noted until a pass reads
  // the whole row.
  Binding unnotedSpans(int rows) {
    const std::vector<Lit> unnoted(std::size_t(std::max(rows, 1)), Lit{-1, -1});
    const std::size_t bytes = unnoted.size() * sizeof(Lit);
    return Binding(storageBuffer(*context_, unnoted.data(), bytes), bytes);
  }

  // The same pyramid of the emission, its first level made from the layer
  // row by row.
  void buildPyramidMade(const wgpu::Texture& display, const wgpu::Texture& mask, int W, int H) {
    const int w = (W + 1) / 2, h = (H + 1) / 2;
    const wgpu::Texture first = pool_.get(21, w, h);
    const Binding firstSpans = unnotedSpans(h);
    Pass u;
    u.mode = 0;
    kit::run(*context_, *encoder_, extractDown_,
             {Binding(display), Binding(mask), Binding(first), params_,
              uniformBinding(*context_, u), spans_, uniformBinding(*context_, levelNeed(1)),
              firstSpans},
             first);
    levels_ = {display, first};
    levelSpans_ = {unnotedSpans(1), firstSpans};
    levelW_ = {W, w};
    levelH_ = {H, h};
    while (int(levels_.size()) - 1 < pyramidTop(W, H)) {
      const int nw = (levelW_.back() + 1) / 2, nh = (levelH_.back() + 1) / 2;
      const wgpu::Texture next = pool_.get(20 + int(levels_.size()), nw, nh);
      const Binding spans = unnotedSpans(nh);
      kit::run(*context_, *encoder_, down_,
               {Binding(levels_.back()), Binding(next),
                uniformBinding(*context_, levelNeed(int(levels_.size()))), spans},
               next);
      levels_.push_back(next);
      levelSpans_.push_back(spans);
      levelW_.push_back(nw);
      levelH_.push_back(nh);
    }
  }

  static int levelFor(double R, int top) {
    int k = 0;
    while (k < top && R / std::ldexp(1.0, k + 1) >= 16)
      ++k;
    return k;
  }

  // The exact sums at every step-th texel of a wide blur, already
  // interpolated across to every texel of the width, or nothing when the blur
  // is narrow (step 1).
  // `rows`, when given, holds the row samples already.
  wgpu::Texture stepSamples(const wgpu::Texture& from, double R, int sr, int middleSlot, int& step,
                            int filledSlot = -1, const wgpu::Texture& rows = {}) {
    step = stepFor(R, largestStep_);
    if (step <= 1) return {};
    const int w = from.width(), h = from.height();
    // One pair of sample slots per step, so glows of different steps do
    // not make their textures anew every frame.
    const int perStep = 1000 + 16 * middleSlot + std::countr_zero(unsigned(step));
    const Binding block = stepBlock(R, sr, step);
    wgpu::Texture across = rows;
    if (!across) {
      across = pool_.get(perStep, (w - 1) / step + 4, h);
      kit::run(*context_, *encoder_, stepRows_, {Binding(from), Binding(across), block}, across);
    }
    const wgpu::Texture grid = pool_.get(perStep + 8, (w - 1) / step + 4, (h - 1) / step + 4);
    kit::run(*context_, *encoder_, stepColumns_, {Binding(across), Binding(grid), block}, grid);
    const wgpu::Texture filled =
        pool_.get(filledSlot >= 0 ? filledSlot : perStep + 2000, w, (h - 1) / step + 4);
    kit::run(*context_, *encoder_, stepAcross_, {Binding(grid), Binding(filled), block}, filled);
    return filled;
  }

  Binding stepBlock(double R, int sr, int step) {
    StepBlock b;
    b.R = float(R);
    b.sr = sr;
    b.step = step;
    return uniformBinding(*context_, b);
  }

  wgpu::Texture blur(const wgpu::Texture& from, double R, int sr, int middleSlot, int resultSlot) {
    if (R < 0.01 || sr < 1) return from;
    const wgpu::Texture result = pool_.get(resultSlot, from.width(), from.height());
    int step = 1;
    if (const wgpu::Texture grid = stepSamples(from, R, sr, middleSlot, step)) {
      kit::run(*context_, *encoder_, stepFill_,
               {Binding(grid), Binding(result), stepBlock(R, sr, step)}, result);
      return result;
    }
    const wgpu::Texture middle = pool_.get(middleSlot, from.width(), from.height());
    const Pass u = blurAcross(from, middle, R, sr);
    dispatch(*context_, *encoder_, blurDown_,
             {Binding(middle), Binding(result), uniformBinding(*context_, u), Binding(middle)},
             groupsFor(result.width(), kDownStrip), std::uint32_t(result.height()));
    return result;
  }

  // A narrow blur's pass across, from `from` into `middle`; gives the block
  // for its pass down.
  Pass blurAcross(const wgpu::Texture& from, const wgpu::Texture& middle, double R, int sr) {
    Pass u;
    u.R = float(R);
    u.sr = sr;
    u.horizontal = 1;
    kit::run(*context_, *encoder_, blur_,
             {Binding(from), Binding(middle), uniformBinding(*context_, u)}, middle);
    u.horizontal = 0;
    return u;
  }

  // A full-size blur screened into the halo pair (combine mode 0). A wide
  // one is filled across now and waits, with the wide glows after it, to be
  // filled down and screened in one pass over the halo.
  // A blur that "glow-blur-both" makes in one pass: narrow, and with weights.
  bool blursInline(double R, int sr) const {
    if (R < 0.5 || sr < 1 || stepFor(R, largestStep_) > 1) return false;
    float total = 0;
    blurWeights(float(R), sr, total);
    return total > 1e-8f;
  }

  // Bands several times the rows the blur reaches, so the rows across that
  // two bands share are made again for a small part of the picture.
  static int bandFor(int sr) { return std::max(64, 4 * sr); }

  // With `lastRead` nothing reads `from` after this glow: it becomes the
  // spare texture once its reads are recorded.
  // `fromSpans`: the lit spans noted for the rows of `from`, if any.
  void screenBlur(Pair& halo, const wgpu::Texture& from, double R, int sr, bool lastRead,
                  const wgpu::Texture& rows = {}, const Binding* fromSpans = nullptr) {
    const auto done = [&] {
      if (lastRead) spare_ = from;
    };
    if (R < 0.01 || sr < 1 || (screened_.count > 0 && screenedInto_ != &halo) ||
        screened_.count >= kMaxScreened)
      flushScreened();
    int step = 1;
    const int slot = 5000 + screened_.count;
    const wgpu::Texture grid =
        R < 0.01 || sr < 1 ? wgpu::Texture() : stepSamples(from, R, sr, 4, step, slot, rows);
    if (!grid && (R < 0.01 || sr < 1)) {
      accumulate(halo, from, 0, 1);
      done();
      return;
    }
    if (!grid && blursInline(R, sr)) {
      // A narrow glow: across, down and screened onto the halo in one pass.
      if (screenedInto_ == &halo) flushScreened();
      BothBlock u;
      u.R = float(R);
      u.sr = sr;
      u.mode = halo.zero ? 2 : 1;
      u.band = bandFor(sr);
      const wgpu::Texture& acc = halo.zero ? from : halo.now();
      const wgpu::Texture& into = next(halo);
      dispatch(*context_, *encoder_, blurBoth_,
               {Binding(from), Binding(into), uniformBinding(*context_, u), Binding(acc),
                uniformBinding(*context_, halo.need), fromSpans ? *fromSpans : unnotedSpans(1)},
               groupsFor(into.width(), stripFor(into.width(), into.height(), u.band)),
               groupsFor(into.height(), u.band));
      halo.current = 1 - halo.current;
      halo.zero = false;
      done();
      return;
    }
    if (!grid) {
      // A narrow glow: across into a scratch texture, then down and
      // screened onto the halo in one pass.
      if (screenedInto_ == &halo) flushScreened();
      const wgpu::Texture middle = pool_.get(4, from.width(), from.height());
      Pass u = blurAcross(from, middle, R, sr);
      done();
      u.mode = halo.zero ? 2 : 1;
      const wgpu::Texture& into = next(halo);
      dispatch(*context_, *encoder_, blurDown_,
               {Binding(middle), Binding(into), uniformBinding(*context_, u),
                Binding(halo.zero ? middle : halo.now())},
               groupsFor(into.width(), kDownStrip), std::uint32_t(into.height()));
      halo.current = 1 - halo.current;
      halo.zero = false;
      return;
    }
    screenedGrids_[std::size_t(screened_.count)] = grid;
    screened_.step[screened_.count++] = step;
    screenedInto_ = &halo;
    done();
  }

  // The row samples of every wide full-size glow in one pass over the
  // emission (rowsOf_ by glow), where two or more would each read it whole.
  void joinRows(const wgpu::Texture& from, const Settings& s, int top) {
    JoinedBlock u;
    std::array<int, kMaxJoined> glowOf{};
    for (int i = 1; i <= s.samples && u.count < kMaxJoined; ++i) {
      const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
      if (s.speedMode && levelFor(R, top) >= 1) continue;
      const int sr = sampleRadius(R, diagonal_, s.gamma);
      const int step = stepFor(R, largestStep_);
      if (R < 0.01 || sr < 1 || step <= 1) continue;
      u.R[u.count] = float(R);
      u.sr[u.count] = sr;
      u.step[u.count] = step;
      glowOf[std::size_t(u.count++)] = i;
    }
    if (u.count < 2) return;
    const int w = from.width(), h = from.height();
    std::vector<Binding> bindings{Binding(from), uniformBinding(*context_, u)};
    for (int b = 0; b < u.count; ++b) {
      wgpu::Texture& t = rowsOf_[std::size_t(glowOf[std::size_t(b)])];
      t = pool_.get(7000 + b, (w - 1) / u.step[b] + 4, h);
      bindings.emplace_back(t);
    }
    // The unused outputs are never written, but no two outputs may share a
    // texture: a texel each.
    for (int b = u.count; b < kMaxJoined; ++b)
      bindings.emplace_back(pool_.get(7000 + b, 1, 1));
    dispatch(*context_, *encoder_, joinedRows_, bindings, 1, std::uint32_t(h));
  }

  // The waiting wide glows screened onto their halo pair.
  void flushScreened() {
    if (screened_.count == 0) return;
    Pair& halo = *screenedInto_;
    const wgpu::Texture& into = next(halo);
    screened_.pad[0] = halo.zero ? 1 : 0;
    const wgpu::Texture& sum = halo.zero ? screenedGrids_[0] : halo.now();
    std::vector<Binding> bindings{Binding(sum), Binding(into),
                                  uniformBinding(*context_, screened_)};
    for (int b = 0; b < kMaxScreened; ++b)
      bindings.emplace_back(b < screened_.count ? screenedGrids_[std::size_t(b)] : sum);
    kit::run(*context_, *encoder_, stepScreen_, bindings, into);
    halo.current = 1 - halo.current;
    halo.zero = false;
    screened_ = ScreenBlock{};
    screenedGrids_ = {};
    screenedInto_ = nullptr;
  }

  wgpu::Texture blurFull(const wgpu::Texture& from, double R, int sr) {
    return blur(from, R, sr, 4, 5);
  }

  int levelRadius(int k, double r, float gamma) const {
    const double w = levelW_[std::size_t(k)], h = levelH_[std::size_t(k)];
    return sampleRadius(r, std::sqrt(w * w + h * h), gamma);
  }

  wgpu::Texture blurLevel(int k, double R, float gamma) {
    const double r = R / std::ldexp(1.0, k);
    return blur(levels_[std::size_t(k)], r, levelRadius(k, r, gamma), 40 + k, 60 + k);
  }

  // A glow of level k screened onto the level's sum: a narrow one (as the
  // levels' glows are) in one pass, without a blurred picture in between.
  void screenLevel(Pair& sum, int k, double R, float gamma) {
    const double r = R / std::ldexp(1.0, k);
    const int sr = levelRadius(k, r, gamma);
    if (blursInline(r, sr))
      screenBlur(sum, levels_[std::size_t(k)], r, sr, false, {}, &levelSpans_[std::size_t(k)]);
    else
      accumulate(sum, blurLevel(k, R, gamma), 0, 1);
  }

  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline extract_, extractDown_, blur_, blurDown_, blurBoth_, combine_, down_, comp_,
      compBlur_, deband_;
  wgpu::ComputePipeline stepRows_, stepColumns_, stepAcross_, stepFill_, stepScreen_, joinedRows_;
  std::array<wgpu::Texture, 17> rowsOf_; // by glow: its row samples, made by the joined pass
  wgpu::CommandEncoder* encoder_ = nullptr;
  ScreenBlock screened_;
  std::array<wgpu::Texture, kMaxScreened> screenedGrids_;
  Pair* screenedInto_ = nullptr;
  Binding params_;
  Binding spans_;          // the layer rows' lit spans, noted by the first pass over them
  wgpu::Texture readable_; // the layer: read where a pass reads nothing
  wgpu::Texture spare_;    // a full-size texture no pass reads any more
  InlineBlock inline_;     // the glows the composite blurs itself
  Region outNeed_;         // the texels of the output that are read
  std::vector<Region> levelNeeds_, sumNeeds_; // of the pyramid's levels and their sums, by level
  float diagonal_ = 1.0f;
  int largestStep_;
  std::vector<wgpu::Texture> levels_;
  std::vector<Binding> levelSpans_; // the lit spans noted for each level's rows
  std::vector<int> levelW_, levelH_;
};

} // namespace

std::unique_ptr<Effect> makeGlow(gpu::Context& context, const GlowOptions& options) {
  return std::make_unique<Glow>(context, options);
}

} // namespace tarn::effects
