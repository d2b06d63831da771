#pragma once
// Small readers of layers that the layer edits need: retime settings and
// source times, layer size and content origin, and the rewriting of layer
// references in copies. Kept private to the edits.
#include "core/layer.h"
#include "core/project.h"
#include "core/time.h"
#include "core/value.h"

#include <functional>

namespace tarn::core::editsupport {

// Footage of a footage layer's source item, else null.
const FootageData* footageOf(const Project& p, const Layer& l);
// Footage with video or sound-only footage.
bool hasTimedFootage(const Project& p, const Layer& l);
// Video footage, or sound-only footage with an enabled retime effect.
bool isRetimable(const Project& p, const Layer& l);

struct RetimeSettings {
  double speed = 100;
  bool curve = false;
  bool reverse = false;
  bool freeze = false;
  double freezeFrame = 0;
  EaseHandle curveIn{1.0 / 3.0, 1.0 / 3.0};
  EaseHandle curveOut{2.0 / 3.0, 2.0 / 3.0};
};
RetimeSettings retimeSettings(const Layer& l);
// A comp layer's composition duration, timed footage's duration, else −1.
Time sourceDuration(const Project& p, const Layer& l);
// num / den of a retimable layer's video footage, else 0.
double sourceFrameRate(const Project& p, const Layer& l);
// Source seconds shown at a composition time.
double sourceTime(const Project& p, const Layer& l, Time t);
// The composition length the source range takes at the layer's speed.
Time retimedLength(const Layer& l, const RetimeSettings& s);

Vec2 layerSize(const Project& p, const Layer& l, Time t);
Vec2 contentOrigin(const Project& p, const Layer& l, Time t);

bool isShapeKind(LayerKind k);
bool isPhysicsForceEffect(std::string_view effect);
// renderer.engine at t, limited to 0 … 2; 0 when missing.
std::int64_t rendererEngineAt(const CompData& comp, Time t);

// parent, matte, link (when not 0) and every layer-reference value above 0,
// modifiers' settings included.
void remapLayerRefs(Layer& l, const std::function<ObjectId(ObjectId)>& f);

} // namespace tarn::core::editsupport
