/*
 * Checks the shared palette that theme() returns once the setters for appearance, accent and panel
 * outlines have run, and the building blocks darkTheme(), lightTheme() and applyAccent() on
 * palettes of their own. The settings outlive a single test, so the fixture restores them around
 * each one. Table-driven tests set up a state per row and compare exact 32-bit colour words, so a
 * deliberate colour change has to be made here too.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tarn::ui {
namespace {

// Read by a dynamic initialiser of this file, so before main and before any
// test could change a setting: the palette must already be complete here.
const Theme kSeenBeforeMain = theme();

// Every test starts from the start-up settings.
class ThemeTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // A failed ASSERT leaves only reset(), but when that happens during SetUp GoogleTest skips the
  // test body, so no test runs on half-restored settings.
  static void reset() {
    ASSERT_TRUE(setAppearance("Dark"));
    ASSERT_TRUE(setAccent("Blue"));
    setPanelOutlines(false);
  }
};

TEST_F(ThemeTest, PaletteIsDarkBlueWithoutOutlinesBeforeMain) {
  EXPECT_EQ(kSeenBeforeMain.window, 0xFF000000u);
  EXPECT_EQ(kSeenBeforeMain.panel, 0xFF050505u);
  EXPECT_EQ(kSeenBeforeMain.accent, 0xFF0A84FFu);
  EXPECT_EQ(kSeenBeforeMain.accentBright, 0xFF5EAEFFu);
  EXPECT_EQ(kSeenBeforeMain.onAccent, 0xFFFFFFFFu);
  EXPECT_EQ(kSeenBeforeMain.outline, 0u);
  EXPECT_FALSE(kSeenBeforeMain.outlinesOn);
  EXPECT_EQ(kSeenBeforeMain.layerColours[14], 0xFF3FC2B5u);
  // The constant is a copy, so this also shows that SetUp leads back to exactly the start-up
  // palette.
  EXPECT_EQ(kSeenBeforeMain, theme());
}

TEST_F(ThemeTest, NamesAreMatchedExactly) {
  struct Case {
    const char* name;
    bool accepted;
    std::uint32_t accentAfter; // dark accent once the call returned
  };
  const Case cases[] = {
      {"blue", false, 0xFF0A84FF},        // case-sensitive
      {"Light Blue", true, 0xFF7BDFF2},   // two words
      {"Light Blue ", false, 0xFF0A84FF}, // same bytes, not a prefix
      {"", false, 0xFF0A84FF},
      {"Graphite", true, 0xFFC7C7CC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to Blue for each row, or a refused name would keep the accent of the last accepted one:
    // "Light Blue " has to leave 0xFF0A84FF, not the 0xFF7BDFF2 of the row before it.
    ASSERT_TRUE(setAccent("Blue"));
    EXPECT_EQ(setAccent(c.name), c.accepted);
    EXPECT_EQ(theme().accent, c.accentAfter);
    EXPECT_EQ(accentName(), c.accepted ? c.name : "Blue");
  }
  EXPECT_FALSE(setAppearance("dark"));
  // Begins with the valid name "Light", so a prefix comparison would wrongly accept it.
  EXPECT_FALSE(setAppearance("Lighter"));
  EXPECT_EQ(appearanceIndex(), 0);
  EXPECT_EQ(theme().window, 0xFF000000u);
}

TEST_F(ThemeTest, AccentRowsFollowTheAppearance) {
  struct Case {
    const char* appearance;
    const char* accent;
    std::uint32_t accentWord, bright, onAccent;
  };
  // Indigo keeps its accent word in both appearances and differs only in the bright one, while
  // Teal changes all three, text colour included.
  const Case cases[] = {
      {"Light", "Indigo", 0xFF6331FB, 0xFF8A63FC, 0xFFFFFFFF},
      {"Dark", "Indigo", 0xFF6331FB, 0xFF9475FC, 0xFFFFFFFF},
      {"Light", "Green", 0xFF1FB863, 0xFF4CD486, 0xFF04210F},
      {"Light", "Blue", 0xFF007AFF, 0xFF4DA3FF, 0xFFFFFFFF},
      {"Dark", "Teal", 0xFF4FB8BE, 0xFF86D3D7, 0xFF04201F},
      {"Light", "Teal", 0xFF389399, 0xFF5FB0B5, 0xFFFFFFFF},
      {"Light", "Amber", 0xFFE08A00, 0xFFF5A524, 0xFF1A1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appearance) + " " + c.accent);
    ASSERT_TRUE(setAppearance(c.appearance));
    ASSERT_TRUE(setAccent(c.accent));
    EXPECT_EQ(isLight(), std::string(c.appearance) == "Light");
    EXPECT_EQ(theme().accent, c.accentWord);
    EXPECT_EQ(theme().accentBright, c.bright);
    EXPECT_EQ(theme().onAccent, c.onAccent);
  }
}

TEST_F(ThemeTest, UnknownAccentInApplyAccentTakesAmber) {
  struct Case {
    const char* name;
    bool light;
    std::uint32_t accent, onAccent;
  };
  const Case cases[] = {
      {"Vermilion", false, 0xFFF5A524, 0xFF1A1100},
      {"", true, 0xFFE08A00, 0xFF1A1100},
      {"pink", true, 0xFFE08A00, 0xFF1A1100},
      {"Pink", true, 0xFFD9609E, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The base is dark even for rows with light set: the accent row must follow the argument, not
    // the palette passed in. Unlike setAccent(), which refuses "pink", applyAccent() falls back to
    // Amber, 0xFFE08A00 when light.
    Theme t = darkTheme();
    applyAccent(t, c.name, c.light);
    EXPECT_EQ(t.accent, c.accent);
    EXPECT_EQ(t.onAccent, c.onAccent);
  }
}

TEST_F(ThemeTest, OutlinesAndCardShadowPerAppearance) {
  struct Case {
    const char* appearance;
    std::uint32_t outlineOn, cardShadow;
  };
  const Case cases[] = {
      {"Dark", 0x12FFFFFF, 0x00000000},
      {"Light", 0x2E1F1E1D, 0x0C1F1E1D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appearance);
    ASSERT_TRUE(setAppearance(c.appearance));
    setPanelOutlines(false);
    EXPECT_EQ(theme().outline, 0u);
    EXPECT_FALSE(theme().outlinesOn);
    setPanelOutlines(true);
    EXPECT_EQ(theme().outline, c.outlineOn);
    EXPECT_TRUE(theme().outlinesOn);
    EXPECT_TRUE(panelOutlines());
    EXPECT_EQ(theme().cardShadow, c.cardShadow);
    setPanelOutlines(false);
    EXPECT_EQ(theme().outline, 0u);
  }
}

TEST_F(ThemeTest, LightThenDarkLeavesNoTraceOfLight) {
  ASSERT_TRUE(setAccent("Sunset"));
  setPanelOutlines(true);
  ASSERT_TRUE(setAppearance("Light"));
  EXPECT_EQ(theme().window, 0xFFE3E2DCu);
  ASSERT_TRUE(setAppearance("Dark"));

  // The outline word is not assigned because darkTheme() already carries the one shown when
  // outlines are on; switching them off is what zeroes it in theme().
  Theme expected = darkTheme();
  expected.outlinesOn = true;
  expected.accent = 0xFFFE7538;
  expected.accentBright = 0xFFFF9C6B;
  expected.onAccent = 0xFF1F0E00;
  EXPECT_EQ(theme(), expected);
  // Byte for byte as well, padding of the flag word included.
  EXPECT_EQ(std::memcmp(&theme(), &expected, sizeof(Theme)), 0);
}

TEST_F(ThemeTest, BasePalettesLeaveFlagAndAccentWordsZero) {
  for (const Theme& t : {darkTheme(), lightTheme()}) {
    EXPECT_FALSE(t.outlinesOn);
    EXPECT_EQ(t.accent, 0u);
    EXPECT_EQ(t.accentBright, 0u);
    EXPECT_EQ(t.onAccent, 0u);
    // The four entries that share one colour per appearance.
    EXPECT_EQ(t.text, t.value);
    EXPECT_EQ(t.text, t.colour26);
    EXPECT_EQ(t.text, t.contrast);
  }
  // Guards against both palettes passing the loop with the same text colour.
  EXPECT_NE(darkTheme().text, lightTheme().text);
}

TEST_F(ThemeTest, NameListsKeepTheMenuOrder) {
  // Positions count: "Dark" comes first, matching appearanceIndex() 0.
  EXPECT_EQ(appearanceNames(), (std::vector<std::string>{"Dark", "Light"}));
  EXPECT_EQ(accentNames(),
            (std::vector<std::string>{"Blue", "Teal", "Sunset", "Amber", "Green", "Purple", "Mint",
                                      "Indigo", "Pink", "Light Blue", "Graphite"}));
}

} // namespace
} // namespace tarn::ui
