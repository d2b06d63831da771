#pragma once
// Text layers drawn from their shaped glyph outlines: static text as one
// path per colour, animated text glyph by glyph under each unit's placement.
#include "core/scene/scene_types.h"
#include "gfx/canvas.h"
#include "text/font_library.h"

#include <vector>

namespace tarn::render {

using Glyph = FontLibrary::Glyph;

struct GlyphAnchor {
  const Glyph* glyph = nullptr;
  const core::qta::UnitState* unit = nullptr;
  double x = 0, y = 0; // layer units
};

struct GlyphPlacement {
  const Glyph* glyph = nullptr;
  const core::qta::UnitState* unit = nullptr;
  gfx::Matrix4 matrix; // glyph outline to layer units
};

// The glyph's box in text coordinates (a zero-height advance for a blank).
gfx::Rect glyphBounds(const Glyph& glyph);
// Empty unless every unit has a result.
std::vector<GlyphAnchor> glyphAnchors(const core::SceneLayer& layer,
                                      const FontLibrary::Shaped& shaped);
std::vector<GlyphPlacement> glyphPlacements(const core::SceneLayer& layer,
                                            const FontLibrary::Shaped& shaped);
gfx::ImageFilterRef blurFilter(float sigmaX, float sigmaY);
// Each letter's pixels hold where they lie in the unanimated text box.
void drawRestPicture(gfx::Canvas& canvas, const core::SceneLayer& layer);
// The text layer in layer units under the paint's alpha and blender.
void drawTextLayer(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint);

} // namespace tarn::render
