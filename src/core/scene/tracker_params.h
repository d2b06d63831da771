#pragma once
// The stabilising transform of a Tracker effect, computed while the scene is
// built so that the kernel reads three numbers instead of the track.
#include "core/model/tracker_data.h"
#include "core/scene/scene_effect.h"

#include <array>
#include <cstdint>

namespace tarn::core {

// Takes `tracker.data` out of the effect and appends "tracker.@matrix",
// "tracker.@offset" and "tracker.@active". `frame` is −1 unless the layer
// shows a video frame.
void addTrackerParams(SceneEffect& effect, std::int64_t frame, double fraction);

// a, b, c, d, e, f taking the current point onto the lock point.
std::array<double, 6> stabilizeTransform(const TrackSample& current, const TrackSample& reference,
                                         Vec2 lockPoint, bool rotate, bool scale);

} // namespace tarn::core
