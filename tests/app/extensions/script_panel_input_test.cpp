// Pointer, wheel and key input of extension panels that a host holds as its
// root, driven by synthetic events: the callbacks each press, drag, wheel and
// key sends, the undo steps they make, and the state the panel keeps.
#include "app/extensions/panel_fixture.h"
#include "app/extensions/script_panel_draw.h"
#include "app/state/commands.h"
#include "ui/color_picker.h"
#include "ui/control_fixture.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace script_panel_input_test {
namespace {

using json = nlohmann::json;

// Records every callback as [name, argument] and names the composition after
// the last one, so each call is also a project edit.
constexpr const char* kRecorder = R"JS(
var sent = [];
function rec(name) {
  return function (v) {
    sent.push([name, v === undefined ? null : v]);
    tarn.project.items[0].name = name + ' ' + JSON.stringify(v);
  };
}
globalThis.takeCalls = function () { var c = JSON.stringify(sent); sent = []; return c; };
var changes = 0;
tarn.on('projectChanged', function () { changes++; });
globalThis.projectEvents = function () { return String(changes); };
)JS";

// Puts a script panel into a real host, so events take the host's dispatch path to the panel. The
// recorder script notes each callback and edits the project in it, which lets one test check the
// calls and the undo steps together.
class ScriptPanelInputTest : public ExtensionPanelTest {
protected:
  ScriptPanelInputTest() { addComp("Main"); }

  // A panel whose root column holds `nodes` (JavaScript expressions),
  // rendered and laid out in a 400 × 300 host.
  ScriptPanel* panelOf(const std::string& nodes, const std::string& more = "") {
    // `more` runs after the recorder and before the panel is declared, so it can use rec() and
    // sent.
    auto made =
        folderPanel(std::string(kRecorder) + more +
                    "tarn.ui.panel(function () { return tarn.ui.column([" + nodes + "]); });");
    EXPECT_EQ(made->stopMessage(), "");
    // The host takes ownership on the next line, so this raw pointer is good only until the root
    // is replaced. Another call of panelOf replaces both.
    panel = made.get();
    ui.host.setRoot(std::move(made));
    ui.host.resize(400, 300);
    ui.paint();
    return panel;
  }

  // The root column has the key "r" and a child's key is appended after a slash, so a button in
  // group 'g' is "g/b" here. A missing node throws, which fails the test with the key's name
  // instead of dereferencing null.
  const ScriptPanel::Node& node(const std::string& key) const {
    const ScriptPanel::Node* found = panel->findNode("r/" + key);
    if (!found) throw std::runtime_error("no node " + key);
    return *found;
  }
  gfx::Point centreOf(const std::string& key) const {
    const gfx::Rect& r = node(key).rect;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // The callbacks since the last look, as [name, argument] pairs.
  json calls() { return json::parse(ask(*panel, "takeCalls")); }

  // Moves the pointer to the spot first, as a real mouse would, so the hover state is right when
  // the button goes down. The click count and the modifiers travel in the event itself; 2 clicks
  // stand for a double click.
  bool press(gfx::Point p, int clicks = 1, int mods = 0, int button = 1) {
    ::tarn::ui::InputEvent e;
    e.kind = ::tarn::ui::EventKind::MouseDown;
    e.x = p.x;
    e.y = p.y;
    e.button = button;
    e.clicks = clicks;
    e.mods = mods;
    ui.move(p.x, p.y);
    return ui.host.dispatch(e);
  }
  void moveTo(gfx::Point p, int mods = 0) {
    ::tarn::ui::InputEvent e;
    e.kind = ::tarn::ui::EventKind::MouseMove;
    e.x = p.x;
    e.y = p.y;
    e.mods = mods;
    ui.host.dispatch(e);
  }
  void release(gfx::Point p) { ui.release(p.x, p.y); }
  // `clicks` goes with the press alone; the release carries no count.
  void clickAt(gfx::Point p, int clicks = 1) {
    press(p, clicks);
    release(p);
  }
  // Negative steps scroll towards the end of the content.
  bool wheel(gfx::Point p, float steps) {
    ::tarn::ui::InputEvent e;
    e.kind = ::tarn::ui::EventKind::Wheel;
    e.x = p.x;
    e.y = p.y;
    e.wheelY = steps;
    return ui.host.dispatch(e);
  }
  bool type(const std::string& text) {
    ::tarn::ui::InputEvent e;
    e.kind = ::tarn::ui::EventKind::TextInput;
    e.text = text;
    return ui.host.dispatch(e);
  }

  ::tarn::ui::testing::ControlFixture ui;
  ScriptPanel* panel = nullptr;
};

// Keeps the callbacks' order and drops their arguments, for tests that care only about the
// sequence.
std::vector<std::string> names(const json& calls) {
  std::vector<std::string> out;
  for (const json& c : calls)
    out.push_back(c[0].get<std::string>());
  return out;
}

// Each callback renames the composition outside any group, so the number of expected calls is also
// the number of expected undo steps. The checkbox sends the opposite of its current value, and the
// middle of three tabs is index 1. A label and a disabled button send nothing.
TEST_F(ScriptPanelInputTest, PressesSendTheirTypesCallbackAsOwnSteps) {
  struct Case {
    const char* node;
    const char* key;
    float across; // where in the node, as a fraction of its width
    json expected;
  };
  // json::array is spelled out because a braced pair that starts with a string, nested in another
  // brace, would become an object. That is exactly what {{"clicks", 1}} relies on to give
  // {"clicks": 1}.
  const std::vector<Case> cases = {
      {"tarn.ui.checkbox('On', true, rec('check'), {key: 'n'})", "n", 0.5,
       json::array({json::array({"check", false})})},
      {"tarn.ui.tabs({key: 'n', options: ['a', 'b', 'c'], value: 0, onChange: rec('tab')})", "n",
       0.5, json::array({json::array({"tab", 1})})},
      {"tarn.ui.button('Go', rec('click'), {key: 'n'})", "n", 0.5,
       json::array({json::array({"click", {{"clicks", 1}}})})},
      {"tarn.ui.label('just text', {key: 'n'})", "n", 0.5, json::array()},
      {"tarn.ui.button('Off', rec('click'), {key: 'n', enabled: false})", "n", 0.5, json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    panelOf(c.node);
    const std::size_t before = parts.doc.history().size();
    const gfx::Rect& r = node(c.key).rect;
    clickAt({r.left + r.width() * c.across, (r.top + r.bottom) / 2});
    EXPECT_EQ(calls(), c.expected);
    EXPECT_EQ(parts.doc.history().size(), before + c.expected.size());
    // With no expected call there is no new step whose name could be checked.
    if (!c.expected.empty()) {
      EXPECT_EQ(stepNames().back(), "Demo");
    }
    EXPECT_EQ(panel->pressedKey(), "");
  }
}

// The index comes from the position alone. List rows are 22 pixels high and start 2 below the top:
// 25 pixels down is (25 − 2) ÷ 22, row 1. At 47 the result would be row 2, which does not exist
// among two items, although the list has room for four rows.
TEST_F(ScriptPanelInputTest, TabsAndListsPickByPosition) {
  panelOf("tarn.ui.tabs({key: 't', options: ['a', 'b', 'c'], value: 0, onChange: rec('tab')}),"
          "tarn.ui.list({key: 'l', items: ['x', 'y'], value: -1, rows: 4, onChange: rec('row')})");
  const gfx::Rect tabs = node("t").rect;
  const gfx::Rect list = node("l").rect;
  struct Case {
    gfx::Point at;
    json expected;
  };
  const std::vector<Case> cases = {
      {{tabs.left, tabs.top + 5}, json::array({json::array({"tab", 0})})},
      // The last pixel column still gives the last tab.
      {{tabs.right - 0.01f, tabs.top + 5}, json::array({json::array({"tab", 2})})},
      {{list.left + 5, list.top + 2 + 22 + 1}, json::array({json::array({"row", 1})})},
      // Below the last item: nothing.
      {{list.left + 5, list.top + 2 + 44 + 1}, json::array()},
  };
  for (const Case& c : cases) {
    clickAt(c.at);
    EXPECT_EQ(calls(), c.expected) << c.at.x << "," << c.at.y;
  }
}

// The press only marks the button; the release decides, by whether it lies inside at that moment.
// Where the pointer went in between does not matter.
TEST_F(ScriptPanelInputTest, AButtonClicksOnlyWhenReleasedInside) {
  panelOf("tarn.ui.button('Go', rec('click'), {key: 'b'})");
  const gfx::Point inside = centreOf("b");
  const gfx::Point outside{inside.x, node("b").rect.bottom + 20};

  press(inside);
  EXPECT_EQ(panel->pressedKey(), "r/b");
  moveTo(outside);
  release(outside);
  EXPECT_EQ(calls(), json::array());

  // Dragged off and back: the click counts, with the press's click count.
  press(inside, 2);
  // The count of 2 has to be remembered from the press, since neither the moves nor the release
  // carry one.
  moveTo(outside);
  moveTo(inside);
  release(inside);
  EXPECT_EQ(calls(), json::array({json::array({"click", {{"clicks", 2}}})}));

  // The bottom edge is outside.
  press(inside);
  // The rectangle is half open: its bottom coordinate already belongs to whatever lies below.
  release({inside.x, node("b").rect.bottom});
  EXPECT_EQ(calls(), json::array());
}

// A key goes to the canvas that was clicked last, and reaches the host's keyHook only if the
// canvas does not use it. Clicking a disabled button still takes the focus away, so afterwards
// even "A", which the canvas would use, goes to the shortcuts.
TEST_F(ScriptPanelInputTest, ADisabledNodeTakesKeyFocusFromACanvasButCallsNothing) {
  int shortcuts = 0;
  // Stands in for the application's shortcuts and counts the keys that reach it.
  ui.host.keyHook = [&](const ::tarn::ui::KeyEvent&) {
    ++shortcuts;
    return true;
  };
  // The callback pushes to `sent` itself instead of using rec(), whose function returns nothing
  // and so could not answer true for "A".
  panelOf("tarn.ui.canvas({key: 'c', height: 60, draw: function () {}, onKeyDown: function (k) {"
          "  sent.push(['key', k]); return k.key === 'A'; }}),"
          "tarn.ui.button('Off', rec('click'), {key: 'b', enabled: false})");
  clickAt(centreOf("c"));
  calls();
  EXPECT_EQ(panel->keyFocusKey(), "r/c");

  // Used exactly when the callback answers true; else the shortcuts get it.
  ui.key(::tarn::ui::letterKey('A'), ::tarn::ui::kModShift);
  EXPECT_EQ(shortcuts, 0);
  ui.key(::tarn::ui::letterKey('B'));
  EXPECT_EQ(shortcuts, 1);
  EXPECT_EQ(calls(), json::parse(R"([["key", {"key": "A", "shift": true, "ctrl": false,
                                              "alt": false, "repeat": false}],
                                     ["key", {"key": "B", "shift": false, "ctrl": false,
                                              "alt": false, "repeat": false}]])"));

  clickAt(centreOf("b"));
  EXPECT_EQ(panel->keyFocusKey(), "");
  EXPECT_EQ(panel->pressedKey(), "");
  ui.key(::tarn::ui::letterKey('A'));
  EXPECT_EQ(calls(), json::array());
  // One count from "B", which the canvas declined, and one from the "A" pressed after the focus
  // was lost.
  EXPECT_EQ(shortcuts, 2);
}

// Each position is rounded first and then compared with the value in the tree, not with the last
// value sent. The tree keeps saying 5 throughout, because nothing renders it again during the
// drag.
TEST_F(ScriptPanelInputTest, ASliderWithoutDecimalsSendsWholeNumbersOnlyOnChange) {
  panelOf("tarn.ui.slider({key: 's', value: 5, min: 0, max: 10, decimals: 0,"
          "  onChange: rec('slide')})");
  const gfx::Rect r = node("s").rect; // no label: the control is the whole row
  // The track starts 6 pixels inside the row and ends 62 before its right edge. The fractions
  // below are fractions of this track, so 0.72 means 7.2 on the 0..10 range.
  const float left = r.left + 6, width = r.right - 62 - left;
  const auto at = [&](double f) {
    return gfx::Point{left + static_cast<float>(f) * width, (r.top + r.bottom) / 2};
  };
  const std::size_t before = parts.doc.history().size();
  press(at(0.5)); // at the value: nothing
  moveTo(at(0.52));
  moveTo(at(0.72));
  moveTo(at(0.74)); // 7 again: sent again, since the tree still says 5
  moveTo(at(2));    // past the end: the maximum
  release(at(2));
  const json sent = calls();
  // The press and 0.52 both round to 5 and send nothing; 0.72 and 0.74 give 7 twice, and the
  // overshoot gives 10. The release adds no call.
  ASSERT_EQ(sent.size(), 3u) << sent;
  // A whole number may come back from JSON as an integer or as a floating-point value, so both
  // forms count.
  for (const json& c : sent)
    EXPECT_TRUE(c[1].is_number_integer() || c[1].get<double>() == std::trunc(c[1].get<double>()))
        << c;
  EXPECT_EQ(sent[0][1].get<double>(), 7);
  EXPECT_EQ(sent[2][1].get<double>(), 10);
  // The whole drag is one step named after the extension: no label.
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
}

TEST_F(ScriptPanelInputTest, ASliderWithOutOfRangeDecimalsSendsTheUnroundedValue) {
  // 10^400 and 10^-400 are no scale to round by: the value goes unrounded, never NaN.
  for (const char* decimals : {"400", "-400"}) {
    panelOf(std::string("tarn.ui.slider({key: 's', value: 0, min: 0, max: 10, decimals: ") +
            decimals + ", onChange: rec('slide')})");
    const gfx::Rect r = node("s").rect;
    const float left = r.left + 6, width = r.right - 62 - left;
    // A quarter along the 0..10 range is 2.5, which any rounding to whole numbers would change.
    const gfx::Point quarter{left + 0.25f * width, (r.top + r.bottom) / 2};
    press(quarter);
    release(quarter);
    const json sent = calls();
    ASSERT_EQ(sent.size(), 1u) << decimals << sent;
    // The pointer position is a float, so the value is exact only to a small tolerance.
    EXPECT_NEAR(sent[0][1].get<double>(), 2.5, 1e-4) << decimals;
  }
}

// A pixel is worth 0.1, or 1 with shift: 30 pixels take the value from 1 to 4, or to 31. The 7
// pixels downwards do not count. The label names the step, "Change Size", instead of the
// extension.
TEST_F(ScriptPanelInputTest, NumberDragsStepByPixelsAndShiftTimesTen) {
  struct Case {
    int mods;
    double expected;
  };
  for (const Case c : {Case{0, 4}, Case{::tarn::ui::kModShift, 31}}) {
    panelOf("tarn.ui.number({key: 'n', value: 1, label: 'Size', onChange: rec('num')})");
    const gfx::Point start = centreOf("n");
    const std::size_t before = parts.doc.history().size();
    press(start);
    moveTo({start.x + 30, start.y + 7}, c.mods);
    release({start.x + 30, start.y + 7});
    const json sent = calls();
    ASSERT_EQ(sent.size(), 1u) << sent;
    EXPECT_NEAR(sent[0][1].get<double>(), c.expected, 1e-9);
    EXPECT_EQ(parts.doc.history().size(), before + 1);
    EXPECT_EQ(stepNames().back(), "Change Size");
  }
}

// A double click opens a text field over the number. Enter sends what was typed, reading the
// leading number, so "12px" is 12 and then limited to 3. Text without a number sends nothing, and
// Escape drops the input. `decimals` shapes only the text shown at the start, not the value sent.
TEST_F(ScriptPanelInputTest, TheInlineEditorSendsATypedNumberClampedButNotRounded) {
  struct Case {
    const char* props;
    std::string typed;
    int endKey;
    json expected;
  };
  const std::vector<Case> cases = {
      {"{decimals: 2}", "7.256", ::tarn::ui::kKeyEnter, json::array({json::array({"num", 7.256})})},
      {"{max: 3}", "12px", ::tarn::ui::kKeyEnter, json::array({json::array({"num", 3})})},
      // Crossed bounds give the upper one.
      {"{min: 5, max: 2}", "4", ::tarn::ui::kKeyEnter, json::array({json::array({"num", 2})})},
      {"{}", "abc", ::tarn::ui::kKeyEnter, json::array()},
      {"{}", "9", ::tarn::ui::kKeyEscape, json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    panelOf(
        std::string("tarn.ui.number(Object.assign({key: 'n', value: 2.5, onChange: rec('num')}, ") +
        c.props + "))");
    press(centreOf("n"), 2);
    release(centreOf("n"));
    const auto* editor = dynamic_cast<const ::tarn::ui::TextField*>(panel->editor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(panel->editorKey(), "r/n");
    EXPECT_TRUE(editor->isFocused());
    // The comparison goes through std::string because two char pointers would compare addresses,
    // not text.
    EXPECT_EQ(editor->edit.text, c.props == std::string("{decimals: 2}") ? "2.50" : "2.5");
    const std::size_t before = parts.doc.history().size();
    // Clears the initial text: the caret goes to the end, and eight backspaces are more than the
    // four characters of "2.50".
    ui.key(::tarn::ui::kKeyEnd);
    for (int i = 0; i < 8; ++i)
      ui.key(::tarn::ui::kKeyBackspace);
    type(c.typed);
    ui.key(c.endKey);
    EXPECT_EQ(calls(), c.expected);
    EXPECT_EQ(parts.doc.history().size(), before + c.expected.size());
    // The panel lets go of the editor at once, but the widget stays among its children until the
    // next paint, so it is not destroyed while it is still handling the key.
    EXPECT_EQ(panel->editor(), nullptr);
    EXPECT_EQ(panel->editorKey(), "");
    ui.paint(); // the retired editor goes
    EXPECT_TRUE(panel->children.empty());
  }
}

// The click opens an undo group that outlives its release and ends when the picker goes, so the
// whole pick is one step. The label gives its name, or the extension does without one. If the
// caller already has a group open, the panel joins it and the step keeps the caller's name.
TEST_F(ScriptPanelInputTest, AColourPickIsOneStepUntilItsPickerCloses) {
  struct Case {
    const char* props;
    bool groupOpen;
    std::string step;
  };
  const std::vector<Case> cases = {
      {"{key: 'w', label: 'Tint'}", false, "Change Tint"},
      {"{key: 'w'}", false, "Demo"},
      {"{key: 'w', label: 'Tint'}", true, "Outer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    panelOf(
        std::string("tarn.ui.color(Object.assign({value: '#ff0000', onChange: rec('color')}, ") +
        c.props + "))");
    // Delivers the projectChanged events still waiting, so the count taken next is a steady
    // baseline.
    panel->tickTimers();
    const std::string eventsBefore = ask(*panel, "projectEvents");
    if (c.groupOpen) parts.doc.beginUndoGroup("Outer");
    const std::size_t before = parts.doc.history().size();

    clickAt(centreOf("w"));
    ASSERT_EQ(ui.host.overlays().size(), 1u);
    auto* picker = dynamic_cast<::tarn::ui::ColorPicker*>(ui.host.overlays()[0].widget.get());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->hexText(), "FF0000");
    EXPECT_EQ(parts.doc.groupDepth(), 1); // open after the release
    EXPECT_EQ(panel->dragGroupOpen(), !c.groupOpen);

    // Drag through the picker's square.
    const gfx::Rect square = picker->squareRect();
    press({square.left + 5, square.top + 5});
    for (int i = 1; i <= 4; ++i)
      moveTo({square.left + 5 + 20.0f * i, square.top + 5 + 10.0f * i});
    release({square.left + 85, square.top + 45});
    const json sent = calls();
    ASSERT_GE(sent.size(), 4u) << sent;
    // Whatever form the script used for `value`, here a hex string, the callback gets the colour
    // as four components.
    for (const json& call : sent)
      EXPECT_EQ(call[1].size(), 4u) << call;
    // While the picker is open nothing can be undone and no event goes out.
    EXPECT_FALSE(parts.doc.undo());
    panel->tickTimers();
    EXPECT_EQ(ask(*panel, "projectEvents"), eventsBefore);

    // A click outside closes it; the step ends when the picker goes.
    clickAt({395, 295});
    ui.paint();
    EXPECT_TRUE(ui.host.overlays().empty());
    EXPECT_FALSE(panel->dragGroupOpen());
    EXPECT_EQ(parts.doc.groupDepth(), c.groupOpen ? 1 : 0);
    // The outer group must end before the history is checked, since its step appears only then.
    if (c.groupOpen) parts.doc.endUndoGroup();
    EXPECT_EQ(parts.doc.history().size(), before + 1);
    EXPECT_EQ(stepNames().back(), c.step);
    panel->tickTimers();
    EXPECT_NE(ask(*panel, "projectEvents"), eventsBefore);
  }
}

// Two owners could end the group: the panel when it is destroyed and the picker when it finishes.
// Once the panel has done it, the picker must not end a group again, or it would close one that
// belongs to someone else.
TEST_F(ScriptPanelInputTest, AColourPickerOutlivingItsPanelClosesOnlyThePanelsGroup) {
  panelOf("tarn.ui.color({key: 'w', label: 'Tint', value: '#00ff00', onChange: rec('color')})");
  clickAt(centreOf("w"));
  ASSERT_EQ(ui.host.overlays().size(), 1u);
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  // Replacing the root destroys the panel while the picker stays open as an overlay. `panel`
  // dangles from here on and is not used again.
  ui.host.setRoot(std::make_unique<::tarn::ui::testing::RecordingRoot>());
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  // An unrelated group, opened after the panel's own has ended. Its depth of 1 must survive the
  // picker's closing.
  parts.doc.beginUndoGroup("Later");
  ui.host.closeOverlay();
  ui.paint(); // the picker goes and its done action does nothing
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  parts.doc.endUndoGroup();
}

// The menu shows each option as text, the number 3 included, and ticks the one at index `value`.
// The callback gets the chosen index, 2, not the option's value 3.
TEST_F(ScriptPanelInputTest, ADropdownPicksAnOptionAsItsOwnStep) {
  panelOf("tarn.ui.dropdown({key: 'd', label: 'Mode', options: ['one', 'two', 3], value: 1,"
          "  onChange: rec('pick')})");
  clickAt(centreOf("d"));
  ASSERT_EQ(ui.host.overlays().size(), 1u);
  auto* menu = dynamic_cast<::tarn::ui::Menu*>(ui.host.overlays()[0].widget.get());
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> rows;
  for (const ::tarn::ui::MenuItem& item : menu->items)
    rows.push_back(item.label + (item.checked ? " *" : ""));
  EXPECT_EQ(rows, (std::vector<std::string>{"one", "two *", "3"}));
  EXPECT_GE(menu->bounds.top, node("d").rect.bottom);
  const std::size_t before = parts.doc.history().size();
  const gfx::Rect row = menu->itemRect(2);
  // The pointer moves onto the row before the click, as it would when choosing from a real menu.
  moveTo({row.left + 5, row.top + 5});
  clickAt({row.left + 5, row.top + 5});
  EXPECT_EQ(calls(), json::array({json::array({"pick", 2})}));
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  // The label 'Mode' does not name this step; a single pick carries the extension's name.
  EXPECT_EQ(stepNames().back(), "Demo");
}

// The spacer makes the panel taller than its host, so a wheel event that slipped past the list or
// the canvas would show up in scrollY().
TEST_F(ScriptPanelInputTest, TheWheelScrollsAListOnlyAndElseThePanel) {
  panelOf("tarn.ui.list({key: 'l', items: ['a','b','c','d','e','f','g','h','i','j'], value: -1,"
          "  rows: 3, onChange: rec('row')}),"
          "tarn.ui.canvas({key: 'c', height: 60, draw: function () {}, onWheel: rec('wheel')}),"
          "tarn.ui.spacer(1000)");
  // The largest scroll offset: ten rows of 22 plus 4 pixels of margin make 224, less the visible
  // height. One wheel step is 40, so the eleven steps below ask for 440 and must be stopped here.
  const float most = 10 * 22 + 4 - node("l").rect.height();
  wheel(centreOf("l"), -1);
  EXPECT_EQ(panel->listScroll("r/l"), 40);
  EXPECT_EQ(panel->scrollY(), 0);
  for (int i = 0; i < 10; ++i)
    wheel(centreOf("l"), -1);
  EXPECT_EQ(panel->listScroll("r/l"), most);
  EXPECT_EQ(panel->scrollY(), 0); // at its end the list keeps the wheel

  const gfx::Point canvas = centreOf("c");
  // The canvas has an onWheel callback, so it gets the step count as `delta` and the panel stays
  // where it is.
  wheel(canvas, -2);
  const json sent = calls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1]["delta"], -2);
  EXPECT_EQ(panel->scrollY(), 0);

  wheel({200, 290}, -1); // over the spacer
  EXPECT_EQ(panel->scrollY(), 40);
}

// A group starts open and each click on its header flips it. Closing keeps the children in the
// tree but gives them empty rectangles, so findNode still finds the button. The group itself sends
// no callback.
TEST_F(ScriptPanelInputTest, AGroupHeaderOpensAndClosesItsGroup) {
  panelOf("tarn.ui.group('G', {key: 'g'}, [tarn.ui.button('In', rec('click'), {key: 'b'})])");
  const gfx::Rect header = node("g").rect;
  clickAt({header.left + 20, header.top + 10});
  EXPECT_FALSE(panel->groupIsOpen(*panel->findNode("r/g")));
  EXPECT_TRUE(panel->findNode("r/g/b")->rect.isEmpty());
  clickAt({header.left + 20, header.top + 10});
  EXPECT_TRUE(panel->groupIsOpen(*panel->findNode("r/g")));
  EXPECT_FALSE(panel->findNode("r/g/b")->rect.isEmpty());
  EXPECT_EQ(calls(), json::array());
}

// Button 3 opens a menu on the press and must not mark the button beneath it as pressed, so its
// release cannot turn into a click either.
TEST_F(ScriptPanelInputTest, ARightClickOpensTheMenuAndPressesNothing) {
  panelOf("tarn.ui.button('Go', rec('click'), {key: 'b'})");
  panel->setDeveloperMode(true);
  press(centreOf("b"), 1, 0, 3);
  EXPECT_EQ(panel->pressedKey(), "");
  ASSERT_EQ(ui.host.overlays().size(), 1u);
  EXPECT_NE(dynamic_cast<::tarn::ui::Menu*>(ui.host.overlays()[0].widget.get()), nullptr);
  ui.release(centreOf("b").x, centreOf("b").y, 3);
  EXPECT_EQ(calls(), json::array());
}

// Typing sends onChange for the new text before Enter sends onSubmit, so the script has seen the
// final text by the time of the submit.
TEST_F(ScriptPanelInputTest, EnterInATextFieldSubmitsItsText) {
  panelOf(
      "tarn.ui.text({key: 't', value: 'hi', onChange: rec('change'), onSubmit: rec('submit')})");
  clickAt(centreOf("t"));
  type("!");
  EXPECT_TRUE(ui.key(::tarn::ui::kKeyEnter));
  EXPECT_EQ(names(calls()), (std::vector<std::string>{"change", "submit"}));
}

// Besides the hover key, the stored mouse position is reset to −1, so nothing that paints by
// distance to the mouse still sees it as near.
TEST_F(ScriptPanelInputTest, LeavingThePanelForgetsTheHover) {
  panelOf("tarn.ui.button('Go', rec('click'), {key: 'b'})");
  moveTo(centreOf("b"));
  EXPECT_EQ(panel->hoverKey(), "r/b");
  panel->onHover(false);
  EXPECT_EQ(panel->hoverKey(), "");
  EXPECT_EQ(panel->mouse().x, -1);
}

// Points are sent relative to the canvas's own corner. The press opens a group and the release
// closes it, so the three callbacks' edits become one step.
TEST_F(ScriptPanelInputTest, ACanvasDragSendsLocalPointsAsOneStep) {
  panelOf("tarn.ui.canvas({key: 'c', height: 80, draw: function () {},"
          "  onMouseDown: rec('down'), onMouseMove: rec('move'), onMouseUp: rec('up')})");
  const gfx::Rect r = node("c").rect;
  const std::size_t before = parts.doc.history().size();
  // press() first moves the pointer here with no button down. The expected list has no "move"
  // before "down", so a mere hover does not call onMouseMove.
  press({r.left + 10, r.top + 20}, 2, ::tarn::ui::kModCtrl);
  moveTo({r.left + 15, r.top + 25}, ::tarn::ui::kModShift);
  release({r.left + 30, r.top + 35});
  EXPECT_EQ(calls(), json::parse(R"([
      ["down", {"x": 10, "y": 20, "button": 1, "shift": false, "ctrl": true, "clicks": 2}],
      ["move", {"x": 15, "y": 25, "shift": true, "ctrl": false}],
      ["up", {"x": 30, "y": 35}]])"));
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  EXPECT_EQ(panel->dragKey(), "");
}

// The same drag as in the curve tests, but through the host: the node gets its rectangle from the
// column's layout, and the release arrives as an ordinary event.
TEST_F(ScriptPanelInputTest, ACurveHandleDragIsOneStepAndAFarPressNone) {
  panelOf("tarn.ui.curve({key: 'k', value: [0.25, 0.25, 0.75, 0.75], onChange: rec('curve')})");
  const gfx::Rect r = node("k").rect;
  // Far from both handles: no drag, nothing sent on the way.
  press({r.left + 2, r.top + 2});
  moveTo({r.left + 40, r.top + 40});
  release({r.left + 40, r.top + 40});
  EXPECT_EQ(calls(), json::array());
  EXPECT_EQ(parts.doc.groupDepth(), 0);

  // The first handle, on the plot of the default range.
  const gfx::Point handle = curvePlot(r, -0.15, 1.15).at(0.25, 0.25);
  const std::size_t before = parts.doc.history().size();
  press(handle);
  EXPECT_EQ(panel->dragKey(), "r/k");
  // Screen y grows downwards, so moving up raises the handle's value. Each of the two moves sends
  // all four numbers, and the release adds none.
  moveTo({handle.x + 10, handle.y - 10});
  moveTo({handle.x + 20, handle.y - 20});
  release({handle.x + 20, handle.y - 20});
  const json sent = calls();
  ASSERT_EQ(sent.size(), 2u) << sent;
  EXPECT_EQ(sent[1][1][2], 0.75); // the second handle stays
  // Indexes the second call, its argument and then the first number, which is the x of the handle
  // being dragged.
  EXPECT_GT(sent[1][1][0].get<double>(), 0.25);
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
}

} // namespace
} // namespace script_panel_input_test
} // namespace tarn::app::testing
