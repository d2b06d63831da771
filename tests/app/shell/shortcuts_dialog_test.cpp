// The shortcuts editor driven by synthetic pointer and key events through a
// window-sized host, with the shortcuts file in the test's own folder.
#include "app/shell/shortcuts_dialog.h"
#include "app/state/commands.h"
#include "app/state/shortcuts.h"
#include "gfx/surface.h"
#include "key_chords.h"
#include "platform/events.h"
#include "temp_folder.h"
#include "ui/button.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/text_field.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace shortcuts_dialog_test {
namespace {

using namespace testing::keys;

class ShortcutsEditor : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ui::loadUiFonts(tarn::testing::uiFontsDir()));
    ::setenv("TARN_SHORTCUTS_FILE", dir.file("shortcuts.json").c_str(), 1);
    loadShortcuts(table);
    host.setRoot(std::make_unique<ui::Widget>());
    host.root()->setBounds({0, 0, 1440, 900});
    host.resize(1440, 900);
    auto made = std::make_unique<ShortcutsDialog>(table);
    made->centerIn({0, 0, 1440, 900});
    dialog = made.get();
    host.pushOverlay(std::move(made), true);
    paint();
  }
  void TearDown() override { ::unsetenv("TARN_SHORTCUTS_FILE"); }

  void paint() { host.paint(surface->canvas(), 1); }
  // Filters the list down to rows that fit without scrolling.
  void find(const std::string& text) {
    dialog->searchField()->setText(text);
    paint();
  }
  bool open() const { return !host.overlays().empty(); }

  // The zone of a command's chip (index −1: the add chip) or its reset.
  const ShortcutsDialog::Zone* zone(const std::string& id, int index, bool reset = false) {
    for (const ShortcutsDialog::Zone& z : dialog->zones())
      if (z.id == id && z.isReset == reset && (reset || z.chordIndex == index) &&
          (reset || z.isAdd == (index < 0)))
        return &z;
    return nullptr;
  }
  void click(const ShortcutsDialog::Zone* z) {
    ASSERT_NE(z, nullptr);
    click((z->rect.left + z->rect.right) / 2, (z->rect.top + z->rect.bottom) / 2);
  }
  void click(float x, float y) {
    ui::InputEvent e;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.kind = ui::EventKind::MouseMove;
    host.dispatch(e);
    e.kind = ui::EventKind::MouseDown;
    host.dispatch(e);
    e.kind = ui::EventKind::MouseUp;
    host.dispatch(e);
    paint();
  }
  void key(int code, int mods = 0) {
    pressKey(host, code, mods);
    if (open()) paint();
  }

  tarn::testing::TempDir dir;
  // Before the host: the dialog it holds edits the table.
  CommandTable table;
  ui::Host host{nullptr};
  std::shared_ptr<gfx::Surface> surface = gfx::Surface::make(1440, 900);
  ShortcutsDialog* dialog = nullptr;
};

TEST_F(ShortcutsEditor, ACapturedChordIsTakenFromItsHolder) {
  click(zone("file.open", -1));
  EXPECT_EQ(dialog->captureId(), "file.open");
  key(letter('S'), kCtrl);
  EXPECT_EQ(table.effectiveChords("file.open"),
            (std::vector<Chord>{{letter('O'), kCtrl}, {letter('S'), kCtrl}}));
  EXPECT_TRUE(hasShortcutOverride(table, "file.save"));
  EXPECT_TRUE(table.effectiveChords("file.save").empty());
  EXPECT_EQ(dialog->status(), "Ctrl+S was taken from Save");
  EXPECT_TRUE(dialog->captureId().empty());
  // Save now shows only its add chip, with a reset button.
  EXPECT_EQ(zone("file.save", 0), nullptr);
  EXPECT_NE(zone("file.save", -1), nullptr);
  EXPECT_NE(zone("file.save", 0, true), nullptr);

  // The row's reset returns Open Project to Ctrl+O alone.
  click(zone("file.open", 0, true));
  EXPECT_FALSE(hasShortcutOverride(table, "file.open"));
  EXPECT_EQ(dialog->status(), "Open Project is back to its default");
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), std::nullopt);
  // The change is in the file already.
  CommandTable reread;
  loadShortcuts(reread);
  EXPECT_TRUE(reread.effectiveChords("file.save").empty());
  EXPECT_FALSE(hasShortcutOverride(reread, "file.open"));
}

TEST_F(ShortcutsEditor, KeysWhileCapturing) {
  // A chip captures a replacement for itself.
  find("Previous Frame");
  click(zone("time.prevFrame", 1)); // PgUp
  key(Key::F1 + 1, kShift);
  EXPECT_EQ(table.effectiveChords("time.prevFrame"),
            (std::vector<Chord>{{Key::Left, 0}, {Key::F1 + 1, kShift}, {Key::Left, kCtrl}}));

  // Escape ends a capture and leaves the editor open.
  click(zone("time.prevFrame", 0));
  key(Key::Escape);
  EXPECT_TRUE(open());
  EXPECT_TRUE(dialog->captureId().empty());
  EXPECT_EQ(table.effectiveChords("time.prevFrame").size(), 3u);

  // Backspace on a chip removes that chord.
  click(zone("time.prevFrame", 2));
  key(Key::Backspace);
  EXPECT_EQ(table.effectiveChords("time.prevFrame"),
            (std::vector<Chord>{{Key::Left, 0}, {Key::F1 + 1, kShift}}));

  // On the add chip Backspace is a chord like any other, taken from Delete.
  find("Ripple");
  click(zone("tool.rippleCut", -1));
  key(Key::Backspace);
  EXPECT_EQ(table.effectiveChords("tool.rippleCut"), (std::vector<Chord>{{Key::Backspace, 0}}));
  EXPECT_EQ(dialog->status(), "Backspace was taken from Delete");

  // A chord already on the row is not added twice.
  click(zone("tool.rippleCut", -1));
  key(Key::Backspace);
  EXPECT_EQ(table.effectiveChords("tool.rippleCut").size(), 1u);

  // Replacing a chord by the command's own default drops the override.
  find("Selection Tool");
  click(zone("tool.select", 0));
  key(Key::F1 + 2);
  ASSERT_TRUE(hasShortcutOverride(table, "tool.select"));
  click(zone("tool.select", 0));
  key(letter('V'));
  EXPECT_FALSE(hasShortcutOverride(table, "tool.select"));

  // A click outside every chip ends the capture.
  find("Fit Composition");
  click(zone("view.fit", -1));
  ASSERT_EQ(dialog->captureId(), "view.fit");
  click(dialog->bounds.left + 30, dialog->bounds.bottom - 20);
  EXPECT_TRUE(dialog->captureId().empty());

  // "Reset to Defaults" clears every override.
  click((dialog->resetAllButton()->bounds.left + dialog->resetAllButton()->bounds.right) / 2,
        (dialog->resetAllButton()->bounds.top + dialog->resetAllButton()->bounds.bottom) / 2);
  EXPECT_TRUE(table.overrides().empty());
  EXPECT_EQ(dialog->status(), "All shortcuts are back to their defaults");

  // Idle, Enter with a search text does not close the editor; Escape does.
  key(Key::Enter);
  EXPECT_TRUE(open());
  key(Key::Escape);
  EXPECT_FALSE(open());
}

TEST_F(ShortcutsEditor, SearchMatchesLabelsGroupsAndChordTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  } cases[] = {
      {"pgup", {"time.prevFrame", "time.prev10"}},
      {"file",
       {"file.newProject", "file.open", "file.save", "file.saveAs", "file.import", "file.render",
        "file.quit"}},
      // A plain substring test: every Ctrl+Shift chord contains it.
      {"ctrl+s",
       {"file.save", "file.saveAs", "edit.redo", "layer.precompose", "layer.split",
        "effect.removeAll", "time.prev10", "time.next10"}},
      {"SHOW ANCHOR", {"props.anchor"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dialog->searchField()->setText(c.text);
    EXPECT_EQ(dialog->listedIds(), c.ids);
  }
  // The list paints only what it lists.
  dialog->searchField()->setText("pgup");
  paint();
  EXPECT_NE(zone("time.prev10", -1), nullptr);
  EXPECT_EQ(zone("file.save", -1), nullptr);
}

TEST_F(ShortcutsEditor, TheListScrollsWithinItsContent) {
  const gfx::Rect list = dialog->listArea();
  ASSERT_GT(dialog->contentHeight(), list.bottom - list.top);
  ui::MouseEvent wheel;
  wheel.delta = -1000;
  dialog->onWheel(wheel);
  paint();
  EXPECT_FLOAT_EQ(dialog->scroll(), dialog->contentHeight() - (list.bottom - list.top));
  // The last command is now on screen.
  const ShortcutsDialog::Zone* last = zone("tool.rippleCut", -1);
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->rect.bottom, list.bottom);
  wheel.delta = 1000;
  dialog->onWheel(wheel);
  EXPECT_EQ(dialog->scroll(), 0);
}

} // namespace
} // namespace shortcuts_dialog_test
} // namespace tarn::app
