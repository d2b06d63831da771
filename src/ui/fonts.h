#pragma once
// The interface's fonts: the five faces loaded once at start-up from the
// files beside the program, the eight font roles, and the fallback faces for
// characters the role's face lacks.
#include "text/typeface.h"

#include <string>

namespace tarn::ui {

// A text style of the interface, named by number in the widgets.
using FontRole = int;
namespace font_role {
inline constexpr FontRole Regular = 0;
inline constexpr FontRole Medium = 1;
inline constexpr FontRole Semibold = 2;
inline constexpr FontRole Heading = 3;
inline constexpr FontRole Small = 4;
inline constexpr FontRole Mono = 5;
inline constexpr FontRole MonoSmall = 6;
inline constexpr FontRole MonoLarge = 7;
} // namespace font_role

struct Font {
  render::TypefaceRef typeface; // null before the fonts are loaded
  float size = 12;              // points
};

// Loads dir + "Geist.ttf" at weights 400, 500 and 600 and dir +
// "GeistMono.ttf" at 400 and 500 (dir ends with a separator). True only when
// all five faces were made; a missing or unreadable file leaves its face
// empty. A later call replaces the faces.
bool loadUiFonts(const std::string& dir);

// The face in a font file at a weight: the 'wght' coordinate of a variable
// face, or, for a static face, the static face nearest to the weight among
// the file and its siblings named <stem>-<Weight><ext> ("GeistMono-Medium.ttf").
// Null when the file cannot be read or holds no usable face.
render::TypefaceRef loadTypeface(const std::string& path, float weight);

// The font of a role; unknown roles get the regular face at 12 points.
Font uiFont(FontRole role);

// The face to draw `c` with when `face` lacks it, in the face's style, or
// null: the running services' font library finds it once per (character,
// style) and remembers it, including "none".
render::TypefaceRef fallbackFace(const render::TypefaceRef& face, char32_t c);

} // namespace tarn::ui
