#pragma once
// Layer retime: the settings of a layer's retime effect and the mappings
// between composition time and source time.
#include "core/model/project.h"

#include <optional>
#include <utility>

namespace tarn::core {

struct RetimeSettings {
  double speed = 100;
  bool curve = false;
  bool reverse = false;
  bool freeze = false;
  double freezeFrame = 0;
  EaseHandle curveIn{1.0 / 3.0, 1.0 / 3.0};
  EaseHandle curveOut{2.0 / 3.0, 2.0 / 3.0};
};

// Keys longer than "time." that begin with it take no keyframes.
bool isTimeProperty(std::string_view key);
RetimeSettings retimeSettings(const Layer& layer);
// Source seconds played at `in` and at `out`.
std::pair<double, double> retimeSourceSpan(const Layer& layer, const RetimeSettings& s);
// (fraction of the source span, slope) at t.
std::pair<double, double> retimeCurvePosition(const Layer& layer, const RetimeSettings& s, Time t);
double sourceTime(const Project& project, const Layer& layer, Time t);
std::optional<Time> compTimeOfSource(const Project& project, const Layer& layer, double seconds);
double retimeRate(const Project& project, const Layer& layer, Time t);
double retimeSpeedAt(const Project& project, const Layer& layer, Time t);

// Static values of the active retime effect's parameters of that kind.
double retimeNumber(const Layer& layer, std::string_view key, double fallback);
std::int64_t retimeInteger(const Layer& layer, std::string_view key, std::int64_t fallback);
bool retimeBool(const Layer& layer, std::string_view key, bool fallback);
// The footage data of a footage layer's source item, else null.
const FootageData* footageOf(const Project& project, const Layer& layer);
bool hasTimedFootage(const Project& project, const Layer& layer);
const FootageData* retimeFootage(const Project& project, const Layer& layer);
bool isRetimable(const Project& project, const Layer& layer);
// −1 when the layer has no timed source.
Time sourceDuration(const Project& project, const Layer& layer);
double sourceFrameRate(const Project& project, const Layer& layer);
Time retimedLength(const Project& project, const Layer& layer);

} // namespace tarn::core
