#include "render/frame/picture_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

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

// Whether every byte of the picture is zero.
bool allZero(const gfx::Pixels& pixels) {
  return std::all_of(pixels.bytes.begin(), pixels.bytes.end(),
                     [](std::byte b) { return b == std::byte{0}; });
}

// Sets every byte of the texels of `r` (the whole picture when null).
void scribble(gfx::Pixels& pixels, const gfx::IRect* r = nullptr) {
  const gfx::IRect all{0, 0, pixels.info.width, pixels.info.height};
  const gfx::IRect in = r ? r->intersect(all) : all;
  for (int y = in.top; y < in.bottom; ++y)
    std::memset(pixels.row(y) + std::size_t(in.left) * 16, 0x5a, std::size_t(in.width()) * 16);
}

TEST(PictureBuffers, ATakenClearPictureIsZeroWhateverTheLastOneWrote) {
  // Each step writes its picture where it said it would (or all of it),
  // lets go of it, and the next picture of another shape must read as zero
  // everywhere: larger, smaller, wider, from storage taken whole before, and
  // a picture grown past the kept buffer.
  struct Step {
    int w, h;
    std::optional<gfx::IRect> within;
    bool kept = false; // taken by takeKept, so written anywhere
  };
  const Step steps[] = {
      {300, 200, gfx::IRect{100, 80, 140, 120}},    {320, 240, gfx::IRect{0, 0, 320, 240}},
      {400, 100, gfx::IRect{390, 95, 500, 300}},    {100, 400, std::nullopt},
      {200, 200, gfx::IRect{10, 10, 20, 20}, true}, {320, 240, gfx::IRect{-5, -5, 3, 3}},
      {640, 480, gfx::IRect{600, 400, 640, 480}},   {320, 240, gfx::IRect{0, 0, 0, 0}},
      {640, 480, gfx::IRect{0, 0, 1, 1}},
  };
  PictureBuffers buffers(1);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    std::shared_ptr<gfx::Pixels> pixels =
        step.kept
            ? buffers.takeKept(floats(step.w, step.h), 0)
            : buffers.takeClear(floats(step.w, step.h), 0, step.within ? &*step.within : nullptr);
    ASSERT_TRUE(pixels) << i;
    if (!step.kept) {
      EXPECT_TRUE(allZero(*pixels)) << "step " << i;
    }
    scribble(*pixels, step.kept || !step.within ? nullptr : &*step.within);
  }
  std::shared_ptr<gfx::Pixels> last = buffers.takeClear(floats(640, 480), 0);
  EXPECT_TRUE(allZero(*last));
}

TEST(PictureBuffers, ATakenClearPictureBeyondTheKeptBuffersIsZeroToo) {
  PictureBuffers buffers(1);
  std::shared_ptr<gfx::Pixels> held = buffers.takeClear(floats(64, 64), 0);
  scribble(*held);
  std::shared_ptr<gfx::Pixels> other = buffers.takeClear(floats(64, 64), 0);
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), held.get());
  EXPECT_TRUE(allZero(*other));
}

} // namespace
} // namespace tarn::render
