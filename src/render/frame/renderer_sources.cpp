// What each layer kind shows as the renderer draws it: footage through its
// caches, solids, nested compositions, shapes and text, the Duplicate copies
// of any layer, and image draws sampled by on-screen size.
#include "render/frame/renderer.h"

#include "core/base/thread_pool.h"
#include "core/model/text_style.h"
#include "gfx/colour.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/layer_sources.h"
#include "render/frame/shape_layer.h"
#include "render/frame/svg_drawing.h"
#include "render/frame/text_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace tarn::render {

namespace {

constexpr int kMaxNestDepth = 8;
constexpr std::size_t kMipmapCacheSize = 6;
// Shrunk copies kept: the frames a few video layers show, and the stills.
constexpr std::size_t kReducedCopies = 8;
// Beyond this the shrunk copy is itself drawn minified, through mipmaps.
constexpr int kMaxReduction = 64;
// Float copies of stills kept at once: four times the bytes of 8-bit texels.
constexpr std::size_t kLinearStillBytes = std::size_t{256} << 20;

bool hasKind(const core::SceneLayer& layer, core::SceneKind kind) {
  return layer.kind == int(kind);
}

bool paintHasBlend(const gfx::Paint& paint) {
  return paint.blender != nullptr || paint.blendMode != gfx::BlendMode::SrcOver;
}

} // namespace

void Renderer::drawContent(gfx::Canvas& canvas, const core::SceneLayer& layer,
                           const gfx::Paint& paint, double scale) {
  if (layer.instances.empty()) return drawSource(canvas, layer, paint, scale, nullptr);
  const bool opened = paint.color.a < 1 || paintHasBlend(paint);
  float base = 1;
  if (opened)
    beginOpacityLayer(canvas, paint);
  else
    base = paint.color.a;
  for (const auto& copy : layer.instances) {
    if (!(copy.opacity > 0)) continue;
    const float a = float(std::clamp(copy.opacity, 0.0, 1.0)) * base;
    const core::SceneLayer& drawn = copy.copy ? *copy.copy : layer;
    const double s = scale * copyScale(copy);
    gfx::Paint plain;
    plain.color.a = a;
    canvas.save();
    canvas.concat(toMatrix(copy.matrix));
    const int k = drawn.kind;
    if (!copy.hasColor) {
      drawSource(canvas, drawn, plain, s, nullptr);
    } else if (k == 2 || k == 5 || k == 6 || k == 8) {
      drawSource(canvas, drawn, plain, s, &copy);
    } else {
      gfx::Paint filtered;
      filtered.color.a = a;
      filtered.colorFilter = gfx::makeBlendColorFilter(
          {float(copy.color.r), float(copy.color.g), float(copy.color.b), 1},
          copy.colorBlend == 1 ? gfx::BlendMode::Modulate : gfx::BlendMode::SrcIn);
      const bool unbounded =
          hasKind(drawn, core::SceneKind::Footage) || hasKind(drawn, core::SceneKind::Comp);
      const gfx::Rect bounds = gfx::Rect::makeXYWH(float(drawn.origin.x), float(drawn.origin.y),
                                                   float(drawn.size.x), float(drawn.size.y))
                                   .outset(float(contentOverhang(drawn) + 2));
      canvas.saveLayer(unbounded ? nullptr : &bounds, &filtered);
      drawSource(canvas, drawn, gfx::Paint{}, s, nullptr);
      canvas.restore();
    }
    canvas.restore();
  }
  if (opened) canvas.restore();
}

void Renderer::drawSource(gfx::Canvas& canvas, const core::SceneLayer& layer,
                          const gfx::Paint& paint, double scale, const LayerCopy* tint) {
  switch (core::SceneKind(layer.kind)) {
  case core::SceneKind::Footage:
    return drawFootage(canvas, layer, paint);
  case core::SceneKind::Solid: {
    const core::Color c = tinted(layer.color, tint);
    gfx::Paint fill;
    fill.antiAlias = true;
    fill.color = {float(c.r), float(c.g), float(c.b), float(c.a) * paint.color.a};
    fill.blender = paint.blender;
    fill.blendMode = paint.blendMode;
    canvas.drawRect(gfx::Rect::makeXYWH(float(layer.origin.x), float(layer.origin.y),
                                        float(layer.size.x), float(layer.size.y)),
                    fill);
    return;
  }
  case core::SceneKind::Comp:
    return drawComposition(canvas, layer, paint, scale);
  case core::SceneKind::Rectangle:
  case core::SceneKind::Ellipse:
  case core::SceneKind::Path:
    return drawShapeLayer(canvas, layer, paint, tint);
  case core::SceneKind::Text:
    return drawTextLayer(canvas, layer, paint);
  default:
    return;
  }
}

void Renderer::drawFootage(gfx::Canvas& canvas, const core::SceneLayer& layer,
                           const gfx::Paint& paint) {
  const std::string& path = layer.footagePath;
  if (path.empty()) return; // footage without media shows nothing and fails nothing
  if (!layer.video && isSvgFile(path)) {
    SvgDrawingRef drawing = svgDrawing(path);
    if (!drawing) return;
    if (layer.svgRecolor)
      ShapePainter{canvas, paint, nullptr}.paint(drawing->outline, layer.paint, nullptr, 0, 1);
    else
      drawing->draw(canvas, paint);
    return;
  }
  canvas.save();
  canvas.translate(float(layer.origin.x), float(layer.origin.y));
  if (!layer.video) {
    if (gfx::ImageRef image = stillImage(path)) drawImage(canvas, image, paint, true, true);
    canvas.restore();
    return;
  }
  // The pair and fraction come from the footage caches, which skip
  // duplicate frames, snap across cuts and may wait for the analysis.
  footage_->useProxies = view.useProxies;
  footage_->interactive = view.interactive;
  footage_->livePlay = view.livePlay;
  const FramePair pair = footage_->framePair(layer);
  if (!pair.cacheable) frame_.cacheable = false;
  std::int64_t a = pair.first, b = pair.second;
  if (layer.lastFrame >= 0) b = std::min(b, std::max(a, layer.lastFrame));
  double t = std::isnan(pair.fraction) ? 0 : std::clamp(pair.fraction, 0.0, 1.0);
  const FootageRef ref{layer.id, layer.firstFrame, layer.lastFrame};
  if (t > 0 && layer.interpolation == 3) {
    if (gfx::ImageRef image = interpolatedFrame(path, a, b, t)) {
      drawImage(canvas, image, paint, true);
      canvas.restore();
      return;
    }
    if (t >= 0.5) a = b;
    t = 0;
  }
  // Optical flow reads the layer's own file, never the proxy; without a flow
  // frame the pair is blended as Frame Blend does.
  if (t > 0 && layer.interpolation == 2 && b != a)
    if (gfx::ImageRef image = footage_->flowFrame(path, a, b, t, ref)) {
      drawImage(canvas, image, paint, true);
      canvas.restore();
      return;
    }
  const std::string file = footage_->mediaPath(path, layer.proxyPath);
  gfx::ImageRef first = videoFrame(file, a, ref);
  if (!first) {
    canvas.restore();
    return;
  }
  if (first->width() != int(layer.size.x) || first->height() != int(layer.size.y))
    canvas.scale(float(layer.size.x / first->width()), float(layer.size.y / first->height()));
  drawImage(canvas, first, paint, true);
  if (t > 0 && layer.interpolation >= 1 && b != a)
    if (gfx::ImageRef second = videoFrame(file, b, ref)) {
      gfx::Paint over = paint;
      over.color.a = paint.color.a * float(t);
      drawImage(canvas, second, over, true);
    }
  canvas.restore();
}

void Renderer::drawComposition(gfx::Canvas& canvas, const core::SceneLayer& layer,
                               const gfx::Paint& paint, double scale) {
  if (!layer.nested || nestDepth >= kMaxNestDepth) return;
  const core::SceneFrame& nested = *layer.nested;
  const double e = nestedScale(scale, nested.width, nested.height);
  const gfx::Matrix3 m = canvas.getTotalMatrix();
  const bool aligned =
      m.isScaleTranslate() && std::abs(m[0] - e) < e * 0.0001 && std::abs(m[4] - e) < e * 0.0001;
  canvas.save();
  if (aligned) {
    // Rendered with the sub-pixel part of the placement and laid on whole
    // pixels: no second resampling.
    const double tx = m[2], ty = m[5];
    const double fx = std::floor(tx), fy = std::floor(ty);
    if (gfx::ImageRef image = drawNested(nested, e, {tx - fx, ty - fy})) {
      canvas.setMatrix(gfx::Matrix3::makeTranslate(float(fx), float(fy)));
      canvas.drawImage(image, 0, 0, {}, &paint);
    }
  } else if (gfx::ImageRef image = drawNested(nested, e, {0, 0})) {
    canvas.scale(float(1 / e), float(1 / e));
    gfx::Paint smooth = paint;
    smooth.antiAlias = true;
    canvas.drawImage(image, 0, 0, gfx::SamplingOptions::linear(), &smooth);
  }
  canvas.restore();
}

void Renderer::drawImage(gfx::Canvas& canvas, const gfx::ImageRef& image, const gfx::Paint& paint,
                         bool cache, bool still) {
  if (!image) return;
  const DrawScale onScreen = minDrawScale(canvas.getTotalMatrix(), image->width(), image->height());
  const gfx::SamplingOptions sampling = imageSampling(onScreen);
  // At a reduced level the picture is shrunk once to about its on-screen
  // size: a chain of mipmaps from the full picture would cost a new video
  // frame far more than drawing it at full size.
  const int factor = reductionFactor(onScreen.scale);
  if (sampling.mipmap != gfx::MipmapMode::None && view.scale < 1 && !onScreen.perspective)
    if (gfx::ImageRef reduced = reducedCopy(image, factor, cache)) {
      // Its levels are not read at this size. A video frame may carry them
      // from the decode-ahead, which builds for the frames after it whatever
      // the last drawn frame kept: letting them go stops that building
      // while the view stays reduced.
      image->releaseMipLevels();
      canvas.save();
      canvas.scale(float(factor), float(factor));
      drawImage(canvas, reduced, paint, cache);
      canvas.restore();
      return;
    }
  gfx::ImageRef use = image;
  if (still && sampling.mipmap == gfx::MipmapMode::None) use = linearStill(image);
  if (sampling.mipmap != gfx::MipmapMode::None) {
    const auto hit = std::find_if(mipmapCache_.begin(), mipmapCache_.end(),
                                  [&](const MipmapEntry& e) { return e.id == image->uniqueId(); });
    if (hit != mipmapCache_.end()) {
      if (gfx::ImageRef listed = hit->image.lock()) use = std::move(listed);
    } else if (cache) {
      // The draw builds the levels it reads and the picture keeps them while
      // it is listed here; a picture leaving the list lets them go, as the
      // frame caches may hold it much longer.
      mipmapCache_.push_back({image->uniqueId(), image});
      if (mipmapCache_.size() > kMipmapCacheSize) {
        if (const gfx::ImageRef oldest = mipmapCache_.front().image.lock())
          oldest->releaseMipLevels();
        mipmapCache_.erase(mipmapCache_.begin());
      }
    }
  }
  // Edges as smooth as those of solids, shapes and text beside the picture.
  gfx::Paint smooth = paint;
  smooth.antiAlias = true;
  canvas.drawImage(use, 0, 0, sampling, &smooth);
}

// Sampling 8-bit texels decodes each of the four a pixel reads, every frame;
// the float copy holds exactly what that decoding gives, so the picture is
// the same. Copies that would outgrow the budget are not made.
gfx::ImageRef Renderer::linearStill(const gfx::ImageRef& image) {
  if (image->pixels().info.format == gfx::PixelFormat::RGBA32F) return image;
  const gfx::ImageInfo info{image->width(), image->height(), gfx::PixelFormat::RGBA32F};
  if (info.byteSize() > kLinearStillBytes) return image;
  const double t = now();
  const auto hit = std::find_if(linearStills_.begin(), linearStills_.end(),
                                [&](const LinearStill& e) { return e.id == image->uniqueId(); });
  if (hit != linearStills_.end()) {
    LinearStill entry = *hit;
    entry.lastUse = t;
    linearStills_.erase(hit);
    linearStills_.push_back(entry);
    return entry.image;
  }
  // Every row is written below: the storage is not cleared first.
  std::shared_ptr<gfx::Pixels> pixels = gfx::Pixels::makeForOverwrite(info);
  if (!pixels) return image;
  const gfx::Pixels& source = image->pixels();
  core::parallelForRows(info.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      source.loadRow(y, 0, info.width, reinterpret_cast<float*>(pixels->row(y)));
  });
  gfx::ImageRef copy = gfx::Image::wrap(std::move(pixels));
  if (!copy) return image;
  std::size_t held = info.byteSize();
  for (const auto& e : linearStills_)
    held += e.image->pixels().bytes.size();
  for (auto it = linearStills_.begin(); held > kLinearStillBytes && it != linearStills_.end();) {
    held -= it->image->pixels().bytes.size();
    it = linearStills_.erase(it);
  }
  linearStills_.push_back({image->uniqueId(), copy, t});
  return copy;
}

int Renderer::reductionFactor(float scale) {
  if (!(scale > 0)) return 1;
  return int(std::clamp(std::floor(1.0f / scale), 1.0f, float(kMaxReduction)));
}

gfx::ImageRef Renderer::reducedCopy(const gfx::ImageRef& image, int factor, bool cache) {
  if (factor < 2) return nullptr;
  const auto hit = std::find_if(reducedCopies_.begin(), reducedCopies_.end(), [&](const auto& e) {
    return e.id == image->uniqueId() && e.factor == factor;
  });
  if (hit != reducedCopies_.end()) {
    const ReducedCopy entry = *hit;
    reducedCopies_.erase(hit);
    reducedCopies_.push_back(entry);
    return entry.image;
  }
  gfx::ImageRef reduced = reducedImage(*image, factor);
  if (reduced && cache) {
    reducedCopies_.push_back({image->uniqueId(), factor, reduced});
    if (reducedCopies_.size() > kReducedCopies) reducedCopies_.erase(reducedCopies_.begin());
  }
  return reduced;
}

gfx::ImageRef Renderer::reducedCopyOf(std::uint32_t sourceId) const {
  for (auto e = reducedCopies_.rbegin(); e != reducedCopies_.rend(); ++e)
    if (e->id == sourceId) return e->image;
  return nullptr;
}

std::vector<std::uint32_t> Renderer::mipmapCacheIds() const {
  std::vector<std::uint32_t> ids;
  for (const auto& e : mipmapCache_)
    ids.push_back(e.id);
  return ids;
}

gfx::ImageRef Renderer::interpolatedFrame(const std::string&, std::int64_t, std::int64_t, double) {
  return nullptr;
}

void Renderer::failedOnce(const std::string& path) {
  if (std::find(failedPaths_.begin(), failedPaths_.end(), path) == failedPaths_.end())
    failedPaths_.push_back(path);
}

gfx::ImageRef Renderer::videoFrame(const std::string& path, std::int64_t frame,
                                   const FootageRef& ref) {
  if (frame < 0) return nullptr;
  gfx::ImageRef image = footage_->videoFrame(path, frame, true, ref);
  if (footage_->lastFrameBehind()) frame_.cacheable = false;
  if (!image && footage_->failedPaths().contains(path)) failedOnce(path);
  return image;
}

gfx::ImageRef Renderer::stillImage(const std::string& path) {
  gfx::ImageRef image = footage_->stillImage(path);
  if (!image) failedOnce(path);
  return image;
}

SvgDrawingRef Renderer::svgDrawing(const std::string& path) {
  if (const auto it = svgCache_.find(path); it != svgCache_.end()) return it->second;
  SvgDrawingRef drawing = SvgDrawing::load(path);
  if (!drawing) failedPaths_.push_back(path);
  svgCache_[path] = drawing;
  return drawing;
}

} // namespace tarn::render
