#pragma once
// Duplicate (a layer drawn several times) and Stop Motion (every n-th frame
// held): the copy list of one Duplicate effect, the hold offset of one Stop
// Motion effect, and the time hook of the Data Mosh effect.
#include "core/base/matrix.h"
#include "core/base/value.h"
#include "core/scene/scene_effect.h"
#include "core/scene/scene_eval.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarn::core {

struct Property;

// The evaluated parameters of one effect, in parameter order.
using ParamList = std::vector<std::pair<std::string, Value>>;

struct DuplicateCopy {
  Affine2D transform; // layer pixels to the copy's place
  double opacity = 1;
  std::int32_t index = 0;
  double timeOffset = 0; // seconds added to the layer's time
  bool hasColor = false;
  Color color{0, 0, 0, 1};
  std::int32_t colorBlend = 0; // 0 replace, 1 multiply
};

// The first parameter with the key, or null.
const Value* findParam(const ParamList& params, std::string_view key);
// A number, a bool as 1 or 0, an integer converted; else the fallback.
double paramNumber(const ParamList& params, std::string_view key, double fallback);
Vec2 paramPoint(const ParamList& params, std::string_view key, Vec2 fallback);
Color paramColor(const ParamList& params, std::string_view key, Color fallback);

// q ↦ pivot + offset + scale · R(degrees) · (q − pivot); with y down a
// positive angle turns clockwise on screen.
Affine2D pivotTransform(Vec2 pivot, Vec2 offset, double degrees, double scale);
// `first` applied after `second`.
Affine2D compose(const Affine2D& first, const Affine2D& second);
Mat3 toMat3(const Affine2D& a);

// The copy index bent by the easing mode (1 in, 2 out, 3 in-out).
double easedCopyIndex(std::int32_t copies, std::int32_t easing, double power, std::int32_t index);
// Deterministic jitter in [−1, 1).
double copyRandom(std::int64_t seed, std::int32_t index, std::int32_t channel);

std::vector<DuplicateCopy> duplicateCopies(const ParamList& params, double fps);

// Seconds (0 or negative) back to the frame a Stop Motion effect holds.
double stopMotionHoldOffset(const SceneEffect& effect);

// Offsets at which the Data Mosh effect needs the picture beneath it. Empty
// unless set; readers get an immutable snapshot.
const PluginEffectHook& dataMoshTimesHook();
void setDataMoshTimesHook(PluginEffectHook hook);

// The key of a parameter's value at another time: the offset's time key,
// "/", the parameter's key.
std::string timedParamKey(double seconds, const Property& p);

} // namespace tarn::core
