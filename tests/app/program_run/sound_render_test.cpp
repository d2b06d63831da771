// Footage sound in the running program, under a private X server: a video
// with a 440 Hz tone is dropped on the window and imported into the open
// composition, its waveform shows in the layer's bar, and renders to H.264
// and to WAV both hold the tone at its level and pitch.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/state/app_state.h"
#include "app/timeline/timeline_panel.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "audio/library.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "core/model/layer.h"
#include "media/audio.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "tone_clip.h"
#include "ui/dock_area.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::grab;
using tarn::testing::mouse;
using tarn::testing::savePicture;
using tarn::testing::Screen;

using tarn::testing::fileDrop;
using tarn::testing::key;

void click(platform::Window& w, gfx::Point p) {
  tarn::testing::click(w, p.x, p.y);
}

int brightness(std::uint32_t rgb) {
  return int(rgb >> 16 & 0xFF) + int(rgb >> 8 & 0xFF) + int(rgb & 0xFF);
}

using Environment = tarn::testing::ProgramFolders;

TEST(Program, ImportsAVideoWithSoundShowsItsWaveformAndRendersItsTone) {
  Environment env;
  const std::string clip = env.dir.file("tone.mp4");
  std::string error;
  ASSERT_TRUE(tarn::testing::writeToneVideo(clip, {}, &error)) << error;
  // An empty 2 s composition for the clip to land in.
  core::Document doc;
  const core::ObjectId comp =
      doc.createComp("Tone", 320, 180, {30, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const std::string project = env.dir.file("tone.tarn");
  ASSERT_TRUE(core::saveProject(doc.project, project, &error)) << error;
  const std::string renders = env.dir.file("renders");

  enum Step { DropProject, AwaitProject, DropClip, AwaitWaveform, Render, AwaitRender, Quit, Done };
  Step step = DropProject;
  std::uint64_t stepFrame = 0;
  tarn::testing::Patience patience;
  auto next = [&](Step s, const ProgramFrame& frame) {
    step = s;
    stepFrame = frame.index;
    patience.restart();
  };
  // The renders, in this order: H.264, then WAV.
  const std::int32_t formats[] = {0, 7};
  std::size_t rendered = 0;
  std::vector<std::string> outputs, statuses;
  std::string renderProgress;
  core::ObjectId layer = 0;
  int waveColumns = 0, barColumns = 0;
  bool clipDecoded = false;

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteSoundRender";
  options.afterIteration = [&](ProgramFrame& frame) {
    MainWindow& main = dynamic_cast<MainShellWindow&>(*frame.host.root()).window();
    AppState& state = frame.state;
    auto* timeline = dynamic_cast<TimelinePanel*>(main.dock()->findPanel("timeline"));
    ASSERT_NE(timeline, nullptr);
    if (frame.index < stepFrame + 2) return;
    switch (step) {
    case DropProject:
      frame.window.pushEvent(fileDrop(project, 720, 450));
      next(AwaitProject, frame);
      return;
    case AwaitProject:
      if (state.dialogs().projectClosed() || state.navigation().activeComp() != comp) {
        ASSERT_FALSE(patience.over()) << "the dropped project did not open";
        return;
      }
      while (!frame.host.overlays().empty())
        frame.host.closeOverlay(nullptr);
      next(DropClip, frame);
      return;
    case DropClip:
      // Over the viewer: files dropped there are imported into the open composition.
      frame.window.pushEvent(fileDrop(clip, 720, 300));
      frame.window.pushEvent(mouse(platform::MouseMove, 5, 5));
      next(AwaitWaveform, frame);
      return;
    case AwaitWaveform: {
      const core::CompData* c = state.time().activeCompData();
      ASSERT_FALSE(patience.over() && !clipDecoded)
          << "no layer or no decoded sound: " << state.statusLine().text();
      if (!c) return;
      // The import puts the picture and the sound on layers of their own;
      // the waveform is the sound layer's.
      for (const core::Layer& l : c->layers)
        if (l.audio && l.streams == core::LayerStreams::Sound) layer = l.id;
      if (layer == 0) return;
      const std::shared_ptr<const audio::Clip> sound = state.engines().soundLibrary()->clip(clip);
      if (!sound->ready.load()) return;
      clipDecoded = !sound->failed;
      const TimelinePanel::LayerRow* row = nullptr;
      for (const TimelinePanel::LayerRow& r : timeline->layerRows())
        if (r.layer == layer) row = &r;
      ASSERT_NE(row, nullptr);
      // The panel draws what is decoded at a paint of its own, which a busy
      // machine may bring many frames later: the screen is looked at on
      // every frame until the waveform shows, or patience runs out.
      const Screen s = grab(frame.window);
      // Each column of the bar away from its rounded ends: the waveform
      // lights the middle row above the plain tint near the bar's top.
      const gfx::Rect bar = row->bar;
      const float mid = (bar.top + bar.bottom) / 2;
      barColumns = waveColumns = 0;
      for (float x = bar.left + 8; x < bar.right - 8; x += 1) {
        ++barColumns;
        if (brightness(s.at(x, mid)) > brightness(s.at(x, bar.top + 1)) + 24) ++waveColumns;
      }
      if (waveColumns <= barColumns / 3 && !patience.over()) return;
      savePicture(s, "sound-render-1-waveform.png");
      next(Render, frame);
      return;
    }
    case Render:
      if (rendered == std::size(formats)) {
        frame.window.pushEvent(key(platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl));
        next(Quit, frame);
        return;
      }
      state.renderSettings().setRenderFolder(renders);
      state.renderSettings().setRenderFormat(formats[rendered]);
      state.exports().render();
      next(AwaitRender, frame);
      return;
    case AwaitRender:
      if (state.exports().isRendering()) {
        // A busy machine renders slowly but on: patience runs out only when
        // the render stops moving for the shared bound.
        if (state.exports().renderProgressText() != renderProgress) {
          renderProgress = state.exports().renderProgressText();
          patience.restart();
        }
        ASSERT_FALSE(patience.over()) << "the render stopped: " << renderProgress;
        return;
      }
      statuses.push_back(state.statusLine().text());
      outputs.push_back(state.exports().renderOutput());
      savePicture(grab(frame.window),
                  "sound-render-" + std::to_string(2 + rendered) + "-rendered.png");
      ++rendered;
      next(Render, frame);
      return;
    case Quit: {
      // The import changed the project: leave without saving it.
      if (frame.host.overlays().empty()) return;
      auto* dialog = dynamic_cast<SaveChangesDialog*>(frame.host.overlays().back().widget.get());
      ASSERT_NE(dialog, nullptr);
      const gfx::Rect r = dialog->dontSaveButton()->bounds;
      click(frame.window, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
      next(Done, frame);
      return;
    }
    case Done:
      return;
    }
  };

  EXPECT_EQ(runProgram({"TarnOrreryLite"}, options), 0);
  EXPECT_EQ(step, Done);
  ASSERT_NE(layer, 0);
  EXPECT_TRUE(clipDecoded);
  // The tone's waveform fills most of the bar (a 0.5 peak reaches well past
  // the middle row); a bar without it would light none.
  EXPECT_GT(waveColumns, barColumns / 3) << waveColumns << " of " << barColumns;

  ASSERT_EQ(outputs.size(), std::size(formats));
  const char* endings[] = {".mp4", ".wav"};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(outputs[i]);
    EXPECT_EQ(statuses[i].rfind("Rendered ", 0), 0u) << statuses[i];
    EXPECT_EQ(statuses[i].find("without"), std::string::npos) << statuses[i];
    EXPECT_TRUE(outputs[i].ends_with(endings[i]));
    std::vector<float> sound;
    ASSERT_TRUE(media::decodeAudio(outputs[i], sound, &error)) << error;
    const tarn::testing::ToneMeasure m = tarn::testing::measureTone(sound);
    EXPECT_NEAR(m.seconds, 2.0, 0.1);
    EXPECT_NEAR(20 * std::log10(m.rms * std::sqrt(2.0) / 0.5), 0.0, 1.0) << m.rms;
    EXPECT_NEAR(m.frequency, 440.0, 2.0);
  }
}

} // namespace
} // namespace tarn::app
