#pragma once
// A parsed SVG drawing: shapes of cubic paths with their fill and stroke
// paints, opacity and stroke settings, in pixels at 96 dots per inch.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::media {

struct SvgGradientStop {
  float offset = 0;        // 0 … 1
  std::uint32_t color = 0; // 0xAARRGGBB, straight alpha
};

struct SvgGradient {
  bool radial = false;
  // Linear: from (x1, y1) to (x2, y2). Radial: centre (cx, cy), radius r,
  // focus (fx, fy). All in gradient space.
  float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  float cx = 0.5f, cy = 0.5f, r = 0.5f, fx = 0.5f, fy = 0.5f;
  // Gradient space to drawing space: x' = a·x + c·y + e, y' = b·x + d·y + f.
  float xform[6] = {1, 0, 0, 1, 0, 0};
  int spread = 0; // 0 pad, 1 reflect, 2 repeat
  std::vector<SvgGradientStop> stops;
};

struct SvgPaint {
  enum Kind { None, Color, Gradient } kind = None;
  std::uint32_t color = 0xff000000; // 0xAARRGGBB
  std::shared_ptr<const SvgGradient> gradient;
};

// One subpath: the start point, then three points per cubic segment.
struct SvgPath {
  std::vector<float> points; // x0, y0, (c1x, c1y, c2x, c2y, x, y)…
  bool closed = false;
};

struct SvgShape {
  std::string id;
  SvgPaint fill;
  SvgPaint stroke;
  float opacity = 1;
  float strokeWidth = 1; // already scaled by the shape's transform
  float strokeDashOffset = 0;
  std::vector<float> strokeDashes;
  int lineJoin = 0; // 0 miter, 1 round, 2 bevel
  int lineCap = 0;  // 0 butt, 1 round, 2 square
  float miterLimit = 4;
  int fillRule = 0; // 0 non-zero, 1 even-odd
  std::vector<SvgPath> paths;
  float bounds[4] = {0, 0, 0, 0}; // min x, min y, max x, max y
};

struct SvgImage {
  float width = 0;
  float height = 0;
  std::vector<SvgShape> shapes;
};

// The longest side a drawing is drawn at: its device pixels are the finest
// detail it can show.
inline constexpr float kSvgLargestSide = 4096;

// Strokes cost no more work than the drawing's pixels can show.
// The most pieces a dash pattern may cut one stroke into, in a picture of
// width × height pixels (the stroke width in those pixels too): fewer where
// each piece's caps are round and large, and fewer where each piece crosses
// many rows, since every row a piece crosses is scanned once more.
inline constexpr double kSvgDashScanWork = 1e7;
double svgDashPieceLimit(double width, double height, float strokeWidth, int lineCap);
// The farthest a point of the shape's path lies from a point of the
// width × height drawing. A stroke wider than kSvgWideStroke times this
// covers every pixel it can reach already at that width, so it is drawn at
// that width (as a fill of what it covers).
float svgStrokeReach(const SvgShape& shape, float width, float height);
inline constexpr float kSvgWideStroke = 4;
// The length of the shape's control polygons: at least its outline's length.
double svgOutlineLength(const SvgShape& shape);

// Parses SVG text into a drawing in pixels at 96 dpi, or null when the text
// is not an SVG document.
std::unique_ptr<SvgImage> parseSvgDocument(const std::string& text);

// Draws the drawing scaled by `scale` into straight RGBA pixels (width ×
// height, stride width × 4) that start transparent black.
void rasterizeSvg(const SvgImage& image, float scale, std::uint8_t* rgba, int width, int height);

} // namespace tarn::media
