// The Text Animator panel's input: number drags and typed entry, switches,
// menus, the colour picker, presets and Remove, each edit one named step.
#include "core/io/qta_presets.h"
#include "text_animator_fixture.h"
#include "ui/color_picker.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

namespace qta = core::qta;

// Plays mouse, key and text events through the control host to a Text Animator panel and checks
// the setups stored on the layers, the undo history and the panel's own state. A test usually
// stores a setup, selects layers and lays the panel out, then looks up a row and presses the
// middle of its value. Layout has to follow a change of selection, because presses aim at the
// rectangles it leaves behind. Storing a setup may itself add history, so step counts are taken
// just before the input under test.
class TextAnimatorInputTest : public TextAnimatorTest {
protected:
  // One text layer, selected, whose In side has the given delay.
  core::ObjectId oneLayerWithDelay(double delay) {
    const core::ObjectId text = addText("Title");
    qta::Setup setup = qta::defaultSetup();
    setup.in.delay = delay;
    giveSetup(text, setup);
    select({text});
    layout();
    return text;
  }

  bool dispatch(ui::EventKind kind, gfx::Point p, int mods = 0) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.mods = mods;
    e.button = kind == ui::EventKind::MouseMove ? 0 : 1;
    return host->host.dispatch(e);
  }

  // A press at p, moves by each dx in turn, and the release at the last place.
  void drag(gfx::Point p, const std::vector<float>& moves, int mods = 0) {
    dispatch(ui::EventKind::MouseDown, p, mods);
    float x = p.x;
    for (float dx : moves) {
      // Offsets count from the press, not from the previous move: {3, 5, 7} ends 7 points away,
      // not 15.
      x = p.x + dx;
      dispatch(ui::EventKind::MouseMove, {x, p.y}, mods);
    }
    dispatch(ui::EventKind::MouseUp, {x, p.y}, mods);
  }

  // Sends the whole string as one event through the host, so a field must have taken focus
  // beforehand.
  void type(const std::string& text) {
    ui::InputEvent e;
    e.kind = ui::EventKind::TextInput;
    e.text = text;
    host->host.dispatch(e);
  }

  // Looks at the topmost overlay only; the cast gives null when that is something else, such as
  // the colour picker.
  ui::Menu* openMenu() const {
    if (host->host.overlays().empty()) return nullptr;
    return dynamic_cast<ui::Menu*>(host->host.overlays().back().widget.get());
  }
  int menuIndex(const ui::Menu& menu, const std::string& label) const {
    for (std::size_t i = 0; i < menu.items.size(); ++i)
      if (menu.items[i].label == label) return static_cast<int>(i);
    return -1;
  }
  // Opens a dropdown row's menu and chooses the item with this label.
  void choose(Id id, const std::string& label) {
    // An earlier choice may have changed which rows there are, so the rectangles are refreshed
    // before the lookup.
    layout();
    const auto* r = row(id);
    // A failed ASSERT returns from this helper alone; the calling test continues with its own
    // checks.
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(dispatch(ui::EventKind::MouseDown, centre(r->valueRect)));
    dispatch(ui::EventKind::MouseUp, centre(r->valueRect));
    ui::Menu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const int i = menuIndex(*menu, label);
    ASSERT_GE(i, 0) << label;
    menu->activate(i);
  }

  std::size_t steps() const { return ctx.doc().history().size(); }
};

TEST_F(TextAnimatorInputTest, DraggingDelayFollowsSpeedAndQuantumAndStopsAtTheRange) {
  struct Case {
    const char* name;
    std::vector<float> moves;
    int mods;
    double expected;
  };
  // From 2.0 a plain drag adds 0.1 per point: 7 points give 2.7. Shift adds 1 per point (9.0) and
  // Ctrl 0.01 (2.07); with both held the result is that of Shift. 500 points to the left would
  // give -48, which stops at 0.
  const std::vector<Case> cases = {
      {"plain", {3, 5, 7}, 0, 2.7},      {"shift", {7}, ui::kModShift, 9.0},
      {"ctrl", {7}, ui::kModCtrl, 2.07}, {"shift and ctrl", {7}, ui::kModShift | ui::kModCtrl, 9.0},
      {"far left", {-20, -500}, 0, 0.0},
  };
  const core::ObjectId text = oneLayerWithDelay(2.0);
  for (const Case& c : cases) {
    // Each case starts again from 2.0, and the step count is read after this write so that it
    // covers the drag alone.
    qta::Setup start = qta::defaultSetup();
    start.in.delay = 2.0;
    giveSetup(text, start);
    window->relativeMouseStarts = 0;
    const std::size_t before = steps();
    drag(centre(row(Id::Delay)->valueRect), c.moves, c.mods);
    EXPECT_NEAR(setupOf(text).in.delay, c.expected, 1e-9) << c.name;
    EXPECT_EQ(steps(), before + 1) << c.name;
    EXPECT_EQ(ctx.history().undoLabel(), "Text Animator") << c.name;
    EXPECT_EQ(window->relativeMouseStarts, 1) << c.name;
    EXPECT_EQ(panel->editRow(), -1) << c.name;
    // An undo group left open would swallow the next edits into this step.
    EXPECT_EQ(ctx.doc().groupDepth(), 0) << c.name;
  }
}

TEST_F(TextAnimatorInputTest, APressWithoutADragOpensTypedEntry) {
  const core::ObjectId text = oneLayerWithDelay(2.0);
  const std::size_t before = steps();
  // Offsets of up to 2 points either way still count as a click, so the value stays and the field
  // opens.
  drag(centre(row(Id::Delay)->valueRect), {1, 2, -2});
  EXPECT_EQ(setupOf(text).in.delay, 2.0);
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(window->relativeMouseStarts, 0);
  ASSERT_GE(panel->editRow(), 0);
  EXPECT_EQ(panel->rows()[std::size_t(panel->editRow())].id, Id::Delay);
  EXPECT_TRUE(panel->valueField()->visible);
  EXPECT_TRUE(panel->valueField()->isFocused());
  EXPECT_EQ(panel->valueField()->text(), "2.0");
  EXPECT_EQ(panel->valueField()->bounds, row(Id::Delay)->valueRect);
}

TEST_F(TextAnimatorInputTest, TypedNumbersAreReadLeniently) {
  struct Case {
    Id id;
    std::string typed;
    double expected; // the stored delay or Opacity duration
    bool recorded;
  };
  // A comma counts as a decimal point, text after the number is ignored and hexadecimal is read.
  // Delay takes -3 although a drag stops at 0, while a Duration of 0 becomes 1. Unreadable text
  // and 1e999, which overflows a double, leave the 2 in place with no step.
  const std::vector<Case> cases = {
      {Id::Delay, "1,5", 1.5, true},
      {Id::Delay, "-3", -3, true},
      {Id::Delay, " 12.5 frames", 12.5, true},
      {Id::Delay, "0x10", 16, true},
      {Id::Delay, "abc", 2, false},
      {Id::Delay, "1e999", 2, false},
      {Id::Duration, "0", 1, true},
      {Id::Duration, "250", 250, true},
  };
  const core::ObjectId text = oneLayerWithDelay(2.0);
  for (const Case& c : cases) {
    qta::Setup on = qta::defaultSetup();
    on.in.delay = 2.0;
    on.in.params[0].on = true;
    giveSetup(text, on);
    layout();
    const std::size_t before = steps();
    const gfx::Point p = centre(row(c.id)->valueRect);
    dispatch(ui::EventKind::MouseDown, p);
    dispatch(ui::EventKind::MouseUp, p);
    ASSERT_TRUE(panel->valueField()->isFocused()) << c.typed;
    // The field opens with the current value in it, which would otherwise mix with the typed text.
    panel->valueField()->setText("");
    type(c.typed);
    EXPECT_TRUE(host->key(ui::kKeyEnter)) << c.typed;
    const qta::Side in = setupOf(text).in;
    EXPECT_DOUBLE_EQ(c.id == Id::Delay ? in.delay : in.params[0].duration, c.expected) << c.typed;
    EXPECT_EQ(steps(), before + (c.recorded ? 1 : 0)) << c.typed;
    EXPECT_EQ(panel->editRow(), -1);
    EXPECT_FALSE(panel->valueField()->visible);
  }
}

TEST_F(TextAnimatorInputTest, EscapeDropsTypedEntryAndSwitchingTheSideAppliesIt) {
  const core::ObjectId text = oneLayerWithDelay(2.0);
  const gfx::Point p = centre(row(Id::Delay)->valueRect);
  dispatch(ui::EventKind::MouseDown, p);
  dispatch(ui::EventKind::MouseUp, p);
  panel->valueField()->setText("8");
  host->key(ui::kKeyEscape);
  EXPECT_EQ(setupOf(text).in.delay, 2.0);
  EXPECT_EQ(panel->editRow(), -1);
  EXPECT_FALSE(panel->valueField()->visible);

  dispatch(ui::EventKind::MouseDown, p);
  dispatch(ui::EventKind::MouseUp, p);
  panel->valueField()->setText("6");
  // Calls the switch's handler directly. The open entry must be stored while the In side is still
  // the target; were the side changed first, the 6 would land in Out.
  panel->sideSwitch()->onChange(1);
  EXPECT_EQ(setupOf(text).in.delay, 6.0);
  EXPECT_EQ(setupOf(text).out, qta::defaultSetup().out);
  EXPECT_EQ(panel->side(), 1);
}

TEST_F(TextAnimatorInputTest, APaintAfterTheFieldLostFocusAppliesTheEntry) {
  const core::ObjectId text = oneLayerWithDelay(2.0);
  const gfx::Point p = centre(row(Id::Delay)->valueRect);
  EXPECT_EQ(panel->cursorAt(p), 1); // a number box scrubs sideways
  dispatch(ui::EventKind::MouseDown, p);
  dispatch(ui::EventKind::MouseUp, p);
  ASSERT_TRUE(panel->valueField()->isFocused());
  panel->valueField()->setText("4,25");
  paint();
  EXPECT_EQ(setupOf(text).in.delay, 2.0); // still focused: nothing yet
  // Focus goes away without Enter or Escape, so the panel gets no key to act on and the next paint
  // stores the entry.
  host->host.setFocus(nullptr);
  paint();
  EXPECT_EQ(setupOf(text).in.delay, 4.25);
  EXPECT_EQ(panel->editRow(), -1);
  EXPECT_FALSE(panel->valueField()->visible);
}

TEST_F(TextAnimatorInputTest, TypedEntryOnAMixedValueOpensEmpty) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup one = qta::defaultSetup(), three = qta::defaultSetup();
  one.in.delay = 1;
  three.in.delay = 3;
  giveSetup(a, one);
  giveSetup(b, three);
  select({a, b});
  layout();
  const gfx::Point p = centre(row(Id::Delay)->valueRect);
  dispatch(ui::EventKind::MouseDown, p);
  dispatch(ui::EventKind::MouseUp, p);
  EXPECT_TRUE(panel->valueField()->visible);
  // The layers hold 1 and 3, and showing either would suggest a shared value.
  EXPECT_EQ(panel->valueField()->text(), "");
}

TEST_F(TextAnimatorInputTest, ADragOnMixedDelaysCountsFromTheFirstLayer) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup one = qta::defaultSetup(), three = qta::defaultSetup();
  one.in.delay = 1;
  three.in.delay = 3;
  giveSetup(a, one);
  giveSetup(b, three);
  select({a, b});
  layout();
  ASSERT_EQ(panel->valueText(Id::Delay), "\u2014");
  // Read from the selection's own order rather than assumed to be A.
  const double first = setupOf(ctx.selecting().selectedLayers().front()).in.delay;
  drag(centre(row(Id::Delay)->valueRect), {5});
  // Five points add 0.5 to the first layer's delay and both layers get the result: starting from 1
  // that is 1.5 for both, not 1.5 and 3.5.
  EXPECT_DOUBLE_EQ(setupOf(a).in.delay, first + 0.5);
  EXPECT_DOUBLE_EQ(setupOf(b).in.delay, first + 0.5);
  ctx.history().undo();
  EXPECT_EQ(setupOf(a).in.delay, 1.0);
  EXPECT_EQ(setupOf(b).in.delay, 3.0);
}

TEST_F(TextAnimatorInputTest, ADragInsideAnotherOpenGroupRecordsThere) {
  const core::ObjectId text = oneLayerWithDelay(2.0);
  const std::size_t before = steps();
  ctx.doc().beginUndoGroup("Outer Edit");
  drag(centre(row(Id::Delay)->valueRect), {4, 9});
  // The panel has closed its own part of the edit; the group still open is the outer one, which it
  // must not end.
  EXPECT_EQ(ctx.doc().groupDepth(), 1);
  EXPECT_FALSE(panel->dragGroupOpen());
  ctx.doc().endUndoGroup();
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(ctx.history().undoLabel(), "Outer Edit");
  EXPECT_NEAR(setupOf(text).in.delay, 2.9, 1e-9);
}

TEST_F(TextAnimatorInputTest, AMixedSwitchTurnsOnForAllThenOffForAll) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup on = qta::defaultSetup(), off = qta::defaultSetup();
  on.in.params[0].on = true;
  off.in.params[0].on = false;
  giveSetup(a, on);
  giveSetup(b, off);
  select({a, b});
  layout();
  ASSERT_TRUE(panel->isMixed(Id::Enable));
  const gfx::Rect r = row(Id::Enable)->rect;
  // The label's end of the row takes the press as well as the switch.
  const gfx::Point onLabel{r.right - 10, (r.top + r.bottom) / 2};
  // One layer is on and the other off. Flipping each would just swap them, so a mixed switch first
  // turns on for both; the next press, with both on, turns them off.
  dispatch(ui::EventKind::MouseDown, onLabel);
  dispatch(ui::EventKind::MouseUp, onLabel);
  EXPECT_TRUE(setupOf(a).in.params[0].on);
  EXPECT_TRUE(setupOf(b).in.params[0].on);
  EXPECT_EQ(ctx.history().undoLabel(), "Text Animator");
  layout();
  dispatch(ui::EventKind::MouseDown, onLabel);
  dispatch(ui::EventKind::MouseUp, onLabel);
  EXPECT_FALSE(setupOf(a).in.params[0].on);
  EXPECT_FALSE(setupOf(b).in.params[0].on);
}

TEST_F(TextAnimatorInputTest, ChoosingAChannelRecordsNothing) {
  const core::ObjectId text = addText("Title");
  select({text});
  const std::size_t before = steps();
  choose(Id::Parameter, "Color");
  EXPECT_EQ(steps(), before);
  // Looking at another channel must not create an animator on the layer.
  EXPECT_FALSE(layerOf(text).textAnimator.has_value());
  // Channel 7 is Color, although the menu lists it at index 8, so a menu position is not a channel
  // number. The Out side keeps its own channel and stays at 0.
  EXPECT_EQ(panel->channel(0), 7);
  EXPECT_EQ(panel->channel(1), 0);
  layout();
  EXPECT_EQ(row(Id::Start)->kind, RowKind::Swatch);
}

TEST_F(TextAnimatorInputTest, TheParameterMenuMarksChannelsOnForEveryLayer) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup both = qta::defaultSetup(), first = qta::defaultSetup();
  both.in.params[1].on = both.in.params[2].on = true;
  first.in.params[1].on = true;
  first.in.params[2].on = false;
  giveSetup(a, both);
  giveSetup(b, first);
  select({a, b});
  layout();
  dispatch(ui::EventKind::MouseDown, centre(row(Id::Parameter)->valueRect));
  ui::Menu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  for (const auto& item : menu->items)
    labels.push_back(item.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Opacity", "X Position", "Y Position", "Z Position", "Size",
                                      "X Rotation", "Y Rotation", "Z Rotation", "Color", "Blur"}));
  // Channel 1 is on in both layers, channel 2 in A alone, so just the first is marked. The mark is
  // separate from checked, which shows the channel being edited.
  EXPECT_EQ(menu->items[1].on, std::optional<bool>(true));
  EXPECT_EQ(menu->items[2].on, std::optional<bool>(false));
  EXPECT_TRUE(menu->items[0].checked);
}

TEST_F(TextAnimatorInputTest, MenuChoicesWriteOneStepAndTheCurrentDefaultWritesNone) {
  const core::ObjectId text = addText("Title");
  select({text});
  const std::size_t before = steps();
  const std::string current = qta::orderNames()[std::size_t(qta::defaultSetup().in.follower)];
  // The layer has no animator yet; choosing what the default already says must not give it one.
  choose(Id::Follower, current);
  EXPECT_EQ(steps(), before);
  EXPECT_FALSE(layerOf(text).textAnimator.has_value());

  choose(Id::Follower, "Random Word");
  EXPECT_EQ(setupOf(text).in.follower, 4);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(ctx.history().undoLabel(), "Text Animator");
  ASSERT_TRUE(layerOf(text).textAnimator.has_value());

  choose(Id::DelayPer, "per Follower");
  EXPECT_EQ(setupOf(text).in.delayPer, 0);
  panel->showChannel(1);
  // Starts from the stored setup, so the follower and delay choices above survive.
  qta::Setup s = setupOf(text);
  s.in.params[1].on = true;
  giveSetup(text, s);
  // The curve belongs to the channel on show, hence showChannel(1) earlier and the check of
  // params[1].
  choose(Id::Curve, "Ease Out Elastic");
  EXPECT_EQ(setupOf(text).in.params[1].curve, 3);
}

TEST_F(TextAnimatorInputTest, ColourChangesWhileThePickerIsOpenAreOneStep) {
  const core::ObjectId text = addText("Title");
  select({text});
  qta::Setup s = qta::defaultSetup();
  s.in.params[7].on = true;
  giveSetup(text, s);
  panel->showChannel(7);
  layout();
  const std::size_t before = steps();
  ASSERT_TRUE(dispatch(ui::EventKind::MouseDown, centre(row(Id::Start)->valueRect)));
  ASSERT_FALSE(host->host.overlays().empty());
  auto* picker = dynamic_cast<ui::ColorPicker*>(host->host.overlays().back().widget.get());
  ASSERT_NE(picker, nullptr);
  // The press opens an undo group that stays open with the picker; both changes fall into it and
  // onDone closes it, which leaves one step with the last colour.
  EXPECT_TRUE(panel->colorGroupOpen());
  picker->onChange({1, 0, 0, 0.2f});
  picker->onChange({0, 1, 0, 0.2f});
  picker->onDone();
  EXPECT_FALSE(panel->colorGroupOpen());
  EXPECT_EQ(ctx.doc().groupDepth(), 0);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(ctx.history().undoLabel(), "Text Animator Color");
  const core::Color c = setupOf(text).in.params[7].color;
  EXPECT_EQ(c, (core::Color{0, 1, 0, 1})); // the picked alpha is not taken
}

TEST_F(TextAnimatorInputTest, RemoveReportsHowManyLayersItCleaned) {
  const core::ObjectId a = addText("A"), b = addText("B"), c = addText("C");
  qta::Setup s = qta::defaultSetup();
  s.in.params[0].on = true;
  giveSetup(a, s);
  giveSetup(b, s);
  select({a, b, c});
  // C is selected but has no animator, so it is not counted.
  panel->removeAnimator();
  EXPECT_EQ(parts.statusLine.text(), "Text Animator removed from 2 layers");
  EXPECT_EQ(ctx.history().undoLabel(), "Remove Text Animator");
  EXPECT_FALSE(layerOf(a).textAnimator.has_value());
  panel->removeAnimator();
  EXPECT_EQ(parts.statusLine.text(), "Nothing to remove");
  giveSetup(c, s);
  panel->removeAnimator();
  EXPECT_EQ(parts.statusLine.text(), "Text Animator removed from 1 layer");
  // A solid is no text layer, so the message asks for a selection instead of reporting nothing to
  // remove.
  select({addLayer("Solid")});
  panel->removeAnimator();
  EXPECT_EQ(parts.statusLine.text(), "Select the text layer(s) to clean up");
}

TEST_F(TextAnimatorInputTest, ABuiltInPresetOnTwoLayersIsUndoneInOneStep) {
  const core::ObjectId a = addText("A"), b = addText("B");
  // B starts with its own delay, so the test can show that the preset overwrites the whole In side
  // and that undo brings the 9 back.
  qta::Setup slow = qta::defaultSetup();
  slow.in.delay = 9;
  giveSetup(b, slow);
  select({a, b});
  layout();
  const auto& buttons = panel->presetButtons();
  // Buttons carry an index into the built-in names; false selects the In side's list here, as true
  // stands for Out in the user preset test.
  const auto fade = std::find_if(buttons.begin(), buttons.end(), [](const auto& btn) {
    return qta::presetNames(false)[std::size_t(btn.index)] == "Fade In Words Up";
  });
  ASSERT_NE(fade, buttons.end());
  const std::size_t before = steps();
  ASSERT_TRUE(dispatch(ui::EventKind::MouseDown, centre(fade->rect)));
  qta::Setup expected = qta::defaultSetup();
  qta::applyPresetName(expected, false, "Fade In Words Up");
  EXPECT_EQ(setupOf(a).in, expected.in);
  EXPECT_EQ(setupOf(b).in, expected.in);
  EXPECT_EQ(setupOf(b).out, slow.out);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(ctx.history().undoLabel(), "Text Animator Preset");
  EXPECT_EQ(panel->currentBuiltinPreset(), fade->index);
  ctx.history().undo();
  EXPECT_FALSE(layerOf(a).textAnimator.has_value());
  EXPECT_EQ(setupOf(b).in.delay, 9);
}

TEST_F(TextAnimatorInputTest, AUserPresetReplacesTheSideAndAButtonPastTheListDoesNothing) {
  qta::Side stored = qta::defaultSide(true);
  stored.follower = 2;
  stored.delay = 4.5;
  stored.params[3].on = true;
  stored.params[3].value = 1.25;
  // Two presets for different sides. With Out on show just Grow gets a button, which the count of
  // 1 below confirms.
  writePresetFile("in,InOnly,0,1,1\nout,Grow," + qta::formatSide(stored, true) + "\n");
  makePanel();
  const core::ObjectId text = addText("Title");
  select({text});
  panel->showSide(1);
  panel->showLibrary(1);
  layout();
  ASSERT_EQ(panel->presetButtons().size(), 1u);
  ASSERT_TRUE(dispatch(ui::EventKind::MouseDown, centre(panel->presetButtons()[0].rect)));
  EXPECT_EQ(setupOf(text).out, stored);
  EXPECT_EQ(ctx.history().undoLabel(), "Text Animator Preset");
  // The index counts the listed presets, not the lines of the file: Grow is on the second line yet
  // is number 0.
  EXPECT_EQ(panel->currentUserPreset(), 0);

  // The button laid out before its preset was deleted points past the list.
  const std::size_t before = steps();
  panel->deleteUserPreset();
  // No layout() follows the deletion, so the old button is still there to press.
  ASSERT_EQ(panel->presetButtons().size(), 1u);
  EXPECT_TRUE(dispatch(ui::EventKind::MouseDown, centre(panel->presetButtons()[0].rect)));
  EXPECT_EQ(steps(), before);
}

TEST_F(TextAnimatorInputTest, WithoutATextLayerPresetsAndRowsTakeNoPress) {
  select({addLayer("Solid")});
  layout();
  ASSERT_FALSE(panel->presetButtons().empty());
  EXPECT_FALSE(panel->onMouseDown(
      at(centre(panel->presetButtons()[0].rect).x, centre(panel->presetButtons()[0].rect).y)));
  EXPECT_FALSE(panel->onMouseDown(
      at(centre(row(Id::Delay)->valueRect).x, centre(row(Id::Delay)->valueRect).y)));
  EXPECT_EQ(panel->pressRow(), -1);
}

TEST_F(TextAnimatorInputTest, EnterAndEscapeDriveTheNameRow) {
  const core::ObjectId text = addText("Title");
  select({text});
  panel->showLibrary(1);
  layout();
  panel->startNameEntry(false);
  ASSERT_TRUE(panel->nameField()->isFocused());
  type("Quick");
  // Enter saves the name as a preset, while Escape below closes the row without adding one.
  EXPECT_TRUE(host->key(ui::kKeyEnter));
  EXPECT_FALSE(panel->nameEntry());
  ASSERT_EQ(panel->userPresets().size(), 1u);
  EXPECT_EQ(panel->userPresets()[0].name, "Quick");

  panel->startNameEntry(false);
  type("Dropped");
  EXPECT_TRUE(host->key(ui::kKeyEscape));
  EXPECT_FALSE(panel->nameEntry());
  EXPECT_EQ(panel->userPresets().size(), 1u);
  EXPECT_EQ(panel->cursorAt({0, 0}), 0);
}

} // namespace
} // namespace tarn::app::testing
