// The character style rows: what they show for the marked characters and
// how scrubs, typed numbers, pickers and reset write the layer's style runs.
#include "app/loose_parts.h"
#include "app/properties/char_style_ui.h"
#include "app/recording_window.h"
#include "core/model/text_style.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/color_picker.h"
#include "ui/control_fixture.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

using Kind = CharStyleUi::Kind;

// Runs the rows against a real document, with one text layer whose style runs the tests write and
// read back. Runs and marks are half-open ranges of byte offsets into the text, not character
// counts.
class CharStyleTest : public testing::LooseTest {
protected:
  // The text is 12 bytes: h at 0, the two-byte letter at 1, l at 3 and 4, o at 5, the line feed at
  // 6 and the second word from 7 on.
  void SetUp() override {
    comp = addComp("Main");
    // "é" is two bytes: 1 and 2.
    layer = ctx.doc().addTextLayer(comp, "Words", "h\xC3\xA9llo\nworld", 40, 0);
    ASSERT_NE(layer, 0);
  }

  // An empty list unmarks everything; the marks are always set for the fixture's own layer.
  void mark(std::vector<CharRange> ranges) {
    ctx.textMarking().setMarkedText(layer, std::move(ranges));
  }
  // Writes the runs; writing the runs the layer has already records nothing.
  void setRuns(std::vector<core::StyleRun> wanted) {
    // The result is not checked, since an unchanged write is no failure here; reading the runs
    // back is what counts. A failed ASSERT leaves only this helper, not the test that called it.
    ctx.doc().setCharStyles(comp, layer, wanted, "Runs");
    ASSERT_EQ(runs(), wanted);
  }
  // Refers to the layer's live runs, so it follows later edits. The layer has to exist, which
  // SetUp asserts.
  const std::vector<core::StyleRun>& runs() const {
    return ctx.doc().project.findLayer(comp, layer)->charStyles;
  }
  // An unset field in the result means the character inherits that value from the layer.
  core::CharStyle styleAt(std::size_t i) const { return core::charStyleAt(runs(), i); }
  static core::StyleRun run(std::size_t b, std::size_t e, core::CharStyle s) { return {b, e, s}; }
  static core::CharStyle sized(double size) {
    core::CharStyle s;
    s.size = size;
    return s;
  }

  // Rows exist only after a paint, so this comes before looking one up or pressing it. The result
  // is the height the rows took, at 22 each, with their cells starting at x 200.
  float paint() {
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    return ui.paint(painter, ctx, layer, {0, 10, 590, 400}, 22, 14, 200);
  }
  // Null when the last paint made no such row. The pointer goes into the list that painting fills,
  // so look the row up again after each paint.
  const CharStyleUi::Row* rowOf(int kind) const {
    for (const CharStyleUi::Row& r : ui.rows())
      if (r.kind == kind) return &r;
    return nullptr;
  }
  // Button 1 is the left one, the only button the rows accept.
  ui::MouseEvent at(float x, float y, int mods = 0, int button = 1) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = button;
    e.mods = mods;
    return e;
  }
  // The modifiers are on the move alone, so they act on the drag while it runs and not on the
  // press.
  void scrub(int kind, float dx, int mods = 0) {
    paint();
    const CharStyleUi::Row* r = rowOf(kind);
    ASSERT_NE(r, nullptr);
    const float y = (r->rect.top + r->rect.bottom) / 2;
    ASSERT_TRUE(ui.mouseDown(ctx, at(r->rect.left + 4, y)));
    ui.mouseMove(ctx, at(r->rect.left + 4 + dx, y, mods));
    ui.mouseUp(ctx);
  }
  // Press and release on a number cell, then type the text and press Enter.
  void type(int kind, const std::string& text) {
    paint();
    const CharStyleUi::Row* r = rowOf(kind);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(ui.mouseDown(ctx, at(r->rect.left + 4, r->rect.top + 4)));
    // Released without a move, the press counts as a click and opens the field; a drag would have
    // scrubbed the number instead.
    ui.mouseUp(ctx);
    ASSERT_NE(ui.editor(), nullptr);
    ui.editor()->edit.setText(text);
    host.key(ui::kKeyEnter);
    // Enter only marks the field as done. It stays in place until the next paint removes it, so
    // the paint below is part of the sequence.
    EXPECT_TRUE(ui.editorDone());
    paint(); // the field goes
    EXPECT_EQ(ui.editor(), nullptr);
  }

  // Declared before the rows because they are built on its root, and so also destroyed after them.
  ui::testing::ControlFixture host{600, 500};
  CharStyleUi ui{host.root};
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 500, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0, layer = 0;
};

TEST_F(CharStyleTest, WithoutMarkedCharactersAHintAndSevenRows) {
  // With nothing marked the hint takes the space of seven rows, 154, yet lists no row that could
  // be pressed. With marks there are six, 132.
  EXPECT_FLOAT_EQ(paint(), 7 * 22);
  EXPECT_TRUE(ui.rows().empty());
  // Marks on another layer count as none here.
  ctx.textMarking().setMarkedText(layer + 1000, {{0, 3}});
  EXPECT_FLOAT_EQ(paint(), 7 * 22);
  EXPECT_TRUE(ui.rows().empty());

  mark({{0, 3}});
  EXPECT_FLOAT_EQ(paint(), 6 * 22);
  ASSERT_EQ(ui.rows().size(), 6u);
  // The rows come in the order of their kind numbers, so the index and the kind agree.
  for (int kind = 0; kind < 6; ++kind) {
    EXPECT_EQ(ui.rows()[kind].kind, kind);
    EXPECT_EQ(ui.rows()[kind].layer, layer);
    EXPECT_FLOAT_EQ(ui.rows()[kind].rect.left, 200);
  }
  EXPECT_FLOAT_EQ(rowOf(Kind::Font)->rect.width(), 180);
  EXPECT_FLOAT_EQ(rowOf(Kind::Size)->rect.width(), 44);
}

TEST_F(CharStyleTest, SummariesOfTheMarkedCharacters) {
  core::CharStyle family;
  // The font the layer already gives its text, set again as an override: the value is equal, but
  // the character now counts as overridden.
  family.font = core::textStyleAt(*ctx.doc().project.findLayer(comp, layer), 0).font;
  core::CharStyle colourA, colourB;
  colourA.color = core::Color{1, 0, 0, 1};
  colourB.color = core::Color{0, 1, 0, 1};
  // seen is false when the marks hold no character to read; mixed means the values differ;
  // overridden means at least one marked character sets the value itself; number is the first
  // one's.
  struct Case {
    const char* what;
    std::vector<core::StyleRun> runs;
    std::vector<CharRange> marks;
    int kind;
    bool seen, mixed, overridden;
    double number;
  };
  // In the first case h has 12, the letter after it inherits and l has 20, so the sizes are mixed
  // and the number is 12. In the second the sizes differ by 1e-11, which counts as equal, and the
  // number is still exactly the first one's.
  const Case cases[] = {
      {"two sizes",
       {run(0, 1, sized(12)), run(3, 4, sized(20))},
       {{0, 4}},
       Kind::Size,
       true,
       true,
       true,
       12},
      {"sizes within 1e-9",
       {run(0, 1, sized(12.00000000001)), run(1, 8, sized(12))},
       {{0, 4}},
       Kind::Size,
       true,
       false,
       true,
       12.00000000001},
      // Two runs inside the two bytes of one character: its second byte is never read.
      {"a two-byte character",
       {run(1, 2, sized(20)), run(2, 3, sized(30))},
       {{1, 3}},
       Kind::Size,
       true,
       false,
       true,
       20},
      {"line feeds only", {}, {{6, 7}}, Kind::Size, false, false, false, 0},
      {"past the end", {}, {{40, 50}}, Kind::Size, false, false, false, 0},
      {"an inherited family and its override",
       {run(0, 1, family)},
       {{0, 4}},
       Kind::Font,
       true,
       false,
       true,
       0},
      {"two colours",
       {run(0, 1, colourA), run(3, 4, colourB)},
       {{0, 4}},
       Kind::Colour,
       true,
       true,
       true,
       0},
      {"tracking nobody set",
       {run(0, 1, sized(12))},
       {{0, 4}},
       Kind::Tracking,
       true,
       false,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A write that changes nothing returns false, as when two cases in a row have no runs, so
    // equal runs are accepted too.
    ASSERT_TRUE(ctx.doc().setCharStyles(comp, layer, c.runs, "Runs") || runs() == c.runs);
    mark(c.marks);
    const CharStyleUi::Summary s = CharStyleUi::summarize(ctx, layer, c.kind);
    EXPECT_EQ(s.seen, c.seen);
    EXPECT_EQ(s.mixed, c.mixed);
    EXPECT_EQ(s.overridden, c.overridden);
    EXPECT_DOUBLE_EQ(s.number, c.number);
  }
}

TEST_F(CharStyleTest, TypedNumbersReachEveryMarkedCharacterAsOneStep) {
  setRuns({run(0, 1, sized(12)), run(3, 4, sized(20))});
  mark({{0, 4}});
  // Mixed sizes open an empty field.
  paint();
  const CharStyleUi::Row* size = rowOf(Kind::Size);
  ASSERT_NE(size, nullptr);
  ASSERT_TRUE(ui.mouseDown(ctx, at(size->rect.left + 4, size->rect.top + 4)));
  ui.mouseMove(ctx, at(size->rect.left + 5, size->rect.top + 30)); // vertical: still a click
  ui.mouseUp(ctx);
  ASSERT_NE(ui.editor(), nullptr);
  EXPECT_EQ(ui.editor()->edit.text, "");
  // Escape gives up the empty field and the paint removes it, so the cases below start without an
  // editor.
  host.key(ui::kKeyEscape);
  paint();

  struct Case {
    const char* typed;
    std::optional<double> expected; // none: nothing changes
  };
  // A comma works as the decimal point and text after the number is dropped. Finite numbers too
  // small for a size are raised to 0.1, while text without a number and values that are not finite
  // change nothing.
  const Case cases[] = {{"24", 24},  {"12,5", 12.5}, {"7px", 7},  {"0", 0.1},  {"-3", 0.1},
                        {"abc", {}}, {"", {}},       {"nan", {}}, {"inf", {}}, {"1e999", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case starts from mixed sizes again, because the one before may have made them equal.
    // The steps are counted after this, as the write can record one itself.
    setRuns({run(0, 1, sized(12)), run(3, 4, sized(20))});
    const std::size_t steps = ctx.doc().history().size();
    type(Kind::Size, c.typed);
    if (!c.expected) {
      EXPECT_EQ(ctx.doc().history().size(), steps);
      EXPECT_EQ(styleAt(0).size, 12);
      continue;
    }
    ASSERT_EQ(ctx.doc().history().size(), steps + 1);
    EXPECT_EQ(ctx.doc().history().back().name, "Change Character Size");
    // These are the first bytes of the three marked characters. Byte 1 had no size of its own
    // before, so the typed number also reaches characters that inherited theirs.
    for (std::size_t i : {0u, 1u, 3u})
      EXPECT_EQ(styleAt(i).size, *c.expected) << i;
    EXPECT_FALSE(styleAt(4).size.has_value()); // past the marks
  }
}

TEST_F(CharStyleTest, ScrubsMoveByTheirRateAndModifiersAsOneStep) {
  // Takes the window slot for this test, so the requests for an unbounded drag are counted here.
  testing::RecordingWindow counting{quiet.windowSlot()};
  mark({{0, 1}});
  // Read before any override exists, so this is the inherited size that a scrub starts from.
  const double base = core::textStyleAt(*ctx.doc().project.findLayer(comp, layer), 0).size;
  struct Case {
    int kind;
    float dx;
    int mods;
    double delta;
  };
  // Tracking moves 2 per pixel, sizes and the baseline shift 0.5. Shift multiplies by ten and Ctrl
  // divides by ten, so 10 pixels give 20, 200 or 2; with both held Shift wins.
  const Case cases[] = {
      {Kind::Tracking, 10, 0, 20},
      {Kind::Tracking, 10, ui::kModShift, 200},
      {Kind::Tracking, 10, ui::kModCtrl, 2},
      {Kind::Tracking, 10, ui::kModShift | ui::kModCtrl, 200},
      {Kind::Size, 10, 0, 5},
      {Kind::BaselineShift, -10, 0, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 100 + c.mods);
    // Without overrides each scrub starts from the inherited value, not from the result of the
    // case before.
    ASSERT_TRUE(ctx.doc().setCharStyles(comp, layer, {}, "Clear") || runs().empty());
    const std::size_t steps = ctx.doc().history().size();
    const int starts = counting.relativeMouseStarts;
    scrub(c.kind, c.dx, c.mods);
    EXPECT_EQ(counting.relativeMouseStarts, starts + 1); // the window's unbounded drag
    const core::CharStyle s = styleAt(0);
    const double start = c.kind == Kind::Size ? base : 0;
    // An unset value becomes -1, which no case expects, so a scrub that wrote nothing fails.
    const double now = c.kind == Kind::Size       ? s.size.value_or(-1)
                       : c.kind == Kind::Tracking ? s.tracking.value_or(-1)
                                                  : s.baselineShift.value_or(-1);
    EXPECT_DOUBLE_EQ(now, start + c.delta);
    EXPECT_FALSE(styleAt(1).tracking.has_value() || styleAt(1).size.has_value());
    ASSERT_EQ(ctx.doc().history().size(), steps + 1);
    EXPECT_EQ(ctx.doc().history().back().name, CharStyleUi::stepName(c.kind));
    // The release has closed the group that joins the moves into one step; left open, later edits
    // would join it as well.
    EXPECT_EQ(ctx.doc().groupDepth(), 0);
  }

  // Far to the left a size stops at 0.1; back at the press point it is the
  // size of the press again, now as an override.
  scrub(Kind::Size, -4000);
  EXPECT_DOUBLE_EQ(styleAt(0).size.value_or(-1), 0.1);
  ASSERT_TRUE(ctx.doc().setCharStyles(comp, layer, {}, "Clear") || runs().empty());
  paint();
  const CharStyleUi::Row* r = rowOf(Kind::Size);
  ASSERT_TRUE(ui.mouseDown(ctx, at(r->rect.left + 4, r->rect.top + 4)));
  // 36 pixels to the right add 18. The next move is back at the press point and gives the starting
  // size exactly, because the value follows the distance from the press.
  ui.mouseMove(ctx, at(r->rect.left + 40, r->rect.top + 4));
  ui.mouseMove(ctx, at(r->rect.left + 4, r->rect.top + 4));
  ui.mouseUp(ctx);
  EXPECT_DOUBLE_EQ(styleAt(0).size.value_or(-1), base);
  EXPECT_EQ(ui.editor(), nullptr); // a scrub never opens the field
}

TEST_F(CharStyleTest, ColourPickerVisitIsOneStep) {
  mark({{0, 3}});
  paint();
  const CharStyleUi::Row* swatch = rowOf(Kind::Colour);
  ASSERT_NE(swatch, nullptr);
  const std::size_t steps = ctx.doc().history().size();
  ASSERT_TRUE(ui.mouseDown(ctx, at(swatch->rect.left + 3, swatch->rect.top + 3)));
  ui.mouseUp(ctx);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  // The overlay list holds plain widgets, so the cast also checks that it is the colour picker
  // that opened.
  auto* picker = dynamic_cast<ui::ColorPicker*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(picker, nullptr);
  // Calls the picker's callback twice, as two picks in one visit would. Each is written to the
  // document at once, and only the last one remains.
  picker->onChange({1, 0, 0, 1});
  picker->onChange({0, 0.5f, 1, 1});
  EXPECT_EQ(styleAt(0).color, (core::Color{0, 0.5, 1, 1}));
  EXPECT_EQ(styleAt(1).color, (core::Color{0, 0.5, 1, 1}));
  EXPECT_FALSE(styleAt(3).color.has_value());
  // The group ends with the visit, so its depth and the history are checked only after the overlay
  // has closed and the host has painted.
  host.host.closeOverlay();
  host.paint();
  EXPECT_EQ(ctx.doc().groupDepth(), 0);
  ASSERT_EQ(ctx.doc().history().size(), steps + 1);
  EXPECT_EQ(ctx.doc().history().back().name, "Change Character Color");
}

TEST_F(CharStyleTest, AFontPickKeepsAStyleTheFamilyHas) {
  const std::string inherited =
      core::textStyleAt(*ctx.doc().project.findLayer(comp, layer), 0).style;
  mark({{0, 1}});
  struct Case {
    std::vector<std::string> styles;
    std::optional<std::string> expected; // none: stays inherited
  };
  // The inherited style is kept without an override if the new family has it. Otherwise Regular is
  // chosen, and without that the family's first style. The second case depends on the inherited
  // style because that may be Regular itself.
  const Case cases[] = {
      {{"Light", inherited, "Heavy"}, std::nullopt},
      {{"Light", "Regular"}, inherited == "Regular" ? std::nullopt : std::optional("Regular")},
      {{"Light", "Heavy"}, "Light"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ctx.doc().setCharStyles(comp, layer, {}, "Clear") || runs().empty());
    const std::size_t steps = ctx.doc().history().size();
    CharStyleUi::pickFont(ctx, layer, "Fam", c.styles);
    EXPECT_EQ(styleAt(0).font, "Fam");
    EXPECT_EQ(styleAt(0).style, c.expected);
    // Font and style are written together, so one undo takes back both.
    ASSERT_EQ(ctx.doc().history().size(), steps + 1);
    EXPECT_EQ(ctx.doc().history().back().name, "Change Character Font");
  }
}

TEST_F(CharStyleTest, ResetClearsTheMarkedCharactersOrTheWholeText) {
  setRuns({run(0, 8, sized(30))});
  // The mark ends between the two bytes of the second character, so the checks look at the
  // characters on either side, at bytes 0 and 3.
  mark({{0, 2}});
  std::size_t steps = ctx.doc().history().size();
  CharStyleUi::reset(ctx, layer);
  EXPECT_FALSE(styleAt(0).size.has_value());
  EXPECT_EQ(styleAt(3).size, 30);
  ASSERT_EQ(ctx.doc().history().size(), steps + 1);
  EXPECT_EQ(ctx.doc().history().back().name, "Reset Character Styling");

  // With no marks left, reset covers the whole text and also clears the rest of the run, which the
  // first reset had kept.
  ctx.textMarking().setMarkedText(ctx.textMarking().markedTextLayer(), {});
  CharStyleUi::reset(ctx, layer);
  EXPECT_TRUE(runs().empty());
  steps = ctx.doc().history().size();
  CharStyleUi::reset(ctx, layer); // nothing was overridden: no step
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

TEST_F(CharStyleTest, OnlyTheLeftButtonOnARowIsTaken) {
  mark({{0, 1}});
  paint();
  const CharStyleUi::Row* r = rowOf(Kind::Size);
  // Both points lie on the size cell, so it is the button that is refused. The third press uses
  // the left button but is above and left of the rows.
  EXPECT_FALSE(ui.mouseDown(ctx, at(r->rect.left + 4, r->rect.top + 4, 0, 3)));
  EXPECT_FALSE(ui.mouseDown(ctx, at(r->rect.left + 4, r->rect.top + 4, 0, 2)));
  EXPECT_FALSE(ui.mouseDown(ctx, at(5, 5)));
  // A refused press leaves nothing behind that a later move could turn into a scrub.
  EXPECT_FALSE(ui.pressed());
}

} // namespace
} // namespace tarn::app
