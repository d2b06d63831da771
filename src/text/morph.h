#pragma once
// Text morphs: glyph outlines cut into evenly sampled closed contours, paired
// with the contours of the same text in another font, aligned point for point
// and blended. Contours and pairings are cached so an animation repeats only
// the blend.
#include "core/model/text_style.h"
#include "gfx/path.h"
#include "text/font_library.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {

namespace morph {

using Points = std::vector<gfx::Point>;

struct Contour {
  Points points; // 16 to 768, evenly spaced along the contour
  gfx::Point centre;
  double area = 0; // signed; the outer shape positive, holes negative
};
using ContourList = std::vector<Contour>;

struct Plan {
  std::vector<Points> targets; // per source contour: where its points go
  std::vector<Contour> added;  // target contours no source contour took
};

// The style with the morph list emptied, the entry's font and style, and the
// runs' font and style overrides dropped (their other overrides stay).
core::TextStyle morphTargetStyle(const core::TextStyle& style, const core::FontMorph& entry);
// Hash of the outline's points and verbs, ":" and its point count.
std::string outlineKey(const gfx::Path& outline);
ContourList extractContours(const gfx::Path& outline, float spacing);
Plan makePlan(const ContourList& source, const ContourList& target, float sourceAdvance,
              float targetAdvance, float size);
// As many points as `source` has: where each goes on `target`.
Points alignContour(const Points& source, const Points& target);
gfx::Path smoothOutline(const std::vector<Points>& contours);
double signedArea(const Points& points);
gfx::Point centroid(const Points& points);
// The sample spacing written as the keys use it.
std::string spacingText(float spacing);

} // namespace morph

// Guarded by the font library's lock; entries are immutable once stored.
struct FontLibrary::MorphCache {
  std::map<std::string, std::shared_ptr<const morph::ContourList>> contours;
  std::map<std::string, std::shared_ptr<const morph::Plan>> plans;
};

} // namespace tarn::render
