// The start page's dialogs on a host without a display: sizes, what Enter
// and Escape run and how often, the name and new-project checks, and the
// save-changes prompt when the save fails.
#include "app/recording_window.h"
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "app/window/dialogs.h"
#include "library_ui_fixture.h"
#include "ui/theme.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <type_traits>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// Drives the confirm, name, new-project and save-changes dialogs through a host that paints into
// memory. A test shows a dialog as a modal overlay, sends Enter or Escape or calls a button's
// action, then reads the overlay list, the dialog's error text and the state. Closing takes a
// dialog off the overlay list at once, but the widget itself lives until the next paint, so tests
// paint before they count cancels. The last two tests add a small window of their own to carry
// answers and questions between the state and a dialog.
TEST(DialogText, TrimSpacesDropsOnlyBlanksAtTheEnds) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Only the space character counts as blank: the tab before Film and the newline after x both
  // survive.
  const Row rows[] = {{"  Film  ", "Film"},  {"   ", ""},      {"", ""},
                      {"\tFilm ", "\tFilm"}, {"A  B", "A  B"}, {" x\n", "x\n"}};
  for (const Row& row : rows)
    EXPECT_EQ(trimSpaces(row.in), row.out) << row.in;
}

using DialogsTest = LibraryDialogTest;

TEST_F(DialogsTest, ConfirmHeightsFollowTheLines) {
  // Each line adds 20 to a base of 120, so three lines give 180.
  EXPECT_EQ(ConfirmDialog("A", {"1", "2", "3"}, "OK", [] {}).height, 180);
  EXPECT_EQ(ConfirmDialog("A", {}, "OK", [] {}).height, 120);
  ConfirmDialog laid("A", {"1"}, "Delete", [] {});
  laid.centerIn({0, 0, 1200, 800});
  const gfx::Rect c = laid.contentRect();
  EXPECT_EQ(laid.okButton()->bounds.right, c.right);
  EXPECT_EQ(laid.okButton()->bounds.left, c.right - 96);
  // OK is 96 wide and ends at the content's right edge; a gap of 8 then puts Cancel's right edge
  // 96 + 8 = 104 from it.
  EXPECT_EQ(laid.cancelButton()->bounds.right, c.right - 104);
  EXPECT_EQ(laid.cancelButton()->bounds.bottom - laid.cancelButton()->bounds.top, 32);
}

TEST_F(DialogsTest, EscapeCancelsOnceAndEnterConfirmsOnce) {
  for (int enter : {0, 1}) {
    SCOPED_TRACE(enter ? "Enter" : "Escape");
    int ok = 0, cancelled = 0;
    auto dialog = std::make_unique<ConfirmDialog>("Delete Project", std::vector<std::string>{"x"},
                                                  "Delete", [&] { ++ok; });
    dialog->setOnCancel([&] { ++cancelled; });
    show(std::move(dialog));
    key(enter ? ui::kKeyEnter : ui::kKeyEscape);
    key(enter ? ui::kKeyEnter : ui::kKeyEscape); // nothing left to answer
    EXPECT_TRUE(host.overlays().empty());
    paint(); // the closed dialog goes now
    // The loop value is also the expected count: Enter gives ok 1 and cancelled 0, Escape the
    // reverse, although the key was sent twice.
    EXPECT_EQ(ok, enter);
    EXPECT_EQ(cancelled, 1 - enter);
  }
}

TEST_F(DialogsTest, ConfirmActionMayOpenTheNextDialog) {
  ConfirmDialog* first =
      show(std::make_unique<ConfirmDialog>("First", std::vector<std::string>{}, "Next", [this] {
        show(std::make_unique<ConfirmDialog>("Second", std::vector<std::string>{}, "OK", [] {}));
      }));
  // Only Second may be left in the list: First has to leave it even though its own button's action
  // is what pushes the next dialog.
  first->okButton()->action();
  ASSERT_EQ(host.overlays().size(), 1u);
  EXPECT_EQ(static_cast<ConfirmDialog*>(host.overlays()[0].widget.get())->title, "Second");
}

TEST_F(DialogsTest, AFailingNameStaysOpenInRedUntilItSucceeds) {
  int calls = 0, cancelled = 0;
  std::string seen;
  auto dialog = std::make_unique<NameDialog>(
      "Rename Project", "Film", "Rename",
      [&](const std::string& text) -> std::string {
        ++calls;
        seen = text;
        // An empty string means success; other text becomes the error and keeps the dialog open.
        // The first call fails and the second succeeds.
        return calls == 1 ? "A project called \"Other\" already exists" : "";
      },
      "Name");
  dialog->setOnCancel([&] { ++cancelled; });
  NameDialog* raw = show(std::move(dialog));
  EXPECT_EQ(raw->field()->text(), "Film");
  EXPECT_FALSE(raw->field()->searchStyle);
  EXPECT_EQ(raw->height, 178);

  key(ui::kKeyEnter);
  ASSERT_EQ(host.overlays().size(), 1u);
  EXPECT_EQ(raw->error(), "A project called \"Other\" already exists");
  // The message is drawn in red at the bottom left, beside the buttons.
  gfx::SurfaceRef s = paint();
  const gfx::Rect c = raw->contentRect();
  int red = 0, redRight = 0;
  // Scans the strip from 30 to 2 px above the content's bottom and counts pixels with red above
  // 150 and green below 110. The last 200 px on the right belong to the buttons and must hold
  // none, so the message may not run into them.
  for (int y = int(c.bottom - 30); y < int(c.bottom - 2); ++y) {
    for (int x = int(c.left); x < int(c.right); ++x) {
      const std::uint32_t p = pixel(*s, x, y);
      const bool isRed = ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 110;
      if (!isRed) continue;
      if (x < c.right - 200)
        ++red;
      else
        ++redRight;
    }
  }
  EXPECT_GT(red, 30);
  EXPECT_EQ(redRight, 0);

  raw->okButton()->action();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(raw->submitted());
  EXPECT_TRUE(host.overlays().empty());
  paint();
  // A successful submit closes the dialog too, but must not be reported as a cancel, even after
  // the paint that frees it.
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(seen, "Film");
}

TEST_F(DialogsTest, NewProjectChecksItsNameAndPlace) {
  // Makes the clash for the last row of the table, whose name matches only after its blanks are
  // trimmed.
  fs::create_directories(projects() + "Taken");
  NewProjectDialog* dialog = show(std::make_unique<NewProjectDialog>(*state));
  EXPECT_EQ(dialog->nameField()->text(), "Untitled Project");
  EXPECT_EQ(dialog->height, 300);
  const std::string badName = "A name without < > : \" / \\ | ? *";
  struct Row {
    const char* name;
    std::string error;
  };
  const Row rows[] = {
      {"   ", "Give the project a name"},
      {"", "Give the project a name"},
      {"a/b", badName},
      {"Film.", badName},
      {"  Taken ", "A project called \"Taken\" already exists there"},
  };
  // A refused name leaves the dialog open, so the same dialog serves the whole table and each row
  // also shows that the previous error is replaced.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialog->nameField()->setText(row.name);
    key(ui::kKeyEnter);
    EXPECT_EQ(dialog->error(), row.error);
    ASSERT_EQ(host.overlays().size(), 1u);
  }
  EXPECT_TRUE(state->file().path().empty());

  // Blanks around the name are dropped from the file made.
  dialog->nameField()->setText("  Harbour  ");
  key(ui::kKeyEnter);
  EXPECT_TRUE(host.overlays().empty());
  // In the library a project gets a folder of its own name, with the file of that name inside.
  EXPECT_EQ(state->file().path(), projects() + "Harbour/Harbour.tarn");
  EXPECT_TRUE(fs::exists(state->file().path()));
  EXPECT_FALSE(state->dialogs().projectClosed());
}

TEST_F(DialogsTest, NewProjectSwitchesBetweenLibraryAndCustomFolders) {
  NewProjectDialog* dialog = show(std::make_unique<NewProjectDialog>(*state));
  // As the window does: the location dialog's answers go to this dialog.
  struct Window final : RecordingWindow {
    // Holds the dialog by reference, so it may be sent answers only while the dialog is alive.
    Window(AppState& state, NewProjectDialog& dialog) : RecordingWindow(state), dialog(dialog) {}
    void newProjectLocationChosen(const std::string& path) override { dialog.locationChosen(path); }
    NewProjectDialog& dialog;
  } window(*state, *dialog);
  paint();
  EXPECT_FALSE(dialog->useLibraryButton()->visible);
  // The location line shows the folder as this system writes it.
  EXPECT_EQ(dialog->locationText(), projects() + "Untitled Project");

  // A chosen location clears what the last Create said.
  dialog->nameField()->setText("");
  dialog->create();
  EXPECT_EQ(dialog->error(), "Give the project a name");
  // The chosen path is taken apart: its folder becomes the custom folder and Reel, without the
  // extension, becomes the name.
  state->onDialogResult(7, dir.str() + "/elsewhere/Shots/Reel.tarn");
  EXPECT_EQ(dialog->folder(), dir.str() + "/elsewhere/Shots");
  EXPECT_EQ(dialog->nameField()->text(), "Reel");
  EXPECT_EQ(dialog->error(), "");
  EXPECT_EQ(dialog->targetPath(), dir.str() + "/elsewhere/Shots/Reel.tarn");
  paint();
  EXPECT_TRUE(dialog->useLibraryButton()->visible);
  EXPECT_EQ(dialog->useLibraryButton()->bounds.right, dialog->changeButton()->bounds.left - 6);

  // A file inside a project folder of the library means the library ...
  state->onDialogResult(7, projects() + "Cut/Cut.tarn");
  EXPECT_EQ(dialog->folder(), "");
  EXPECT_EQ(dialog->targetPath(), projects() + "Cut/Cut.tarn");
  // ... one directly in the Projects folder is a folder of its own.
  state->onDialogResult(7, projects() + "Loose.tarn");
  // projects() ends in a slash and folder() does not, hence the one added here.
  EXPECT_EQ(dialog->folder() + "/", projects());
  paint();
  EXPECT_TRUE(dialog->useLibraryButton()->visible);
  dialog->useLibraryButton()->action();
  EXPECT_EQ(dialog->folder(), "");

  // In a custom folder the project file goes straight in it.
  state->onDialogResult(7, dir.str() + "/elsewhere/Reel.tarn");
  key(ui::kKeyEnter);
  EXPECT_EQ(state->file().path(), dir.str() + "/elsewhere/Reel.tarn");
  // The test does not make the elsewhere folder itself, so the file being there shows that
  // creating a project makes its missing folders.
  EXPECT_TRUE(fs::exists(dir.str() + "/elsewhere/Reel.tarn"));
}

TEST_F(DialogsTest, AFailedSaveClosesThePromptAndKeepsTheProgramRunning) {
  // The project's folder is a file, so nothing can be written there.
  write(dir.str() + "/blocked");
  state->file().aimAt(dir.str() + "/blocked/Film.tarn");
  state->doc().addSolid(state->navigation().activeComp(), "Backdrop", {1, 0, 0, 1}, {100, 100}, 0);
  // As the window does: the question is the Save Changes prompt.
  using Test = std::remove_pointer_t<decltype(this)>;
  // A class declared inside the test has the test's own access, so it can use the fixture's
  // protected show and state through the generated test class.
  struct Window final : RecordingWindow {
    explicit Window(Test& test) : RecordingWindow(*test.state), test(test) {}
    bool askSaveChanges() override {
      test.show(std::make_unique<SaveChangesDialog>(*test.state));
      // True says that the question is being asked, so the quit waits for its answer.
      return true;
    }
    Test& test;
  } window(*this);
  // The second round shows that a failed save leaves nothing behind that would block the next
  // prompt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    state->requestQuit();
    ASSERT_EQ(host.overlays().size(), 1u);
    auto* prompt = static_cast<SaveChangesDialog*>(host.overlays()[0].widget.get());
    EXPECT_EQ(prompt->name(), "Film");
    key(ui::kKeyEnter);
    EXPECT_TRUE(host.overlays().empty());
    paint();
    EXPECT_FALSE(state->dialogs().quitRequested());
    EXPECT_FALSE(state->dialogs().saveChangesOpen());
    EXPECT_TRUE(state->hasUnsavedChanges());
  }
  // Without a path there is no file name to show, so the prompt falls back to the default project
  // name.
  state->file().forget();
  EXPECT_EQ(SaveChangesDialog(*state).name(), "Untitled Project");
}

} // namespace
} // namespace tarn::app::testing
