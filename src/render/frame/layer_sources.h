#pragma once
// What a 2D layer shows before its effects: the helpers the layer sources,
// the layer picture, shapes and text share.
#include "core/scene/scene_types.h"
#include "gfx/canvas.h"
#include "gpu/wgpu.h"

#include <cstdint>
#include <string>

namespace tarn::render {

struct DrawScale {
  float scale = 0;
  bool perspective = false;
};

// The smallest on-screen scale of an image of w × h drawn through m.
DrawScale minDrawScale(const gfx::Matrix3& m, int width, int height);
// The sampling an image gets at that on-screen scale.
gfx::SamplingOptions imageSampling(const DrawScale& s);
// The image shrunk by a whole factor: every texel the mean of a factor ×
// factor block, in linear premultiplied light (RGBA32F), with what lies past
// the image's edge counted as transparent, so drawn `factor` times larger it
// covers the image's own area. Null for a factor below 2 or storage refused.
gfx::ImageRef reducedImage(const gfx::Image& image, int factor);
// Opens an unbounded layer carrying only the paint's alpha and blender; the
// caller restores it.
void beginOpacityLayer(gfx::Canvas& canvas, const gfx::Paint& paint);
// The scale of a Duplicate copy: √|det| of its matrix's upper 2 × 2.
double copyScale(const core::SceneInstance& copy);
// The largest copy scale of the layer, at least 1.
double maxCopyScale(const core::SceneLayer& layer);
// The scale a nested composition is rendered at: never above 4096 pixels on
// its longer side.
double nestedScale(double scale, int width, int height);
// Solid, rectangle, ellipse, text and shape.
bool isVectorKind(int kind);
// True when the text after the last "." is "svg" in any case.
bool isSvgFile(const std::string& path);
// How far the content reaches past the layer box, in layer units.
double contentOverhang(const core::SceneLayer& layer);
double layerOverhang(const core::SceneLayer& layer);
// A colour of a layer as a tinted copy shows it (Multiply or Replace).
core::Color tinted(const core::Color& colour, const core::SceneInstance* tint);

gfx::Matrix3 toMatrix(const core::Mat3& m);
// A work texture's texels as an image (RGBA32F).
gfx::ImageRef imageOfTexture(const wgpu::Texture& texture);
// A texture over pixels of the 2D library's own that effects write into;
// invalid unless they are packed RGBA32F.
wgpu::Texture writableTexels(wgpu::Device& device, const std::shared_ptr<gfx::Pixels>& pixels);
gfx::Matrix3 toMatrix(const core::Affine2D& t);
// Whether the rectangle lands on whole device pixels under the matrix (no
// turn, no skew, every edge on an integer), so it covers pixels fully or not at all.
bool onWholePixels(const gfx::Matrix3& m, const gfx::Rect& r);

} // namespace tarn::render
