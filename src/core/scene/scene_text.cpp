// The scene text of a text layer: its evaluated style with the text
// features, its colour and its measurement.
#include "core/scene/scene_frame.h"

#include "core/model/font_morph.h"
#include "core/model/layer_size.h"
#include "core/model/text_style.h"
#include "core/scene/layer_build.h"
#include "core/scene/scene_eval.h"
#include "core/scene/text_animator.h"
#include "core/scene/text_effects.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

namespace {

// Index counted from 0; a layer not found also gives 0. The caller adds 1, so the first layer is
// number 1.
std::int32_t layerPosition(const CompData& comp, const Layer& layer) {
  for (std::size_t i = 0; i < comp.layers.size(); ++i)
    if (comp.layers[i].id == layer.id) return std::int32_t(i);
  return 0;
}

// Which centre units turn and scale about: a side that moves or turns decides
// by its order, the in side over the out side.
std::int32_t pivotGroupOf(const qta::Setup& setup) {
  std::int32_t group = 0;
  // The in side comes last so that its result overwrites the out side's. A side that is inactive
  // or has none of parameters 3 to 6 on leaves the group alone.
  for (const qta::Side* side : {&setup.out, &setup.in}) {
    if (!side->isActive()) continue;
    bool moves = false;
    for (int i = 3; i <= 6; ++i)
      moves = moves || side->params[std::size_t(i)].on;
    if (!moves) continue;
    group = side->follower == 1 || side->follower == 4 ? 1 : side->follower == 2 ? 2 : 0;
  }
  return group;
}

// Units, their states under the text animator, and the text effects that
// change them.
void addTextUnits(const LayerBuild& b, const TextStyle& style, const TextMetrics& metrics,
                  SceneLayer& sl) {
  const Layer& layer = b.layer;
  SceneText& text = sl.text;
  if (layer.textAnimator && layer.textAnimator->isActive()) {
    // Split from the text after scrambling, so the unit states match the characters that are
    // drawn.
    auto units = std::make_shared<const qta::TextUnits>(qta::splitUnits(text.text));
    text.unitStates =
        qta::evaluate(layer, *units, b.t, b.comp.frameRate, 1 + layerPosition(b.comp, layer),
                      text.color, {double(b.comp.width), double(b.comp.height)}, &text.runs);
    text.textUnits = std::move(units);
    text.pivotGroup = pivotGroupOf(*layer.textAnimator);
    // Three lines with an advance of 50, an ascent of 40 and a descent of 10 give 2 * 50 + 40 + 10
    // = 150.
    const double H =
        (metrics.lineCount - 1) * metrics.lineAdvance + metrics.ascent + metrics.descent;
    const double W = metrics.width;
    for (const qta::UnitState& s : text.unitStates) {
      const double r = std::fabs(s.rotX) + std::fabs(s.rotY) + std::fabs(s.rotZ) > 0
                           ? 2 * maxTextSize(style)
                           : 0;
      // The largest need of any one unit, not a sum. An unrotated unit with x 10, blur 4 and size
      // 1.5 in a 200 by 150 block needs 10 + 12 + 0.5 * 200 = 122; shrinking adds nothing.
      text.overhang =
          std::max(text.overhang, std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z) + 3 * s.blur +
                                      r + std::max(std::fabs(s.size) - 1, 0.0) * std::max(H, W));
    }
  }
  // Runs with or without an animator, after its unit states are in place.
  applyTextEffects(b.project, b.comp, layer, b.t, b.camera, metrics, style, sl);
}

} // namespace

// Features and scrambling change the style before it is measured, so size and ascent fit the final
// text.
void buildSceneText(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  const Time t = b.t;
  TextStyle style = textStyleAt(&b.project, layer, t);
  const Rational r = b.comp.frameRate;
  const double fps = r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
  applyTextFeatures(
      layer, t, fps, [&b, t](const Property& p) { return layerValueAt(b, p, t); }, style);
  scrambleText(b, style.text);
  const TextMetrics metrics = measureText(style);
  SceneText& text = sl.text;
  // Assigns only the TextStyle part; the fields SceneText adds are set separately. The colour must
  // be set before addTextUnits, which hands it to the animator.
  static_cast<TextStyle&>(text) = style;
  text.color = contentColor(b, "text.color", t, {1, 1, 1, 1});
  text.ascent = metrics.ascent;
  // A zoom of 1 or less, such as an unset camera's, keeps the default of 2666.67.
  if (b.camera.zoom > 1) text.cameraZoom = b.camera.zoom;
  sl.size = {metrics.width, textBlockHeight(metrics)};
  addTextUnits(b, style, metrics, sl);
}

} // namespace tarn::core
