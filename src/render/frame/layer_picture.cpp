// The layer picture: the raster scale a 2D layer is drawn at, its padded
// work textures, the extra pictures effects ask for, and the effect chain.
#include "render/frame/renderer.h"

#include "core/base/log.h"
#include "core/model/effect_def.h"
#include "effects/effect.h"
#include "effects/registry.h"
#include "gpu/format.h"
#include "gpu/image_pool.h"
#include "render/frame/layer_sources.h"
#include "render/frame/text_layer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace tarn::render {

namespace {

bool isLayerStyle(const std::string& id) {
  const core::EffectDef* def = core::findEffectDef(id);
  return def && def->kind == core::EffectKind::layerStyle;
}

int ceilToInt(double v) {
  if (!(v > 0)) return 0; // NaN and negatives
  return v >= double(INT_MAX) ? INT_MAX : int(std::ceil(v));
}

int addSaturated(int a, int b) {
  const long long s = (long long)a + b;
  return int(std::clamp<long long>(s, INT_MIN, INT_MAX));
}

bool resolutionIndependent(const core::SceneLayer& layer) {
  return isVectorKind(layer.kind) || layer.kind == int(core::SceneKind::Comp) ||
         (layer.kind == int(core::SceneKind::Footage) && !layer.video &&
          isSvgFile(layer.footagePath));
}

core::Mat3 matOf(const core::Affine2D& t) {
  return core::Mat3{{t.a, t.c, t.e, t.b, t.d, t.f, 0, 0, 1}};
}

double determinant(const core::Mat3& h) {
  const auto& f = h.m;
  return f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
         f[2] * (f[3] * f[7] - f[4] * f[6]);
}

// Whether a work texture of that size is within what the device makes.
bool fitsDevice(long long w, long long h) {
  return w <= gpu::cpu::kMaxTextureSide && h <= gpu::cpu::kMaxTextureSide &&
         (unsigned long long)(w * h * 16) <= gpu::cpu::kMaxTextureBytes;
}

// What a layer's effect chain takes for work textures of w × h texels,
// counted as copies of one: the pair the effects run between, the mix, the
// surface the content is drawn on and what the effects keep beside them.
constexpr double kChainCopies = 8;
double chainBytes(double w, double h) {
  return w * h * 16 * kChainCopies;
}
// The share of the frame's memory budget one layer's chain may take; the
// frame's own picture, its surfaces and the other layers need the rest.
double chainBudget() {
  return double(gpu::cpu::imagePoolStats().budget) / 2;
}

// Whether a layer's content stays within its rectangle and the overhang
// its kind declares: solids, rectangles and ellipses, and text whose letters
// are not moved one by one, drawn once.
bool boundedContent(const core::SceneLayer& layer) {
  using core::SceneKind;
  if (!layer.instances.empty()) return false;
  switch (SceneKind(layer.kind)) {
  case SceneKind::Solid:
  case SceneKind::Rectangle:
  case SceneKind::Ellipse:
    return true;
  case SceneKind::Text:
    return layer.text.unitStates.empty();
  default:
    return false;
  }
}

// Ends exclusive, as the effect-call record takes them.
using TexelRect = std::array<int, 4>;
constexpr TexelRect kWholeTexture{0, 0, INT_MAX, INT_MAX};

// The texels of a w × h picture that can reach the canvas's clip, given
// `toTexels` from the canvas's device to the picture's texels, with a margin
// for the filter it is drawn with (a reduced copy or mipmaps average boxes
// as wide as the texels a device pixel spans); the whole picture under a
// perspective, or where the numbers run out of range.
TexelRect texelsInClip(const gfx::Canvas& canvas, const gfx::Matrix3& toTexels, int w, int h) {
  if (!toTexels.isAffine()) return kWholeTexture;
  const gfx::IRect clip = canvas.getDeviceClipBounds();
  const gfx::Rect r =
      toTexels.mapRect({float(clip.left), float(clip.top), float(clip.right), float(clip.bottom)});
  const double a = toTexels[0], b = toTexels[1], c = toTexels[3], d = toTexels[4];
  const double spread = std::sqrt(a * a + b * b + c * c + d * d);
  const double margin = 4 + 4 * std::ceil(spread);
  const double x0 = std::floor(r.left - margin), y0 = std::floor(r.top - margin);
  const double x1 = std::ceil(r.right + margin), y1 = std::ceil(r.bottom + margin);
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)))
    return kWholeTexture;
  const auto within = [](double v, int size) { return int(std::clamp(v, 0.0, double(size))); };
  return {within(x0, w), within(y0, h), within(x1, w), within(y1, h)};
}

} // namespace

PictureScale Renderer::pictureScale(const core::SceneLayer& layer, const View& v) {
  PictureScale out;
  const double w = layer.size.x, h = layer.size.y;
  double I = std::clamp(v.scale, 1.0 / 16, 1.0);
  if (std::isnan(v.scale)) I = 1;
  const core::Vec2 centre{layer.origin.x + w / 2, layer.origin.y + h / 2};
  double N = (matOf(v.transform) * layer.matrix).scaleAt(centre) * maxCopyScale(layer);
  // The area ratio is measured on a tiny square: keep its rounding noise
  // from pushing a scale of exactly 1 past an integer texture size.
  N = std::isnan(N) ? 0 : std::round(N * 1e9) / 1e9;
  const double overhang = layerOverhang(layer);
  if (resolutionIndependent(layer)) {
    I = std::clamp(N, 1.0 / 16, 8.0);
    const double E = std::max(w, h) + 2 * overhang;
    if (I * E > 8192) I = 8192 / std::max(1.0, E);
  }
  std::vector<std::pair<effects::Effect*, const core::SceneEffect*>> found;
  for (const auto& effect : layer.effects)
    if (effects::Effect* e = registry_->get(effect.match)) {
      found.emplace_back(e, &effect);
      if (isLayerStyle(effect.match) && e->wantsBackdrop()) out.backdrop = true;
    }
  auto paddingAt = [&](double scale) {
    int c = ceilToInt(overhang * scale);
    for (const auto& [e, effect] : found)
      c = addSaturated(c, std::max(0, e->padding(*effect, scale)));
    return double(c);
  };
  double c = paddingAt(I);
  if (!found.empty()) {
    // Large paddings on small layers lower the scale, never below the
    // layer's own on-screen scale, so the padded picture stays near the view.
    const double P = std::max({double(v.width), double(v.height), 512.0});
    const double Nc = std::clamp(N, 1.0 / 64, 8.0);
    for (int i = 0; i < 4; ++i) {
      const double R = I * std::max(w, h), Q = R + 2 * c;
      double H = (Q > P && 2 * c > R) ? std::max(std::min(I, Nc), I * P / Q) : I;
      if (Q * H / I > 8192) H = I * 8000 / Q;
      H = std::max(1.0 / 64, H);
      if (H >= 0.999 * I) break;
      I = H;
      c = paddingAt(I);
    }
    // Work textures beyond the frame's memory budget lower the scale the
    // same way; what still cannot fit is left out when drawn.
    const double budget = chainBudget();
    for (int i = 0; i < 8; ++i) {
      const double pad = 2.0 * roundPadding(int(std::min(c, 1e9)));
      const double bytes = chainBytes(pad + std::ceil(I * w), pad + std::ceil(I * h));
      if (!(bytes > budget) || I <= 1.0 / 64) break;
      I = std::max(1.0 / 64, I * std::sqrt(budget / bytes) * 0.98);
      c = paddingAt(I);
    }
  }
  out.scale = I;
  out.padding = c;
  out.effects = std::move(found);
  return out;
}

void Renderer::drawLayerPicture(gfx::Canvas& canvas, const core::SceneLayer& layer,
                                const gfx::Paint& paint, const View& v) {
  if (layer.kind == int(core::SceneKind::None)) return;
  PictureScale ps = pictureScale(layer, v);
  const double I = ps.scale;
  const double x = layer.origin.x, y = layer.origin.y, w = layer.size.x, h = layer.size.y;
  int p = 0;
  long long tw = 0, th = 0;
  auto measure = [&] {
    p = roundPadding(int(std::min(ps.padding, 1e9)));
    tw = 2LL * p + ceilToInt(I * w);
    th = 2LL * p + ceilToInt(I * h);
  };
  measure();
  // Work textures are bounded: an effect whose reach would need a texture
  // beyond the device's limit or the frame's memory budget is left out
  // rather than asking for gigabytes.
  while (!ps.effects.empty() &&
         (!fitsDevice(tw, th) || chainBytes(double(tw), double(th)) > chainBudget())) {
    auto widest = std::max_element(ps.effects.begin(), ps.effects.end(), [&](auto& a, auto& b) {
      return a.first->padding(*a.second, I) < b.first->padding(*b.second, I);
    });
    if (!loggedOversize_) {
      loggedOversize_ = true;
      services_.log("render",
                    "Effect \"" + widest->second->match + "\" would need a work texture of " +
                        std::to_string(tw) + " × " + std::to_string(th) +
                        " texels, over the device's limit or the frame's memory budget; the "
                        "layer is drawn without it");
    }
    ps.effects.erase(widest);
    ps.padding = std::ceil(layerOverhang(layer) * I);
    for (const auto& [e, effect] : ps.effects)
      ps.padding += std::max(0, e->padding(*effect, I));
    measure();
  }
  if (ps.effects.empty()) {
    canvas.save();
    canvas.concat(toMatrix(layer.matrix));
    drawContent(canvas, layer, paint, I);
    canvas.restore();
    return;
  }
  if (tw < 1 || th < 1) return;
  const int W = int(tw), H = int(th);
  // T maps layer units to texels.
  const core::Affine2D T{I, 0, 0, I, p - I * x, p - I * y};
  const gfx::Matrix3 Tm = toMatrix(T);

  std::vector<wgpu::Texture> held;
  auto texture = [&] {
    wgpu::Texture t = workTexture(W, H);
    if (!t) return t;
    held.push_back(t);
    // A texture the device refused has no texels to draw into.
    return t.valid() ? t : wgpu::Texture{};
  };
  auto release = [&] {
    for (const auto& t : held)
      releaseWorkTexture(t);
  };
  // The content is drawn straight into pixels that a texture shares with
  // the effects, instead of onto a surface of its own and copied over. They
  // start transparent; drawn only within `within` when given, only what the
  // last picture in the same storage wrote there is cleared.
  auto drawn = [&](const std::function<void(gfx::Canvas&)>& draw,
                   const gfx::IRect* within = nullptr) -> wgpu::Texture {
    std::shared_ptr<gfx::Pixels> pixels = pictureBuffers_.takeClear(
        {W, H, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul}, now(), within);
    const wgpu::Texture t = pixels ? writableTexels(context_.device(), pixels) : wgpu::Texture{};
    const gfx::SurfaceRef surface = t.valid() ? gfx::Surface::wrap(pixels) : nullptr;
    if (!surface) return {};
    gfx::Canvas& c = surface->canvas();
    c.lendShapeCache(shapes_.get());
    c.save();
    if (within)
      c.clipRect(
          {float(within->left), float(within->top), float(within->right), float(within->bottom)});
    // The content's draws go down in one pass over the rows; the effects
    // read the texels only once batching has ended.
    c.setBatching(true, true);
    draw(c);
    c.setBatching(false);
    c.restore();
    return t;
  };
  // Where the content of a layer whose bounds are known can reach: its
  // rectangle with the overhang its drawing may have, and two texels more
  // for smoothing. A lone effect only reads the picture (the chain's later
  // effects write into it), so nothing else of it is written.
  std::optional<gfx::IRect> within;
  if (ps.effects.size() == 1 && boundedContent(layer)) {
    const double o = I * layerOverhang(layer);
    const auto texel = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    within = gfx::IRect{texel(std::floor(p - o)) - 2, texel(std::floor(p - o)) - 2,
                        texel(std::ceil(p + I * w + o)) + 2, texel(std::ceil(p + I * h + o)) + 2};
  }
  // The chain's second texture is taken when an effect first writes into
  // it: a lone effect writes straight into the layer's picture.
  wgpu::Texture B;
  wgpu::Texture A = drawn(
      [&](gfx::Canvas& c) {
        c.setMatrix(Tm);
        drawContent(c, layer, gfx::Paint{}, I);
      },
      within ? &*within : nullptr);
  if (!A) return release();

  wgpu::Texture rest;
  const bool restAllowed = layer.kind == int(core::SceneKind::Text) &&
                           !layer.text.unitStates.empty() && layer.instances.empty();
  if (restAllowed)
    for (const auto& [e, effect] : ps.effects)
      if (e->wantsRest()) {
        rest = drawn([&](gfx::Canvas& c) {
          c.setMatrix(Tm);
          drawRestPicture(c, layer);
        });
        break;
      }

  wgpu::Texture backdrop;
  std::array<double, 4> backdropRect{0, 0, -1, -1};
  if (ps.backdrop && backdropSurface_) {
    const gfx::Matrix3 total = canvas.getTotalMatrix() * toMatrix(layer.matrix);
    gfx::Matrix3 inverse;
    if (total.invert(&inverse)) {
      const gfx::Matrix3 D = Tm * inverse;
      const gfx::IRect clip = canvas.getDeviceClipBounds();
      const gfx::Rect b =
          D.mapRect({float(clip.left), float(clip.top), float(clip.right), float(clip.bottom)});
      backdropRect = {b.left, b.top, b.right - 1, b.bottom - 1};
      const gfx::ImageRef below = backdropSurface_->snapshot();
      backdrop = drawn([&](gfx::Canvas& c) {
        c.setMatrix(D);
        gfx::Paint src;
        src.blendMode = gfx::BlendMode::Src;
        c.drawImage(below, 0, 0, gfx::SamplingOptions::linear(), &src);
      });
    }
  }

  // What of the last effect's output can reach the frame: it need work no
  // more. A layer drawn for another to read, or on a 3D plane, is read whole.
  TexelRect needed = kWholeTexture;
  if (wholePictures_ == 0 && !layer.threeD) {
    const gfx::Matrix3 total = canvas.getTotalMatrix() * toMatrix(layer.matrix);
    gfx::Matrix3 inverse;
    if (total.isAffine() && total.invert(&inverse))
      needed = texelsInClip(canvas, Tm * inverse, W, H);
  }

  // The last result is written straight into pixels of the 2D library's
  // own, which become the layer's picture without a copy. One kept buffer
  // serves every layer's result: while the last layer's still waits for the
  // frame's pass over its rows, the waiting draws go down first (each row
  // meets the same draws in the same order, so the same bits), instead of
  // the frame holding one buffer of each layer's size.
  const gfx::ImageInfo resultInfo{W, H, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul};
  std::shared_ptr<gfx::Pixels> resultPixels = resultBuffers_.takeKept(resultInfo, now());
  if (!resultPixels) {
    canvas.flush();
    resultPixels = resultBuffers_.take(resultInfo, now());
  }
  wgpu::Texture into =
      resultPixels ? writableTexels(context_.device(), resultPixels) : wgpu::Texture{};
  if (!into.valid()) into = {};
  const auto& m = layer.matrix.m;
  for (std::size_t i = 0; i < ps.effects.size(); ++i) {
    const auto& [e, evaluated] = ps.effects[i];
    core::SceneEffect record;
    const core::SceneEffect* use = evaluated;
    const bool style = isLayerStyle(evaluated->match);
    if (style || e->wantsLayerContext()) {
      record = *evaluated;
      record.layerMatrix = {T.a, T.b, T.c, T.d, T.e, T.f};
      record.layerCenter = {T.a * (x + w / 2) + T.e, T.d * (y + h / 2) + T.f};
      record.layerRect = {x, y, w, h};
      record.layerRotation = style ? std::atan2(m[3], m[0]) : 0;
      record.backdropRect = backdrop ? backdropRect : std::array<double, 4>{0, 0, -1, -1};
      const int k = layer.kind;
      record.hasFrame = k == 1 || k == 2 || k == 3;
      use = &record;
    }
    // Only the last effect's output goes no further than onto the canvas.
    const bool lastEffect = i + 1 == ps.effects.size();
    if (lastEffect && needed != kWholeTexture) {
      if (use != &record) {
        record = *evaluated;
        use = &record;
      }
      record.neededRect = needed;
      // The picture is drawn clipped to the rect.
      record.outsideUnread = true;
    }
    effects::LayerTextures layers;
    if (!use->links.empty() && std::abs(determinant(layer.flatMatrix)) > 1e-18) {
      const core::Mat3 M = matOf(T) * layer.flatMatrix.inverse();
      layers = effectLayers(*use, {M.m[0], M.m[3], M.m[1], M.m[4], M.m[2], M.m[5]}, W, H, v);
      for (const auto& [key, t] : layers)
        held.push_back(t);
    }
    if (backdrop && e->wantsBackdrop()) layers["@backdrop"] = backdrop;
    if (rest && e->wantsRest()) layers["@rest"] = rest;
    const bool mix = effects::Registry::needsMix(*use, layers);
    const bool last = lastEffect;
    const bool intoPicture = last && into && !mix;
    if (!intoPicture && !B && !(B = texture())) return release();
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    const wgpu::Texture& out = intoPicture ? into : B;
    e->encode(encoder, *use, I, A, out, layers);
    noteEffect(*e);
    wgpu::Texture result = out;
    if (mix)
      if (wgpu::Texture C = last && into ? into : texture()) {
        registry_->mix(encoder, *use, A, B, C, layers);
        result = C;
      }
    context_.queue().submit(encoder.finish());
    B = A;
    A = result;
  }

  gfx::ImageRef image =
      into && A == into ? gfx::Image::wrap(std::move(resultPixels)) : imageOfTexture(A);
  into = {};
  A = {};
  B = {};
  release();
  if (!image) return;
  canvas.save();
  canvas.concat(toMatrix(layer.matrix));
  canvas.translate(float(x), float(y));
  canvas.scale(float(1 / I), float(1 / I));
  canvas.translate(float(-p), float(-p));
  drawImage(canvas, image, paint, false);
  canvas.restore();
}

} // namespace tarn::render
