// An OpenFX filter's frame at 1920 × 1080: the tests' tint plug-in run
// through OfxEffect::encode on the processor device (read-back in the
// plug-in's encoding, parameters, region of definition, the render actions,
// the write back), its pixel loop called directly on float buffers of the
// frame, and one "display-convert" pass over the texture, in turn in the same
// loop. The host's overhead per frame is the encode less the direct call, in
// ms and in convert passes. And the actions around the render on a 16 × 16
// frame of a filter with ten parameters, where the host's bookkeeping, not
// the pixels, is the cost.
#include <benchmark/benchmark.h>

#include "anchored_loop.h"
#include "effects/cpu_bridge.h"
#include "gpu/context.h"
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/effect.h"

#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace tarn;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 16;
// Indices of the tests' plug-ins in their binary.
constexpr int kEveryParam = 0, kTint = 8;

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> made = gpu::Context::create(nullptr);
  return *made;
}

const char* pluginBinary() {
#ifdef TARN_OFX_TEST_PLUGIN
  return TARN_OFX_TEST_PLUGIN;
#else
  return nullptr;
#endif
}

// The described record of one of the tests' plug-ins, none when the binary
// is not built or does not describe.
std::optional<ofx::PluginInfo> testPlugin(int index) {
  if (!pluginBinary()) return std::nullopt;
  static const std::vector<ofx::PluginInfo> records = ofx::describeBinary(pluginBinary());
  if (std::size_t(index) >= records.size() || !records[std::size_t(index)].usable())
    return std::nullopt;
  return records[std::size_t(index)];
}

// A layer that fills its texture: opaque in most places, so the tint writes
// every pixel, with a gradient the conversions cannot shortcut.
wgpu::Texture frameTexture(int width, int height) {
  wgpu::Texture t = context().makeTexture(width, height, "ofx-bench-source");
  for (int y = 0; y < height; ++y) {
    float* row = t.row<float>(y);
    for (int x = 0; x < width; ++x) {
      const float a = (x + y) % 7 == 0 ? 0.5f : 1.0f;
      const float v = float((x + y) % 97) / 97.0f * a;
      row[4 * x + 0] = v;
      row[4 * x + 1] = v * 0.5f;
      row[4 * x + 2] = 1.0f * a - v;
      row[4 * x + 3] = a;
    }
  }
  return t;
}

core::SceneEffect layerEffect(const std::string& pluginId, int width, int height) {
  core::SceneEffect fx;
  fx.id = 1;
  fx.match = ofx::effectId(pluginId);
  fx.boundsWidth = width;
  fx.boundsHeight = height;
  fx.frameRate = 25;
  fx.layerTime = 2.0;
  return fx;
}

void encodeOnce(ofx::OfxEffect& effect, const core::SceneEffect& fx, const wgpu::Texture& source,
                const wgpu::Texture& target) {
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, fx, 1.0, source, target, {});
  context().queue().submit(encoder.finish());
  benchmark::DoNotOptimize(target.row<float>(target.height() / 2));
}

using TintPixels = void (*)(const float*, const int*, float*, const int*, const double*);

void BM_OfxRenderOverhead(benchmark::State& state) {
  const std::optional<ofx::PluginInfo> info = testPlugin(kTint);
  // The binary the record was described from, already loaded.
  void* module = info ? ofx::loadBinary(info->binary).module : nullptr;
  const auto pixels =
      module ? reinterpret_cast<TintPixels>(::dlsym(module, "TestPluginTintPixels")) : nullptr;
  if (!info || !pixels) {
    state.SkipWithError("the tests' OpenFX plug-in is not built");
    return;
  }
  ofx::OfxEffect effect(context(), *info);
  const core::SceneEffect fx = layerEffect(info->id, kWidth, kHeight);
  const wgpu::Texture source = frameTexture(kWidth, kHeight);
  const wgpu::Texture target = context().makeTexture(kWidth, kHeight, "ofx-bench-target");
  // Steady state: the instance made, the buffers at their size.
  encodeOnce(effect, fx, source, target);
  encodeOnce(effect, fx, source, target);
  if (!effect.findEntry(fx.id) || !effect.findEntry(fx.id)->created) {
    state.SkipWithError("the tint plug-in made no instance");
    return;
  }

  // The plug-in's own loop on the frame as it is handed over: display-encoded
  // rows, bottom-up, the output rectangle equal to the layer.
  std::vector<float> rows(std::size_t(kWidth) * kHeight * 4), out(rows.size());
  {
    effects::CpuBridge bridge(context());
    bridge.readPixels(source, {0, 0, kWidth, kHeight}, 0, true, rows);
  }
  const int bounds[4] = {0, 0, kWidth, kHeight};
  const double green[4] = {0, 1, 0, 1};

  effects::DisplayConvert convert(context());
  const wgpu::Texture converted = context().makeTexture(kWidth, kHeight, "ofx-bench-convert");
  const benchkit::AnchorsTimes times = benchkit::runAgainstAnchors(
      state, kFrameBytes, [&] { encodeOnce(effect, fx, source, target); },
      {[&] {
         pixels(rows.data(), bounds, out.data(), bounds, green);
         benchmark::DoNotOptimize(out.data());
         benchmark::ClobberMemory();
       },
       [&] {
         wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
         convert.encode(encoder, source, converted, 0, true);
         context().queue().submit(encoder.finish());
         benchmark::DoNotOptimize(converted.row<float>(kHeight / 2));
       }});
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  const double host = times.ours / n, direct = times.anchors[0] / n, pass = times.anchors[1] / n;
  state.counters["host_ms"] = host * 1e3;
  state.counters["direct_ms"] = direct * 1e3;
  state.counters["convert_ms"] = pass * 1e3;
  state.counters["memcpy_ms"] = times.copy / n * 1e3;
  state.counters["overhead_ms"] = (host - direct) * 1e3;
  state.counters["overhead_converts"] = (host - direct) / pass;
}
BENCHMARK(BM_OfxRenderOverhead)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten values of ten types, as the project hands them to the every-parameter
// filter: pushed each frame, unchanged, so none is announced.
core::SceneEffect tenParams(const std::string& pluginId) {
  core::SceneEffect fx = layerEffect(pluginId, 16, 16);
  const auto key = [&](const char* name) { return ofx::paramKey(pluginId, name); };
  fx.params = {
      {key("double"), 0.5},
      {key("double2d"), core::Vec2{3, 4}},
      {key("double3d"), core::Vec2{1, 2}},
      {key("rgb"), core::Color{0.1, 0.2, 0.3, 1}},
      {key("rgba"), core::Color{0.4, 0.5, 0.6, 0.7}},
      {key("integer"), std::int64_t(7)},
      {key("integer2d"), core::Vec2{5, 6}},
      {key("integer3d"), core::Vec2{8, 9}},
      {key("boolean"), true},
      {key("string"), std::string("ten")},
  };
  return fx;
}

// The instance's parameters that the effect has a value for.
int pushedParams(ofx::OfxEffect& effect, const core::SceneEffect& fx) {
  const ofx::OfxEffect::InstanceEntry* entry = effect.findEntry(fx.id);
  if (!entry || !entry->created) return 0;
  int pushed = 0;
  for (const auto& param : entry->instance->params.params)
    if (fx.param(ofx::paramKey(effect.info().id, param->name))) ++pushed;
  return pushed;
}

// The whole frame at 16 × 16: the ten values pushed, the region of
// definition, the begin, render and end actions, and the two bridge passes,
// whose pixels cost next to nothing at this size.
void BM_OfxSmallFrameActions(benchmark::State& state) {
  const std::optional<ofx::PluginInfo> info = testPlugin(kEveryParam);
  if (!info) {
    state.SkipWithError("the tests' OpenFX plug-in is not built");
    return;
  }
  ofx::OfxEffect effect(context(), *info);
  const core::SceneEffect fx = tenParams(info->id);
  const wgpu::Texture source = frameTexture(16, 16);
  const wgpu::Texture target = context().makeTexture(16, 16, "ofx-bench-small");
  encodeOnce(effect, fx, source, target);
  encodeOnce(effect, fx, source, target);
  if (pushedParams(effect, fx) != 10) {
    state.SkipWithError("the every-parameter filter does not take the ten values");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    encodeOnce(effect, fx, source, target);
    const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(one);
    seconds += one;
  }
  if (state.iterations() > 0)
    state.counters["frame_us"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_OfxSmallFrameActions)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
