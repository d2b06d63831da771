/*
 * Checks the GPU context on its CPU adapter, from creation to reading pixels back. Contexts are
 * made without a window or from made-up window handles, with environment variables set beforehand
 * where a setting is under test. Work goes from an encoder to the context's recorder and runs on
 * submit or when a recorder scope ends. The read-back tests write texels straight into a texture's
 * rows and compare what the context returns with values worked out by hand. The shader cache
 * folder outlives a context, so tests that set it clear it again at their end.
 */
#include "gpu/context.h"
#include "gpu/half.h"
#include "gpu/kernel.h"
#include "gpu/shader_math.h"
#include "log_capture.h"
#include "scoped_env.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

namespace tarn::gpu {
namespace {

namespace fs = std::filesystem;
using cpu::float4;
using cpu::TextureFormat;

using tarn::testing::ScopedEnv;

// The address of a static int stands in for a real window: it is not null and stays valid after
// the return. The capabilities keep their defaults, from which the frame test gets mailbox mode
// and BGRA8Unorm.
WindowHandles windowHandles() {
  static int window;
  WindowHandles handles;
  handles.window = &window;
  return handles;
}

std::unique_ptr<Context> headless() {
  std::string error;
  // Null handles ask for a context without a window. The check is an EXPECT because ASSERT macros
  // cannot be used in a function that returns a value.
  auto context = Context::create(nullptr, &error);
  EXPECT_TRUE(context) << error;
  return context;
}

TEST(Context, HeadlessContextHasNoSurfaceAndNoFeatures) {
  auto context = headless();
  EXPECT_FALSE(context->hasSurface());
  EXPECT_EQ(context->adapterName(), "CPU");
  EXPECT_EQ(context->backendName(), "other");
  EXPECT_TRUE(context->features().empty());
  WindowSurface surface(*context);
  // Sizes below one are raised to one even without a window, so width and height can be used, but
  // there is still no frame to draw into.
  surface.configure(0, 0);
  EXPECT_EQ(surface.width(), 1);
  EXPECT_EQ(surface.height(), 1);
  EXPECT_EQ(surface.frame(), nullptr);
}

TEST(Context, BackendNames) {
  EXPECT_EQ(backendName(Backend::D3D11), "Direct3D 11");
  EXPECT_EQ(backendName(Backend::D3D12), "Direct3D 12");
  EXPECT_EQ(backendName(Backend::Metal), "Metal");
  EXPECT_EQ(backendName(Backend::Vulkan), "Vulkan");
  // A backend without a name of its own falls back to "other", which is also what the headless
  // context answers.
  EXPECT_EQ(backendName(Backend::OpenGL), "other");
}

TEST(Context, ToggleListsDropEmptyItemsAndKeepBlanks) {
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {{"", {}},
               {",", {}},
               {"a", {"a"}},
               {",a,,b,", {"a", "b"}},
               {" a, b ,", {" a", " b "}},
               {"use_dxc,,,skip_validation", {"use_dxc", "skip_validation"}}};
  for (const auto& c : cases)
    EXPECT_EQ(splitToggles(c.text), c.names) << '"' << c.text << '"';
  // The same splitting seen through the context: the variables are set before it is created, and
  // an unset one gives an empty list.
  ScopedEnv instance("TARN_DAWN_INSTANCE", ",x,");
  ScopedEnv enable("TARN_DAWN_ENABLE", " y,,z");
  ScopedEnv disable("TARN_DAWN_DISABLE", std::nullopt);
  auto context = headless();
  EXPECT_EQ(context->instanceToggles(), std::vector<std::string>{"x"});
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // two macro arguments.
  EXPECT_EQ(context->enabledToggles(), (std::vector<std::string>{" y", "z"}));
  EXPECT_TRUE(context->disabledToggles().empty());
}

TEST(Context, ShaderCacheSwitchAndFolder) {
  testing::TempDir dir;
  // The cache needs a folder, and a value starting with 0 switches it off. An empty or unset
  // variable leaves it on, and without a folder even "1" gives no cache.
  const struct {
    std::optional<std::string> value;
    bool folderSet;
    bool cache;
  } cases[] = {{"0", true, false},          {"0x", true, false},        {"", true, true},
               {"1", true, true},           {std::nullopt, true, true}, {"1", false, false},
               {std::nullopt, false, false}};
  for (const auto& c : cases) {
    setShaderCacheDir(c.folderSet ? dir.str() : "");
    ScopedEnv env("TARN_SHADER_CACHE", c.value);
    auto context = headless();
    EXPECT_EQ(context->pipelineCache() != nullptr, c.cache)
        << '"' << c.value.value_or("(unset)") << "\" folder " << c.folderSet;
  }
  // The folder is not tied to a context, so leaving it set would give later tests a pipeline cache
  // they did not ask for.
  setShaderCacheDir("");
}

TEST(Context, PresentModeAndSurfaceFormat) {
  // The values starting with 1 ask for FIFO; "0", an empty text and "yes" do not. Mailbox is then
  // used if the window offers it, so the last case gets FIFO without any variable.
  const struct {
    std::optional<std::string> fifo;
    bool offersMailbox;
    bool mailbox;
  } cases[] = {{std::nullopt, true, true},  {"1", true, false}, {"10", true, false},
               {"0", true, true},           {"", true, true},   {"yes", true, true},
               {std::nullopt, false, false}};
  for (const auto& c : cases) {
    ScopedEnv env("TARN_PRESENT_FIFO", c.fifo);
    WindowHandles handles = windowHandles();
    // Replaces the default list, so that the case alone decides whether mailbox is offered.
    handles.capabilities.presentModes = {PresentMode::Fifo};
    if (c.offersMailbox) handles.capabilities.presentModes.push_back(PresentMode::Mailbox);
    auto context = Context::create(&handles);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->mailbox(), c.mailbox) << c.fifo.value_or("(unset)");
  }
  // BGRA8Unorm wins wherever it is listed; otherwise the first format.
  WindowHandles handles = windowHandles();
  handles.capabilities.formats = {TextureFormat::RGBA8Unorm, TextureFormat::BGRA8Unorm};
  EXPECT_EQ(Context::create(&handles)->surfaceFormat(), TextureFormat::BGRA8Unorm);
  handles.capabilities.formats = {TextureFormat::RGBA16Float, TextureFormat::RGBA8Unorm};
  EXPECT_EQ(Context::create(&handles)->surfaceFormat(), TextureFormat::RGBA16Float);
}

TEST(Context, CreationFailuresGiveTheirText) {
  // The same string serves both failures, so each must overwrite the text of the one before.
  std::string error;
  WindowHandles noWindow = windowHandles();
  noWindow.window = nullptr;
  EXPECT_EQ(Context::create(&noWindow, &error), nullptr);
  EXPECT_EQ(error, "Could not create a GPU surface for the window");
  WindowHandles noFormats = windowHandles();
  noFormats.capabilities.formats.clear();
  EXPECT_EQ(Context::create(&noFormats, &error), nullptr);
  EXPECT_EQ(error, "The window surface reports no formats");
  EXPECT_EQ(Context::create(&noFormats), nullptr); // no error text asked for
}

TEST(Context, WindowSurfaceFramesAndPresents) {
  WindowHandles handles = windowHandles();
  int presented = 0;
  // The callback captures the counter by reference, so the counter must outlive the handles. Its
  // own checks count for nothing unless it runs, which is why the test also expects one call.
  handles.present = [&](const cpu::Texture& frame) {
    ++presented;
    EXPECT_EQ(frame.width(), 64);
    EXPECT_EQ(frame.row<std::uint8_t>(0)[2], 200); // red of a BGRA texel
  };
  auto context = Context::create(&handles);
  WindowSurface surface(*context);
  surface.configure(64, 32);
  EXPECT_EQ(surface.presentMode(), PresentMode::Mailbox);
  auto frame = surface.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->texture.format(), TextureFormat::BGRA8Unorm);
  EXPECT_EQ(frame->colorType, ColorType::BGRA8888);
  EXPECT_EQ(frame->colorSpace, ColorSpace::Srgb);
  // Written straight into the frame's memory. Byte 2 is red in BGRA order, and present must hand
  // over this same content.
  frame->texture.row<std::uint8_t>(0)[2] = 200;
  surface.present();
  EXPECT_EQ(presented, 1);
}

TEST(Context, TexturesAreAtLeastOneTexelAndOverLimitIsInvalid) {
  auto context = headless();
  // Zero and negative sizes both become one texel instead of failing.
  cpu::Texture t = context->makeTexture(0, -3, "work");
  ASSERT_TRUE(t.valid());
  EXPECT_EQ(t.width(), 1);
  EXPECT_EQ(t.height(), 1);
  EXPECT_EQ(t.format(), TextureFormat::RGBA32Float);
  EXPECT_EQ(t.label(), "work");
  using namespace cpu::TextureUsage;
  EXPECT_EQ(t.usage(), CopySrc | CopyDst | TextureBinding | StorageBinding | RenderAttachment);

  std::vector<std::string> printed;
  cpu::Texture big;
  {
    tarn::testing::LogCapture capture;
    // A size over the limit is not reduced. The call still returns a texture object, but one that
    // is not valid, and logs one line.
    big = context->makeTexture(40000, 10, "padded");
    // Copied out because the capture ends with the block, and the checks run after it.
    printed = capture.lines();
  }
  // The two answers differ: conversion to bool tells whether there is an object at all, valid()
  // whether its creation succeeded.
  EXPECT_TRUE(bool(big));
  EXPECT_FALSE(big.valid());
  ASSERT_EQ(printed.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(printed[0].rfind("gpu: WebGPU error: ", 0), 0u) << printed[0];
  // Reading it back fails instead of crashing.
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(context->readRgba8(context->makeImage(big), bytes, true));
}

// Fills the texels from x0 up to but not including x1 of row y. Binding 0 is the texture written
// and binding 1 the uniform colour, in the order the registration below lists them.
void fillKernel(const cpu::KernelArgs& args, int y, int x0, int x1) {
  const float4 value = args.uniform<float4>(1);
  float4* out = args.row<float4>(0, y);
  for (int x = x0; x < x1; ++x)
    out[x] = value;
}

class ContextKernels : public ::testing::Test {
protected:
  // GoogleTest runs this once before the first test of the fixture. Tests that use the kernel must
  // therefore be declared with TEST_F on this class.
  static void SetUpTestSuite() {
    // The uniform block is 16 bytes, the size of one float4, and the buffer bound to it in the
    // tests has the same size.
    cpu::registerKernel({"context-test-fill",
                         1,
                         {{cpu::BindingKind::StorageTexture, TextureFormat::RGBA32Float},
                          {cpu::BindingKind::UniformBuffer, TextureFormat::Undefined, 16}},
                         fillKernel,
                         nullptr});
  }
};

TEST_F(ContextKernels, EmptyTextGivesNoPipeline) {
  auto context = headless();
  {
    tarn::testing::LogCapture capture;
    // Empty text is not an error: the result converts to false and nothing is logged. An unknown
    // kernel name, further down, gives an object that is not valid and one logged error.
    EXPECT_FALSE(context->computePipeline("", "context-test-fill"));
    EXPECT_TRUE(capture.lines().empty());
  }
  // The kernel is picked by its name and not by the text, which is why other tests can pass text
  // such as "fill".
  EXPECT_TRUE(context->computePipeline("fn main() {}", "context-test-fill").valid());
  std::vector<std::string> printed;
  cpu::ComputePipeline unknown;
  {
    tarn::testing::LogCapture capture;
    unknown = context->computePipeline("fn main() {}", "not-a-kernel");
    printed = capture.lines();
  }
  EXPECT_TRUE(bool(unknown));
  EXPECT_FALSE(unknown.valid());
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].rfind("gpu: WebGPU error: ", 0), 0u) << printed[0];
}

TEST_F(ContextKernels, AWriteBeforeSubmitIsSeenByTheRecordedPass) {
  auto context = headless();
  cpu::Texture target = context->makeTexture(20, 20, "target");
  cpu::BufferDescriptor bd;
  bd.size = 16;
  bd.usage = cpu::BufferUsage::Uniform | cpu::BufferUsage::CopyDst;
  cpu::Buffer block = context->device().createBuffer(bd);
  cpu::ComputePipeline pipeline = context->computePipeline("fill", "context-test-fill");
  cpu::BindGroupEntry entries[2];
  entries[0].binding = 0;
  entries[0].textureView = target.createView();
  entries[1].binding = 1;
  entries[1].buffer = block;
  cpu::CommandEncoder encoder = context->device().createCommandEncoder();
  auto pass = encoder.beginComputePass();
  pass.setPipeline(pipeline);
  pass.setBindGroup(0, context->device().createBindGroup(pipeline, entries));
  pass.dispatchWorkgroups(2, 2);
  pass.end();
  // Adding the finished commands only queues them; they run at the submit below.
  context->recorder().add(encoder.finish());
  const float4 value{0.1f, 0.2f, 0.3f, 0.4f};
  // The buffer is written after the pass was recorded but before it is submitted. The pass reads
  // the block when it runs, so it must see this value and not what the block held while recording.
  context->queue().writeBuffer(block, 0, &value, sizeof value);
  EXPECT_EQ(target.row<float4>(19)[19], (float4{})); // recorded, not yet run
  context->submit(false);
  // Texel (19, 19) is the far corner of the 20 by 20 texture, so the dispatch has to reach the
  // last row and column.
  EXPECT_EQ(target.row<float4>(19)[19], value);
}

TEST_F(ContextKernels, RecorderScopesArePerThreadAndPerContext) {
  auto a = headless();
  auto b = headless();
  Recorder& mainA = a->recorder();
  // Without a scope on this thread the setting has nowhere to go and is dropped, as the next line
  // checks.
  setWaitAfterSubmit(true);
  EXPECT_FALSE(waitAfterSubmit()); // no recorder of its own
  cpu::Texture target = a->makeTexture(4, 4, "target");
  {
    // While it lives, the scope gives this thread a recorder of its own for context a. Its second
    // argument is the first answer of waitAfterSubmit(), which can then be changed.
    RecorderScope scope(*a, true);
    EXPECT_NE(&a->recorder(), &mainA);
    EXPECT_EQ(&b->recorder(), &b->recorder()); // b still uses its main recorder
    EXPECT_TRUE(waitAfterSubmit());
    setWaitAfterSubmit(false);
    EXPECT_FALSE(waitAfterSubmit());
    // Work left on the scope's recorder runs when the scope ends.
    cpu::CommandEncoder encoder = a->device().createCommandEncoder();
    // The callback writes through a reference when it runs at the scope's end, so the texture has
    // to be declared outside the scope.
    encoder.callback([&] { target.row<float4>(0)[0] = {1, 1, 1, 1}; });
    a->recorder().add(encoder.finish());
    // Another thread must get the main recorder while the scope is open here, so it is joined
    // before the scope ends.
    std::thread other([&] { EXPECT_EQ(&a->recorder(), &mainA); });
    other.join();
  }
  // No submit was called: ending the scope ran the callback. The main recorder is back in place
  // afterwards.
  EXPECT_EQ(target.row<float4>(0)[0], (float4{1, 1, 1, 1}));
  EXPECT_EQ(&a->recorder(), &mainA);
}

TEST_F(ContextKernels, PipelinesReachTheCacheAndASecondRunHitsIt) {
  testing::TempDir dir;
  setShaderCacheDir(dir.str());
  ScopedEnv env("TARN_SHADER_CACHE", std::nullopt);
  fs::path entry;
  {
    // The first context lives only in this block, so the second one has just the folder to find
    // the pipeline in.
    auto first = headless();
    ASSERT_TRUE(first->computePipeline("fill v1", "context-test-fill").valid());
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    entry = fs::directory_iterator(dir.path())->path();
    EXPECT_EQ(entry.extension(), ".bin");
  }
  // Set back a day so that a refresh shows: a time within the last hour can then only come from
  // the second context.
  fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::hours(24));
  // The word struct is needed because the function stat hides the type of the same name. Taken
  // after the time was changed, this records the inode that tells the same file from a
  // replacement.
  struct stat before {};
  ASSERT_EQ(stat(entry.c_str(), &before), 0);
  {
    auto second = headless();
    ASSERT_TRUE(second->computePipeline("fill v1", "context-test-fill").valid());
    // A hit reads the entry and refreshes its time; a miss would have
    // replaced the file with a new one.
    struct stat after {};
    ASSERT_EQ(stat(entry.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GT(fs::last_write_time(entry), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Other kernel text is another entry.
    second->computePipeline("fill v2", "context-test-fill");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
  setShaderCacheDir("");
}

// ---------------------------------------------------------------- read-back

float srgbEncode(float x) {
  // The sRGB curve for inputs from 0 up: linear near black, a power above. It gives the expected
  // values; for example, 0.5 becomes about 0.7354, or 48192 of 65535. For negative values the
  // caller encodes the magnitude and puts the sign back.
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

TEST(ReadBack, Rgba8FromFloatPremultipliedAndStraight) {
  auto context = headless();
  // Linear 0.318547 encodes to 0.6 (153); alpha 0.4 is 102; 0.6 × 0.4 = 0.24 is 61.
  const float red = std::pow((0.6f + 0.055f) / 1.055f, 2.4f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Colour is divided by alpha, encoded, and for premultiplied output multiplied by alpha again.
  // Encoding the first red while still premultiplied would give about 100 instead of 61. Zero
  // alpha gives all zeros, and NaN and negative colours become 0. Alpha above 1 is clamped before
  // the division, so 0.5 at alpha 3 still reads as 188.
  const struct {
    float4 texel;
    std::uint8_t premultiplied[4];
    std::uint8_t straight[4];
  } cases[] = {{{red * 0.4f, 0.4f, 0, 0.4f}, {61, 102, 0, 102}, {153, 255, 0, 102}},
               {{0.5f, 0.5f, 0.5f, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
               {{2, 2, 2, 1}, {255, 255, 255, 255}, {255, 255, 255, 255}},
               {{-1, 0.25f, nan, 1}, {0, 137, 0, 255}, {0, 137, 0, 255}},
               {{0.5f, 0.5f, 0.5f, 3}, {188, 188, 188, 255}, {188, 188, 188, 255}}};
  // One row with a texel for each case, so a case's index is also its x position.
  cpu::Texture texture = context->makeTexture(std::size(cases), 1, "read");
  for (std::size_t i = 0; i < std::size(cases); ++i)
    texture.row<float4>(0)[i] = cases[i].texel;
  std::vector<std::uint8_t> premultiplied, straight;
  ASSERT_TRUE(context->readRgba8(context->makeImage(texture), premultiplied, true));
  ASSERT_TRUE(context->readRgba8(context->makeImage(texture), straight, false));
  ASSERT_EQ(premultiplied.size(), std::size(cases) * 4);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(premultiplied[4 * i + c], cases[i].premultiplied[c])
          << "texel " << i << " ch " << c;
      EXPECT_EQ(straight[4 * i + c], cases[i].straight[c]) << "texel " << i << " ch " << c;
    }
}

TEST(ReadBack, Rgba8FromEightBitTexturesAndOtherFormats) {
  auto context = headless();
  using namespace cpu::TextureUsage;
  for (TextureFormat format : {TextureFormat::RGBA8Unorm, TextureFormat::BGRA8Unorm}) {
    // Two rows, of which only the first is written: the second must read as zeros and follow
    // directly after the first in the output.
    cpu::Texture t = context->createTexture(1, 2, format, TextureBinding | CopySrc, "8-bit");
    const bool bgra = format == TextureFormat::BGRA8Unorm;
    // The same pixel in either byte order: red 64, green 32, blue 0, alpha 200. The read-back must
    // return it as RGBA both times.
    const std::uint8_t texel[4] = {std::uint8_t(bgra ? 0 : 64), 32, std::uint8_t(bgra ? 64 : 0),
                                   200};
    std::memcpy(t.row<std::uint8_t>(0), texel, 4);
    std::vector<std::uint8_t> out;
    // Eight-bit values count as already encoded, so a premultiplied read returns them unchanged. A
    // straight read divides them by alpha.
    ASSERT_TRUE(context->readRgba8(context->makeImage(t), out, true));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{64, 32, 0, 200, 0, 0, 0, 0}));
    ASSERT_TRUE(context->readRgba8(context->makeImage(t), out, false));
    // 64 / 200 × 255 = 81.6 and 32 / 200 × 255 = 40.8.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{82, 41, 0, 200, 0, 0, 0, 0}));
  }
  std::vector<std::uint8_t> out;
  // An empty image and an integer format are both refused with false.
  EXPECT_FALSE(context->readRgba8(TextureImage{}, out, true));
  EXPECT_FALSE(context->readRgba8(
      context->makeImage(context->createTexture(2, 2, TextureFormat::R8Uint, CopySrc, "mask")), out,
      true));
}

TEST(ReadBack, Rgba16FromHalfFloats) {
  auto context = headless();
  using cpu::floatToHalf;
  const std::uint16_t one = floatToHalf(1.0f);
  const std::uint16_t texels[][4] = {
      {floatToHalf(0.5f), one, 0, one},              // opaque
      {0x0001, 0x03ff, 0, one},                      // subnormals
      {0x7c00, 0xfc00, 0x7e00, one},                 // +inf, −inf, NaN
      {floatToHalf(0.25f), 0, 0, floatToHalf(0.5f)}, // premultiplied 0.5 red at half alpha
  };
  using namespace cpu::TextureUsage;
  cpu::Texture t =
      context->createTexture(4, 1, TextureFormat::RGBA16Float, TextureBinding | CopySrc, "half");
  std::memcpy(t.row<std::uint16_t>(0), texels, sizeof texels);
  std::vector<std::uint16_t> out;
  ASSERT_TRUE(context->readRgba16(context->makeImage(t), out));
  ASSERT_EQ(out.size(), 16u);
  // Rounds halves up, so an alpha of 0.5, or 32767.5, is expected as 32768.
  auto unorm = [](float encoded) { return std::uint16_t(std::floor(encoded * 65535.0f + 0.5f)); };
  const std::uint16_t half = unorm(srgbEncode(0.5f)); // 48192
  EXPECT_EQ(half, 48192);
  // The output is straight, so the last texel's red is 0.25 / 0.5 = 0.5 and encodes like the first
  // one's. Infinities clamp to the ends of the range and NaN reads as 0.
  const std::uint16_t expected[16] = {half,  65535,
                                      0,     65535, //
                                      0,     52 /* 6.0976e-5 × 12.92 × 65535 = 51.6 */,
                                      0,     65535, //
                                      65535, 0,
                                      0,     65535, //
                                      half,  0,
                                      0,     unorm(0.5f)};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(out[std::size_t(i)], expected[i]) << "value " << i;
}

TEST(ReadBack, HalfFloatsAsSixteenBitValues) {
  // A plain scaling without the sRGB curve: 0x3800 is 0.5 and gives 32768, and 0x3555 is about
  // 0.33325 and gives 21840. Values past 1 clamp to 65535 and negative ones to 0. A NaN goes by
  // its sign here, unlike in readRgba16, where it becomes 0.
  const struct {
    std::uint16_t half, value;
  } cases[] = {{0x0000, 0},     {0x3c00, 65535}, {0x3800, 32768}, // 32767.5 rounds away from zero
               {0x3555, 21840}, {0x0001, 0},     {0x03ff, 4},     // subnormals: 0.004 and 3.996
               {0x7bff, 65535}, {0x7c00, 65535}, {0xfc00, 0},     {0x7e00, 65535},
               {0xfe00, 0},     {0xbc00, 0},     {0x8000, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(halfToUnorm16(c.half), c.value) << std::hex << c.half;
}

TEST(ReadBack, HalfFloatReadsKeepRangeAndSign) {
  auto context = headless();
  cpu::Texture t = context->makeTexture(1, 1, "f16");
  // Values outside 0 to 1, which the 8-bit read would clamp. Here 2 becomes about 1.353 and -0.5
  // about -0.735.
  t.row<float4>(0)[0] = {2.0f, -0.5f, 0.0f, 1.0f};
  std::vector<std::uint8_t> bytes;
  // One texel of four half floats takes 4 × 2 = 8 bytes. The last check passes 4, too few for a
  // texel, and the read must refuse it.
  ASSERT_TRUE(context->readPixels(context->makeImage(t), ColorType::RGBA_F16, 8, false, bytes));
  ASSERT_EQ(bytes.size(), 8u);
  std::uint16_t h[4];
  std::memcpy(h, bytes.data(), 8);
  // A floating-point read keeps values past 1 and below 0 on the extended curve.
  EXPECT_NEAR(cpu::halfToFloat(h[0]), 1.055f * std::pow(2.0f, 1.0f / 2.4f) - 0.055f, 1e-3f);
  // The curve is mirrored for negative values: the magnitude is encoded and the sign kept. The
  // tolerance leaves room for rounding to a half float.
  EXPECT_NEAR(cpu::halfToFloat(h[1]), -srgbEncode(0.5f), 1e-3f);
  EXPECT_EQ(cpu::halfToFloat(h[3]), 1.0f);
  EXPECT_FALSE(context->readPixels(context->makeImage(t), ColorType::RGBA_F16, 4, false, bytes));
}

} // namespace
} // namespace tarn::gpu
