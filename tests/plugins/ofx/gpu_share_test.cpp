/*
 * Checks what happens to plug-in rendering on a machine without GPU drivers: zero copy is refused
 * with a reason, and a plug-in that declares CUDA still renders on the processor. The second test
 * encodes and submits frame after frame on the shared context, then reads both the output texture
 * and the timing log written to a temporary folder. Both tests change environment variables, which
 * belong to the whole process.
 */
#include "effects/effect_fixture.h"
#include "plugins/ofx/effect.h"
#include "plugins/ofx/gpu_share.h"
#include "temp_folder.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tarn::ofx {
namespace {

using effects::test::context;
using effects::test::picture;
using gpu::cpu::float4;

TEST(OfxGpuShare, NoDriverIsReadyAndZeroCopyRefusesWithItsReason) {
  EXPECT_FALSE(cudaDriver().ready);
  EXPECT_FALSE(openClDriver().ready);
  // Decided once per process: with the switch unset the reason is the
  // missing driver, whatever is set later.
  ::unsetenv("TARN_OFX_ZERO_COPY");
  testing::FreshBinary fresh;
  PluginInfo info;
  info.binary = fresh.path();
  info.index = testing::kTint;
  OfxEffect effect(context(), info);
  EXPECT_FALSE(setUpZeroCopy(effect));
  EXPECT_EQ(zeroCopyStatus(), "no CUDA");
  ::setenv("TARN_OFX_ZERO_COPY", "0", 1);
  EXPECT_FALSE(setUpZeroCopy(effect));
  EXPECT_EQ(zeroCopyStatus(), "no CUDA");
  // A later failure must not replace the reason already recorded.
  failZeroCopy("nothing to share");
  EXPECT_EQ(zeroCopyStatus(), "no CUDA"); // the set-up's refusal comes first
  ::unsetenv("TARN_OFX_ZERO_COPY");
}

TEST(OfxGpuShare, APluginDeclaringCudaRendersOnTheProcessorAndLogsEvery30Frames) {
  tarn::testing::TempDir temp;
  const char* oldTemp = std::getenv("TMPDIR");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string kept = oldTemp ? oldTemp : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  setPerfLog(true);

  testing::FreshBinary fresh;
  PluginInfo info;
  info.binary = fresh.path();
  info.index = testing::kTint;
  info.id = "com.tarn.test.tint";
  info.cuda = true;
  OfxEffect effect(context(), info);
  core::SceneEffect fx;
  fx.id = 5;
  fx.boundsWidth = fx.boundsHeight = 8;
  const wgpu::Texture source = picture(8, 8, [](int, int) { return float4{1, 0, 0, 1}; });
  const wgpu::Texture out = picture(8, 8, [](int, int) { return float4{}; });
  const std::string log = (temp.path() / "tarn_ofx_perf.txt").string();
  // With a line every 30 frames, 61 frames give lines at 30 and 60; a third would need frame 90.
  for (int frame = 1; frame <= 61; ++frame) {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    effect.encode(encoder, fx, 1.0, source, out, {});
    context().queue().submit(encoder.finish());
    // One frame short of the first line, the file must not even exist.
    if (frame == 29) {
      EXPECT_FALSE(std::ifstream(log).good());
    }
  }
  setPerfLog(false);
  if (oldTemp)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");

  EXPECT_FLOAT_EQ(effects::test::texel(out, 4, 4).y, 1.0f); // the tint's green
  std::ifstream in(log);
  std::string first, second, third;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, third));
  // A result of 0 from rfind with start 0 means that the line begins with this text.
  EXPECT_EQ(first.rfind("com.tarn.test.tint 8x8 CPU ms: gpu wait + read ", 0), 0u) << first;
  EXPECT_NE(first.find(", CPU plug-in "), std::string::npos) << first;
}

} // namespace
} // namespace tarn::ofx
