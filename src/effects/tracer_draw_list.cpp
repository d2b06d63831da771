/*
 * Appends drawing operations to a recorder's lists. Each record call pushes one op and one bounds
 * entry, so an index names the same operation in both. Boxes and glyphs first note where their
 * side values begin and then end in record: box corners are copied into aux at once, while a glyph
 * leaves just a pointer to its coverage.
 */
#include "effects/tracer_draw_list.h"

#include "core/base/numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::effects::tracer {

std::int32_t floorToInt(float v) {
  return core::saturateToInt32(std::floor(double(v)));
}

std::int32_t ceilToInt(float v) {
  return core::saturateToInt32(std::ceil(double(v)));
}

void Recorder::record(std::uint32_t kind, float ax, float ay, float az, float aw, float bx,
                      float red, float green, float blue, float alpha, std::uint32_t auxIndex,
                      std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  Op op;
  op.a[0] = ax;
  op.a[1] = ay;
  op.a[2] = az;
  op.a[3] = aw;
  op.b[0] = bx;
  op.col[0] = red;
  op.col[1] = green;
  op.col[2] = blue;
  op.col[3] = alpha;
  op.kind = kind;
  op.aux = auxIndex;
  ops.push_back(op);
  bounds.push_back({x0, y0, x1, y1});
}

void Recorder::recordBoxes(const BoxPiece* pieces, int count, float red, float green, float blue,
                           float alpha) {
  if (count <= 0) return;
  // Read before the inserts, so it is the index of the first of the op's 4 × count floats.
  const auto auxIndex = std::uint32_t(aux.size());
  float minX = std::numeric_limits<float>::infinity(), minY = minX;
  float maxX = -minX, maxY = -minX;
  for (int i = 0; i < count; ++i) {
    const BoxPiece& p = pieces[i];
    aux.insert(aux.end(), {p.x0, p.y0, p.x1, p.y1});
    minX = std::min(minX, p.x0);
    minY = std::min(minY, p.y0);
    maxX = std::max(maxX, p.x1);
    maxY = std::max(maxY, p.y1);
  }
  record(kOpBoxes, float(count), 0, 0, 0, 0, red, green, blue, alpha, auxIndex, floorToInt(minX),
         floorToInt(minY), ceilToInt(maxX), ceilToInt(maxY));
}

void Recorder::recordGlyph(const float* coverage, std::uint32_t count, float left, float top,
                           float width, float height, float red, float green, float blue,
                           float alpha, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                           std::int32_t y1) {
  // ops.size() is the index the op gets from the record call below, so the mask must be noted
  // first. The op's aux is the float count before this mask: masks of 12 and 20 values get 0 and
  // 12, and the next would start at 32.
  glyphs.push_back({coverage, count, std::uint32_t(ops.size())});
  record(kOpGlyph, left, top, width, height, 0, red, green, blue, alpha, glyphFloats, x0, y0, x1,
         y1);
  glyphFloats += count;
}

} // namespace tarn::effects::tracer
