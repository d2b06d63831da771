// Rendering to files: Exports over loose parts with its own engines, and
// through the state where the render takes the sound of imported footage.
#include "app/loose_parts.h"
#include "app/state/exports.h"
#include "app/state/state_owners.h"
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

// The static is made on the first call and shared by later tests in the same run. A null result is
// kept as well, so creation isn't tried again; tests that render assert the pointer before lending
// it.
gpu::Context* renderContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

// Where renders are kept for a person to open after the run.
fs::path keptFolder() {
  return tarn::testing::keptFolder("app-state");
}

// A 320 × 180 composition of `seconds` with a red solid, made active.
core::ObjectId smallComp(core::Document& doc, Navigation& navigation, const std::string& name,
                         double seconds = 5) {
  const core::ObjectId id =
      doc.createComp(name, 320, 180, core::Rational{30, 1}, core::secondsToTime(seconds),
                     core::Color{0, 0, 0.2, 1}, 0, false);
  navigation.setActiveComp(id);
  const core::ObjectId red = doc.addLayer(id, doc.createSolid("Red", {1, 0, 0, 1}, 100, 100), 0);
  doc.setLayerInOut(id, red, 0, core::secondsToTime(seconds));
  return id;
}

// The end frame is exclusive: 10 to 25 covers frames 10 to 24, which is 15 frames. The composition
// must exist, since the pointer found is used unchecked, and both times are derived from its own
// frame rate.
void setWorkArea(core::Document& doc, core::ObjectId comp, std::int64_t first, std::int64_t end) {
  core::CompData* c = doc.project.findComp(comp);
  c->workAreaStart = core::frameTime(first, c->frameRate);
  c->workAreaEnd = core::frameTime(end, c->frameRate);
}

// Polls in real time until the job has been reported (the export runs on
// its own thread); false when it never ends. The bound only guards against
// a hang.
bool finish(RenderCommands& exports) {
  // This limit runs on the real steady clock, not on the test's clock, because the export thread
  // works in real time however the test moves its own.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (exports.isRendering() && std::chrono::steady_clock::now() < until) {
    exports.pollRender();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // With no render running the loop is skipped and this is true at once, so a test that must know
  // that a render began asserts isRendering() before calling finish().
  return !exports.isRendering();
}

// Matches whole lines only, so the caller has to give the prefix too, such as "render: " or
// "status: ".
bool logged(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The status line and the log as the state keeps them: a status is logged
// as "status: " and its text, then shown.
class RecordedStatus final : public StatusCommands {
public:
  RecordedStatus(LooseParts& parts, std::string productDir)
      : parts_(parts), productDir_(std::move(productDir)) {}

  void setStatus(std::string text) override {
    // Logged before the move below: afterwards the text would be in a moved-from state and the log
    // line could be wrong.
    log("status: " + text);
    parts_.statusLine.show(std::move(text), parts_.clock.now());
  }
  void log(std::string_view line) const override { lines.emplace_back(line); }
  std::string productDir() const override { return productDir_; }
  WindowServices& windowServices() const override { return window_.get(); }

  // Mutable because log() is const in the interface but has to record here.
  mutable std::vector<std::string> lines;

private:
  LooseParts& parts_;
  std::string productDir_;
  LinkSlot<WindowServices> window_;
};

// Exports over the loose parts, the recorded status, engines of its own and
// no render run outside it, the render folder inside the test's folder.
class ExportsTest : public LooseTest {
protected:
  ExportsTest() { parts.renderSettings.setRenderFolder(dir.file("out")); }

  // Counts exact status lines, so a message shown twice is told apart from one that simply stayed
  // on screen.
  std::size_t statusCount(const std::string& text) const {
    return std::count(logLines.begin(), logLines.end(), "status: " + text);
  }

  RecordedStatus status{parts, dir.str() + "/Documents/Tarn Orrery Lite/"};
  // A reference to the recorder's own list, so it has to be declared after status. Clearing it
  // clears what the recorder has logged.
  std::vector<std::string>& logLines = status.lines;
  CompTime time{parts.doc, parts.navigation, parts.playback};
  LinkSlot<OutsideRender> outside;
  Engines engines;
  // Declared last, so it is built after the members passed to it and destroyed before them. Moving
  // it above one of them would hand over an object whose lifetime hasn't begun.
  Exports exports{parts.doc, parts.navigation, time,    parts.playback, parts.renderSettings,
                  status,    parts.startUp,    outside, engines,        clock};
};

TEST_F(ExportsTest, FileNamesAreSafeAndFoldersJoinOnce) {
  struct Case {
    const char* what;
    const char* compName;
    const char* renderName;
    const char* folder;
    std::string expected;
  };
  const std::string fallback = dir.str() + "/Documents/Tarn Orrery Lite/Export";
  // Each refused character becomes one underscore, and neighbours aren't merged: "part 1/2" gives
  // "part 1_2". A name that is only dots has each dot replaced, so ".." gives "__" and the path
  // stays inside the folder.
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
    parts.doc.createComp(c.compName, 320, 180, core::Rational{30, 1}, core::kTicksPerSecond,
                         core::Color{}, 0, false);
    // The composition just made is taken as the last item of the project, so this has to follow
    // createComp directly.
    parts.navigation.setActiveComp(parts.doc.project.items.back().id);
    // Set in each case, even when empty; otherwise "Final" would carry over and win over the
    // composition names of the later cases.
    parts.renderSettings.setRenderName(c.renderName);
    parts.renderSettings.setRenderFolder(c.folder);
    EXPECT_EQ(exports.renderFileName(), c.expected);
  }
  // With neither an active composition nor a render name there is nothing to name the file after,
  // and the plain word "Render" is used.
  parts.navigation.setActiveComp(0);
  parts.renderSettings.setRenderName("");
  parts.renderSettings.setRenderFolder("/r");
  EXPECT_EQ(exports.renderFileName(), "/r/Render");
}

TEST_F(ExportsTest, SettingsFollowTheRenderDialog) {
  smallComp(parts.doc, parts.navigation, "Shot");
  // The current frame becomes stillFrame whatever the format, so the loop below expects 42 in each
  // row and not just for the single PNG frame.
  time.setFrame(42);
  struct Case {
    std::int32_t index;
    std::uint32_t code;
    std::int32_t profile;
    bool sequenceFolder;
  };
  // Index 99 lies past the last format and ends up as Wav, the same as index 7. The PNG sequence
  // is the one row whose folder gets the stem added, because its frames go into a folder of their
  // own.
  const Case cases[] = {
      {0, render::H264, 0, false},       {1, render::Hevc, 0, false},
      {2, render::ProRes, 3, false},     {3, render::DnxHr, 2, false},
      {4, render::PngSequence, 0, true}, {5, render::PngFrame, 0, false},
      {6, render::Mp3, 0, false},        {7, render::Wav, 0, false},
      {99, render::Wav, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    parts.renderSettings.setRenderFormat(c.index);
    const render::ExportSettings s = exports.exportSettings();
    EXPECT_EQ(s.format, c.code);
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_EQ(s.stem, "Shot");
    EXPECT_EQ(s.stillFrame, 42);
    EXPECT_EQ(s.folder, c.sequenceFolder ? dir.file("out") + "/Shot" : dir.file("out"));
  }
}

TEST_F(ExportsTest, PresetsSetTheBitrate) {
  const auto& presets = render::exportPresets();
  ASSERT_GE(presets.size(), 2u);
  // Starts away from format 0, so that the preset's switch to format 0 can be seen below.
  parts.renderSettings.setRenderFormat(5);
  exports.setExportPreset(1);
  EXPECT_EQ(parts.renderSettings.renderPreset(), 1);
  EXPECT_EQ(parts.renderSettings.renderFormat(), 0);
  // Presets hold kilobits and the render setting holds thousands of them, hence the division.
  // Without a composition there is no size or frame rate to scale by, so the preset's plain kbps
  // is used; with one, bitrateFor() gets 320, 180 and 30.
  EXPECT_DOUBLE_EQ(parts.renderSettings.renderBitrate(), presets[1].kbps / 1000.0)
      << "no composition: default";

  smallComp(parts.doc, parts.navigation, "Shot");
  exports.setExportPreset(1);
  EXPECT_DOUBLE_EQ(parts.renderSettings.renderBitrate(),
                   presets[1].bitrateFor(320, 180, 30) / 1000.0);

  // Preset 0 stores only its own index. Format 4 and bitrate 7 differ from what preset 1 left
  // behind, so a preset 0 that touched either would be noticed.
  parts.renderSettings.setRenderFormat(4);
  parts.renderSettings.setRenderBitrate(7);
  exports.setExportPreset(0);
  EXPECT_EQ(parts.renderSettings.renderPreset(), 0);
  EXPECT_EQ(parts.renderSettings.renderFormat(), 4);
  EXPECT_DOUBLE_EQ(parts.renderSettings.renderBitrate(), 7);
  // Out-of-range indexes are clamped to the nearest end: -3 gives 0, and 1000 gives the last
  // preset.
  exports.setExportPreset(-3);
  EXPECT_EQ(parts.renderSettings.renderPreset(), 0);
  exports.setExportPreset(1000);
  EXPECT_EQ(parts.renderSettings.renderPreset(), static_cast<std::int32_t>(presets.size()) - 1);
}

TEST_F(ExportsTest, PngSequenceIntoItsOwnFolder) {
  ASSERT_NE(renderContext(), nullptr);
  // Declared before the Lend, since locals are destroyed in reverse order: the lending ends while
  // the struct it refers to still exists. Both have to outlive the render.
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  const core::ObjectId comp = smallComp(parts.doc, parts.navigation, "Shot");
  setWorkArea(parts.doc, comp, 0, 4);
  parts.renderSettings.setRenderFormat(4);
  parts.renderSettings.setRenderFolder(keptFolder().string());
  // The kept folder outlasts a run, so frames of an earlier run would make existingRenderOutput()
  // report a file before anything was rendered.
  fs::remove_all(keptFolder() / "Shot");
  EXPECT_EQ(exports.existingRenderOutput(), "");

  exports.render();
  ASSERT_TRUE(exports.isRendering()) << parts.statusLine.text();
  // Nothing in this composition has sound to wait for, so the start is logged within render()
  // itself, before the first poll.
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "render started"), 1);
  ASSERT_TRUE(finish(exports));
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Shot_%05d.png", i);
    EXPECT_TRUE(fs::is_regular_file(keptFolder() / "Shot" / name)) << name;
  }
  // A sequence is reported under one name, with a # for each of the five digits of the frame
  // number.
  EXPECT_EQ(exports.existingRenderOutput(), "Shot_#####.png");
  // rfind with position 0 looks only at the start of the text, so a result of 0 means "begins
  // with". The time at the end differs from run to run and is left out.
  EXPECT_EQ(parts.statusLine.text().rfind("Rendered " + keptFolder().string() +
                                              "/Shot/Shot_00000.png · 4 "
                                              "frames in ",
                                          0),
            0u)
      << parts.statusLine.text();
}

TEST_F(ExportsTest, H264VideoHasTheWorkAreasFrames) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  const core::ObjectId comp = smallComp(parts.doc, parts.navigation, "Clip");
  setWorkArea(parts.doc, comp, 10, 25);
  parts.renderSettings.setRenderFormat(0);
  parts.renderSettings.setRenderFolder(keptFolder().string());
  const std::string output = (keptFolder() / "Clip.mp4").string();
  // Removes an earlier run's video, so the file read back below can only come from this render.
  fs::remove(output);
  exports.render();
  ASSERT_TRUE(finish(exports)) << parts.statusLine.text();
  EXPECT_EQ(exports.existingRenderOutput(), "Clip.mp4");
  std::string error;
  std::unique_ptr<media::VideoReader> reader = media::openVideo(output, &error);
  ASSERT_TRUE(reader) << error;
  // The work area of 10 to 25 leaves out its end frame: 25 - 10 = 15.
  EXPECT_EQ(reader->info.frameCount, 15);
  EXPECT_EQ(reader->info.width, 320);
  EXPECT_EQ(reader->info.height, 180);
  EXPECT_NE(parts.statusLine.text().find(" · 15 frames in "), std::string::npos)
      << parts.statusLine.text();
}

TEST_F(ExportsTest, OneFrameEndsWithItsTimeAlone) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  smallComp(parts.doc, parts.navigation, "Still");
  // No work area is set: a single frame is taken at the current time, and its number is padded to
  // five digits, so 12 gives Still_00012.png.
  time.setFrame(12);
  parts.renderSettings.setRenderFormat(5);
  exports.render();
  ASSERT_TRUE(finish(exports));
  const std::string expectedStart = "Rendered " + dir.file("out") + "/Still_00012.png in ";
  EXPECT_EQ(parts.statusLine.text().rfind(expectedStart, 0), 0u) << parts.statusLine.text();
  EXPECT_TRUE(parts.statusLine.text().ends_with(" s")) << parts.statusLine.text();
  EXPECT_EQ(parts.statusLine.text().find("frames"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir.file("out") + "/Still_00012.png"));
}

TEST_F(ExportsTest, ProgressAndCancelByPressingRenderAgain) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  // Ten seconds at 30 frames a second make 300 frames. The default of five would make 150 and end
  // before the work area below, which reaches frame 250.
  const core::ObjectId comp = smallComp(parts.doc, parts.navigation, "Long", 10);
  setWorkArea(parts.doc, comp, 100, 250);
  parts.renderSettings.setRenderFormat(4);
  EXPECT_EQ(exports.renderProgressText(), "");
  EXPECT_EQ(exports.renderProgress(), 0.0f);
  exports.render();
  ASSERT_TRUE(exports.isRendering()) << parts.statusLine.text();
  // Read before the first poll, so no frame is counted yet; the total is the work area's 250 - 100
  // = 150.
  EXPECT_EQ(exports.renderProgressText(), "Rendering frame 0 of 150");
  exports.pollRender();
  exports.pollRender();
  EXPECT_GE(exports.renderProgress(), 0.0f);
  EXPECT_LT(exports.renderProgress(), 1.0f);

  exports.render(); // pressed again: cancels
  // The status appears as soon as the button is pressed, before the export thread has ended.
  // finish() then lets the job wind down, and its end report must neither replace this text nor
  // repeat it, which the count below checks.
  EXPECT_EQ(parts.statusLine.text(), "Render cancelled");
  ASSERT_TRUE(finish(exports));
  EXPECT_EQ(parts.statusLine.text(), "Render cancelled");
  EXPECT_EQ(statusCount("Render cancelled"), 1u);
  EXPECT_EQ(
      std::count_if(logLines.begin(), logLines.end(),
                    [](const std::string& l) { return l.starts_with("status: Render failed"); }),
      0);
  // The closing log line that holds this text is written for a cancelled render too, and once
  // only.
  EXPECT_EQ(std::count_if(
                logLines.begin(), logLines.end(),
                [](const std::string& l) { return l.find("; in the app ") != std::string::npos; }),
            1);
}

TEST_F(ExportsTest, AStartWaitsForSoundWithoutBlocking) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  // A sound library whose decoding ends only when the test says so.
  // Shared with the decoding threads, which may outlive this body's locals.
  struct Gate {
    // Guards release. Decoding threads wait on changed until it is true, and it stays true until
    // set(false), so decoders that come later pass straight through.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    void set(bool open) {
      {
        // The inner block gives up the lock before notify_all(), so a woken thread can take it at
        // once. Changing the flag under the lock keeps a decoder from missing the change between
        // its check and its wait.
        std::lock_guard lock(mutex);
        release = open;
      }
      changed.notify_all();
    }
  };
  const auto gate = std::make_shared<Gate>();
  // Replaces real decoding: the path is ignored, the call blocks until the gate opens, and then
  // silence is returned as a success. The gate is captured by value, so each copy of the function
  // keeps it alive.
  engines.decodeSoundWith([gate](const std::string&, std::vector<float>& out, std::string*) {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->release; });
    out.assign(9600, 0.0f);
    return true;
  });
  const auto letGo = [gate] { gate->set(true); };
  // Whatever happens below, the decoders are let go and joined.
  struct Release {
    std::shared_ptr<Gate> gate;
    Engines& engines;
    // Runs on an early return from a failed ASSERT as well. The gate has to open before the
    // decoder is replaced: a thread still blocked in the wait could not be joined.
    ~Release() {
      gate->set(true);
      engines.decodeSoundWith({});
    }
  } releaseAtEnd{gate, engines};

  const core::ObjectId comp = smallComp(parts.doc, parts.navigation, "Loud", 1);
  core::FootageData f;
  // No such file is written; the footage needs only a path, because the replaced decoder doesn't
  // open it.
  f.path = dir.file("song.wav");
  f.audio = true;
  f.audioOnly = true;
  f.duration = core::kTicksPerSecond;
  parts.doc.addLayer(comp, parts.doc.importFootage("song.wav", f), 0);
  setWorkArea(parts.doc, comp, 0, 2);
  parts.renderSettings.setRenderFormat(7); // WAV: always with its sound

  struct Case {
    const char* what;
    bool decodes;       // the clip finishes decoding while the start waits
    double waitSeconds; // the clock moves this far before the next poll
  };
  // The order matters. The first case leaves the gate shut, so the song is still undecoded when
  // the second begins; the second opens it for good, and a start after that would have nothing to
  // wait for.
  for (const Case& c :
       {Case{"the deadline passes", false, 30.0}, Case{"the clip decodes", true, 0}}) {
    SCOPED_TRACE(c.what);
    const auto started = [&] {
      return std::count(logLines.begin(), logLines.end(), std::string("render started"));
    };
    // Starts are counted against this number, so the checks below mean "no new start" and "exactly
    // one new start".
    const auto before = started();
    exports.render();
    ASSERT_TRUE(exports.isRendering());
    for (int i = 0; i < 5; ++i)
      exports.pollRender();
    EXPECT_EQ(started(), before) << "the start waits for the sound";
    // One second short of the 30-second deadline, so in both cases the start must still be held
    // back.
    clock.advance(29.0);
    exports.pollRender();
    EXPECT_EQ(started(), before);
    if (c.decodes) {
      letGo();
      // The test's clock stands still at 29 seconds here, so a start can come only from the
      // finished sound and not from the deadline. The sleeps give the decoding thread real time,
      // 5000 polls at most.
      for (int i = 0; i < 5000 && started() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        exports.pollRender();
      }
    } else {
      // 30 - 29 + 1 = 2 more seconds, 31 in all, which is just past the deadline.
      clock.advance(c.waitSeconds - 29.0 + 1.0);
      exports.pollRender();
    }
    EXPECT_EQ(started(), before + 1);
    ASSERT_TRUE(finish(exports));
    // Sound still decoding when the wait ended is missing from the file: the
    // end report says so rather than a plain success.
    ASSERT_TRUE(parts.statusLine.text().starts_with("Rendered ")) << parts.statusLine.text();
    // Comparing with !c.decodes checks both directions: the note has to be there when the deadline
    // passed and absent when the clip was decoded.
    EXPECT_EQ(
        parts.statusLine.text().ends_with(" · without the sound of song.wav (still decoding)"),
        !c.decodes)
        << parts.statusLine.text();
    EXPECT_EQ(logged(logLines,
                     "render: the sound of " + f.path + " is still decoding; rendering without it"),
              !c.decodes);
    // Without this the first case's "still decoding" line would still be found in the second,
    // where it must be absent.
    logLines.clear();
  }

  // Cancelling a start that waits leaves nothing running and starts nothing.
  engines.soundLibrary()->clear();
  // Clearing the library forgets the song decoded above, and shutting the gate holds up its next
  // decoding. Both are needed, or the next render would find its sound ready and start at once.
  gate->set(false);
  const auto startedBefore = std::count(logLines.begin(), logLines.end(), "render started");
  exports.render();
  exports.render(); // pressed again while waiting
  // No finish() is needed: no export thread was started, so the second press ends the job
  // directly.
  EXPECT_FALSE(exports.isRendering());
  EXPECT_EQ(parts.statusLine.text(), "Render cancelled");
  // Twice the deadline: a waiting start that had been left behind would begin on the poll that
  // follows.
  clock.advance(60);
  exports.pollRender();
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "render started"), startedBefore);
}

// Through the state: the render takes the sound of footage it imported.
class RenderJobTest : public StateTest {
protected:
  RenderJobTest() { state->renderSettings().setRenderFolder(dir.file("out")); }
};

TEST_F(RenderJobTest, FootageSoundIsHeardInRenderedFiles) {
  ASSERT_NE(renderContext(), nullptr);
  StartUp withGpu{.gpu = renderContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const std::string clip = dir.file("tone.mp4");
  std::string error;
  ASSERT_TRUE(tarn::testing::writeToneVideo(clip, {}, &error)) << error;
  const core::ObjectId comp = smallComp(state->doc(), state->navigation(), "Tone", 2);
  state->footage().importFiles({clip});
  ASSERT_EQ(state->statusLine().text(), "Imported tone.mp4");
  // 60 frames at 30 a second are the 2.0 seconds that the measured sound must last.
  setWorkArea(state->doc(), comp, 0, 60);

  struct Case {
    std::int32_t format;
    const char* ending;
  };
  // Format 0 writes picture and sound, format 7 sound alone, so both ways of writing the footage's
  // sound are covered.
  for (const Case& c : {Case{0, ".mp4"}, Case{7, ".wav"}}) {
    SCOPED_TRACE(c.ending);
    state->renderSettings().setRenderFormat(c.format);
    state->exports().render();
    ASSERT_TRUE(finish(state->exports()));
    ASSERT_TRUE(state->statusLine().text().starts_with("Rendered ")) << state->statusLine().text();
    // A render that gave up waiting for the sound would also begin with "Rendered "; the word
    // "without" tells it apart.
    EXPECT_EQ(state->statusLine().text().find("without"), std::string::npos)
        << state->statusLine().text();
    ASSERT_TRUE(state->exports().renderOutput().ends_with(c.ending))
        << state->exports().renderOutput();
    std::vector<float> sound;
    ASSERT_TRUE(media::decodeAudio(state->exports().renderOutput(), sound, &error)) << error;
    // A sine's RMS is its peak divided by the square root of 2, so a peak of 0.5 measures about
    // 0.354. Multiplying back and dividing by 0.5 gives 1, which is 0 dB; the 1 dB allowed admits
    // peaks from about 0.446 to 0.561.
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
  const core::ObjectId comp = smallComp(state->doc(), state->navigation(), "Gone", 2);
  state->footage().importFiles({clip});
  ASSERT_EQ(state->statusLine().text(), "Imported tone.mp4");
  setWorkArea(state->doc(), comp, 0, 60);
  fs::remove(clip); // gone before its sound was ever decoded

  for (const std::int32_t format : {0, 7}) {
    SCOPED_TRACE(format);
    // Both formats log the same failure, so the second has to begin with an empty log to prove its
    // own line.
    logLines.clear();
    state->renderSettings().setRenderFormat(format);
    state->exports().render();
    ASSERT_TRUE(finish(state->exports()));
    EXPECT_EQ(state->statusLine().text(),
              "Render failed: couldn't decode the sound of tone.mp4 (cannot open)");
    EXPECT_TRUE(logged(logLines, "render: couldn't decode the sound of " + clip + ": cannot open"));
    // The sound is needed before the export starts, so the failure comes first: no start is logged
    // and no output file appears, although renderOutput() still gives its path. The status names
    // the clip by file name, the log by full path.
    EXPECT_FALSE(logged(logLines, "render started"));
    EXPECT_FALSE(fs::exists(state->exports().renderOutput())) << state->exports().renderOutput();
  }

  // With the render's sound switched off the picture renders on its own.
  state->renderSettings().setRenderFormat(0);
  // The clip is still missing; with sound off it isn't decoded, so the same composition now
  // renders.
  state->renderSettings().setExportAudio(false);
  state->exports().render();
  ASSERT_TRUE(finish(state->exports()));
  EXPECT_TRUE(state->statusLine().text().starts_with("Rendered ")) << state->statusLine().text();
  EXPECT_TRUE(fs::exists(state->exports().renderOutput()));
}

} // namespace
} // namespace tarn::app::testing
