/*
 * Turns a tracker effect's settings and track text into one affine matrix that holds the tracked
 * point still. addTrackerParams walks the parameters once, taking the track out and reading the
 * settings, then samples the track at the current and the reference frame and has
 * stabilizeTransform combine the two. The three results are appended even when nothing is tracked,
 * as the identity with active false.
 */
#include "core/scene/tracker_params.h"

#include <cmath>
#include <numbers>
#include <string>

namespace tarn::core {

namespace {

template <class T> T valueOr(const Value& v, T fallback) {
  const T* p = std::get_if<T>(&v);
  return p ? *p : fallback;
}

} // namespace

std::array<double, 6> stabilizeTransform(const TrackSample& C, const TrackSample& R, Vec2 L,
                                         bool rotate, bool scale) {
  // A current scale of 2 against a reference of 1 gives s = 0.5; a current scale of 1e-6 or less
  // leaves s at 1 instead of dividing by almost nothing.
  const double s = scale && C.scale > 1e-6 ? R.scale / C.scale : 1;
  const double theta = rotate ? (R.rotation - C.rotation) * std::numbers::pi / 180 : 0;
  const double a = s * std::cos(theta), b = s * std::sin(theta), c = -b, d = a;
  // The offset is solved last so that C lands on L: with C = (10, 0), s = 2, no rotation and L =
  // (50, 50) it is (30, 50).
  return {a, b, c, d, L.x - (a * C.x + c * C.y), L.y - (b * C.x + d * C.y)};
}

void addTrackerParams(SceneEffect& effect, std::int64_t frame, double fraction) {
  std::string track;
  bool stabilize = true, lockRotation = true, lockScale = true;
  std::int64_t mode = 0;
  Vec2 lockPoint;
  double smoothing = 0;
  auto& params = effect.params;
  for (std::size_t i = 0; i < params.size();) {
    const auto& [key, value] = params[i];
    if (key == "tracker.data") {
      // The text is copied before the erase because value refers to the element being removed; i
      // then already names the next parameter.
      if (const auto* s = std::get_if<std::string>(&value)) track = *s;
      params.erase(params.begin() + std::ptrdiff_t(i));
      continue;
    }
    if (key == "tracker.stabilize")
      stabilize = valueOr(value, true);
    else if (key == "tracker.lockRotation")
      lockRotation = valueOr(value, true);
    else if (key == "tracker.lockScale")
      lockScale = valueOr(value, true);
    else if (key == "tracker.mode")
      mode = valueOr<std::int64_t>(value, 0);
    else if (key == "tracker.lockPoint")
      lockPoint = valueOr(value, Vec2{0, 0});
    else if (key == "tracker.smoothing")
      smoothing = valueOr(value, 0.0);
    ++i;
  }
  std::array<double, 6> m{1, 0, 0, 1, 0, 0};
  bool active = false;
  if (stabilize && frame >= 0) {
    if (const std::optional<TrackSample> C = trackSampleAt(track, frame, fraction, smoothing)) {
      const std::int64_t ref = trackReferenceFrame(track);
      std::optional<TrackSample> R =
          smoothing > 0 ? trackSampleAt(track, ref, 0, smoothing) : rawTrackSample(track, ref);
      if (!R) R = TrackSample{C->x, C->y, 0, 1, 0, false};
      m = stabilizeTransform(*C, *R, lockPoint, mode == 1 && lockRotation, mode == 1 && lockScale);
      active = true;
    }
  }
  params.emplace_back("tracker.@matrix", Color{m[0], m[1], m[2], m[3]});
  params.emplace_back("tracker.@offset", Vec2{m[4], m[5]});
  params.emplace_back("tracker.@active", active);
}

} // namespace tarn::core
