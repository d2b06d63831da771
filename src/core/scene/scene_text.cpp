// The scene text of a text layer: its evaluated style with the text
// features, its colour and its measurement.
#include "core/scene/scene_frame.h"

#include "core/model/font_morph.h"
#include "core/model/layer_size.h"
#include "core/model/text_style.h"
#include "core/scene/layer_build.h"
#include "core/scene/scene_eval.h"

namespace tarn::core {

namespace {

// Units, their states under the text animator, and the text effects that
// change them. Until those are built the text is drawn as laid out: no unit
// states, which the renderer reads as every unit at rest.
void addTextUnits(const LayerBuild&, const TextStyle&, SceneLayer&) {}

} // namespace

void buildSceneText(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  const Time t = b.t;
  TextStyle style = textStyleAt(layer, t);
  const Rational r = b.comp.frameRate;
  const double fps = r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
  applyTextFeatures(
      layer, t, fps, [t](const Property& p) { return sceneValueAt(p, t); }, style);
  const TextMetrics metrics = measureText(style);
  SceneText& text = sl.text;
  text.text = style.text;
  text.font = style.font;
  text.style = style.style;
  text.size = style.size;
  text.tracking = style.tracking;
  text.lineSpacing = style.lineSpacing;
  text.align = style.align;
  text.runs = style.runs;
  text.fontMorphs = style.fontMorphs;
  text.tabular = style.tabular;
  text.tabularTemplate = style.tabularTemplate;
  text.color = contentColor(layer, "text.color", t, {1, 1, 1, 1});
  text.ascent = metrics.ascent;
  if (b.camera.zoom > 1) text.cameraZoom = b.camera.zoom;
  sl.size = {metrics.width, textBlockHeight(metrics)};
  addTextUnits(b, style, sl);
}

} // namespace tarn::core
