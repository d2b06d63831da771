// Interface canvases keep the coverage of the shapes they draw: a shape
// drawn again must lay down the bytes of converting it again, and a draw
// that differs in anything its coverage comes from must not take another's.
#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/shape_cache.h"
#include "gfx/surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace tarn::gfx {
namespace shape_cache_test {

// The test surfaces are 48 by 48 pixels, enough for baseDraw's outline, whose coordinates run from
// 6.5 to 44. The same square serves as the bounds a clip is kept under.
constexpr int kSide = 48;

// One draw with its matrix and clip. An empty clip function means no clip, and a default Draw has
// an empty path, so drawing it leaves just the ground.
struct Draw {
  Path path;
  Paint paint;
  Matrix3 matrix;
  std::function<void(Canvas&)> clip;
};

// Copies row by row, 4 bytes for each BGRA8 pixel, so that anything between the end of one row and
// the start of the next stays out of the comparison. A test surface gives 48 × 48 × 4 = 9216
// bytes.
std::vector<std::uint8_t> storedBytes(const Surface& s) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < s.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(s.pixels().row(y));
    out.insert(out.end(), row, row + static_cast<std::size_t>(s.width()) * 4);
  }
  return out;
}

// The draw over a grey ground, and the bytes it leaves.
std::vector<std::uint8_t> drawOn(Surface& s, const Draw& d) {
  Canvas& c = s.canvas();
  // The clear comes before the clip is set and covers what an earlier draw left, so the same
  // surface can be drawn on again and its bytes compared.
  c.clear({0.2f, 0.3f, 0.4f, 1});
  c.save();
  // The clip is set before the matrix is applied, so it stays in surface coordinates while a case
  // moves, scales or turns the path. The restore below drops both.
  if (d.clip) d.clip(c);
  c.concat(d.matrix);
  c.drawPath(d.path, d.paint);
  c.restore();
  return storedBytes(s);
}

// Every call makes a new surface. The tests rely on this for a reference that has drawn nothing
// before.
SurfaceRef interfaceSurface() {
  return Surface::make(kSide, kSide, PixelFormat::BGRA8, Transfer::AsStored);
}

// The draw the cases start from: a closed outline with a curve and fractional corners, stroked 3
// wide in dashes of 6 with gaps of 3. At 0.8 alpha the colour mixes with the ground. Cases that
// need a fill or an unbroken line must change the style or clear the dashes themselves.
Draw baseDraw() {
  Draw d;
  d.path.moveTo(6.5f, 8.25f).lineTo(40.2f, 12).quadTo({44, 30}, {30.5f, 41}).lineTo(9, 33).close();
  d.paint.antiAlias = true;
  d.paint.color = {1, 0.5f, 0.25f, 0.8f};
  d.paint.setStroke(3);
  d.paint.dashIntervals = {6, 3};
  return d;
}

// The circle reaches from 4.5 to 43.5 on both axes and cuts into baseDraw. The corner at (6.5,
// 8.25) is about 23.5 from the centre, past the radius of 19.5.
void convexClip(Canvas& c) {
  c.clipPath(Path().addCircle({24, 24}, 19.5f), true);
}

// Draws the same thing twice on one surface: the first draw has to convert the shape, the second
// may take what was kept. The bytes must agree either way, so this checks the result and not
// whether the cache was used.
TEST(ShapeCache, AShapeDrawnAgainLaysDownTheBytesOfItsFirstDraw) {
  struct Case {
    const char* what;
    std::function<void(Draw&)> make;
  };
  const Case cases[] = {
      {"dashed stroke", [](Draw&) {}},
      {"fill", [](Draw& d) { d.paint.style = PaintStyle::Fill; }},
      {"line without antialiasing",
       [](Draw& d) {
         d.path = Path().moveTo(0, 3).lineTo(48, 40);
         d.paint.setStroke(1);
         d.paint.antiAlias = false;
         d.paint.dashIntervals.clear();
       }},
      {"blurred coverage", [](Draw& d) { d.paint.maskBlurSigma = 2; }},
      {"turned", [](Draw& d) { d.matrix = Matrix3::makeRotate(7); }},
      {"within a convex antialiased clip",
       [](Draw& d) {
         d.paint.style = PaintStyle::Fill;
         d.clip = convexClip;
       }},
      {"within a clip of another shape",
       [](Draw& d) {
         d.clip = [](Canvas& c) {
           // The corner at (10, 20) turns inward, which makes this clip concave, unlike
           // convexClip.
           c.clipPath(Path().moveTo(2, 2).lineTo(46, 10).lineTo(10, 20).lineTo(40, 46).close(),
                      true);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Draw d = baseDraw();
    c.make(d);
    const SurfaceRef s = interfaceSurface();
    const std::vector<std::uint8_t> first = drawOn(*s, d);
    // Compared with a bare ground, so that a draw which paints nothing cannot pass by being equal
    // to itself.
    ASSERT_NE(first, drawOn(*interfaceSurface(), Draw{})) << "the draw leaves no mark";
    EXPECT_EQ(drawOn(*s, d), first);
  }
}

// A fill whose two contours overlap: the fill rule shows.
void overlapping(Draw& d) {
  d.paint.style = PaintStyle::Fill;
  // The circle covers 16 to 32 on both axes and lies inside the outline, so the even-odd rule
  // counts two crossings there and leaves a hole.
  d.path.addCircle({24, 24}, 8);
}

// The surface first draws the unchanged shape, then the changed one, which must match the changed
// shape drawn on a new surface. If the cache's key left out the changed property, the second draw
// would find the first one's coverage. A new property that affects coverage needs a case here.
TEST(ShapeCache, ADrawDifferingInWhatItsCoverageComesFromIsConvertedAnew) {
  struct Case {
    const char* what;
    std::function<void(Draw&)> change;
    // Made to both draws first, when the change shows only on such a draw.
    std::function<void(Draw&)> both = [](Draw&) {};
  };
  const Case cases[] = {
      {"moved a quarter pixel", [](Draw& d) { d.matrix = Matrix3::makeTranslate(0.25f, 0); }},
      {"scaled", [](Draw& d) { d.matrix = Matrix3::makeScale(1.01f, 1); }},
      {"a point moved", [](Draw& d) { d.path.lineTo(20, 20); }},
      {"even-odd", [](Draw& d) { d.path.setFillType(PathFillType::EvenOdd); }, overlapping},
      {"filled", [](Draw& d) { d.paint.style = PaintStyle::Fill; }},
      {"stroked and filled", [](Draw& d) { d.paint.style = PaintStyle::StrokeAndFill; }},
      {"wider", [](Draw& d) { d.paint.stroke.width = 3.5f; }},
      {"round caps", [](Draw& d) { d.paint.stroke.cap = StrokeCap::Round; }},
      {"bevel joins", [](Draw& d) { d.paint.stroke.join = StrokeJoin::Bevel; }},
      {"miter limit", [](Draw& d) { d.paint.stroke.miterLimit = 1.1f; }},
      {"other dashes",
       [](Draw& d) {
         d.paint.dashIntervals = {6, 4};
       }},
      {"dash phase", [](Draw& d) { d.paint.dashPhase = 2; }},
      {"undashed", [](Draw& d) { d.paint.dashIntervals.clear(); }},
      {"without antialiasing", [](Draw& d) { d.paint.antiAlias = false; }},
      {"blurred", [](Draw& d) { d.paint.maskBlurSigma = 1.5f; }},
      {"clipped to whole pixels",
       [](Draw& d) { d.clip = [](Canvas& c) {
                       c.clipRect({4, 4, 30, 44});
                     }; }},
      {"clipped to a circle", [](Draw& d) { d.clip = convexClip; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Draw kept = baseDraw();
    c.both(kept);
    // Copied after the shared change is made, so the two draws differ in nothing but the change
    // under test.
    Draw changed = kept;
    c.change(changed);
    const SurfaceRef s = interfaceSurface();
    const std::vector<std::uint8_t> before = drawOn(*s, kept);
    const std::vector<std::uint8_t> fresh = drawOn(*interfaceSurface(), changed);
    // If both draws gave the same bytes, taking the wrong entry would go unnoticed.
    ASSERT_NE(fresh, before) << "the change shows in no pixel";
    EXPECT_EQ(drawOn(*s, changed), fresh);
  }
}

TEST(ShapeCache, AnEntryIsFoundOnlyAsWhatItWasKeptAs) {
  // Shapes by their points or by a name, converted whole or within a
  // clip's bounds, and clips beside them: no kind of entry answers for
  // another, and a name stands for the points it was kept with.
  const Matrix3 m = Matrix3::makeTranslate(3, 2);
  const Path circle = Path().addCircle({20, 20}, 9.5f);
  const Path square = Path().addRect({4, 4, 30, 30});
  Paint paint;
  paint.antiAlias = true;
  const SurfaceRef s = interfaceSurface();
  s->canvas().clipPath(circle, true);
  const std::shared_ptr<const Canvas::Clip> clip = s->canvas().currentClip();
  const std::shared_ptr<const CoverageMask> mask = shapeCoverage(circle, paint, m, nullptr);
  ASSERT_TRUE(mask);

  ShapeCache cache;
  cache.keep(circle, paint, {m, {}}, {mask, mask->bounds});
  cache.keep(circle, paint, {m, {}, 7}, {mask, mask->bounds});
  cache.keepClip(circle, true, {m, {0, 0, kSide, kSide}}, clip, 100);
  // Both shape entries share one mask, yet its size counts once for each of them. The clip counts
  // as the 100 bytes passed to keepClip.
  EXPECT_EQ(cache.bytes(), 2 * mask->alpha.size() + 100);

  // The shape and asClip columns are the answers expected of find and findClip for the same
  // setting. Name 0 means no name, so the points decide and the square is not found. Under name 7
  // the square's points are not looked at and the circle's mask comes back.
  const struct {
    const char* what;
    const Path& path;
    IRect within;
    std::uint64_t name;
    bool shape, asClip;
  } cases[] = {
      {"the outline by its points", circle, {}, 0, true, false},
      {"another outline by its points", square, {}, 0, false, false},
      {"the outline by its name", circle, {}, 7, true, false},
      {"another outline under that name", square, {}, 7, true, false},
      {"another name", circle, {}, 8, false, false},
      {"converted within bounds", circle, {0, 0, 20, 20}, 0, false, false},
      {"the clip's setting", circle, {0, 0, kSide, kSide}, 0, false, true},
      {"the clip's setting under a name", circle, {0, 0, kSide, kSide}, 7, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ShapeSetting setting{m, c.within, c.name};
    const std::optional<ShapeCoverage> found = cache.find(c.path, paint, setting);
    EXPECT_EQ(found.has_value(), c.shape);
    if (found) {
      // Compares pointers: the cache must hand back the very mask it was given.
      EXPECT_EQ(found->mask, mask);
    }
    EXPECT_EQ(cache.findClip(c.path, true, setting), c.asClip ? clip : nullptr);
  }
  // Kept again under the same key, an entry replaces the last: its bytes
  // are counted once.
  cache.keep(circle, paint, {m, {}}, {mask, mask->bounds});
  // Counting the replaced entry as well would give three masks plus 100.
  EXPECT_EQ(cache.bytes(), 2 * mask->alpha.size() + 100);
}

TEST(ShapeCache, KeptBytesStayWithinTwoGenerationsOfTheLimit) {
  const ShapeCacheLimits limits{8, 4096, 2048, 2048};
  ShapeCache cache(limits);
  Paint paint;
  for (int i = 0; i < 40; ++i) {
    // A different shift for each round makes a new key, even when the height, 20 to 26, repeats
    // after seven rounds.
    const Matrix3 m = Matrix3::makeTranslate(float(i), 0);
    const Path box = Path().addRect({0, 0, 20, 20 + float(i % 7)});
    const std::shared_ptr<const CoverageMask> mask = shapeCoverage(box, paint, m, nullptr);
    ASSERT_TRUE(mask);
    cache.keep(box, paint, {m, {}}, {mask, mask->bounds});
    EXPECT_LE(cache.bytes(), 2 * limits.bytes) << "after shape " << i;
    // Whatever has to leave to make room, the entry just kept must still be there.
    EXPECT_TRUE(cache.find(box, paint, {m, {}})) << "the newest shape " << i;
  }
  // Too large for an entry: not kept, and nothing counted.
  const Matrix3 none;
  const Path large = Path().addRect({0, 0, 60, 60});
  const std::shared_ptr<const CoverageMask> mask = shapeCoverage(large, paint, none, nullptr);
  // Makes sure the mask really is over the limit for one entry, since the refusal below would
  // otherwise prove nothing.
  ASSERT_GT(mask->alpha.size(), limits.shapeBytes);
  const std::size_t before = cache.bytes();
  cache.keep(large, paint, {none, {}}, {mask, mask->bounds});
  EXPECT_FALSE(cache.find(large, paint, {none, {}}));
  EXPECT_EQ(cache.bytes(), before);
}

} // namespace shape_cache_test
} // namespace tarn::gfx
