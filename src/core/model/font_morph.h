#pragma once
// The text features that change what is typeset: the Timer's text in place of
// the layer's own, and the Font Morph targets the text layout blends toward.
#include <string>
#include <vector>

#include "core/base/time.h"
#include "core/model/char_style.h"
#include "core/model/text_style.h"
#include "core/model/text_timer.h"

namespace tarn::core {

struct Layer;

inline constexpr const char* kTextFontMorphEffect = "tarn.textFontMorph";

// The targets of the layer's enabled Font Morph effects, in effect order.
std::vector<FontMorph> fontMorphTargets(const Layer& layer, const PropertyEvaluator& evaluate);

// Timer text (with the first run's character style when it starts at byte 0)
// and the font morph targets appended, at time t.
void applyTextFeatures(const Layer& layer, Time t, double fps, const PropertyEvaluator& evaluate,
                       TextStyle& style);

} // namespace tarn::core
