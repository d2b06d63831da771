/*
 * Cuts each contour of a path into dashes by walking its length through the intervals, where even
 * indices are drawn and odd ones skipped. The pattern is checked and the pieces estimated before
 * any cutting, and the starting state is worked out once and reused for every contour.
 */
#include "gfx/dash.h"

#include "gfx/measure.h"

#include <cmath>
#include <vector>

namespace tarn::gfx {

namespace {

bool validPattern(std::span<const float> intervals, double* sum) {
  if (intervals.size() < 2 || intervals.size() % 2 != 0) return false;
  double total = 0;
  for (float v : intervals) {
    if (!std::isfinite(v) || v < 0) return false;
    total += v;
  }
  *sum = total;
  // A positive sum is what lets the dash loop advance, as zero intervals alone would never move
  // it; it is also a divisor.
  return total > 0 && std::isfinite(total);
}

// Where the pattern stands at distance 0 of every contour.
void startOfPattern(std::span<const float> intervals, double sum, double phase, std::size_t* index,
                    double* remaining) {
  if (phase < 0) {
    phase = -phase;
    if (phase > sum) phase = std::fmod(phase, sum);
    // A negative phase counts back from the end of the pattern: with intervals 4, 2 and phase -1
    // it becomes 5, which is index 1 with 1 remaining.
    phase = sum - phase;
    if (phase == sum) phase = 0;
  } else if (phase >= sum) {
    phase = std::fmod(phase, sum);
  }
  std::size_t i = 0;
  for (; i < intervals.size(); ++i) {
    const double gap = intervals[i];
    // A zero interval met with no phase left is kept, so a pattern 0, 5 at phase 0 starts on its
    // zero-length dash.
    if (phase > gap || (phase == gap && gap != 0)) {
      phase -= gap;
    } else {
      break;
    }
  }
  if (i == intervals.size()) { // rounding ran past the end
    i = 0;
    phase = 0;
  }
  *index = i;
  *remaining = intervals[i] - phase;
}

} // namespace

bool dashPath(const Path& src, std::span<const float> intervals, float phase, Path* dst,
              float resScale) {
  double sum = 0;
  if (!validPattern(intervals, &sum) || !std::isfinite(phase)) return false;

  std::vector<ContourMeasure> contours;
  {
    ContourMeasureIter iter(src, false, resScale);
    while (auto m = iter.next())
      contours.push_back(std::move(*m));
  }
  // Counted in double so that a huge ratio cannot overflow; length 100 with intervals 4, 2 gives
  // about 17.7.
  double pieces = 0;
  for (const auto& c : contours)
    pieces += (c.length() / sum + 1) * static_cast<double>(intervals.size() / 2);
  if (pieces > static_cast<double>(kMaxDashPieces)) return false;

  std::size_t startIndex = 0;
  double startRemaining = 0;
  startOfPattern(intervals, sum, phase, &startIndex, &startRemaining);

  Path out;
  out.setFillType(src.fillType());
  for (const auto& c : contours) {
    const double length = c.length();
    std::size_t index = startIndex;
    double remaining = startRemaining;
    double distance = 0;
    // On a closed contour the first dash is drawn last, continuing the final
    // one, so a dash across the start is one piece.
    const bool joinFirst = c.isClosed() && index % 2 == 0;
    bool skipFirst = joinFirst;
    bool lastReachedEnd = false;
    while (distance < length) {
      const double end = distance + remaining;
      if (index % 2 == 0 && !skipFirst) {
        c.getSegment(static_cast<float>(distance), static_cast<float>(std::min(end, length)), &out,
                     true);
        lastReachedEnd = end >= length;
      }
      skipFirst = false;
      distance = end;
      index = (index + 1) % intervals.size();
      remaining = intervals[index];
    }
    // If the last dash drawn ran to the end of the contour, false is passed so that this piece
    // carries on from it.
    if (joinFirst) c.getSegment(0, static_cast<float>(startRemaining), &out, !lastReachedEnd);
  }
  *dst = std::move(out);
  return true;
}

} // namespace tarn::gfx
