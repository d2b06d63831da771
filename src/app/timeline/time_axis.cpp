/*
 * Does the arithmetic of a frame axis: its extent, its ticks and labels, and the zooming, panning
 * and centring of the visible range. The functions share no state; a view comes in by value and
 * the changed one is returned. wholeFps yields a rate fit for tickSteps and tickLabel, and the
 * steps from tickSteps drive ticksInView. zoomView and panView both end in clampView, which holds
 * the result between 0 and the extent.
 */
#include "app/timeline/time_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarn::app {

// An automatic duration leaves room to grow, the larger of a quarter and ten seconds: 240 frames
// at 24 fps give 480, 2400 give 3000.
double frameExtent(std::int64_t frameCount, core::Rational rate, bool autoDuration) {
  const double n = static_cast<double>(std::max<std::int64_t>(frameCount, 1));
  if (!autoDuration) return n;
  const double tenSeconds = rate.den != 0 ? 10.0 * rate.num / rate.den : 0.0;
  return n + std::max(0.25 * n, tenSeconds);
}

std::int64_t wholeFps(core::Rational rate) {
  if (rate.den == 0) return 1;
  const double fps = std::round(static_cast<double>(rate.num) / rate.den);
  // Written as a negation so that NaN also ends up as 1.
  if (!(fps >= 1)) return 1;
  return fps > 1e6 ? 1'000'000 : static_cast<std::int64_t>(fps);
}

// Major steps double until wide enough: 30 fps at 1 pixel per frame gives 120, with minor steps of
// 24. At 10 pixels a second exceeds 280, so doubling restarts from one frame and gives 8 and 1.
TickSteps tickSteps(std::int64_t fps, double ppf) {
  fps = std::max<std::int64_t>(fps, 1);
  // A view can't be longer than a composition's frames, but a damaged
  // scale must still end the doubling.
  if (!(ppf > 1e-9)) ppf = 1e-9;
  constexpr std::int64_t kLimit = std::int64_t{1} << 52;
  std::int64_t s = fps;
  while (static_cast<double>(s) * ppf < 70 && s < kLimit)
    s *= 2;
  if (static_cast<double>(fps) * ppf > 280) {
    s = 1;
    while (static_cast<double>(s) * ppf < 50 && s < kLimit)
      s *= 2;
  }
  const std::int64_t k = static_cast<double>(s) * ppf > 240 ? 10 : 5;
  return {s, std::max<std::int64_t>(s / k, 1)};
}

std::vector<Tick> ticksInView(const FrameView& view, double extent, TickSteps steps) {
  std::vector<Tick> out;
  const std::int64_t m = std::max<std::int64_t>(steps.minor, 1);
  const std::int64_t s = std::max<std::int64_t>(steps.major, 1);
  const std::int64_t f = static_cast<std::int64_t>(std::floor(std::max(view.start, 0.0)));
  const double last = std::floor(view.end) + 1;
  const double stop = std::ceil(extent);
  // Starts on the multiple of the minor step at or before the view, so ticks don't shift while
  // panning.
  for (std::int64_t frame = std::max<std::int64_t>(f - f % m, 0);
       static_cast<double>(frame) < stop && static_cast<double>(frame) <= last; frame += m)
    out.push_back({frame, frame % s == 0});
  return out;
}

std::string tickLabel(std::int64_t frame, std::int64_t fps, std::int64_t majorStep) {
  fps = std::max<std::int64_t>(fps, 1);
  char text[48];
  // Frame 75 at 30 fps reads "2s" with steps of a second or more, else "2:15".
  if (majorStep >= fps)
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(frame / fps));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(frame / fps),
                  static_cast<long long>(frame % fps));
  return text;
}

int rangeHit(float start, float end, float x) {
  const float ds = std::fabs(x - start);
  const float de = std::fabs(x - end);
  // On a narrow range the nearer end wins, and a tie goes to the start.
  if (ds < 8 || de < 8) return ds <= de ? 1 : 2;
  if (start < x && x < end) return 3;
  return 0;
}

FrameView clampView(FrameView view, double extent) {
  const double d = view.length();
  if (view.start < 0) view = {0, d};
  // Must follow the start check: -5 to 105 in an extent of 100 becomes 0 to 105, then 0 to 100.
  if (view.end > extent) view = {std::max(extent - d, 0.0), extent};
  return view;
}

FrameView zoomView(FrameView view, double anchor, double delta, double extent) {
  if (!std::isfinite(delta) || !std::isfinite(anchor)) return view;
  const double d = view.length();
  const double length =
      std::clamp(std::pow(0.85, delta) * d, std::min(8.0, extent), std::max(extent, 1e-6));
  FrameView next;
  // The anchor keeps its relative place: 0 to 100 zoomed by 1 around 50 becomes 7.5 to 92.5.
  next.start = d > 0 ? anchor - (anchor - view.start) / d * length : view.start;
  next.end = next.start + length;
  return clampView(next, extent);
}

FrameView panView(FrameView view, double delta, double extent) {
  if (!std::isfinite(delta)) return view;
  // One unit pans a tenth of the view, and a positive delta moves towards earlier frames.
  const double shift = -delta * view.length() * 0.1;
  return clampView({view.start + shift, view.end + shift}, extent);
}

FrameView centreView(FrameView view, double fraction, double extent) {
  const double d = view.length();
  const double start = std::clamp(fraction * extent - d / 2, 0.0, std::max(extent - d, 0.0));
  return {start, start + d};
}

// Inverts zoomView's power of 0.85, so a scale of 2 halves the view's length. A scale of 0 gives
// an infinite delta, which zoomView ignores.
double pinchDelta(double scale) {
  return std::log(scale) / -std::log(0.85);
}

} // namespace tarn::app
