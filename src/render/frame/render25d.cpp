// The 2.5D renderer: a run's layers as textured planes, cut where they cross
// and laid down back to front, each piece blurred by the camera's depth of
// field: the Bokeh type through the 3D engine's lens, the rest (and the
// Bokeh type when the engine offers no lens) on the Gaussian path.
#include "render/frame/renderer.h"

#include "core/base/half.h"
#include "core/base/thread_pool.h"
#include "core/model/effect_def.h"
#include "effects/ball_scatter.h"
#include "effects/registry.h"
#include "gfx/blend_modes.h"
#include "gfx/filters.h"
#include "gfx/shader.h"
#include "render/frame/layer_sources.h"
#include "render/frame/layers25d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace tarn::render {

namespace {

constexpr int kLevels = 8;

// Which blur level a device pixel takes and how far towards the next, by
// the depth of the plane under it. Uniforms: ix, iy, i0, A, D, maxR, mode,
// s0, levels.
struct LevelPick {
  int level;
  float towards; // the next level's part
  bool mixed;    // false: the level alone
};

LevelPick pickLevel(std::span<const float> u, gfx::Point p, int childCount) {
  const float iz = u[0] * p.x + u[1] * p.y + u[2];
  const float A = u[3], D = u[4], maxR = u[5], s0 = u[7];
  const int mode = int(u[6]);
  const int levels = std::max(1, std::min(int(u[8]), childCount));
  float r = iz > 0 ? std::min(A * std::abs(1 - D * iz), maxR) : 0.0f;
  if ((mode == 1 && iz > 1 / D) || (mode == 2 && iz < 1 / D)) r = 0;
  const float s = r / 2;
  float t = s < s0 ? s / s0 : 1 + std::log2(s / s0);
  t = std::min(std::max(t, 0.0f), float(levels - 1));
  const int i = int(std::floor(t));
  const float f = t - float(i);
  return {i, f, !(f < 1e-3f || i + 1 >= levels)};
}

void mixLevels(const float* a, const float* b, float f, float out[4]) {
  for (int k = 0; k < 4; ++k)
    out[k] = a[k] + (b[k] - a[k]) * f;
}

// Mixes the blur levels by the depth of the plane under each device pixel.
void lensLevels(std::span<const float> u, gfx::Point p, const float* children, int childCount,
                float out[4]) {
  const LevelPick pick = pickLevel(u, p, childCount);
  const float* a = children + 4 * pick.level;
  if (pick.mixed)
    mixLevels(a, a + 4, pick.towards, out);
  else
    std::copy(a, a + 4, out);
}

// The "lens-levels" mix as a shader of its own: a pixel reads only the one
// or two levels it mixes, where the shading-function form has every level
// shaded at every pixel of the outline. Each run of pixels on one level
// has those levels shaded together, as the function's children would be.
class LevelMix final : public gfx::Shader {
public:
  LevelMix(std::vector<float> uniforms, std::vector<gfx::ShaderRef> levels)
      : Shader(gfx::Matrix3()), uniforms_(std::move(uniforms)), levels_(std::move(levels)) {
    for (const gfx::ShaderRef& level : levels_) {
      gfx::Matrix3 inverse;
      inverses_.push_back(level->localMatrix().invert(&inverse) ? inverse
                                                                : gfx::Matrix3::makeScale(0, 0));
    }
  }

  void shadeRow(const gfx::Matrix3& m, int y, int x, int n, float* out) const override {
    thread_local std::vector<LevelPick> picks;
    thread_local std::vector<float> first, second;
    picks.resize(std::size_t(n));
    constexpr LevelPick none{-1, 0, false};
    for (int i = 0; i < n; ++i) {
      const auto h = m.mapHomogeneous({float(x + i) + 0.5f, float(y) + 0.5f});
      picks[std::size_t(i)] =
          h[2] > 0 ? pickLevel(uniforms_, {h[0] / h[2], h[1] / h[2]}, int(levels_.size())) : none;
    }
    for (int start = 0; start < n;) {
      const int level = picks[std::size_t(start)].level;
      int end = start;
      bool mixed = false;
      for (; end < n && picks[std::size_t(end)].level == level; ++end)
        mixed = mixed || picks[std::size_t(end)].mixed;
      float* o = out + std::size_t(start) * 4;
      const std::size_t count = std::size_t(end - start);
      if (level < 0) {
        std::fill(o, o + count * 4, 0.0f);
        start = end;
        continue;
      }
      first.resize(count * 4);
      shade(level, m, y, x + start, int(count), first.data());
      if (mixed) {
        second.resize(count * 4);
        shade(level + 1, m, y, x + start, int(count), second.data());
      }
      for (std::size_t i = 0; i < count; ++i) {
        const LevelPick& pick = picks[std::size_t(start) + i];
        const float* a = first.data() + i * 4;
        if (pick.mixed)
          mixLevels(a, second.data() + i * 4, pick.towards, o + i * 4);
        else
          std::copy(a, a + 4, o + i * 4);
      }
      start = end;
    }
  }

private:
  void shade(int level, const gfx::Matrix3& m, int y, int x, int n, float* out) const {
    // A level's own local matrix applies after this shader's.
    levels_[std::size_t(level)]->shadeRow(inverses_[std::size_t(level)] * m, y, x, n, out);
  }

  std::vector<float> uniforms_;
  std::vector<gfx::ShaderRef> levels_;
  std::vector<gfx::Matrix3> inverses_;
};

gfx::Path polygonPath(const std::vector<Point2>& points) {
  gfx::Path path;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const gfx::Point p{float(points[i].x), float(points[i].y)};
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  path.close();
  return path;
}

// The side of a cut line as a polygon of composition pixels reaching far
// past anything drawn. Both sides of one cut share the very same two points
// on the line, so without antialiasing every pixel centre falls to exactly
// one of them and a layer's pieces meet without a seam. Null when the whole
// plane is outside, empty when the whole plane is inside.
std::optional<gfx::Path> cutSide(const CutLine& cut, const core::Mat3& layerToComp,
                                 const std::vector<Point2>& polygon) {
  const auto& h = layerToComp.m;
  // Lines map by the adjugate; the sign follows the determinant and the
  // side of the horizon the piece lies on.
  const double adj[9] = {
      h[4] * h[8] - h[5] * h[7], h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
      h[5] * h[6] - h[3] * h[8], h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
      h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
  const double det = h[0] * adj[0] + h[1] * adj[3] + h[2] * adj[6];
  double w = 0;
  for (const Point2& p : polygon)
    w += h[6] * p.x + h[7] * p.y + h[8];
  const double sign = (det < 0) != (w < 0) ? -1 : 1;
  const double A = sign * (cut.a * adj[0] + cut.b * adj[3] + cut.c * adj[6]);
  const double B = sign * (cut.a * adj[1] + cut.b * adj[4] + cut.c * adj[7]);
  const double C = sign * (cut.a * adj[2] + cut.b * adj[5] + cut.c * adj[8]);
  // The two sides of a cut differ only in sign: build both from one form.
  const bool flip = A < 0 || (A == 0 && B < 0);
  const double a = flip ? -A : A, b = flip ? -B : B, c = flip ? -C : C;
  const double length = std::hypot(a, b);
  constexpr double kReach = 1e5;
  const double distance = length > 0 ? std::abs(c) / length : 1e300;
  if (!(distance < kReach)) {
    // The line lies far beyond the view: the side holding the origin is all.
    if ((flip ? -c : c) >= 0) return gfx::Path();
    return std::nullopt;
  }
  const double nx = a / length, ny = b / length;
  const double fx = -c / length * nx, fy = -c / length * ny;
  const double reach = 2 * kReach, inward = flip ? -reach : reach;
  const gfx::Point p1{float(fx + ny * reach), float(fy - nx * reach)};
  const gfx::Point p2{float(fx - ny * reach), float(fy + nx * reach)};
  gfx::Path path;
  path.moveTo(p1);
  path.lineTo(p2);
  path.lineTo({float(double(p2.x) + nx * inward), float(double(p2.y) + ny * inward)});
  path.lineTo({float(double(p1.x) + nx * inward), float(double(p1.y) + ny * inward)});
  path.close();
  return path;
}

// Clips to the sides of the cuts that made the piece, without antialiasing:
// its outer edges stay the layer's own.
void clipToCuts(gfx::Canvas& canvas, const Piece& piece, const core::Mat3& layerToComp) {
  for (const CutLine& cut : piece.cuts) {
    const std::optional<gfx::Path> side = cutSide(cut, layerToComp, piece.polygon);
    if (!side)
      canvas.clipRect(gfx::Rect{0, 0, 0, 0});
    else if (!side->isEmpty())
      canvas.clipPath(*side, false);
  }
}

// The layer's outline before the tree cut it: its padded rectangle, clipped
// to the near plane.
std::vector<Point2> uncutOutline(const core::SceneLayer& layer, const LayerPlane& plane,
                                 double pad) {
  const double x0 = layer.origin.x - pad, y0 = layer.origin.y - pad;
  const double x1 = layer.origin.x + layer.size.x + pad, y1 = layer.origin.y + layer.size.y + pad;
  return clipPolygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, plane.U.z, plane.V.z, plane.O.z - 1);
}

double viewScaleOf(const core::Affine2D& t) {
  return std::sqrt(std::abs(t.a * t.d - t.b * t.c));
}

// The picture blurred with zeros beyond its edges: its texels copied once
// and blurred in place, where a blurred layer over a cleared surface would
// clear, draw and lay down the same picture three times more.
gfx::ImageRef blurred(const gfx::ImageRef& picture, float sigma) {
  const gfx::Pixels& source = picture->pixels();
  if (source.info.format != gfx::PixelFormat::RGBA32F) return nullptr;
  std::shared_ptr<gfx::Pixels> pixels = gfx::Pixels::copyOf(source.info, source.bytes.data());
  if (!pixels) return nullptr;
  gfx::gaussianBlur(reinterpret_cast<float*>(pixels->bytes.data()), source.info.width,
                    source.info.height, 4, sigma, sigma);
  return gfx::Image::wrap(std::move(pixels));
}

// The balls' half-float picture as a linear float image.
gfx::ImageRef halfImage(const wgpu::Texture& texture) {
  if (!texture.valid() || texture.format() != wgpu::TextureFormat::RGBA16Float) return nullptr;
  const int w = texture.width(), h = texture.height();
  std::shared_ptr<gfx::Pixels> pixels =
      gfx::Pixels::makeForOverwrite(gfx::ImageInfo{w, h, gfx::PixelFormat::RGBA32F});
  if (!pixels) return nullptr;
  core::parallelForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const auto* in = texture.row<const std::uint16_t>(y);
      auto* out = reinterpret_cast<float*>(pixels->row(y));
      for (int i = 0; i < 4 * w; ++i)
        out[i] = core::halfToFloat(in[i]);
    }
  });
  return gfx::Image::wrap(std::move(pixels));
}

// The engine's lens blur of a piece's picture over its plane (inverse depth
// per pixel of the picture), or null when the engine offers none.
gfx::ImageRef lensBlurred(Engine3D& engine, const gfx::ImageRef& picture, const double (&plane)[3],
                          const DepthOfField& dof) {
  if (!picture) return nullptr;
  const int w = picture->width(), h = picture->height();
  std::vector<float> source(std::size_t(w) * std::size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    picture->pixels().loadRow(y, 0, w, source.data() + std::size_t(y) * std::size_t(w) * 4);
  auto pixels = gfx::Pixels::makeForOverwrite(gfx::ImageInfo{w, h, gfx::PixelFormat::RGBA32F});
  if (!pixels) return nullptr;
  std::vector<float> target(source.size());
  if (!engine.lensBlur(source.data(), w, h, plane, dof.focus, dof.perUnit, dof.largest, dof.range,
                       target.data()))
    return nullptr;
  for (int y = 0; y < h; ++y)
    std::memcpy(pixels->row(y), target.data() + std::size_t(y) * std::size_t(w) * 4,
                sizeof(float) * 4 * std::size_t(w));
  return gfx::Image::wrap(std::move(pixels));
}

} // namespace

gfx::ShaderRef makeLensLevelsShader(std::vector<float> uniforms,
                                    std::vector<gfx::ShaderRef> levels) {
  if (uniforms.size() < 9 || levels.empty()) return nullptr;
  for (const gfx::ShaderRef& level : levels)
    if (!level) return nullptr;
  return std::make_shared<LevelMix>(std::move(uniforms), std::move(levels));
}

void registerLensLevels() {
  static std::once_flag once;
  std::call_once(once, [] { gfx::registerShaderFunction("lens-levels", lensLevels); });
}

bool flatPictureMode(const Piece& piece, const core::SceneLayer& layer,
                     effects::Registry& registry) {
  if (piece.nearClipped) return true;
  bool styled = false;
  for (const core::SceneEffect& effect : layer.effects) {
    const core::EffectDef* def = core::findEffectDef(effect.match);
    if (!def || def->kind != core::EffectKind::layerStyle) continue;
    styled = true;
    // A style that reads what lies behind the layer needs the layer drawn
    // in place, over that backdrop.
    if (effects::Effect* e = registry.get(effect.match); e && e->wantsBackdrop()) return false;
  }
  return styled;
}

DepthOfField depthOfField(const core::SceneFrame& frame, const View& view) {
  const core::SceneCamera& cam = frame.camera;
  DepthOfField dof;
  dof.active = cam.dofEnabled && cam.dofAmount > 0 && !frame.customView;
  const double k = viewScaleOf(view.transform);
  const double H = frame.height;
  dof.perUnit = H * cam.dofAmount * k / 1080;
  dof.largest = H * 64 * k / 1080;
  dof.focus = std::max(1.0, cam.dofFocus);
  dof.range = cam.dofRange;
  dof.bokehType = cam.dofTypeFlag;
  return dof;
}

double DepthOfField::radius(double z) const {
  if ((range == 1 && z < focus) || (range == 2 && z > focus)) return 0;
  return std::min(largest, std::abs(1 - focus / std::max(1e-6, z)) * perUnit);
}

void Renderer::drawPieceContent(gfx::Canvas& canvas, const core::SceneLayer& layer,
                                const LayerPlane& plane, const Piece& piece, bool flat, bool normal,
                                const View& v) {
  core::SceneLayer copy = layer;
  copy.matte = nullptr;
  if (normal) copy.blendMode = 0;
  if (!flat) {
    drawLayer(canvas, copy, v, 0);
    return;
  }
  // Flat-picture mode: the layer drawn flat, then laid through its plane map.
  const core::Mat3 view3{{v.transform.a, v.transform.c, v.transform.e, v.transform.b, v.transform.d,
                          v.transform.f, 0, 0, 1}};
  const core::Mat3 H = view3 * layer.matrix;
  double magnification = 1.0 / 16;
  for (const Point2& p : piece.polygon) {
    const Point2 a = mapProjective(H, p), b = mapProjective(H, {p.x + 0.001, p.y}),
                 c = mapProjective(H, {p.x, p.y + 0.001});
    const double area = std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    if (std::isfinite(area)) magnification = std::max(magnification, std::sqrt(area) / 0.001);
  }
  const FlatPicture picture = flatPicture(copy, std::min(4.0, magnification), false);
  if (!picture.image) return;
  const double pad = picture.padding;
  const gfx::Matrix3 local =
      toMatrix(layer.matrix) *
      gfx::Matrix3::makeTranslate(float(layer.origin.x - pad), float(layer.origin.y - pad)) *
      gfx::Matrix3::makeScale(float((layer.size.x + 2 * pad) / picture.image->width()),
                              float((layer.size.y + 2 * pad) / picture.image->height()));
  gfx::Paint paint;
  paint.antiAlias = true;
  paint.shader = gfx::makeImageShader(picture.image, gfx::TileMode::Decal, gfx::TileMode::Decal,
                                      gfx::SamplingOptions::linear(), local);
  paint.color.a = float(std::min(std::max(layer.opacity, 0.0), 1.0));
  paint.blender = blendModeBlender(copy.blendMode);
  // The whole outline, antialiased: the cuts, if any, are the caller's clip.
  std::vector<Point2> outline;
  for (const Point2& p : uncutOutline(layer, plane, pad))
    outline.push_back(mapProjective(layer.matrix, p));
  if (outline.size() < 3) return;
  canvas.drawPath(polygonPath(outline), paint);
}

void Renderer::drawPiece25D(gfx::Canvas& canvas, const core::SceneLayer& layer,
                            const LayerPlane& plane, const Piece& piece,
                            const core::SceneFrame& frame, const View& v, const DepthOfField& dof) {
  const gfx::Path path = [&] {
    std::vector<Point2> mapped;
    for (const Point2& p : piece.polygon)
      mapped.push_back(mapProjective(layer.matrix, p));
    return polygonPath(mapped);
  }();
  const bool flat = flatPictureMode(piece, layer, *registry_);
  double zmin = 1e30, zmax = 0;
  for (const Point2& p : piece.polygon) {
    const double z = plane.O.z + plane.U.z * p.x + plane.V.z * p.y;
    zmin = std::min(zmin, z);
    zmax = std::max(zmax, z);
  }
  double rmin = 0, rmax = 0;
  if (dof.active) {
    const double a = dof.radius(zmin), b = dof.radius(zmax);
    rmin = std::min(a, b);
    rmax = std::max(a, b);
    if (zmin <= dof.focus && dof.focus <= zmax) rmin = 0;
  }
  const bool bokeh = dof.active && rmax >= 0.5;
  if (!bokeh && !layer.matte) {
    // A cut piece is its layer drawn under the cuts as a clip: the same
    // pixels as a picture of it filling the piece, without the offscreen.
    if (piece.cuts.empty()) {
      drawPieceContent(canvas, layer, plane, piece, flat, false, v);
      return;
    }
    canvas.save();
    clipToCuts(canvas, piece, layer.matrix);
    drawPieceContent(canvas, layer, plane, piece, flat, false, v);
    canvas.restore();
    return;
  }
  const double margin = bokeh ? 1.5 * rmax + 2 : 2;
  const gfx::Matrix3 total = canvas.getTotalMatrix();
  const gfx::IRect area = gfx::roundOut(total.mapRect(path.bounds()).outset(float(margin)))
                              .intersect(gfx::IRect{0, 0, v.width, v.height});
  if (area.width() <= 0 || area.height() <= 0) return;
  gfx::SurfaceRef offscreen = gfx::Surface::make(area.width(), area.height());
  if (!offscreen) return;
  gfx::Canvas& c = offscreen->canvas();
  c.clear({0, 0, 0, 0});
  c.translate(float(-area.left), float(-area.top));
  c.concat(total);
  drawPieceContent(c, layer, plane, piece, flat, true, v);
  if (layer.matte) {
    const int mode = layer.matteMode;
    gfx::Paint cut;
    cut.blendMode = (mode == 1 || mode == 3) ? gfx::BlendMode::DstOut : gfx::BlendMode::DstIn;
    if (mode == 2 || mode == 3) cut.colorFilter = gfx::makeLumaFilter();
    c.saveLayer(nullptr, &cut);
    drawLayer(c, *layer.matte, v, 1);
    c.restore();
  }
  gfx::ImageRef picture = offscreen->snapshot();
  gfx::Paint fill;
  fill.antiAlias = true;
  fill.blender = blendModeBlender(layer.blendMode);
  const gfx::Matrix3 place = gfx::Matrix3::makeTranslate(float(area.left), float(area.top));
  if (bokeh) {
    const double d = plane.d;
    // Inverse depth over device pixels: a plane in composition pixels
    // carried through the inverse of the view map.
    double ix = 0, iy = 0, i0 = 0;
    if (std::abs(d) >= 1e-6) {
      const double f = std::max(1e-12, frame.camera.zoom);
      const double cx = frame.camera.centerX, cy = frame.camera.centerY;
      const core::Vec3 n = plane.n;
      const double px = n.x / (f * d), py = n.y / (f * d);
      const double p0 = (n.z - n.x * cx / f - n.y * cy / f) / d;
      const core::Affine2D& t = v.transform;
      const double det = t.a * t.d - t.b * t.c;
      const core::Affine2D inv = std::abs(det) < 1e-12 ? core::Affine2D{} : t.inverse();
      ix = px * inv.a + py * inv.b;
      iy = px * inv.c + py * inv.d;
      i0 = px * inv.e + py * inv.f + p0;
    }
    gfx::ImageRef lensed;
    if (dof.bokehType && std::abs(d) >= 1e-6 && engine3d_)
      lensed = lensBlurred(*engine3d_, picture, {ix, iy, i0 + ix * area.left + iy * area.top}, dof);
    if (lensed) {
      fill.shader = gfx::makeImageShader(lensed, gfx::TileMode::Decal, gfx::TileMode::Decal,
                                         gfx::SamplingOptions{}, place);
    } else if (std::max(0.15 * rmax, 0.5) > rmax - rmin || std::abs(d) < 1e-6) {
      picture = blurred(picture, float((rmax + rmin) * 0.25));
      if (!picture) return;
      fill.shader = gfx::makeImageShader(picture, gfx::TileMode::Decal, gfx::TileMode::Decal,
                                         gfx::SamplingOptions{}, place);
    } else {
      std::vector<gfx::ShaderRef> levels;
      levels.push_back(gfx::makeImageShader(picture, gfx::TileMode::Decal, gfx::TileMode::Decal,
                                            gfx::SamplingOptions{}, place));
      for (double sigma = 0.75; int(levels.size()) < kLevels; sigma *= 2) {
        if (sigma >= rmax / 2 && levels.size() > 1) break;
        gfx::ImageRef level = blurred(picture, float(sigma));
        if (!level) return;
        levels.push_back(gfx::makeImageShader(level, gfx::TileMode::Decal, gfx::TileMode::Decal,
                                              gfx::SamplingOptions{}, place));
        if (sigma >= rmax / 2) break;
      }
      // Only the levels made are handed over: the mix never reads past them.
      const int made = int(levels.size());
      fill.shader = makeLensLevelsShader({float(ix), float(iy), float(i0), float(dof.perUnit),
                                          float(dof.focus), float(dof.largest), float(dof.range),
                                          0.75f, float(made)},
                                         std::move(levels));
      if (!fill.shader) return;
    }
  } else {
    fill.shader = gfx::makeImageShader(picture, gfx::TileMode::Decal, gfx::TileMode::Decal,
                                       gfx::SamplingOptions{}, place);
  }
  // The picture holds the whole layer within the rectangle; a cut piece
  // takes its part through the cuts, so the pieces of one layer meet
  // without a seam.
  gfx::Path outline;
  outline.addRect(
      gfx::Rect{float(area.left), float(area.top), float(area.right), float(area.bottom)});
  canvas.save();
  clipToCuts(canvas, piece, layer.matrix);
  canvas.resetMatrix();
  canvas.drawPath(outline, fill);
  canvas.restore();
}

void Renderer::drawBallScatter25D(gfx::Canvas& canvas, const core::SceneLayer& layer,
                                  const core::SceneFrame& frame, const View& v,
                                  const DepthOfField& dof) {
  const FlatPicture flat = flatPicture(layer, 1, true);
  if (!flat.image) return;
  if (!ballScatter_) ballScatter_ = std::make_unique<effects::BallScatter>(context_);
  const int w = flat.image->width(), h = flat.image->height();
  wgpu::Texture card = context_.makeTexture(w, h, "ball-card");
  if (!card.valid()) return;
  for (int y = 0; y < h; ++y)
    flat.image->pixels().loadRow(y, 0, w, card.row<float>(y));
  context_.submit(false);
  const core::SceneBallScatter& settings = *layer.ballScatter;
  effects::BallLayer ball;
  ball.card = card;
  ball.cardPad = flat.padding;
  ball.cardScale = w / std::max(1e-9, 2 * flat.padding + layer.size.x);
  ball.originX = layer.origin.x;
  ball.originY = layer.origin.y;
  ball.width = layer.size.x;
  ball.height = layer.size.y;
  const core::Mat4 M = frame.camera.view * layer.world;
  std::copy(M.m.begin(), M.m.end(), ball.layerToCamera.begin());
  ball.opacity = layer.opacity;
  ball.grid = settings.grid;
  ball.size = settings.size;
  ball.vanish = settings.vanish;
  ball.priority = settings.priority;
  ball.mode = settings.mode;
  ball.scatter = settings.scatter;
  ball.scatterX = settings.x;
  ball.scatterY = settings.y;
  ball.scatterZ = settings.z;
  ball.seed = settings.seed;
  ball.displace = settings.displace;
  ball.property = settings.property;
  ball.axis = settings.axis;
  ball.offset = settings.offset;
  effects::BallDraw draw;
  draw.width = v.width;
  draw.height = v.height;
  const core::Affine2D& t = v.transform;
  draw.a = t.a;
  draw.b = t.b;
  draw.c = t.c;
  draw.d = t.d;
  draw.tx = t.e;
  draw.ty = t.f;
  draw.zoom = frame.camera.zoom;
  draw.cx = frame.camera.centerX;
  draw.cy = frame.camera.centerY;
  if (dof.active) {
    draw.dofAmount = dof.perUnit;
    draw.dofFocus = dof.focus;
    draw.dofLargest = dof.largest;
    draw.dofRange = dof.range;
  }
  const wgpu::Texture balls = ballScatter_->render({ball}, draw);
  const gfx::ImageRef picture = halfImage(balls);
  if (!picture) return;
  gfx::Paint paint;
  paint.blender = blendModeBlender(layer.blendMode);
  canvas.save();
  canvas.resetMatrix();
  canvas.drawImage(picture, 0, 0, gfx::SamplingOptions{}, &paint);
  canvas.restore();
}

void Renderer::draw25D(gfx::Canvas& canvas, const std::vector<const core::SceneLayer*>& run,
                       const core::SceneFrame& frame, const View& v) {
  std::vector<LayerPlane> planes;
  std::vector<core::Mat3> toComp;
  std::vector<double> padding;
  for (const core::SceneLayer* layer : run) {
    planes.push_back(layerPlane(frame.camera, *layer));
    toComp.push_back(layer->matrix);
    padding.push_back(layer->kind == int(core::SceneKind::Particles) ? 0 : layerPadding(*layer));
  }
  const std::unique_ptr<BspNode> root = buildBsp(runPieces(run, planes, padding), planes, toComp);
  const DepthOfField dof = depthOfField(frame, v);
  for (const Piece* piece : drawingOrder(root.get(), planes)) {
    const std::size_t i = std::size_t(piece->layer);
    const core::SceneLayer& layer = *run[i];
    if (layer.kind == int(core::SceneKind::Particles))
      drawParticles25D(canvas, layer, frame, v);
    else if (layer.ballScatter)
      drawBallScatter25D(canvas, layer, frame, v, dof);
    else
      drawPiece25D(canvas, layer, planes[i], *piece, frame, v, dof);
  }
}

} // namespace tarn::render
