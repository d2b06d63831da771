// The processor device on a full-HD RGBA32Float frame, on 1, 2 and all
// threads: memcpy of the same bytes (the memory limit), a copy kernel, and a
// per-pixel kernel that premultiplies and sRGB-encodes. Each kernel reports
// "vs_memcpy": its best pass over the best memcpy pass measured in the same
// run at the same thread count (best passes, as other programs share the
// machine). A pooled texture must cost no page faults once warm.
#include "gpu/device.h"
#include "core/base/thread_pool.h"
#include "gpu/kernel.h"
#include "gpu/shader_math.h"
#include "gpu/srgb.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace tarn::gpu::cpu;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;

// Handles one span of a row, x0 up to but not including x1. Bindings 0 and 1 follow the slot order
// and the bind group entries in Frame, so all three change together.
void copyKernel(const KernelArgs& args, int y, int x0, int x1) {
  const float4* in = args.row<const float4>(0, y);
  float4* out = args.row<float4>(1, y);
  for (int x = x0; x < x1; ++x)
    out[x] = in[x];
}

// The compiler builds one body for AVX2 and a default one, and the choice is made at load time.
// Flatten pulls the srgbEncodeFast calls into each body, so they too use its instruction set.
__attribute__((target_clones("avx2", "default"), flatten)) void
premultiplyEncodeKernel(const KernelArgs& args, int y, int x0, int x1) {
  const float4* in = args.row<const float4>(0, y);
  float4* out = args.row<float4>(1, y);
  for (int x = x0; x < x1; ++x) {
    const float4 c = in[x];
    // Colour is multiplied by alpha before it is encoded, and alpha stays linear: red 0.5 at alpha
    // 0.5 encodes 0.25.
    out[x] = {srgbEncodeFast(c.x * c.w), srgbEncodeFast(c.y * c.w), srgbEncodeFast(c.z * c.w), c.w};
  }
}

// Members are destroyed in reverse order, so the device, declared first, outlives the textures,
// pipelines and bind groups made from it.
struct Frame {
  Device device;
  Texture source, destination;
  ComputePipeline copy, encode;
  BindGroup copyGroup, encodeGroup;

  Frame() {
    const std::vector<BindingSlot> slots = {
        {BindingKind::SampledTexture, TextureFormat::RGBA32Float},
        {BindingKind::StorageTexture, TextureFormat::RGBA32Float}};
    // Registration comes before the pipelines below, which ask for the kernels by these same
    // names.
    registerKernel({"bench-copy", 1, slots, copyKernel, nullptr});
    registerKernel({"bench-premultiply-encode", 1, slots, premultiplyEncodeKernel, nullptr});
    TextureDescriptor d;
    d.usage = TextureUsage::TextureBinding | TextureUsage::StorageBinding | TextureUsage::CopySrc |
              TextureUsage::CopyDst;
    d.size = {kWidth, kHeight, 1};
    d.format = TextureFormat::RGBA32Float;
    source = device.createTexture(d);
    destination = device.createTexture(d);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        source.row<float4>(y)[x] = {float(x) / kWidth, float(y) / kHeight, 0.5f,
                                    float((x + y) % 256) / 255.0f};
    // Writes the whole destination once, so no timed pass is the first to touch its pages.
    std::memset(destination.data(), 0, destination.bytesPerRow() * kHeight);
    copy = device.createComputePipeline({"bench-copy", "copy", "main"});
    encode = device.createComputePipeline({"bench-premultiply-encode", "encode", "main"});
    BindGroupEntry entries[2];
    entries[0].binding = 0;
    entries[0].textureView = source.createView();
    entries[1].binding = 1;
    entries[1].textureView = destination.createView();
    copyGroup = device.createBindGroup(copy, entries);
    encodeGroup = device.createBindGroup(encode, entries);
  }

  // Each band of rows goes in one memcpy, which needs rows to lie back to back at bytesPerRow. The
  // source's row size serves both textures because they share a descriptor.
  void memcpyFrame() const {
    const std::size_t rowBytes = source.bytesPerRow();
    tarn::core::parallelForRows(kHeight, [&](int y0, int y1) {
      std::memcpy(destination.row<std::byte>(y0), source.row<std::byte>(y0),
                  rowBytes * std::size_t(y1 - y0));
    });
  }

  // Records a new command buffer on each call, so a timed pass includes encoding and submission as
  // well as the kernel. The group must be the one made for the given pipeline.
  void dispatch(const ComputePipeline& pipeline, const BindGroup& group) const {
    CommandEncoder encoder = device.createCommandEncoder();
    auto pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    // Rounds up so that a partial group covers the edge: 1080 gives 68 groups, where plain
    // division would give 67 and leave out the last 8 rows.
    pass.dispatchWorkgroups((kWidth + 15) / 16, (kHeight + 15) / 16);
    pass.end();
    device.getQueue().submit(encoder.finish());
  }
};

// Built on the first call and then shared, so the kernels are registered once. Callers reach it
// before their timing loop, which keeps the set-up out of the figures.
Frame& frame() {
  static Frame f;
  return f;
}

// An argument of 0 means all threads. hardware_concurrency may return 0 when it cannot tell, hence
// at least 1.
int threadsOf(const benchmark::State& state) {
  return state.range(0) > 0 ? int(state.range(0))
                            : std::max(1, int(std::thread::hardware_concurrency()));
}

template <class F> double secondsOf(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of several memcpy passes at the current thread count.
double memcpySeconds() {
  double best = 1e9;
  for (int i = 0; i < 15; ++i)
    best = std::min(best, secondsOf([] { frame().memcpyFrame(); }));
  return best;
}

void report(benchmark::State& state, double kernelSeconds, double memcpy) {
  // 16 bytes a pixel, counted once as read and once as written: 66,355,200 bytes a pass.
  const double bytes = 2.0 * kWidth * kHeight * 16;
  state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
  state.counters["threads"] = threadsOf(state);
  state.counters["memcpy_ms"] = memcpy * 1e3;
  state.counters["vs_memcpy"] = kernelSeconds / memcpy;
}

void BM_Memcpy(benchmark::State& state) {
  tarn::core::setParallelThreadCount(threadsOf(state));
  frame().memcpyFrame();
  double best = 1e9;
  for (auto _ : state)
    best = std::min(best, secondsOf([] { frame().memcpyFrame(); }));
  report(state, best, best);
}

// The thread count is set before the memcpy baseline is taken, so both sides of the ratio run
// under the same setting. One dispatch then runs untimed as a warm-up.
void runKernel(benchmark::State& state, bool encode) {
  tarn::core::setParallelThreadCount(threadsOf(state));
  Frame& f = frame();
  const double memcpy = memcpySeconds();
  const auto& pipeline = encode ? f.encode : f.copy;
  const auto& group = encode ? f.encodeGroup : f.copyGroup;
  f.dispatch(pipeline, group);
  double best = 1e9;
  for (auto _ : state)
    best = std::min(best, secondsOf([&] { f.dispatch(pipeline, group); }));
  report(state, best, memcpy);
}

void BM_CopyKernel(benchmark::State& state) {
  runKernel(state, false);
}
void BM_PremultiplyEncodeKernel(benchmark::State& state) {
  runKernel(state, true);
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Making, filling and dropping a frame-sized texture, as per-frame scratch
// textures do. After the first, the memory comes back from the pool.
void BM_PooledTexture(benchmark::State& state) {
  Frame& f = frame();
  TextureDescriptor d;
  d.usage = TextureUsage::StorageBinding | TextureUsage::CopyDst;
  d.size = {kWidth, kHeight, 1};
  d.format = TextureFormat::RGBA32Float;
  auto makeAndFill = [&] {
    Texture t = f.device.createTexture(d);
    // Writing every byte touches every page: 33,177,600 bytes are 8100 pages of 4 KiB, so memory
    // that is not reused shows clearly in the fault count. The texture is dropped when the lambda
    // returns, before the next is made.
    std::memset(t.data(), 1, t.bytesPerRow() * kHeight);
    benchmark::DoNotOptimize(t.data());
  };
  makeAndFill(); // warm-up: the only fresh allocation
  const long before = minorFaults();
  for (auto _ : state)
    makeAndFill();
  state.counters["faults_per_texture"] =
      double(minorFaults() - before) / double(std::max<std::int64_t>(1, state.iterations()));
}

// First thread count 1, then 2, then all threads (0).
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyKernel)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PremultiplyEncodeKernel)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PooledTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
