#pragma once
// How a draw is coloured, stroked, filtered and blended.
#include "gfx/blend.h"
#include "gfx/filters.h"
#include "gfx/shader.h"
#include "gfx/stroke.h"

#include <vector>

namespace tarn::gfx {

enum class PaintStyle : std::uint8_t { Fill, Stroke, StrokeAndFill };

struct Paint {
  // sRGB with straight alpha, as callers give colours; drawing converts it to linear.
  Color4f color{0, 0, 0, 1};
  bool antiAlias = false;
  PaintStyle style = PaintStyle::Fill;
  StrokeStyle stroke;
  // Dash intervals and phase; a pattern that cannot dash draws undashed.
  std::vector<float> dashIntervals;
  float dashPhase = 0;
  // When set, replaces the colour (its alpha still applies).
  ShaderRef shader;
  ColorFilterRef colorFilter;
  // Used by saveLayer's paint when the layer is restored.
  ImageFilterRef imageFilter;
  // Blurs the draw's coverage; in local units, scaled by the matrix.
  float maskBlurSigma = 0;
  BlendMode blendMode = BlendMode::SrcOver;
  // When set, used instead of blendMode.
  BlenderRef blender;

  void setColor(const Color4f& srgb) { color = srgb; }
  void setAlphaf(float a) { color.a = a; }
  void setStroke(float width) {
    style = PaintStyle::Stroke;
    stroke.width = width;
  }
};

} // namespace tarn::gfx
