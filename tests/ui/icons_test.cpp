#include "ui/icons.h"
#include "ui/kept_shapes.h"

#include "gfx/canvas.h"
#include "gfx/shader.h"
#include "gfx/surface.h"
#include "save_picture.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace tarn::ui {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Coverage of the pixel (x, y) after drawing white onto transparent.
float coverage(const gfx::Surface& surface, int x, int y) {
  return surface.readPixel(x, y).a;
}

std::shared_ptr<gfx::Surface> drawn(Icon icon, float size, int side = 24,
                                    std::uint32_t argb = kWhite) {
  auto surface = gfx::Surface::make(side, side);
  Painter painter(surface->canvas());
  drawIcon(painter, icon, gfx::Rect::makeWH(static_cast<float>(side), static_cast<float>(side)),
           argb, size);
  return surface;
}

float totalCoverage(const gfx::Surface& surface) {
  float sum = 0;
  for (int y = 0; y < surface.height(); ++y)
    for (int x = 0; x < surface.width(); ++x)
      sum += coverage(surface, x, y);
  return sum;
}

TEST(Icons, CloseAtTwelveIsAThinCrossInTheMiddleOfItsBox) {
  // At size 12 in a 24-point box the grid starts at 6 and a unit is 0.75
  // points: the cross runs from (9, 9) to (15, 15) and its mirror, 1.05 wide.
  auto surface = drawn(Icon::Close, 12);
  struct Probe {
    int x, y;
    bool on;
  };
  const Probe probes[] = {
      {10, 10, true}, {13, 13, true},  {14, 9, true},   {9, 14, true},   // on both strokes
      {7, 7, false},  {16, 16, false}, {16, 7, false},  {7, 16, false},  // past the ends
      {12, 9, false}, {9, 12, false},  {15, 12, false}, {12, 15, false}, // between the arms
  };
  for (const Probe& p : probes) {
    if (p.on)
      EXPECT_GT(coverage(*surface, p.x, p.y), 0.8f) << p.x << "," << p.y;
    else
      EXPECT_EQ(coverage(*surface, p.x, p.y), 0.0f) << p.x << "," << p.y;
  }
  // Row 10 cuts the falling stroke alone, on a slant of 45°: the width
  // across the stroke is the coverage of the row divided by √2.
  float row = 0;
  for (int x = 6; x < 12; ++x)
    row += coverage(*surface, x, 10);
  EXPECT_NEAR(row / std::sqrt(2.0f), 1.05f, 0.08f);
}

TEST(Icons, FilledIconsFillAndOutlinesLeaveTheirInsideEmpty) {
  struct Case {
    Icon icon;
    bool filled;
    int insideX, insideY; // a pixel inside the shape at size 32, away from its edges
  };
  const Case cases[] = {
      {Icon::Play, true, 14, 16},       {Icon::Pause, true, 10, 16},
      {Icon::Solid, true, 16, 16},      {Icon::Eye, false, 15, 15},
      {Icon::Rectangle, false, 16, 16}, {Icon::SquarePlus, false, 10, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iconPath(c.icon).filled, c.filled) << static_cast<int>(c.icon);
    auto surface = drawn(c.icon, 32, 32);
    const float inside = coverage(*surface, c.insideX, c.insideY);
    if (c.filled)
      EXPECT_EQ(inside, 1.0f) << static_cast<int>(c.icon);
    else
      EXPECT_EQ(inside, 0.0f) << static_cast<int>(c.icon);
    EXPECT_GT(totalCoverage(*surface), 10.0f) << static_cast<int>(c.icon);
  }
}

TEST(Icons, TheSetHasSixtyDrawingsAndOnlyTheNamedOnesAreFilled) {
  const std::set<Icon> filled = {Icon::Play,         Icon::Pause,         Icon::SkipBack,
                                 Icon::SkipForward,  Icon::Solid,         Icon::More,
                                 Icon::TriangleLeft, Icon::TriangleRight, Icon::Particles};
  for (int id = 0; id < kIconCount; ++id) {
    const Icon icon = static_cast<Icon>(id);
    EXPECT_EQ(iconPath(icon).filled, filled.count(icon) == 1) << id;
    // Every drawing parses whole: a fault would leave it empty.
    EXPECT_FALSE(iconGeometry(icon).isEmpty()) << id;
    const gfx::Rect b = iconGeometry(icon).bounds();
    EXPECT_TRUE(b.left >= 0.5f && b.top >= 0.5f && b.right <= 15.5f && b.bottom <= 15.5f)
        << id << " reaches outside its grid";
  }
  EXPECT_EQ(iconPath(Icon::Zoom).path, iconPath(Icon::Search).path);
  EXPECT_EQ(iconPath(Icon::ChevronRight).path, iconPath(Icon::StepForward).path);
  EXPECT_EQ(iconGeometry(Icon::ChevronLeft).bounds(), iconGeometry(Icon::StepBack).bounds());
  // Outside the set: no entry and nothing drawn.
  EXPECT_TRUE(iconPath(static_cast<Icon>(60)).path.empty());
  EXPECT_TRUE(iconGeometry(static_cast<Icon>(-1)).isEmpty());
  EXPECT_EQ(totalCoverage(*drawn(static_cast<Icon>(60), 16)), 0.0f);
}

TEST(Icons, EachPathIsParsedOnceAndServesEveryColour) {
  const gfx::Path& first = iconGeometry(Icon::Eye);
  auto red = drawn(Icon::Eye, 16, 24, 0xFFFF0000);
  auto blue = drawn(Icon::Eye, 16, 24, 0xFF0000FF);
  EXPECT_EQ(&iconGeometry(Icon::Eye), &first);
  EXPECT_EQ(totalCoverage(*red), totalCoverage(*blue));
  EXPECT_GT(red->readPixel(5, 12).r, 0.5f); // the left corner of the lids
  EXPECT_GT(blue->readPixel(5, 12).b, 0.5f);
}

TEST(Icons, TextThatDoesNotParseDrawsNothing) {
  struct Case {
    const char* text;
    bool draws;
  };
  const Case cases[] = {
      {"M4 4l8 8M12 4l-8 8", true}, {"M4 4l8 8M12 4l-8", false}, // half a pair at the end
      {"M4 4l8 8 K2 2", false},     {"4 4l8 8", false},          {"", false},
  };
  for (const Case& c : cases) {
    const gfx::Path path = parseIconPath(c.text);
    EXPECT_EQ(path.isEmpty(), !c.draws) << c.text;
    auto surface = gfx::Surface::make(24, 24);
    Painter painter(surface->canvas());
    drawIconPath(painter, path, false, gfx::Rect::makeWH(24, 24), kWhite, 16);
    EXPECT_EQ(totalCoverage(*surface) > 0, c.draws) << c.text;
  }
}

TEST(Icons, ASmallBoxStillCentresTheWholeIcon) {
  // A 4-point box centred at (12, 12): the icon spills out unclipped.
  auto surface = gfx::Surface::make(24, 24);
  Painter painter(surface->canvas());
  drawIcon(painter, Icon::Play, {10, 10, 14, 14}, kWhite, 16);
  // Play spans x 5…13 and y 3…13 of its grid, here offset by (4, 4).
  EXPECT_EQ(coverage(*surface, 11, 12), 1.0f);
  EXPECT_GT(coverage(*surface, 9, 8), 0.9f);
  EXPECT_EQ(coverage(*surface, 8, 12), 0.0f);
  EXPECT_EQ(coverage(*surface, 18, 12), 0.0f);
}

// The whole set, large, light on dark, for a person to look at.
TEST(Icons, SheetOfAllIcons) {
  // Large in 64-point cells, then at the size of icon buttons below.
  constexpr int kCell = 64, kColumns = 10, kRows = 6, kSmall = 32, kSmallColumns = 20;
  constexpr int kHeight = kCell * kRows + kSmall * 3;
  auto surface = gfx::Surface::make(kCell * kColumns, kHeight, gfx::PixelFormat::RGBA8,
                                    gfx::Transfer::AsStored);
  Painter painter(surface->canvas());
  painter.fillRect(gfx::Rect::makeWH(kCell * kColumns, kHeight), 0xFF1E1F22);
  for (int id = 0; id < kIconCount; ++id) {
    const float x = static_cast<float>(id % kColumns * kCell);
    const float y = static_cast<float>(id / kColumns * kCell);
    painter.fillRect({x + 4, y + 4, x + kCell - 4, y + kCell - 4}, 0xFF2B2D31);
    drawIcon(painter, static_cast<Icon>(id), gfx::Rect::makeXYWH(x, y, kCell, kCell), 0xFFE8E8EA,
             48);
    const float sx = static_cast<float>(id % kSmallColumns * kSmall);
    const float sy = static_cast<float>(kCell * kRows + id / kSmallColumns * kSmall);
    drawIcon(painter, static_cast<Icon>(id), gfx::Rect::makeXYWH(sx, sy, kSmall, kSmall),
             0xFFE8E8EA, 16);
  }
  const gfx::Pixels& pixels = surface->pixels();
  const auto red = [&](int x, int y) {
    return static_cast<int>(pixels.row(y)[static_cast<std::size_t>(x) * 4]);
  };
  // Each icon shows inside its cell's frame and leaves the frame's border
  // (background colour 0x2B) untouched.
  for (int id = 0; id < kIconCount; ++id) {
    const int x0 = id % kColumns * kCell, y0 = id / kColumns * kCell;
    int lit = 0;
    for (int y = y0 + 8; y < y0 + kCell - 8; ++y)
      for (int x = x0 + 8; x < x0 + kCell - 8; ++x)
        lit += red(x, y) > 0x80;
    EXPECT_GT(lit, 40) << id;
    for (int i = 4; i < kCell - 4; ++i) {
      EXPECT_EQ(red(x0 + i, y0 + 5), 0x2B) << id;
      EXPECT_EQ(red(x0 + 5, y0 + i), 0x2B) << id;
    }
  }

  std::string error;
  const std::string file = testing::savePicture(*surface, "ui-icons.png", &error);
  ASSERT_FALSE(file.empty()) << error;
  std::printf("icons written to %s\n", file.c_str());
}

// A surface of random opaque bytes, the same for the same seed.
std::shared_ptr<gfx::Surface> noisySurface(int w, int h, gfx::PixelFormat format, unsigned seed) {
  auto surface = format == gfx::PixelFormat::RGBA32F
                     ? gfx::Surface::make(w, h)
                     : gfx::Surface::make(w, h, format, gfx::Transfer::AsStored);
  gfx::Pixels& px = surface->pixelsForWrite();
  std::uint32_t state = seed * 2654435761u + 1;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (int y = 0; y < h; ++y) {
    if (format == gfx::PixelFormat::RGBA32F) {
      auto* row = reinterpret_cast<float*>(px.row(y));
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
          row[x * 4 + k] = k == 3 ? 1.0f : next() / 255.0f;
    } else {
      auto* row = reinterpret_cast<std::uint8_t*>(px.row(y));
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
          row[x * 4 + k] = k == 3 ? 255 : next();
    }
  }
  return surface;
}

TEST(Icons, RepeatedIconsGiveTheBytesOfTheirOutlineDrawnDirectly) {
  // Icons are kept as coverage after their first draw; every later draw,
  // at the same place or another, under a clip or not, must lay down the
  // bytes that filling or stroking the outline there lays down.
  struct Place {
    Icon icon;
    float x, y, size;
    std::uint32_t argb;
    gfx::Rect clip; // empty: none
    // Not empty: a rounded card around the clip, as a panel clips its body.
    gfx::Rect card = {};
  };
  const gfx::Rect card{2.5f, 1.5f, 60.5f, 46.5f};
  const Place places[] = {
      {Icon::Close, 3, 4, 12, kWhite, {}},
      {Icon::Close, 3, 4, 12, kWhite, {}}, // again, same place
      {Icon::Close, 10.25f, 7.5f, 12, 0x80FF8040u, {}},
      {Icon::Play, 20.7f, 13.33f, 15.5f, 0xFF30C0A0u, {}},
      {Icon::Play, 20.7f, 13.33f, 15.5f, 0xFF30C0A0u, {0, 0, 28, 40}}, // cut in two
      {Icon::Play, 20.7f, 13.33f, 15.5f, 0xFF30C0A0u, {0, 0, 30, 40}}, // cut elsewhere
      {Icon::Eye, 5.5f, 30.125f, 14, 0xC0E0E0E0u, {}},
      {Icon::Eye, 5.5f, 30.125f, 14, 0xC0E0E0E0u, {9.3f, 33.6f, 40, 40}}, // unaligned
      {Icon::Solid, 33, 2, 9, 0xFF102030u, {}},
      {Icon::Solid, 33.5f, 2, 9, 0xFF102030u, {}}, // half a pixel over
      {Icon::Stopwatch, 40.9f, 25.1f, 11, kWhite, {}},
      {Icon::Stopwatch, 40.9f, 25.1f, 11, kWhite, {0, 0, 64, 48}, card},
      {Icon::Stopwatch, 40.9f, 25.1f, 11, kWhite, {0, 0, 64, 48}, card}, // again
      {Icon::Close, 1, 0.5f, 12, 0x80FF8040u, {0, 0, 64, 48}, card}, // on the card's corner
      {Icon::Play, 20.7f, 13.33f, 15.5f, 0xFF30C0A0u, {0, 0, 28, 40}, card}, // cut in two
      {Icon::Eye, 5.5f, 30.125f, 14, 0xC0E0E0E0u, {}, card}, // the card alone
  };
  for (const gfx::PixelFormat format : {gfx::PixelFormat::BGRA8, gfx::PixelFormat::RGBA32F}) {
    SCOPED_TRACE(format == gfx::PixelFormat::BGRA8 ? "interface" : "float");
    auto kept = noisySurface(64, 48, format, 3);
    auto direct = noisySurface(64, 48, format, 3);
    Painter painter(kept->canvas());
    for (const Place& p : places) {
      const gfx::Rect box = gfx::Rect::makeXYWH(p.x, p.y, 16, 16);
      for (auto* surface : {kept.get(), direct.get()}) {
        gfx::Canvas& canvas = surface->canvas();
        canvas.save();
        if (!p.card.isEmpty()) canvas.clipPath(gfx::Path().addRRect(p.card, 7, 7));
        if (!p.clip.isEmpty()) canvas.clipRect(p.clip, !p.card.isEmpty());
        if (surface == kept.get()) {
          drawIcon(painter, p.icon, box, p.argb, p.size);
        } else {
          gfx::Paint paint;
          paint.color = toColor4f(p.argb);
          paint.antiAlias = true;
          if (!iconPath(p.icon).filled) {
            paint.setStroke(1.4f);
            paint.stroke.cap = gfx::StrokeCap::Round;
            paint.stroke.join = gfx::StrokeJoin::Round;
          }
          canvas.translate((box.left + box.right) / 2 - p.size / 2,
                           (box.top + box.bottom) / 2 - p.size / 2);
          canvas.scale(p.size / 16, p.size / 16);
          canvas.drawPath(iconGeometry(p.icon), paint);
        }
        canvas.restore();
        canvas.flush();
      }
      const gfx::Pixels& a = kept->pixels();
      const gfx::Pixels& b = direct->pixels();
      ASSERT_EQ(a.bytes.size(), b.bytes.size());
      std::size_t differing = 0;
      for (std::size_t i = 0; i < a.bytes.size(); ++i)
        differing += a.bytes[i] != b.bytes[i];
      EXPECT_EQ(differing, 0u) << "icon " << static_cast<int>(p.icon) << " at " << p.x << "," << p.y
                               << (p.clip.isEmpty() ? "" : " clipped")
                               << (p.card.isEmpty() ? "" : " in a card");
    }
  }
}

TEST(Icons, IconsInAPanelsCardAreConvertedOnce) {
  // A panel clips its body to its rounded card: the icons inside are kept
  // as under a plain clip, and a repaint finds them rather than adding more.
  auto surface = noisySurface(64, 48, gfx::PixelFormat::BGRA8, 4);
  gfx::Canvas& canvas = surface->canvas();
  Painter painter(canvas);
  const auto paint = [&] {
    canvas.save();
    canvas.clipPath(gfx::Path().addRRect({2.5f, 1.5f, 60.5f, 46.5f}, 7, 7));
    canvas.clipRect({2, 8, 60, 46}, true);
    ASSERT_FALSE(canvas.isClipRect()) << "the card's corners still clip";
    drawIcon(painter, Icon::Eye, gfx::Rect::makeXYWH(10, 12, 16, 16), kWhite, 14);
    drawIcon(painter, Icon::Play, gfx::Rect::makeXYWH(30, 20, 16, 16), kWhite, 14);
    canvas.restore();
  };
  paint();
  const std::size_t kept = canvas.shapeCache()->bytes();
  EXPECT_GT(kept, 0u);
  paint();
  EXPECT_EQ(canvas.shapeCache()->bytes(), kept);
}

TEST(Icons, KeptShadedRingsGiveTheBytesOfTheDirectDraw) {
  // A gradient ring kept as coverage and drawn again, whole, cut by a clip
  // through it, and cut elsewhere, lays down what stroking it does.
  std::vector<gfx::Color4f> stops;
  for (int i = 0; i <= 8; ++i)
    stops.push_back({i / 8.0f, 1 - i / 8.0f, 0.5f, 1});
  const gfx::Point centre{30.4f, 26.2f};
  gfx::Paint ring;
  ring.antiAlias = true;
  ring.setStroke(3.5f);
  ring.shader = gfx::makeStoredSweepGradient(centre, stops, {});
  const gfx::Path circle = gfx::Path().addCircle(centre, 20.3f);
  auto kept = noisySurface(64, 48, gfx::PixelFormat::BGRA8, 9);
  auto direct = noisySurface(64, 48, gfx::PixelFormat::BGRA8, 9);
  const gfx::Rect clips[] = {{}, {}, {0, 0, 64, 40}, {0, 0, 64, 37}, {12.5f, 0, 64, 48}};
  for (const gfx::Rect& clip : clips) {
    for (auto* surface : {kept.get(), direct.get()}) {
      gfx::Canvas& canvas = surface->canvas();
      canvas.save();
      if (!clip.isEmpty()) canvas.clipRect(clip);
      if (surface == kept.get())
        drawKeptPath(canvas, circle, ring);
      else
        canvas.drawPath(circle, ring);
      canvas.restore();
      canvas.flush();
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < kept->pixels().bytes.size(); ++i)
      differing += kept->pixels().bytes[i] != direct->pixels().bytes[i];
    EXPECT_EQ(differing, 0u) << "clip " << clip.right << "," << clip.bottom;
  }
}

TEST(Icons, AKeptOutlineFarLargerThanTheViewGivesTheBytesOfTheDirectDraw) {
  // A layer's box under the magnifier: its outline reaches far past the
  // surface on every side but one, too large to keep whole, so only the
  // part within the clip is converted; drawn again, moved, and drawn again.
  gfx::Paint outline;
  outline.antiAlias = true;
  outline.setStroke(1.5f);
  outline.color = {0.2f, 0.6f, 1.0f, 0.9f};
  auto kept = noisySurface(200, 150, gfx::PixelFormat::BGRA8, 5);
  auto direct = noisySurface(200, 150, gfx::PixelFormat::BGRA8, 5);
  const float shifts[] = {0, 0, 1, 0, 0.5f};
  for (const float shift : shifts) {
    gfx::Path box;
    box.moveTo({40.3f + shift, 30.7f});
    box.lineTo({4040.3f + shift, 30.7f});
    box.lineTo({4040.3f + shift, 2530.7f});
    box.lineTo({40.3f + shift, 2530.7f});
    box.close();
    for (auto* surface : {kept.get(), direct.get()}) {
      gfx::Canvas& canvas = surface->canvas();
      canvas.save();
      canvas.clipRect({10, 10, 190, 140});
      if (surface == kept.get())
        drawKeptPath(canvas, box, outline);
      else
        canvas.drawPath(box, outline);
      canvas.restore();
      canvas.flush();
    }
    std::size_t differing = 0, changed = 0;
    for (std::size_t i = 0; i < kept->pixels().bytes.size(); ++i)
      differing += kept->pixels().bytes[i] != direct->pixels().bytes[i];
    const auto fresh = noisySurface(200, 150, gfx::PixelFormat::BGRA8, 5);
    for (std::size_t i = 0; i < kept->pixels().bytes.size(); ++i)
      changed += kept->pixels().bytes[i] != fresh->pixels().bytes[i];
    EXPECT_EQ(differing, 0u) << "shift " << shift;
    EXPECT_GT(changed, 0u) << "shift " << shift;
  }
}

TEST(Icons, KeptShapesAtTheClipsEdgeGiveTheBytesOfTheDirectDraw) {
  // Shapes whose outline lies outside the clip: a miter's tip or a square
  // cap's end still reaches in and must show; one wholly outside shows
  // nothing and is not kept.
  struct Case {
    const char* name;
    gfx::Path path;
    gfx::StrokeStyle stroke;
    bool shows;
  };
  gfx::StrokeStyle miter{4, gfx::StrokeCap::Butt, gfx::StrokeJoin::Miter, 10};
  gfx::StrokeStyle square{6, gfx::StrokeCap::Square, gfx::StrokeJoin::Miter, 4};
  gfx::StrokeStyle round{6, gfx::StrokeCap::Round, gfx::StrokeJoin::Round, 4};
  // Arms 7.2 degrees either side of the axis: the tip lies 8 half-widths
  // (16 px) right of the vertex at x 8, past the clip's left side at 20.
  const Case cases[] = {
      {"miter tip", gfx::Path().moveTo({-22, 28.2f}).lineTo({8, 32}).lineTo({-22, 35.8f}), miter,
       true},
      {"square cap", gfx::Path().moveTo({30, 2}).lineTo({30, 5.5f}), square, true},
      {"wholly outside", gfx::Path().addCircle({6, 32}, 5), round, false},
  };
  const gfx::Rect clip{20, 8, 60, 44};
  for (const Case& c : cases) {
    gfx::Paint paint;
    paint.antiAlias = true;
    paint.style = gfx::PaintStyle::Stroke;
    paint.stroke = c.stroke;
    paint.color = {0.9f, 0.3f, 0.1f, 1};
    auto kept = noisySurface(64, 48, gfx::PixelFormat::BGRA8, 11);
    auto direct = noisySurface(64, 48, gfx::PixelFormat::BGRA8, 11);
    for (auto* surface : {kept.get(), direct.get()}) {
      gfx::Canvas& canvas = surface->canvas();
      canvas.save();
      canvas.clipRect(clip);
      if (surface == kept.get())
        drawKeptPath(canvas, c.path, paint);
      else
        canvas.drawPath(c.path, paint);
      canvas.restore();
      canvas.flush();
    }
    const auto fresh = noisySurface(64, 48, gfx::PixelFormat::BGRA8, 11);
    std::size_t differing = 0, changed = 0;
    for (std::size_t i = 0; i < kept->pixels().bytes.size(); ++i) {
      differing += kept->pixels().bytes[i] != direct->pixels().bytes[i];
      changed += direct->pixels().bytes[i] != fresh->pixels().bytes[i];
    }
    EXPECT_EQ(differing, 0u) << c.name;
    EXPECT_EQ(changed > 0, c.shows) << c.name;
    if (!c.shows) {
      EXPECT_EQ(kept->canvas().shapeCache()->bytes(), 0u) << c.name;
    }
  }
}

} // namespace
} // namespace tarn::ui
