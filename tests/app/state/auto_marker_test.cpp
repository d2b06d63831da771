/*
 * Tests Auto Marker from the start of a job to the markers it leaves, using a drum loop written to
 * a WAV file. startAutoMarker() begins the analysis on a thread; finish() then ticks the state
 * until the job is gone, and the markers are read from the composition. Changes made between those
 * two calls, such as a removed effect or another project, therefore meet a result that is still to
 * come. Markers are told apart by kind: 1 for a kick, 2 for a snare and 0 for those left out of
 * the comparison.
 */
#include "media/writer.h"
#include "state_fixture.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <thread>

namespace tarn::app::testing {
namespace {

// A kick and snare loop at 120 BPM: a kick (a 60 Hz thump) on every other
// beat from 0.25 s, a snare (a burst of noise) on the beats between.
void writeDrumLoop(const std::string& path, double seconds) {
  constexpr int rate = 48000;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  // Two floats per frame, left and right interleaved. The buffer starts silent, so the gaps
  // between hits need no code.
  std::vector<float> s(2 * frames, 0.0f);
  // A fixed seed gives the same noise, and so the same file, on each run.
  std::uint32_t noise = 12345;
  // Beats are 0.5 s apart, which is 120 per minute. Eight seconds hold 16 of them, the last at
  // 7.75 s.
  for (int beat = 0; 0.25 + beat * 0.5 < seconds; ++beat) {
    const auto first = static_cast<std::size_t>((0.25 + beat * 0.5) * rate);
    // A hit lasts 0.2 s at most, and the second condition stops it at the end of the buffer.
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.2 * rate) && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      double v;
      if (beat % 2 == 0) {
        v = 0.8 * std::exp(-t / 0.05) * std::sin(2 * std::numbers::pi * 60 * t);
      } else {
        noise = noise * 1664525u + 1013904223u;
        // The shift leaves 24 bits; dividing by 2^23 and taking away 1 spreads them from -1 to
        // just below 1. The exponential makes the burst die away within a fraction of a second.
        v = 0.6 * std::exp(-t / 0.04) * ((noise >> 8) / 8388608.0 - 1.0);
      }
      s[2 * (first + i)] = s[2 * (first + i) + 1] = static_cast<float>(v);
    }
  }
  std::string error;
  std::unique_ptr<media::AudioWriter> writer = media::createAudioWriter(path, false, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->write(s.data(), static_cast<int>(frames), &error)) << error;
  // finish() completes the file. An ASSERT that fails in this helper ends the helper only, not the
  // SetUp() that called it.
  ASSERT_TRUE(writer->finish(&error)) << error;
}

class AutoMarkerTest : public StateTest {
protected:
  void SetUp() override {
    loop = dir.file("loop.wav");
    writeDrumLoop(loop, 8);
    // Two seconds longer than the sound, so the composition's end cuts off no hit unless a test
    // shortens it.
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond);
    layer = soundLayer(loop);
    effect = state->doc().addEffect(comp, layer, "tarn.autoMarker");
    ASSERT_NE(effect, 0u);
  }

  // Fills in the footage record without reading the file, which lets a test pass a path where
  // nothing exists. The item is called loop.wav whatever the path.
  core::ObjectId soundLayer(const std::string& path) {
    core::FootageData f;
    f.path = path;
    f.audio = true;
    f.audioOnly = true;
    f.duration = 8 * core::kTicksPerSecond;
    return state->doc().addLayer(comp, state->doc().importFootage("loop.wav", f), 0);
  }

  // Polls until the job's result has been applied.
  void finish() {
    // The result is applied by tick() on the test's own thread, so waiting without ticking would
    // never end. The bound turns a stuck job into a failed assertion.
    for (int i = 0; i < 20000 && state->analysis().markerJob(); ++i) {
      state->tick(clock.now());
      if (state->analysis().markerJob()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(state->analysis().markerJob());
  }

  std::vector<core::Marker> autoMarkers() const {
    std::vector<core::Marker> out;
    for (const core::Marker& m : state->doc().project.findComp(comp)->markers)
      if (m.kind != 0) out.push_back(m);
    return out;
  }

  void set(const char* key, core::Value value) {
    state->doc().setValue(core::PropertyRef{comp, layer, effect, key}, value, 0);
  }

  std::string loop;
  core::ObjectId comp = 0, layer = 0, effect = 0;
};

TEST_F(AutoMarkerTest, KickAndSnareAt120Bpm) {
  state->analysis().startAutoMarker(layer, effect);
  EXPECT_EQ(state->statusLine().text(), "Listening to loop.wav…");
  EXPECT_TRUE(state->analysis().isAutoMarkerRunningFor(layer));
  EXPECT_FALSE(state->analysis().isAutoMarkerRunningFor(layer + 1));
  state->analysis().startAutoMarker(layer, effect);
  EXPECT_EQ(state->statusLine().text(), "Auto Marker is already listening");
  // Counted while the job is still out, so the one step expected later is the one that adds the
  // markers.
  const std::size_t steps = state->doc().history().size();
  finish();

  const std::vector<core::Marker> markers = autoMarkers();
  ASSERT_FALSE(markers.empty()) << state->statusLine().text();
  std::set<int> kinds;
  for (const core::Marker& m : markers) {
    kinds.insert(m.kind);
    // On the start of a frame of the 30 fps composition.
    EXPECT_EQ(core::frameTime(core::timeToFrame(m.t, core::Rational{30, 1}), core::Rational{30, 1}),
              m.t);
  }
  EXPECT_EQ(kinds, (std::set<int>{1, 2}));
  EXPECT_EQ(state->statusLine().text().rfind("Auto Marker: ", 0), 0u);
  EXPECT_TRUE(state->statusLine().text().ends_with(" (120 BPM)")) << state->statusLine().text();
  EXPECT_NE(state->statusLine().text().find(" Kick"), std::string::npos);
  EXPECT_NE(state->statusLine().text().find(" Snare"), std::string::npos);
  EXPECT_EQ(state->doc().history().size(), steps + 1);
  EXPECT_EQ(state->undoLabel(), "Auto Markers");

  // A second run with the snare off replaces the first: one step each.
  set("markers.snare", core::Value{false});
  // Taken after the setting was changed, so that a step made by that change isn't counted as part
  // of the second run.
  const std::size_t afterFirst = state->doc().history().size();
  state->analysis().startAutoMarker(layer, effect);
  finish();
  std::vector<core::Marker> kicks;
  for (const core::Marker& m : markers)
    if (m.kind == 1) kicks.push_back(m);
  // The same sound must give the same kicks again, equal in every compared field, with no marker
  // left over from the first run.
  EXPECT_EQ(autoMarkers(), kicks);
  EXPECT_EQ(state->doc().history().size(), afterFirst + 1);
  // Removing the old markers and adding the new ones is a single step, so one undo brings back
  // kicks and snares together.
  state->undo();
  EXPECT_EQ(autoMarkers(), markers);
}

TEST_F(AutoMarkerTest, OnlyHitsInsideTheLayerAndTheComposition) {
  // The composition ends at 3 s; the layer shows its sound only from 1.1 s.
  state->doc().project.findComp(comp)->duration = 3 * core::kTicksPerSecond;
  state->doc().project.findLayer(comp, layer)->in = core::secondsToTime(1.1);
  state->analysis().startAutoMarker(layer, effect);
  finish();
  const std::vector<core::Marker> markers = autoMarkers();
  ASSERT_FALSE(markers.empty()) << state->statusLine().text();
  for (const core::Marker& m : markers) {
    // Markers sit on frame starts, so one may lie up to a frame, a 30th of a second, before the
    // layer's in point.
    EXPECT_GE(m.t, core::secondsToTime(1.1) - core::kTicksPerSecond / 30);
    EXPECT_LE(m.t, 3 * core::kTicksPerSecond);
  }
}

TEST_F(AutoMarkerTest, SettingsAndTheirDefaults) {
  set("markers.kick", core::Value{false});
  state->analysis().startAutoMarker(layer, effect);
  finish();
  for (const core::Marker& m : autoMarkers())
    EXPECT_NE(m.kind, 1) << "kick is off";
  EXPECT_FALSE(autoMarkers().empty()) << state->statusLine().text();

  // The effect removed before the result: the defaults (kick on) apply.
  state->analysis().startAutoMarker(layer, effect);
  // The effect had its kick turned off. Kicks turning up all the same shows that the settings are
  // looked up when the result is applied, not when the job starts.
  state->doc().removeEffect(comp, layer, effect);
  finish();
  bool kick = false;
  for (const core::Marker& m : autoMarkers())
    kick = kick || m.kind == 1;
  EXPECT_TRUE(kick) << state->statusLine().text();
}

TEST_F(AutoMarkerTest, RefusalsAndFailures) {
  // A solid has no sound, so it is refused at once and no job is made. The missing file below is
  // different: its job starts, and the failure is reported when it ends.
  const core::ObjectId solid = addLayer("Flat");
  state->analysis().startAutoMarker(solid, 0);
  EXPECT_EQ(state->statusLine().text(), "Auto Marker works on a layer with its own sound");
  EXPECT_FALSE(state->analysis().markerJob());

  const core::ObjectId missing = soundLayer(dir.file("nothing.wav"));
  state->analysis().startAutoMarker(missing, 0);
  finish();
  EXPECT_EQ(state->statusLine().text(), "Auto Marker: the sound couldn't be read");
  EXPECT_TRUE(autoMarkers().empty());
}

TEST_F(AutoMarkerTest, AResultForAnotherProjectIsDropped) {
  state->analysis().startAutoMarker(layer, effect);
  state->createProject("Other", dir.file("Other.tarn"));
  // Read after the new project has set its own text; the late result must change neither this text
  // nor any composition.
  const std::string status = state->statusLine().text();
  finish();
  EXPECT_EQ(state->statusLine().text(), status);
  for (const core::Item& item : state->doc().project.items) {
    const core::CompData* c = item.comp();
    if (!c) continue;
    for (const core::Marker& m : c->markers)
      EXPECT_EQ(m.kind, 0);
  }
}

TEST_F(AutoMarkerTest, QuittingDuringTheAnalysisWaitsForIt) {
  state->analysis().startAutoMarker(layer, effect);
  // The shared pointer keeps the job readable after the state is gone, so its done flag can still
  // be checked.
  const std::shared_ptr<const AnalysisJobs::MarkerJob> job = state->analysis().markerJob();
  ASSERT_TRUE(job);
  state.reset(); // joins the job's thread instead of ending the program
  EXPECT_TRUE(job->done.load());
}

} // namespace
} // namespace tarn::app::testing
