#pragma once
// What the font library lends the project model (text metrics, glyph boxes)
// and the effects (label width and coverage mask).
#include "core/model/text_style.h"
#include "services/text_hooks.h"

#include <string>
#include <vector>

namespace tarn::render {

core::TextMetrics textMetricsOf(const core::TextStyle& style);
std::vector<core::GlyphBox> glyphBoxesOf(const core::TextStyle& style);
// A left-aligned style in the font at the size whose ascent plus descent is
// `pixelHeight` pixels.
core::TextStyle textStyleForFont(const services::TextFont& font, float pixelHeight,
                                 const std::string& text);
float textWidthOf(const services::TextFont& font, float pixelHeight, const std::string& text);
// False only when the coverage cannot be allocated.
bool textMaskOf(const services::TextFont& font, float pixelHeight, const std::string& text,
                services::TextMask& mask);

} // namespace tarn::render
