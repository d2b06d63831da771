/*
 * Reads a layer's text effects and writes their outcome into the text style. The timer is handled
 * first because it replaces the text and its runs, then the morph targets are added to whatever
 * the style already holds.
 */
#include "core/model/font_morph.h"

#include <algorithm>
#include <cmath>

#include "core/model/layer.h"

namespace tarn::core {
namespace {

// A missing parameter reads as the number 0, which is no string, so an effect without a font is
// skipped below. Without an evaluator the stored value is used as it is.
Value evaluated(const EffectInstance& effect, std::string_view key, const PropertyEvaluator& evaluate) {
  const Property* p = effect.param(key);
  if (!p) return 0.0;
  return evaluate ? evaluate(*p) : p->value;
}

} // namespace

std::vector<FontMorph> fontMorphTargets(const Layer& layer, const PropertyEvaluator& evaluate) {
  std::vector<FontMorph> targets;
  for (const EffectInstance& e : layer.effects) {
    if (!e.enabled || e.effect != kTextFontMorphEffect) continue;
    const Value font = evaluated(e, "textFontMorph.font", evaluate);
    const Value style = evaluated(e, "textFontMorph.style", evaluate);
    const Value progress = evaluated(e, "textFontMorph.progress", evaluate);
    // Progress is a percentage: 25 gives weight 0.25 and 150 is held at 1.
    const double* p = std::get_if<double>(&progress);
    // NaN counts as no progress.
    const double weight = p && !std::isnan(*p) ? std::clamp(*p / 100, 0.0, 1.0) : 0.0;
    const auto* fontName = std::get_if<std::string>(&font);
    if (!(weight > 0) || !fontName) continue;
    const auto* styleName = std::get_if<std::string>(&style);
    targets.push_back(FontMorph{*fontName, styleName ? *styleName : std::string("Regular"), weight});
  }
  return targets;
}

void applyTextFeatures(const Layer& layer, Time t, double fps, const PropertyEvaluator& evaluate,
                       TextStyle& style) {
  if (const auto timer = textTimer(layer, t, fps, evaluate)) {
    // The old runs count bytes of the text being replaced, so at most the first survives,
    // stretched over the timer's whole text.
    std::vector<StyleRun> runs;
    if (!style.runs.empty() && style.runs.front().begin == 0)
      runs.push_back(StyleRun{0, timer->text.size(), style.runs.front().style});
    style.text = timer->text;
    style.runs = std::move(runs);
    style.tabular = timer->tabular;
    style.tabularTemplate = timer->tabular ? timer->tabularTemplate : std::string();
  }
  for (FontMorph& target : fontMorphTargets(layer, evaluate)) style.fontMorphs.push_back(std::move(target));
}

} // namespace tarn::core
