/*
 * Checks a frame cache held in memory under a byte budget: what an entry costs, how the budget
 * follows from machine memory, which entry is evicted first, and how entries are listed. The tests
 * fill a fresh cache through put and then read its contents and byte count back. Budgets are set
 * from the exact cost of tiny frames, four bytes a pixel plus 32 an entry, so which entry has to
 * go is known in advance. Order matters throughout: every put or successful get changes which
 * entry is oldest, while contains can be asked freely.
 */
#include "preview/frame_cache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarn::render {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Passes a failed allocation on as an empty reference instead of writing through it.
CachedFrameRef frameOf(int width, int height, std::uint8_t fill = 0) {
  auto frame = CachedFrame::make(width, height);
  if (frame) std::memset(frame->data(), fill, frame->byteSize());
  return frame;
}

// The arguments stand in a different order from the key's own fields, so that most tests can vary
// the frame number alone.
FrameKey key(std::int64_t frame, std::uint64_t hash = 1, std::uint64_t comp = 3, int level = 0) {
  return {comp, level, frame, hash};
}

TEST(FrameCache, CostIsPixelBytesAndEntryOverhead) {
  auto hd = frameOf(1920, 1080);
  ASSERT_TRUE(hd);
  EXPECT_EQ(hd->byteSize(), 8294400u);
  // 1920 × 1080 × 4 = 8294400 bytes of pixels, plus 32 for the entry.
  EXPECT_EQ(FrameCache::costOf(*hd), 8294432u);
  FrameCache cache;
  ASSERT_TRUE(cache.put(key(0), hd));
  EXPECT_EQ(cache.used(), 8294432u);
}

TEST(FrameCache, BudgetFromMachineMemory) {
  struct Case {
    std::uint64_t total;
    // In GiB, while the other two are bytes. Zero or less means automatic: 16 GiB less 8 leaves 8,
    // but 8 GiB less 8 leaves nothing and is raised to the 512 MiB floor.
    double reserve;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {0, 0, 2 * GiB},          // memory unknown
      {32 * GiB, 0, 16 * GiB},  // large machine keeps half
      {16 * GiB, 0, 8 * GiB},   // up to 16 GiB keeps 8 GiB
      {8 * GiB, 0, 512 * MiB},  // never below the floor
      {16 * GiB, 4, 12 * GiB},  // a chosen reserve
      {4 * GiB, 4, 512 * MiB},  // a reserve of all memory
      {4 * GiB, -1, 512 * MiB}, // a negative reserve counts as automatic
  };
  for (const Case& c : cases)
    EXPECT_EQ(FrameCache::budgetFor(c.total, c.reserve), c.budget)
        << "total " << c.total << " reserve " << c.reserve;
}

// Two 10×10 frames fit (2 × 432 bytes), a third does not.
constexpr std::uint64_t kTwoSmallFrames = 2 * (400 + 32);

TEST(FrameCache, LeastRecentlyUsedGoesFirst) {
  struct Case {
    const char* name;
    bool touchWithGet; // get(A) refreshes A; contains(A) does not
    bool aStays, bStays;
  };
  const Case cases[] = {{"get", true, true, false}, {"contains", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCache cache;
    cache.setBudget(kTwoSmallFrames);
    const auto a = frameOf(10, 10, 1), b = frameOf(10, 10, 2), cFrame = frameOf(10, 10, 3);
    ASSERT_TRUE(cache.put(key(1), a));
    ASSERT_TRUE(cache.put(key(2), b));
    if (c.touchWithGet) {
      EXPECT_EQ(cache.get(key(1)), a); // the very object, never a copy
    } else {
      EXPECT_TRUE(cache.contains(key(1)));
    }
    // Three frames would need 1296 bytes against a budget of 864, so exactly one of the older two
    // has to go.
    ASSERT_TRUE(cache.put(key(3), cFrame));
    EXPECT_EQ(cache.contains(key(1)), c.aStays);
    EXPECT_EQ(cache.contains(key(2)), c.bStays);
    EXPECT_TRUE(cache.contains(key(3)));
    EXPECT_EQ(cache.used(), kTwoSmallFrames);
  }
}

TEST(FrameCache, MissChangesNothing) {
  FrameCache cache;
  cache.setBudget(kTwoSmallFrames);
  ASSERT_TRUE(cache.put(key(1), frameOf(10, 10)));
  ASSERT_TRUE(cache.put(key(2), frameOf(10, 10)));
  // The miss must neither add an entry nor alter the order, so key 1 is still the oldest when the
  // third frame needs room.
  EXPECT_EQ(cache.get(key(9)), nullptr);
  ASSERT_TRUE(cache.put(key(3), frameOf(10, 10)));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_TRUE(cache.contains(key(2)));
}

TEST(FrameCache, ReplacingAKeyChargesTheNewSizeAndRefreshesIt) {
  FrameCache cache;
  ASSERT_TRUE(cache.put(key(1), frameOf(20, 20)));
  ASSERT_TRUE(cache.put(key(2), frameOf(10, 10)));
  const std::uint64_t before = cache.used();
  ASSERT_TRUE(cache.put(key(1), frameOf(10, 10)));
  // Use falls from 1632 + 432 = 2064 to 864 bytes. The 32 bytes of overhead are charged both
  // before and after, so they cancel out.
  EXPECT_EQ(before - cache.used(), 1600u - 400u);
  EXPECT_EQ(cache.size(), 2u);
  // Key 1 is now the most recent: lowering the budget to one frame keeps it.
  cache.setBudget(432);
  EXPECT_TRUE(cache.contains(key(1)));
  EXPECT_FALSE(cache.contains(key(2)));
}

TEST(FrameCache, RefusalsAndZeroBudget) {
  FrameCache cache;
  EXPECT_FALSE(cache.put(key(1), nullptr));
  // Room for one 432-byte frame, but not for a 20 × 20 one at 1632.
  cache.setBudget(1000);
  ASSERT_TRUE(cache.put(key(1), frameOf(10, 10)));
  // Larger than the whole budget: refused, and nothing evicted for it.
  EXPECT_FALSE(cache.put(key(2), frameOf(20, 20)));
  EXPECT_TRUE(cache.contains(key(1)));
  // Lowering the budget evicts at once, without waiting for the next put.
  cache.setBudget(0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.used(), 0u);
  // Even one pixel costs 36 bytes.
  EXPECT_FALSE(cache.put(key(3), frameOf(1, 1)));
  cache.setBudget(1000);
  EXPECT_TRUE(cache.put(key(3), frameOf(1, 1)));
}

TEST(FrameCache, EvictedFrameStaysValidForItsHolders) {
  FrameCache cache;
  cache.setBudget(432);
  auto held = frameOf(10, 10, 0x5a);
  ASSERT_TRUE(cache.put(key(1), held));
  // The budget holds a single frame, so this evicts key 1. The reference in held keeps its pixels
  // alive, down to the last of the 400 bytes.
  ASSERT_TRUE(cache.put(key(2), frameOf(10, 10)));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_EQ(held->data()[399], 0x5a);
}

TEST(FrameCache, CachedFramesOfOneCompositionAndLevelInKeyOrder) {
  FrameCache cache;
  const std::uint64_t c = 7;
  for (std::int64_t f : {7, -5, 0})
    ASSERT_TRUE(cache.put(key(f, 20, c, 1), frameOf(1, 1)));
  // Stored after hash 20 but listed before it, so insertion order cannot pass for key order.
  ASSERT_TRUE(cache.put(key(7, 10, c, 1), frameOf(1, 1)));
  ASSERT_TRUE(cache.put(key(3, 1, c, 0), frameOf(1, 1)));
  ASSERT_TRUE(cache.put(key(4, 1, c, 2), frameOf(1, 1)));
  // With levels 0 and 2 above, this surrounds the wanted entries with near neighbours that the
  // listing must leave out.
  ASSERT_TRUE(cache.put(key(5, 1, c + 1, 1), frameOf(1, 1)));
  // The largest hash sorts last, so unsigned comparison shows.
  ASSERT_TRUE(cache.put(key(7, ~std::uint64_t{0}, c, 1), frameOf(1, 1)));
  using List = std::vector<std::pair<std::int64_t, std::uint64_t>>;
  EXPECT_EQ(cache.cachedFrames(c, 1),
            (List{{-5, 20}, {0, 20}, {7, 10}, {7, 20}, {7, ~std::uint64_t{0}}}));
  EXPECT_TRUE(cache.cachedFrames(c, 3).empty());
  cache.clear();
  EXPECT_TRUE(cache.cachedFrames(c, 1).empty());
  EXPECT_EQ(cache.used(), 0u);
  // Clearing drops the entries and their charge but leaves the budget alone.
  EXPECT_EQ(cache.budget(), FrameCache::kDefaultBudget);
}

} // namespace
} // namespace tarn::render
