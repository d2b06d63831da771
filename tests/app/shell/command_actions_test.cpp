// The command actions over a real application state, reached through the
// shell host the main window gives the dispatcher and the menus.
#include "app/shell/command_actions.h"
#include "app/shell/key_commands.h"
#include "app/shell/state_shell_host.h"
#include "app/state/commands.h"
#include "app/state/state_fixture.h"
#include "core/model/layer_size.h"
#include "core/model/text_units.h"
#include "platform/events.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace command_actions_test {
namespace {

namespace Key = platform::Key;
constexpr int kShift = platform::Mod::Shift;
constexpr int kCtrl = platform::Mod::Ctrl;

// Runs the commands against a real state while the window's side is replaced by a recorder. A test
// acts through runCommand, press or one of the action functions, then looks at the state, the undo
// history or `calls`. Member order matters: `window` keeps a reference to `calls`, and `lent`
// comes last so that it is destroyed before the window it lends.
class Actions : public testing::StateTest {
public:
  // The cases' steps reach the state through a reference to this fixture.
  using StateTest::addComp;
  using StateTest::addLayer;
  using StateTest::state;

  Actions() {
    comp = addComp("Main");
    // The member initializers have already run here, so `calls` and `window` exist by the time the
    // window is lent to the state.
    host = std::make_unique<StateShellHost>(*state);
    lent = state->lend(window);
  }

  // The main window's side of the commands, recorded by name in `calls`.
  struct Window final : WindowServices {
    explicit Window(std::vector<std::string>& c) : calls(c) {}
    std::vector<std::string>& calls;
    void showPanel(const std::string& id) override { calls.push_back("showPanel " + id); }
    void runAction(const std::string& id) override { calls.push_back("runAction " + id); }
    // Writes the handles as text with six decimals, the format of std::to_string, so an expected
    // entry has to be built the same way.
    int easeSelectedKeys(core::EaseHandle in, core::EaseHandle out) override {
      calls.push_back("ease " + std::to_string(in.x) + " " + std::to_string(in.y) + " " +
                      std::to_string(out.x) + " " + std::to_string(out.y));
      return 0;
    }
    void revealProperties(char letter, bool add) override {
      calls.push_back(std::string("reveal ") + letter + (add ? " add" : ""));
    }
    void runExtensionCommand(const std::string& id) override { calls.push_back("ext " + id); }
  };

  // Imports a 64 x 64 clip of five seconds and places it at time 0 of the current `comp`. The id
  // returned is the layer's, not the footage item's.
  core::ObjectId addVideo(const std::string& name) {
    core::FootageData f;
    f.path = dir.file(name);
    f.width = 64;
    f.height = 64;
    f.video = true;
    f.duration = 5 * core::kTicksPerSecond;
    f.bitDepth = 8;
    const core::ObjectId item = state->doc().importFootage(name, f);
    return state->doc().addLayer(comp, item, 0);
  }
  // The id must belong to a layer of the current `comp`, as the result of the search is
  // dereferenced unchecked. Tests call this again after an edit instead of keeping the reference.
  const core::Layer& layer(core::ObjectId id) { return *state->doc().project.findLayer(comp, id); }
  // Takes the way a real key press takes, so it covers the shortcut lookup as well as the action.
  // runCommand starts from the command's id and skips that lookup.
  bool press(int key, int mods = 0) { return dispatchKeyCommand(*host, ui::KeyEvent{key, mods}); }
  // The name of the newest undo step, or an empty string without history, since back() on an empty
  // container is undefined.
  std::string lastStep() const {
    return state->doc().history().empty() ? std::string() : state->doc().history().back().name;
  }

  core::ObjectId comp = 0;
  std::unique_ptr<StateShellHost> host;
  std::vector<std::string> calls;
  Window window{calls};
  Lend<WindowServices> lent;
};

TEST_F(Actions, EveryCommandOfTheTableHasAnAction) {
  // The commands run one after another on the same state, each on what the last one left, so only
  // the answer is checked here. The effects are covered by the cases of the next test.
  for (const CommandDef& command : state->commandTable().commands())
    EXPECT_TRUE(runCommand(*host, command.id)) << command.id;
  EXPECT_TRUE(runCommand(*host, "ext.clock.reset"));
  EXPECT_FALSE(runCommand(*host, "no.such.command"));
  EXPECT_FALSE(runCommand(*host, ""));
}

TEST_F(Actions, CommandsReachTheirOperations) {
  using Step = std::function<void(Actions&)>;
  // One command with its preparation and its check. A null setup means that the state after the
  // common reset is enough.
  struct Case {
    const char* id;
    // Passed on to runCommand as its third argument. For props.rotation it reaches the window as
    // add = true and is recorded as "reveal R add"; props.effects without it gives "reveal E".
    bool viaShiftAdd;
    Step setup;
    std::function<void(Actions&)> check;
  } cases[] = {
      {"tool.pen", false, nullptr, [](Actions& t) { EXPECT_EQ(t.state->viewerTools().tool(), 7); }},
      {"tool.select", false, [](Actions& t) { t.state->viewerTools().setTool(7); },
       [](Actions& t) { EXPECT_EQ(t.state->viewerTools().tool(), 0); }},
      {"tool.rippleCut", false, nullptr,
       [](Actions& t) { EXPECT_TRUE(t.state->layerEdits().rippleCutting()); }},
      {"time.end", false, nullptr,
       [](Actions& t) {
         // Frames count from 0, so the last one is frameCount() - 1: 149 in a composition of 150
         // frames.
         EXPECT_EQ(t.state->playback().frame(), t.state->time().frameCount() - 1);
       }},
      {"time.start", false, [](Actions& t) { t.state->time().setFrame(40); },
       [](Actions& t) { EXPECT_EQ(t.state->playback().frame(), 0); }},
      {"time.next10", false, [](Actions& t) { t.state->time().setFrame(5); },
       [](Actions& t) { EXPECT_EQ(t.state->playback().frame(), 15); }},
      {"time.prevFrame", false, [](Actions& t) { t.state->time().setFrame(5); },
       [](Actions& t) { EXPECT_EQ(t.state->playback().frame(), 4); }},
      {"edit.selectAll", false,
       [](Actions& t) {
         t.addLayer("A");
         t.addLayer("B");
       },
       [](Actions& t) { EXPECT_EQ(t.state->selecting().selectedLayers().size(), 2u); }},
      {"edit.duplicate", false,
       [](Actions& t) { t.state->selection().setSelectedLayer(t.addLayer("A")); },
       [](Actions& t) { EXPECT_EQ(t.state->time().activeCompData()->layers.size(), 2u); }},
      {"edit.purge", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.state->statusLine().text(), "Purged all memory"); }},
      {"file.render", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"showPanel @render"}); }},
      {"comp.settings", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"showPanel @compsettings"}); }},
      {"view.fit", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"runAction view.fit"}); }},
      {"anim.hold", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"runAction anim.hold"}); }},
      {"anim.easyEase", false, nullptr,
       [](Actions& t) {
         // The entry expected is "ease 0.333333 0.000000 0.666667 1.000000": the incoming handle's
         // x and y, then the outgoing one's.
         EXPECT_EQ(t.calls, std::vector<std::string>{
                                "ease " + std::to_string(1.0 / 3) + " " + std::to_string(0.0) +
                                " " + std::to_string(2.0 / 3) + " " + std::to_string(1.0)});
       }},
      {"props.rotation", true, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"reveal R add"}); }},
      {"props.effects", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"reveal E"}); }},
      {"ext.clock.reset", false, nullptr,
       [](Actions& t) { EXPECT_EQ(t.calls, std::vector<std::string>{"ext ext.clock.reset"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Actions& t = *this;
    // A fresh composition for each case.
    t.comp = t.addComp(std::string("Comp ") + c.id);
    // The cases share one state, so the selection, tool, ripple cut and playhead an earlier case
    // changed are put back. Without this tool.rippleCut, for one, would leave its mode on for the
    // rest of the table.
    t.state->selection().setSelectedLayer(0);
    t.state->selection().setLayerSelection(t.state->selection().selectedLayer(), {});
    t.state->viewerTools().setTool(0);
    t.state->layerEdits().setRippleCut(false);
    t.state->time().setFrame(0);
    // Cleared after the resets, so the list holds only what the setup and the command itself send
    // to the window.
    t.calls.clear();
    // Has to follow the resets, which would otherwise undo it: tool.select starts from tool 7, and
    // the reset sets tool 0.
    if (c.setup) c.setup(t);
    // An unknown id would return false and change nothing, so the check is not worth running after
    // that.
    ASSERT_TRUE(runCommand(*t.host, c.id, c.viaShiftAdd));
    c.check(t);
  }
}

TEST_F(Actions, DeleteTakesTheSelectedMarkerThenTheLayers) {
  const core::ObjectId a = addLayer("A");
  state->selection().setSelectedLayer(a);
  const core::Time t1 = core::kTicksPerSecond, t2 = 2 * core::kTicksPerSecond;
  ASSERT_TRUE(state->doc().addMarker(comp, t1, {1, 0, 0, 1}));
  ASSERT_TRUE(state->doc().addMarker(comp, t2, {1, 0, 0, 1}));
  // Marks the marker at two seconds as the selected one. The layer is selected too, so the first
  // key press has to choose between them.
  state->marks().setLastMarkerTime(t2);

  ASSERT_TRUE(press(Key::Delete));
  ASSERT_EQ(state->time().activeCompData()->markers.size(), 1u);
  EXPECT_EQ(state->time().activeCompData()->markers[0].t, t1);
  // -1 stands for no selected marker. Clearing it is what lets the second press reach the layer
  // instead of looking for a marker again.
  EXPECT_EQ(state->marks().lastMarkerTime(), -1);
  EXPECT_EQ(lastStep(), "Delete Marker");
  EXPECT_EQ(state->time().activeCompData()->layers.size(), 1u);

  ASSERT_TRUE(press(Key::Delete));
  EXPECT_TRUE(state->time().activeCompData()->layers.empty());
  EXPECT_EQ(state->time().activeCompData()->markers.size(), 1u);

  // A selected time where no marker is left (undone, moved) selects nothing:
  // the key reaches the layers and the other marker stays.
  const core::ObjectId b = addLayer("B");
  state->selection().setSelectedLayer(b);
  // The marker at t2 was deleted above, so this time points at nothing; only the one at t1 is
  // left.
  state->marks().setLastMarkerTime(t2);
  ASSERT_TRUE(press(Key::Backspace));
  EXPECT_EQ(state->marks().lastMarkerTime(), -1);
  EXPECT_TRUE(state->time().activeCompData()->layers.empty());
  EXPECT_EQ(state->time().activeCompData()->markers.size(), 1u);
}

TEST_F(Actions, WorkAreaEdgesKeepAtLeastOneFrame) {
  const std::int64_t count = state->time().frameCount(); // 150
  const core::Time duration = state->time().activeCompData()->duration;
  // The end of a work area is exclusive. N ends it after the current frame, so frame 60 gives 61,
  // and B starts it on the frame itself. Where that would leave no frame, the other edge moves
  // out: N on frame 29 of 30 to 90 would give 30 to 30, so the start becomes 0; B on frame 90
  // would give 90 to 90, so the end becomes the composition's.
  struct Case {
    const char* what;
    std::int64_t areaStart, areaEnd; // frames; the work area before
    std::int64_t frame;
    char key;
    std::int64_t start, end; // frames after; `count` stands for the end
  } cases[] = {
      {"N on the last frame ends with the composition", 0, 60, count - 1, 'N', 0, count},
      {"N inside keeps the start", 30, 90, 60, 'N', 30, 61},
      {"B inside keeps the end", 30, 90, 60, 'B', 60, 90},
      {"B after the end moves the end to the composition's", 30, 90, 100, 'B', 100, count},
      {"B on the end frame itself", 30, 90, 90, 'B', 90, count},
      {"N before the start moves the start to 0", 30, 90, 10, 'N', 0, 11},
      {"N on the frame before the start", 30, 90, 29, 'N', 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(state->doc().setWorkArea(comp, state->time().frameToTime(c.areaStart),
                                         state->time().frameToTime(c.areaEnd)));
    state->time().setFrame(c.frame);
    // Letter keys have consecutive codes, so 'N' is Key::A plus 13.
    ASSERT_TRUE(press(Key::A + (c.key - 'A')));
    const auto [start, end] = core::workAreaRange(*state->time().activeCompData());
    EXPECT_EQ(start, state->time().frameToTime(c.start));
    // An end at `count` is compared with the composition's duration itself, not with a frame
    // number converted to time.
    EXPECT_EQ(end, c.end == count ? duration : state->time().frameToTime(c.end));
    EXPECT_EQ(state->time().activeCompData()->workAreaEnd, end); // a real work area, no fallback
  }
}

TEST_F(Actions, ReverseAddsTheRetimeEffectInOneStep) {
  const core::ObjectId clip = addVideo("clip.mp4");
  state->selection().setSelectedLayer(clip);
  // Taken after the clip was added, so the difference counts only what the key press does.
  const std::size_t steps = state->doc().history().size();
  ASSERT_TRUE(press(Key::A + ('R' - 'A'), kCtrl | platform::Mod::Alt));
  // Adding the effect and switching its flag on must be a single step; as two, one undo would
  // leave the effect on the layer.
  ASSERT_EQ(state->doc().history().size(), steps + 1);
  EXPECT_EQ(lastStep(), "Reverse");
  ASSERT_EQ(layer(clip).effects.size(), 1u);
  const core::Property* reverse = layer(clip).retimeParam("time.reverse");
  // Stops before the dereference below if the effect carries no such parameter.
  ASSERT_NE(reverse, nullptr);
  EXPECT_TRUE(std::get<bool>(reverse->value));

  state->undo();
  EXPECT_TRUE(layer(clip).effects.empty());
}

TEST_F(Actions, RetimeEntriesFlipAndReset) {
  const core::ObjectId clip = addVideo("clip.mp4");
  state->selection().setSelectedLayer(clip);
  // The fresh clip has no retime effect, so this call has to supply one. Its id is what the
  // functions under test are given.
  const core::ObjectId retime = state->doc().retimeEffect(comp, clip, true);
  ASSERT_NE(retime, 0);
  // Returns a copy of the current value, looked up anew on each call, so it can be used before and
  // after an edit. The key must exist, as the pointer is not checked.
  const auto value = [&](const char* key) { return layer(clip).retimeParam(key)->value; };

  toggleRetimeFlag(*host, retime, "time.reverse");
  EXPECT_EQ(value("time.reverse"), core::Value(true));
  // The second call goes back to false: the function flips what is stored and does not just set
  // it.
  toggleRetimeFlag(*host, retime, "time.reverse");
  EXPECT_EQ(value("time.reverse"), core::Value(false));
  toggleRetimeFlag(*host, retime, "time.freeze");
  EXPECT_EQ(value("time.freeze"), core::Value(true));

  const core::Time now = state->time().currentTime();
  // Speed and curve are moved off the values the reset returns to, 100 and 0; otherwise a reset
  // that did nothing would pass.
  ASSERT_TRUE(state->doc().setValue({comp, clip, retime, "time.speed"}, 50.0, now));
  ASSERT_TRUE(state->doc().setValue({comp, clip, retime, "time.curve"}, std::int64_t{1}, now));
  const std::size_t steps = state->doc().history().size();
  resetSpeed(*host, retime);
  EXPECT_EQ(state->doc().history().size(), steps + 1);
  EXPECT_EQ(lastStep(), "Reset Speed");
  EXPECT_EQ(value("time.speed"), core::Value(100.0));
  EXPECT_EQ(value("time.curve"), core::Value(std::int64_t{0}));
  // One undo has to bring back both values, which shows that the reset grouped its changes into
  // the one step counted above.
  state->undo();
  EXPECT_EQ(value("time.speed"), core::Value(50.0));
  EXPECT_EQ(value("time.curve"), core::Value(std::int64_t{1}));
}

TEST_F(Actions, RemoveAllEffectsIsOneStepThatUndoesInOrder) {
  const core::ObjectId a = addLayer("A");
  state->selection().setSelectedLayer(a);
  // The blur is there twice, around another effect, so an undo that mixed up the order or merged
  // equal effects would be noticed.
  for (const char* effect : {"tarn.gaussianBlur", "tarn.invert", "tarn.gaussianBlur"})
    ASSERT_NE(state->doc().addEffect(comp, a, effect), 0) << effect;
  // A copy, because the layer's own list is about to be emptied. The whole effects are compared
  // with it after the undo, not just their number.
  const std::vector<core::EffectInstance> before = layer(a).effects;
  const std::size_t steps = state->doc().history().size();

  ASSERT_TRUE(press(Key::A + ('E' - 'A'), kCtrl | kShift));
  EXPECT_TRUE(layer(a).effects.empty());
  EXPECT_EQ(state->doc().history().size(), steps + 1);
  EXPECT_EQ(lastStep(), "Remove All Effects");
  state->undo();
  EXPECT_EQ(layer(a).effects, before);

  // Without a selected layer nothing happens.
  state->selection().setSelectedLayer(0);
  const std::size_t now = state->doc().history().size();
  // Called directly, because the case is about the function itself meeting no selection. The three
  // effects the undo restored have to stay.
  removeAllEffects(*host);
  EXPECT_EQ(state->doc().history().size(), now);
  EXPECT_EQ(layer(a).effects.size(), 3u);
}

TEST_F(Actions, SplittingTextSelectsTheNewLayers) {
  // A stand-in layout: every byte a glyph 10 px wide on one line.
  core::setGlyphBoxesHook([](const core::TextStyle& style) {
    std::vector<core::GlyphBox> boxes;
    for (std::size_t i = 0; i < style.text.size(); ++i)
      boxes.push_back(core::GlyphBox{i, 10.0 * static_cast<double>(i), 10, 0, 0, 0, 0, 0, false});
    return boxes;
  });
  const core::ObjectId text = state->doc().addTextLayer(comp, "Word", "ab", 72, 0);
  ASSERT_NE(text, 0);
  state->selection().setSelectedLayer(text);
  splitSelectedText(*host, true);
  EXPECT_EQ(lastStep(), "Split into Letters");
  const std::vector<core::ObjectId> selected = state->selecting().selectedLayers();
  ASSERT_EQ(selected.size(), 2u);
  // The main selected layer has to be one of the new ones, the first of the selection, and not
  // still the text that was split.
  EXPECT_EQ(state->selection().selectedLayer(), state->selection().layerSelection().front());
  for (const core::ObjectId id : selected)
    EXPECT_NE(id, text);

  // Nothing to split: the selection stays.
  const core::ObjectId solid = addLayer("Solid");
  state->selection().setSelectedLayer(solid);
  state->selection().setLayerSelection(state->selection().selectedLayer(), {});
  // The other kind of split, on a layer without text: it must return without clearing or changing
  // the selection.
  splitSelectedText(*host, false);
  EXPECT_EQ(state->selection().selectedLayer(), solid);
  // The hook does not belong to the fixture, so it is taken out by hand; a later test would
  // otherwise still get these boxes.
  core::setGlyphBoxesHook({});
}

TEST_F(Actions, OpenPrecompOpensAtTheMomentTheOuterPlayheadShows) {
  const core::ObjectId inner = addComp("Inner");
  const core::ObjectId outer = addComp("Outer");
  // `layer` and addVideo go by this member, so it follows the composition the test works in.
  comp = outer;
  const core::ObjectId nested = state->doc().addLayer(outer, inner, 0);
  // The inner composition now starts two seconds into the outer one, which is frame 60 at 30
  // frames a second.
  ASSERT_TRUE(state->doc().shiftLayerTime(outer, nested, 2 * core::kTicksPerSecond));
  // The inner frame is the outer one less 60: frame 90 opens at 30, and frame 60 at 0. Frame 30
  // lies before the layer begins and would give -30, so it is held at 0.
  struct Case {
    std::int64_t outerFrame, innerFrame;
  } cases[] = {{30, 0}, {90, 30}, {60, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outerFrame);
    // The previous case ended inside the inner composition, so each one goes back to the outer
    // first.
    state->layerEdits().openComp(outer, false, 0);
    state->time().setFrame(c.outerFrame);
    openPrecomp(*host, nested);
    EXPECT_EQ(state->navigation().activeComp(), inner);
    EXPECT_EQ(state->playback().frame(), c.innerFrame);
    // Just the outer composition, also in the second and third case: going back to it by openComp
    // must not leave entries piling up.
    EXPECT_EQ(state->navigation().backStack(), std::vector<core::ObjectId>{outer});
  }
  // A layer that is not a composition's opens nothing.
  state->layerEdits().openComp(outer, false, 0);
  // The composition opened last must still be the active one, so nothing was opened for a solid.
  openPrecomp(*host, addLayer("Solid"));
  EXPECT_EQ(state->navigation().activeComp(), outer);
}

} // namespace
} // namespace command_actions_test
} // namespace tarn::app
