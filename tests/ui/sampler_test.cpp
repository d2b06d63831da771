// The sampler: one picture per palette holding every kind of thing the
// painter draws, written for a person to look at and checked at chosen pixels.
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "surface_pixels.h"
#include "temp_folder.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A namespace of its own: the folder's tests share one unit, and helpers
// here share names with other files' helpers.
namespace tarn::ui::sampler_picture {
namespace {

using testing::argbAt;
using testing::channelDistance;
using testing::over;

constexpr int kWidth = 720, kHeight = 480;

const gfx::Rect kTextCard{16, 16, 352, 464};
const gfx::Rect kControlsCard{368, 16, 704, 236};
const gfx::Rect kBehindPopup{368, 252, 704, 464};
const gfx::Rect kPopup{420, 300, 652, 430};
const gfx::Rect kGradient{384, 190, 688, 218};
const gfx::Rect kChecked{384, 60, 400, 76};
const gfx::Rect kArabicLine{32, 394, 336, 416};
const gfx::Rect kCjkLine{32, 370, 336, 392};
const gfx::Rect kElided{32, 426, 212, 448};
// The sixty icons: fifteen a row, four rows, 20 points apart.
gfx::Rect iconBox(int i) {
  return gfx::Rect::makeXYWH(32 + (i % 15) * 20.0f, 262 + (i / 15) * 20.0f, 18, 18);
}

void paintSampler(gfx::Canvas& canvas) {
  const Theme& t = theme();
  Painter p(canvas);
  p.fillRect(gfx::Rect::makeWH(kWidth, kHeight), t.window);

  // The text card: the eight roles, three scripts and an elided label.
  p.fillCard(kTextCard, 10, t.panel, true);
  static const char* kRoles[] = {"Regular 13", "Medium 13",    "Semibold 14",  "Heading 15",
                                 "Small 11",   "Mono 12 0O1l", "MonoSmall 10", "MonoLarge 17"};
  float y = 28;
  for (FontRole role = 0; role < 8; ++role) {
    const float h = role == font_role::MonoLarge ? 30 : 24;
    p.drawText(std::string(kRoles[role]) +
                   (role == font_role::MonoLarge ? " · fox" : " · The quick brown fox"),
               {32, y, 336, y + h}, role, role == 0 ? t.text : t.text2);
    y += h + 4;
  }
  for (int i = 0; i < kIconCount; ++i)
    drawIcon(p, static_cast<Icon>(i), iconBox(i), i % 15 == 0 ? t.accent : t.text2, 16);
  p.drawText("Grüße, naïve café — 12,5 %", {32, 346, 336, 368}, font_role::Regular, t.text);
  p.drawText("你好，世界 · こんにちは", kCjkLine, font_role::Regular, t.text);
  p.drawText("مرحبا بالعالم", kArabicLine, font_role::Regular, t.text);
  const std::string label = "Background layer with a very long name indeed";
  p.strokeRoundRect(kElided.outset(2), 4, t.hairline, 1);
  p.drawText(elideText(label, font_role::Regular, kElided.width()), kElided, font_role::Regular,
             t.text2);

  // The controls card: checkboxes, diamonds, a spiral and a gradient.
  p.fillCard(kControlsCard, 10, t.raised, true);
  p.drawText("Controls", {384, 28, 688, 50}, font_role::Heading, t.text);
  p.drawCheckbox(kChecked, true, false);
  p.drawCheckbox({408, 60, 424, 76}, true, true);
  p.drawCheckbox({432, 60, 448, 76}, false, false);
  p.drawCheckbox({456, 60, 472, 76}, false, true);
  p.drawCheckboxOutline({480, 60, 496, 76}, true);
  p.drawCheckboxOutline({504, 60, 520, 76}, false);
  p.drawDiamond(400, 110, 9, t.accent, 0);
  p.drawDiamond(424, 110, 9, t.layerColours[4], t.text);
  p.drawDiamond(448, 110, 9, t.text2, 0);
  p.drawSpiral({560, 60, 680, 170}, t.text);
  p.fillGradient(kGradient, {kGradient.left, 0}, {kGradient.right, 0},
                 {{1, 0.2f, 0.2f, 1}, {0.2f, 0.6f, 1, 1}, {1, 1, 1, 1}}, 6);
  p.drawText("Aa", {384, 140, 440, 170}, font_role::MonoLarge, t.accent);

  // A card under a dim, and a popup over it.
  p.fillCard(kBehindPopup, 10, t.panel, false);
  p.drawText("Behind the dim", {384, 264, 688, 286}, font_role::Medium, t.text);
  p.fillRoundRect(kBehindPopup, 10, t.dim);
  p.fillPopup(kPopup, 8);
  p.drawText("Popup", {436, 310, 636, 332}, font_role::Semibold, t.text);
  p.fillRoundRect({428, 340, 644, 364}, 5, t.selection);
  p.drawText("Selected item", {440, 340, 636, 364}, font_role::Regular, t.text);
  p.drawText("Another item", {440, 368, 636, 392}, font_role::Regular, t.text2);
  p.drawText("⌘K", {440, 368, 636, 392}, font_role::Mono, t.text3, Align::Right);
}

// Pixels of the box whose colour differs from the background colour: ink.
int inkIn(gfx::Surface& s, const gfx::Rect& box, std::uint32_t background) {
  int n = 0;
  for (int y = int(box.top); y < int(box.bottom); ++y)
    for (int x = int(box.left); x < int(box.right); ++x)
      n += channelDistance(argbAt(s, x, y), background) > 40;
  return n;
}

std::string savePicture(gfx::Surface& s, const std::string& name) {
  media::VideoFrame picture;
  picture.width = s.width();
  picture.height = s.height();
  picture.pixels8.resize(static_cast<std::size_t>(s.width()) * s.height() * 4);
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      const std::uint32_t c = argbAt(s, x, y);
      std::uint8_t* out = &picture.pixels8[(static_cast<std::size_t>(y) * s.width() + x) * 4];
      out[0] = std::uint8_t(c >> 16);
      out[1] = std::uint8_t(c >> 8);
      out[2] = std::uint8_t(c);
      out[3] = std::uint8_t(c >> 24);
    }
  const std::filesystem::path folder = tarn::testing::keptFolder("ui");
  const std::string file = (folder / name).string();
  std::string error;
  EXPECT_TRUE(media::savePng(file, picture, &error)) << error;
  return file;
}

TEST(Sampler, BothPalettesPaintAndShowWhatTheyShould) {
  ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
  for (const char* appearance : {"Dark", "Light"}) {
    SCOPED_TRACE(appearance);
    ASSERT_TRUE(setAppearance(appearance));
    setPanelOutlines(true);
    const Theme& t = theme();
    auto surface =
        gfx::Surface::make(kWidth, kHeight, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ASSERT_TRUE(surface);
    paintSampler(surface->canvas());
    gfx::Surface& s = *surface;

    EXPECT_EQ(argbAt(s, 2, 2), t.window);
    EXPECT_EQ(argbAt(s, 300, 455), t.panel); // the text card's empty corner
    EXPECT_EQ(argbAt(s, 386, 62), t.accent); // a checked box, clear of its mark
    // The dim over the card behind the popup, mixed in stored values.
    EXPECT_LE(channelDistance(argbAt(s, 380, 450), over(t.panel, t.dim)), 1);
    EXPECT_EQ(argbAt(s, 640, 420), t.popup); // inside the popup, clear of text
    // The gradient runs from red through blue to white.
    const std::uint32_t left = argbAt(s, int(kGradient.left) + 6, 204);
    const std::uint32_t right = argbAt(s, int(kGradient.right) - 6, 204);
    EXPECT_GT((left >> 16) & 0xFF, 240u);
    EXPECT_LT(left & 0xFF, 70u);
    EXPECT_GT(right & 0xFF, 240u);
    EXPECT_GT((right >> 8) & 0xFF, 240u);
    // Every script drew ink, the fallback faces included.
    EXPECT_GT(inkIn(s, kCjkLine, t.panel), 150);
    EXPECT_GT(inkIn(s, kArabicLine, t.panel), 80);
    EXPECT_GT(inkIn(s, kElided, t.panel), 100);
    int iconsWithInk = 0;
    for (int i = 0; i < kIconCount; ++i)
      iconsWithInk += inkIn(s, iconBox(i), t.panel) > 6;
    EXPECT_EQ(iconsWithInk, kIconCount);
    if (std::string(appearance) == "Light") {
      // Cards cast a shadow in the light palette, none in the dark one.
      EXPECT_LT(argbAt(s, 180, 466) & 0xFF, t.window & 0xFF);
    } else {
      EXPECT_EQ(argbAt(s, 180, 466), t.window);
    }
    const std::string file = savePicture(s, std::string("ui-sampler-") +
                                                (appearance[0] == 'D' ? "dark" : "light") + ".png");
    std::printf("sampler written to %s\n", file.c_str());
  }
  ASSERT_TRUE(setAppearance("Dark"));
  setPanelOutlines(false);
}

} // namespace
} // namespace tarn::ui::sampler_picture
