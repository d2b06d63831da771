// The render dialog over a main window attached to a window-sized host: how
// it opens, its preset and format menus, the output chooser and the question
// before output is replaced. The render folder lies in the test's own folder.
#include "app/window/render_dialog.h"

#include "app/recording_window.h"
#include "app/state/app_state.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "core/base/clock.h"
#include "core/model/grade_select.h"
#include "export/export_settings.h"
#include "gfx/surface.h"
#include "temp_folder.h"
#include "ui/host.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

// Clicks and types its way through the render dialog and reads the outcome from the shared
// AppState, the overlay stack and the texts the dialog shows. A typical test opens the dialog with
// open(), clicks a box to lay a menu over it, picks a row with choose() and finds the dialog on
// top again. The host owns the main window and the overlays, so the pointers kept here are plain
// views of them. Some tests change a setting directly while the dialog is open and then paint
// before reading its boxes and texts.
class RenderDialogTest : public ::testing::Test {
protected:
  RenderDialogTest() {
    state = testing::makeWindowState(clock, dir.str());
    state->renderSettings().setRenderFolder(dir.str() + "/out");
    fs::create_directories(state->renderSettings().renderFolder());
    auto owned = std::make_unique<MainWindow>(*state, dir.path() / "layout.json");
    window = owned.get();
    window->setSettingsEnabled(false);
    host.setRoot(std::move(owned));
    host.resize(1440, 900);
  }
  // Takes the window down while the host, the state and the folder it was built on are all still
  // there, before the members themselves are destroyed.
  ~RenderDialogTest() override { host.setRoot(nullptr); }

  void paint() { host.paint(surface->canvas(), 1); }
  // Null when nothing is open and also when the topmost overlay is of another type, so comparing
  // the result with the dialog proves as well that no menu or question lies over it.
  template <class T> T* top() {
    return host.overlays().empty() ? nullptr
                                   : dynamic_cast<T*>(host.overlays().back().widget.get());
  }
  RenderDialog* open() {
    window->openRenderDialog();
    paint();
    return top<RenderDialog>();
  }
  // Sends move, press and release at one point, as a real click would arrive, then paints so that
  // the next rects and texts read belong to the state after the click.
  void click(gfx::Point p) {
    ui::InputEvent e;
    e.x = p.x;
    e.y = p.y;
    e.button = 1;
    for (ui::EventKind kind :
         {ui::EventKind::MouseMove, ui::EventKind::MouseDown, ui::EventKind::MouseUp}) {
      e.kind = kind;
      host.dispatch(e);
    }
    paint();
  }
  static gfx::Point centre(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Chooses the row of the open menu with this label.
  void choose(const std::string& label) {
    // The ASSERT and FAIL macros return from this helper alone: after a missing row the test
    // carries on and its own checks report what follows.
    ui::Menu* menu = top<ui::Menu>();
    ASSERT_NE(menu, nullptr);
    for (std::size_t i = 0; i < menu->items.size(); ++i)
      if (menu->items[i].label == label) {
        click(centre(menu->itemRect(static_cast<int>(i))));
        // The click can close the menu and free it, so the loop must not look at its items again.
        return;
      }
    FAIL() << "no row " << label;
  }

  // Compares whole texts, so a check that a text is absent passes as soon as its wording differs
  // by one character; keep those strings in step with the dialog's.
  bool shows(const RenderDialog& dialog, const std::string& text) const {
    for (const std::string& shown : dialog.shownTexts())
      if (shown == text) return true;
    return false;
  }
  // Changes the active composition's size and rate as one settings step.
  void setComp(int width, int height, core::Rational rate) {
    // Duration, background and the automatic duration flag are carried over from the current
    // settings, because setCompSettings takes the full set.
    const core::CompData* c = state->time().activeCompData();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(state->doc().setCompSettings(
        state->navigation().activeComp(),
        {width, height, rate, c->duration, c->background, c->autoDuration}));
  }
  // The text goes out as one input event and nothing is painted, so a field must have the focus
  // first and callers paint before they read texts back.
  void type(const std::string& text) {
    ui::InputEvent e;
    e.kind = ui::EventKind::TextInput;
    e.text = text;
    host.dispatch(e);
  }

  // Members are destroyed from the bottom up, so the host goes before the state, and the state
  // before the clock and folder it was made from. Keep this order.
  tarn::testing::TempDir dir;
  core::ManualClock clock{1000};
  std::unique_ptr<AppState> state;
  MainWindow* window = nullptr;
  ui::Host host{nullptr};
  std::shared_ptr<gfx::Surface> surface = gfx::Surface::make(1440, 900);
};

TEST_F(RenderDialogTest, OpensOverACompositionAndTurnsTheBeforeViewOff) {
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(host.overlays().back().modal);
  EXPECT_FLOAT_EQ((dialog->bounds.left + dialog->bounds.right) / 2, 720);
  EXPECT_FLOAT_EQ((dialog->bounds.top + dialog->bounds.bottom) / 2, 450);
  click(centre(dialog->cancelButton()->bounds));
  paint();
  EXPECT_TRUE(host.overlays().empty());

  // Without a composition nothing opens, but the before view goes off all the same.
  state->viewOptions().setShowingBefore(true);
  state->navigation().setActiveComp(0);
  window->openDialog("@render");
  EXPECT_TRUE(host.overlays().empty());
  EXPECT_FALSE(state->viewOptions().showingBefore());
  EXPECT_EQ(state->statusLine().text(), "Color Corrector: before / after off for rendering");

  // Without a host neither: the window alone only switches the view.
  MainWindow loose(*state, dir.path() / "loose.json");
  loose.setSettingsEnabled(false);
  // With a composition active again, the missing host is the one reason left for nothing to open.
  state->resetToMainComp();
  state->viewOptions().setShowingBefore(true);
  loose.openRenderDialog();
  EXPECT_FALSE(state->viewOptions().showingBefore());
  EXPECT_TRUE(host.overlays().empty());
}

TEST_F(RenderDialogTest, PresetAndFormatMenusSetTheRenderSettings) {
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  state->renderSettings().setRenderFormat(4);
  click(centre(dialog->presetBox()));
  ui::Menu* presets = top<ui::Menu>();
  ASSERT_NE(presets, nullptr);
  ASSERT_GE(presets->items.size(), 3u);
  EXPECT_EQ(presets->items[0].label, "Custom");
  EXPECT_TRUE(presets->items[0].checked);
  EXPECT_TRUE(presets->items[1].separator);
  choose("YouTube");
  EXPECT_EQ(top<RenderDialog>(), dialog);
  EXPECT_EQ(state->renderSettings().renderPreset(), 1);
  EXPECT_EQ(state->renderSettings().renderFormat(), 0);
  EXPECT_GT(state->renderSettings().renderBitrate(), 0);

  click(centre(dialog->formatBox()));
  ui::Menu* formats = top<ui::Menu>();
  ASSERT_NE(formats, nullptr);
  std::vector<std::string> labels;
  for (const ui::MenuItem& row : formats->items)
    labels.push_back(row.separator ? "-" : row.label);
  // Separators take up rows but no format numbers: PNG Frame is row 6 yet format 5, as the check
  // after choose() shows.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"H.264 (MP4)", "H.265 / HEVC (MP4)", "Apple ProRes (MOV)",
                                      "Avid DNxHR (MOV)", "-", "PNG Sequence", "PNG Frame", "-",
                                      "MP3 (Audio)", "WAV (Audio)"}));
  EXPECT_TRUE(formats->items[0].checked);
  // The picture formats need no encoder.
  EXPECT_TRUE(formats->items[5].enabled);
  EXPECT_TRUE(formats->items[6].enabled);
  choose("PNG Frame");
  EXPECT_EQ(state->renderSettings().renderFormat(), 5);
}

TEST_F(RenderDialogTest, ChangeAsksForTheOutputInTheFormatsKind) {
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  // The window's services stand in for the platform's save dialog.
  testing::RecordingWindow services(*state);
  services.showsDialogs = true;
  const std::vector<testing::RecordingWindow::FileDialog>& calls = services.fileDialogs;
  struct Row {
    int format;
    const char* ending;
    const char* filter;
  };
  const std::string base = state->renderSettings().renderFolder() + "/Main Comp";
  for (const Row& r :
       {Row{0, "mp4", "MP4 video"}, Row{2, "mov", "QuickTime movie"}, Row{4, "png", "PNG"},
        Row{5, "png", "PNG"}, Row{6, "mp3", "MP3 audio"}, Row{7, "wav", "WAV audio"}}) {
    SCOPED_TRACE(r.format);
    state->renderSettings().setRenderFormat(r.format);
    services.fileDialogs.clear();
    dialog->chooseOutput();
    ASSERT_EQ(calls.size(), 1u);
    // The same 4 marks the answer handed to onDialogResult below, which is how it is taken as the
    // render output.
    EXPECT_EQ(calls[0].kind, 4);
    EXPECT_TRUE(calls[0].save);
    EXPECT_EQ(calls[0].name, base + "." + r.ending);
    ASSERT_EQ(calls[0].filters.size(), 1u);
    EXPECT_EQ(calls[0].filters[0].name, r.filter);
    EXPECT_EQ(calls[0].filters[0].pattern, r.ending);
  }
  // The answer comes back through the state, with the dialog still open.
  state->onDialogResult(4, dir.str() + "/elsewhere/Final Cut.mov");
  paint();
  EXPECT_EQ(top<RenderDialog>(), dialog);
  // The chosen path is split into folder and name, and its .mov is dropped even though the format
  // is WAV by now. renderFileName() joins the two again without an ending.
  EXPECT_EQ(state->renderSettings().renderFolder(), dir.str() + "/elsewhere");
  EXPECT_EQ(state->renderSettings().renderName(), "Final Cut");
  EXPECT_EQ(state->exports().renderFileName(), dir.str() + "/elsewhere/Final Cut");
}

TEST_F(RenderDialogTest, OutputSuffixes) {
  struct Row {
    int format;
    std::int64_t frame;
    const char* suffix;
  };
  // Format 5 puts the frame number in the name: 42 becomes _00042, padded to five digits, and -1
  // becomes the placeholder _#####. Format 4 writes a sequence and keeps the placeholder even with
  // 42 passed.
  for (const Row& r : {Row{0, 3, ".mp4"}, Row{1, 3, ".mp4"}, Row{2, 3, ".mov"}, Row{3, 3, ".mov"},
                       Row{4, 42, "_#####.png"}, Row{5, 42, "_00042.png"}, Row{5, -1, "_#####.png"},
                       Row{6, 0, ".mp3"}, Row{7, 0, ".wav"}})
    EXPECT_EQ(RenderDialog::outputSuffix(r.format, r.frame), r.suffix) << r.format;
}

TEST_F(RenderDialogTest, RenderAsksBeforeReplacingWhatExists) {
  // Nothing there: the dialog closes and the render starts (no device here).
  state->renderSettings().setRenderFormat(0);
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  click(centre(dialog->renderButton()->bounds));
  paint();
  EXPECT_TRUE(host.overlays().empty());
  // This message comes from the render itself, so it proves that Render went through without
  // asking.
  EXPECT_EQ(state->statusLine().text(), "Render failed: no graphics device");

  struct Row {
    int format;
    std::vector<std::string> files; // inside the render folder
    const char* title;
    std::vector<std::string> lines;
  };
  // A sequence has its own folder below the render folder, named after the composition, and one
  // frame found there is enough to ask. A single file lies directly in the render folder.
  const std::vector<Row> rows = {
      {0,
       {"Main Comp.mp4"},
       "Replace File?",
       {"\"Main Comp.mp4\" already exists in this folder.", "Rendering replaces it."}},
      {4,
       {"Main Comp/Main Comp_00000.png"},
       "Replace Frames?",
       {"\"Main Comp_#####.png\" already exists in this folder.",
        "Rendering replaces the frames it writes again."}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title);
    // Empties the folder so that the previous row's file cannot raise the question for this one;
    // create_directories below makes it again, with the sequence's own folder where needed.
    fs::remove_all(state->renderSettings().renderFolder());
    for (const std::string& file : r.files) {
      const fs::path path = fs::path(state->renderSettings().renderFolder()) / file;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
    state->renderSettings().setRenderFormat(r.format);
    // Wipes the failure text left by the render before, or the check after Cancel could not tell
    // that no render was started.
    state->setStatus("");
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    click(centre(dialog->renderButton()->bounds));
    paint();
    auto* question = top<ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title, r.title);
    EXPECT_EQ(question->lines(), r.lines);
    ASSERT_EQ(host.overlays().size(), 2u);

    // Cancel leaves the render dialog open; Replace closes it and renders.
    question->cancelButton()->action();
    paint();
    EXPECT_EQ(top<RenderDialog>(), dialog);
    EXPECT_EQ(state->statusLine().text(), "");
    click(centre(dialog->renderButton()->bounds));
    paint();
    ASSERT_NE(top<ConfirmDialog>(), nullptr);
    top<ConfirmDialog>()->confirm();
    paint();
    EXPECT_TRUE(host.overlays().empty());
    EXPECT_EQ(state->statusLine().text(), "Render failed: no graphics device");
  }
}

TEST_F(RenderDialogTest, SoundFormatsNeedSound) {
  // The composition holds no sound: a sound format cannot render.
  state->renderSettings().setRenderFormat(7);
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->canRender());
  EXPECT_FALSE(dialog->renderButton()->enabled);
  state->renderSettings().setRenderFormat(4);
  paint();
  EXPECT_TRUE(dialog->canRender());
  EXPECT_TRUE(dialog->renderButton()->enabled);
}

TEST(RenderBitrate, TextsReadAsMbitsOrAutomatic) {
  struct Case {
    const char* text;
    double mbits;
  };
  // Zero means automatic. A leading number counts and what follows it is ignored, so "8 Mbit"
  // gives 8. Values above 400 come down to 400, even 1e999, which overflows; negative, unreadable,
  // nan and vanishingly small input gives 0.
  const Case cases[] = {
      {"", 0},        {"abc", 0},    {"0", 0},         {"-3", 0},      {"12.5", 12.5},
      {"500", 400},   {"8 Mbit", 8}, {"  7.25", 7.25}, {"400.5", 400}, {"nan", 0},
      {"1e999", 400}, {"1e-999", 0}, {"-1e999", 0},    {".5", 0.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(parseBitrate(c.text), c.mbits) << "'" << c.text << "'";
  EXPECT_EQ(bitrateText(12.5), "12.5");
  EXPECT_EQ(bitrateText(400), "400");
  EXPECT_EQ(bitrateText(0), "");
}

TEST_F(RenderDialogTest, TheBitrateFieldWritesAtEveryKeyAndShowsTheValueWhenLeft) {
  state->renderSettings().setRenderFormat(0);
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(shows(*dialog, "Mbit/s \u00b7 empty: automatic from size and frame rate"));
  click(centre(dialog->bitrateField()->bounds));
  // The unfinished "12." already reads as 12. Adding 50 makes the field "12.50", which is stored
  // as 12.5 while the field keeps its trailing zero.
  type("12.");
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(), 12);
  type("50");
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(), 12.5);
  paint();
  EXPECT_EQ(dialog->bitrateField()->text(), "12.50") << "kept as typed while it has the focus";
  EXPECT_TRUE(shows(*dialog, "Mbit/s \u00b7 VBR, peaks up to 1.5\u00d7"));
  // Opening the preset menu takes the focus from the field; closing it again without a choice
  // leaves the preset alone, so the shorter 12.5 comes from the field rewriting itself from the
  // stored value.
  click(centre(dialog->presetBox()));
  host.closeOverlay();
  paint();
  EXPECT_EQ(dialog->bitrateField()->text(), "12.5");
  // Other formats hide the field.
  state->renderSettings().setRenderFormat(3);
  paint();
  EXPECT_FALSE(dialog->bitrateField()->visible);
}

TEST_F(RenderDialogTest, CustomChangesNothingAndPresetsFillTheBitrate) {
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  // Format 4 and 3 Mbit/s both differ from what YouTube sets, so Custom has something to leave
  // untouched and the preset something to overwrite.
  state->renderSettings().setRenderFormat(4);
  state->renderSettings().setRenderBitrate(3);
  click(centre(dialog->presetBox()));
  choose("Custom");
  EXPECT_EQ(state->renderSettings().renderFormat(), 4);
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(), 3);
  click(centre(dialog->presetBox()));
  choose("YouTube");
  EXPECT_EQ(state->renderSettings().renderFormat(), 0);
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(), 12)
      << "1080p at 30 fps: the preset's 12 Mbit/s";
  EXPECT_EQ(dialog->bitrateField()->text(), "12");
}

TEST_F(RenderDialogTest, PresetNotesOnShapeAndFrameRate) {
  struct Case {
    int width, height;
    core::Rational rate;
    const char* preset;
    std::vector<std::string> shown, absent;
  };
  const std::string tikTokFast =
      "The comp runs at 120.00 fps: TikTok takes at most 60. Change it in Composition Settings.";
  // Pairs around the limits: YouTube's shape note appears for a vertical comp and not for 1920 by
  // 1080, and TikTok's rate note appears at 120 fps and not at exactly 60, which is still allowed.
  const std::vector<Case> cases = {
      {1080,
       1920,
       {30, 1},
       "YouTube",
       {"YouTube shows 16:9; this comp is vertical, it is rendered as it is"},
       {}},
      {1920,
       1080,
       {30, 1},
       "YouTube",
       {},
       {"YouTube shows 16:9; this comp is landscape, it is "
        "rendered as it is"}},
      {1080,
       1080,
       {30, 1},
       "Instagram Feed",
       {"Instagram Feed shows 4:5 portrait; this comp is square, it is rendered as it is"},
       {}},
      {1080, 1920, {120, 1}, "TikTok", {tikTokFast}, {}},
      {1080, 1920, {60, 1}, "TikTok", {}, {tikTokFast}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    setComp(c.width, c.height, c.rate);
    RenderDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    click(centre(dialog->presetBox()));
    choose(c.preset);
    for (const std::string& text : c.shown)
      EXPECT_TRUE(shows(*dialog, text)) << text;
    for (const std::string& text : c.absent)
      EXPECT_FALSE(shows(*dialog, text)) << text;
    dialog->close();
    paint();
  }
}

TEST_F(RenderDialogTest, AProfileWithoutAlphaGreysTheBoxAndKeepsTheSetting) {
  state->renderSettings().setRenderFormat(2);
  // Profile 4 can store alpha and profile 3, ProRes 422 HQ, cannot.
  state->renderSettings().setProResProfile(4);
  state->renderSettings().setExportAlpha(true);
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(shows(*dialog, "Export Alpha \u00b7 transparent where the comp has nothing"));
  EXPECT_GT(dialog->alphaBox().right, dialog->alphaBox().left);
  click(centre(dialog->profileBox()));
  choose("ProRes 422 HQ");
  EXPECT_EQ(state->renderSettings().proResProfile(), 3);
  // An empty rect is how the dialog reports a greyed box, so right equal to left means that
  // nothing there can be clicked.
  EXPECT_EQ(dialog->alphaBox().right, dialog->alphaBox().left);
  EXPECT_TRUE(shows(*dialog, "Export Alpha \u00b7 only ProRes 4444 and 4444 XQ store alpha"));
  EXPECT_TRUE(state->renderSettings().exportAlpha());
  EXPECT_TRUE(shows(*dialog, "10-bit 4:2:2 \u00b7 24-bit PCM sound \u00b7 for editing, grading "
                             "and archiving"));
  // A press where the box was changes nothing now.
  const gfx::Rect c = dialog->contentRect();
  // The alpha box's rect is empty now, so the spot where it stood is worked out from the content
  // edge and the bitrate field's top.
  click({c.left + 107, dialog->bitrateField()->bounds.top + 15});
  EXPECT_TRUE(state->renderSettings().exportAlpha());
}

TEST_F(RenderDialogTest, CheckboxTextsToggleUpTo300PixelsRight) {
  state->renderSettings().setRenderFormat(4);
  state->renderSettings().setExportAlpha(true);
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  const gfx::Rect alpha = dialog->alphaBox();
  const float y = (alpha.top + alpha.bottom) / 2;
  // The text counts as part of the box up to 300 to its right: 299 switches alpha off and 301 does
  // nothing. The click 5 to the left then switches it on again, so a little margin on that side
  // counts too.
  click({alpha.right + 299, y});
  EXPECT_FALSE(state->renderSettings().exportAlpha());
  click({alpha.right + 301, y});
  EXPECT_FALSE(state->renderSettings().exportAlpha()) << "beyond the text";
  click({alpha.left - 5, y});
  EXPECT_TRUE(state->renderSettings().exportAlpha());
  // PNG: the greyed Audio box takes no clicks.
  EXPECT_EQ(dialog->audioBox().right, dialog->audioBox().left);
  const bool audio = state->renderSettings().exportAudio();
  const gfx::Rect c = dialog->contentRect();
  click({c.left + 107, dialog->motionBlurBox().top + 36 + 2});
  EXPECT_EQ(state->renderSettings().exportAudio(), audio);
  // A video format's Audio box toggles from its text.
  state->renderSettings().setRenderFormat(0);
  paint();
  const gfx::Rect box = dialog->audioBox();
  ASSERT_GT(box.right, box.left);
  click({box.right + 150, (box.top + box.bottom) / 2});
  EXPECT_NE(state->renderSettings().exportAudio(), audio);
  // Motion blur toggles from its box and the strip beside it.
  click({dialog->motionBlurBox().right + 50, dialog->motionBlurBox().top + 3});
  EXPECT_TRUE(state->renderSettings().motionBlur());
}

TEST_F(RenderDialogTest, PickingSamplesTurnsMotionBlurOn) {
  state->renderSettings().setMotionBlur(false);
  RenderDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  click(centre(dialog->samplesBox()));
  ui::Menu* menu = top<ui::Menu>();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  for (const ui::MenuItem& row : menu->items)
    labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"4 (faster)", "8 (faster)", "16 (standard)",
                                              "32 (smoother, slower)", "64 (smoother, slower)"}));
  choose("32 (smoother, slower)");
  // The setting holds the number of samples itself, not the row in the menu, which is 3 here.
  EXPECT_EQ(state->renderSettings().motionBlurSamples(), 32);
  EXPECT_TRUE(state->renderSettings().motionBlur());
  // Sound formats have no motion blur to set.
  state->renderSettings().setRenderFormat(6);
  paint();
  EXPECT_EQ(dialog->samplesBox().right, dialog->samplesBox().left);
  EXPECT_EQ(dialog->motionBlurBox().right, dialog->motionBlurBox().left);
}

TEST_F(RenderDialogTest, TheOutputLineEndsInTheFormatsSuffix) {
  // The slash and the colon in the name each become an underscore in the file name, since a slash
  // would otherwise read as a folder.
  ASSERT_TRUE(state->doc().renameItem(state->navigation().activeComp(), "Intro/Part:2"));
  state->time().setFrame(42);
  struct Case {
    int format;
    const char* line;
  };
  for (const Case& c :
       {Case{5, "\u2192 Intro_Part_2_00042.png"}, Case{4, "\u2192 Intro_Part_2_#####.png"},
        Case{0, "\u2192 Intro_Part_2.mp4"}}) {
    state->renderSettings().setRenderFormat(c.format);
    RenderDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(shows(*dialog, c.line)) << c.line;
    dialog->close();
    paint();
  }
}

TEST_F(RenderDialogTest, AFormatWithoutAnEncoderIsRefusedWithItsReason) {
  // Stands in for the question which formats have an encoder, so the result does not depend on the
  // machine running the test.
  const auto noneButPng = [](int format) { return format == 4 || format == 5; };
  state->renderSettings().setRenderFormat(1);
  // The constructor itself replaces format 1 with 4 in the state, before the dialog is shown or
  // painted.
  auto owned = std::make_unique<RenderDialog>(*state, noneButPng);
  RenderDialog* dialog = owned.get();
  EXPECT_EQ(state->renderSettings().renderFormat(), 4)
      << "a video format without an encoder falls back";
  dialog->centerIn({0, 0, 1440, 900});
  host.pushOverlay(std::move(owned), true);
  paint();
  EXPECT_TRUE(dialog->renderButton()->enabled);
  // Once the dialog is open, an unavailable format is not swapped for another: the button is
  // disabled and the reason shown.
  state->renderSettings().setRenderFormat(2);
  paint();
  EXPECT_FALSE(dialog->renderButton()->enabled);
  EXPECT_TRUE(shows(*dialog, "Not available on this computer (no encoder for it)"));
  click(centre(dialog->formatBox()));
  ui::Menu* formats = top<ui::Menu>();
  ASSERT_NE(formats, nullptr);
  for (const ui::MenuItem& row : formats->items) {
    if (row.separator) continue;
    EXPECT_EQ(row.enabled, row.label == "PNG Sequence" || row.label == "PNG Frame") << row.label;
  }
  // A disabled Render button starts nothing.
  host.closeOverlay();
  paint();
  // closeOverlay() has removed the menu, so this press reaches the button itself; the dialog
  // staying on top and isRendering() being false show that it did nothing.
  click(centre(dialog->renderButton()->bounds));
  EXPECT_EQ(top<RenderDialog>(), dialog);
  EXPECT_FALSE(state->exports().isRendering());
}

} // namespace
} // namespace tarn::app
