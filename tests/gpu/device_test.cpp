/*
 * Tests the CPU device by running small kernels and copies through it and reading texels, bytes
 * and error lines back directly. The usual path is to make textures and buffers, build a pipeline
 * and a bind group, record into a command encoder, submit the finished commands and compare memory
 * straight after. That last step relies on the work being done when submit returns. Each test gets
 * its own device with its own error list, but the kernel registry, the image pool and the thread
 * count are reached through free functions and outlive a test. Tests that change the pool limit or
 * the thread count therefore put them back.
 */
#include "core/base/thread_pool.h"
#include "gpu/device.h"
#include "gpu/image_pool_age.h"
#include "gpu/kernel.h"
#include "gpu/shader_math.h"
#include "gpu/side_by_side.h"
#include "process_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarn::gpu::cpu {
namespace {

// The default for textures made here: one texture can be filled, copied either way, read by one
// pass and written by another. Tests that need a refusal over usage pass a narrower mask.
constexpr std::uint32_t kWorkUsage = TextureUsage::CopySrc | TextureUsage::CopyDst |
                                     TextureUsage::TextureBinding | TextureUsage::StorageBinding;

// A device whose error lines are collected instead of printed.
struct TestDevice {
  Device device;
  std::vector<std::string> errors;
  // The callback captures this object's address, so a TestDevice must stay where it was built: a
  // moved or copied one would still report into the old error list. The view is turned into a
  // string, so the line stays readable after the call.
  TestDevice() {
    device.setUncapturedErrorCallback([this](std::string_view m) { errors.emplace_back(m); });
  }
  // Sizes go to the device unchecked, so a test can ask for a zero or oversized texture and look
  // at the invalid handle it gets. The depth or layer count is fixed at 1.
  Texture texture(int w, int h, TextureFormat f = TextureFormat::RGBA32Float,
                  std::uint32_t usage = kWorkUsage, std::string label = "t") {
    TextureDescriptor d;
    d.label = std::move(label);
    d.usage = usage;
    d.size = {std::uint32_t(w), std::uint32_t(h), 1};
    d.format = f;
    return device.createTexture(d);
  }
  Buffer buffer(std::uint64_t size, std::uint32_t usage) {
    BufferDescriptor d;
    d.size = size;
    d.usage = usage;
    return device.createBuffer(d);
  }
  // The label picks the kernel: it must equal a name given to registerKernel. The shader text is
  // only a placeholder, since the work is done by the registered C++ function.
  ComputePipeline pipeline(const std::string& label) {
    return device.createComputePipeline({label, "fn main() {}", "main"});
  }
};

// The uniform block of both kernels, 16 bytes with its padding (4 + 4 + 8). Its size is registered
// as the size of the uniform binding, so a 4-byte buffer is refused.
struct Params {
  float gain;
  std::uint32_t seed;
  float pad[2];
};

// Scales the source by a uniform gain: a pixel kernel. A seed above 0 makes
// each row take that many microseconds, so later passes run while it works.
void scaleKernel(const KernelArgs& args, int y, int x0, int x1) {
  // The indexes 0, 1 and 2 follow the order of the binding list this kernel is registered with:
  // source, destination, uniform. Changing one without the other reads the wrong resource.
  const auto& p = args.uniform<Params>(2);
  // With a seed of 0 the loop below stops at its first test and the clock is not read again. With
  // 20, each call spins for at least 20 microseconds, keeping its thread busy rather than asleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(p.seed);
  while (p.seed > 0 && std::chrono::steady_clock::now() < until) {
  }
  const float4* in = args.row<const float4>(0, y);
  float4* out = args.row<float4>(1, y);
  // Covers the half-open span from x0 to x1 of one row, so neighbouring spans neither overlap nor
  // leave a gap. Alpha is scaled as well: {1, 2, 3, 4} with gain 2 gives {2, 4, 6, 8}.
  for (int x = x0; x < x1; ++x)
    out[x] = in[x] * p.gain;
}

// Writes a hash of position and seed: an invocation kernel with bounds checks.
void hashKernel(const KernelArgs& args, std::uint32_t x, std::uint32_t y) {
  // Dispatches count whole groups of 16, so invocations can fall outside the texture. For 1000 ×
  // 777 texels, 63 × 49 groups make 1008 × 784 invocations, and the extra 8 columns and 7 rows
  // must return before they write.
  if (int(x) >= args.width(0) || int(y) >= args.height(0)) return;
  const auto& p = args.uniform<Params>(1);
  // Unsigned products wrap modulo 2^32, which is well defined. The value depends on position and
  // seed alone, never on other texels, so any split of the work over threads must give the same
  // bytes.
  std::uint32_t h = x * 0x9E3779B1u ^ (y + p.seed) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  // Keeps the low 16 bits and maps them to 0 to 1, both ends included: 0xffff becomes 65535 /
  // 65535 = 1.
  const float v = float(h & 0xffff) / 65535.0f;
  // Alpha is a constant 1, which marks a texel as written, since new textures start at zero.
  args.row<float4>(0, int(y))[x] = {v, fract(v * 7.0f), smoothstep(0.2f, 0.8f, v), 1.0f};
}

// Gives each test a fresh device in d and the helpers that build uniforms and bind groups. The two
// kernels are registered once for the whole suite, before its first test.
class Device_ : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // A pixel kernel fills the fourth field and leaves the last one null; the invocation kernel
    // below does the reverse. The order of the bindings sets both the binding numbers a group must
    // use and the indexes the kernel passes to its arguments.
    registerKernel({"test-scale",
                    1,
                    {{BindingKind::SampledTexture, TextureFormat::RGBA32Float},
                     {BindingKind::StorageTexture, TextureFormat::RGBA32Float},
                     {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(Params)}},
                    scaleKernel,
                    nullptr});
    registerKernel({"test-hash",
                    1,
                    {{BindingKind::StorageTexture, TextureFormat::RGBA32Float},
                     {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(Params)}},
                    nullptr,
                    hashKernel});
  }
  // Runs even when an ASSERT ends a test early, so a thread count chosen by one test is not
  // carried into the next.
  void TearDown() override { core::setParallelThreadCount(0); }
  TestDevice d;

  // The buffer is exactly one block long. It needs copy-destination usage besides uniform usage
  // because its contents arrive through a queue write.
  Buffer uniform(const Params& p) {
    Buffer b = d.buffer(sizeof p, BufferUsage::Uniform | BufferUsage::CopyDst);
    d.device.getQueue().writeBuffer(b, 0, &p, sizeof p);
    return b;
  }
  // The "test-scale" kernel's group: `from` read, `to` written, `params`.
  BindGroup scaleGroup(const ComputePipeline& p, const Texture& from, const Texture& to,
                       const Buffer& params) {
    // Builds the group without checking it, so the caller can test valid() itself; one test passes
    // the same texture as source and destination to see it refused.
    BindGroupEntry entries[3];
    entries[0].binding = 0;
    entries[0].textureView = from.createView();
    entries[1].binding = 1;
    entries[1].textureView = to.createView();
    entries[2].binding = 2;
    entries[2].buffer = params;
    return d.device.createBindGroup(p, entries);
  }
  // Writes texel memory directly, outside the queue. It must therefore run before the submit that
  // reads the texture, or inside a recorded callback where order matters. The format must have
  // 16-byte texels, as float4 is assumed.
  void fill(const Texture& t, float4 value) {
    for (int y = 0; y < t.height(); ++y)
      for (int x = 0; x < t.width(); ++x)
        t.row<float4>(y)[x] = value;
  }
};

TEST_F(Device_, TexturesKeepTheirFormatAndStartAtZero) {
  // Rows are expected to be packed without padding, so the row size is width times texel size: 300
  // × 8 = 2400 bytes for RGBA16Float.
  const struct {
    TextureFormat format;
    std::size_t texel;
  } cases[] = {{TextureFormat::RGBA32Float, 16}, {TextureFormat::RGBA16Float, 8},
               {TextureFormat::RGBA8Unorm, 4},   {TextureFormat::RGBA8UnormSrgb, 4},
               {TextureFormat::BGRA8Unorm, 4},   {TextureFormat::R8Uint, 1},
               {TextureFormat::R16Uint, 2},      {TextureFormat::R32Float, 4},
               {TextureFormat::Depth32Float, 4}};
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) { // the second texture reuses the first's memory
      Texture t = d.texture(300, 257, c.format);
      ASSERT_TRUE(t.valid()) << formatName(c.format);
      EXPECT_EQ(t.bytesPerRow(), 300 * c.texel);
      EXPECT_EQ(t.format(), c.format);
      const std::byte* bytes = t.data();
      const std::size_t size = t.bytesPerRow() * 257;
      // Non-zero bytes are counted and checked once, so a dirty texture gives one failure rather
      // than thousands.
      std::size_t nonZero = 0;
      for (std::size_t i = 0; i < size; ++i)
        nonZero += bytes[i] != std::byte{0};
      EXPECT_EQ(nonZero, 0u) << formatName(c.format) << " round " << round;
      // Dirties the memory before the texture lets go of it. Without this, the second round could
      // find zeros merely because nobody had written there.
      std::memset(t.data(), 0xAB, size);
    }
  }
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(Device_, ReleasedImageMemoryIsReused) {
  // The pool may already hold memory from earlier tests, so the checks compare differences between
  // snapshots and not absolute counts.
  const auto before = imagePoolStats();
  { Texture a = d.texture(640, 480); }
  const auto middle = imagePoolStats();
  { Texture b = d.texture(640, 480); }
  const auto after = imagePoolStats();
  EXPECT_EQ(after.reused, middle.reused + 1);
  EXPECT_EQ(after.fresh, middle.fresh);
  // The first texture may be fresh or reused, depending on what ran before, so only the sum of
  // both counters is required to grow.
  EXPECT_GE(middle.fresh + middle.reused, before.fresh + before.reused + 1);
  releaseIdleImageMemory();
  EXPECT_EQ(imagePoolStats().idleBytes, 0u);
  // Past the idle limit the oldest released memory goes back to the system.
  setImagePoolLimit(640 * 480 * 16);
  { Texture a = d.texture(640, 480), b = d.texture(320, 240); } // b is released first, then a
  // b leaves 320 × 240 × 16 = 1,228,800 bytes idle, then a adds 4,915,200, which is the whole
  // limit. The sum is too much, so the older block, b's, must go and exactly a's bytes remain.
  EXPECT_EQ(imagePoolStats().idleBytes, 640u * 480 * 16);
  const auto kept = imagePoolStats();
  { Texture again = d.texture(640, 480); }
  EXPECT_EQ(imagePoolStats().reused, kept.reused + 1);
  // The limit belongs to the pool and not to this test's device, so it has to be put back for the
  // tests that follow.
  setImagePoolLimit(kDefaultImagePoolLimit);
  releaseIdleImageMemory();
}

TEST_F(Device_, IdleImageMemoryStaysWithinItsLimitAndLeavesWithAge) {
  releaseIdleImageMemory();
  // Forty sizes a session stopped using (a viewer resized step by step):
  // 640 MiB in all, of which the pool keeps no more than its limit.
  for (int i = 0; i < 40; ++i) {
    { Texture t = d.texture(1024, 1024 + i); }
    // Each texture takes 16 MiB or slightly more. The limit must hold after every release, not
    // just at the end of the run.
    ASSERT_LE(imagePoolStats().idleBytes, kDefaultImagePoolLimit) << "after texture " << i;
  }
  // A pool that simply dropped everything would pass the check in the loop; this one requires it
  // to keep a useful share.
  EXPECT_GT(imagePoolStats().idleBytes, kDefaultImagePoolLimit / 2);
  releaseIdleImageMemory();

  // Memory idle for longer than asked goes; memory idle for less stays.
  tarn::testing::ScopedProcessClock clock(50);
  { Texture old = d.texture(640, 480); }
  // The first block is released at time 50 and the second at 54. After the next step it is 55, so
  // they have been idle for 5 and 1.
  clock.advance(4);
  { Texture recent = d.texture(320, 240); }
  clock.advance(1);
  releaseImageMemoryIdleFor(5); // idle for exactly the limit: kept
  EXPECT_EQ(imagePoolStats().idleBlocks, 2u);
  // Idle for 5 is more than 2, so the 640 × 480 block goes; idle for 1 is not, so the 320 × 240
  // block stays.
  releaseImageMemoryIdleFor(2);
  EXPECT_EQ(imagePoolStats().idleBlocks, 1u);
  EXPECT_EQ(imagePoolStats().idleBytes, 320u * 240 * 16);
  const auto kept = imagePoolStats();
  { Texture again = d.texture(320, 240); }
  EXPECT_EQ(imagePoolStats().reused, kept.reused + 1);
  { Texture gone = d.texture(640, 480); }
  // The only idle block is the small one just given back, which cannot hold 640 × 480 texels, so
  // new memory has to be taken.
  EXPECT_EQ(imagePoolStats().fresh, kept.fresh + 1);
  releaseIdleImageMemory();
}

TEST_F(Device_, OverLimitTexturesAreInvalidWithOneErrorLine) {
  // The 16385 cases pass the side limit by one while needing only 16385 bytes, so they test the
  // side check apart from the byte cap.
  const struct {
    int w, h;
    TextureFormat f;
  } cases[] = {{16385, 1, TextureFormat::R8Uint},
               {1, 16385, TextureFormat::R8Uint},
               {16384, 16384, TextureFormat::RGBA32Float}, // 4 GiB: past the byte cap
               {0, 5, TextureFormat::RGBA32Float},
               {5, 5, TextureFormat::Undefined}};
  for (const auto& c : cases) {
    d.errors.clear();
    Texture t = d.texture(c.w, c.h, c.f);
    // A refused texture is still a handle that converts to true. Callers must ask valid(), as the
    // bool only tells it from an empty Texture.
    EXPECT_TRUE(bool(t));
    EXPECT_FALSE(t.valid());
    EXPECT_EQ(t.data(), nullptr);
    ASSERT_EQ(d.errors.size(), 1u) << c.w << "x" << c.h;
  }
  // The largest side that fits the byte cap is fine.
  d.errors.clear();
  EXPECT_TRUE(d.texture(16384, 16, TextureFormat::RGBA32Float).valid());
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(Device_, APixelKernelRunsOverItsDestination) {
  Texture src = d.texture(37, 21), dst = d.texture(37, 21);
  fill(src, {1, 2, 3, 4});
  ComputePipeline p = d.pipeline("test-scale");
  ASSERT_TRUE(p.valid());
  // The gain of 0.5 is replaced before submission. If the pass took its uniform while being
  // recorded, the result would be {0.5, 1, 1.5, 2} and not the doubled values expected below.
  Buffer u = uniform({0.5f, 0, {}});
  BindGroup group = scaleGroup(p, src, dst, u);
  ASSERT_TRUE(group.valid());
  CommandEncoder encoder = d.device.createCommandEncoder();
  auto pass = encoder.beginComputePass();
  pass.setPipeline(p);
  pass.setBindGroup(0, group);
  pass.dispatchWorkgroups(3, 2); // 48 × 32 invocations, clipped to 37 × 21
  pass.end();
  CommandBuffer commands = encoder.finish();
  // Nothing runs before submission; a write made before it is seen by the pass.
  EXPECT_EQ(dst.row<float4>(0)[0], (float4{}));
  const Params doubled{2.0f, 0, {}};
  d.device.getQueue().writeBuffer(u, 0, &doubled, sizeof doubled);
  d.device.getQueue().submit(commands);
  // Checks the four corners of the 37 × 21 destination, so a clip that stops one row or column
  // short shows up.
  for (int y : {0, 20})
    for (int x : {0, 36})
      EXPECT_EQ(dst.row<float4>(y)[x], (float4{2, 4, 6, 8})) << x << "," << y;
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(Device_, ResultsDoNotDependOnTheThreadCount) {
  std::vector<std::vector<std::byte>> results;
  for (int threads : {1, 2, 8}) {
    core::setParallelThreadCount(threads);
    Texture dst = d.texture(1000, 777);
    ComputePipeline p = d.pipeline("test-hash");
    Buffer u = uniform({0, 12345u, {}});
    BindGroupEntry entries[2];
    entries[0].binding = 0;
    entries[0].textureView = dst.createView();
    entries[1].binding = 1;
    entries[1].buffer = u;
    CommandEncoder encoder = d.device.createCommandEncoder();
    auto pass = encoder.beginComputePass();
    pass.setPipeline(p);
    pass.setBindGroup(0, d.device.createBindGroup(p, entries));
    // Rounds up to whole groups of 16: 1015 / 16 gives 63 and 792 / 16 gives 49. Rounding down
    // would leave the right and bottom edges unwritten.
    pass.dispatchWorkgroups((1000 + 15) / 16, (777 + 15) / 16);
    pass.end();
    d.device.getQueue().submit(encoder.finish());
    const std::byte* bytes = dst.data();
    // The bytes are copied out because the texture ends with this iteration and its memory may
    // serve the next one.
    results.emplace_back(bytes, bytes + dst.bytesPerRow() * 777);
  }
  EXPECT_TRUE(d.errors.empty());
  // Every texel was written (alpha 1), and the runs agree byte for byte.
  const auto* texels = reinterpret_cast<const float4*>(results[0].data());
  // Samples every 997th texel. As a row has 1000, the column shifts with each step (997, then 994
  // in the next row), so the samples spread over the whole image.
  for (int i = 0; i < 1000 * 777; i += 997)
    ASSERT_EQ(texels[i].w, 1.0f);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Dispatches recorded side by side run together only where none touches
// what another writes: a pass reading an earlier one's result, one writing
// through a second texture over the same texels, and one after a callback
// that changed its source all see what one pass after another would leave.
TEST_F(Device_, SideBySideDispatchesGiveTheResultsOfOneAfterAnother) {
  constexpr int kW = 300, kH = 200;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    core::setParallelThreadCount(threads);
    Texture src = d.texture(kW, kH), a = d.texture(kW, kH), b = d.texture(kW, kH),
            c = d.texture(kW, kH), f = d.texture(kW, kH), g = d.texture(kW, kH),
            h = d.texture(kW, kH), lone = d.texture(kW, kH);
    TextureDescriptor over;
    over.label = "over b";
    over.usage = kWorkUsage;
    over.size = {kW, kH, 1};
    over.format = TextureFormat::RGBA32Float;
    // With a null owner the wrapper does not keep b's memory alive. b is declared earlier in the
    // same scope and so outlives it. Two separate textures now share their texels, so a conflict
    // between them shows only when memory is compared, not handles.
    Texture overB = d.device.wrapTexture(over, b.data(), b.bytesPerRow() * kH, nullptr);
    ASSERT_TRUE(overB.valid());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        src.row<float4>(y)[x] = {float(x), float(y), float(x + y), 1};
    ComputePipeline scale = d.pipeline("test-scale"), hash = d.pipeline("test-hash");
    // Each call makes its own uniform buffer, so passes share no parameters and conflict only
    // through their textures. The pass object goes out of scope when the lambda returns, before
    // the next pass begins.
    const auto scaled = [&](CommandEncoder& e, const Texture& from, const Texture& to, float k,
                            std::uint32_t rowMicroseconds = 0) {
      auto pass = e.beginComputePass();
      pass.setPipeline(scale);
      pass.setBindGroup(0, scaleGroup(scale, from, to, uniform({k, rowMicroseconds, {}})));
      pass.dispatchWorkgroups((kW + 15) / 16, (kH + 15) / 16);
    };
    const auto hashed = [&](CommandEncoder& e, const Texture& to) {
      BindGroupEntry entries[2];
      entries[0].binding = 0;
      entries[0].textureView = to.createView();
      entries[1].binding = 1;
      entries[1].buffer = uniform({0, 777u, {}});
      auto pass = e.beginComputePass();
      pass.setPipeline(hash);
      pass.setBindGroup(0, d.device.createBindGroup(hash, entries));
      pass.dispatchWorkgroups((kW + 15) / 16, (kH + 15) / 16);
    };
    // Runs the hash pass by itself to get the reference bytes for h.
    CommandEncoder alone = d.device.createCommandEncoder();
    hashed(alone, lone);
    d.device.getQueue().submit(alone.finish());

    CommandEncoder e = d.device.createCommandEncoder();
    beginSideBySide(e);
    // Twenty microseconds a row over 200 rows is 4 ms of work. A pass that wrongly started
    // alongside this one would find parts of a still zero.
    scaled(e, src, a, 2, 20);   // a = 2 src, slowly
    scaled(e, a, b, 3);         // reads a: after it
    scaled(e, src, c, 5);       // free to join the pass before
    hashed(e, h);               // an invocation kernel among pixel ones
    scaled(e, c, overB, 7, 20); // writes b's texels: after the pass that wrote b
    scaled(e, b, f, 1);         // reads them: after that
    // Replaces the source in the middle of the recording. a and c must be computed from the old
    // pixels and g from the new ones, so no pass may cross this point in either direction.
    e.callback([&] { fill(src, {1, 2, 3, 4}); });
    scaled(e, src, g, 1); // after the callback
    endSideBySide(e);
    d.device.getQueue().submit(e.finish());
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();

    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float4 v{float(x), float(y), float(x + y), 1};
        ASSERT_EQ(a.row<float4>(y)[x], v * 2.0f) << x << "," << y;
        ASSERT_EQ(c.row<float4>(y)[x], v * 5.0f) << x << "," << y;
        // b first receives 2 × 3 = 6 times the source, then 5 × 7 = 35 times through overB. At
        // (10, 20) the result is {350, 700, 1050, 35}. Every value is a small whole number, so
        // exact float comparison is valid.
        ASSERT_EQ(b.row<float4>(y)[x], v * 35.0f) << x << "," << y;
        ASSERT_EQ(f.row<float4>(y)[x], v * 35.0f) << x << "," << y;
        ASSERT_EQ(g.row<float4>(y)[x], (float4{1, 2, 3, 4})) << x << "," << y;
      }
    EXPECT_EQ(std::memcmp(h.data(), lone.data(), h.bytesPerRow() * kH), 0);
  }
}

TEST_F(Device_, BadBindingsGiveAnInvalidGroupAndOneErrorLine) {
  ComputePipeline p = d.pipeline("test-scale");
  Texture ok = d.texture(4, 4);
  Texture rgba8 = d.texture(4, 4, TextureFormat::RGBA8Unorm);
  Texture sampledOnly = d.texture(4, 4, TextureFormat::RGBA32Float, TextureUsage::TextureBinding);
  Buffer u = uniform({1, 0, {}});
  Buffer small = d.buffer(4, BufferUsage::Uniform);
  // Sixteen bytes are enough for the block, so this buffer can be refused only for its usage.
  Buffer storage = d.buffer(16, BufferUsage::Storage);
  auto entry = [](std::uint32_t b, Texture t) {
    BindGroupEntry e;
    e.binding = b;
    e.textureView = t.createView();
    return e;
  };
  auto bufferEntry = [](std::uint32_t b, Buffer buffer) {
    BindGroupEntry e;
    e.binding = b;
    e.buffer = buffer;
    return e;
  };
  // Each list departs from a valid group in one respect, so its refusal points at a single check.
  const std::vector<std::vector<BindGroupEntry>> cases = {
      {entry(0, ok), entry(1, ok)},                                  // too few
      {entry(0, ok), entry(1, ok), entry(3, ok)},                    // a gap
      {entry(0, ok), entry(1, sampledOnly), bufferEntry(2, u)},      // no storage usage
      {entry(0, ok), entry(1, rgba8), bufferEntry(2, u)},            // wrong format
      {entry(0, ok), entry(1, ok), bufferEntry(2, small)},           // block too small
      {entry(0, ok), entry(1, ok), bufferEntry(2, storage)},         // not a uniform buffer
      {entry(0, ok), bufferEntry(1, u), bufferEntry(2, u)},          // buffer for a texture
      {entry(0, ok), entry(1, d.texture(0, 0)), bufferEntry(2, u)}}; // invalid texture
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Needed before the first case too: building the list above makes a 0 × 0 texture, which
    // already reports a line of its own.
    d.errors.clear();
    BindGroup g = d.device.createBindGroup(p, cases[i]);
    EXPECT_FALSE(g.valid()) << "case " << i;
    EXPECT_EQ(d.errors.size(), 1u) << "case " << i;
  }
}

TEST_F(Device_, AKernelThatCannotRunCopiesItsSourceAndSaysSoOnce) {
  ComputePipeline unknown = d.pipeline("no-such-kernel");
  EXPECT_TRUE(bool(unknown));
  EXPECT_FALSE(unknown.valid());
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_NE(d.errors[0].find("no-such-kernel"), std::string::npos);

  // The two colours tell the outcomes apart: a destination that still holds stale was left alone,
  // one that holds source received the copy.
  const float4 source{0.25f, 0.5f, 0.75f, 1};
  const float4 stale{9, 9, 9, 9};
  struct Case {
    const char* what;
    std::string label, code;
    bool withUniform;  // the valid kernel's third binding
    bool extraTexture; // a second input before the destination
  };
  // The second case puts an extra input at binding 1, where the other cases have their
  // destination. Its shader text declares binding 2 as the storage texture, and that is the one
  // that must receive the copy. The third has a working kernel but an invalid group.
  const Case cases[] = {
      {"unknown kernel", "no-such-kernel", "fn main() {}", false, false},
      {"unknown kernel, destination named by its text", "no-such-kernel-2",
       "@group(0) @binding(0) var src: texture_2d<f32>;\n"
       "@group(0) @binding(1) var extra: texture_2d<f32>;\n"
       "@group(0) @binding(2) var dst: texture_storage_2d<rgba32float, write>;",
       false, true},
      {"valid kernel, bind group missing its uniform", "test-scale", "fn main() {}", false, false},
  };
  for (const auto& c : cases) {
    d.errors.clear();
    ComputePipeline pipeline = d.device.createComputePipeline({c.label, c.code, "main"});
    Texture src = d.texture(8, 8), extra = d.texture(8, 8), dst = d.texture(8, 8);
    fill(src, source);
    fill(extra, stale);
    fill(dst, stale); // pixels of an earlier frame
    std::vector<BindGroupEntry> entries;
    // Binding numbers come from the list's length, so skipping the null entry leaves no gap: the
    // destination is binding 1 without the extra texture and 2 with it.
    for (const Texture* t : {&src, c.extraTexture ? &extra : nullptr, &dst}) {
      if (!t) continue;
      BindGroupEntry e;
      e.binding = std::uint32_t(entries.size());
      e.textureView = t->createView();
      entries.push_back(e);
    }
    BindGroup group = d.device.createBindGroup(pipeline, entries);
    // Three submissions show that the dispatch error is reported the first time only; a line per
    // frame would give four in all and not two.
    for (int frame = 0; frame < 3; ++frame) {
      CommandEncoder encoder = d.device.createCommandEncoder();
      auto pass = encoder.beginComputePass();
      pass.setPipeline(pipeline);
      pass.setBindGroup(0, group);
      pass.dispatchWorkgroups(1, 1);
      pass.end();
      d.device.getQueue().submit(encoder.finish());
    }
    // The last texel shows that the copy reaches the far corner. The extra input must keep its
    // stale colour, or the wrong texture was taken for the destination.
    EXPECT_EQ(dst.row<float4>(7)[7], source) << c.what;
    EXPECT_EQ(extra.row<float4>(7)[7], stale) << c.what;
    EXPECT_EQ(src.row<float4>(0)[0], source) << c.what;
    // One line when the pipeline or the group is made, one at the first dispatch.
    EXPECT_EQ(d.errors.size(), 2u) << c.what;
  }
}

TEST_F(Device_, AWrittenTextureCannotAlsoBeRead) {
  ComputePipeline p = d.pipeline("test-scale");
  Texture t = d.texture(4, 4);
  // The texture's usage allows both sampling and storage, so only its double role in one group can
  // cause the refusal.
  EXPECT_FALSE(scaleGroup(p, t, t, uniform({1, 0, {}})).valid());
  EXPECT_EQ(d.errors.size(), 1u);
}

TEST_F(Device_, AWrappedTextureReadsItsOwnersTexelsAndKeepsThemAlive) {
  // Two RGBA8 texels a row, two rows: the texture shows the owner's bytes in
  // place (not a copy), holds the owner while it lives, and a size that does
  // not match the bytes gives an invalid texture with one line.
  auto owner = std::make_shared<std::vector<std::byte>>(2 * 2 * 4);
  // Each byte holds its own offset, so the value read back tells exactly where it came from.
  for (std::size_t i = 0; i < owner->size(); ++i)
    (*owner)[i] = std::byte(i);
  std::weak_ptr<std::vector<std::byte>> watch = owner;
  TextureDescriptor desc;
  desc.label = "wrapped";
  desc.usage = kWorkUsage;
  desc.size = {2, 2, 1};
  desc.format = TextureFormat::RGBA8Unorm;
  Texture t = d.device.wrapTexture(desc, owner->data(), owner->size(), owner);
  std::byte* texels = owner->data();
  // Drops the test's own reference. From here on only the texture keeps the vector alive, and the
  // raw pointer taken above is valid just as long.
  owner.reset();
  ASSERT_TRUE(t.valid());
  EXPECT_EQ(t.data(), texels);
  // A row is 2 × 4 = 8 bytes, so byte 1 of row 1 is at offset 9.
  EXPECT_EQ(t.row<std::uint8_t>(1)[1], 9);
  EXPECT_FALSE(watch.expired());
  Texture copy = d.texture(2, 2, TextureFormat::RGBA8Unorm);
  CommandEncoder encoder = d.device.createCommandEncoder();
  encoder.copyTextureToTexture({t, 0, {}}, {copy, 0, {}}, {2, 2, 1});
  d.device.getQueue().submit(encoder.finish());
  EXPECT_EQ(copy.row<std::uint8_t>(1)[7], 15);
  // The encoder that recorded the copy is still in scope, so the owner can be gone only if the
  // recorded commands no longer hold the texture after submission.
  t = Texture{};
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(d.errors.empty());

  // One byte short of the 2 × 2 × 4 = 16 the description needs.
  std::vector<std::byte> few(15);
  EXPECT_FALSE(d.device.wrapTexture(desc, few.data(), few.size(), nullptr).valid());
  EXPECT_EQ(d.errors.size(), 1u);
}

TEST_F(Device_, CopiesAndWritesAreCheckedAndExact) {
  Texture a = d.texture(5, 3, TextureFormat::RGBA8Unorm);
  std::vector<std::uint8_t> pixels(5 * 3 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = std::uint8_t(i);
  auto queue = d.device.getQueue();
  // Rows are packed at 5 × 4 = 20 bytes. A queue write accepts that, while the encoder's copy to a
  // buffer below is refused for a row size of 100 and accepted for 256.
  queue.writeTexture({a, 0, {}}, pixels.data(), pixels.size(), {0, 20, 3}, {5, 3, 1});
  Texture b = d.texture(5, 3, TextureFormat::RGBA8Unorm);
  Buffer readBack = d.buffer(256 * 2 + 8, BufferUsage::CopyDst | BufferUsage::MapRead);
  CommandEncoder encoder = d.device.createCommandEncoder();
  encoder.copyTextureToTexture({a, 0, {1, 1, 0}}, {b, 0, {0, 0, 0}}, {4, 2, 1});
  encoder.copyTextureToBuffer({b, 0, {}}, {{0, 256, 0}, readBack}, {2, 2, 1});
  // Each of these is refused with one line and changes nothing.
  encoder.copyTextureToTexture({a, 0, {2, 0, 0}}, {b, 0, {}}, {4, 1, 1});        // outside
  encoder.copyTextureToBuffer({b, 0, {}}, {{0, 100, 0}, readBack}, {2, 2, 1});   // unaligned rows
  encoder.copyTextureToTexture({a, 0, {}}, {d.texture(5, 3), 0, {}}, {1, 1, 1}); // formats differ
  encoder.copyTextureToTexture({a, 0, {}}, {a, 0, {0, 1, 0}}, {5, 2, 1});        // same texture
  queue.submit(encoder.finish());
  EXPECT_EQ(d.errors.size(), 4u);
  // Row 1 starts with byte 20. The refused copy within the same texture would have put row 0's
  // first byte, 0, here.
  EXPECT_EQ(a.row<std::uint8_t>(1)[0], 20); // unchanged
  // b(0,0) = a(1,1): byte offset (1 × 5 + 1) × 4 = 24.
  EXPECT_EQ(b.row<std::uint8_t>(0)[0], 24);
  // b(3,1) comes from a(4,2), and byte 15 is the last channel of that texel: 40 + 16 + 3 = 59.
  EXPECT_EQ(b.row<std::uint8_t>(1)[15], 2 * 20 + 4 * 4 + 3);
  bool mapped = false;
  // SIZE_MAX asks for everything from the offset to the end. The flag is tested right after the
  // call, so the callback has to run before mapAsync returns.
  readBack.mapAsync(MapMode::Read, 0, SIZE_MAX, [&](MapAsyncStatus s, std::string_view) {
    mapped = s == MapAsyncStatus::Success;
  });
  ASSERT_TRUE(mapped);
  const auto* bytes = static_cast<const std::uint8_t*>(readBack.getConstMappedRange());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 24);
  EXPECT_EQ(bytes[256 + 4], b.row<std::uint8_t>(1)[4]);
  readBack.unmap();
  EXPECT_EQ(readBack.getMappedRange(), nullptr);
  // A buffer without map-read usage cannot be mapped for reading.
  Buffer plain = d.buffer(16, BufferUsage::CopyDst);
  // mapped is still true from the first buffer, so the check below also proves that this callback
  // ran and reported something other than success.
  plain.mapAsync(MapMode::Read, 0, 16, [&](MapAsyncStatus s, std::string_view) {
    mapped = s == MapAsyncStatus::Success;
  });
  EXPECT_FALSE(mapped);
}

// Frame-sized copies run in bands over the pool: every row must land where a
// row-by-row copy puts it, with padded strides and offsets on either side,
// whatever the thread count, and nothing outside the region may change.
TEST_F(Device_, FrameSizedCopiesLandEveryRowOnAnyThreadCount) {
  constexpr int kW = 640, kH = 480, kX = 3, kY = 5;
  // The offset skips two texels. The strides are 10496 and 10752 bytes, both multiples of 256 and
  // different from each other and from the 10240 bytes of pixels, so a copy that mixes them up or
  // ignores the padding misplaces rows.
  constexpr std::uint64_t kOffset = 32, kStride = kW * 16 + 256, kReadStride = kW * 16 + 512;
  // The value is unique to each position and channel, as x stays below 1000 and the channel adds
  // at most 0.75. The largest, 479639.75, is still exact in a float, so the comparisons can be
  // exact.
  const auto expected = [](int x, int y, int c) { return float(x + y * 1000) + 0.25f * float(c); };
  std::vector<float> data((kOffset + kStride * kH) / sizeof(float));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        data[(kOffset + kStride * y) / 4 + std::size_t(x) * 4 + c] = expected(x, y, c);
  // Counts the wrong floats in the region whose top left corner is at (ox, oy), so one bad band
  // gives one failure with its size.
  const auto regionHolds = [&](const Texture& t, int ox, int oy) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 4; ++c)
          wrong += t.row<float>(oy + y)[(ox + x) * 4 + c] != expected(x, y, c);
    return wrong;
  };
  auto queue = d.device.getQueue();
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    core::setParallelThreadCount(threads);
    // Larger than the region on all sides, leaving a border that can show writes outside columns 3
    // to 642 and rows 5 to 484.
    Texture written = d.texture(kW + 60, kH + 20);
    queue.writeTexture({written, 0, {kX, kY, 0}}, data.data(), data.size() * sizeof(float),
                       {kOffset, kStride, kH}, {kW, kH, 1});
    Buffer upload =
        d.buffer(data.size() * sizeof(float), BufferUsage::CopySrc | BufferUsage::CopyDst);
    queue.writeBuffer(upload, 0, data.data(), data.size() * sizeof(float));
    Texture uploaded = d.texture(kW, kH);
    Texture copied = d.texture(kW, kH);
    Buffer readBack = d.buffer(kReadStride * kH, BufferUsage::CopyDst | BufferUsage::MapRead);
    CommandEncoder encoder = d.device.createCommandEncoder();
    encoder.copyBufferToTexture({{kOffset, kStride, kH}, upload}, {uploaded, 0, {}}, {kW, kH, 1});
    encoder.copyTextureToTexture({written, 0, {kX, kY, 0}}, {copied, 0, {}}, {kW, kH, 1});
    encoder.copyTextureToBuffer({written, 0, {kX, kY, 0}}, {{0, kReadStride, kH}, readBack},
                                {kW, kH, 1});
    queue.submit(encoder.finish());
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(regionHolds(written, kX, kY), 0);
    EXPECT_EQ(regionHolds(uploaded, 0, 0), 0);
    EXPECT_EQ(regionHolds(copied, 0, 0), 0);
    // Around the region the written texture still reads as zero.
    for (const auto& [x, y] :
         {std::pair{kX - 1, kY}, {kX + kW, kY + kH - 1}, {kX, kY - 1}, {kX + kW - 1, kY + kH}})
      EXPECT_EQ(written.row<float4>(y)[x], (float4{})) << x << "," << y;
    bool mapped = false;
    readBack.mapAsync(MapMode::Read, 0, SIZE_MAX, [&](MapAsyncStatus s, std::string_view) {
      mapped = s == MapAsyncStatus::Success;
    });
    ASSERT_TRUE(mapped);
    const auto* bytes = static_cast<const std::byte*>(readBack.getConstMappedRange());
    int wrong = 0;
    // Compares only the 10240 pixel bytes of each row and leaves the 512 bytes of padding out. The
    // texture side starts kX texels in, which is kX × 4 floats.
    for (int y = 0; y < kH; ++y)
      wrong +=
          std::memcmp(bytes + kReadStride * y, written.row<float>(kY + y) + kX * 4, kW * 16) != 0;
    EXPECT_EQ(wrong, 0);
    readBack.unmap();
  }
}

// A buffer offset near the top of its range must not wrap the bytes a copy
// needs round to a small number: each of these is refused with one line.
TEST_F(Device_, CopiesWhoseBufferOffsetWouldWrapAreRefused) {
  Texture t = d.texture(2, 2, TextureFormat::RGBA8Unorm);
  // Filled with 7, so a write that slipped through would change the texel from its initial 0.
  const std::vector<std::uint8_t> pixels(64, 7);
  Buffer source = d.buffer(64, BufferUsage::CopySrc);
  Buffer target = d.buffer(64, BufferUsage::CopyDst);
  auto queue = d.device.getQueue();
  // Each offset wraps in its own way: 2^64 - 4 plus one 4-byte texel gives 0, 2^64 - 256 plus a
  // 256-byte row gives 0, and 2^64 - 1 plus 4 gives 3. A plain sum compared with the buffer's 64
  // bytes would accept these.
  for (const std::uint64_t offset : {UINT64_MAX - 3, UINT64_MAX - 255, UINT64_MAX}) {
    SCOPED_TRACE(offset);
    d.errors.clear();
    queue.writeTexture({t, 0, {}}, pixels.data(), pixels.size(), {offset, 256, 1}, {1, 1, 1});
    CommandEncoder encoder = d.device.createCommandEncoder();
    encoder.copyBufferToTexture({{offset, 256, 1}, source}, {t, 0, {}}, {1, 1, 1});
    encoder.copyTextureToBuffer({t, 0, {}}, {{offset, 256, 1}, target}, {1, 1, 1});
    queue.submit(encoder.finish());
    // One line for the queue write and one for each of the two recorded copies.
    EXPECT_EQ(d.errors.size(), 3u);
    EXPECT_EQ(t.row<std::uint8_t>(0)[0], 0); // unchanged
  }
}

TEST_F(Device_, BufferCopiesCheckTheirRangesAndUsage) {
  const std::uint32_t both = BufferUsage::CopySrc | BufferUsage::CopyDst | BufferUsage::Storage;
  struct Case {
    const char* name;
    std::uint32_t sourceUsage;
    std::uint64_t from, to, size;
    bool copies;
  };
  const Case cases[] = {
      {"whole", both, 0, 0, 16, true},
      {"into the middle", both, 4, 8, 8, true},
      {"past the source", both, 12, 0, 8, false},
      {"past the destination", both, 0, 12, 8, false},
      {"no copy-source usage", BufferUsage::CopyDst | BufferUsage::Storage, 0, 0, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.errors.clear();
    Buffer a = d.buffer(16, c.sourceUsage), b = d.buffer(16, both);
    // Source bytes run from 1 to 16 and none is 0, so a zero in the destination means that nothing
    // was copied there.
    for (int i = 0; i < 16; ++i)
      a.data()[i] = std::byte(i + 1);
    CommandEncoder e = d.device.createCommandEncoder();
    e.copyBufferToBuffer(a, c.from, b, c.to, c.size);
    d.device.getQueue().submit(e.finish());
    for (std::uint64_t i = 0; i < 16; ++i) {
      const bool inside = c.copies && i >= c.to && i < c.to + c.size;
      // For the copy into the middle, byte 8 must hold 4 + 0 + 1 = 5 and byte 15 must hold 12,
      // while bytes 0 to 7 stay 0. A refused copy must leave all 16 at 0, not copy the part that
      // would fit.
      EXPECT_EQ(int(b.data()[i]), inside ? int(c.from + (i - c.to) + 1) : 0) << i;
    }
    EXPECT_EQ(d.errors.size(), c.copies ? 0u : 1u);
  }
}

TEST_F(Device_, LimitsAreSharedByCopiesOfTheDevice) {
  const Limits before = d.device.limits();
  EXPECT_EQ(before.maxStorageBufferBindingSize, std::uint64_t{1} << 31);
  // Copying a Device copies a handle to shared state: limits set through one copy are read through
  // the other.
  Device copy = d.device;
  Limits lower = before;
  lower.maxStorageBufferBindingSize = 1024;
  copy.setLimits(lower);
  EXPECT_EQ(d.device.limits().maxStorageBufferBindingSize, 1024u);
  d.device.setLimits(before);
}

} // namespace
} // namespace tarn::gpu::cpu
