// Push buttons and the segmented control, driven through the host.
#include "ui/button.h"
#include "ui/segmented.h"

#include "control_fixture.h"
#include "glyph_boxes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarn::ui {
namespace {

using testing::ControlFixture;
using testing::describe;
using testing::GlyphBoxes;
using testing::near;
using testing::overBlack;
using testing::pixelAt;

// Appearance and accent are set through free functions and outlast a test, so they are put back on
// both sides of it. Tests may then switch to "Light" without restoring anything.
class ButtonTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // ASSERT_TRUE returns from the enclosing function, which therefore has to return void. A fatal
  // failure here during SetUp also makes GoogleTest skip the test body.
  static void reset() {
    ASSERT_TRUE(setAppearance("Dark"));
    ASSERT_TRUE(setAccent("Blue"));
  }
};

// One pointer event: 'd' press, 'm' move, 'u' release.
struct Step {
  char kind;
  float x, y;
  // 1 is the left button, 2 the middle and 3 the right. Moves ignore it.
  int button = 1;
};

// Plays each case's steps through the host on a fresh button, then compares two counts: how often
// the action ran, and how many presses reached the root because the button did not consume them.
TEST_F(ButtonTest, ClickRunsTheActionOnlyWhenReleasedInside) {
  // The button spans [100, 200) x [100, 130).
  struct Case {
    const char* what;
    bool enabled;
    bool hasAction;
    std::vector<Step> steps;
    // Needs one entry per step, since the loop indexes both vectors with the same i; the assertion
    // before the loop guards this.
    std::vector<bool> pressedAfter; // after each step
    bool downConsumed;              // the first step's answer
    int actions;
    int rootPresses;
  };
  // Where the release falls decides the click, not the path taken to it: leaving and coming back
  // still counts. The pressed look stays on while the pointer is outside and ends with the
  // release. A press the button did not consume leaves nothing for a later release inside to
  // complete.
  const Case cases[] = {
      {"press and release inside",
       true,
       true,
       {{'d', 150, 115}, {'u', 150, 115}},
       {true, false},
       true,
       1,
       0},
      {"drag out and release outside: pressed look until the release, no action",
       true,
       true,
       {{'d', 150, 115}, {'m', 300, 200}, {'u', 300, 200}},
       {true, true, false},
       true,
       0,
       0},
      {"drag out and back in before the release",
       true,
       true,
       {{'d', 150, 115}, {'m', 300, 200}, {'m', 120, 110}, {'u', 120, 110}},
       {true, true, true, false},
       true,
       1,
       0},
      {"release on the right edge is outside",
       true,
       true,
       {{'d', 150, 115}, {'u', 200, 115}},
       {true, false},
       true,
       0,
       0},
      {"release on the bottom edge is outside",
       true,
       true,
       {{'d', 150, 115}, {'u', 150, 130}},
       {true, false},
       true,
       0,
       0},
      {"release on the top left corner is inside",
       true,
       true,
       {{'d', 150, 115}, {'u', 100, 100}},
       {true, false},
       true,
       1,
       0},
      {"a right press is not consumed and shows no pressed look",
       true,
       true,
       {{'d', 150, 115, 3}, {'u', 150, 115, 3}},
       {false, false},
       false,
       0,
       1},
      {"a middle press is not consumed either",
       true,
       true,
       {{'d', 150, 115, 2}, {'u', 150, 115, 2}},
       {false, false},
       false,
       0,
       1},
      {"a disabled button passes the press on",
       false,
       true,
       {{'d', 150, 115}, {'u', 150, 115}},
       {false, false},
       false,
       0,
       1},
      {"press outside, release inside",
       true,
       true,
       {{'d', 300, 200}, {'u', 150, 115}},
       {false, false},
       false,
       0,
       1},
      {"a button without an action completes the click",
       true,
       false,
       {{'d', 150, 115}, {'u', 150, 115}},
       {true, false},
       true,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFixture f;
    int actions = 0;
    // Stays empty for a case without an action. Calling an empty std::function throws, so that
    // case also shows that the button completes the click without calling it.
    std::function<void()> action;
    if (c.hasAction) action = [&actions] { ++actions; };
    auto* b =
        f.add(std::make_unique<Button>("OK", action, ButtonStyle::Primary), {100, 100, 200, 130});
    b->enabled = c.enabled;
    ASSERT_EQ(c.steps.size(), c.pressedAfter.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      bool answer = false;
      if (s.kind == 'd') answer = f.press(s.x, s.y, s.button);
      if (s.kind == 'm') f.move(s.x, s.y);
      if (s.kind == 'u') f.release(s.x, s.y, s.button);
      if (i == 0) {
        EXPECT_EQ(answer, c.downConsumed);
      }
      EXPECT_EQ(b->pressed, c.pressedAfter[i]) << "after step " << i;
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(f.root->presses, c.rootPresses);
  }
}

TEST_F(ButtonTest, DarkeningTruncatesEachColourChannelAndKeepsAlpha) {
  struct Case {
    std::uint32_t argb;
    float factor;
    std::uint32_t expected;
  };
  // In the last row the channels 1, 2 and 3 halve to 0.5, 1 and 1.5 and truncate to 0, 1 and 1,
  // while the alpha of 0 is kept.
  const Case cases[] = {
      {0xFF3B82F6, 0.85f, 0xFF326ED1}, // 59, 130, 246 -> 50, 110, 209
      {0x803B82F6, 0.85f, 0x80326ED1}, {0xFFFFFFFF, 0.85f, 0xFFD8D8D8}, // 216.75 drops to 216
      {0xFFFFFFFF, 0.8f, 0xFFCCCCCC},  {0xFFFFFFFF, 0.92f, 0xFFEAEAEA}, // 234.6 drops to 234
      {0x00010203, 0.5f, 0x00000101},
  };
  for (const Case& c : cases)
    EXPECT_EQ(darkenArgb(c.argb, c.factor), c.expected) << std::hex << c.argb << " x " << c.factor;
}

// Each of red, green and blue times percent/100, truncated.
std::uint32_t scaled(std::uint32_t argb, std::uint32_t percent) {
  std::uint32_t out = argb & 0xFF000000u;
  // Integer arithmetic, multiplying before dividing: 246 * 85 = 20910, and / 100 gives 209.
  // Dividing 85 by 100 first would give 0.
  for (int shift : {16, 8, 0})
    out |= (((argb >> shift) & 0xFFu) * percent / 100) << shift;
  return out;
}

// Paints a blank button in each style and state and reads the pixel at its centre. The expected
// colours come from the theme and from scaled(), not from darkenArgb(), so an error there cannot
// hide itself.
TEST_F(ButtonTest, FillFollowsStyleAndState) {
  enum class State { Idle, Hovered, Pressed };
  struct Case {
    const char* what;
    ButtonStyle style;
    State state;
    bool checked;
    bool enabled;
    // A function rather than a colour, because the same table runs under both appearances and has
    // to read the theme in force at that moment.
    std::function<std::uint32_t(const Theme&)> fill; // 0: the window shows through
  };
  // Some rows settle which state wins: disabled beats hover, and a checked toggle keeps its fill
  // under the pointer. The ghost's hover colour passes through overBlack because the pixel shows
  // it laid over the black surface.
  const Case cases[] = {
      {"primary", ButtonStyle::Primary, State::Idle, false, true,
       [](const Theme& t) { return t.accent; }},
      {"primary pressed darkens by 0.85", ButtonStyle::Primary, State::Pressed, false, true,
       [](const Theme& t) { return scaled(t.accent, 85); }},
      {"contrast hovered darkens by 0.92", ButtonStyle::Contrast, State::Hovered, false, true,
       [](const Theme& t) { return scaled(t.contrast, 92); }},
      {"contrast pressed darkens by 0.8", ButtonStyle::Contrast, State::Pressed, false, true,
       [](const Theme& t) { return scaled(t.contrast, 80); }},
      {"a disabled contrast button shows no hover", ButtonStyle::Contrast, State::Hovered, false,
       false, [](const Theme& t) { return t.contrast; }},
      {"secondary", ButtonStyle::Secondary, State::Idle, false, true,
       [](const Theme& t) { return t.control; }},
      {"secondary hovered", ButtonStyle::Secondary, State::Hovered, false, true,
       [](const Theme& t) { return t.controlHover; }},
      {"a disabled secondary keeps its fill", ButtonStyle::Secondary, State::Idle, false, false,
       [](const Theme& t) { return t.control; }},
      {"ghost has no fill", ButtonStyle::Ghost, State::Idle, false, true,
       [](const Theme&) { return 0u; }},
      {"ghost hovered", ButtonStyle::Ghost, State::Hovered, false, true,
       [](const Theme& t) { return overBlack(t.hover); }},
      {"toggle off", ButtonStyle::Toggle, State::Idle, false, true,
       [](const Theme&) { return 0u; }},
      {"toggle on", ButtonStyle::Toggle, State::Idle, true, true,
       [](const Theme& t) { return t.control; }},
      {"toggle on and hovered stays on", ButtonStyle::Toggle, State::Hovered, true, true,
       [](const Theme& t) { return t.control; }},
  };
  for (const char* appearance : {"Dark", "Light"}) {
    ASSERT_TRUE(setAppearance(appearance));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(appearance) + ": " + c.what);
      ControlFixture f;
      // Neither label nor icon: the middle shows the fill alone.
      auto* b = f.add(std::make_unique<Button>("", nullptr, c.style), {100, 100, 200, 130});
      // Set before the pointer moves, so that the hover and the press already meet the button in
      // its final state.
      b->checked = c.checked;
      b->enabled = c.enabled;
      // A pressed case is hovered first as well, so it also shows that pressed wins over hovered:
      // a contrast button ends at 80 percent, not 92.
      if (c.state != State::Idle) f.move(150, 115);
      if (c.state == State::Pressed) {
        ASSERT_TRUE(f.press(150, 115));
      }
      auto s = f.paint();
      std::uint32_t expected = c.fill(theme());
      // With no fill the surface's own opaque black remains, so the 0 marker is turned into that
      // colour.
      if (expected == 0) expected = 0xFF000000;
      EXPECT_TRUE(near(pixelAt(*s, 150, 115), expected, 1))
          << std::hex << pixelAt(*s, 150, 115) << " != " << expected;
      // The fill stays inside the button.
      EXPECT_EQ(pixelAt(*s, 99, 115), 0xFF000000u);
      // Column 200 is the first one outside, as the right edge is exclusive, and column 99 is the
      // last before the left edge. Both must be exactly black, with no tolerance.
      EXPECT_EQ(pixelAt(*s, 200, 115), 0xFF000000u);
    }
  }
}

TEST_F(ButtonTest, ContentTakesTheTextColourOfStyleAndState) {
  struct Case {
    const char* what;
    ButtonStyle style;
    bool checked;
    bool enabled;
    std::function<std::uint32_t(const Theme&)> ink;
  };
  // Being disabled replaces the style's ink, even on a primary button, whereas the fills tested
  // above stay as they were. A toggle's ink follows its checked state.
  const Case cases[] = {
      {"primary", ButtonStyle::Primary, false, true, [](const Theme& t) { return t.onAccent; }},
      {"contrast", ButtonStyle::Contrast, false, true, [](const Theme& t) { return t.onContrast; }},
      {"secondary", ButtonStyle::Secondary, false, true, [](const Theme& t) { return t.text; }},
      {"ghost", ButtonStyle::Ghost, false, true, [](const Theme& t) { return t.text2; }},
      {"toggle on", ButtonStyle::Toggle, true, true, [](const Theme& t) { return t.text; }},
      {"toggle off", ButtonStyle::Toggle, false, true, [](const Theme& t) { return t.text2; }},
      {"disabled primary", ButtonStyle::Primary, false, false,
       [](const Theme& t) { return t.textDisabled; }},
      {"disabled ghost", ButtonStyle::Ghost, false, false,
       [](const Theme& t) { return t.textDisabled; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFixture f;
    // An icon-only button: the filled square icon covers the middle at size 16.
    auto* b = f.add(std::make_unique<Button>(Icon::Solid, "Solid", nullptr, c.style),
                    {100, 100, 130, 130});
    b->checked = c.checked;
    b->enabled = c.enabled;
    auto s = f.paint();
    EXPECT_TRUE(near(pixelAt(*s, 115, 115), c.ink(theme()), 1))
        << std::hex << pixelAt(*s, 115, 115);
    // Size 16 in a 30-point box: the icon leaves a margin.
    EXPECT_FALSE(near(pixelAt(*s, 102, 115), c.ink(theme()), 8));
  }
}

TEST_F(ButtonTest, PreferredWidth) {
  ControlFixture f; // loads the fonts
  for (Icon icon : {Icon::Play, Icon::Plus, Icon::Close}) {
    Button b(icon, "tip", nullptr, ButtonStyle::Ghost);
    // With no label the width is a fixed 30, whichever icon is shown.
    EXPECT_EQ(b.preferredWidth(), 30);
  }
  for (const char* label : {"OK", "Cancel", "Render Queue…", "Ünïcödé"}) {
    SCOPED_TRACE(label);
    Button plain(label, nullptr, ButtonStyle::Secondary);
    // This constructor takes a tooltip, not a label, so the label is assigned afterwards to get a
    // button with both.
    Button withIcon(Icon::Play, "", nullptr, ButtonStyle::Secondary);
    withIcon.label = label;
    EXPECT_FLOAT_EQ(withIcon.preferredWidth() - plain.preferredWidth(), 18);
    EXPECT_FLOAT_EQ(plain.preferredWidth(), textWidth(label, font_role::Medium) + 28);
    // If the fonts were missing and texts measured 0, the sums above could still agree; this rules
    // that out.
    EXPECT_GT(textWidth(label, font_role::Medium), 0);
  }
  // Text of no width plus 28 would give 28, but a button with no content is as wide as one with
  // only an icon.
  Button empty("", nullptr, ButtonStyle::Secondary);
  EXPECT_EQ(empty.preferredWidth(), 30);
}

TEST_F(ButtonTest, LabelAndIconSitInTheirBoxes) {
  ControlFixture f;
  auto* both = f.add(std::make_unique<Button>(Icon::Solid, "", nullptr, ButtonStyle::Secondary),
                     {20, 20, 220, 52});
  both->label = "Import";
  auto s = f.paint();
  const std::uint32_t text = theme().text;
  // The icon is centred in [left + 10, left + 26) at size 14.
  EXPECT_TRUE(near(pixelAt(*s, 38, 36), text, 1));
  // Column 28 is left of the icon's box, which starts at 20 + 10 = 30.
  EXPECT_FALSE(near(pixelAt(*s, 28, 36), text, 8));
  // The label starts at left + 30, so nothing is drawn between the icon and it,
  // and something of it lies in its first 40 points.
  bool ink = false;
  // Column 48 is in the gap: the icon's box ends at 20 + 26 = 46 and the label starts at 20 + 30 =
  // 50. Comparing rows with row 24 proves the gap uniform without naming its colour.
  for (int y = 24; y < 48; ++y) {
    EXPECT_EQ(pixelAt(*s, 48, y), pixelAt(*s, 48, 24)) << "row " << y;
    for (int x = 50; x < 90; ++x)
      ink = ink || !near(pixelAt(*s, x, y), theme().control, 8);
  }
  EXPECT_TRUE(ink);
}

// Derives from ButtonTest for its theme reset; the separate name gives these tests a suite of
// their own.
class SegmentedTest : public ButtonTest {};

TEST_F(SegmentedTest, SegmentsShareTheSpareWidth) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    float spare; // bounds width minus preferred width
  };
  const Case cases[] = {
      {"two options, 40 spare", {"Linear", "Smooth"}, 40},
      {"three options at their preferred width", {"A", "Bézier", "Hold"}, 0},
      {"one option, 7 spare", {"Only"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFixture f;
    // Added with empty bounds, because the real ones depend on the preferred width, which is asked
    // of the control below.
    auto* seg = f.add(std::make_unique<Segmented>(c.options, 0, nullptr), {});
    // The 6 is an inset of 3 at either end. A segment adds its text, 20 of padding and a gap of 2,
    // hence 22; the last segment has a gap after it too.
    float pref = 6;
    for (const std::string& o : c.options)
      pref += textWidth(o, font_role::Regular) + 22;
    ASSERT_FLOAT_EQ(seg->preferredWidth(), pref);
    seg->setBounds({10, 20, 10 + pref + c.spare, 48});
    // Spare width is split equally, whatever the label lengths: 40 over two segments gives each
    // 20.
    const float extra = c.spare / static_cast<float>(c.options.size());
    // The control's left edge at 10 plus the inset of 3.
    float left = 13;
    for (int i = 0; i < static_cast<int>(c.options.size()); ++i) {
      const gfx::Rect r = seg->segmentRect(i);
      const float w = textWidth(c.options[static_cast<std::size_t>(i)], font_role::Regular);
      EXPECT_NEAR(r.left, left, 1e-3) << i;
      EXPECT_NEAR(r.width(), w + 20 + extra, 1e-3) << i;
      EXPECT_EQ(r.top, 23);
      EXPECT_EQ(r.bottom, 45);
      left = r.right + 2;
    }
  }
}

// Narrower than it would like, a control takes the shortfall from each
// segment in proportion to its width, and shortens labels that no longer
// fit: a short option never shrinks to nothing under its neighbour's text.
TEST_F(SegmentedTest, ANarrowControlShrinksInProportionAndNeverDrawsTextOverText) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    // A negative value is relative to the preferred width, so -20 means 20 short of it; a positive
    // one is the width itself.
    float width;
  };
  const Case cases[] = {
      {"All and Issues, 20 short", {"All", "Issues"}, -20},
      {"All and Issues in 60", {"All", "Issues"}, 60},
      {"Standard and User in 90", {"Standard", "User"}, 90},
      {"Standard and User in 40", {"Standard", "User"}, 40},
      {"three in 70", {"Messages", "Timing", "All"}, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFixture f;
    auto* seg = f.add(std::make_unique<Segmented>(c.options, 1, nullptr), {});
    const float pref = seg->preferredWidth();
    const float width = c.width < 0 ? pref + c.width : c.width;
    // Text widths depend on the font, so this makes sure that the case really is a narrow one.
    ASSERT_LT(width, pref);
    seg->setBounds({10, 20, 10 + width, 48});
    const auto n = static_cast<int>(c.options.size());
    float own = 0;
    for (const std::string& o : c.options)
      own += textWidth(o, font_role::Regular) + 20;
    // What is left for the segments after both insets and a gap of 2 for each: a width of 60 with
    // two segments leaves 60 - 6 - 4 = 50.
    const float room = width - 6 - 2 * static_cast<float>(n);
    float left = 13;
    for (int i = 0; i < n; ++i) {
      const gfx::Rect r = seg->segmentRect(i);
      const float wanted =
          textWidth(c.options[static_cast<std::size_t>(i)], font_role::Regular) + 20;
      EXPECT_NEAR(r.left, left, 1e-3) << i;
      // Scaling by room / own makes the widths add up to the room. Segments wanting 40 and 60 in a
      // room of 50 would get 20 and 30.
      EXPECT_NEAR(r.width(), wanted * room / own, 1e-3) << i;
      EXPECT_LE(r.right, seg->bounds.right - 3 + 1e-3) << i;
      left = r.right + 2;
    }
    // Has to exist before the paint, since it gathers the boxes of the glyphs drawn from then on.
    GlyphBoxes glyphs;
    f.paint();
    // With no boxes, the overlap check and the loop below would pass without testing anything.
    ASSERT_FALSE(glyphs.boxes.empty());
    const auto overlap = glyphs.overlap();
    // The streamed part is evaluated only when the expectation fails, so overlap is dereferenced
    // only when it holds a pair.
    EXPECT_FALSE(overlap) << describe(overlap->first) << " over " << describe(overlap->second);
    // Every glyph lies inside the segment whose label it belongs to.
    for (const gfx::Rect& g : glyphs.boxes) {
      // One segment must hold the whole horizontal extent of the box, give or take half a point; a
      // glyph straddling two segments fails.
      bool inside = false;
      for (int i = 0; i < n; ++i) {
        const gfx::Rect r = seg->segmentRect(i);
        inside = inside || (g.left >= r.left - 0.5f && g.right <= r.right + 0.5f);
      }
      EXPECT_TRUE(inside) << describe(g);
    }
  }
}

TEST_F(SegmentedTest, PressesSelectAndReport) {
  ControlFixture f;
  std::vector<int> reports;
  auto* seg = f.add(std::make_unique<Segmented>(std::vector<std::string>{"Dark", "Light"}, 1,
                                                [&reports](int i) { reports.push_back(i); }),
                    {});
  seg->setBounds({10, 20, 10 + seg->preferredWidth() + 40, 48});
  const gfx::Rect r0 = seg->segmentRect(0), r1 = seg->segmentRect(1);
  ASSERT_FLOAT_EQ(r1.left, r0.right + 2);
  struct Case {
    const char* what;
    float x;
    int button;
    bool consumed;
    int selectedAfter;
    std::vector<int> reportsAfter;
  };
  // The rows run in order on one control, which starts with segment 1 selected. Selection and
  // reports carry over, so moving or removing a row changes what later rows must expect.
  const Case cases[] = {
      {"the gap right of segment 0 belongs to it", r0.right + 1, 1, true, 0, {0}},
      {"pressing the selected segment reports again", r0.left + 1, 1, true, 0, {0, 0}},
      {"segment 1 starts where the gap ends", r1.left, 1, true, 1, {0, 0, 1}},
      {"any button selects", r0.left + 5, 3, true, 0, {0, 0, 1, 0}},
      {"the track's inset before segment 0 is no segment", r0.left - 1, 1, false, 0, {0, 0, 1, 0}},
      {"past the gap after the last segment is no segment",
       r1.right + 2.5f,
       1,
       false,
       0,
       {0, 0, 1, 0}},
  };
  int rootPresses = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Unlike Button, the control consumes a press of the right button too, and selects on the
    // press without waiting for the release.
    EXPECT_EQ(f.press(c.x, 30, c.button), c.consumed);
    f.release(c.x, 30, c.button);
    // A press that is not consumed goes on to the root, whose count runs across all rows.
    if (!c.consumed) ++rootPresses;
    EXPECT_EQ(seg->selected, c.selectedAfter);
    EXPECT_EQ(reports, c.reportsAfter);
    EXPECT_EQ(f.root->presses, rootPresses);
  }
  // The gap is 2 wide, so 1.99 past segment 0 still belongs to it. A position on no segment gives
  // -1.
  EXPECT_EQ(seg->segmentAt(r0.right + 1.99f), 0);
  EXPECT_EQ(seg->segmentAt(-100), -1);
}

TEST_F(SegmentedTest, TheSelectedSegmentIsRaised) {
  // 5 is past the two options: painting must cope with it, and neither segment is then expected to
  // look selected.
  for (int selected : {0, 1, 5}) {
    SCOPED_TRACE(selected);
    ControlFixture f;
    auto* seg = f.add(
        std::make_unique<Segmented>(std::vector<std::string>{"In", "Out"}, selected, nullptr), {});
    // The extra 60 gives each segment 30 more, so the centred text has about 25 free on either
    // side and the sample at left + 4 misses it.
    seg->setBounds({10, 20, 10 + seg->preferredWidth() + 60, 50});
    auto s = f.paint();
    for (int i = 0; i < 2; ++i) {
      const gfx::Rect r = seg->segmentRect(i);
      // Beside the centred text, within the segment's straight middle.
      const std::uint32_t at = pixelAt(*s, static_cast<int>(r.left) + 4, 35);
      // An unselected segment shows the same colour as the track, so only the selected one stands
      // out.
      EXPECT_EQ(at, i == selected ? theme().control : theme().raised) << "segment " << i;
    }
    // The track's inset shows the track.
    EXPECT_EQ(pixelAt(*s, 11, 35), theme().raised);
  }
}

} // namespace
} // namespace tarn::ui
