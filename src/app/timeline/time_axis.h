#pragma once
// The timeline's time axis as plain arithmetic: how far the view may reach,
// the ruler's tick steps and labels, and the view changes of zooming and
// panning. Frames are doubles; nothing here knows the panel.
#include "core/base/time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::app {

// A visible range of frames, start < end once fitted.
struct FrameView {
  double start = 0;
  double end = 1;
  double length() const { return end - start; }
  bool operator==(const FrameView&) const = default;
};

// The frames the view may cover: the composition's frame count (at least
// 1), plus, with automatic duration, a quarter of it or ten seconds of
// frames, whichever is more.
double frameExtent(std::int64_t frameCount, core::Rational rate, bool autoDuration);

// The nearest whole number of frames per second, at least 1.
std::int64_t wholeFps(core::Rational rate);

struct TickSteps {
  std::int64_t major = 1;
  std::int64_t minor = 1;
};
// Major labelled ticks at least 70 points apart (whole seconds while a
// second is at most 280 points wide, else powers of two of frames at least
// 50 points apart) and minor ticks a fifth or a tenth of them.
TickSteps tickSteps(std::int64_t fps, double pixelsPerFrame);

struct Tick {
  std::int64_t frame = 0;
  bool major = false;
};
// The ticks from the one at or before the view's start up to one past its
// end, stopping before the extent's last whole frame.
std::vector<Tick> ticksInView(const FrameView& view, double extent, TickSteps steps);

// "3s" when the major step spans whole seconds, else "1:02" (seconds and
// frames).
std::string tickLabel(std::int64_t frame, std::int64_t fps, std::int64_t majorStep);

// Where x lies on a range: 1 near its start, 2 near its end (the nearer
// edge within 8 points; the start on a tie), 3 inside, 0 outside.
int rangeHit(float start, float end, float x);

// The view kept inside [0, extent] with its length.
FrameView clampView(FrameView view, double extent);
// Zoom by 0.85^delta about the anchor frame, which keeps its place; the
// length stays within [min(8, extent), extent]. Clamped.
FrameView zoomView(FrameView view, double anchor, double delta, double extent);
// A tenth of the visible length per step towards earlier frames for a
// positive delta. Clamped.
FrameView panView(FrameView view, double delta, double extent);
// The view of the same length centred on the frame at `fraction` of the
// extent, kept inside it.
FrameView centreView(FrameView view, double fraction, double extent);

// The value range label of a graph row: "0.250 – 0.750" for fractions,
// else four significant digits.
std::string rangeText(double low, double high, bool normalised);

// The wheel delta that a pinch of `scale` stands for: the visible length is
// divided by the scale. Only for scale > 0.
double pinchDelta(double scale);

} // namespace tarn::app
