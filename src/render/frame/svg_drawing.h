#pragma once
// SVG footage drawn as vector paths: the parsed shapes turned into paths and
// paints once, drawn with their own colours or as one outline.
#include "gfx/canvas.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tarn::media {
struct SvgPaint;
}

namespace tarn::render {

using Rgba = std::array<float, 4>;

class SvgDrawing {
public:
  struct Item {
    gfx::Path path;
    gfx::Paint paint;
    Rgba colour; // representative colour, straight sRGB
  };
  struct Piece {
    gfx::Path outline;
    Rgba colour;
  };

  // None when the file cannot be read or parsed.
  static std::shared_ptr<const SvgDrawing> load(const std::string& path);
  // Items at the canvas origin in document pixels.
  void draw(gfx::Canvas& canvas, const gfx::Paint& paint) const;
  std::vector<Piece> pieces() const;
  // With more than kSvgGroupSize items, the groups they are drawn in: item
  // ranges [begin, end) and the bounds of each group's layer.
  struct Group {
    std::size_t begin, end;
    gfx::Rect bounds;
  };
  std::vector<Group> groups() const;

  gfx::Path outline; // union of the visible pieces' filled outlines
  std::vector<Item> items;
  float width = 0, height = 0;
};

// Dash patterns come from files: one that would cut the path into more than
// this many pieces is drawn undashed.
inline constexpr double kMaxDashSegments = 100000;
// False when the pattern would cut the path into more pieces than allowed.
bool dashWithinCap(const gfx::Path& path, const std::vector<float>& intervals,
                   double maxSegments = kMaxDashSegments);
// Outlines of more points than this are not united: the drawing's outline is
// then all of them filled together under the non-zero rule.
inline constexpr std::size_t kMaxUnionPoints = 200'000;
// Nor are outlines whose edges cross more often than this: the union's work
// grows with the crossings, and wide or dashed strokes overlap everywhere.
inline constexpr std::size_t kMaxUnionCrossings = 20'000;
// Draws the path; strokes under perspective are drawn as their outline.
void drawPathSafe(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint);
// Sets the paint from an SVG paint; false when nothing is painted.
bool svgPaint(gfx::Paint& paint, const media::SvgPaint& from, float opacity);
Rgba svgPaintColor(const media::SvgPaint& from, float opacity);
// A packed 0xAARRGGBB colour with the opacity applied to its alpha.
Rgba svgColor(std::uint32_t argb, float opacity);
// The stroke's dash intervals as read: an odd count is repeated once.
std::vector<float> svgDashIntervals(const std::vector<float>& dashes);
// Items drawn in groups of this many, each in its own bounded layer.
inline constexpr std::size_t kSvgGroupSize = 128;

} // namespace tarn::render
