// Freed pixel buffers wait for reuse within a byte bound and leave once no
// picture of their size came for them.
#include "gfx/image.h"
#include "gfx/pixel_pool.h"
#include "process_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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
  releaseIdlePixelMemory();
}

TEST(PixelPool, FreedPicturesOfManySizesStayWithinTheBound) {
  releaseAllIdle();
  // Pictures of 24 sizes a session stopped drawing (a viewer resized step
  // by step), 16 MiB each: the pool keeps no more than its bound of them
  // (the floor, or more where an earlier frame held more at once).
  const std::size_t bound = pixelPoolStats().limit;
  ASSERT_GE(bound, kPixelPoolLimit);
  ASSERT_LT(bound, std::size_t{24} << 24) << "an earlier frame held every size at once";
  for (int i = 0; i < 24; ++i) {
    ASSERT_NE(Pixels::make(rgba8(2048, 2048 + i)), nullptr);
    ASSERT_LE(pixelPoolStats().idleBytes, bound) << "after picture " << i;
  }
  EXPECT_GT(pixelPoolStats().idleBytes, bound / 2);
  releaseAllIdle();
  EXPECT_EQ(pixelPoolStats().idleBytes, 0u);
  EXPECT_EQ(pixelPoolStats().idleBuffers, 0u);
}

// A frame whose pictures together pass the floor: everything it frees
// waits for the next frame, which then takes every buffer from the pool
// instead of fresh pages. A budget below that lets the oldest go.
TEST(PixelPool, AFrameLargerThanTheFloorIsServedAgainWithinTheBudget) {
  releaseAllIdle();
  constexpr int kPictures = 20; // 16 MiB each: 320 MiB, past the 256 MiB floor
  const std::size_t frameBytes = std::size_t{kPictures} * 2048 * 2048 * 4;
  ASSERT_GT(frameBytes, kPixelPoolLimit);
  const auto drawFrame = [] {
    std::vector<std::shared_ptr<Pixels>> pictures;
    for (int i = 0; i < kPictures; ++i)
      pictures.push_back(Pixels::make(rgba8(2048, 2048 + i % 4)));
    return pictures;
  };
  // Sizes differ by a few rows: the frame's bytes, not 20 × 16 MiB exactly.
  std::size_t drawn = 0;
  for (const auto& p : drawFrame())
    drawn += p->bytes.capacity();
  EXPECT_EQ(pixelPoolStats().idleBytes, drawn);
  EXPECT_EQ(pixelPoolStats().idleBuffers, std::size_t{kPictures});
  EXPECT_GE(pixelPoolStats().limit, drawn);
  {
    const auto again = drawFrame();
    EXPECT_EQ(pixelPoolStats().idleBuffers, 0u) << "the second frame took fresh pages";
  }
  EXPECT_EQ(pixelPoolStats().idleBytes, drawn);

  setPixelPoolBudget(std::size_t{100} << 20);
  EXPECT_EQ(pixelPoolStats().limit, std::size_t{100} << 20);
  EXPECT_LE(pixelPoolStats().idleBytes, std::size_t{100} << 20);
  EXPECT_GT(pixelPoolStats().idleBytes, std::size_t{80} << 20); // only the excess went
  drawFrame();
  EXPECT_LE(pixelPoolStats().idleBytes, std::size_t{100} << 20);
  setPixelPoolBudget(0);
  EXPECT_EQ(pixelPoolStats().limit,
            std::min(defaultPixelPoolBudget(), std::max(kPixelPoolLimit, drawn)));
  releaseAllIdle();
}

// Idle buffers never raise the process's peak: beside pictures that hold
// storage of other sizes, they and the pictures stay within what a frame
// held at most (or the floor), the oldest idle ones going first.
TEST(PixelPool, IdleBuffersMakeRoomForPicturesInUse) {
  releaseAllIdle();
  constexpr int kPictures = 20; // 16 MiB each: past the floor
  {
    std::vector<std::shared_ptr<Pixels>> frame;
    for (int i = 0; i < kPictures; ++i)
      frame.push_back(Pixels::make(rgba8(2048, 2048)));
  }
  const std::size_t bound = pixelPoolStats().limit; // nothing in use now
  ASSERT_GE(pixelPoolStats().idleBytes, std::size_t{kPictures} << 24);
  // Pictures of another size, 8 MiB each, until they alone pass the bound.
  std::vector<std::shared_ptr<Pixels>> held;
  std::size_t lent = 0;
  while (lent <= bound) {
    held.push_back(Pixels::make(rgba8(2048, 1024)));
    ASSERT_NE(held.back(), nullptr);
    lent += held.back()->bytes.capacity();
    ASSERT_LE(pixelPoolStats().idleBytes + lent, std::max(bound, lent)) << held.size();
  }
  EXPECT_EQ(pixelPoolStats().idleBytes, 0u);
  // Freed, they wait for the next pictures of their size.
  held.clear();
  EXPECT_GE(pixelPoolStats().idleBytes, lent);
  releaseAllIdle();
}

TEST(PixelPool, BuffersIdleLongerThanAskedLeaveAndOthersStayForReuse) {
  releaseAllIdle();
  tarn::testing::ScopedProcessClock clock(100);
  Pixels::make(rgba8(1024, 512)).reset();
  clock.advance(10);
  Pixels::make(rgba8(1024, 600)).reset();
  ASSERT_EQ(pixelPoolStats().idleBuffers, 2u);

  // Idle for 10 and 0 seconds: a 10-second limit keeps both (a buffer
  // goes only once idle for longer), a 5-second limit takes the older.
  EXPECT_EQ(releasePixelMemoryIdleFor(10), 0u);
  EXPECT_EQ(pixelPoolStats().idleBuffers, 2u);
  // It answers what it freed, for the caller to hand the heap back.
  const std::size_t idleBefore = pixelPoolStats().idleBytes;
  const std::size_t freed = releasePixelMemoryIdleFor(5);
  EXPECT_GE(freed, std::size_t{1024} * 512 * 4);
  EXPECT_EQ(pixelPoolStats().idleBytes + freed, idleBefore);
  EXPECT_EQ(pixelPoolStats().idleBuffers, 1u);
  EXPECT_GE(pixelPoolStats().idleBytes, std::size_t{1024} * 600 * 4);

  // The one that stayed serves the next picture of its size.
  auto again = Pixels::make(rgba8(1024, 600));
  EXPECT_EQ(pixelPoolStats().idleBuffers, 0u);
  again.reset();
  releaseAllIdle();
}

// Whether every page inside [at, at + bytes) is mapped in the process.
bool mapped(const std::byte* at, std::size_t bytes) {
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(page - 1);
  std::vector<unsigned char> pages((end - begin) / page);
  errno = 0;
  const int r = mincore(reinterpret_cast<void*>(begin), end - begin, pages.data());
  return r == 0 || errno != ENOMEM;
}

// A large buffer freed in a heap stays there, resident, for as long as
// anything above it lives; one the pool does not keep leaves the process.
TEST(PixelPool, LargeBuffersThePoolLetsGoLeaveTheProcess) {
  // The program serves buffers up to 32 MiB from its heaps (see
  // core::keepFreedBuffers).
  ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 32 << 20), 1);
  releaseAllIdle();
  setPixelPoolBudget(1); // nothing waits for reuse
  struct Case {
    int width, height;
  };
  const Case cases[] = {
      {3840, 2160}, // a 4K frame, 31.6 MiB
      {2048, 2048}, // 16 MiB, the least mapped apart
  };
  for (const Case& c : cases) {
    std::shared_ptr<Pixels> picture = Pixels::make(rgba8(c.width, c.height));
    ASSERT_NE(picture, nullptr);
    // Something allocated after it keeps the heap from shrinking over it.
    auto above = std::make_unique<std::byte[]>(4096);
    const std::byte* at = picture->bytes.data();
    const std::size_t bytes = picture->bytes.capacity();
    ASSERT_TRUE(mapped(at, bytes));
    picture.reset();
    EXPECT_EQ(pixelPoolStats().idleBuffers, 0u);
    EXPECT_FALSE(mapped(at, bytes)) << c.width << "x" << c.height;
  }
  setPixelPoolBudget(0);
}

} // namespace
} // namespace tarn::gfx
