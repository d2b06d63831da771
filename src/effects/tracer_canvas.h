#pragma once
// The tracer's drawing target: a premultiplied float RGBA picture in the
// frame's display encoding, drawn with analytic per-pixel coverage. With a
// recorder attached, every primitive records one draw op instead, which the
// per-pixel replay turns into the same pixels. Geometry that is not finite
// draws and records nothing; geometry far outside the canvas costs only what
// it can reach.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarn::services {
struct TextFont;
}

namespace tarn::effects::tracer {

struct Recorder;
class TextMasks;

// Line styles and connection shapes as the effect's menus number them.
enum LineStyle { kSolid = 0, kDashed = 1, kDotted = 2, kDashDot = 3 };
enum LineShape { kStraight = 0, kCurved = 1, kSpline = 2, kCircuit = 3 };

// Samples of one spline or curve segment at most, so that far-away points
// cannot stall a frame.
inline constexpr int kMaxSegmentSamples = 16384;

class Canvas {
public:
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<float> pixels; // width × height × 4, rows from the top
  Recorder* recorder = nullptr;
  // The rows drawn: primitives touch only rows bandTop … bandBottom − 1.
  std::int32_t bandTop = 0;
  std::int32_t bandBottom = std::numeric_limits<std::int32_t>::max();
  // Another canvas's pixels drawn into instead of pixels, when set.
  float* shared = nullptr;
  // Label masks kept between frames; without them each text is rasterised.
  TextMasks* masks = nullptr;
  // The pixels already hold the picture drawn over (the canvas lies on it),
  // so the footage base need not be copied in.
  bool holdsPicture = false;

  void reset(int w, int h);
  // The same size without clearing the pixels, for a canvas that
  // drawOverlay then covers with its base picture first.
  void resize(int w, int h);
  float* at(int x, int y) {
    return (shared ? shared : pixels.data()) +
           (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
  }
  // A canvas drawing rows first … last − 1 of this one's pixels (and
  // nothing else), with its text masks: bands of one canvas can be drawn
  // at once, each pixel still taking the primitives in order.
  Canvas band(int first, int last);
  // The rows of the band that lie on the canvas, first … last − 1.
  int firstRow() const { return std::max(0, bandTop); }
  int endRow() const { return std::min(height, bandBottom); }
  // Composites a straight colour with a weight into one pixel; nothing
  // outside the canvas or for weight ≤ 1e-6.
  void blendPx(int x, int y, float red, float green, float blue, float weight);

  // Base primitives; colours are straight, alpha 0 … 1.
  void line(float x0, float y0, float x1, float y1, float thickness, float red, float green,
            float blue, float alpha);
  void dot(float cx, float cy, float radius, float red, float green, float blue, float alpha);
  void ring(float cx, float cy, float radius, float thickness, float red, float green, float blue,
            float alpha);
  void fillRect(float x0, float y0, float x1, float y1, float red, float green, float blue,
                float alpha);
  // The outline, or only its corner arms when cornerLength > 0.
  void strokeRect(float x0, float y0, float x1, float y1, float thickness, float red, float green,
                  float blue, float alpha, float cornerLength);
  void circuitSegment(float x0, float y0, float x1, float y1, float thickness, float red,
                      float green, float blue, float alpha);
  // justification 0 left, 1 centre, 2 right of the advance; nothing without
  // a font, for empty text, size < 1 or without a text-mask service.
  void text(const services::TextFont* font, float size, float x, float y, int justification,
            float red, float green, float blue, float alpha, const std::string& utf8);

  // Shapes built from lines and dots.
  void arrowHead(float tipX, float tipY, float dirX, float dirY, float thickness, float red,
                 float green, float blue, float alpha);
  void plusCross(float x, float y, float size, float thickness, float red, float green, float blue,
                 float alpha);
  void xCross(float x, float y, float size, float thickness, float red, float green, float blue,
              float alpha);
  void targetTicks(float x, float y, float size, float thickness, float red, float green,
                   float blue, float alpha);
  void coordAxes(float x0, float y0, float x1, float y1, float centreX, float centreY,
                 float thickness, float red, float green, float blue, float alpha);
  void polyline(const std::vector<float>& xs, const std::vector<float>& ys, float thickness,
                float red, float green, float blue, float alpha, int style, float dashLength,
                float gapLength);
  void splinePath(const std::vector<float>& xs, const std::vector<float>& ys, float thickness,
                  float red, float green, float blue, float alpha, int style, float dashLength,
                  float gapLength, bool arrows);

  struct BoxList;

private:
  void drawBoxes(const BoxList& boxes, float red, float green, float blue, float alpha);
};

// The points of a connection route of the given shape (Straight, Curved or
// Circuit; anything else is the two end points).
void routePoints(int shape, float x0, float y0, float x1, float y1, float curvature,
                 std::vector<float>& xs, std::vector<float>& ys);

} // namespace tarn::effects::tracer
