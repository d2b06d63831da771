#pragma once
// The layer blend modes and the renderer's other blenders. Every one of them
// blends in sRGB-encoded space: each colour is unpremultiplied (black where
// alpha is 0), clamped at 0 from below and encoded; the result is decoded and
// premultiplied again. No upper clamp: values above 1 survive.
#include "gfx/blend.h"
#include "gfx/types.h"

namespace tarn::gfx {

// Blend mode numbers of the shared list.
enum LayerBlendMode : int {
  kBlendNormal = 0,
  kBlendDarken,
  kBlendMultiply,
  kBlendColorBurn,
  kBlendAdd,
  kBlendLighten,
  kBlendScreen,
  kBlendColorDodge,
  kBlendOverlay,
  kBlendSoftLight,
  kBlendHardLight,
  kBlendDifference,
  kBlendExclusion,
  kBlendHue,
  kBlendSaturation,
  kBlendColor,
  kBlendLuminosity,
};

// The process-wide blender of a layer blend mode, made on first use and kept.
// A mode below 0 is Normal and one above 16 Luminosity; both share the
// entry of the mode they stand for. Safe to call from any thread.
BlenderRef blendModeBlender(int mode);
// The blender of mode 0, for callers that composite with "Normal".
BlenderRef normalBlender();

// Whether Normal over a row of n pixels of this one colour (linear,
// premultiplied) gives the same row whatever lies below: the colour is opaque
// enough to be passed through, and the row's end cuts none of the groups of
// eight pixels the rows are worked in. What lies below may then be anything,
// uncleared memory included.
bool normalRowCoversAnything(const Color4f& premul, int n);

// Whether behind leaves a row of n pixels as it is whatever colour goes
// under: every alpha in it at least `leastAlpha`, every value +0 or above,
// and the row's end cuts none of the groups of eight pixels.
bool behindLeavesRow(float leastAlpha, int n);

// Puts what is already drawn over the colour being drawn (background behind layers).
BlenderRef behindBlender();
// Mixes source and destination by t (clamped to 0..1) in encoded space.
BlenderRef crossFadeBlender(float t);
// Source-over whose alpha never exceeds the larger of the two alphas
// (overlapping glyphs of one text do not darken each other).
BlenderRef maxAlphaBlender();

// One pixel of a blend mode, straight from the formulas in double with the
// exact curve: the reference the fast rows are checked against.
void blendModeReference(int mode, const float src[4], const float dst[4], float out[4]);

} // namespace tarn::gfx
