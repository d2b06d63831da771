// Freed pixel buffers wait for reuse within a byte bound and leave once no
// picture of their size came for them.
#include "gfx/image.h"
#include "gfx/pixel_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarn::gfx {
namespace {

ImageInfo rgba8(int width, int height) {
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = PixelFormat::RGBA8;
  return info;
}

void releaseAllIdle() {
  releasePixelMemoryIdleSince(std::chrono::steady_clock::now() + std::chrono::hours(1));
}

TEST(PixelPool, FreedPicturesOfManySizesStayWithinTheBound) {
  releaseAllIdle();
  // Pictures of 24 sizes a session stopped drawing (a viewer resized step
  // by step), 16 MiB each: the pool keeps no more than its bound of them.
  for (int i = 0; i < 24; ++i) {
    ASSERT_NE(Pixels::make(rgba8(2048, 2048 + i)), nullptr);
    ASSERT_LE(pixelPoolStats().idleBytes, kPixelPoolLimit) << "after picture " << i;
  }
  EXPECT_GT(pixelPoolStats().idleBytes, kPixelPoolLimit / 2);
  releaseAllIdle();
  EXPECT_EQ(pixelPoolStats().idleBytes, 0u);
  EXPECT_EQ(pixelPoolStats().idleBuffers, 0u);
}

TEST(PixelPool, BuffersIdleSinceBeforeTheCutoffLeaveAndOthersStayForReuse) {
  releaseAllIdle();
  Pixels::make(rgba8(1024, 512)).reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto cutoff = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Pixels::make(rgba8(1024, 600)).reset();
  ASSERT_EQ(pixelPoolStats().idleBuffers, 2u);

  releasePixelMemoryIdleSince(cutoff);
  EXPECT_EQ(pixelPoolStats().idleBuffers, 1u);
  EXPECT_GE(pixelPoolStats().idleBytes, std::size_t{1024} * 600 * 4);

  // The one that stayed serves the next picture of its size.
  auto again = Pixels::make(rgba8(1024, 600));
  EXPECT_EQ(pixelPoolStats().idleBuffers, 0u);
  again.reset();
  releaseAllIdle();
}

} // namespace
} // namespace tarn::gfx
