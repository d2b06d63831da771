#pragma once
// An application state without window or sound device, its clock moved by
// hand, its log caught and its folders inside the test's own temporary folder.
#include "app/footage_check.h"
#include "app/state/app_state.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarn::app::testing {

class StateTest : public ::testing::Test {
protected:
  StateTest() {
    effects::installCatalogue();
    state = makeState();
  }

  std::unique_ptr<AppState> makeState(ProjectStore* store = nullptr) {
    AppStateServices services;
    services.clock = &clock;
    services.wallClock = [this] { return wallTime; };
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    services.noSound = true;
    services.store = store;
    services.productDir = dir.str() + "/Documents/Tarn Orrery Lite/";
    services.probeVideo = [this](const std::string& path) -> std::optional<VideoProbe> {
      probed.push_back(path);
      return probeAnswer;
    };
    services.memoryUsage = [this] { return memory; };
    services.giveBackFreeMemory = [this] {
      if (giveBackHeld.valid()) giveBackHeld.wait_for(std::chrono::seconds(60));
      givenBackOn = std::this_thread::get_id();
      ++givenBack;
    };
    return std::make_unique<AppState>(std::move(services));
  }

  // A composition of `seconds` at num/den made active, with no undo step.
  core::ObjectId addComp(const std::string& name, std::int32_t num = 30, std::int32_t den = 1,
                         core::Time duration = 5 * core::kTicksPerSecond) {
    const core::ObjectId id = state->doc().createComp(name, 1920, 1080, core::Rational{num, den},
                                                      duration, core::Color{0, 0, 0, 1}, 0, false);
    state->navigation().setActiveComp(id);
    return id;
  }

  // A solid layer spanning [in, out) seconds of the active composition,
  // added at the bottom of the layer list.
  core::ObjectId addLayer(const std::string& name, double in = 0, double out = 5) {
    const core::ObjectId item = state->doc().createSolid(name, core::Color{1, 0, 0, 1}, 100, 100);
    const int bottom = static_cast<int>(state->time().activeCompData()->layers.size());
    const core::ObjectId layer =
        state->doc().addLayer(state->navigation().activeComp(), item, bottom);
    state->doc().setLayerInOut(state->navigation().activeComp(), layer, core::secondsToTime(in),
                               core::secondsToTime(out));
    return layer;
  }

  // Runs the missing-footage check, as focusing the window asks for it,
  // until it has answered.
  void checkFootage() { runFootageCheck(state->footage()); }

  tarn::testing::TempDir dir;
  core::ManualClock clock{1000};
  std::time_t wallTime = 1700000000;
  std::vector<std::string> logLines;
  std::vector<std::string> probed;
  std::optional<VideoProbe> probeAnswer;
  platform::MemoryUsage memory;
  std::atomic<int> givenBack{0};         // calls to give free memory back
  std::thread::id givenBackOn;           // the thread of the last one
  std::shared_future<void> giveBackHeld; // when valid, each give-back waits for it
  std::unique_ptr<AppState> state;
};

} // namespace tarn::app::testing
