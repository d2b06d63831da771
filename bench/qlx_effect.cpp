// A native plug-in's processor effect at 1920 × 1080: the tests' invert run
// through the effect object (read-back, the plug-in's call, write and
// conversion) against its render function called directly on the same rows,
// with a memcpy of the frame in the same loop as the unit of the host's
// overhead. And the plug-ins' parallel loop over the frame's rows against
// the program's own.
#include <benchmark/benchmark.h>

#include "anchored_loop.h"
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "effects/registry.h"
#include "gpu/context.h"
#include "plugins/qlx/effect.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/registry_state.h"

#include <memory>

namespace {

using namespace tarn;

constexpr int kWidth = 1920, kHeight = 1080;
// Sixteen bytes a pixel, four floats: 1920 × 1080 × 16 = 33,177,600. Widening the first factor
// makes the whole product std::size_t.
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 16;
const char* const kInvert = "qlx.com.tarn.test.invert";

qlx::Entry* invertEntry() {
#ifdef TARN_QLX_TEST_PLUGIN
  // The static initialiser installs the catalogue and the plug-in on the first call only; later
  // calls answer the same pointer. Without the macro the answer is null, which callers must check.
  static qlx::Entry* entry = [] {
    effects::installCatalogue();
    qlx::installWith({TARN_QLX_TEST_PLUGIN}, {});
    return qlx::findEffectEntry(kInvert);
  }();
  return entry;
#else
  return nullptr;
#endif
}

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> made = gpu::Context::create(nullptr);
  return *made;
}

wgpu::Texture frameTexture() {
  wgpu::Texture t = context().makeTexture(kWidth, kHeight, "bench-source");
  for (int y = 0; y < kHeight; ++y) {
    float* row = t.row<float>(y);
    // x counts floats, not pixels, so the four channels differ too. Values run from 0 to 96/97 and
    // alpha may lie below a colour: in row 0, pixel 24 holds 96/97, 0, 1/97, 2/97, whose red
    // inverts to -94/97.
    for (int x = 0; x < kWidth * 4; ++x)
      row[x] = float((x + y) % 97) / 97.0f;
  }
  return t;
}

void BM_QlxEffectOverhead(benchmark::State& state) {
  qlx::Entry* entry = invertEntry();
  if (!entry) {
    state.SkipWithError("the tests' plug-in is not built");
    return;
  }
  effects::Registry registry(context());
  effects::Effect* effect = registry.get(kInvert);
  const wgpu::Texture source = frameTexture();
  const wgpu::Texture target = context().makeTexture(kWidth, kHeight, "bench-target");
  core::SceneEffect scene;
  scene.id = 1;
  scene.match = kInvert;

  // The same rows the effect hands the plug-in: its stride, its context.
  const std::size_t stride = std::size_t(kWidth) * 4;
  std::vector<float> rows(stride * kHeight), out(stride * kHeight);
  // Strides here count floats, 7680 a row, so the copy multiplies by sizeof(float). Going row by
  // row packs the frame without assuming that the texture's own rows are contiguous.
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(rows.data() + y * stride, source.row<float>(y), stride * sizeof(float));
  qlx::ParamScope scope;
  scope.entry = entry;
  const qlx::EffectContext ctx = qlx::effectContext(scene, scope, kWidth, kHeight, 1.0);
  qlx::CpuRenderArgs args{};
  args.size = sizeof args;
  // args only borrows ctx, rows and out, so all three must stay alive and unmoved until the last
  // direct call below.
  args.context = &ctx;
  args.source = rows.data();
  args.sourceStride = std::int64_t(stride);
  args.width = kWidth;
  args.height = kHeight;
  args.target = out.data();

  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, kFrameBytes,
      [&] {
        // A finished encoder cannot record again, so each pass makes its own, and that cost counts
        // in the effect's time.
        wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
        effect->encode(encoder, scene, 1.0, source, target, {});
        context().queue().submit(encoder.finish());
        benchmark::DoNotOptimize(target.row<float>(kHeight / 2));
      },
      [&] {
        benchmark::DoNotOptimize(entry->effect.cpuRender(nullptr, &args));
        benchmark::ClobberMemory();
      });
  benchkit::reportAgainstAnchor(state, times, "encode_ms", "direct_ms", "x_direct");
  // The times are sums over the same iterations, so their ratio needs no division by the count.
  // For 12 ms through the effect, 9 ms direct and 1.5 ms a copy, the overhead is 2 copies.
  if (state.iterations() > 0)
    state.counters["overhead_copies"] = (times.ours - times.anchor) / times.copy;
}
BENCHMARK(BM_QlxEffectOverhead)->UseManualTime()->Unit(benchmark::kMillisecond);

// One row of the invert, the body both loops run.
struct Rows {
  // Both point at the frame's first float; invertRow adds the row's offset itself.
  const float* in;
  float* out;
};
// Each call writes only its own row of out, so rows can run at once and in any order without a
// lock.
void invertRow(std::int32_t y, void* user) {
  const auto* rows = static_cast<const Rows*>(user);
  const float* in = rows->in + std::size_t(y) * kWidth * 4;
  float* out = rows->out + std::size_t(y) * kWidth * 4;
  for (int x = 0; x < kWidth; ++x) {
    // Alpha minus colour inverts a premultiplied value: alpha 0.5 and red 0.2 give 0.3, which is
    // 0.5 × (1 - 0.4).
    out[4 * x + 0] = in[4 * x + 3] - in[4 * x + 0];
    out[4 * x + 1] = in[4 * x + 3] - in[4 * x + 1];
    out[4 * x + 2] = in[4 * x + 3] - in[4 * x + 2];
    out[4 * x + 3] = in[4 * x + 3];
  }
}

void BM_QlxParallelFor(benchmark::State& state) {
  std::vector<float> in(std::size_t(kWidth) * kHeight * 4, 0.5f), out(in.size());
  Rows rows{in.data(), out.data()};
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, kFrameBytes,
      [&] {
        qlx::parallelFor(kHeight, invertRow, &rows);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        // This loop hands out half-open ranges of rows, so the lambda walks each range to run the
        // same one-row body as the plug-ins' loop.
        core::parallelFor(kHeight, 1, [&rows](std::int64_t begin, std::int64_t end) {
          for (std::int64_t y = begin; y < end; ++y)
            invertRow(std::int32_t(y), &rows);
        });
        benchmark::DoNotOptimize(out.data());
      });
  benchkit::reportAgainstAnchor(state, times, "plugin_pool_ms", "core_pool_ms", "x_core");
}
BENCHMARK(BM_QlxParallelFor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
