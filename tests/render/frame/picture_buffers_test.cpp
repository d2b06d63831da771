#include "render/frame/picture_buffers.h"

#include <gtest/gtest.h>

namespace tarn::render {
namespace {

gfx::ImageInfo floats(int w, int h) {
  return {w, h, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul};
}

TEST(PictureBuffers, ALetGoBufferServesPicturesOfAnySizeItHolds) {
  PictureBuffers buffers;
  std::shared_ptr<gfx::Pixels> first = buffers.take(floats(640, 360), 0);
  ASSERT_TRUE(first);
  const std::byte* storage = first->bytes.data();
  // Still held: the next picture gets storage of its own.
  std::shared_ptr<gfx::Pixels> second = buffers.take(floats(320, 180), 0);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  second.reset();
  first.reset();
  // Let go of, the larger one serves a smaller picture; the smaller one,
  // a picture of its own size; both with the asked size and rows.
  const struct { int w, h; } sizes[] = {{480, 270}, {320, 180}, {640, 360}, {17, 5}};
  for (const auto& size : sizes) {
    std::shared_ptr<gfx::Pixels> again = buffers.take(floats(size.w, size.h), 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->info.width, size.w);
    EXPECT_EQ(again->info.height, size.h);
    EXPECT_EQ(again->bytes.size(), again->info.byteSize());
    if (size.w == 640 || size.w == 480) {
      EXPECT_EQ(again->bytes.data(), storage);
    }
  }
  EXPECT_EQ(buffers.count(), 2u);
}

TEST(PictureBuffers, AnOutgrownBufferIsReplacedNotAdded) {
  PictureBuffers buffers;
  buffers.take(floats(320, 180), 0);
  std::shared_ptr<gfx::Pixels> larger = buffers.take(floats(1280, 720), 0);
  ASSERT_TRUE(larger);
  EXPECT_EQ(buffers.count(), 1u);
  EXPECT_EQ(buffers.keptBytes(), larger->info.byteSize());
}

TEST(PictureBuffers, PicturesBeyondTheKeptBuffersStillGetStorage) {
  PictureBuffers buffers(3);
  std::vector<std::shared_ptr<gfx::Pixels>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(buffers.take(floats(64, 64 + i), 0));
    ASSERT_TRUE(held.back());
    for (int j = 0; j < i; ++j)
      EXPECT_NE(held[std::size_t(j)].get(), held.back().get());
  }
  EXPECT_EQ(buffers.count(), 3u);
  EXPECT_FALSE(buffers.take(floats(0, 64), 0));
}

TEST(PictureBuffers, FromTheKeptAloneNoneWhileTheOneKeptIsHeld) {
  // The renderer's waiting result: it puts the frame's waiting draws down
  // when the one buffer is still held by them.
  PictureBuffers buffers(1);
  std::shared_ptr<gfx::Pixels> waiting = buffers.takeKept(floats(200, 100), 0);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(buffers.takeKept(floats(100, 100), 0));
  const std::byte* storage = waiting->bytes.data();
  waiting.reset();
  std::shared_ptr<gfx::Pixels> next = buffers.takeKept(floats(100, 100), 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes.data(), storage);
  EXPECT_EQ(buffers.count(), 1u);
}

TEST(PictureBuffers, PurgeLetsGoOfIdleBuffersNoOneHolds) {
  PictureBuffers buffers;
  std::shared_ptr<gfx::Pixels> first = buffers.take(floats(256, 256), 1);
  std::shared_ptr<gfx::Pixels> held = buffers.take(floats(128, 128), 1);
  first.reset();
  buffers.take(floats(64, 64), 5); // the first buffer, taken again later
  EXPECT_EQ(buffers.purge(3), 0u);
  EXPECT_EQ(buffers.count(), 2u);
  EXPECT_EQ(buffers.purge(10), std::size_t(256) * 256 * 16);
  EXPECT_EQ(buffers.count(), 1u);
  held.reset();
  EXPECT_EQ(buffers.purge(10), std::size_t(128) * 128 * 16);
  EXPECT_EQ(buffers.count(), 0u);
}

} // namespace
} // namespace tarn::render
