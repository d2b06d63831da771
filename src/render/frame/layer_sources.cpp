// Layer sources: the helpers of what a layer shows, shared by the
// renderer, the layer picture, shapes and text.
#include "render/frame/layer_sources.h"

#include "core/base/thread_pool.h"
#include "core/model/text_style.h"
#include "gfx/colour.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::render {

namespace {

bool hasKind(const core::SceneLayer& layer, core::SceneKind kind) {
  return layer.kind == int(kind);
}

// The smaller singular value of the 2 × 2 part (a b / c d).
float minScale2x2(double a, double b, double c, double d) {
  // Takes the singular values from the columns' squared lengths p and q and their dot product r.
  // For a = 3, d = 4 and b = c = 0, p = 9 and q = 16, so mean is 12.5, diff is 3.5 and the result
  // is √9 = 3.
  const double p = a * a + c * c, q = b * b + d * d, r = a * b + c * d;
  const double mean = (p + q) / 2, diff = std::sqrt(std::max(0.0, (p - q) * (p - q) / 4 + r * r));
  // Rounding can push mean − diff just below zero for a flattened matrix, and the clamp keeps the
  // root from becoming NaN.
  return float(std::sqrt(std::max(0.0, mean - diff)));
}

gfx::Point mapProjective(const gfx::Matrix3& m, gfx::Point p) {
  const auto h = m.mapHomogeneous(p);
  return {h[0] / h[2], h[1] / h[2]};
}

} // namespace

// The makeAll arguments run row by row, so the first row is a, c, e and the second b, d, f.
// Passing the fields in alphabetical order would transpose the turn and misplace the shift.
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
  // A bottom row of (0 0 w) divides by the same w everywhere, so the matrix is still affine once
  // divided through. With 2 on the diagonal and w = 4 the scale is 0.5.
  if (m[6] == 0 && m[7] == 0 && m[8] > 0) {
    const double w = m[8];
    return {minScale2x2(m[0] / w, m[1] / w, m[3] / w, m[4] / w), false};
  }
  // Under perspective the scale changes from point to point, so it is sampled at the four corners
  // and the centre and the smallest kept.
  const float W = float(width), H = float(height);
  const gfx::Point points[5] = {{0, 0}, {W, 0}, {0, H}, {W, H}, {W / 2, H / 2}};
  float best = 0;
  bool any = false;
  for (const gfx::Point p : points) {
    if (m.mapHomogeneous(p)[2] <= 1e-6f) continue; // behind the eye
    const gfx::Point at = mapProjective(m, p);
    // The local scale is how far a step of one image pixel moves the mapped point, taken along y
    // and along x.
    const float down = (mapProjective(m, p + gfx::Point{0, 1}) - at).length();
    const float across = (mapProjective(m, p + gfx::Point{1, 0}) - at).length();
    const float local = std::min(down, across);
    best = any ? std::min(best, local) : local;
    any = true;
  }
  // With no sample in front of the eye the scale is 0 but still marked as perspective, which
  // imageSampling answers with anisotropic sampling.
  return {any ? best : 0.0f, true};
}

gfx::SamplingOptions imageSampling(const DrawScale& s) {
  if (s.perspective && s.scale < 0.999f) return gfx::SamplingOptions::anisotropic(16);
  // A flat scale of 0.4 gets mipmaps, while 0.5 and above stay linear. A scale of exactly 0 also
  // falls through to linear.
  if (!s.perspective && s.scale > 0 && s.scale < 0.5f) return gfx::SamplingOptions::mipmapped();
  return gfx::SamplingOptions::linear();
}

gfx::ImageRef reducedImage(const gfx::Image& image, int factor) {
  if (factor < 2) return nullptr;
  const int w = image.width(), h = image.height();
  // Rounds up so a partial block at the right or bottom edge still gets a texel: 10 pixels at
  // factor 4 give 9 / 4 + 1 = 3.
  const int rw = (w - 1) / factor + 1, rh = (h - 1) / factor + 1;
  std::shared_ptr<gfx::Pixels> pixels =
      gfx::Pixels::makeForOverwrite({rw, rh, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul});
  if (!pixels) return nullptr;
  const gfx::Pixels& source = image.pixels();
  // The weight is that of a full block even at the edges. In the 10-pixel case the last texel has
  // 2 of its 4 columns filled, so an opaque image ends with alpha 0.5 there.
  const float weight = 1.0f / float(factor * factor);
  // Each band writes only its own output rows and has its own line and sum buffers, so the bands
  // share nothing they write to.
  core::parallelForRows(rh, [&](int y0, int y1) {
    std::vector<float> line(std::size_t(w) * 4);
    std::vector<float> sum(std::size_t(rw) * 4);
    for (int y = y0; y < y1; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (int sy = y * factor; sy < std::min(h, (y + 1) * factor); ++sy) {
        source.loadRow(sy, 0, w, line.data());
        const float* from = line.data();
        for (int ox = 0; ox < rw; ++ox) {
          float* to = &sum[std::size_t(ox) * 4];
          // The blocks lie side by side and cover the row from 0 to w, so `from` simply runs on
          // from one block to the next and is reset only per source row.
          for (int x = ox * factor; x < std::min(w, (ox + 1) * factor); ++x, from += 4)
            for (int c = 0; c < 4; ++c)
              to[c] += from[c];
        }
      }
      auto* out = reinterpret_cast<float*>(pixels->row(y));
      for (std::size_t i = 0; i < sum.size(); ++i)
        out[i] = sum[i] * weight;
    }
  });
  return gfx::Image::wrap(std::move(pixels));
}

void beginOpacityLayer(gfx::Canvas& canvas, const gfx::Paint& paint) {
  gfx::Paint layer;
  // The layer's colour matters only for its alpha, so black will do. Other settings of the paint
  // are not carried over to the layer.
  layer.color = {0, 0, 0, paint.color.a};
  layer.blender = paint.blender;
  layer.blendMode = paint.blendMode;
  canvas.saveLayer(nullptr, &layer);
}

// This is the geometric mean of the two axis scales: 2 along x and 8 along y give √16 = 4. The
// absolute value lets a mirrored copy, whose determinant is negative, count like an unmirrored
// one.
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
  // For 1920 × 1080 the cap is 4096 / 1920, about 2.13, so a requested 3 is lowered to that. The
  // inner max keeps an empty size from dividing by zero.
  const double cap = 4096.0 / std::max(1, std::max(width, height));
  // The lower bound is normally 1/16, but past 65536 pixels the cap is smaller still. Taking the
  // lesser of the two keeps the bounds in order, which std::clamp requires.
  return std::clamp(scale, std::min(1.0 / 16, cap), cap);
}

// The numbers are written out here instead of going through core::SceneKind, so they do not follow
// a change to that enum.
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
    // Paths and recoloured SVGs allow 2 stroke widths, rectangles and ellipses 0.75. With a soft
    // edge of 2 and a stroke of 4, soft is 4, so a rectangle reaches 7 and a path 12.
    const double k = hasKind(layer, core::SceneKind::Path) || svg ? 2 : 0.75;
    const double soft = 1 + 1.5 * std::max(0.0, style.softEdge);
    return style.stroke ? soft + k * std::max(0.0, style.strokeWidth) : soft;
  }
  if (hasKind(layer, core::SceneKind::Text))
    return core::maxBaselineShift(layer.text) + 0.25 * core::maxTextSize(layer.text) +
           layer.text.overhang;
  return 0;
}

// Gives one distance that serves all four sides: the farthest any copy's corner lands outside the
// layer's own box, and at least the layer's own overhang. For a box from 0 to 100, a copy moved 30
// right with an overhang of 1 ends at 131 and gives 31.
double layerOverhang(const core::SceneLayer& layer) {
  const double own = contentOverhang(layer);
  if (layer.instances.empty()) return own;
  double reach = own;
  const double x0 = layer.origin.x, y0 = layer.origin.y;
  const double x1 = x0 + layer.size.x, y1 = y0 + layer.size.y;
  for (const auto& copy : layer.instances) {
    // An instance may bring its own layer content, whose box and overhang then replace this
    // layer's.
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

// Alpha stays that of the layer's colour in each case; the tint's alpha is not used. Without a
// tint, or with one that has no colour, the colour passes through unchanged.
core::Color tinted(const core::Color& colour, const core::SceneInstance* tint) {
  if (!tint || !tint->hasColor) return colour;
  if (tint->colorBlend == 1)
    return {colour.r * tint->color.r, colour.g * tint->color.g, colour.b * tint->color.b, colour.a};
  return {tint->color.r, tint->color.g, tint->color.b, colour.a};
}

} // namespace tarn::render
