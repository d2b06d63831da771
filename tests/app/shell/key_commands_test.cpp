// The key-command dispatcher: the default chords, the lookup with its Shift
// extra, and the actions over a real document.
#include "app/shell/key_commands.h"
#include "command_shell.h"
#include "core/model/layer_size.h"
#include "platform/events.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tarn::app {
namespace key_commands_test {
namespace {

using testing::CommandShell;
using testing::kClipItem;
using testing::kComp;
namespace Key = platform::Key;
constexpr int kShift = platform::Mod::Shift;
constexpr int kCtrl = platform::Mod::Ctrl;
constexpr int kAlt = platform::Mod::Alt;
// Held back from the default chords: in this file Gui appears only in a chord that must pass on.
constexpr int kGui = platform::Mod::Gui;

constexpr int letter(char c) {
  // Counts on the key codes of A to Z running in order without gaps, so letter('D') is Key::A + 3.
  // A small letter would land 32 codes further on and match no letter key.
  return Key::A + (c - 'A');
}

// Hands the key straight to the dispatcher with no window or widget in between, so the result
// tells only whether the dispatcher took the chord. `repeat` marks the presses a held key
// produces.
bool press(CommandShell& shell, int key, int mods = 0, bool repeat = false) {
  return dispatchKeyCommand(shell, ui::KeyEvent{key, mods, repeat});
}

// Each default chord reaches the action its command names.
TEST(KeyCommands, DefaultChordsReachTheirActions) {
  struct Case {
    int key, mods;
    std::string call;
  } cases[] = {
      {letter('N'), kCtrl | kAlt, "showNewProjectDialog"},
      {letter('O'), kCtrl, "showOpenDialog"},
      {letter('S'), kCtrl, "save"},
      {letter('S'), kCtrl | kShift, "showSaveDialog"},
      {letter('I'), kCtrl, "showImportDialog"},
      {letter('M'), kCtrl, "showPanel @render"},
      {letter('Q'), kCtrl, "requestQuit"},
      {letter('Z'), kCtrl, "undo"},
      {letter('Z'), kCtrl | kShift, "redo"},
      {letter('X'), kCtrl, "cut"},
      {letter('C'), kCtrl, "copy"},
      {letter('V'), kCtrl, "paste"},
      {letter('D'), kCtrl, "duplicateSelectedLayers"},
      {letter('A'), kCtrl, "selectAllLayers"},
      {Key::Delete, 0, "deleteSelectedLayers"},
      {Key::Backspace, 0, "deleteSelectedLayers"},
      {letter('X'), 0, "deleteSelectedLayers"},
      {letter('N'), kCtrl, "newComp"},
      {letter('K'), kCtrl, "showPanel @compsettings"},
      {letter('M'), 0, "addMarkerAtPlayhead"},
      {letter('T'), kCtrl, "addTextLayer(edit)"},
      {letter('Y'), kCtrl, "addSolid"},
      {letter('Y'), kCtrl | kAlt, "addAdjustmentLayer"},
      {letter('C'), kCtrl | kAlt | kShift, "addCamera"},
      {letter('L'), kCtrl | kAlt | kShift, "addLight"},
      {letter('C'), kCtrl | kShift, "precomposeSelected"},
      {letter('C'), 0, "splitSelectedLayers"},
      {letter('D'), kCtrl | kShift, "splitSelectedLayers"},
      {letter('H'), kCtrl | kAlt, "runAction anim.hold"},
      {letter('F'), 0, "runAction view.fit"},
      {Key::F9, 0, "easeSelectedKeys"},
      {Key::Space, 0, "togglePlayback"},
      {Key::Escape, 0, "cancelRender"},
      {letter('P'), 0, "revealProperties P"},
      {letter('A'), 0, "revealProperties A"},
      {letter('S'), 0, "revealProperties S"},
      {letter('R'), 0, "revealProperties R"},
      {letter('T'), 0, "revealProperties T"},
      {letter('U'), 0, "revealProperties U"},
      {letter('E'), 0, "revealProperties E"},
      // Bits above the four modifiers are not part of a chord.
      {letter('S'), kCtrl | 0x40, "save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + " key " + std::to_string(c.key) + " mods " + std::to_string(c.mods));
    // A fresh shell for each row keeps one command's effects, such as a started playback, away
    // from the next.
    CommandShell shell;
    EXPECT_TRUE(press(shell, c.key, c.mods));
    // The whole list is compared, so a chord that ran its own action and a second one would fail
    // too.
    EXPECT_EQ(shell.calls, std::vector<std::string>{c.call});
  }
}

TEST(KeyCommands, EaseAndToolsAndPurge) {
  CommandShell shell;
  ASSERT_TRUE(press(shell, Key::F9));
  // The doubles are compared exactly, so the command has to arrive at the same rounded thirds as
  // the divisions here.
  EXPECT_EQ(shell.easeIn, (core::EaseHandle{1.0 / 3.0, 0}));
  EXPECT_EQ(shell.easeOut, (core::EaseHandle{2.0 / 3.0, 1}));

  ASSERT_TRUE(press(shell, letter('G')));
  EXPECT_EQ(shell.tool, 7);
  ASSERT_TRUE(press(shell, letter('V')));
  // G has just left 7 here, so the 0 can only come from V's own command.
  EXPECT_EQ(shell.tool, 0);

  // Without a preview the memory is still reported as purged.
  ASSERT_TRUE(press(shell, Key::Slash, kCtrl | kAlt));
  // The list holds the status of the purge alone, which also shows that the ease and the two tool
  // keys posted none.
  EXPECT_EQ(shell.statuses, std::vector<std::string>{"Purged all memory"});
}

// A chord whose action needs the window still counts as taken when there is none. Otherwise the
// key would pass on and could mean something else to whatever handles it next.
TEST(KeyCommands, ChordsOfTheWindowAreStillConsumedWithoutOne) {
  CommandShell shell;
  shell.windowless = true;
  for (const auto& [key, mods] : std::vector<std::pair<int, int>>{{letter('N'), kCtrl | kAlt},
                                                                  {letter('M'), kCtrl},
                                                                  {letter('K'), kCtrl},
                                                                  {letter('F'), 0},
                                                                  {Key::F9, 0},
                                                                  {letter('P'), kShift}})
    EXPECT_TRUE(press(shell, key, mods)) << key << " " << mods;
  // Extension commands follow the same rule: F1 is bound at run time, taken, and runs nothing.
  ASSERT_TRUE(
      shell.commandTable.addCommand("ext.clock.reset", "Reset", "Clock", Chord{Key::F1, 0}));
  EXPECT_TRUE(press(shell, Key::F1));
  // One shell serves all the presses above, so this single check covers the six built-in chords
  // and the extension's.
  EXPECT_TRUE(shell.calls.empty());
}

// A chord matches on its whole set of modifiers. Ctrl+S saves and S alone reveals a property, yet
// Ctrl+Alt+S and Gui+S are neither and must be left for others.
TEST(KeyCommands, UnboundChordsPassOn) {
  struct Case {
    int key, mods;
  } cases[] = {
      {letter('S'), kCtrl | kAlt},   {letter('J'), 0}, {Key::F12, kCtrl}, {Key::Left, kAlt},
      {letter('P'), kCtrl | kShift}, // the Shift extra needs Ctrl+P bound
      {letter('S'), kGui},           {Key::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " mods " + std::to_string(c.mods));
    CommandShell shell;
    // Refusing and doing nothing are checked apart: a command that ran but returned false would
    // let the key act twice.
    EXPECT_FALSE(press(shell, c.key, c.mods));
    EXPECT_TRUE(shell.calls.empty());
  }
}

TEST(KeyCommands, TheUsersChordsTakeThePlaceOfTheDefaults) {
  CommandShell shell;
  auto& overrides = shell.commandTable.overrides();
  // An empty list unbinds the command altogether. Here that frees Ctrl+S, which the next line
  // gives to undo.
  overrides["file.save"] = {};
  // A command may have several chords, and both of these must reach it. The list replaces the
  // default instead of adding to it, so Ctrl+Z is lost.
  overrides["edit.undo"] = {{letter('S'), kCtrl}, {Key::F1, kAlt}};
  overrides["props.opacity"] = {{letter('O'), 0}};
  EXPECT_TRUE(press(shell, letter('S'), kCtrl));
  EXPECT_TRUE(press(shell, Key::F1, kAlt));
  EXPECT_FALSE(press(shell, letter('Z'), kCtrl)); // the old chord is free
  // The Shift extra follows the new chord; the letter still names Opacity.
  EXPECT_TRUE(press(shell, letter('O'), kShift));
  // Plain T was the default of the opacity command and nothing else is bound to it, so it now
  // passes on.
  EXPECT_FALSE(press(shell, letter('T'), 0));
  // Five presses leave three calls: Ctrl+S and Alt+F1 each undo, Shift+O reveals with the extra,
  // and the two refused presses leave no trace.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"undo", "undo", "revealProperties T extended"}));
}

TEST(KeyCommands, EscapeCancelsAPickBeforeARender) {
  CommandShell shell;
  shell.pick = true;
  EXPECT_TRUE(press(shell, Key::Escape));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"cancelPick"});
  // Cancelling posts exactly one status, with an empty text.
  EXPECT_EQ(shell.statuses, std::vector<std::string>{""});

  // The pick is over: the next Escape reaches the render.
  EXPECT_TRUE(press(shell, Key::Escape));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"cancelPick", "cancelRender"}));

  // During a pick other keys act as usual, and the pick stays.
  CommandShell picking;
  picking.pick = true;
  EXPECT_TRUE(press(picking, Key::Space));
  EXPECT_EQ(picking.calls, std::vector<std::string>{"togglePlayback"});
  EXPECT_TRUE(picking.pick);

  // Escape on the start page during a pick still ends the pick.
  CommandShell start;
  // The start page normally lets Escape pass on, so the pick has to be looked at before the start
  // page's own filter. Filtering first would leave the user stuck in the pick.
  start.startPage = true;
  start.pick = true;
  EXPECT_TRUE(press(start, Key::Escape));
  EXPECT_EQ(start.calls, std::vector<std::string>{"cancelPick"});
}

TEST(KeyCommands, EscapeEndsTheAiMaskPickAfterAColourPick) {
  CommandShell shell;
  shell.aiPick = true;
  // Emptied so that the check below sees only what Escape itself posts.
  shell.statuses.clear();
  EXPECT_TRUE(press(shell, Key::Escape));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"endAiMaskPick"});
  EXPECT_EQ(shell.statuses, std::vector<std::string>{""});
  // The flag must be down by now, or the next Escape would end the pick a second time and never
  // reach the render.
  EXPECT_FALSE(shell.aiPick);
  // With the pick over, Escape is the render's again.
  EXPECT_TRUE(press(shell, Key::Escape));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"endAiMaskPick", "cancelRender"}));

  // A colour pick goes first; the AI mask pick stays for the next Escape.
  CommandShell both;
  both.pick = true;
  both.aiPick = true;
  EXPECT_TRUE(press(both, Key::Escape));
  EXPECT_EQ(both.calls, std::vector<std::string>{"cancelPick"});
  EXPECT_TRUE(both.aiPick);
  EXPECT_TRUE(press(both, Key::Escape));
  EXPECT_EQ(both.calls, (std::vector<std::string>{"cancelPick", "endAiMaskPick"}));

  // Other keys act as usual during the pick.
  CommandShell playing;
  playing.aiPick = true;
  EXPECT_TRUE(press(playing, Key::Space));
  EXPECT_EQ(playing.calls, std::vector<std::string>{"togglePlayback"});
  EXPECT_TRUE(playing.aiPick);
}

// Ctrl+N changes its meaning here: over an open project it makes a composition, on the start page
// it opens the new project dialog, just as Ctrl+Alt+N does in both places.
TEST(KeyCommands, TheStartPageTakesOpeningAndQuittingOnly) {
  struct Case {
    int key, mods;
    bool consumed;
    std::string call; // empty: none
  } cases[] = {
      {letter('O'), kCtrl, true, "showOpenDialog"},
      {letter('N'), kCtrl, true, "showNewProjectDialog"},
      {letter('N'), kCtrl | kAlt, true, "showNewProjectDialog"},
      {letter('Q'), kCtrl, true, "requestQuit"},
      {letter('S'), kCtrl, false, ""},
      {Key::Space, 0, false, ""},
      {Key::Escape, 0, false, ""},
      {letter('P'), kShift, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " mods " + std::to_string(c.mods));
    CommandShell shell;
    shell.startPage = true;
    // Chords outside the short list are refused, not swallowed, even where they are bound in the
    // window, as Ctrl+S and Space are.
    EXPECT_EQ(press(shell, c.key, c.mods), c.consumed);
    EXPECT_EQ(shell.calls,
              c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
  }
}

// The lookup tries a chord's own binding first and falls back to the Shift extra only after that.
// Shift+Left therefore finds the ten-frame step and reports no extra, while Shift+P finds the
// binding of plain P and reports it.
TEST(KeyCommands, ShiftExtendsOnlyThePropertyCommands) {
  struct Case {
    int key, mods;
    const char* id; // null: none
    bool extended;
  } cases[] = {
      {letter('P'), 0, "props.position", false},
      {letter('P'), kShift, "props.position", true},
      {letter('U'), kShift, "props.animated", true},
      // Shift+Left and Shift+S have bindings of their own.
      {Key::Left, kShift, "time.prev10", false},
      {Key::Right, kShift, "time.next10", false},
      {letter('S'), kCtrl | kShift, "file.saveAs", false},
      // Commands without the Shift extra do not take it.
      {letter('M'), kShift, nullptr, false},
      {Key::Space, kShift, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " mods " + std::to_string(c.mods));
    bool extended = !c.extended; // must be written either way
    // A newly made table has the default chords and no overrides. The id is kept as a string of
    // its own, so it outlives that temporary table.
    const std::optional<std::string> id = CommandTable().commandForKey(c.key, c.mods, &extended);
    if (c.id) {
      // Stops the test here when nothing was found, since the next line reads through the
      // optional.
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(*id, c.id);
    } else {
      EXPECT_FALSE(id.has_value());
    }
    // Also checked when no command was found: the lookup must then write false, not leave the
    // opposite value set above.
    EXPECT_EQ(extended, c.extended);
  }
  // The flag reaches the hook unchanged.
  CommandShell shell;
  ASSERT_TRUE(press(shell, letter('P'), kShift));
  ASSERT_TRUE(press(shell, letter('P')));
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"revealProperties P extended", "revealProperties P"}));
}

TEST(KeyCommands, ExtensionAndUnknownIds) {
  // Commands the table gains at run time; Ripple Cut has no default chord.
  CommandShell shell;
  CommandTable& table = shell.commandTable;
  ASSERT_TRUE(table.addCommand("ext.clock.reset", "Reset", "Clock", Chord{Key::F1, 0}));
  // The table accepts an id no action answers to. Its chord is found, but the dispatcher refuses
  // it below because the id is neither built in nor an extension's.
  ASSERT_TRUE(table.addCommand("no.such.command", "Nothing", "Clock", Chord{Key::F1 + 1, 0}));
  table.overrides()["tool.rippleCut"] = {Chord{Key::F1 + 2, 0}};
  EXPECT_TRUE(press(shell, Key::F1));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"runExtensionCommand ext.clock.reset"});
  EXPECT_FALSE(press(shell, Key::F1 + 1));
  EXPECT_TRUE(press(shell, Key::F1 + 2));
  // The command is a toggle, so the same chord pressed again below has to switch it back off.
  EXPECT_TRUE(shell.ripple);
  EXPECT_TRUE(press(shell, Key::F1 + 2));
  EXPECT_FALSE(shell.ripple);
  // Still only the extension's call: the unknown id ran nothing, and the ripple switch is a flag
  // of the shell that records no call.
  EXPECT_EQ(shell.calls.size(), 1u);
}

TEST(KeyCommands, FrameStepsStopAtTheEnds) {
  // 10 s at 30 frames a second: frames 0 … 299.
  struct Case {
    const char* what;
    std::int64_t from;
    int key, mods, presses;
    std::int64_t to;
  } cases[] = {
      {"Right", 10, Key::Right, 0, 1, 11},
      {"Left", 10, Key::Left, 0, 1, 9},
      {"PageDown", 10, Key::PageDown, 0, 1, 11},
      {"Ctrl+Left", 10, Key::Left, kCtrl, 1, 9},
      {"Shift+Left steps ten", 50, Key::Left, kShift, 1, 40},
      {"Shift+PageDown steps ten", 50, Key::PageDown, kShift, 1, 60},
      {"Ctrl+Shift+Right steps ten", 50, Key::Right, kCtrl | kShift, 1, 60},
      {"held Right stops at the last frame", 296, Key::Right, 0, 8, 299},
      {"held Left stops at the first", 3, Key::Left, 0, 8, 0},
      {"Shift+Right near the end", 295, Key::Right, kShift, 1, 299},
      {"Shift+Left near the start", 4, Key::Left, kShift, 1, 0},
      {"Home", 120, Key::Home, 0, 1, 0},
      {"End", 120, Key::End, 0, 1, 299},
      {"a playhead far past the end", std::numeric_limits<std::int64_t>::max(), Key::Right, kShift,
       1, 299},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandShell shell;
    // Set directly, without a clamp, so a row can start outside the composition. The last row
    // starts at the largest 64-bit value, where adding ten before clamping would overflow; it must
    // still end at 299.
    shell.frame = c.from;
    // Only the first press is a fresh one, the rest are repeats as from a held key. From 296,
    // eight presses of Right go 297, 298, 299 and then stay, and the presses at the end are still
    // consumed.
    for (int i = 0; i < c.presses; ++i)
      EXPECT_TRUE(press(shell, c.key, c.mods, /*repeat=*/i > 0));
    EXPECT_EQ(shell.frame, c.to);
  }
}

// Looks the composition up anew at each call. The result is not checked for null, so the document
// must contain kComp.
core::CompData& compOf(CommandShell& shell) {
  return *shell.doc.project.findComp(kComp);
}

TEST(KeyCommands, DeleteRemovesTheSelectedMarkerThenLayers) {
  CommandShell shell;
  const core::Time a = core::kTicksPerSecond, b = 2 * core::kTicksPerSecond;
  ASSERT_TRUE(shell.doc.addMarker(kComp, a, {1, 0, 0, 1}));
  ASSERT_TRUE(shell.doc.addMarker(kComp, b, {0, 1, 0, 1}));
  // The selected marker is named by its time, not by an index, so it has to equal the time of a
  // marker exactly.
  shell.marker = b;

  ASSERT_TRUE(press(shell, Key::Delete));
  ASSERT_EQ(compOf(shell).markers.size(), 1u);
  EXPECT_EQ(compOf(shell).markers[0].t, a);
  // -1 stands for no selected marker. It is reset along with the deletion, or the next Delete
  // would aim at a marker that is gone.
  EXPECT_EQ(shell.marker, -1);
  // The first Delete stops at the marker and leaves the selected layers alone.
  EXPECT_TRUE(shell.calls.empty());

  ASSERT_TRUE(press(shell, Key::Delete));
  EXPECT_EQ(compOf(shell).markers.size(), 1u);
  EXPECT_EQ(shell.calls, std::vector<std::string>{"deleteSelectedLayers"});
}

TEST(KeyCommands, WorkAreaEndsAfterThePlayheadFrame) {
  struct Case {
    core::Rational rate;
    std::int64_t frame;
  } cases[] = {{{30, 1}, 44}, {{24000, 1001}, 100}, {{25, 1}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den) + " frame " +
                 std::to_string(c.frame));
    CommandShell shell(testing::clipDocument(c.rate));
    shell.frame = c.frame;
    ASSERT_TRUE(press(shell, letter('N')));
    // Frame f + 1 starts at (f + 1) × den × ticks per second / num.
    const core::Time end = (c.frame + 1) * c.rate.den * core::kTicksPerSecond / c.rate.num;
    auto [start, stop] = core::workAreaRange(compOf(shell));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, end);
    // The end lies past the playhead's own frame, so that frame is part of the work area.
    EXPECT_LT(shell.currentTime(), stop);
    EXPECT_EQ(shell.doc.history().back().name, "Work Area");

    // The start moves to the playhead and keeps that end.
    if (c.frame > 0) {
      // Halved to get a playhead well before the end, 22 from 44 and 50 from 100. At frame 0 there
      // is no earlier frame to move to, so that row skips this part.
      shell.frame = c.frame / 2;
      ASSERT_TRUE(press(shell, letter('B')));
      std::tie(start, stop) = core::workAreaRange(compOf(shell));
      EXPECT_EQ(start, shell.currentTime());
      EXPECT_EQ(stop, end);
    }
  }
}

TEST(KeyCommands, WorkAreaCommandsNeedAComposition) {
  CommandShell shell;
  // 0 means no composition is open. Both chords are still consumed, but they leave neither an undo
  // step nor a message.
  shell.comp = 0;
  const std::size_t steps = shell.doc.history().size();
  EXPECT_TRUE(press(shell, letter('B')));
  EXPECT_TRUE(press(shell, letter('N')));
  EXPECT_EQ(shell.doc.history().size(), steps);
  EXPECT_TRUE(shell.statuses.empty());

  // A start at the very end cannot make a work area; the reason is shown.
  CommandShell atEnd;
  // The last frame is 299, so 300 sits at the composition's end of 10 seconds and a work area
  // starting there would have no length.
  atEnd.frame = 300;
  EXPECT_TRUE(press(atEnd, letter('B')));
  // `steps` was counted on the other shell. It can be used here because both are built the same
  // way and so begin with equally long histories.
  EXPECT_EQ(atEnd.doc.history().size(), steps);
  ASSERT_EQ(atEnd.statuses.size(), 1u);
  EXPECT_TRUE(atEnd.statuses[0].starts_with("Couldn't set the work area: ")) << atEnd.statuses[0];
}

// A layer without the parameter counts as playing forwards. The layer itself must exist, since the
// lookup is not checked for null.
bool reversed(const CommandShell& shell) {
  const core::Property* p =
      shell.doc.project.findLayer(kComp, shell.layer)->retimeParam("time.reverse");
  return p && std::get<bool>(p->value);
}

TEST(KeyCommands, ReverseTwiceRestoresTheDirectionInTwoSteps) {
  CommandShell shell;
  shell.layer = shell.doc.addLayer(kComp, kClipItem, 0);
  // addLayer reports failure with 0, and reversed() needs a real layer.
  ASSERT_NE(shell.layer, 0);
  shell.frame = 15;
  // Counted after the layer was added, so the two reversals are the entries at `steps` and `steps
  // + 1`.
  const std::size_t steps = shell.doc.history().size();

  ASSERT_TRUE(press(shell, letter('R'), kCtrl | kAlt));
  EXPECT_TRUE(reversed(shell));
  ASSERT_TRUE(press(shell, letter('R'), kCtrl | kAlt));
  EXPECT_FALSE(reversed(shell));

  const auto& history = shell.doc.history();
  // Must hold before the two entries are read by index. It also shows that the second press adds a
  // step of its own instead of undoing or merging with the first.
  ASSERT_EQ(history.size(), steps + 2);
  EXPECT_EQ(history[steps].name, "Reverse");
  EXPECT_EQ(history[steps + 1].name, "Reverse");

  // Undoing the second step brings the reversed clip back.
  ASSERT_TRUE(shell.doc.undo());
  EXPECT_TRUE(reversed(shell));
}

TEST(KeyCommands, ReverseNeedsASelectedLayerWithTimedFootage) {
  struct Case {
    const char* what;
    bool solid; // else no layer is selected
  } cases[] = {{"a solid", true}, {"nothing selected", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandShell shell;
    if (c.solid) {
      shell.layer = shell.doc.addSolid(kComp, "Red", {1, 0, 0, 1}, {64, 64}, 0);
    }
    // Taken after the solid was added, so only a step made by the chord itself would change the
    // count.
    const std::size_t steps = shell.doc.history().size();
    EXPECT_TRUE(press(shell, letter('R'), kCtrl | kAlt));
    EXPECT_EQ(shell.doc.history().size(), steps);
    if (c.solid) {
      // The history alone would miss a change made without an undo step, so the solid is looked at
      // as well.
      EXPECT_TRUE(shell.doc.project.findLayer(kComp, shell.layer)->effects.empty());
    }
  }
}

} // namespace
} // namespace key_commands_test
} // namespace tarn::app
