#pragma once
// The tracer's draw list: what the overlay drawing records instead of
// rasterising when the frame is drawn by the per-pixel replay. Each op
// carries the numbers the replay needs to give the same pixels as the
// processor canvas; the op record is uploaded byte for byte.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::effects::tracer {

enum OpKind : std::uint32_t {
  kOpLine = 1,
  kOpBoxes = 2,
  kOpDot = 3,
  kOpRing = 4,
  kOpGlyph = 5,
  kOpInvert = 6,
  kOpWindow = 7,
};

// Base pictures of the replay.
enum : std::int32_t { kBaseFootage = 0, kBaseTransparent = 1, kBaseMask = 3 };

struct Op {
  float a[4] = {0, 0, 0, 0};   // geometry by kind
  float b[4] = {0, 0, 0, 0};   // b[0]: thickness of a line, else 0
  float col[4] = {0, 0, 0, 0}; // straight red, green, blue, then alpha
  std::uint32_t kind = 0;
  std::uint32_t aux = 0; // first side value in the aux array
  std::uint32_t occ = 0; // never set: there is no depth source
  float occRef = 0;
};
static_assert(sizeof(Op) == 64, "the replay reads ops as 64-byte records");

// One rectangle of a boxes op, x0 < x1 and y0 < y1.
struct BoxPiece {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A glyph op's coverage mask, placed in the side data only when the list is
// binned: labels are most of the side data, and copying them once, straight
// to where the replay reads them, is what keeps them cheap.
struct GlyphMask {
  const float* coverage = nullptr;
  std::uint32_t count = 0;
  std::uint32_t op = 0; // the glyph op whose aux is the mask's place
};

struct Recorder {
  std::vector<Op> ops;
  std::vector<std::array<std::int32_t, 4>> bounds; // inclusive pixel bounds, unclipped
  std::vector<float> aux;
  std::int32_t base = kBaseFootage;
  std::vector<float> mask; // 0 or 1 per grid cell with base kBaseMask
  std::int32_t maskWidth = 0, maskHeight = 0;
  // Masks of recordGlyph, in recording order; each op's aux counts from the
  // first mask's place (they follow the side data and the mask base).
  std::vector<GlyphMask> glyphs;
  std::uint32_t glyphFloats = 0;
  // Masks the recorder holds itself (those no mask cache keeps).
  std::vector<std::shared_ptr<const void>> heldMasks;

  void record(std::uint32_t kind, float ax, float ay, float az, float aw, float bx, float red,
              float green, float blue, float alpha, std::uint32_t auxIndex, std::int32_t x0,
              std::int32_t y0, std::int32_t x1, std::int32_t y1);
  // Appends the pieces to aux and records one boxes op over them; nothing
  // for count ≤ 0.
  void recordBoxes(const BoxPiece* pieces, int count, float red, float green, float blue,
                   float alpha);
  // Records a glyph op over the mask's `count` values, which must stay
  // valid and unchanged until the list is binned (a held mask is kept by the
  // recorder).
  void recordGlyph(const float* coverage, std::uint32_t count, float left, float top, float width,
                   float height, float red, float green, float blue, float alpha, std::int32_t x0,
                   std::int32_t y0, std::int32_t x1, std::int32_t y1);
};

// floor and ceil to int32, saturating (NaN gives 0), so far-away geometry
// keeps sane bounds.
std::int32_t floorToInt(float v);
std::int32_t ceilToInt(float v);

} // namespace tarn::effects::tracer
