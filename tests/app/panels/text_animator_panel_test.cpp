// The Text Animator panel's rows, cells, notices and preset buttons as the
// selection of text layers decides them, and what it paints.
#include "core/io/qta_presets.h"
#include "text_animator_fixture.h"
#include "ui/button.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

namespace qta = core::qta;

// The tests share one path: select picks layers, giveSetup puts a setup on one of them, layout or
// paint brings the rows up to date, and row(Id) then finds a cell. Rows are looked up again after
// each layout rather than kept across it. A null row means the cell is left out, which differs
// from one that is there but disabled. In these tests side 0 is In and side 1 is Out.
class TextAnimatorPanelTest : public TextAnimatorTest {};

TEST_F(TextAnimatorPanelTest, TheGridTakesAsManyColumnsAsTheWidthHolds) {
  select({addText("Title")});
  // The content starts 12 in and loses 24 of the width: 69 - 24 = 45 and 158 - 24 = 134. Two cells
  // of 64 with a gap of 6 fill 134 exactly, while a single column takes the whole 45.
  struct Case {
    float panelWidth;
    float cellWidth;
    bool sideBySide;
  };
  // Content width 45 gives one column; 134 (w + 6 = 140) two of 64.
  for (const Case& c : {Case{69, 45, false}, Case{158, 64, true}}) {
    makePanel(c.panelWidth);
    const auto* delay = row(Id::Delay);
    const auto* per = row(Id::DelayPer);
    ASSERT_TRUE(delay && per);
    EXPECT_FLOAT_EQ(delay->rect.width(), c.cellWidth) << c.panelWidth;
    EXPECT_FLOAT_EQ(delay->rect.left, 12);
    // Equal tops mean the two cells share a line. The second then starts at 12 + 64 + 6 = 82; in
    // one column it starts 46 below the first.
    EXPECT_EQ(delay->rect.top == per->rect.top, c.sideBySide) << c.panelWidth;
    if (c.sideBySide) {
      EXPECT_FLOAT_EQ(per->rect.left, 12 + 64 + 6);
    } else {
      EXPECT_FLOAT_EQ(per->rect.top, delay->rect.top + 46);
    }
    EXPECT_FLOAT_EQ(delay->valueRect.top, delay->rect.top + 16);
  }
}

TEST_F(TextAnimatorPanelTest, WithoutATextLayerEverythingIsDisabledAndShowsTheDefaults) {
  // A layer is selected here, but not a text layer, so the panel must tell this apart from a
  // usable selection instead of just testing for an empty one.
  select({addLayer("Solid")});
  layout();
  EXPECT_FALSE(panel->selectHintRect().isEmpty());
  EXPECT_FALSE(panel->removeButton()->enabled);
  ASSERT_FALSE(panel->rows().empty());
  for (const auto& r : panel->rows()) {
    if (r.kind == RowKind::Header) continue;
    EXPECT_FALSE(r.enabled) << r.label;
  }
  // The disabled cells still show values, taken from the default In side because no layer can
  // supply them.
  const qta::Side defaults = qta::defaultSetup().in;
  EXPECT_EQ(panel->valueText(Id::Follower), qta::orderNames()[std::size_t(defaults.follower)]);
  // -1 stands for no current preset: with no text layer there is nothing to compare, whatever the
  // cells show.
  EXPECT_EQ(panel->currentBuiltinPreset(), -1);

  // The same panel must come back to life when a text layer is selected, without being made anew.
  select({addText("Title")});
  layout();
  EXPECT_TRUE(panel->selectHintRect().isEmpty());
  EXPECT_TRUE(panel->removeButton()->enabled);
  EXPECT_TRUE(row(Id::Follower)->enabled);
}

TEST_F(TextAnimatorPanelTest, MixedFollowersKeepTheDelayCellsEnabled) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup none = qta::defaultSetup(), letter = qta::defaultSetup();
  // The two setups differ on the Out side in follower and delay but keep the same default
  // delayPer, so one selection gives both mixed and agreeing cells.
  none.out.follower = qta::kFollowerNone;
  letter.out.follower = 0;
  none.out.delay = 1;
  letter.out.delay = 3;
  giveSetup(a, none);
  giveSetup(b, letter);
  // The differences lie on the Out side, so on the In side both layers would look alike and
  // nothing would be mixed.
  panel->showSide(1);

  select({a});
  layout();
  EXPECT_EQ(panel->valueText(Id::Follower), "None");
  // With no follower on the one selected layer a delay has nothing to act on, so both delay cells
  // are off.
  EXPECT_FALSE(row(Id::Delay)->enabled);
  EXPECT_FALSE(row(Id::DelayPer)->enabled);

  select({a, b});
  layout();
  EXPECT_TRUE(panel->isMixed(Id::Follower));
  EXPECT_EQ(panel->valueText(Id::Follower), "Mixed");
  // A mixed number shows a dash, while a mixed choice such as the follower shows the word "Mixed".
  EXPECT_EQ(panel->valueText(Id::Delay), "\u2014");
  EXPECT_EQ(panel->valueText(Id::DelayPer), "Letter"); // the same on both
  // One selected layer with a follower is enough to keep the delay cells usable, even though the
  // other has none.
  EXPECT_TRUE(row(Id::Delay)->enabled);
  EXPECT_TRUE(row(Id::DelayPer)->enabled);
}

TEST_F(TextAnimatorPanelTest, TheChannelDecidesTheStartCellAndFrequency) {
  const core::ObjectId text = addText("Title");
  select({text});
  struct Case {
    int channel;
    int side;
    RowKind start;
    std::string label;
    bool frequency;
  };
  // The side gives the word and the channel the unit: channel 8 on side 1 reads "End px", channel
  // 0 on side 0 "Start %". Channel 7 swaps the number for a colour swatch.
  const std::vector<Case> cases = {
      {0, 0, RowKind::Number, "Start %", false}, {7, 0, RowKind::Swatch, "Start", false},
      {8, 1, RowKind::Number, "End px", false},  {1, 0, RowKind::Number, "Start", true},
      {3, 1, RowKind::Number, "End x", true},    {6, 0, RowKind::Number, "Start \u00b0", true},
  };
  for (const Case& c : cases) {
    panel->showSide(c.side);
    panel->showChannel(c.channel);
    layout();
    const auto* start = row(Id::Start);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->kind, c.start) << c.channel;
    EXPECT_EQ(start->label, c.label) << c.channel;
    // For channels without a frequency the row is absent altogether, not merely disabled.
    EXPECT_EQ(row(Id::Frequency) != nullptr, c.frequency) << c.channel;
    EXPECT_EQ(row(Id::Enable)->label, "Enable " + std::string(qta::channelLabel(c.channel)));
  }
}

TEST_F(TextAnimatorPanelTest, AnOffChannelDisablesItsCellsAndTheCurveGatesDampingAndFrequency) {
  const core::ObjectId text = addText("Title");
  select({text});
  // The rows describe the channel on show, so it has to be the one whose params entry is changed
  // below.
  panel->showChannel(2); // Y Position
  qta::Setup setup = qta::defaultSetup();
  setup.in.params[2].on = false;
  giveSetup(text, setup);
  layout();
  for (Id id : {Id::Start, Id::Duration, Id::Curve, Id::Damping, Id::Frequency})
    EXPECT_FALSE(row(id)->enabled) << int(id);
  // The Enable cell has to stay usable, or a channel that is off could not be switched on again
  // from the panel.
  EXPECT_TRUE(row(Id::Enable)->enabled);

  struct Case {
    int curve;
    bool damping, frequency;
  };
  // Curve 1 uses neither value, curve 2 only damping and curve 3 both. The Frequency row stays in
  // place throughout, since the channel decides its presence and the curve only its enabled state.
  for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{3, true, true}}) {
    setup.in.params[2].on = true;
    setup.in.params[2].curve = c.curve;
    giveSetup(text, setup);
    layout();
    EXPECT_TRUE(row(Id::Start)->enabled);
    EXPECT_EQ(row(Id::Damping)->enabled, c.damping) << c.curve;
    EXPECT_EQ(row(Id::Frequency)->enabled, c.frequency) << c.curve;
  }
}

TEST_F(TextAnimatorPanelTest, ZPositionNeedsEverySelectedLayerInThreeD) {
  const core::ObjectId flat = addText("Flat"), deep = addText("Deep");
  ASSERT_TRUE(ctx.doc().setLayerThreeD(comp, deep, true, 0));
  panel->showChannel(9);
  select({deep});
  layout();
  EXPECT_TRUE(panel->notice3DRect().isEmpty());
  EXPECT_TRUE(row(Id::Enable)->enabled);

  // One flat layer among the selected ones is enough to disable the channel's cells, although the
  // other layer is in 3D.
  select({flat, deep});
  layout();
  EXPECT_FALSE(panel->notice3DRect().isEmpty());
  // The notice takes its own space above the cells; an overlap would cover the Enable cell.
  EXPECT_LE(panel->notice3DRect().bottom, row(Id::Enable)->rect.top);
  EXPECT_FALSE(row(Id::Enable)->enabled);
  EXPECT_FALSE(row(Id::Start)->enabled);
}

TEST_F(TextAnimatorPanelTest, SpokenTimingOnlyForWordsOnTheInSideWithSpokenWords) {
  const core::ObjectId text = addText("Title");
  select({text});
  qta::Setup words = qta::defaultSetup();
  // Both sides follow words, so when the row vanishes after the switch to Out, the side alone can
  // be the cause.
  words.in.follower = 1;
  words.out.follower = 1;
  giveSetup(text, words);
  layout();
  EXPECT_EQ(row(Id::SpokenTiming), nullptr); // no spoken words yet

  // The words are written straight into the layer, and the panel picks them up at the next layout.
  ctx.doc().project.findLayer(comp, text)->spokenWords = {0.0, 0.4};
  layout();
  EXPECT_NE(row(Id::SpokenTiming), nullptr);
  panel->showSide(1);
  layout();
  EXPECT_EQ(row(Id::SpokenTiming), nullptr);
}

TEST_F(TextAnimatorPanelTest, TheStandardLibraryListsSevenPresetsWithTheSideWordDropped) {
  select({addText("Title")});
  layout();
  // A button's index counts in presetNames, not among the buttons: "Fade Words" is the third
  // button yet has index 3.
  ASSERT_EQ(panel->presetButtons().size(), 7u);
  std::vector<std::string> shown;
  for (const auto& b : panel->presetButtons())
    shown.push_back(
        TextAnimatorPanel::presetDisplayName(qta::presetNames(false)[std::size_t(b.index)]));
  EXPECT_EQ(shown, (std::vector<std::string>{"Reset", "Fade Letter", "Fade Words", "Fade Words Up",
                                             "Fade Words Down", "Elastic Words Up",
                                             "Elastic Words Down"}));
  EXPECT_EQ(TextAnimatorPanel::presetDisplayName("Elastic Out Words Down"), "Elastic Words Down");
  EXPECT_EQ(TextAnimatorPanel::presetDisplayName("Fade In"), "Fade In"); // no space after it
  for (const auto& b : panel->presetButtons()) {
    EXPECT_GT(b.rect.width(), 0);
    EXPECT_FLOAT_EQ(b.rect.height(), 24);
  }
}

TEST_F(TextAnimatorPanelTest, ThePresetTheLayersMatchIsCurrent) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup fade = qta::defaultSetup();
  // The false picks the In side, so the Out side of this setup keeps its defaults.
  qta::applyPresetName(fade, false, "Fade In Words");
  giveSetup(a, fade);
  select({a});
  // The panel was never told which preset was applied: it finds the match by comparing the layer's
  // values with what each preset would make.
  EXPECT_EQ(panel->currentBuiltinPreset(), 3);
  panel->showSide(1);
  EXPECT_EQ(panel->currentBuiltinPreset(), 1); // an untouched Out side is what Reset makes
  panel->showSide(0);

  // Layer B still has its default setup, so the layers disagree and no preset is current. Once B
  // gets the same setup the match returns, without a layout in between.
  select({a, b});
  EXPECT_EQ(panel->currentBuiltinPreset(), -1);
  giveSetup(b, fade);
  EXPECT_EQ(panel->currentBuiltinPreset(), 3);
}

TEST_F(TextAnimatorPanelTest, AnEmptyUserLibraryShowsItsNoteAboveTheButtons) {
  select({addText("Title")});
  panel->showLibrary(1);
  layout();
  EXPECT_TRUE(panel->presetButtons().empty());
  ASSERT_FALSE(panel->emptyLibraryRect().isEmpty());
  EXPECT_TRUE(panel->createButton()->visible);
  EXPECT_LT(panel->emptyLibraryRect().top, panel->createButton()->bounds.top);
  // Creating needs just a text layer, while renaming and deleting need a current user preset,
  // which an empty library cannot have.
  EXPECT_TRUE(panel->createButton()->enabled);
  EXPECT_FALSE(panel->renameButton()->enabled);
  EXPECT_FALSE(panel->deleteButton()->enabled);
  EXPECT_FALSE(panel->nameField()->visible);

  panel->showLibrary(0);
  layout();
  EXPECT_TRUE(panel->emptyLibraryRect().isEmpty());
  EXPECT_FALSE(panel->createButton()->visible);
}

TEST_F(TextAnimatorPanelTest, ScrollingStaysWithinTheContent) {
  select({addText("Title")});
  makePanel();
  ui::MouseEvent wheel = at(100, 100);
  // A negative delta scrolls down. At 100 either way the wheel overshoots the end, so the result
  // shows the clamp and not the step.
  wheel.delta = -100;
  panel->onWheel(wheel);
  EXPECT_EQ(panel->scroll(), 0); // the content is shorter than the panel
  wheel.delta = 5;
  panel->onWheel(wheel);
  EXPECT_EQ(panel->scroll(), 0);

  panel->setBounds({0, 0, kWidth, 200});
  // The largest scroll is the content height less the panel height of 200, which puts the end of
  // the content at the panel's lower edge.
  const float overflow = panel->contentHeight() - 200;
  ASSERT_GT(overflow, 0);
  wheel.delta = -100;
  panel->onWheel(wheel);
  EXPECT_FLOAT_EQ(panel->scroll(), overflow);
  layout();
  // The button lies at 12 when unscrolled and moves up by the scroll. The layout before this is
  // what carries the new scroll into the control's bounds.
  EXPECT_FLOAT_EQ(panel->removeButton()->bounds.top, 12 - overflow);
  wheel.delta = 100;
  panel->onWheel(wheel);
  EXPECT_EQ(panel->scroll(), 0);
}

TEST_F(TextAnimatorPanelTest, TheSwatchShowsTheLayersColourAndTheCurrentPresetIsOutlined) {
  const core::ObjectId text = addText("Title");
  select({text});
  qta::Setup setup = qta::defaultSetup();
  qta::applyPresetName(setup, false, "Fade In Words");
  setup.in.params[7].on = true;
  // In ARGB bytes this is FF FF 80 00, since 0.5 * 255 = 127.5 rounds to 128, or 0x80. The
  // comparison allows for a small rounding difference.
  setup.in.params[7].color = {1, 0.5, 0, 1};
  giveSetup(text, setup);
  panel->showChannel(7);
  paint();
  const auto* swatch = row(Id::Start);
  ASSERT_TRUE(swatch && swatch->kind == RowKind::Swatch);
  const gfx::Point mid = centre(swatch->valueRect);
  EXPECT_TRUE(
      ui::testing::near(ui::testing::pixelAt(*surface, int(mid.x), int(mid.y)), 0xFFFF8000u))
      << std::hex << ui::testing::pixelAt(*surface, int(mid.x), int(mid.y));

  // The colour edit left the side unlike "Fade In Words": no button is current.
  EXPECT_EQ(panel->currentBuiltinPreset(), -1);
  // Starting again from the defaults drops the colour, so that the setup equals the preset once
  // more.
  setup = qta::defaultSetup();
  qta::applyPresetName(setup, false, "Fade In Words");
  giveSetup(text, setup);
  paint();
  const int current = panel->currentBuiltinPreset();
  ASSERT_EQ(current, 3);
  const auto& buttons = panel->presetButtons();
  const auto it = std::find_if(buttons.begin(), buttons.end(),
                               [&](const auto& b) { return b.index == current; });
  ASSERT_NE(it, buttons.end());
  // The current button's fill is the control colour, any other the raised one.
  const gfx::Rect& r = it->rect;
  // The sample lies 4 in from the right edge and halfway down the 24 high button, inside the
  // outline and away from the middle.
  const std::uint32_t fill = ui::testing::pixelAt(*surface, int(r.right) - 4, int(r.top) + 12);
  EXPECT_TRUE(ui::testing::near(fill, ui::testing::overBlack(ui::theme().control)))
      << std::hex << fill;
  // Either end of the list will do for comparison, as long as it is not the current button.
  const gfx::Rect& other =
      buttons.front().index == current ? buttons.back().rect : buttons.front().rect;
  const std::uint32_t otherFill =
      ui::testing::pixelAt(*surface, int(other.right) - 4, int(other.top) + 12);
  EXPECT_TRUE(ui::testing::near(otherFill, ui::testing::overBlack(ui::theme().raised)))
      << std::hex << otherFill;
}

} // namespace
} // namespace tarn::app::testing
