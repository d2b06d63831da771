#pragma once
// The factories of the decoration effects that style_set.cpp registers:
// shape masks, layer styles, Glow, Halation, Vignette and Liquid Glass.
#include "effects/effect.h"

#include <memory>
#include <string>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

std::unique_ptr<Effect> makeShapeMask(gpu::Context& context);
// The Glow sums a wide blur at every step-th texel (a power of two, twice it
// at most the blur's sigma) and fills the rest with a cubic. The registry's
// Glow takes steps of up to 128; at 1 every blur sums every texel, the
// picture the stepped ones stand in for.
struct GlowOptions {
  int largestStep = 128; // a power of two from 1 to 128
};
std::unique_ptr<Effect> makeGlow(gpu::Context& context, const GlowOptions& options = {});
std::unique_ptr<Effect> makeHalation(gpu::Context& context);
std::unique_ptr<Effect> makeVignette(gpu::Context& context);
// Liquid Glass blurs its wide fields and a wide frost on copies reduced by a
// power of two (their sigma at least 8 texels there) and reads them back with
// a cubic. The registry's glass reduces by up to 64; at 1 every blur runs at
// full size, the picture the reduced ones stand in for.
struct LiquidGlassOptions {
  int largestReduction = 64; // a power of two from 1 to 64
};
std::unique_ptr<Effect> makeLiquidGlass(gpu::Context& context,
                                        const LiquidGlassOptions& options = {});
// Layer Glow's wide blur levels run on the alpha reduced by a power of two
// (their sigma at least 8 texels there) and are read back bilinearly. The
// registry's glow reduces by up to 64; at 1 every level blurs the full-size
// alpha, the picture the reduced ones stand in for.
struct LayerGlowOptions {
  int largestReduction = 64; // a power of two from 1 to 64
};
std::unique_ptr<Effect> makeLayerGlow(gpu::Context& context, const LayerGlowOptions& options = {});
// One of the seven layer styles by its effect id; null for any other id.
std::unique_ptr<Effect> makeLayerStyle(gpu::Context& context, const std::string& id);

} // namespace tarn::effects
