// Runs of 3D layers: each run becomes one picture, from the 2.5D renderer in
// compositions set to it, else from the 3D engine at a size bounded both
// ways, laid over what is drawn with the Normal blend mode.
#include "render/frame/renderer.h"

#include "core/scene/scene_hash.h"
#include "gfx/blend_modes.h"
#include "gfx/dash.h"
#include "gfx/stroke.h"
#include "render/frame/layer_sources.h"
#include "render/frame/shape_layer.h"
#include "render/frame/svg_drawing.h"
#include "render/frame/text_layer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

namespace tarn::render {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// The 3D picture's scale: at least 0.02 of the composition, at most 4096 on
// its longer side. The bounds cross for compositions over 204,800 pixels;
// then the cap wins.
double boundedScale(double s, double cap) {
  // The cap is applied last so that it wins when the bounds cross: a side of 409,600 has cap 0.01,
  // and a scale of 0.5 gives max 0.5, then min 0.01. Taking the maximum last would return 0.02 and
  // a picture of 8,192 pixels.
  return std::min(std::max(s, 0.02), cap);
}

int scaledSide(double side, double s) {
  // A side that rounds to nothing, or is not a number, fails the comparison below and becomes one
  // pixel: 20 at scale 0.02 rounds to 0 and gives 1. The upper bound keeps the conversion to int
  // in range.
  const double v = std::round(side * s);
  return v >= 1 ? int(std::min(v, 1e9)) : 1;
}

// A 4 × 4 with rows given, embedded from 3 × 3 rotation rows.
core::Mat4 rows3(double a, double b, double c, double d, double e, double f, double g, double h,
                 double i) {
  core::Mat4 m;
  m.m = {a, b, c, 0, d, e, f, 0, g, h, i, 0, 0, 0, 0, 1};
  return m;
}

core::Mat4 translation(double x, double y, double z) {
  // Only the last column is written, so this relies on a new Mat4 being the identity; the same
  // holds for the scale below.
  core::Mat4 m;
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

core::Mat4 uniformScale(double s) {
  core::Mat4 m;
  m.m[0] = m.m[5] = m.m[10] = s;
  return m;
}

// Read right to left: the glyph is moved so that its anchor sits at the origin, scaled, turned
// about Z, Y, then X, and moved to the anchor plus the unit's offset. With ax 50, gx 40, size 2,
// u.x 5 and no turn, outline x 0 goes to -10, -20, then 35. Changing the order would turn or scale
// glyphs about another point.
core::Mat4 glyphMatrix(double ax, double ay, const core::qta::UnitState& u, double gx, double gy) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  const double cx = std::cos(u.rotX * kRad), sx = std::sin(u.rotX * kRad);
  const double cy = std::cos(u.rotY * kRad), sy = std::sin(u.rotY * kRad);
  const double cz = std::cos(u.rotZ * kRad), sz = std::sin(u.rotZ * kRad);
  // X and Y turns run in the opposite sense to Z: 90 degrees about X takes (0, 1, 0) to (0, 0,
  // -1), while 90 about Z takes (1, 0, 0) to (0, 1, 0). Keep the signs as they are, or existing
  // rotations flip.
  const core::Mat4 Rx = rows3(1, 0, 0, 0, cx, sx, 0, -sx, cx);
  const core::Mat4 Ry = rows3(cy, 0, -sy, 0, 1, 0, sy, 0, cy);
  const core::Mat4 Rz = rows3(cz, -sz, 0, sz, cz, 0, 0, 0, 1);
  return translation(ax + u.x, ay + u.y, u.z) * Rx * Ry * Rz * uniformScale(u.size) *
         translation(gx - ax, gy - ay, 0);
}

std::vector<Engine3D::Glyph> runGlyphs(const core::SceneLayer& layer) {
  std::vector<Engine3D::Glyph> out;
  if (layer.kind != int(core::SceneKind::Text)) return out;
  const core::SceneText& text = layer.text;
  auto shaped = fontsOf(services::currentServices()).shaped(text);
  if (!shaped) return out;
  const std::size_t textSize = text.text.size();
  auto add = [&](const Glyph& g, double ax, double ay, const core::qta::UnitState& u,
                 const core::Color& colour) {
    // Glyphs with nothing to draw, such as spaces, give no record, so the result can be shorter
    // than the shaped text and its positions do not match character indices.
    if (g.outline.isEmpty() || g.index >= textSize) return;
    Engine3D::Glyph record;
    record.outline = g.outline;
    const core::Mat4 M =
        glyphMatrix(ax, ay, u, layer.origin.x + g.x, text.ascent + layer.origin.y + g.y);
    std::copy(M.m.begin(), M.m.end(), record.matrix);
    record.opacity = u.opacity;
    record.colour[0] = colour.r;
    record.colour[1] = colour.g;
    record.colour[2] = colour.b;
    record.colour[3] = colour.a;
    out.push_back(std::move(record));
  };
  // Anchors mean the glyphs are placed by animated units, which also supply their colour; without
  // them the loop further down takes colour from the character styles.
  const std::vector<GlyphAnchor> anchors = glyphAnchors(layer, *shaped);
  if (!anchors.empty()) {
    for (const GlyphAnchor& a : anchors)
      add(*a.glyph, a.x, a.y, *a.unit, a.unit->color);
    return out;
  }
  const core::qta::UnitState still;
  for (const Glyph& g : shaped->glyphs) {
    const core::CharStyle style = core::charStyleAt(text.runs, std::size_t(g.index));
    const core::Color colour = style.color ? *style.color : text.color;
    // The anchor is the middle of the glyph's advance on its baseline, and the default unit state
    // stands for a glyph at rest.
    add(g, layer.origin.x + g.x + g.advance / 2, text.ascent + layer.origin.y + g.y, still, colour);
  }
  return out;
}

gfx::Path runOutline(const core::SceneLayer& layer) {
  if (layer.instances.empty()) return layerOutline(layer);
  gfx::Path all;
  // A copy that carries its own layer is outlined from that one, as drawContent draws it, and each
  // outline is placed by its copy's matrix before joining the whole.
  for (const core::SceneInstance& copy : layer.instances)
    all.addPath(layerOutline(copy.copy ? *copy.copy : layer), toMatrix(copy.matrix));
  return all;
}

void setColour(double out[4], const core::Color& c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

void setColour(double out[4], const Rgba& c) {
  for (int i = 0; i < 4; ++i)
    out[i] = c[std::size_t(i)];
}

std::uint64_t mixKey(std::uint64_t h, std::uint64_t v) {
  // The multiplication after each xor makes the key depend on order, so swapping two layers below
  // a run changes it. Unsigned overflow simply wraps.
  return (h ^ v) * kFnvPrime;
}

} // namespace

// Identifies what lies behind a run: the layers below it, the view's transform and the output
// size. The run's own layers are left out, so changing them alone keeps the key.
std::uint64_t runBackdropKey(const core::SceneFrame& frame, std::size_t firstIndex,
                             const View& view, int outputWidth, int outputHeight) {
  std::uint64_t h = kGolden;
  for (std::size_t i = 0; i < firstIndex && i < frame.layers.size(); ++i)
    h = mixKey(h, core::sceneLayerHash(frame.layers[i]));
  const core::Affine2D& t = view.transform;
  // The doubles are mixed by their exact bits, so even the smallest change of the view counts as a
  // new backdrop.
  for (double v : {t.a, t.b, t.c, t.d, t.e, t.f, double(outputWidth), double(outputHeight)})
    h = mixKey(h, std::bit_cast<std::uint64_t>(v));
  return h;
}

// Gives two sizes: the one the picture is shown at and the one it is rendered at, which is never
// smaller. For 1920 × 1080 under a transform of 0.5 with view.scale 1, the cap is about 2.13, the
// output 960 × 540 and the render 1920 × 1080; a quick preview renders at 960 × 540 too.
RunSize runSize(const core::SceneFrame& frame, const View& view) {
  const double W = frame.width, H = frame.height;
  const core::Affine2D& t = view.transform;
  // The square root of the area scale, so turning or mirroring the view does not change the size.
  const double viewScale = std::sqrt(std::abs(t.a * t.d - t.b * t.c));
  const double L = std::max(1.0, std::max(W, H));
  const double cap = 4096 / L;
  const double s = boundedScale(viewScale, cap);
  RunSize r;
  r.outputWidth = scaledSide(W, s);
  r.outputHeight = scaledSide(H, s);
  const double s2 = frame.quickPreview ? s : boundedScale(std::max(s, view.scale), cap);
  r.renderWidth = std::max(r.outputWidth, scaledSide(W, s2));
  r.renderHeight = std::max(r.outputHeight, scaledSide(H, s2));
  return r;
}

// Draws the layer's matte into a picture of its own, whose alpha says how much of the layer to
// keep. Null means there is no matte, no area or no surface.
gfx::ImageRef Renderer::runMatte(const core::SceneFrame& frame, const core::SceneLayer& layer,
                                 int width, int height) {
  if (!layer.matte || width < 1 || height < 1) return nullptr;
  gfx::SurfaceRef target = gfx::Surface::make(width, height);
  if (!target) return nullptr;
  const int mode = layer.matteMode;
  const bool inverted = mode == 1 || mode == 3;
  gfx::Canvas& canvas = target->canvas();
  // Inverted modes start opaque and let the matte cut its alpha away through DstOut: a matte alpha
  // of 0.25 leaves 0.75. The others start clear and keep 0.25.
  canvas.clear(inverted ? gfx::Color4f{1, 1, 1, 1} : gfx::Color4f{0, 0, 0, 0});
  const double W = std::max(1, frame.width), H = std::max(1, frame.height);
  View matteView;
  matteView.width = width;
  matteView.height = height;
  matteView.transform = {width / W, 0, 0, height / H, 0, 0};
  matteView.scale = width / W;
  matteView.background = true;
  matteView.interactive = true;
  matteView.useProxies = false;
  gfx::Paint cut;
  cut.blendMode = inverted ? gfx::BlendMode::DstOut : gfx::BlendMode::SrcOver;
  if (mode == 2 || mode == 3) cut.colorFilter = gfx::makeLumaFilter();
  // The matte is drawn whole into a layer first, so the luma filter and the cut act once on the
  // finished picture and not on each overlapping draw inside it.
  canvas.saveLayer(nullptr, &cut);
  canvas.setMatrix(toMatrix(matteView.transform));
  drawLayer(canvas, *layer.matte, matteView, 1);
  canvas.restore();
  return target->snapshot();
}

// The callbacks hold references to the surface, frame and view, so they must not outlive any of
// these; flushRun uses them only within its own call.
Engine3D::Callbacks Renderer::runCallbacks(gfx::Surface& surface, const core::SceneFrame& frame,
                                           std::size_t firstIndex, const View& v, int outputWidth,
                                           int outputHeight) {
  Engine3D::Callbacks cb;
  cb.card = [this](const core::SceneLayer& layer, double scale) {
    const FlatPicture flat = flatPicture(layer, scale, !layer.threeD);
    return Engine3D::Card{flat.image, flat.padding};
  };
  cb.matte = [this, &frame](const core::SceneLayer& layer, int width, int height) {
    return runMatte(frame, layer, width, height);
  };
  cb.outline = [](const core::SceneLayer& layer) { return runOutline(layer); };
  cb.glyphs = [](const core::SceneLayer& layer) { return runGlyphs(layer); };
  cb.parts = [this](const core::SceneLayer& layer) {
    std::vector<Engine3D::Part> parts;
    if (layer.video || !isSvgFile(layer.footagePath)) return parts;
    SvgDrawingRef drawing = svgDrawing(layer.footagePath);
    if (!drawing) return parts;
    if (!layer.svgRecolor) {
      for (const SvgDrawing::Piece& piece : drawing->pieces()) {
        Engine3D::Part part;
        part.outline = piece.outline;
        setColour(part.colour, piece.colour);
        parts.push_back(std::move(part));
      }
      return parts;
    }
    const core::ScenePaint& style = layer.paint;
    // A style with neither fill nor stroke still counts as filled, so the recoloured drawing keeps
    // a body.
    const bool filled = style.fill || !style.stroke;
    Engine3D::Part part;
    if (filled) part.outline = drawing->outline;
    if (style.stroke && style.strokeWidth > 0) {
      gfx::Paint line;
      line.setStroke(float(style.strokeWidth));
      applyLineStyle(line, style);
      gfx::Path source = drawing->outline;
      gfx::Path dashed;
      // Dashes are cut before the stroke is widened into an outline, because the engine gets plain
      // geometry with no line style. When dashing fails or would exceed the cap, the line stays
      // solid.
      if (!line.dashIntervals.empty() && dashWithinCap(source, line.dashIntervals) &&
          gfx::dashPath(source, line.dashIntervals, line.dashPhase, &dashed))
        source = dashed;
      part.outline.addPath(gfx::strokeToPath(source, line.stroke));
    }
    setColour(part.colour, filled ? style.fillColor : style.strokeColor);
    parts.push_back(std::move(part));
    return parts;
  };
  // With no layer beneath the run there is no backdrop to offer, and both backdrop callbacks stay
  // unset.
  if (firstIndex == 0) return cb;
  cb.backdropKey = [&frame, firstIndex, &v, outputWidth, outputHeight] {
    return runBackdropKey(frame, firstIndex, v, outputWidth, outputHeight);
  };
  cb.backdropTexture = [this, &surface, &frame, &v, outputWidth, outputHeight]() {
    // The width is rounded up to a multiple of 16, so 1000 becomes 1008: sixteen texels of four
    // floats fill 256 bytes, the row alignment WebGPU asks of buffer copies. The picture is
    // stretched to that width below, not padded.
    const int W = (outputWidth + 15) / 16 * 16, H = outputHeight;
    wgpu::Texture texture = context_.makeTexture(W, H, "glass-behind");
    if (!texture.valid()) return wgpu::Texture{};
    gfx::SurfaceRef behind = gfx::Surface::make(W, H);
    if (!behind) return wgpu::Texture{};
    surface.canvas().flush();
    gfx::Canvas& c = behind->canvas();
    c.clear({0, 0, 0, 0});
    // These steps take surface pixels back through the view to the composition, then to the
    // texture with its rows flipped: composition y 0 lands at H and the bottom edge at 0.
    c.translate(0, float(H));
    c.scale(float(W / std::max(1.0, double(frame.width))),
            float(-H / std::max(1.0, double(frame.height))));
    c.concat(toMatrix(v.transform.inverse()));
    gfx::Paint copy;
    copy.blendMode = gfx::BlendMode::Src;
    c.drawImage(surface.snapshot(), 0, 0, gfx::SamplingOptions::linear(), &copy);
    const gfx::ImageRef picture = behind->snapshot();
    for (int y = 0; y < H; ++y)
      picture->pixels().loadRow(y, 0, W, texture.row<float>(y));
    context_.submit(false);
    return texture;
  };
  return cb;
}

// Draws the gathered layers as one picture and leaves the run empty on every path, so the caller
// can start the next one at once. It must run before anything above these layers is drawn, since
// the backdrop is read from the surface as it stands.
void Renderer::flushRun(gfx::Surface& surface, const core::SceneFrame& frame,
                        std::vector<const core::SceneLayer*>& run, const View& v) {
  if (run.empty()) return;
  gfx::Canvas& canvas = surface.canvas();
  if (frame.render.engine == 2) {
    draw25D(canvas, run, frame, v);
    run.clear();
    return;
  }
  if (!engine3d_) {
    // The flag is static, so the message is logged once per process, not once per frame or
    // renderer.
    static std::once_flag once;
    std::call_once(once, [this] {
      services_.log("render", "3D layers are not drawn: no 3D engine is available");
    });
    run.clear();
    return;
  }
  const RunSize size = runSize(frame, v);
  // The lookup is by pointer, so the run must point at the frame's own layers.
  const std::size_t first = frame.layers.indexOf(run.front());
  const Engine3D::Callbacks callbacks =
      runCallbacks(surface, frame, first, v, size.outputWidth, size.outputHeight);
  gfx::ImageRef picture =
      engine3d_->render(run, frame, size.renderWidth, size.renderHeight, v.interactive, callbacks,
                        size.outputWidth, size.outputHeight);
  // Asked after rendering: a picture still being refined must not be cached as the finished frame.
  if (engine3d_->stillRefining()) frame_.cacheable = false;
  if (picture) {
    gfx::Paint normal;
    normal.blender = gfx::normalBlender();
    const core::Affine2D& t = v.transform;
    // True when the view neither turns nor shears and its size is within a pixel of the output. A
    // mirrored view has a negative t.a and fails, as does a scale held back by the bounds in
    // runSize.
    const bool pixelForPixel = std::abs(t.b) < 1e-9 && std::abs(t.c) < 1e-9 &&
                               std::abs(frame.width * t.a - size.outputWidth) < 1 &&
                               std::abs(frame.height * t.d - size.outputHeight) < 1;
    if (pixelForPixel) {
      canvas.save();
      // The view's scale is already in the picture, so the matrix is dropped and the offset
      // rounded to whole pixels, which avoids resampling. Otherwise the picture is stretched over
      // the composition and placed by the canvas's matrix.
      canvas.resetMatrix();
      canvas.drawImage(picture, float(std::round(t.e)), float(std::round(t.f)),
                       gfx::SamplingOptions{}, &normal);
      canvas.restore();
    } else {
      canvas.drawImageRect(picture,
                           gfx::Rect::makeWH(float(picture->width()), float(picture->height())),
                           gfx::Rect::makeWH(float(frame.width), float(frame.height)),
                           gfx::SamplingOptions::linear(), &normal, false);
    }
  }
  run.clear();
}

} // namespace tarn::render
