// Layer sources: what footage, solids and nested compositions show, the
// Duplicate copies of any layer, and image draws sampled by on-screen size.
#include "render/frame/layer_sources.h"

#include "core/base/thread_pool.h"
#include "core/model/text_style.h"
#include "gfx/colour.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/renderer.h"
#include "render/frame/shape_layer.h"
#include "render/frame/svg_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace tarn::render {

namespace {

constexpr int kMaxNestDepth = 8;
constexpr std::size_t kMipmapCacheSize = 6;
// Float copies of stills kept at once: four times the bytes of 8-bit texels.
constexpr std::size_t kLinearStillBytes = std::size_t{256} << 20;

bool hasKind(const core::SceneLayer& layer, core::SceneKind kind) {
  return layer.kind == int(kind);
}

// The smaller singular value of the 2 × 2 part (a b / c d).
float minScale2x2(double a, double b, double c, double d) {
  const double p = a * a + c * c, q = b * b + d * d, r = a * b + c * d;
  const double mean = (p + q) / 2, diff = std::sqrt(std::max(0.0, (p - q) * (p - q) / 4 + r * r));
  return float(std::sqrt(std::max(0.0, mean - diff)));
}

bool paintHasBlend(const gfx::Paint& paint) {
  return paint.blender != nullptr || paint.blendMode != gfx::BlendMode::SrcOver;
}

gfx::Point mapProjective(const gfx::Matrix3& m, gfx::Point p) {
  const auto h = m.mapHomogeneous(p);
  return {h[0] / h[2], h[1] / h[2]};
}

} // namespace

gfx::Matrix3 toMatrix(const core::Affine2D& t) {
  return gfx::Matrix3::makeAll(float(t.a), float(t.c), float(t.e), float(t.b), float(t.d),
                               float(t.f), 0, 0, 1);
}

gfx::Matrix3 toMatrix(const core::Mat3& m) {
  const auto& v = m.m;
  return gfx::Matrix3::makeAll(float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]),
                               float(v[5]), float(v[6]), float(v[7]), float(v[8]));
}

DrawScale minDrawScale(const gfx::Matrix3& m, int width, int height) {
  if (m.isAffine()) return {minScale2x2(m[0], m[1], m[3], m[4]), false};
  if (m[6] == 0 && m[7] == 0 && m[8] > 0) {
    const double w = m[8];
    return {minScale2x2(m[0] / w, m[1] / w, m[3] / w, m[4] / w), false};
  }
  const float W = float(width), H = float(height);
  const gfx::Point points[5] = {{0, 0}, {W, 0}, {0, H}, {W, H}, {W / 2, H / 2}};
  float best = 0;
  bool any = false;
  for (const gfx::Point p : points) {
    if (m.mapHomogeneous(p)[2] <= 1e-6f) continue; // behind the eye
    const gfx::Point at = mapProjective(m, p);
    const float down = (mapProjective(m, p + gfx::Point{0, 1}) - at).length();
    const float across = (mapProjective(m, p + gfx::Point{1, 0}) - at).length();
    const float local = std::min(down, across);
    best = any ? std::min(best, local) : local;
    any = true;
  }
  return {any ? best : 0.0f, true};
}

gfx::SamplingOptions imageSampling(const DrawScale& s) {
  if (s.perspective && s.scale < 0.999f) return gfx::SamplingOptions::anisotropic(16);
  if (!s.perspective && s.scale > 0 && s.scale < 0.5f) return gfx::SamplingOptions::mipmapped();
  return gfx::SamplingOptions::linear();
}

void beginOpacityLayer(gfx::Canvas& canvas, const gfx::Paint& paint) {
  gfx::Paint layer;
  layer.color = {0, 0, 0, paint.color.a};
  layer.blender = paint.blender;
  layer.blendMode = paint.blendMode;
  canvas.saveLayer(nullptr, &layer);
}

double copyScale(const core::SceneInstance& copy) {
  const auto& m = copy.matrix.m;
  return std::sqrt(std::abs(m[0] * m[4] - m[1] * m[3]));
}

double maxCopyScale(const core::SceneLayer& layer) {
  double s = 1;
  for (const auto& copy : layer.instances)
    s = std::max(s, copyScale(copy));
  return s;
}

double nestedScale(double scale, int width, int height) {
  const double cap = 4096.0 / std::max(1, std::max(width, height));
  return std::clamp(scale, std::min(1.0 / 16, cap), cap);
}

bool isVectorKind(int kind) {
  return kind == 2 || kind == 5 || kind == 6 || kind == 7 || kind == 8;
}

bool isSvgFile(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext == "svg";
}

double contentOverhang(const core::SceneLayer& layer) {
  const core::ScenePaint& style = layer.paint;
  const bool svg = hasKind(layer, core::SceneKind::Footage) && layer.svgRecolor;
  if (hasKind(layer, core::SceneKind::Rectangle) || hasKind(layer, core::SceneKind::Ellipse) ||
      hasKind(layer, core::SceneKind::Path) || svg) {
    const double k = hasKind(layer, core::SceneKind::Path) || svg ? 2 : 0.75;
    const double soft = 1 + 1.5 * std::max(0.0, style.softEdge);
    return style.stroke ? soft + k * std::max(0.0, style.strokeWidth) : soft;
  }
  if (hasKind(layer, core::SceneKind::Text))
    return core::maxBaselineShift(layer.text) + 0.25 * core::maxTextSize(layer.text) +
           layer.text.overhang;
  return 0;
}

double layerOverhang(const core::SceneLayer& layer) {
  const double own = contentOverhang(layer);
  if (layer.instances.empty()) return own;
  double reach = own;
  const double x0 = layer.origin.x, y0 = layer.origin.y;
  const double x1 = x0 + layer.size.x, y1 = y0 + layer.size.y;
  for (const auto& copy : layer.instances) {
    const core::SceneLayer& drawn = copy.copy ? *copy.copy : layer;
    const double o = contentOverhang(drawn);
    const double left = drawn.origin.x - o, top = drawn.origin.y - o;
    const double right = drawn.origin.x + drawn.size.x + o,
                 bottom = drawn.origin.y + drawn.size.y + o;
    for (const core::Vec2 corner :
         {core::Vec2{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
      const core::Vec2 p = copy.matrix.map(corner);
      reach = std::max({reach, x0 - p.x, p.x - x1, y0 - p.y, p.y - y1});
    }
  }
  return reach;
}

core::Color tinted(const core::Color& colour, const core::SceneInstance* tint) {
  if (!tint || !tint->hasColor) return colour;
  if (tint->colorBlend == 1)
    return {colour.r * tint->color.r, colour.g * tint->color.g, colour.b * tint->color.b, colour.a};
  return {tint->color.r, tint->color.g, tint->color.b, colour.a};
}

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
    return drawShape(canvas, layer, paint, tint);
  case core::SceneKind::Text:
    return drawText(canvas, layer, paint);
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
  const gfx::SamplingOptions sampling =
      imageSampling(minDrawScale(canvas.getTotalMatrix(), image->width(), image->height()));
  gfx::ImageRef use = image;
  if (still && sampling.mipmap == gfx::MipmapMode::None) use = linearStill(image);
  if (sampling.mipmap != gfx::MipmapMode::None) {
    const auto hit = std::find_if(mipmapCache_.begin(), mipmapCache_.end(),
                                  [&](const MipmapEntry& e) { return e.id == image->uniqueId(); });
    if (hit != mipmapCache_.end()) {
      use = hit->image;
    } else {
      image->mipLevels(); // built once; the kept entry keeps them
      if (cache) {
        mipmapCache_.push_back({image->uniqueId(), image});
        if (mipmapCache_.size() > kMipmapCacheSize) mipmapCache_.erase(mipmapCache_.begin());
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
  if (!image && footage_->failedPaths().contains(path)) failedOnce(path);
  return image;
}

gfx::ImageRef Renderer::stillImage(const std::string& path) {
  gfx::ImageRef image = footage_->stillImage(path);
  if (!image) failedOnce(path);
  return image;
}

} // namespace tarn::render
