// The whole program on one project, under a private X server: a project made
// by the test is dropped on the window, then the run scrubs the ruler, plays
// a second, scrubs Opacity in Effect Controls and undoes it, adds Invert,
// puts a built-in Text Animator preset on the title, renders through the
// render dialog and quits without saving. Input goes in
// through the window's event queue; each stage is read back from the window
// and saved as a picture, and the hit lists come from the same window.
#include "app/panels/effect_controls_panel.h"
#include "app/panels/text_animator_panel.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/state/app_state.h"
#include "app/timeline/timeline_panel.h"
#include "app/viewer/viewer_panel.h"
#include "app/widgets/viewer_text.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "app/window/overlays.h"
#include "app/window/render_dialog.h"
#include "app/window/top_bar.h"
#include "core/io/project_file.h"
#include "core/io/qta_presets.h"
#include "core/model/layer.h"
#include "media/video.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::grab;
using tarn::testing::near;
using tarn::testing::savePicture;
using tarn::testing::Screen;

using tarn::testing::mouse;

using tarn::testing::fileDrop;
using tarn::testing::key;

int letter(char upper) {
  return platform::Key::A + (upper - 'A');
}

gfx::Point centre(const gfx::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void click(platform::Window& w, gfx::Point p, int clicks = 1) {
  tarn::testing::click(w, p.x, p.y, clicks);
}

// One second of a 440 Hz tone, 48 kHz, 16-bit mono.
void writeTone(const fs::path& file) {
  const std::uint32_t rate = 48000, samples = rate;
  std::string bytes;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes += char((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    bytes += char(v & 0xFF);
    bytes += char(v >> 8);
  };
  bytes += "RIFF";
  u32(36 + samples * 2);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  bytes += "data";
  u32(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(std::uint16_t(std::int16_t(8000 * std::sin(2 * 3.14159265358979 * 440 * i / rate))));
  std::ofstream(file, std::ios::binary) << bytes;
}

struct Fixture {
  std::string project;
  core::ObjectId comp = 0, solid = 0, text = 0, sound = 0;
};

// 1920 x 1080 at 30 fps for 5 s: a red solid over a text layer and a sound layer.
Fixture makeProject(const fs::path& folder) {
  Fixture f;
  const fs::path tone = folder / "tone.wav";
  writeTone(tone);
  core::Document doc;
  f.comp = doc.createComp("Main", 1920, 1080, {30, 1}, 5 * core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                          false);
  f.solid = doc.addSolid(f.comp, "Red", {1, 0, 0, 1}, {1920, 1080}, 0);
  f.text = doc.addTextLayer(f.comp, "Title", "Orbits", 80, 1);
  core::FootageData footage;
  footage.path = tone.string();
  footage.audio = true;
  footage.audioOnly = true;
  footage.duration = core::kTicksPerSecond;
  const core::ObjectId item = doc.importFootage("tone.wav", footage);
  f.sound = doc.addLayer(f.comp, item, 2);
  f.project = (folder / "end to end.tarn").string();
  std::string error;
  EXPECT_TRUE(core::saveProject(doc.project, f.project, &error)) << error;
  return f;
}

using Environment = tarn::testing::ProgramFolders;

std::vector<std::string> logLines(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("session-", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
  }
  return out;
}

// Red, green and blue of 0xRRGGBB.
int red(std::uint32_t c) {
  return int(c >> 16) & 0xFF;
}
int green(std::uint32_t c) {
  return int(c >> 8) & 0xFF;
}
int blue(std::uint32_t c) {
  return int(c) & 0xFF;
}

TEST(Program, OpensScrubsPlaysEditsAddsAnEffectRendersAndQuits) {
  Environment env;
  const Fixture fixture = makeProject(env.dir.path());

  enum Step {
    Drop,
    AwaitOpen,
    Look,
    Ruler,
    AfterRuler,
    Play,
    Playing,
    SelectSolid,
    ShowControls,
    Scrub,
    AfterScrub,
    Undo,
    AfterUndo,
    AddInvert,
    AfterInvert,
    SelectTitle,
    ShowAnimator,
    PressPreset,
    AfterPreset,
    OpenRender,
    StartRender,
    AwaitRender,
    Quit,
    AnswerSave,
    Done
  };
  Step step = Drop;
  std::uint64_t stepFrame = 0;
  // How long a stage waits for its picture before checking what is on
  // screen anyway.
  tarn::testing::Patience patience;
  auto next = [&](Step s, const ProgramFrame& frame) {
    step = s;
    stepFrame = frame.index;
    patience.restart();
  };

  // What the stages saw, checked after the run.
  bool opened = false;
  int titles = 0, columns = 0;
  double timelineShare = 0;
  std::uint32_t startCentre = 0, scrubbedCentre = 0, undoneCentre = 0, invertedCentre = 0;
  std::size_t transportButtons = 0, layerRows = 0;
  float chipWidth = 0, expectedChipWidth = 0;
  std::string startTimecode, rulerTimecode;
  std::int64_t rulerFrame = 0, playStartFrame = -1, playEndFrame = -1;
  bool playingSeen = false, stoppedAfter = false, lineMoved = false;
  gfx::Point viewerCentre{}, rulerFrom{}, rulerTo{};
  Screen beforeRuler;
  double opacityAfterScrub = -1, opacityAfterUndo = -1;
  std::string scrubStep;
  bool invertHeader = false, renderCardShown = false, saveAsked = false;
  std::uint32_t cardColour = 0;
  std::string renderStatus, renderOutput;
  std::chrono::steady_clock::time_point playStart;
  std::string renderProgress;
  bool animatorShown = false, followerEnabled = false;
  std::size_t animatorButtons = 0;
  std::string presetStep;
  core::qta::Setup animatorSetup;
  int currentPreset = -1;

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteEndToEnd";
  options.afterIteration = [&](ProgramFrame& frame) {
    MainWindow& main = dynamic_cast<MainShellWindow&>(*frame.host.root()).window();
    AppState& state = frame.state;
    auto* viewer = dynamic_cast<ViewerPanel*>(main.dock()->findPanel("viewer"));
    auto* timeline = dynamic_cast<TimelinePanel*>(main.dock()->findPanel("timeline"));
    auto* controls = dynamic_cast<EffectControlsPanel*>(main.dock()->findPanel("effectControls"));
    auto* animator = dynamic_cast<TextAnimatorPanel*>(main.dock()->findPanel("textAnimator"));
    ASSERT_TRUE(viewer && timeline && controls && animator);
    const auto opacity = [&] {
      const core::Property* p = state.doc()
                                    .project.findLayer(fixture.comp, fixture.solid)
                                    ->transformProperty("transform.opacity");
      if (!p) return -1.0;
      const core::Value v = p->keyframeValueAt(0);
      return std::holds_alternative<double>(v) ? std::get<double>(v) : -1.0;
    };
    if (frame.index < stepFrame + 2) return;
    switch (step) {
    case Drop: {
      // The project arrives as a file dropped on the window.
      frame.window.pushEvent(fileDrop(fixture.project, 720, 450));
      next(AwaitOpen, frame);
      return;
    }
    case AwaitOpen:
      if (state.dialogs().projectClosed() || state.file().path() != fixture.project) {
        ASSERT_FALSE(patience.over()) << "the dropped project did not open";
        return;
      }
      opened = state.navigation().activeComp() == fixture.comp;
      while (!frame.host.overlays().empty())
        frame.host.closeOverlay(nullptr);
      next(Look, frame);
      return;
    case Look: {
      if (frame.index < stepFrame + 20) return;
      // A quarter in from the picture's corner: the title stands at its centre.
      viewerCentre = {viewer->viewRect().left + 0.25f * viewer->viewRect().width(),
                      viewer->viewRect().top + 0.25f * viewer->viewRect().height()};
      const Screen s = grab(frame.window);
      // The first picture comes from the render thread; a loaded machine may
      // take many wakes before it reaches the screen.
      if (red(s.at(viewerCentre.x, viewerCentre.y)) <= 230 && !patience.over()) return;
      savePicture(s, "end-to-end-1-standard.png");
      for (const ui::Panel* panel : main.dock()->panels)
        if (main.dock()->nodeOf(panel) && !panel->ownHeader && panel->id != "viewer") ++titles;
      const ui::DockArea::Node& top = *main.dock()->root->children[0];
      columns = int(top.children.size());
      // The gap between the columns and the timeline, as a share from the bottom.
      for (const ui::DockArea::Splitter& sp : main.dock()->splitters)
        if (sp.split == main.dock()->root.get())
          timelineShare =
              (main.dock()->bounds.bottom - centre(sp.rect).y) / main.dock()->bounds.height();
      startCentre = s.at(viewerCentre.x, viewerCentre.y);
      transportButtons = viewer->transportButtons().size();
      chipWidth = viewer->statusChipWidth();
      // The chip holds "30 fps" between its icon and its end, and keeps 6 free beside it.
      expectedChipWidth = ui::textWidth("30 fps", ui::font_role::Regular) + 36 + 6;
      startTimecode = timecodeText(state.playback().frame(), 30, 1);
      layerRows = timeline->layerRows().size();
      beforeRuler = s;
      next(Ruler, frame);
      return;
    }
    case Ruler: {
      // Along the tick row: the work area's bar above it has drags of its own.
      const gfx::Rect r = timeline->rulerRect();
      const float y = centre(timeline->tickRect()).y;
      rulerFrom = {r.left + 0.1f * r.width(), y};
      rulerTo = {r.left + 0.5f * r.width(), y};
      frame.window.pushEvent(mouse(platform::MouseMove, rulerFrom.x, rulerFrom.y));
      frame.window.pushEvent(mouse(platform::MouseDown, rulerFrom.x, rulerFrom.y));
      frame.window.pushEvent(mouse(platform::MouseMove, (rulerFrom.x + rulerTo.x) / 2, rulerTo.y));
      frame.window.pushEvent(mouse(platform::MouseMove, rulerTo.x, rulerTo.y));
      frame.window.pushEvent(mouse(platform::MouseUp, rulerTo.x, rulerTo.y));
      frame.window.pushEvent(mouse(platform::MouseMove, rulerTo.x, rulerTo.y + 300));
      next(AfterRuler, frame);
      return;
    }
    case AfterRuler: {
      const Screen s = grab(frame.window);
      savePicture(s, "end-to-end-2-ruler.png");
      rulerFrame = state.playback().frame();
      rulerTimecode = timecodeText(state.playback().frame(), 30, 1);
      // The playhead's line now runs through the empty rows below the layers.
      const float x = timeline->xAtFrame(double(state.playback().frame()));
      const float y = timeline->rowsRect().bottom - 20;
      for (int dx = -2; dx <= 2; ++dx)
        lineMoved = lineMoved || s.at(x + dx, y) != beforeRuler.at(x + dx, y);
      next(Play, frame);
      return;
    }
    case Play:
      frame.window.pushEvent(key(platform::Key::Space));
      playStartFrame = state.playback().frame();
      playStart = std::chrono::steady_clock::now();
      next(Playing, frame);
      return;
    case Playing:
      playingSeen = playingSeen || state.playback().playing();
      if (std::chrono::steady_clock::now() - playStart < std::chrono::seconds(1)) return;
      if (state.playback().playing()) {
        frame.window.pushEvent(key(platform::Key::Space));
        return;
      }
      playEndFrame = state.playback().frame();
      stoppedAfter = !state.playback().playing();
      next(SelectSolid, frame);
      return;
    case SelectSolid:
      for (const TimelinePanel::LayerRow& row : timeline->layerRows())
        if (row.layer == fixture.solid) click(frame.window, centre(row.name));
      next(ShowControls, frame);
      return;
    case ShowControls: {
      // Effect Controls lies behind Project in its group: its tab brings it forward.
      const ui::DockArea::Node* node = main.dock()->nodeOf(controls);
      ASSERT_NE(node, nullptr);
      for (std::size_t i = 0; i < node->tabs.size(); ++i)
        if (node->tabs[i] == controls)
          click(frame.window, centre(main.dock()->tabRect(*node, int(i))));
      next(Scrub, frame);
      return;
    }
    case Scrub: {
      ASSERT_EQ(state.selection().selectedLayer(), fixture.solid);
      const PropertyUi::Row* row = nullptr;
      for (const PropertyUi::Row& r : controls->rows())
        if (r.ref.match == "transform.opacity") row = &r;
      ASSERT_NE(row, nullptr) << "no Opacity row in Effect Controls";
      ASSERT_FALSE(row->boxes.empty());
      const gfx::Point p = centre(row->boxes[0]);
      frame.window.pushEvent(mouse(platform::MouseMove, p.x, p.y));
      frame.window.pushEvent(mouse(platform::MouseDown, p.x, p.y));
      for (int dx = 10; dx <= 60; dx += 10)
        frame.window.pushEvent(mouse(platform::MouseMove, p.x - float(dx), p.y));
      frame.window.pushEvent(mouse(platform::MouseUp, p.x - 60, p.y));
      next(AfterScrub, frame);
      return;
    }
    case AfterScrub: {
      if (frame.index < stepFrame + 10) return;
      const Screen s = grab(frame.window);
      // The new picture reaches the screen at a later wake than the edit's
      // own paint; a loaded machine may take many.
      if (red(s.at(viewerCentre.x, viewerCentre.y)) >= red(startCentre) - 20 && !patience.over())
        return;
      savePicture(s, "end-to-end-3-opacity.png");
      scrubbedCentre = s.at(viewerCentre.x, viewerCentre.y);
      opacityAfterScrub = opacity();
      scrubStep = state.undoLabel();
      next(Undo, frame);
      return;
    }
    case Undo:
      // Over the viewer, away from every field, so the key reaches the commands.
      frame.window.pushEvent(mouse(platform::MouseMove, viewerCentre.x, viewerCentre.y));
      frame.window.pushEvent(key(letter('Z'), platform::Mod::Ctrl));
      next(AfterUndo, frame);
      return;
    case AfterUndo: {
      if (frame.index < stepFrame + 10) return;
      const Screen s = grab(frame.window);
      if (!near(s.at(viewerCentre.x, viewerCentre.y), startCentre, 6) && !patience.over()) return;
      savePicture(s, "end-to-end-4-undone.png");
      undoneCentre = s.at(viewerCentre.x, viewerCentre.y);
      opacityAfterUndo = opacity();
      next(AddInvert, frame);
      return;
    }
    case AddInvert:
      // What a double press on "Invert" in the Effects browser runs.
      state.creation().addEffect(std::string("tarn.invert"));
      next(AfterInvert, frame);
      return;
    case AfterInvert: {
      if (frame.index < stepFrame + 10) return;
      const Screen s = grab(frame.window);
      if (red(s.at(viewerCentre.x, viewerCentre.y)) >= 25 && !patience.over()) return;
      savePicture(s, "end-to-end-5-invert.png");
      invertedCentre = s.at(viewerCentre.x, viewerCentre.y);
      for (const EffectControlsPanel::EffectHeader& h : controls->effectHeaders()) {
        const core::Layer* layer = state.doc().project.findLayer(fixture.comp, fixture.solid);
        const core::EffectInstance* e = layer ? layer->findEffect(h.effect) : nullptr;
        invertHeader = invertHeader || (e && e->effect == "tarn.invert");
      }
      next(SelectTitle, frame);
      return;
    }
    case SelectTitle:
      for (const TimelinePanel::LayerRow& row : timeline->layerRows())
        if (row.layer == fixture.text) click(frame.window, centre(row.name));
      next(ShowAnimator, frame);
      return;
    case ShowAnimator: {
      // The Text Animator lies behind Curves in its group.
      const ui::DockArea::Node* node = main.dock()->nodeOf(animator);
      ASSERT_NE(node, nullptr);
      for (std::size_t i = 0; i < node->tabs.size(); ++i)
        if (node->tabs[i] == animator)
          click(frame.window, centre(main.dock()->tabRect(*node, int(i))));
      next(PressPreset, frame);
      return;
    }
    case PressPreset: {
      ASSERT_EQ(state.selection().selectedLayer(), fixture.text);
      const Screen s = grab(frame.window);
      savePicture(s, "end-to-end-6-text-animator.png");
      animatorShown = animator->visible && animator->bounds.width() > 0;
      animatorButtons = animator->presetButtons().size();
      for (const TextAnimatorPanel::Row& row : animator->rows())
        followerEnabled =
            followerEnabled || (row.id == TextAnimatorPanel::Id::Follower && row.enabled);
      for (const TextAnimatorPanel::PresetButton& b : animator->presetButtons())
        if (core::qta::presetNames(false)[std::size_t(b.index)] == "Fade In Letter") {
          // The button must show inside the panel's card to be pressed there.
          ASSERT_LE(b.rect.bottom, animator->bounds.bottom);
          click(frame.window, centre(b.rect));
        }
      next(AfterPreset, frame);
      return;
    }
    case AfterPreset: {
      const Screen s = grab(frame.window);
      savePicture(s, "end-to-end-7-preset.png");
      presetStep = state.undoLabel();
      animatorSetup =
          core::qta::setupOf(*state.doc().project.findLayer(fixture.comp, fixture.text));
      currentPreset = animator->currentBuiltinPreset();
      next(OpenRender, frame);
      return;
    }
    case OpenRender:
      click(frame.window, centre(main.topBar()->renderButton()->bounds));
      next(StartRender, frame);
      return;
    case StartRender: {
      ASSERT_FALSE(frame.host.overlays().empty());
      auto* dialog = dynamic_cast<RenderDialog*>(frame.host.overlays().back().widget.get());
      ASSERT_NE(dialog, nullptr);
      savePicture(grab(frame.window), "end-to-end-8-render-dialog.png");
      click(frame.window, centre(dialog->renderButton()->bounds));
      next(AwaitRender, frame);
      return;
    }
    case AwaitRender:
      if (state.exports().isRendering() && !renderCardShown) {
        const Screen s = grab(frame.window);
        savePicture(s, "end-to-end-9-rendering.png");
        const gfx::Rect card = renderCardRect({0, 0, float(s.width), float(s.height)});
        cardColour = s.at(card.right - 6, card.top + 52);
        renderCardShown = true;
      }
      if (state.statusLine().text().rfind("Rendered ", 0) == 0) {
        renderStatus = state.statusLine().text();
        renderOutput = state.exports().renderOutput();
        savePicture(grab(frame.window), "end-to-end-10-rendered.png");
        next(Quit, frame);
        return;
      }
      // A busy machine renders slowly but on: patience runs out only when
      // the render stops moving for the shared bound.
      if (state.exports().renderProgressText() != renderProgress) {
        renderProgress = state.exports().renderProgressText();
        patience.restart();
      }
      ASSERT_FALSE(patience.over()) << "the render stopped: " << renderProgress;
      return;
    case Quit:
      frame.window.pushEvent(key(letter('Q'), platform::Mod::Ctrl));
      next(AnswerSave, frame);
      return;
    case AnswerSave: {
      if (frame.host.overlays().empty()) return;
      auto* dialog = dynamic_cast<SaveChangesDialog*>(frame.host.overlays().back().widget.get());
      ASSERT_NE(dialog, nullptr);
      saveAsked = true;
      savePicture(grab(frame.window), "end-to-end-11-save-changes.png");
      click(frame.window, centre(dialog->dontSaveButton()->bounds));
      next(Done, frame);
      return;
    }
    case Done:
      return;
    }
  };

  EXPECT_EQ(runProgram({"TarnOrreryLite"}, options), 0);
  EXPECT_EQ(step, Done);
  EXPECT_TRUE(opened);

  // 1. The Standard workspace over the project; the timeline draws its own
  // header (the composition tabs) instead of a title.
  EXPECT_EQ(titles, 6);
  EXPECT_EQ(columns, 5);
  EXPECT_NEAR(timelineShare, 0.38, 0.01);
  EXPECT_GT(red(startCentre), 230) << std::hex << startCentre;
  EXPECT_LT(green(startCentre), 25) << std::hex << startCentre;
  EXPECT_LT(blue(startCentre), 25) << std::hex << startCentre;
  EXPECT_EQ(transportButtons, 5u);
  EXPECT_NEAR(chipWidth, expectedChipWidth, 1);
  EXPECT_EQ(startTimecode, "00:00:00:00");
  EXPECT_EQ(layerRows, 3u);

  // 2. The ruler drag moved the playhead and its line; Space played and stopped.
  EXPECT_GT(rulerFrame, 30);
  EXPECT_LT(rulerFrame, 120);
  EXPECT_NE(rulerTimecode, startTimecode);
  EXPECT_TRUE(lineMoved);
  EXPECT_TRUE(playingSeen);
  EXPECT_TRUE(stoppedAfter);
  EXPECT_GT(playEndFrame, playStartFrame);

  // 3. Opacity down darkens the centre; Ctrl+Z brings the red back.
  EXPECT_EQ(scrubStep, "Change Opacity");
  EXPECT_LT(opacityAfterScrub, 90);
  EXPECT_LT(red(scrubbedCentre), red(startCentre) - 20) << std::hex << scrubbedCentre;
  EXPECT_EQ(opacityAfterUndo, 100);
  EXPECT_TRUE(near(undoneCentre, startCentre, 6)) << std::hex << undoneCentre;

  // 4. Invert's header in Effect Controls, and a cyan centre.
  EXPECT_TRUE(invertHeader);
  EXPECT_LT(red(invertedCentre), 25) << std::hex << invertedCentre;
  EXPECT_GT(green(invertedCentre), 230) << std::hex << invertedCentre;
  EXPECT_GT(blue(invertedCentre), 230) << std::hex << invertedCentre;

  // The Text Animator panel in the window: a built-in preset on the title is one step.
  EXPECT_TRUE(animatorShown);
  EXPECT_TRUE(followerEnabled);
  EXPECT_EQ(animatorButtons, 7u);
  EXPECT_EQ(presetStep, "Text Animator Preset");
  core::qta::Setup fadeLetter = core::qta::defaultSetup();
  core::qta::applyPresetName(fadeLetter, false, "Fade In Letter");
  EXPECT_EQ(animatorSetup, fadeLetter);
  EXPECT_EQ(currentPreset, 2);

  // 5. The render card, then "Rendered …", and the file reads back as the composition.
  EXPECT_TRUE(renderCardShown);
  EXPECT_TRUE(near(cardColour, ui::theme().popup, 12)) << std::hex << cardColour;
  ASSERT_FALSE(renderOutput.empty()) << renderStatus;
  std::string error;
  const auto reader = media::openVideo(renderOutput, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->info.width, 1920);
  EXPECT_EQ(reader->info.height, 1080);
  EXPECT_EQ(double(reader->info.fpsNum) / reader->info.fpsDen, 30.0);
  EXPECT_NEAR(reader->info.duration, 5.0, 0.1);
  media::VideoFrame picture;
  ASSERT_TRUE(reader->read(45, picture));
  ASSERT_EQ(picture.width, 1920);
  ASSERT_FALSE(picture.pixels8.empty());
  const std::size_t at = (std::size_t(540) * 1920 + 960) * 4;
  EXPECT_LT(picture.pixels8[at], 30);      // red
  EXPECT_GT(picture.pixels8[at + 1], 220); // green
  EXPECT_GT(picture.pixels8[at + 2], 220); // blue

  // 6. Ctrl+Q asked to save; "Don't Save" ended the run normally.
  EXPECT_TRUE(saveAsked);
  const std::vector<std::string> lines = logLines(env.logFolder);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("] Tarn Orrery closed normally"), std::string::npos) << lines.back();
}

} // namespace
} // namespace tarn::app
