// The painter's shapes, shadows and text on an interface surface.
#include "gfx/canvas.h"
#include "gfx/shape_cache.h"
#include "gfx/surface.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarn::ui {
namespace {

class PainterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir())); }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    ASSERT_TRUE(setAppearance("Dark"));
    setPanelOutlines(false);
  }

  static gfx::SurfaceRef surface(int w, int h) {
    return gfx::Surface::make(w, h, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  }
  static int alphaAt(gfx::Surface& s, int x, int y) {
    return static_cast<int>(s.pixels().row(y)[static_cast<std::size_t>(x) * 4 + 3]);
  }
  // Columns and rows holding any ink.
  static gfx::IRect inkBounds(gfx::Surface& s) {
    gfx::IRect r{s.width(), s.height(), -1, -1};
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x)
        if (alphaAt(s, x, y) > 0)
          r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
               std::max(r.bottom, y + 1)};
    return r;
  }
};

TEST_F(PainterTest, ShapesStayWhereTheyBelong) {
  struct Case {
    const char* what;
    void (*draw)(Painter&);
    gfx::IRect inkWithin; // no ink outside
    gfx::Point solid;     // a pixel fully covered
  };
  const Case cases[] = {
      {"stroke of width 2 on 10 x 10 stays inside",
       [](Painter& p) {
         p.strokeRoundRect({5, 5, 15, 15}, 3, 0xFFFFFFFF, 2);
       },
       {5, 5, 15, 15},
       {10, 5}},
      {"fill of a rounded rectangle",
       [](Painter& p) {
         p.fillRoundRect({4, 6, 20, 14}, 4, 0xFF00FF00);
       },
       {4, 6, 20, 14},
       {12, 10}},
      {"circle", [](Painter& p) { p.fillCircle(12, 12, 5, 0xFFFF0000); }, {7, 7, 17, 17}, {12, 12}},
      {"unsmoothed line ends where it is told",
       [](Painter& p) { p.drawLine(3, 10.5f, 17, 10.5f, 0xFFFFFFFF, 1); },
       {3, 10, 17, 11},
       {3, 10}},
      {"diamond turned on its centre",
       [](Painter& p) { p.drawDiamond(12, 12, 8, 0xFFFFFFFF, 0); },
       {6, 6, 18, 18},
       {12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = surface(24, 24);
    Painter painter(s->canvas());
    c.draw(painter);
    const gfx::IRect ink = inkBounds(*s);
    EXPECT_GE(ink.left, c.inkWithin.left);
    EXPECT_GE(ink.top, c.inkWithin.top);
    EXPECT_LE(ink.right, c.inkWithin.right);
    EXPECT_LE(ink.bottom, c.inkWithin.bottom);
    EXPECT_EQ(alphaAt(*s, int(c.solid.x), int(c.solid.y)), 255);
  }
  // The stroke is hollow: its middle is untouched.
  auto s = surface(24, 24);
  Painter(s->canvas()).strokeRoundRect({5, 5, 15, 15}, 3, 0xFFFFFFFF, 2);
  EXPECT_EQ(alphaAt(*s, 10, 10), 0);
}

TEST_F(PainterTest, KeptShapesKeepTheirColourInEitherChannelOrder) {
  // Orange and red: a red/blue mix-up shows as blue or purple.
  const std::uint32_t colours[] = {0xFFFF8000, 0xFFE02020};
  const struct {
    gfx::PixelFormat format;
    int red, blue; // byte offsets in a stored pixel
  } orders[] = {{gfx::PixelFormat::BGRA8, 2, 0}, {gfx::PixelFormat::RGBA8, 0, 2}};
  // A small disc takes the one-colour rows; a large one the general fill.
  for (const float radius : {5.0f, 200.0f})
    for (const auto& order : orders)
      for (const std::uint32_t argb : colours) {
        SCOPED_TRACE(::testing::Message() << radius << " " << std::hex << argb);
        auto s = gfx::Surface::make(420, 420, order.format, gfx::Transfer::AsStored);
        Painter(s->canvas()).fillCircle(210, 210, radius, argb);
        const auto* px = reinterpret_cast<const std::uint8_t*>(s->pixels().row(210)) + 210 * 4;
        EXPECT_EQ(px[order.red], (argb >> 16) & 0xFF);
        EXPECT_EQ(px[1], (argb >> 8) & 0xFF);
        EXPECT_EQ(px[order.blue], argb & 0xFF);
        EXPECT_EQ(px[3], 255);
      }
}

TEST_F(PainterTest, KeptShapesDrawAsDirectDrawsDo) {
  // Rounded rectangles come from a cache of masks placed on whole pixels;
  // wherever they sit, at whatever scale, they must cover what a direct
  // draw of the same shape covers, twice over (made, then reused).
  struct Case {
    gfx::Rect r;
    float radius, width, scale; // width 0: a fill
  };
  const Case cases[] = {
      {{3, 4, 40, 30}, 6, 0, 1},
      {{3.25f, 4.5f, 40.25f, 30.5f}, 6, 0, 1},
      {{2.7f, 3.1f, 30.2f, 20.9f}, 4, 0, 1.5f},
      {{5, 5, 35, 25}, 8, 1, 1},
      {{5.5f, 5.25f, 35.5f, 25.25f}, 8, 2, 1.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.r.left << "," << c.r.top << " scale " << c.scale << " width " << c.width);
    for (int round = 0; round < 2; ++round) {
      auto kept = surface(64, 48), direct = surface(64, 48);
      kept->canvas().scale(c.scale, c.scale);
      direct->canvas().scale(c.scale, c.scale);
      Painter p(kept->canvas());
      gfx::Paint paint;
      paint.color = {1, 1, 1, 1};
      paint.antiAlias = true;
      gfx::Rect along = c.r;
      if (c.width > 0) {
        p.strokeRoundRect(c.r, c.radius, 0xFFFFFFFF, c.width);
        paint.setStroke(c.width);
        const float h = c.width / 2;
        along = {c.r.left + h, c.r.top + h, c.r.right - h, c.r.bottom - h};
      } else {
        p.fillRoundRect(c.r, c.radius, 0xFFFFFFFF);
      }
      direct->canvas().drawRRect(along, c.radius, c.radius, paint);
      int differing = 0, inked = 0;
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
          differing += alphaAt(*kept, x, y) != alphaAt(*direct, x, y);
          inked += alphaAt(*direct, x, y) > 0;
        }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(inked, 40);
    }
  }
}

TEST_F(PainterTest, KeptShapesMatchDirectDrawsByteForByteOffWholePixels) {
  // The canvas moved by fractions of a pixel places each kept shape at its
  // own sub-pixel spot; every byte of a translucent colour must match the
  // direct draw, for the first paint and for the reuse.
  const gfx::Point shifts[] = {{0, 0}, {0.5f, 0}, {0, 0.25f}, {0.37f, 0.81f}, {0.99f, 0.01f}};
  const gfx::Rect sizes[] = {{2, 3, 12, 9}, {4, 2, 41.5f, 27.75f}};
  const float widths[] = {0, 1.5f};
  const std::uint32_t argb = 0xB43C8CDC;
  for (const gfx::Point& shift : shifts)
    for (const gfx::Rect& r : sizes)
      for (const float width : widths) {
        SCOPED_TRACE(::testing::Message() << "shift " << shift.x << "," << shift.y << " size "
                                          << r.width() << "x" << r.height() << " width " << width);
        for (int round = 0; round < 2; ++round) {
          auto kept = surface(56, 40), direct = surface(56, 40);
          kept->canvas().translate(shift.x, shift.y);
          direct->canvas().translate(shift.x, shift.y);
          Painter p(kept->canvas());
          gfx::Paint paint;
          paint.color = toColor4f(argb);
          paint.antiAlias = true;
          gfx::Rect along = r;
          if (width > 0) {
            p.strokeRoundRect(r, 3, argb, width);
            paint.setStroke(width);
            const float h = width / 2;
            along = {r.left + h, r.top + h, r.right - h, r.bottom - h};
          } else {
            p.fillRoundRect(r, 3, argb);
          }
          direct->canvas().drawRRect(along, 3, 3, paint);
          int differing = 0, inked = 0;
          for (int y = 0; y < 40; ++y) {
            const std::byte* a = kept->pixels().row(y);
            const std::byte* b = direct->pixels().row(y);
            for (int x = 0; x < 56 * 4; ++x)
              differing += a[x] != b[x];
            for (int x = 0; x < 56; ++x)
              inked += alphaAt(*direct, x, y) > 0;
          }
          EXPECT_EQ(differing, 0);
          EXPECT_GT(inked, 20);
        }
      }
}

TEST_F(PainterTest, KeptClipsCutAsDirectClipsDo) {
  // One rounded outline clipped again and again under other matrices,
  // bounds, fill rules and antialiasing: a kept clip that any of these
  // should have changed would cut the wrong pixels on reuse. Each draw goes
  // through the clip twice (made, then reused) and must give the bytes of a
  // clip converted afresh.
  struct Case {
    const char* what;
    gfx::Point shift;
    float scale;
    gfx::Rect within; // a clip of whole pixels before the rounded one
    bool inverse;
    bool antiAlias;
  };
  const Case cases[] = {
      {"plain", {0, 0}, 1, {0, 0, 80, 60}, false, true},
      {"again", {0, 0}, 1, {0, 0, 80, 60}, false, true},
      {"moved off whole pixels", {0.5f, 0.25f}, 1, {0, 0, 80, 60}, false, true},
      {"moved by whole pixels", {3, 2}, 1, {0, 0, 80, 60}, false, true},
      {"at twice the size", {0, 0}, 2, {0, 0, 80, 60}, false, true},
      {"within narrower bounds", {0, 0}, 1, {0, 0, 30, 60}, false, true},
      {"inverse", {0, 0}, 1, {0, 0, 80, 60}, true, true},
      {"inverse within narrower bounds", {0, 0}, 1, {4, 6, 50, 44}, true, true},
      {"aliased", {0.5f, 0.25f}, 1, {0, 0, 80, 60}, false, false},
      {"plain once more", {0, 0}, 1, {0, 0, 80, 60}, false, true},
  };
  const auto draw = [](gfx::Surface& s, const Case& c) {
    gfx::Canvas& canvas = s.canvas();
    Painter p(canvas);
    p.fillRect({0, 0, 80, 60}, 0xFF204060);
    const int saved = canvas.save();
    canvas.clipRect(c.within, false);
    canvas.translate(c.shift.x, c.shift.y);
    canvas.scale(c.scale, c.scale);
    gfx::Path outline;
    outline.addRRect({10.3f, 8.6f, 41.2f, 27.9f}, 7, 7);
    if (c.inverse) outline.setFillType(gfx::PathFillType::InverseWinding);
    clipKeptPath(canvas, outline, c.antiAlias);
    p.fillRect({0, 0, 80, 60}, 0xC0E0A020);
    canvas.restoreToCount(saved);
    canvas.flush();
  };
  // One cache across every case and round, as a window keeps its clips; the
  // direct draws go through one that keeps no clip.
  gfx::ShapeCache shapes(gfx::kInterfaceShapeLimits);
  gfx::ShapeCacheLimits noClipLimits = gfx::kInterfaceShapeLimits;
  noClipLimits.clipBytes = 0;
  gfx::ShapeCache noClips(noClipLimits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto direct = surface(80, 60);
    direct->canvas().lendShapeCache(&noClips);
    draw(*direct, c);
    for (int round = 0; round < 2; ++round) {
      auto kept = surface(80, 60);
      kept->canvas().lendShapeCache(&shapes);
      draw(*kept, c);
      int differing = 0;
      for (int y = 0; y < 60; ++y)
        differing += std::memcmp(kept->pixels().row(y), direct->pixels().row(y), 80 * 4) != 0;
      EXPECT_EQ(differing, 0) << "round " << round;
    }
    // The clip cuts: the corner of the outline's box is outside a plain
    // clip and inside an inverse one.
    const gfx::Point corner{(10.5f * c.scale + c.shift.x), (8.8f * c.scale + c.shift.y)};
    const std::byte* px = direct->pixels().row(int(corner.y)) + std::size_t(corner.x) * 4;
    const bool within = c.within.contains(corner);
    EXPECT_EQ(int(px[2]) > 0x60, c.inverse && within);
  }
}

TEST_F(PainterTest, TurnedRoundedRectanglesMatchDirectDrawsByteForByte) {
  // Keyframe diamonds are rounded squares under a turned canvas, kept as
  // coverage by exact matrix: every byte must match the direct draw, for
  // the first paint and for the reuse, also where a clip cuts through.
  struct Case {
    const char* what;
    float cx, cy, degrees, half, radius;
    bool clipped;
  };
  const Case cases[] = {
      {"diamond on a whole pixel", 20, 16, 45, 4, 1.5f, false},
      {"diamond off whole pixels", 20.37f, 15.5f, 45, 5.5f, 2, false},
      {"another angle", 21.1f, 17.8f, 30, 7, 3, false},
      {"cut by the clip", 20.25f, 16.5f, 45, 6, 1.5f, true},
  };
  const std::uint32_t argb = 0xC8E0B050;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      auto kept = surface(40, 32), direct = surface(40, 32);
      for (gfx::Canvas* canvas : {&kept->canvas(), &direct->canvas()}) {
        if (c.clipped) canvas->clipRect({0, 0, 21, 32});
        canvas->translate(c.cx, c.cy);
        canvas->rotate(c.degrees);
      }
      const gfx::Rect r{-c.half, -c.half, c.half, c.half};
      Painter(kept->canvas()).fillRoundRect(r, c.radius, argb);
      gfx::Paint paint;
      paint.color = toColor4f(argb);
      paint.antiAlias = true;
      direct->canvas().drawRRect(r, c.radius, c.radius, paint);
      int differing = 0, inked = 0;
      for (int y = 0; y < 32; ++y) {
        const std::byte* a = kept->pixels().row(y);
        const std::byte* b = direct->pixels().row(y);
        for (int x = 0; x < 40 * 4; ++x)
          differing += a[x] != b[x];
        for (int x = 0; x < 40; ++x)
          inked += alphaAt(*direct, x, y) > 0;
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(inked, 20);
    }
  }
}

TEST_F(PainterTest, ShadowsDrawOnlyWhenVisibleAndBlurOnce) {
  auto s = surface(80, 80);
  Painter p(s->canvas());
  p.drawShadow({20, 20, 60, 60}, 8, 0x00000000, 12, 6);
  p.drawShadow({20, 20, 60, 60}, 8, 0x00FF0000, 12, 6);
  EXPECT_EQ(inkBounds(*s).right, -1) << "a transparent shadow draws nothing";

  // A light card: two shadows blurred on the first frame, none on the next.
  ASSERT_TRUE(setAppearance("Light"));
  const std::size_t before = p.caches().shadowBlurs();
  const auto frame = [&] {
    s->canvas().clear({0, 0, 0, 0});
    p.fillCard({20.3f, 20, 60.3f, 50}, 10, theme().panel, false);
  };
  frame();
  EXPECT_EQ(p.caches().shadowBlurs(), before + 2);
  const int below = alphaAt(*s, 40, 58); // the shadow reaches below the card
  frame();
  EXPECT_EQ(p.caches().shadowBlurs(), before + 2);
  EXPECT_EQ(alphaAt(*s, 40, 58), below);
  EXPECT_GT(below, 0);
  EXPECT_LT(below, 64);
  EXPECT_EQ(alphaAt(*s, 40, 35), 255); // the card itself
  EXPECT_EQ(alphaAt(*s, 2, 2), 0);     // past the blur's reach

  // The mask follows the device scale: a doubled canvas blurs anew.
  s->canvas().save();
  s->canvas().scale(2, 2);
  p.drawShadow({5, 5, 25, 25}, 4, 0xFF000000, 2, 0);
  s->canvas().restore();
  EXPECT_EQ(p.caches().shadowBlurs(), before + 3);
}

TEST_F(PainterTest, CardsLeaveOutOnlyTheShadowTheyCover) {
  // A card skips the part of its shadows its own opaque fill covers: the
  // picture must be the one the shadows and the fill make drawn in full.
  ASSERT_TRUE(setAppearance("Light"));
  const Theme& t = theme();
  struct Case {
    gfx::Rect r;
    float radius, scale;
  };
  const Case cases[] = {{{20, 20, 90, 60}, 10, 1},
                        {{20.4f, 19.7f, 90.4f, 61.2f}, 6, 1},
                        {{14.5f, 13.25f, 60.5f, 42}, 8, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    auto card = surface(120, 100), full = surface(120, 100);
    for (auto* s : {card.get(), full.get()}) {
      s->canvas().scale(c.scale, c.scale);
      Painter(s->canvas()).fillRect({0, 0, 120, 100}, t.window);
    }
    Painter(card->canvas()).fillCard(c.r, c.radius, t.panel, false);
    Painter f(full->canvas());
    f.drawShadow(c.r, c.radius, (t.cardShadow & 0xFFFFFFu) | ((t.cardShadow >> 24) / 3) << 24, 1,
                 1);
    f.drawShadow(c.r, c.radius, t.cardShadow, 12, 6);
    f.fillRoundRect(c.r, c.radius, t.panel);
    int differing = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 120; ++x)
        differing +=
            std::memcmp(card->pixels().row(y) + x * 4, full->pixels().row(y) + x * 4, 4) != 0;
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(PainterTest, TextLinesDrawTheSameWhenReused) {
  // The second paint of a label takes its kept line; it must look the same,
  // and moving the label by a fraction of a pixel must not reuse it.
  const auto paint = [](float x) {
    auto s = surface(160, 30);
    Painter(s->canvas()).drawText("Reused label", {x, 4, 150, 26}, font_role::Medium, 0xFFFFFFFF);
    return s;
  };
  auto first = paint(10), second = paint(10), shifted = paint(10.5f);
  int same = 0, moved = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 160; ++x) {
      same += alphaAt(*first, x, y) != alphaAt(*second, x, y);
      moved += alphaAt(*first, x, y) != alphaAt(*shifted, x, y);
    }
  EXPECT_EQ(same, 0);
  EXPECT_GT(moved, 20);
}

TEST_F(PainterTest, TextSitsInItsBox) {
  struct Case {
    const char* what;
    Align align;
    float scale;
    float top; // of the box
  };
  const Case cases[] = {
      {"left at scale 1", Align::Left, 1, 10},
      {"right at scale 1", Align::Right, 1, 10.3f},
      {"centre at 1.5", Align::Center, 1.5f, 10.2f},
      {"right at 1.5", Align::Right, 1.5f, 9.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = surface(240, 90);
    s->canvas().scale(c.scale, c.scale);
    Painter p(s->canvas());
    const gfx::Rect box{10, c.top, 140, c.top + 24};
    std::vector<gfx::Rect> glyphs;
    glyphBoxHook().set([&](const gfx::Rect& g) { glyphs.push_back(g); });
    const float w = p.drawText("HILT", box, font_role::Regular, 0xFFFFFFFF, c.align);
    glyphBoxHook().reset();
    EXPECT_FLOAT_EQ(w, textWidth("HILT", font_role::Regular));
    const gfx::IRect ink = inkBounds(*s);
    ASSERT_GT(ink.right, ink.left);
    // Horizontal place, in device pixels (side bearings leave a pixel or two).
    const float start = c.align == Align::Left    ? box.left
                        : c.align == Align::Right ? box.right - w
                                                  : (box.left + box.right) / 2 - w / 2;
    EXPECT_NEAR(ink.left, start * c.scale, 2.5f * c.scale);
    EXPECT_NEAR(ink.right, (start + w) * c.scale, 2.5f * c.scale);
    EXPECT_LE(ink.right, std::ceil((start + w) * c.scale));
    // The capitals stand on the baseline, snapped to a whole device pixel:
    // their ink ends on the row above it, with a crisp foot.
    const Font font = uiFont(font_role::Regular);
    const render::FontMetrics m = font.typeface->metrics(font.size);
    const float ideal = (box.top + box.bottom) / 2 + (m.ascent - m.descent) / 2;
    EXPECT_EQ(ink.bottom, std::lround(ideal * c.scale));
    int foot = 0;
    for (int x = ink.left; x < ink.right; ++x)
      foot = std::max(foot, alphaAt(*s, x, ink.bottom - 1));
    EXPECT_GE(foot, 240);
    // One box a glyph, in pen order from start to start + w (kerning may
    // pull a box over the one before), each reaching from above the
    // capitals' ink to below the baseline.
    ASSERT_EQ(glyphs.size(), 4u);
    EXPECT_NEAR(glyphs.front().left, start, 1e-3f);
    EXPECT_NEAR(glyphs.back().right, start + w, 0.05f);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      if (i > 0) {
        EXPECT_GT(glyphs[i].left, glyphs[i - 1].left) << i;
        EXPECT_LE(glyphs[i].left, glyphs[i - 1].right + 1e-3f) << i;
      }
      EXPECT_LE(glyphs[i].top * c.scale, ink.top) << i;
      EXPECT_GT(glyphs[i].bottom * c.scale, ink.bottom) << i;
    }
    // Vertically centred: ink from cap height to baseline sits about the middle.
    const float middle = (box.top + box.bottom) / 2 * c.scale;
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0f, middle, 3 * c.scale);
  }
}

TEST_F(PainterTest, BackdropBlurTintsThenBlursWithinItsClip) {
  const auto blueAt = [](gfx::Surface& s, int x, int y) {
    return static_cast<int>(s.pixels().row(y)[static_cast<std::size_t>(x) * 4]);
  };
  // A white square on black, as the picture behind a popover.
  auto behind = surface(40, 40);
  Painter b(behind->canvas());
  b.fillRect({0, 0, 40, 40}, 0xFF000000);
  b.fillRect({10, 10, 30, 30}, 0xFFFFFFFF);
  const gfx::ImageRef image = behind->snapshot();

  auto s = surface(60, 60);
  Painter p(s->canvas());
  p.fillRect({0, 0, 60, 60}, 0xFF0000FF); // blue everywhere first
  p.backdropBlur(nullptr, {10, 10, 50, 50}, {10, 10, 50, 50}, 6, 3, 0xFF202020);
  EXPECT_EQ(blueAt(*s, 30, 30), 255) << "no image, nothing drawn";

  p.backdropBlur(image, {10, 10, 50, 50}, {12, 12, 48, 48}, 6, 3, 0xFF202020);
  EXPECT_EQ(blueAt(*s, 5, 30), 255) << "outside the clip";
  EXPECT_EQ(blueAt(*s, 11, 30), 255) << "inside dst, outside the clip";
  EXPECT_GT(blueAt(*s, 30, 30), 240) << "the white square's middle";
  // The square's edge at x = 20 is soft: a ramp rather than a step.
  const int outside = blueAt(*s, 16, 30), edge = blueAt(*s, 20, 30), inside = blueAt(*s, 24, 30);
  EXPECT_LT(outside, edge);
  EXPECT_LT(edge, inside);
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 200);
  // The image's black border fades towards the tint at dst's edge (the
  // outside is transparent), and the tint shows through in the clip's corner.
  EXPECT_GT(blueAt(*s, 13, 13), 0x08);
}

TEST_F(PainterTest, BackdropShadowStaysOutsideTheBar) {
  const auto rgbAt = [](gfx::Surface& s, int x, int y) {
    const std::byte* px = s.pixels().row(y) + static_cast<std::size_t>(x) * 4;
    return std::array<int, 3>{int(px[2]), int(px[1]), int(px[0])};
  };
  for (const char* appearance : {"Dark", "Light"}) {
    SCOPED_TRACE(appearance);
    ASSERT_TRUE(setAppearance(appearance));
    auto s = surface(200, 140);
    Painter p(s->canvas());
    p.fillRect({0, 0, 200, 140}, 0xFF808080);
    p.fillBackdrop({60, 50, 140, 80}, 8);
    // Inside: the translucent overlay over the grey alone, no shadow under it.
    const std::uint32_t o = theme().overlay;
    const int a = int(o >> 24);
    for (int k = 0; k < 3; ++k) {
      const int c = int((o >> (16 - 8 * k)) & 0xFF);
      EXPECT_NEAR(rgbAt(*s, 100, 65)[std::size_t(k)], 128 + (c - 128) * a / 255.0, 1);
    }
    // Below the bar the shadow darkens the grey; past its reach nothing does.
    EXPECT_LT(rgbAt(*s, 100, 88)[0], 128);
    EXPECT_EQ(rgbAt(*s, 2, 2)[0], 128);
  }
}

TEST_F(PainterTest, CheckboxesFollowThePalette) {
  auto s = surface(60, 20);
  Painter p(s->canvas());
  p.drawCheckbox({2, 2, 18, 18}, true, false);
  p.drawCheckbox({22, 2, 38, 18}, false, false);
  p.drawCheckboxOutline({42, 2, 58, 18}, true);
  const auto rgbAt = [&](int x, int y) {
    const std::byte* px = s->pixels().row(y) + static_cast<std::size_t>(x) * 4;
    return 0xFF000000u | std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 |
           std::uint32_t(px[0]);
  };
  EXPECT_EQ(rgbAt(4, 16), theme().accent);   // checked: accent corner, clear of the mark
  EXPECT_EQ(rgbAt(30, 10), theme().control); // unchecked: the control fill
  EXPECT_EQ(alphaAt(*s, 50, 4), 0);          // disabled: an outline only
  EXPECT_GT(alphaAt(*s, 42, 10), 0);
}

} // namespace
} // namespace tarn::ui
