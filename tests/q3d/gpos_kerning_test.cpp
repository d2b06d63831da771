#include "q3d/gpos_kerning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::q3d {
namespace gpos_kerning_test {
namespace {

// Writes big-endian tables; offsets are patched once their targets exist.
struct Writer {
  std::vector<std::uint8_t> b;
  std::size_t u16(std::uint32_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
    return b.size() - 2;
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void s16(int v) { u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
  void patch(std::size_t at, std::size_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
  }
};

// Pair format 1 covering glyphs 5 and 9 (x advance, plus a y placement
// before it to check the record layout), pair format 2 over classes, and
// the same format 1 again behind an extension lookup.
std::vector<std::uint8_t> makeGpos(bool extension) {
  Writer w;
  w.u16(1);
  w.u16(0);
  w.u16(0);
  w.u16(0);
  const std::size_t lookupListAt = w.u16(0);
  const std::size_t list = w.b.size();
  w.patch(lookupListAt, list);
  w.u16(1);
  const std::size_t lookupOffset = w.u16(0);
  const std::size_t lookup = w.b.size();
  w.patch(lookupOffset, lookup - list);
  w.u16(extension ? 9 : 2);
  w.u16(0);
  w.u16(extension ? 1 : 2);
  const std::size_t sub1Offset = w.u16(0);
  const std::size_t sub2Offset = extension ? 0 : w.u16(0);
  std::size_t sub1 = w.b.size();
  if (extension) {
    w.u16(1);
    w.u16(2);
    w.u32(8);
    w.patch(sub1Offset, sub1 - lookup);
    sub1 += 8;
  } else {
    w.patch(sub1Offset, sub1 - lookup);
  }
  // Format 1: value format 1 = y placement (2) | x advance (4), format 2 none.
  w.u16(1);
  const std::size_t cov1 = w.u16(0);
  w.u16(0x0006);
  w.u16(0);
  w.u16(2);
  const std::size_t set5 = w.u16(0);
  const std::size_t set9 = w.u16(0);
  w.patch(cov1, w.b.size() - sub1);
  w.u16(1);
  w.u16(2);
  w.u16(5);
  w.u16(9);
  w.patch(set5, w.b.size() - sub1);
  w.u16(2);
  w.u16(7);
  w.s16(11);
  w.s16(-50);
  w.u16(8);
  w.s16(0);
  w.s16(-60);
  w.patch(set9, w.b.size() - sub1);
  w.u16(1);
  w.u16(3);
  w.s16(0);
  w.s16(20);
  if (extension) return w.b;
  // Format 2: first glyphs 10..12 by a range coverage; classes of first
  // glyphs 10, 11, 12 are 1, 2, 1; second glyphs 20..21 are class 1.
  const std::size_t sub2 = w.b.size();
  w.patch(sub2Offset, sub2 - lookup);
  w.u16(2);
  const std::size_t cov2 = w.u16(0);
  w.u16(0x0004);
  w.u16(0);
  const std::size_t def1 = w.u16(0);
  const std::size_t def2 = w.u16(0);
  w.u16(3);
  w.u16(2);
  for (int v : {0, 0, 0, -30, 0, 40})
    w.s16(v);
  w.patch(cov2, w.b.size() - sub2);
  w.u16(2);
  w.u16(1);
  w.u16(10);
  w.u16(12);
  w.u16(0);
  w.patch(def1, w.b.size() - sub2);
  w.u16(1);
  w.u16(10);
  w.u16(3);
  w.u16(1);
  w.u16(2);
  w.u16(1);
  w.patch(def2, w.b.size() - sub2);
  w.u16(2);
  w.u16(1);
  w.u16(20);
  w.u16(21);
  w.u16(1);
  return w.b;
}

TEST(Q3dGposKerning, ReadsPairAdjustmentsOfBothFormats) {
  const std::vector<std::uint8_t> gpos = makeGpos(false);
  const std::vector<std::uint8_t> ext = makeGpos(true);
  const struct {
    std::uint16_t first, second;
    std::optional<std::int32_t> advance, throughExtension;
  } cases[] = {
      {5, 7, -50, -50}, {5, 8, -60, -60},  {9, 3, 20, 20},
      {5, 3, {}, {}}, // covered first glyph, no pair
      {6, 7, {}, {}},   {10, 20, -30, {}}, {12, 21, -30, {}},
      {11, 20, 40, {}}, {11, 22, 0, {}}, // a class pair counts even when its value is 0
      {13, 20, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gposPairAdvance(gpos, c.first, c.second), c.advance) << c.first << ' ' << c.second;
    EXPECT_EQ(gposPairAdvance(ext, c.first, c.second), c.throughExtension)
        << c.first << ' ' << c.second;
  }
}

TEST(Q3dGposKerning, DamagedTablesGiveZeroWithoutReadingPastTheEnd) {
  const std::vector<std::uint8_t> gpos = makeGpos(false);
  // Every shorter table is read only within its own bytes (the sanitizer
  // build checks the reads): a pair reads its whole value or 0, never a
  // value made of other bytes.
  for (std::size_t keep = 0; keep < gpos.size(); ++keep) {
    const std::vector<std::uint8_t> cut(gpos.begin(), gpos.begin() + std::ptrdiff_t(keep));
    for (std::uint16_t first : {5, 9, 10, 11})
      for (std::uint16_t second : {3, 7, 20}) {
        const std::optional<std::int32_t> v = gposPairAdvance(cut, first, second);
        EXPECT_TRUE(!v || *v == 0 || v == gposPairAdvance(gpos, first, second))
            << keep << ": " << first << ' ' << second << " read " << v.value_or(-1);
      }
  }
  EXPECT_EQ(gposPairAdvance(gpos, 11, 21), 40); // the whole table still reads
  // Offsets pointing far outside, and a wrong version.
  std::vector<std::uint8_t> wild = gpos;
  wild[8] = 0xFF;
  EXPECT_EQ(gposPairAdvance(wild, 5, 7), std::nullopt);
  std::vector<std::uint8_t> version = gpos;
  version[1] = 2;
  EXPECT_EQ(gposPairAdvance(version, 5, 7), std::nullopt);
}

} // namespace
} // namespace gpos_kerning_test
} // namespace tarn::q3d
