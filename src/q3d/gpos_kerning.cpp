/*
 * Looks up the kerning of one glyph pair by walking the raw bytes of a GPOS table. gposPairAdvance
 * goes through the lookup list in order, unwraps extension subtables and hands each pair subtable
 * to pairSubtable, which finds the first glyph by coverage and the second by glyph number or
 * class. Reads go through Table, whose empty result for a position past the end is passed up as
 * "not found". The script and feature lists are not consulted, and nothing is kept between calls.
 */
#include "q3d/gpos_kerning.h"

#include <algorithm>
#include <bit>

namespace tarn::q3d {

namespace {

// Big-endian reads that answer nothing past the end.
struct Table {
  // A view, not a copy: the font bytes must stay in place during the call.
  std::span<const std::uint8_t> bytes;

  std::optional<std::uint32_t> u16(std::size_t at) const {
    // The first test keeps the subtraction from wrapping. In a table of 10 bytes, position 8 can
    // be read and position 9 cannot.
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return std::uint32_t(bytes[at]) << 8 | bytes[at + 1];
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    auto hi = u16(at), lo = u16(at + 2);
    if (!hi || !lo) return std::nullopt;
    return *hi << 16 | *lo;
  }
};

// The bit for the x advance in a value format; the bits below it stand for x and y placement.
constexpr std::uint32_t kXAdvance = 0x0004;
// Lookup lists and subtables a real face never comes near.
constexpr std::uint32_t kMaxLookups = 4096;
constexpr std::uint32_t kMaxSubtables = 4096;

// The coverage index of a glyph, or nothing.
std::optional<std::uint32_t> coverageIndex(const Table& t, std::size_t at, std::uint32_t glyph) {
  auto format = t.u16(at), count = t.u16(at + 2);
  if (!format || !count) return std::nullopt;
  if (*format == 1) {
    // The binary searches here rely on the sorted order that the format demands. On unsorted data
    // they may miss a glyph, but they still end, as the interval shrinks at each step.
    std::uint32_t lo = 0, hi = *count;
    while (lo < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      auto g = t.u16(at + 4 + std::size_t(mid) * 2);
      if (!g) return std::nullopt;
      if (*g == glyph) return mid;
      if (*g < glyph)
        lo = mid + 1;
      else
        hi = mid;
    }
  } else if (*format == 2) {
    std::uint32_t lo = 0, hi = *count;
    while (lo < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      const std::size_t rec = at + 4 + std::size_t(mid) * 6;
      auto start = t.u16(rec), end = t.u16(rec + 2), index = t.u16(rec + 4);
      if (!start || !end || !index) return std::nullopt;
      if (glyph < *start)
        hi = mid;
      else if (glyph > *end)
        lo = mid + 1;
      else
        return *index + (glyph - *start);
    }
  }
  return std::nullopt;
}

// Class 0 is the format's class for glyphs not listed, so an unreadable or unknown class table
// gives the same answer as an absent glyph.
std::uint32_t glyphClass(const Table& t, std::size_t at, std::uint32_t glyph) {
  auto format = t.u16(at);
  if (format == 1u) {
    auto start = t.u16(at + 2), count = t.u16(at + 4);
    // `glyph < *start` is tested before the unsigned subtraction. With start 100 and count 5,
    // glyph 104 is inside and 105 is not.
    if (!start || !count || glyph < *start || glyph - *start >= *count) return 0;
    return t.u16(at + 6 + std::size_t(glyph - *start) * 2).value_or(0);
  }
  if (format == 2u) {
    auto count = t.u16(at + 2);
    if (!count) return 0;
    std::uint32_t lo = 0, hi = *count;
    while (lo < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      const std::size_t rec = at + 4 + std::size_t(mid) * 6;
      auto start = t.u16(rec), end = t.u16(rec + 2), cls = t.u16(rec + 4);
      if (!start || !end || !cls) return 0;
      if (glyph < *start)
        hi = mid;
      else if (glyph > *end)
        lo = mid + 1;
      else
        return *cls;
    }
  }
  return 0;
}

std::size_t recordSize(std::uint32_t valueFormat) {
  // Each bit set in the low byte stands for one two-byte field: format 0x0005 takes 4 bytes,
  // format 0 none.
  return std::size_t(std::popcount(valueFormat & 0xFFu)) * 2;
}

// The x advance inside a value record, when the record has one.
std::optional<std::int32_t> xAdvance(const Table& t, std::size_t record, std::uint32_t format) {
  // Zero, not an empty result: the pair is covered but its advance is unchanged, and that ends the
  // search in gposPairAdvance.
  if (!(format & kXAdvance)) return 0;
  // Fields are stored in bit order, so the set bits below the advance tell how far in it lies: 4
  // bytes for format 0x0007.
  const std::size_t before = std::size_t(std::popcount(format & (kXAdvance - 1))) * 2;
  auto v = t.u16(record + before);
  if (!v) return std::nullopt;
  // The field is signed: 0xFFCE becomes -50, which draws the pair together.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*v));
}

// A pair-adjustment subtable: the advance when it covers the pair.
std::optional<std::int32_t> pairSubtable(const Table& t, std::size_t at, std::uint32_t first,
                                         std::uint32_t second) {
  auto format = t.u16(at), coverage = t.u16(at + 2), vf1 = t.u16(at + 4), vf2 = t.u16(at + 6);
  if (!format || !coverage || !vf1 || !vf2) return std::nullopt;
  // Coverage speaks for the first glyph alone; its index then picks the pair set in format 1.
  auto index = coverageIndex(t, at + *coverage, first);
  if (!index) return std::nullopt;
  const std::size_t size1 = recordSize(*vf1), size2 = recordSize(*vf2);
  if (*format == 1) {
    auto sets = t.u16(at + 8);
    if (!sets || *index >= *sets) return std::nullopt;
    auto setOffset = t.u16(at + 10 + std::size_t(*index) * 2);
    if (!setOffset) return std::nullopt;
    const std::size_t set = at + *setOffset;
    auto count = t.u16(set);
    if (!count) return std::nullopt;
    // A record is the second glyph followed by both value records, even though the second value is
    // never used: the search must step over it.
    const std::size_t stride = 2 + size1 + size2;
    std::uint32_t lo = 0, hi = *count;
    while (lo < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      const std::size_t rec = set + 2 + std::size_t(mid) * stride;
      auto g = t.u16(rec);
      if (!g) return std::nullopt;
      if (*g == second) return xAdvance(t, rec + 2, *vf1);
      if (*g < second)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The first glyph is covered but this pair is not listed, so the caller goes on to later
    // subtables.
    return std::nullopt;
  }
  if (*format == 2) {
    auto def1 = t.u16(at + 8), def2 = t.u16(at + 10), count1 = t.u16(at + 12),
         count2 = t.u16(at + 14);
    if (!def1 || !def2 || !count1 || !count2) return std::nullopt;
    const std::uint32_t c1 = glyphClass(t, at + *def1, first);
    const std::uint32_t c2 = glyphClass(t, at + *def2, second);
    if (c1 >= *count1 || c2 >= *count2) return std::nullopt;
    // The records form a grid with a row for each first class and a column for each second class.
    // With 5 columns, classes 2 and 3 select record 13.
    const std::size_t rec = at + 16 + (std::size_t(c1) * *count2 + c2) * (size1 + size2);
    return xAdvance(t, rec, *vf1);
  }
  return std::nullopt;
}

} // namespace

std::optional<std::int32_t> gposPairAdvance(std::span<const std::uint8_t> gpos, std::uint16_t first,
                                            std::uint16_t second) {
  const Table t{gpos};
  auto major = t.u16(0), lookupList = t.u16(8);
  if (major != 1u || !lookupList) return std::nullopt;
  // Offsets in the list count from the list's own start, and those in a lookup from the lookup's
  // start.
  const std::size_t list = *lookupList;
  auto lookups = t.u16(list);
  if (!lookups) return std::nullopt;
  for (std::uint32_t i = 0; i < std::min(*lookups, kMaxLookups); ++i) {
    auto offset = t.u16(list + 2 + std::size_t(i) * 2);
    if (!offset) return std::nullopt;
    const std::size_t lookup = list + *offset;
    auto type = t.u16(lookup), subtables = t.u16(lookup + 4);
    // Type 2 is pair adjustment and type 9 an extension that may wrap one; other lookups are
    // passed over.
    if (!type || !subtables || (*type != 2 && *type != 9)) continue;
    for (std::uint32_t s = 0; s < std::min(*subtables, kMaxSubtables); ++s) {
      auto sub = t.u16(lookup + 6 + std::size_t(s) * 2);
      if (!sub) break;
      std::size_t at = lookup + *sub;
      if (*type == 9) { // an extension wrapping the real subtable
        auto realType = t.u16(at + 2);
        auto far = t.u32(at + 4);
        if (realType != 2u || !far) continue;
        // The 32-bit offset counts from the extension subtable itself, so it is added to `at`
        // rather than to the lookup.
        at += *far;
      }
      // This tests whether there is a value, not whether it differs from 0, so a covered pair with
      // no adjustment also stops the search.
      if (auto value = pairSubtable(t, at, first, second)) return value;
    }
  }
  return std::nullopt;
}

} // namespace tarn::q3d
