#include "render/frame/renderer.h"

#include "core/base/log.h"
#include "core/base/memory_reuse.h"
#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "core/model/effect_def.h"
#include "effects/ball_scatter.h"
#include "effects/effect.h"
#include "effects/kernel.h"
#include "effects/registry.h"
#include "gfx/blend_modes.h"
#include "gfx/colour.h"
#include "gfx/parallel.h"
#include "gfx/pixel_pool.h"
#include "gfx/shape_cache.h"
#include "gpu/image_pool_age.h"
#include "media/video.h"
#include "render/frame/layer_sources.h"
#include "render/frame/svg_drawing.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tarn::render {

namespace {

// Row-parallel drawing of the 2D library runs on the services' row runner,
// the process's one pool unless the program says otherwise.
void plugInRows(const services::Services& services) {
  static std::once_flag once;
  std::call_once(once, [&] { gfx::setRowRunner(services.rows); });
}

int saturate(double v) {
  return core::saturateToInt32(v);
}

int saturatingAdd(int a, int b) {
  return saturate(double(a) + double(b));
}

gfx::IRect outset(const gfx::IRect& r, int m) {
  return {saturatingAdd(r.left, -m), saturatingAdd(r.top, -m), saturatingAdd(r.right, m),
          saturatingAdd(r.bottom, m)};
}

gfx::IRect unite(const gfx::IRect& a, const gfx::IRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

double linearScale(const core::Affine2D& t) {
  return std::sqrt(std::abs(t.a * t.d - t.b * t.c));
}

core::Affine2D compose(const core::Affine2D& outer, const core::Affine2D& inner) {
  return {outer.a * inner.a + outer.c * inner.b,
          outer.b * inner.a + outer.d * inner.b,
          outer.a * inner.c + outer.c * inner.d,
          outer.b * inner.c + outer.d * inner.d,
          outer.a * inner.e + outer.c * inner.f + outer.e,
          outer.b * inner.e + outer.d * inner.f + outer.f};
}

gfx::IRect roundOutwards(const gfx::Rect& r) {
  return {saturate(std::floor(r.left)), saturate(std::floor(r.top)), saturate(std::ceil(r.right)),
          saturate(std::ceil(r.bottom))};
}

gfx::Rect mapBounds(const core::Affine2D& t, double w, double h) {
  const double xs[4] = {t.e, t.a * w + t.e, t.c * h + t.e, t.a * w + t.c * h + t.e};
  const double ys[4] = {t.f, t.b * w + t.f, t.d * h + t.f, t.b * w + t.d * h + t.f};
  return {float(*std::min_element(xs, xs + 4)), float(*std::min_element(ys, ys + 4)),
          float(*std::max_element(xs, xs + 4)), float(*std::max_element(ys, ys + 4))};
}

void clearSrc(gfx::Canvas& canvas) {
  canvas.clear({0, 0, 0, 0});
}

// A frame starts transparent. Float texels unclipped and outside any saved
// state are zeroed on the pool, which is what the canvas's clear writes,
// without running every pixel through a blend row.
void clearFrame(gfx::Surface& surface) {
  gfx::Canvas& canvas = surface.canvas();
  const gfx::IRect whole = gfx::IRect::makeWH(surface.width(), surface.height());
  if (surface.format() != gfx::PixelFormat::RGBA32F || canvas.getSaveCount() != 1 ||
      canvas.getDeviceClipBounds() != whole)
    return clearSrc(canvas);
  // Every texel is written: an earlier frame still held keeps its pixels.
  surface.discardShared();
  gfx::Pixels& pixels = surface.pixelsForWrite();
  const std::size_t rowBytes = pixels.info.rowBytes();
  core::parallelForRows(surface.height(), [&](int y0, int y1) {
    std::memset(pixels.row(y0), 0, rowBytes * std::size_t(y1 - y0));
  });
}

bool isAdjustmentIdentity(const core::Affine2D& t) {
  return std::abs(t.a - 1) < 1e-9 && std::abs(t.b) < 1e-9 && std::abs(t.c) < 1e-9 &&
         std::abs(t.d - 1) < 1e-9 && std::abs(t.e) < 1e-6 && std::abs(t.f) < 1e-6;
}

// A texture of the device holds RGBA32F rows, like the surfaces: copying
// bridges the two worlds without conversion.
void copyToTexture(const gfx::Image& image, const gfx::IRect& from, wgpu::Texture& texture) {
  const int w = texture.width(), h = texture.height();
  core::parallelForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      auto* row = texture.row<float>(y);
      const int sy = from.top + y;
      const int x0 = std::max(0, from.left), x1 = std::min(image.width(), from.left + w);
      if (sy < 0 || sy >= image.height() || x1 <= x0) {
        std::memset(row, 0, std::size_t(w) * 16);
        continue;
      }
      // Only what lies outside the image is cleared; the rest is overwritten.
      const std::size_t head = std::size_t(x0 - from.left), used = std::size_t(x1 - x0);
      std::memset(row, 0, head * 16);
      image.pixels().loadRow(sy, x0, x1 - x0, row + head * 4);
      std::memset(row + (head + used) * 4, 0, (std::size_t(w) - head - used) * 16);
    }
  });
}

// A work texture over packed float texels that `keeper` holds, alive as long
// as the keeper is through it; null for other texels.
wgpu::Texture floatTexels(wgpu::Device& device, const gfx::Pixels& pixels, std::uint32_t usage,
                          std::shared_ptr<const void> keeper) {
  if (pixels.info.format != gfx::PixelFormat::RGBA32F ||
      pixels.info.rowBytes() != std::size_t(pixels.info.width) * 16 ||
      pixels.bytes.size() != pixels.info.byteSize())
    return {};
  wgpu::TextureDescriptor descriptor;
  descriptor.label = "layer-work";
  descriptor.usage = usage;
  descriptor.size = {std::uint32_t(pixels.info.width), std::uint32_t(pixels.info.height), 1};
  descriptor.format = wgpu::TextureFormat::RGBA32Float;
  return device.wrapTexture(descriptor, const_cast<std::byte*>(pixels.bytes.data()),
                            pixels.bytes.size(), std::move(keeper));
}

// A texture over a float image's own texels. Only read: the effects never
// take it as their destination.
wgpu::Texture texelsOf(wgpu::Device& device, const gfx::ImageRef& image) {
  return floatTexels(device, image->pixels(),
                     wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::TextureBinding, image);
}

// The device rectangle of the composition when it lies on whole pixels.
bool wholePixelComp(const core::Affine2D& t, double w, double h, gfx::IRect& out) {
  if (t.b != 0 || t.c != 0) return false;
  const gfx::Rect r = mapBounds(t, w, h);
  const float edges[4] = {r.left, r.top, r.right, r.bottom};
  for (float e : edges)
    if (!(std::abs(e) < 1e9f) || std::floor(e) != e) return false;
  out = {int(r.left), int(r.top), int(r.right), int(r.bottom)};
  return true;
}

// Puts the adjusted texels down over `area` of the surface at full strength:
// from the texture's rows (which start at `work`'s corner), or, without a
// texture, where the surface already holds them. A background given goes
// behind them row by row as its own draw would put it down afterwards: only
// where it covers exactly the rows written. Without a texture and
// `stored.clamped`, the texels in place are already as the fade leaves them.
void putDownAdjusted(const wgpu::Texture* texture, const gfx::IRect& work, const gfx::IRect& area,
                     gfx::Surface& surface, const gfx::IRect* backgroundArea,
                     const gfx::Color4f& background, bool& backgroundDrawn,
                     const effects::Effect::PutDown& stored = {}) {
  const gfx::BlenderRef fade = gfx::crossFadeBlender(1.0f);
  const bool faded = texture || !stored.clamped;
  const bool behind = backgroundArea && *backgroundArea == area;
  if (!faded && !behind) return;
  const gfx::BlenderRef behindBlender = behind ? gfx::behindBlender() : nullptr;
  const gfx::Color4f under = gfx::linearPremulFromSrgb(background);
  gfx::Pixels& pixels = surface.pixelsForWrite();
  std::vector<float> colour;
  if (behind)
    for (int i = 0; i < area.width(); ++i)
      colour.insert(colour.end(), {under.r, under.g, under.b, under.a});
  // The least alphas of the result's tiles, where the result is the area.
  const bool tiles =
      area == work && stored.tileWidth > 0 && stored.tileHeight > 0 &&
      std::size_t(stored.across) * std::size_t(stored.tileWidth) >= std::size_t(area.width()) &&
      std::size_t(stored.across) * std::size_t((area.height() - 1) / stored.tileHeight + 1) <=
          stored.leastAlpha.size();
  core::parallelForRows(area.height(), [&](int y0, int y1) {
    for (int y = area.top + y0; y < area.top + y1; ++y) {
      auto* row = reinterpret_cast<float*>(pixels.row(y)) + std::size_t(area.left) * 4;
      // Without a texture the texels are already in place: the fade's
      // pass-through then only stores what it changes.
      const float* from =
          texture ? texture->row<float>(y - work.top) + std::size_t(area.left - work.left) * 4
                  : row;
      if (faded) fade->blendRow(from, row, row, area.width());
      if (!behind) continue;
      if (faded || !tiles) {
        behindBlender->blendRow(colour.data(), row, row, area.width());
        continue;
      }
      // Stretches of tiles whose texels are all opaque enough are left
      // unread: the background would change none of them. The tiles start
      // on whole groups of eight, so the rest meet the same groups.
      const std::size_t tileRow =
          std::size_t((y - work.top) / stored.tileHeight) * std::size_t(stored.across);
      for (int x = area.left; x < area.right;) {
        const int tile = (x - work.left) / stored.tileWidth;
        const int end = std::min(area.right, work.left + (tile + 1) * stored.tileWidth);
        if (!gfx::behindLeavesRow(stored.leastAlpha[tileRow + std::size_t(tile)], end - x)) {
          const std::size_t at = std::size_t(x - area.left) * 4;
          behindBlender->blendRow(colour.data(), row + at, row + at, end - x);
        }
        x = end;
      }
    }
  });
  if (behind) backgroundDrawn = true;
}

// A composition on whole pixels clips without partial coverage, so the
// adjusted texels go through the full-strength cross-fade straight from the
// texture, without first becoming a picture of their own.
bool fadeInWhole(const wgpu::Texture& texture, const gfx::IRect& work, const gfx::Canvas& canvas,
                 gfx::Surface& surface, const core::Affine2D& t, const core::SceneFrame& frame,
                 const gfx::IRect* backgroundArea, const gfx::Color4f& background,
                 bool& backgroundDrawn) {
  gfx::IRect comp;
  if (surface.format() != gfx::PixelFormat::RGBA32F || !texture.valid() ||
      !wholePixelComp(t, frame.width, frame.height, comp))
    return false;
  const gfx::IRect area = comp.intersect(work).intersect(canvas.getDeviceClipBounds());
  if (area.isEmpty()) return true;
  putDownAdjusted(&texture, work, area, surface, backgroundArea, background, backgroundDrawn);
  return true;
}

// Where the frame's background covers the surface on whole pixels only, with
// nothing but the clip of the whole surface: its device area, else empty.
gfx::IRect wholePixelBackground(const gfx::Surface& surface, const gfx::Canvas& canvas,
                                const core::SceneFrame& frame, const View& v) {
  const gfx::IRect whole = gfx::IRect::makeWH(surface.width(), surface.height());
  const gfx::Matrix3 m = toMatrix(v.transform);
  if (surface.format() != gfx::PixelFormat::RGBA32F || canvas.getSaveCount() != 1 ||
      !canvas.isClipRect() || canvas.getDeviceClipBounds() != whole || !m.isScaleTranslate())
    return {};
  const gfx::Rect r = m.mapRect(gfx::Rect::makeWH(float(frame.width), float(frame.height)));
  for (float e : {r.left, r.top, r.right, r.bottom})
    if (!(std::abs(e) < 1e9f) || std::floor(e) != e) return {};
  const gfx::IRect area =
      gfx::IRect{int(r.left), int(r.top), int(r.right), int(r.bottom)}.intersect(whole);
  return area.isEmpty() ? gfx::IRect{} : area;
}

// Whether no layer from `from` on draws anything.
bool nothingDrawnFrom(const core::SceneFrame& frame, std::size_t from) {
  for (std::size_t i = from; i < frame.layers.size(); ++i)
    if (frame.layers[i].kind != int(core::SceneKind::Null)) return false;
  return true;
}

} // namespace

wgpu::Texture writableTexels(wgpu::Device& device, const std::shared_ptr<gfx::Pixels>& pixels) {
  using namespace wgpu::TextureUsage;
  if (!pixels) return {};
  return floatTexels(device, *pixels,
                     CopySrc | CopyDst | TextureBinding | StorageBinding | RenderAttachment,
                     pixels);
}

// Pooled pixels: a fresh frame-sized buffer costs more in page faults than
// the copy itself. Every row is copied over, so it is not cleared first.
gfx::ImageRef imageOfTexture(const wgpu::Texture& texture) {
  const int w = texture.width(), h = texture.height();
  std::shared_ptr<gfx::Pixels> pixels =
      gfx::Pixels::makeForOverwrite(gfx::ImageInfo{w, h, gfx::PixelFormat::RGBA32F});
  if (!pixels) return nullptr;
  core::parallelForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(pixels->row(y), texture.row<float>(y), std::size_t(w) * 16);
  });
  return gfx::Image::wrap(std::move(pixels));
}

gfx::BlenderRef blendModeBlender(int mode) {
  return gfx::blendModeBlender(mode);
}

int roundPadding(int p) {
  if (p <= 0) return p;
  int step = 16;
  if (p > 128) {
    step = 32;
    while (8 * std::int64_t(step) < p)
      step *= 2;
  }
  return saturate((double(p) + step - 1) / step) * step;
}

core::Affine2D adjustmentMatrix(const core::Mat3& m, double w, double h) {
  const auto& v = m.m;
  return {v[0],
          v[3],
          v[1],
          v[4],
          v[2] - w / 2 * v[0] - h / 2 * v[1],
          v[5] - w / 2 * v[3] - h / 2 * v[4]};
}

Renderer::Renderer(gpu::Context& context, const services::Services& services,
                   FootageFrames::Opener opener)
    : context_(context), services_(services::completeServices(services)), clock_(*services_.clock),
      registry_(std::make_unique<effects::Registry>(context)),
      footage_(std::make_unique<FootageFrames>(context, std::move(opener), clock_)) {
  shapes_ = std::make_unique<gfx::ShapeCache>();
  plugInRows(services_);
  if (const Engine3DMaker* make = engine3DMaker().get(); make && *make)
    engine3d_ = (*make)(context);
}

core::Hook<Engine3DMaker>& engine3DMaker() {
  static core::Hook<Engine3DMaker> hook;
  return hook;
}

Renderer::~Renderer() = default;

void Renderer::releasePools() {
  for (auto& w : workTextures_)
    w.inUse = false;
  for (auto& s : scratchSurfaces_)
    s.inUse = false;
}

void Renderer::beginFrame() {
  frame_ = {};
  // A mark left by work outside any frame belongs to none.
  effects::takeUncacheable();
  effects::takeMissingTimes();
}

void Renderer::noteEffect(effects::Effect& effect) {
  // Both are asked every time so a plug-in's mark never leaks into the next frame.
  const bool asked = effect.uncacheable();
  const bool marked = effects::takeUncacheable();
  if (asked || marked) frame_.cacheable = false;
  if (effects::takeMissingTimes()) frame_.missingTimes = true;
  if (registry_->isPlugin(&effect)) frame_.usedPluginEffect = true;
}

FrameResult Renderer::render(const core::SceneFrame& frame, const View& v) {
  releasePools();
  const int w = std::max(1, v.width), h = std::max(1, v.height);
  if (!target_ || target_->width() != w || target_->height() != h)
    target_ = gfx::Surface::make(w, h);
  if (!target_) return {};
  FrameResult result = renderTo(*target_, frame, v);
  result.image = target_->snapshot();
  return result;
}

FrameResult Renderer::renderTo(gfx::Surface& surface, const core::SceneFrame& frame,
                               const View& v) {
  return renderTo(surface, frame, v, {});
}

bool Renderer::lastPassOn(const gfx::Surface& surface) const {
  return rowsDone_ && &surface == rowsSurface_ && nestDepth == 0;
}

FrameResult Renderer::renderTo(gfx::Surface& surface, const core::SceneFrame& frame, const View& v,
                               const gfx::Canvas::RowsDone& rowsDone) {
  releasePools();
  beginFrame();
  if (surface.width() == v.width && surface.height() == v.height) {
    gfx::IRect inner;
    const View grown = backdropView(frame, v, inner);
    if (grown.width != v.width || grown.height != v.height) {
      if (gfx::SurfaceRef scratch = scratchSurface(grown.width, grown.height)) {
        view = grown;
        nestDepth = 0;
        partialClips_ = 0;
        drawFrame(*scratch, frame, grown);
        view = v;
        gfx::Canvas& canvas = surface.canvas();
        canvas.resetMatrix();
        clearSrc(canvas);
        gfx::Paint src;
        src.blendMode = gfx::BlendMode::Src;
        canvas.drawImageRect(
            scratch->snapshot(),
            gfx::Rect{float(inner.left), float(inner.top), float(inner.right), float(inner.bottom)},
            gfx::Rect::makeWH(float(v.width), float(v.height)), {}, &src, true);
        return frame_;
      }
    }
  }
  view = v;
  nestDepth = 0;
  partialClips_ = 0;
  // A frame drawn meanwhile through another entry tells its own listener.
  struct RowsScope {
    Renderer& r;
    const gfx::Canvas::RowsDone* done;
    gfx::Surface* surface;
    ~RowsScope() {
      r.rowsDone_ = done;
      r.rowsSurface_ = surface;
    }
  } scope{*this, rowsDone_, rowsSurface_};
  rowsDone_ = rowsDone ? &rowsDone : nullptr;
  rowsSurface_ = &surface;
  drawFrame(surface, frame, v);
  return frame_;
}

View Renderer::backdropView(const core::SceneFrame& frame, const View& v, gfx::IRect& inner) {
  inner = gfx::IRect::makeWH(v.width, v.height);
  double m = 0;
  for (const auto& layer : frame.layers)
    for (const auto& effect : layer.effects) {
      effects::Effect* e = registry_->get(effect.match);
      if (!e) continue;
      const core::EffectDef* def = core::findEffectDef(effect.match);
      if (!def || def->kind != core::EffectKind::layerStyle || !e->wantsBackdrop()) continue;
      const auto& x = layer.matrix.m;
      m = std::max(m, e->padding(effect, 1.0) *
                          std::sqrt(std::max(1e-6, std::abs(x[0] * x[4] - x[1] * x[3]))));
    }
  if (!(m > 0)) return v;
  const int margin = saturate(
      std::min(4096.0, std::ceil(std::sqrt(std::max(1e-6, std::abs(linearScale(v.transform) *
                                                                   linearScale(v.transform)))) *
                                 m)));
  const gfx::IRect comp = roundOutwards(mapBounds(v.transform, frame.width, frame.height));
  gfx::IRect grown = outset(inner, margin);
  if (grown.intersect(comp).isEmpty()) return v;
  grown = unite(grown.intersect(comp), inner);
  if (grown == inner) return v;
  View out = v;
  out.width = grown.width();
  out.height = grown.height();
  out.transform.e -= grown.left;
  out.transform.f -= grown.top;
  inner = {inner.left - grown.left, inner.top - grown.top, inner.right - grown.left,
           inner.bottom - grown.top};
  return out;
}

// Whether the frame's first drawn layer writes every pixel of the surface
// with what it would write over a cleared one: an opaque solid in Normal at
// full opacity, drawn straight (whole pixels, no matte, effect or copies)
// over the whole surface, with nothing before it to move the layers apart
// from the surface. The clear before it is then left out.
bool Renderer::firstLayerCoversFrame(gfx::Surface& surface, const core::SceneFrame& frame,
                                     const View& v) {
  const int W = surface.width(), H = surface.height();
  const gfx::IRect whole = gfx::IRect::makeWH(W, H);
  gfx::Canvas& canvas = surface.canvas();
  if (surface.format() != gfx::PixelFormat::RGBA32F || canvas.getSaveCount() != 1 ||
      !canvas.isClipRect() || canvas.getDeviceClipBounds() != whole || partialClips_ != 0)
    return false;
  // An adjustment off the frame's own grid draws the layers below it apart.
  for (const auto& layer : frame.layers)
    if (layer.adjustment &&
        !isAdjustmentIdentity(adjustmentMatrix(layer.matrix, frame.width, frame.height)))
      return false;
  const core::SceneLayer* first = nullptr;
  for (const auto& layer : frame.layers)
    if (layer.kind != int(core::SceneKind::Null)) {
      first = &layer;
      break;
    }
  if (!first || first->adjustment || first->threeD || first->matte || first->blendMode > 0 ||
      !(first->opacity >= 1) || oneImageLayer(*first))
    return false;
  // The composition's clip and the solid both cover the surface on whole pixels.
  const gfx::Matrix3 view = toMatrix(v.transform);
  const gfx::Rect comp = gfx::Rect::makeWH(float(frame.width), float(frame.height));
  auto coversSurface = [&](const gfx::Rect& r) {
    return r.left <= 0 && r.top <= 0 && r.right >= float(W) && r.bottom >= float(H);
  };
  if (!onWholePixels(view, comp) || !coversSurface(view.mapRect(comp))) return false;
  canvas.save();
  canvas.setMatrix(view);
  const bool straight = drawsStraight(canvas, *first);
  canvas.restore();
  if (!straight) return false;
  const gfx::Matrix3 m = view * toMatrix(first->matrix);
  const gfx::Rect box = gfx::Rect::makeXYWH(float(first->origin.x), float(first->origin.y),
                                            float(first->size.x), float(first->size.y));
  if (!coversSurface(m.mapRect(box))) return false;
  const core::Color& c = first->color;
  const gfx::Color4f colour =
      gfx::linearPremulFromSrgb({float(c.r), float(c.g), float(c.b), float(c.a)});
  return gfx::normalRowCoversAnything(colour, W);
}

void Renderer::drawFrame(gfx::Surface& surface, const core::SceneFrame& frame, const View& v) {
  gfx::Canvas& canvas = surface.canvas();
  canvas.resetMatrix();
  if (firstLayerCoversFrame(surface, frame, v))
    surface.discardShared(); // the first layer writes every texel
  else
    clearFrame(surface);
  // Nested frames keep their own; this frame's comes back after them.
  const Background outer = background_;
  background_ = {};
  const gfx::Color4f backgroundColour{float(frame.background.r), float(frame.background.g),
                                      float(frame.background.b), float(frame.background.a)};
  if (v.background) {
    background_.area = wholePixelBackground(surface, canvas, frame, v);
    if (!background_.area.isEmpty()) background_.surface = &surface;
    background_.colour = backgroundColour;
  }
  drawLayers(surface, frame, frame.layers.size(), v);
  const bool backgroundDrawn = background_.drawn;
  background_ = outer;
  if (!v.background || backgroundDrawn) return;
  canvas.save();
  canvas.resetMatrix();
  canvas.concat(toMatrix(v.transform));
  gfx::Paint paint;
  paint.color = backgroundColour;
  paint.blender = gfx::behindBlender();
  // The background is the last pass over the frame's rows: waiting as a
  // draw of its own, it tells of each row as it goes down.
  const bool lastPass = lastPassOn(surface);
  if (lastPass) canvas.setBatching(true);
  canvas.drawRect(gfx::Rect::makeWH(float(frame.width), float(frame.height)), paint);
  if (lastPass) {
    canvas.flush(*rowsDone_);
    canvas.setBatching(false);
  }
  canvas.restore();
}

void Renderer::drawLayers(gfx::Surface& surface, const core::SceneFrame& frame, std::size_t count,
                          const View& v) {
  count = std::min(count, frame.layers.size());
  const double w = frame.width, h = frame.height;
  std::size_t k = count;
  core::Affine2D placement;
  for (std::size_t i = count; i-- > 0;) {
    const auto& layer = frame.layers[i];
    if (!layer.adjustment) continue;
    placement = adjustmentMatrix(layer.matrix, w, h);
    if (!isAdjustmentIdentity(placement)) {
      k = i;
      break;
    }
  }
  if (k == count) return drawRange(surface, frame, 0, count, v);
  const core::SceneLayer& adjust = frame.layers[k];
  const double o = adjust.opacity;
  if (!(o > 0)) return drawRange(surface, frame, 0, count, v);
  if (o < 1) drawLayers(surface, frame, k, v);

  const core::Affine2D M = compose(v.transform, placement);
  const double s = std::clamp(std::max(std::hypot(M.a, M.b), std::hypot(M.c, M.d)), 0.001, 64.0);
  int padSum = 0;
  for (const auto& effect : adjust.effects)
    if (effects::Effect* e = registry_->get(effect.match))
      padSum = saturatingAdd(padSum, e->padding(effect, s));
  const double pad = padSum / s;

  const int W = surface.width(), H = surface.height();
  const double det = M.a * M.d - M.b * M.c;
  const core::Affine2D inv = std::abs(det) < 1e-12 ? core::Affine2D{} : M.inverse();
  gfx::Rect B = mapBounds(inv, W, H);
  B = {float(B.left - pad), float(B.top - pad), float(B.right + pad), float(B.bottom + pad)};
  const gfx::Rect compPad{float(-pad), float(-pad), float(w + pad), float(h + pad)};
  B = B.intersect(compPad);
  if (B.isEmpty()) B = {};

  gfx::SurfaceRef S2 = scratchSurface(W, H);
  if (!S2) return;
  clearSrc(S2->canvas());
  const double r = std::min(s, 8192.0 / std::max(1.0, double(std::max(B.width(), B.height()))));
  const int U = saturate(std::ceil(B.width() * r)), V = saturate(std::ceil(B.height() * r));
  if (U > 0 && V > 0) {
    View inner = v;
    inner.width = U;
    inner.height = V;
    inner.transform = {r, 0, 0, r, -B.left * r, -B.top * r};
    gfx::SurfaceRef S3 = scratchSurface(U, V);
    if (!S3) return;
    clearSrc(S3->canvas());
    drawLayers(*S3, frame, k, inner);
    applyAdjustment(*S3, frame, adjust, inner, nullptr, 1, true);
    gfx::Canvas& c = S2->canvas();
    c.save();
    c.resetMatrix();
    c.concat(toMatrix(M));
    c.clipRect(compPad, true);
    c.concat(toMatrix(inner.transform.inverse()));
    gfx::Paint normal;
    normal.blender = gfx::normalBlender();
    c.drawImage(S3->snapshot(), 0, 0, gfx::SamplingOptions::linear(), &normal);
    c.restore();
  }
  applyAdjustment(surface, frame, adjust, v, S2->snapshot(), o, false);
  drawRange(surface, frame, k + 1, count, v);
}

void Renderer::drawRange(gfx::Surface& surface, const core::SceneFrame& frame, std::size_t first,
                         std::size_t end, const View& v) {
  gfx::Surface* outerBackdrop = backdropSurface_;
  backdropSurface_ = &surface;
  gfx::Canvas& canvas = surface.canvas();
  gfx::ShapeCache* const outerShapes = canvas.lentShapeCache();
  canvas.lendShapeCache(shapes_.get());
  canvas.save();
  canvas.resetMatrix();
  canvas.concat(toMatrix(v.transform));
  const gfx::Rect compRect = gfx::Rect::makeWH(float(frame.width), float(frame.height));
  canvas.clipRect(compRect, true);
  const int partial = onWholePixels(canvas.getTotalMatrix(), compRect) ? 0 : 1;
  partialClips_ += partial;
  // The layers' draws onto the frame go down together, one pass over the rows.
  canvas.setBatching(true);
  std::vector<const core::SceneLayer*> run;
  const int null = int(core::SceneKind::Null);
  for (std::size_t i = first; i < end && i < frame.layers.size(); ++i) {
    const core::SceneLayer& layer = frame.layers[i];
    if (layer.adjustment) {
      flushRun(surface, frame, run, v);
      applyAdjustment(surface, frame, layer, v, nullptr, layer.opacity, true,
                      end >= frame.layers.size() && nothingDrawnFrom(frame, i + 1));
    } else if (layer.threeD) {
      if (layer.kind != null) run.push_back(&layer);
    } else if (layer.kind != null) {
      flushRun(surface, frame, run, v);
      drawLayer(canvas, layer, v, 0);
    }
  }
  flushRun(surface, frame, run, v);
  // With no background left to put down, the frame's last draws go down here.
  if (lastPassOn(surface) && end >= frame.layers.size() && (!v.background || background_.drawn))
    canvas.flush(*rowsDone_);
  canvas.setBatching(false);
  partialClips_ -= partial;
  canvas.restore();
  canvas.lendShapeCache(outerShapes);
  backdropSurface_ = outerBackdrop;
}

gfx::ImageRef Renderer::drawNested(const core::SceneFrame& frame, double scale, core::Vec2 offset) {
  const int extra = (offset.x != 0 || offset.y != 0) ? 1 : 0; // NaN counts as not 0
  const int w = std::max(1, saturatingAdd(saturate(std::ceil(frame.width * scale)), extra));
  const int h = std::max(1, saturatingAdd(saturate(std::ceil(frame.height * scale)), extra));
  gfx::SurfaceRef s = scratchSurface(w, h);
  if (!s) return nullptr;
  View nested;
  nested.width = w;
  nested.height = h;
  nested.transform = {scale, 0, 0, scale, offset.x, offset.y};
  nested.scale = view.scale;
  nested.interactive = view.interactive;
  nested.livePlay = view.livePlay;
  nested.useProxies = view.useProxies;
  nested.background = false;
  ++nestDepth;
  drawFrame(*s, frame, nested);
  --nestDepth;
  return s->snapshot();
}

gfx::SurfaceRef Renderer::scratchSurface(int width, int height) {
  for (auto& s : scratchSurfaces_)
    if (!s.inUse && s.surface->width() == width && s.surface->height() == height) {
      s.inUse = true;
      return s.surface;
    }
  gfx::SurfaceRef made = gfx::Surface::make(width, height);
  if (!made) return nullptr;
  if (scratchSurfaces_.size() >= 13)
    std::erase_if(scratchSurfaces_, [](const Scratch& s) { return !s.inUse; });
  scratchSurfaces_.push_back({made, true});
  return made;
}

void Renderer::releaseScratch(const gfx::SurfaceRef& surface) {
  for (auto& s : scratchSurfaces_)
    if (s.surface == surface) s.inUse = false;
}

void Renderer::releaseWorkTexture(const wgpu::Texture& texture) {
  for (auto& w : workTextures_)
    if (w.texture == texture) w.inUse = false;
}

wgpu::Texture Renderer::workTexture(int width, int height) {
  const double t = now();
  for (auto& w : workTextures_)
    if (!w.inUse && w.texture.width() == width && w.texture.height() == height) {
      w.inUse = true;
      w.lastUse = t;
      return w.texture;
    }
  wgpu::Texture made = context_.makeTexture(width, height, "layer-work");
  // A texture the device refused (over its size or byte limit) has no texels:
  // callers draw into what they get, so they get none.
  if (!made.valid()) return {};
  workTextures_.push_back({made, true, t});
  if (workTextures_.size() > 16)
    std::erase_if(workTextures_, [](const WorkTexture& w) { return !w.inUse; });
  return made;
}

std::int64_t Renderer::purge(double seconds) {
  const double t = now();
  const double idle = 5 * seconds;
  std::int64_t freed = std::int64_t(registry_->purge(idle));
  if (engine3d_) engine3d_->dropUnused(t, seconds);
  if (ballScatter_) ballScatter_->purge(t - idle);
  // Video and flow frames stay four times longer than work textures.
  freed += footage_->purge(t - 20 * seconds);
  std::erase_if(workTextures_, [&](const WorkTexture& w) {
    if (w.inUse || w.lastUse > t - idle) return false;
    freed += std::int64_t(w.texture.width()) * w.texture.height() * 16;
    return true;
  });
  freed += std::int64_t(pictureBuffers_.purge(t - idle));
  freed += std::int64_t(resultBuffers_.purge(t - idle));
  std::erase_if(linearStills_, [&](const LinearStill& e) {
    if (e.lastUse > t - idle) return false;
    freed += std::int64_t(e.image->pixels().bytes.size());
    return true;
  });
  // What went back to the process-wide pools above, and what frames stopped
  // asking for, leaves them after the same idle time: pooled memory is the
  // process's own here, and nothing else would hand it back. The pools
  // stamp it by the process clock, which is the renderer's in the program.
  gpu::cpu::releaseImageMemoryIdleFor(idle);
  const std::size_t released = gfx::releasePixelMemoryIdleFor(idle);
  // Pictures, video frames and decoders free their memory into the heaps,
  // where it stays resident until handed back: a purge runs when the
  // renderer's owner finds time, so a large one hands it back.
  core::giveBackAfterPurge(std::size_t(std::max<std::int64_t>(freed, 0)) + released);
  return freed;
}

void Renderer::clearCaches() {
  purge(-1e9);
  for (const MipmapEntry& e : mipmapCache_)
    if (const gfx::ImageRef image = e.image.lock()) image->releaseMipLevels();
  mipmapCache_.clear();
  shapes_ = std::make_unique<gfx::ShapeCache>();
  reducedCopies_.clear();
  linearStills_.clear();
  svgCache_.clear();
  footage_->clear();
  failedPaths_.clear();
}

std::map<std::string, wgpu::Texture> Renderer::effectLayers(const core::SceneEffect& effect,
                                                            const core::Affine2D& compToWork,
                                                            int width, int height, const View& v) {
  std::map<std::string, wgpu::Texture> out;
  for (const auto& [key, linked] : effect.links) {
    if (!linked) continue;
    wgpu::Texture texture = workTexture(width, height);
    gfx::SurfaceRef s = texture ? scratchSurface(width, height) : nullptr;
    if (!s) continue;
    gfx::Canvas& c = s->canvas();
    c.resetMatrix();
    clearSrc(c);
    c.concat(toMatrix(compToWork));
    View linkedView = v;
    linkedView.transform = compToWork;
    drawLayer(c, *linked, linkedView, 1);
    c.resetMatrix();
    copyToTexture(*s->snapshot(), gfx::IRect::makeWH(width, height), texture);
    releaseScratch(s);
    out[key] = texture;
  }
  return out;
}

void Renderer::applyAdjustment(gfx::Surface& surface, const core::SceneFrame& frame,
                               const core::SceneLayer& layer, const View& v,
                               const gfx::ImageRef& image, double opacity, bool withEffects,
                               bool lastOnFrame) {
  const double viewScale = linearScale(v.transform);
  std::vector<std::pair<effects::Effect*, const core::SceneEffect*>> list;
  int pad = 0;
  if (withEffects)
    for (const auto& effect : layer.effects)
      if (effects::Effect* e = registry_->get(effect.match)) {
        list.emplace_back(e, &effect);
        pad = saturatingAdd(pad, e->padding(effect, viewScale));
      }
  if ((list.empty() && !image) || !(opacity > 0)) return;
  const gfx::IRect whole = gfx::IRect::makeWH(surface.width(), surface.height());
  const gfx::IRect bounds = roundOutwards(mapBounds(v.transform, frame.width, frame.height));
  const gfx::IRect outline = bounds.intersect(whole);
  if (outline.isEmpty()) return;
  const gfx::IRect work = outset(outline, pad).intersect(whole);
  if (work.isEmpty()) return;
  const int width = work.width(), height = work.height();
  gfx::Canvas& canvas = surface.canvas();

  gfx::ImageRef source = image ? image : surface.snapshot();
  // Effects over the whole surface read its own texels instead of a copy of
  // them: the copy would hold the same bits.
  const bool wholeSurface =
      !image && !list.empty() && work == whole && surface.format() == gfx::PixelFormat::RGBA32F;
  wgpu::Texture borrowed = wholeSurface ? texelsOf(context_.device(), source) : wgpu::Texture{};
  if (!borrowed.valid()) borrowed = {};
  // A composition on whole pixels takes the result straight from the
  // texture at full strength; covering the surface, the surface takes over
  // the result's own pixels. Otherwise the result is drawn as a picture,
  // which its own pixels already are.
  gfx::IRect compPixels;
  const bool straight = !list.empty() && opacity >= 1 &&
                        surface.format() == gfx::PixelFormat::RGBA32F &&
                        wholePixelComp(v.transform, frame.width, frame.height, compPixels);
  const bool replacesAll = straight && borrowed && !surface.wrapped() &&
                           compPixels.intersect(whole) == whole &&
                           canvas.getDeviceClipBounds() == whole;
  std::shared_ptr<gfx::Pixels> resultPixels =
      !list.empty() && (replacesAll || !straight)
          ? gfx::Pixels::makeForOverwrite(
                {width, height, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul})
          : nullptr;
  wgpu::Texture into =
      resultPixels ? writableTexels(context_.device(), resultPixels) : wgpu::Texture{};
  if (!into.valid()) {
    into = {};
    resultPixels.reset();
  }
  wgpu::Texture A = borrowed ? borrowed : workTexture(width, height),
                B = workTexture(width, height);
  if (!A || !B) return;
  if (!borrowed) copyToTexture(*source, work, A);
  // A snapshot of the surface kept alive would make the draw below copy the
  // whole surface first; the texture now holds what the effects need.
  if (!image) source.reset();

  core::Affine2D T = v.transform;
  T.e -= work.left;
  T.f -= work.top;
  const core::Affine2D L = compose(T, {1, 0, 0, 1, frame.width / 2.0, frame.height / 2.0});
  effects::Effect::PutDown stored; // how the last result is stored for the put-down
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& [e, evaluated] = list[i];
    // The surface's texels are read, never written as an effect's destination.
    if (borrowed && B == borrowed) B = workTexture(width, height);
    if (!B) return;
    core::SceneEffect record;
    const core::SceneEffect* use = evaluated;
    if (e->wantsLayerContext()) {
      record = *evaluated;
      record.layerMatrix = {L.a, L.b, L.c, L.d, L.e, L.f};
      record.layerCenter = {L.e, L.f};
      record.layerRect = {-frame.width / 2.0, -frame.height / 2.0, double(frame.width),
                          double(frame.height)};
      record.hasFrame = true;
      record.isAdjustment = true;
      use = &record;
    }
    auto layers = effectLayers(*use, T, width, height, v);
    const bool mix = effects::Registry::needsMix(*use, layers);
    const bool last = i + 1 == list.size();
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    const wgpu::Texture& out = last && into && !mix ? into : B;
    // Taken over by the surface, the result may come already clamped.
    if (replacesAll && last && into && !mix)
      e->encodeForPutDown(encoder, *use, viewScale, A, out, layers, stored);
    else
      e->encode(encoder, *use, viewScale, A, out, layers);
    noteEffect(*e);
    wgpu::Texture result = out;
    if (mix) {
      wgpu::Texture C = last && into ? into : workTexture(width, height);
      if (C) {
        registry_->mix(encoder, *use, A, B, C, layers);
        result = C;
      }
    }
    context_.queue().submit(encoder.finish());
    B = A;
    A = result;
  }
  // The surface is drawn on next: nothing may keep its texels shared.
  borrowed = {};
  B = {};

  // The last layer drawn on the frame may take the background along.
  const bool withBackground = lastOnFrame && background_.surface == &surface;
  if (replacesAll && resultPixels && A == into && surface.adopt(resultPixels)) {
    // Held anywhere else, the pixels would be copied before the put-down.
    resultPixels.reset();
    into = {};
    A = {};
    putDownAdjusted(nullptr, work, whole, surface, withBackground ? &background_.area : nullptr,
                    background_.colour, background_.drawn, stored);
    return;
  }
  if (!list.empty() && opacity >= 1 &&
      fadeInWhole(A, work, canvas, surface, v.transform, frame,
                  withBackground ? &background_.area : nullptr, background_.colour,
                  background_.drawn))
    return;
  gfx::ImageRef adjusted;
  if (resultPixels && A == into)
    adjusted = gfx::Image::wrap(std::move(resultPixels));
  else if (!list.empty())
    adjusted = imageOfTexture(A);
  into = {};
  A = {};
  canvas.save();
  canvas.resetMatrix();
  gfx::Path path;
  const gfx::Rect comp = gfx::Rect::makeWH(float(frame.width), float(frame.height));
  path.addRect(comp);
  path.transform(toMatrix(v.transform));
  canvas.clipPath(path, true);
  gfx::Paint paint;
  paint.blender = gfx::crossFadeBlender(float(std::min(1.0, opacity)));
  if (adjusted)
    canvas.drawImage(adjusted, float(work.left), float(work.top), {}, &paint);
  else
    canvas.drawImageRect(
        source, gfx::Rect{float(work.left), float(work.top), float(work.right), float(work.bottom)},
        gfx::Rect{float(work.left), float(work.top), float(work.right), float(work.bottom)}, {},
        &paint, true);
  canvas.restore();
}

FrameResult Renderer::renderMotionBlur(const std::vector<core::SceneFrame>& samples,
                                       const View& v) {
  if (samples.empty()) return {};
  if (samples.size() == 1) return render(samples.front(), v);
  const int w = std::max(1, v.width), h = std::max(1, v.height);
  if (!motionBlurSurface_ || motionBlurSurface_->width() != w || motionBlurSurface_->height() != h)
    motionBlurSurface_ = gfx::Surface::make(w, h);
  if (!motionBlurSurface_) return {};
  // Summed in float without the clamp of a Plus blend, so values above 1
  // average correctly.
  gfx::Pixels& sum = motionBlurSurface_->pixelsForWrite();
  std::fill(sum.bytes.begin(), sum.bytes.end(), std::byte{0});
  const float weight = 1.0f / float(samples.size());
  FrameResult combined;
  for (const auto& sample : samples) {
    const FrameResult drawn = render(sample, v);
    const gfx::ImageRef& image = drawn.image;
    if (!image) return {};
    combined.cacheable = combined.cacheable && drawn.cacheable;
    combined.usedPluginEffect = combined.usedPluginEffect || drawn.usedPluginEffect;
    combined.missingTimes = combined.missingTimes || drawn.missingTimes;
    const int rows = std::min(h, image->height()), cols = std::min(w, image->width());
    core::parallelForRows(rows, [&](int y0, int y1) {
      std::vector<float> line(std::size_t(cols) * 4);
      for (int y = y0; y < y1; ++y) {
        image->pixels().loadRow(y, 0, cols, line.data());
        auto* out = reinterpret_cast<float*>(sum.row(y));
        for (std::size_t i = 0; i < line.size(); ++i)
          out[i] += line[i] * weight;
      }
    });
  }
  combined.image = motionBlurSurface_->snapshot();
  return combined;
}

FrameResult drawSettled(const std::function<FrameResult()>& evaluateAndDraw) {
  FrameResult drawn = evaluateAndDraw();
  // Once is enough: the second evaluation draws every time the first draw
  // asked for, and a plug-in that keeps asking for new ones is left there.
  if (drawn.missingTimes) drawn = evaluateAndDraw();
  return drawn;
}

} // namespace tarn::render
