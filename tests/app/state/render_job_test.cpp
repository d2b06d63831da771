#include "audio/library.h"
#include "export/export_settings.h"
#include "export/sequence_exporter.h"
#include "gpu/context.h"
#include "media/audio.h"
#include "media/video.h"
#include "state_fixture.h"
#include "temp_folder.h"
#include "tone_clip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

gpu::Context* renderContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

// Where renders are kept for a person to open after the run.
fs::path keptFolder() {
  return tarn::testing::keptFolder("app-state");
}

class RenderJobTest : public StateTest {
protected:
  RenderJobTest() { state->renderSettings().setRenderFolder(dir.file("out")); }

  // A 320 × 180 composition of `seconds` with a red solid, made active.
  core::ObjectId smallComp(const std::string& name, double seconds = 5) {
    const core::ObjectId id =
        state->doc().createComp(name, 320, 180, core::Rational{30, 1}, core::secondsToTime(seconds),
                                core::Color{0, 0, 0.2, 1}, 0, false);
    state->navigation().setActiveComp(id);
    addLayer("Red", 0, seconds);
    return id;
  }

  void setWorkArea(core::ObjectId comp, std::int64_t first, std::int64_t end) {
    core::CompData* c = state->doc().project.findComp(comp);
    c->workAreaStart = core::frameTime(first, c->frameRate);
    c->workAreaEnd = core::frameTime(end, c->frameRate);
  }

  // Polls in real time until the job has been reported (the export runs on
  // its own thread); false when it never ends. The bound only guards
  // against a hang.
  bool finish() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (state->exports().isRendering() && std::chrono::steady_clock::now() < until) {
      state->exports().pollRender();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !state->exports().isRendering();
  }

  bool logged(const std::string& line) const {
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }

  std::size_t statusCount(const std::string& text) const {
    return std::count(logLines.begin(), logLines.end(), "status: " + text);
  }
};

TEST_F(RenderJobTest, FileNamesAreSafeAndFoldersJoinOnce) {
  struct Case {
    const char* what;
    const char* compName;
    const char* renderName;
    const char* folder;
    std::string expected;
  };
  const std::string fallback = dir.str() + "/Documents/Tarn Orrery Lite/Export";
  const Case cases[] = {
      {"refused characters", "Intro: part 1/2", "", "/renders", "/renders/Intro_ part 1_2"},
      {"all nine", "a<b>c:d\"e/f\\g|h?i*j", "", "/r", "/r/a_b_c_d_e_f_g_h_i_j"},
      {"one trailing slash dropped", "Shot", "", "/renders/", "/renders/Shot"},
      {"the render name wins", "Shot", "Final", "/r", "/r/Final"},
      {"the default folder", "Shot", "", "", fallback + "/Shot"},
      {"a dot would be the folder itself", ".", "", "/r", "/r/_"},
      {"two dots would be its parent", "Shot", "..", "/r", "/r/__"},
      {"control characters", "a\tb\nc", "", "/r", "/r/a_b_c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state->doc().createComp(c.compName, 320, 180, core::Rational{30, 1}, core::kTicksPerSecond,
                            core::Color{}, 0, false);
    state->navigation().setActiveComp(state->doc().project.items.back().id);
    state->renderSettings().setRenderName(c.renderName);
    state->renderSettings().setRenderFolder(c.folder);
    EXPECT_EQ(state->exports().renderFileName(), c.expected);
  }
  state->navigation().setActiveComp(0);
  state->renderSettings().setRenderName("");
  state->renderSettings().setRenderFolder("/r");
  EXPECT_EQ(state->exports().renderFileName(), "/r/Render");
}

TEST_F(RenderJobTest, SettingsFollowTheRenderDialog) {
  smallComp("Shot");
  state->time().setFrame(42);
  struct Case {
    std::int32_t index;
    std::uint32_t code;
    std::int32_t profile;
    bool sequenceFolder;
  };
  const Case cases[] = {
      {0, render::H264, 0, false},       {1, render::Hevc, 0, false},
      {2, render::ProRes, 3, false},     {3, render::DnxHr, 2, false},
      {4, render::PngSequence, 0, true}, {5, render::PngFrame, 0, false},
      {6, render::Mp3, 0, false},        {7, render::Wav, 0, false},
      {99, render::Wav, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    state->renderSettings().setRenderFormat(c.index);
    const render::ExportSettings s = state->exports().exportSettings();
    EXPECT_EQ(s.format, c.code);
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_EQ(s.stem, "Shot");
    EXPECT_EQ(s.stillFrame, 42);
    EXPECT_EQ(s.folder, c.sequenceFolder ? dir.file("out") + "/Shot" : dir.file("out"));
  }
}

TEST_F(RenderJobTest, PresetsSetTheBitrate) {
  const auto& presets = render::exportPresets();
  ASSERT_GE(presets.size(), 2u);
  state->renderSettings().setRenderFormat(5);
  state->exports().setExportPreset(1);
  EXPECT_EQ(state->renderSettings().renderPreset(), 1);
  EXPECT_EQ(state->renderSettings().renderFormat(), 0);
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(), presets[1].kbps / 1000.0)
      << "no composition: default";

  smallComp("Shot");
  state->exports().setExportPreset(1);
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(),
                   presets[1].bitrateFor(320, 180, 30) / 1000.0);

  state->renderSettings().setRenderFormat(4);
  state->renderSettings().setRenderBitrate(7);
  state->exports().setExportPreset(0);
  EXPECT_EQ(state->renderSettings().renderPreset(), 0);
  EXPECT_EQ(state->renderSettings().renderFormat(), 4);
  EXPECT_DOUBLE_EQ(state->renderSettings().renderBitrate(), 7);
  state->exports().setExportPreset(-3);
  EXPECT_EQ(state->renderSettings().renderPreset(), 0);
  state->exports().setExportPreset(1000);
  EXPECT_EQ(state->renderSettings().renderPreset(), static_cast<std::int32_t>(presets.size()) - 1);
}

TEST_F(RenderJobTest, PngSequenceIntoItsOwnFolder) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const core::ObjectId comp = smallComp("Shot");
  setWorkArea(comp, 0, 4);
  state->renderSettings().setRenderFormat(4);
  state->renderSettings().setRenderFolder(keptFolder().string());
  fs::remove_all(keptFolder() / "Shot");
  EXPECT_EQ(state->exports().existingRenderOutput(), "");

  state->exports().render();
  ASSERT_TRUE(state->exports().isRendering()) << state->statusLine().text();
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "render started"), 1);
  ASSERT_TRUE(finish());
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Shot_%05d.png", i);
    EXPECT_TRUE(fs::is_regular_file(keptFolder() / "Shot" / name)) << name;
  }
  EXPECT_EQ(state->exports().existingRenderOutput(), "Shot_#####.png");
  EXPECT_EQ(state->statusLine().text().rfind("Rendered " + keptFolder().string() +
                                                 "/Shot/Shot_00000.png · 4 "
                                                 "frames in ",
                                             0),
            0u)
      << state->statusLine().text();
}

TEST_F(RenderJobTest, H264VideoHasTheWorkAreasFrames) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const core::ObjectId comp = smallComp("Clip");
  setWorkArea(comp, 10, 25);
  state->renderSettings().setRenderFormat(0);
  state->renderSettings().setRenderFolder(keptFolder().string());
  const std::string output = (keptFolder() / "Clip.mp4").string();
  fs::remove(output);
  state->exports().render();
  ASSERT_TRUE(finish()) << state->statusLine().text();
  EXPECT_EQ(state->exports().existingRenderOutput(), "Clip.mp4");
  std::string error;
  std::unique_ptr<media::VideoReader> reader = media::openVideo(output, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->info.frameCount, 15);
  EXPECT_EQ(reader->info.width, 320);
  EXPECT_EQ(reader->info.height, 180);
  EXPECT_NE(state->statusLine().text().find(" · 15 frames in "), std::string::npos)
      << state->statusLine().text();
}

TEST_F(RenderJobTest, OneFrameEndsWithItsTimeAlone) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  smallComp("Still");
  state->time().setFrame(12);
  state->renderSettings().setRenderFormat(5);
  state->exports().render();
  ASSERT_TRUE(finish());
  const std::string expectedStart = "Rendered " + dir.file("out") + "/Still_00012.png in ";
  EXPECT_EQ(state->statusLine().text().rfind(expectedStart, 0), 0u) << state->statusLine().text();
  EXPECT_TRUE(state->statusLine().text().ends_with(" s")) << state->statusLine().text();
  EXPECT_EQ(state->statusLine().text().find("frames"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir.file("out") + "/Still_00012.png"));
}

TEST_F(RenderJobTest, ProgressAndCancelByPressingRenderAgain) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const core::ObjectId comp = smallComp("Long", 10);
  setWorkArea(comp, 100, 250);
  state->renderSettings().setRenderFormat(4);
  EXPECT_EQ(state->exports().renderProgressText(), "");
  EXPECT_EQ(state->exports().renderProgress(), 0.0f);
  state->exports().render();
  ASSERT_TRUE(state->exports().isRendering()) << state->statusLine().text();
  EXPECT_EQ(state->exports().renderProgressText(), "Rendering frame 0 of 150");
  state->exports().pollRender();
  state->exports().pollRender();
  EXPECT_GE(state->exports().renderProgress(), 0.0f);
  EXPECT_LT(state->exports().renderProgress(), 1.0f);

  state->exports().render(); // pressed again: cancels
  EXPECT_EQ(state->statusLine().text(), "Render cancelled");
  ASSERT_TRUE(finish());
  EXPECT_EQ(state->statusLine().text(), "Render cancelled");
  EXPECT_EQ(statusCount("Render cancelled"), 1u);
  EXPECT_EQ(
      std::count_if(logLines.begin(), logLines.end(),
                    [](const std::string& l) { return l.starts_with("status: Render failed"); }),
      0);
  EXPECT_EQ(std::count_if(
                logLines.begin(), logLines.end(),
                [](const std::string& l) { return l.find("; in the app ") != std::string::npos; }),
            1);
}

TEST_F(RenderJobTest, AStartWaitsForSoundWithoutBlocking) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  // A sound library whose decoding ends only when the test says so.
  // Shared with the decoding threads, which may outlive this body's locals.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    void set(bool open) {
      {
        std::lock_guard lock(mutex);
        release = open;
      }
      changed.notify_all();
    }
  };
  const auto gate = std::make_shared<Gate>();
  state->engines().decodeSoundWith(
      [gate](const std::string&, std::vector<float>& out, std::string*) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->release; });
        out.assign(9600, 0.0f);
        return true;
      });
  const auto letGo = [gate] { gate->set(true); };
  // Whatever happens below, the decoders are let go and joined.
  struct Release {
    std::shared_ptr<Gate> gate;
    AppState& state;
    ~Release() {
      gate->set(true);
      state.engines().decodeSoundWith({});
    }
  } releaseAtEnd{gate, *state};

  const core::ObjectId comp = smallComp("Loud", 1);
  core::FootageData f;
  f.path = dir.file("song.wav");
  f.audio = true;
  f.audioOnly = true;
  f.duration = core::kTicksPerSecond;
  state->doc().addLayer(comp, state->doc().importFootage("song.wav", f), 0);
  setWorkArea(comp, 0, 2);
  state->renderSettings().setRenderFormat(7); // WAV: always with its sound

  struct Case {
    const char* what;
    bool decodes;       // the clip finishes decoding while the start waits
    double waitSeconds; // the clock moves this far before the next poll
  };
  for (const Case& c :
       {Case{"the deadline passes", false, 30.0}, Case{"the clip decodes", true, 0}}) {
    SCOPED_TRACE(c.what);
    const auto started = [&] {
      return std::count(logLines.begin(), logLines.end(), std::string("render started"));
    };
    const auto before = started();
    state->exports().render();
    ASSERT_TRUE(state->exports().isRendering());
    for (int i = 0; i < 5; ++i)
      state->exports().pollRender();
    EXPECT_EQ(started(), before) << "the start waits for the sound";
    clock.advance(29.0);
    state->exports().pollRender();
    EXPECT_EQ(started(), before);
    if (c.decodes) {
      letGo();
      for (int i = 0; i < 5000 && started() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state->exports().pollRender();
      }
    } else {
      clock.advance(c.waitSeconds - 29.0 + 1.0);
      state->exports().pollRender();
    }
    EXPECT_EQ(started(), before + 1);
    ASSERT_TRUE(finish());
    // Sound still decoding when the wait ended is missing from the file: the
    // end report says so rather than a plain success.
    ASSERT_TRUE(state->statusLine().text().starts_with("Rendered ")) << state->statusLine().text();
    EXPECT_EQ(
        state->statusLine().text().ends_with(" · without the sound of song.wav (still decoding)"),
        !c.decodes)
        << state->statusLine().text();
    EXPECT_EQ(logged("render: the sound of " + f.path + " is still decoding; rendering without it"),
              !c.decodes);
    logLines.clear();
  }

  // Cancelling a start that waits leaves nothing running and starts nothing.
  state->engines().soundLibrary()->clear();
  gate->set(false);
  const auto startedBefore = std::count(logLines.begin(), logLines.end(), "render started");
  state->exports().render();
  state->exports().render(); // pressed again while waiting
  EXPECT_FALSE(state->exports().isRendering());
  EXPECT_EQ(state->statusLine().text(), "Render cancelled");
  clock.advance(60);
  state->exports().pollRender();
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "render started"), startedBefore);
}

TEST_F(RenderJobTest, FootageSoundIsHeardInRenderedFiles) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const std::string clip = dir.file("tone.mp4");
  std::string error;
  ASSERT_TRUE(tarn::testing::writeToneVideo(clip, {}, &error)) << error;
  const core::ObjectId comp = smallComp("Tone", 2);
  state->importFiles({clip});
  ASSERT_EQ(state->statusLine().text(), "Imported tone.mp4");
  setWorkArea(comp, 0, 60);

  struct Case {
    std::int32_t format;
    const char* ending;
  };
  for (const Case& c : {Case{0, ".mp4"}, Case{7, ".wav"}}) {
    SCOPED_TRACE(c.ending);
    state->renderSettings().setRenderFormat(c.format);
    state->exports().render();
    ASSERT_TRUE(finish());
    ASSERT_TRUE(state->statusLine().text().starts_with("Rendered ")) << state->statusLine().text();
    EXPECT_EQ(state->statusLine().text().find("without"), std::string::npos)
        << state->statusLine().text();
    ASSERT_TRUE(state->exports().renderOutput().ends_with(c.ending))
        << state->exports().renderOutput();
    std::vector<float> sound;
    ASSERT_TRUE(media::decodeAudio(state->exports().renderOutput(), sound, &error)) << error;
    const tarn::testing::ToneMeasure m = tarn::testing::measureTone(sound);
    EXPECT_NEAR(m.seconds, 2.0, 0.1);
    // The tone's level (0.5 peak) within 1 dB, and its pitch.
    EXPECT_NEAR(20 * std::log10(m.rms * std::sqrt(2.0) / 0.5), 0.0, 1.0) << m.rms;
    EXPECT_NEAR(m.frequency, 440.0, 2.0);
  }
}

TEST_F(RenderJobTest, SoundThatCannotBeDecodedStopsTheRenderWithItsReason) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const std::string clip = dir.file("tone.mp4");
  std::string error;
  ASSERT_TRUE(tarn::testing::writeToneVideo(clip, {}, &error)) << error;
  const core::ObjectId comp = smallComp("Gone", 2);
  state->importFiles({clip});
  ASSERT_EQ(state->statusLine().text(), "Imported tone.mp4");
  setWorkArea(comp, 0, 60);
  fs::remove(clip); // gone before its sound was ever decoded

  for (const std::int32_t format : {0, 7}) {
    SCOPED_TRACE(format);
    logLines.clear();
    state->renderSettings().setRenderFormat(format);
    state->exports().render();
    ASSERT_TRUE(finish());
    EXPECT_EQ(state->statusLine().text(),
              "Render failed: couldn't decode the sound of tone.mp4 (cannot open)");
    EXPECT_TRUE(logged("render: couldn't decode the sound of " + clip + ": cannot open"));
    EXPECT_FALSE(logged("render started"));
    EXPECT_FALSE(fs::exists(state->exports().renderOutput())) << state->exports().renderOutput();
  }

  // With the render's sound switched off the picture renders on its own.
  state->renderSettings().setRenderFormat(0);
  state->renderSettings().setExportAudio(false);
  state->exports().render();
  ASSERT_TRUE(finish());
  EXPECT_TRUE(state->statusLine().text().starts_with("Rendered ")) << state->statusLine().text();
  EXPECT_TRUE(fs::exists(state->exports().renderOutput()));
}

} // namespace
} // namespace tarn::app::testing
