/*
 * Creates effects by id on first request, keeps them for later requests, and blends an effect's
 * result with its input by mask and opacity. Registry::get looks among the made effects, then the
 * built-in factories, then the plugin prefixes. The plugin table and the tracer factory are shared
 * by all registries behind mutexes, while the two render flags belong to the calling thread.
 */
#include "effects/registry.h"

#include "effects/blur.h"
#include "effects/builtin_sets.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <mutex>

namespace tarn::effects {

namespace {

// Mirrors the uniform at binding 4 byte for byte; mix fills it and mixKernel reads it.
struct MixBlock {
  float opacity = 1;
  std::int32_t channel = 0;
  std::int32_t invert = 0;
  std::int32_t hasMask = 0;
};
static_assert(sizeof(MixBlock) == 16);

using k::float3;
using k::float4;

// Premultiplied linear ↔ premultiplied display-encoded.
float4 toGammaPremultiplied(float4 p) {
  // Dividing by an alpha this small would blow the colour up, so the texel counts as empty.
  if (p.w <= 1e-6f) return {};
  // The curve is not linear, so it must see the straight colour: alpha is divided out before it
  // and multiplied back after.
  return gpu::cpu::withAlpha(k::srgbEncodeHdr(gpu::cpu::rgb(p) / p.w) * p.w, p.w);
}
float4 fromGammaPremultiplied(float4 p) {
  if (p.w <= 1e-6f) return {};
  return gpu::cpu::withAlpha(k::srgbDecode(gpu::cpu::max(gpu::cpu::rgb(p) / p.w, float3{})) * p.w,
                             p.w);
}

// Blends original and effected by a weight per texel. With opacity 0.5 and an inverted mask value
// of 0.4, m is (1 − 0.4) × 0.5 = 0.3, so the result is 30 % effected.
void mixKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const MixBlock& u = args.uniform<MixBlock>(4);
  const k::Tex original = k::Tex::of(args, 0), effected = k::Tex::of(args, 1),
               mask = k::Tex::of(args, 2);
  if (y >= original.height) return;
  float4* out = args.row<float4>(3, y);
  const float opacity = gpu::cpu::clamp(u.opacity, 0.0f, 1.0f);
  for (int x = x0; x < std::min(x1, original.width); ++x) {
    float m = 1;
    if (u.hasMask) {
      // The mask is read texel for texel, without scaling. Beyond its edge it reads as 0, which
      // inverting turns into full effect.
      const float4 kk = k::loadEdge(mask, x, y, k::EDGE_TRANSPARENT);
      if (u.channel == 1)
        m = kk.w > 1e-6f ? k::luma709(k::srgbEncodeHdr(gpu::cpu::rgb(kk) / kk.w)) * kk.w : 0.0f;
      else
        m = kk.w;
      m = gpu::cpu::clamp(m, 0.0f, 1.0f);
      if (u.invert) m = 1 - m;
    }
    // Opacity comes after the inversion, so 0 gives the original whether or not the mask is
    // inverted.
    m *= opacity;
    const float4 a = toGammaPremultiplied(original.at(x, y));
    const float4 b = toGammaPremultiplied(k::loadEdge(effected, x, y, k::EDGE_TRANSPARENT));
    out[x] = fromGammaPremultiplied(gpu::cpu::mix(a, b, m));
  }
}

void registerMixKernel() {
  static std::once_flag once;
  // Each registry may build its own MixKernel, but the label is registered once per process.
  std::call_once(once, [] {
    using gpu::cpu::BindingKind;
    using gpu::cpu::TextureFormat;
    gpu::cpu::KernelDef def;
    def.label = "effect-mix";
    def.bindings = {{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(MixBlock)}};
    def.pixel = mixKernel;
    gpu::cpu::registerKernel(def);
  });
}

struct PluginTable {
  std::mutex mutex;
  std::map<std::string, ExternalFactory> factories;
};
// Built on first use, so plugins can register even during static initialisation.
PluginTable& plugins() {
  static PluginTable table;
  return table;
}

std::mutex& tracerMutex() {
  static std::mutex m;
  return m;
}
TracerFactory& tracerFactory() {
  static TracerFactory factory;
  return factory;
}

thread_local bool tUncacheable = false;
thread_local bool tMissingTimes = false;

// Puts this registry's pool list in place while a factory runs, and back
// afterwards, also when the factory throws.
class PoolListScope {
public:
  explicit PoolListScope(std::vector<WorkTextures*>* pools) : saved_(currentPools()) {
    currentPools() = pools;
  }
  ~PoolListScope() { currentPools() = saved_; }
  PoolListScope(const PoolListScope&) = delete;
  PoolListScope& operator=(const PoolListScope&) = delete;

private:
  std::vector<WorkTextures*>* saved_;
};

} // namespace

class MixKernel {
public:
  explicit MixKernel(gpu::Context& context) {
    registerMixKernel();
    pipeline =
        kernelPipeline(context, "// effect-mix 1: mask and opacity in display space", "effect-mix");
    // The kernel's binding 2 always needs a texture; this one stands in when there is no mask.
    noMask = context.makeTexture(1, 1, "effect-no-mask");
  }
  ~MixKernel() {
    noMask = {}; // the texture first, then the pipeline
    pipeline = {};
  }
  wgpu::ComputePipeline pipeline;
  wgpu::Texture noMask;
};

void setTracerFactory(TracerFactory factory) {
  std::lock_guard lock(tracerMutex());
  tracerFactory() = std::move(factory);
}

void markUncacheable() {
  tUncacheable = true;
}

// Reading clears the flag, so a mark is reported once, and only on the thread that set it.
bool takeUncacheable() {
  return std::exchange(tUncacheable, false);
}

void markMissingTimes() {
  tMissingTimes = true;
}

bool takeMissingTimes() {
  return std::exchange(tMissingTimes, false);
}

Registry::Registry(gpu::Context& context) : context_(&context) {
  gpu::Context* ctx = &context;
  const char* blurs[] = {"tarn.gaussianBlur", "tarn.fastBoxBlur", "tarn.directionalBlur",
                         "tarn.spinBlur"};
  for (int mode = 0; mode < 4; ++mode)
    builtins_[blurs[mode]] = [ctx, mode] { return makeBlur(*ctx, mode); };
  // The factory is looked up when the effect is requested, so it may be set after the registry is
  // built. It must be set before the first request, because get keeps a null result too.
  builtins_["tarn.tracer"] = [ctx]() -> std::unique_ptr<Effect> {
    TracerFactory factory;
    {
      // Copied under the lock and called outside it, so a slow factory does not hold up
      // setTracerFactory.
      std::lock_guard lock(tracerMutex());
      factory = tracerFactory();
    }
    return factory ? factory(*ctx) : nullptr;
  };
  addFootageEffects(builtins_, context);
  addStyleEffects(builtins_, context);
  addImageEffects(builtins_, context);
  addSinglePassEffects(builtins_, context);
  addPatternEffects(builtins_, context);
}

Registry::~Registry() {
  mix_.reset();
  effects_.clear(); // their pools unregister from the still-living list
  pools_.clear();
  builtins_.clear();
}

// Replaces an earlier factory of the same id, but an effect already made from it stays in use.
void Registry::addBuiltin(const std::string& id, BuiltinFactory factory) {
  builtins_[id] = std::move(factory);
}

Effect* Registry::get(const std::string& id) {
  if (const auto found = effects_.find(id); found != effects_.end()) return found->second.get();
  PoolListScope scope(&pools_);
  if (const auto builtin = builtins_.find(id); builtin != builtins_.end()) {
    std::unique_ptr<Effect> made = builtin->second();
    Effect* raw = made.get();
    effects_[id] = std::move(made);
    return raw;
  }
  ExternalFactory factory;
  {
    // Keys are sorted and a prefix sorts before its extensions, so walking backwards meets
    // "qlx.com." before "qlx.".
    PluginTable& table = plugins();
    std::lock_guard lock(table.mutex);
    // The longest registered prefix that begins the id ("qlx." for
    // "qlx.com.vendor.glow").
    const auto found = std::find_if(table.factories.rbegin(), table.factories.rend(),
                                    [&id](const auto& f) { return id.starts_with(f.first); });
    if (found == table.factories.rend() || !found->second) return nullptr;
    factory = found->second;
  }
  std::unique_ptr<Effect> made = factory(*context_, id);
  // Unlike a built-in's, a plugin's null is not stored, so the next request tries again.
  if (!made) return nullptr;
  Effect* raw = made.get();
  effects_[id] = std::move(made);
  plugins_.insert(raw);
  return raw;
}

void Registry::addExternal(const std::string& id, ExternalFactory factory) {
  PluginTable& table = plugins();
  std::lock_guard lock(table.mutex);
  table.factories[id] = std::move(factory);
}

// The small margin below 100 keeps rounding in the opacity from costing a pass.
bool Registry::needsMix(const core::SceneEffect& effect, const LayerTextures& layers) {
  if (layers.count("effect.mask")) return true;
  return numberParam(effect, "effect.opacity", 100) < 99.999;
}

void Registry::mix(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect,
                   const wgpu::Texture& input, const wgpu::Texture& effected,
                   const wgpu::Texture& destination, const LayerTextures& layers) {
  MixBlock block;
  block.opacity = float(numberParam(effect, "effect.opacity", 100) / 100);
  // Clamped before narrowing, so a huge menu value cannot wrap round to 1 and select luma.
  block.channel = std::int32_t(
      std::clamp<std::int64_t>(menuParam(effect, "effect.maskChannel", 0), INT32_MIN, INT32_MAX));
  block.invert = boolParam(effect, "effect.maskInvert", false) ? 1 : 0;
  const auto mask = layers.find("effect.mask");
  block.hasMask = mask != layers.end() ? 1 : 0;
  if (!mix_) mix_ = std::make_unique<MixKernel>(*context_);
  const wgpu::Texture& maskTexture =
      mask != layers.end() && mask->second ? mask->second : mix_->noMask;
  // A mask entry without a texture counts as no mask; otherwise the empty placeholder would hide
  // the effect.
  if (!(mask != layers.end() && mask->second)) block.hasMask = 0;
  dispatch(*context_, encoder, mix_->pipeline,
           {Binding(input), Binding(effected), Binding(maskTexture), Binding(destination),
            uniformBinding(*context_, block)},
           groupsFor(destination.width()), groupsFor(destination.height()));
}

// Ages are in seconds: at time 100 a maxAge of 30 gives a cut-off of 70. The returned sum covers
// the pools, not what releaseCache drops.
std::size_t Registry::purge(double maxAge) {
  const double cutOff = nowSeconds() - maxAge;
  std::size_t freed = 0;
  for (WorkTextures* pool : pools_)
    freed += pool->purge(cutOff);
  for (auto& [id, effect] : effects_)
    if (effect) effect->releaseCache(cutOff);
  return freed;
}

} // namespace tarn::effects
