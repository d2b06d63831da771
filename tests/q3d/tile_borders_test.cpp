#include "q3d/tile_borders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::q3d {
namespace tile_borders_test {
namespace {

// Every ring sample of every tile gets a place of its own, and the places
// fill the storage without a gap: a sample kept by one tile is never
// overwritten by another's.
TEST(TileBorders, RingSamplesHavePlacesOfTheirOwn) {
  const struct {
    std::int32_t tileSize, reach, ring;
  } cases[] = {{48, 2, 4},   {48, 4, 8}, {48, 8, 16}, {48, 16, 24},
               {48, 48, 24}, {6, 1, 2},  {7, 2, 4}};
  for (const auto& c : cases) {
    constexpr std::int32_t tilesX = 3, tilesY = 2;
    TileBorders borders;
    ASSERT_TRUE(borders.prepare(tilesX, tilesY, c.tileSize, c.reach, true, std::size_t{1} << 30));
    EXPECT_EQ(borders.ring(), c.ring) << c.tileSize << " / " << c.reach;
    std::vector<int> seen;
    std::size_t ringSamples = 0;
    for (std::int32_t tile = 0; tile < tilesX * tilesY; ++tile)
      for (std::int32_t ly = 0; ly < c.tileSize; ++ly)
        for (std::int32_t lx = 0; lx < c.tileSize; ++lx) {
          const bool edge =
              lx < c.ring || ly < c.ring || lx >= c.tileSize - c.ring || ly >= c.tileSize - c.ring;
          ASSERT_EQ(borders.inRing(lx, ly), edge) << lx << "," << ly;
          if (!edge) continue;
          ++ringSamples;
          const std::size_t at = borders.at(tile, lx, ly);
          if (at >= seen.size()) seen.resize(at + 1, 0);
          ++seen[at];
        }
    EXPECT_EQ(seen.size(), ringSamples) << c.tileSize << " / " << c.reach;
    for (std::size_t i = 0; i < seen.size(); ++i)
      ASSERT_EQ(seen[i], 1) << c.tileSize << " / " << c.reach << " at " << i;
  }
}

TEST(TileBorders, RefusesWhatExceedsTheBudget) {
  // 48-sample tiles with a ring of 4: 704 samples a tile, 16 bytes each, 8
  // more with depth.
  const struct {
    bool depth;
    std::size_t budget;
    bool kept;
  } cases[] = {{false, 10 * 704 * 16, true},
               {false, 10 * 704 * 16 - 1, false},
               {true, 10 * 704 * 24, true},
               {true, 10 * 704 * 24 - 1, false}};
  for (const auto& c : cases) {
    TileBorders borders;
    EXPECT_EQ(borders.prepare(5, 2, 48, 2, c.depth, c.budget), c.kept) << c.budget;
    EXPECT_EQ(borders.ring(), c.kept ? 4 : 0) << c.budget;
  }
}

} // namespace
} // namespace tile_borders_test
} // namespace tarn::q3d
