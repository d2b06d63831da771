// The drawing caches stay within their bytes however many distinct shapes,
// shadows and text sizes a session paints, and still serve a repaint.
#include "gfx/canvas.h"
#include "gfx/path.h"
#include "gfx/shape_cache.h"
#include "gfx/surface.h"
#include "ui/cache_limits.h"
#include "ui/kept_shapes.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

namespace tarn::ui {
namespace {

class DrawingCacheTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir())); }
  void SetUp() override { ASSERT_TRUE(setAppearance("Dark")); }

  gfx::SurfaceRef surface_ =
      gfx::Surface::make(1600, 1000, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // The owner's caches, kept across the painters of one test.
  PaintCaches caches_;
};

TEST_F(DrawingCacheTest, ManyDistinctPaintsStayWithinEachCachesBytes) {
  struct Case {
    const char* what;
    std::function<std::size_t()> held;
    std::size_t limit;
    // Paints the i-th of `count` distinct items, each big enough that
    // `count` of them pass the limit several times over.
    std::function<void(gfx::Canvas&, int)> paint;
    int count;
  };
  const Case cases[] = {
      {"panel-sized rounded rectangles", [this] { return caches_.roundRectBytes(); },
       kShapeCacheBytes,
       [this](gfx::Canvas& c, int i) {
         Painter(c, caches_).fillRoundRect({0, 0, 1200.0f + float(i), 900}, 8, 0xFF303030);
       },
       64},
      {"shadows of large cards", [this] { return caches_.shadowBytes(); }, kShadowCacheBytes,
       [this](gfx::Canvas& c, int i) {
         Painter(c, caches_).drawShadow({40, 40, 1000.0f + float(i), 800}, 10, 0x80000000, 12, 4);
       },
       40},
      {"glyphs at many sizes", [this] { return caches_.glyphBytes(); }, kGlyphCacheBytes,
       [this](gfx::Canvas& c, int i) {
         c.save();
         c.scale(2.0f + float(i), 2.0f + float(i));
         Painter(c, caches_).drawText("Memory", {0, 0, 400, 20}, font_role::Regular, 0xFFFFFFFF);
         c.restore();
       },
       60},
      {"text lines at many sizes", [this] { return caches_.lineBytes(); }, kLineCacheBytes,
       [this](gfx::Canvas& c, int i) {
         c.save();
         c.scale(4.0f + 0.5f * float(i), 4.0f + 0.5f * float(i));
         Painter(c, caches_)
             .drawText("A line of interface text", {0, 0, 400, 20}, font_role::Regular, 0xFFFFFFFF);
         c.restore();
       },
       50},
      // Kept in the surface's shape cache: both of its generations.
      {"kept outlines", [this] { return surface_->canvas().shapeCache()->bytes(); },
       2 * gfx::kInterfaceShapeLimits.bytes,
       [](gfx::Canvas& c, int i) {
         gfx::Path path;
         path.addOval(gfx::Rect::makeXYWH(0, 0, 900.0f + float(i), 900.0f + float(i)));
         gfx::Paint paint;
         paint.antiAlias = true;
         drawKeptPath(c, path, paint);
       },
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t most = 0;
    for (int i = 0; i < c.count; ++i) {
      c.paint(surface_->canvas(), i);
      most = std::max(most, c.held());
      ASSERT_LE(c.held(), c.limit) << "after item " << i;
    }
    // The items were big enough to need the bound at all.
    EXPECT_GT(most, c.limit / 2);

    // What was painted last is kept: painting it again adds nothing.
    const std::size_t before = c.held();
    EXPECT_GT(before, 0u);
    c.paint(surface_->canvas(), c.count - 1);
    EXPECT_EQ(c.held(), before);
  }
}

TEST_F(DrawingCacheTest, ARepaintedFrameStillBlursNoShadowAgain) {
  // Bounding the bytes must not make a steady frame miss: a window's worth
  // of cards blurs once, then not again.
  Painter p(surface_->canvas(), caches_);
  const auto frame = [&] {
    for (int i = 0; i < 6; ++i)
      p.drawShadow({20.0f + 250.0f * float(i), 20, 240.0f + 250.0f * float(i), 900}, 8, 0x80000000,
                   12, 4);
  };
  frame();
  // Six cards of one size, placed apart: one mask, blurred once.
  const std::size_t blurred = caches_.shadowBlurs();
  EXPECT_EQ(blurred, 1u);
  frame();
  EXPECT_EQ(caches_.shadowBlurs(), blurred);
}

} // namespace
} // namespace tarn::ui
