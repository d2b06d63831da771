// The program as it runs, under a private X server, with a plug-in that
// faults: the per-frame seam sends a render action whose plug-in code reads
// through a null pointer on the UI thread. The crash guard turns the plug-in
// off, the program goes on presenting, the run log and the status line say
// what happened, the effect keeps the message, and the window is saved as a
// PNG for a person to look at.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "platform/log.h"
#include "platform/window.h"
#include "plugins/ofx/test_bundle.h"
#include "run_logs.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarn::app {
namespace testing {
std::string effectMessageLine(core::ObjectId effect, bool* error);
}
namespace {

const char* const kCrashText =
    "crashed (OfxImageEffectActionRender, code 0xC0000005) and is turned off until the next start";

TEST(OfxWindow, AFaultingPluginIsTurnedOffAndTheProgramGoesOn) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  enum Step { Settle, Crash, Shown, Done };
  Step step = Settle;
  std::uint64_t since = 0, paintsAtCrash = 0;
  tarn::testing::Patience patience;
  std::unique_ptr<ofx::testing::FreshBinary> fresh;
  std::unique_ptr<ofx::ImageEffect> instance;
  std::vector<float> source(8 * 4 * 4, 0.25f), output(8 * 4 * 4);
  ofx::RenderFrame render;
  std::string logFolder, picture;
  OfxStatus crashStatus = -1;
  bool shown = false;

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteOfx";
  options.afterIteration = [&](ProgramFrame& frame) {
    switch (step) {
    case Settle:
      if (frame.loop.paints < 1 && !patience.over()) return;
      step = Crash;
      return;
    case Crash: {
      fresh = std::make_unique<ofx::testing::FreshBinary>();
      ofx::Plugin& crasher = fresh->plugin(ofx::testing::kCrasher);
      ASSERT_EQ(fresh->describe(ofx::testing::kCrasher), "");
      instance = ofx::testing::makeInstance(crasher, 777);
      render.width = 8;
      render.height = 4;
      render.source = source.data();
      render.output = output.data();
      instance->renderFrame = &render;
      fresh->fault(kOfxImageEffectActionRender, 1);
      {
        std::lock_guard lock(crasher.mutex);
        crashStatus =
            crasher.callEntry(kOfxImageEffectActionRender, instance.get(), nullptr, nullptr);
      }
      logFolder = platform::logDir();
      paintsAtCrash = frame.loop.paints;
      since = frame.index;
      patience.restart();
      step = Shown;
      return;
    }
    case Shown: {
      const bool inStatus = frame.state.statusLine().text().find(kCrashText) != std::string::npos;
      const bool presenting = frame.loop.paints > paintsAtCrash;
      if (!(inStatus && presenting) && !patience.over()) {
        // Keep the loop painting: a moved pointer is enough.
        frame.window.pushEvent(
            tarn::testing::mouse(platform::MouseMove, 100.0f + float(frame.index % 7), 300));
        return;
      }
      EXPECT_EQ(frame.state.statusLine().text(), std::string("Crasher: ") + kCrashText);
      EXPECT_TRUE(presenting);
      picture = tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-crash.png");
      shown = true;
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite"}, options), 0);
  EXPECT_EQ(crashStatus, kOfxStatErrFatal);
  EXPECT_TRUE(shown);
  ASSERT_FALSE(logFolder.empty());
  const std::string log = testing::readLogs(logFolder);
  EXPECT_NE(log.find(std::string("OFX Crasher Error: ") + kCrashText), std::string::npos) << log;
  EXPECT_EQ(log.find("CRASH:"), std::string::npos) << log;
  // The effect controls show the message the host keeps for the effect.
  bool error = false;
  EXPECT_EQ(testing::effectMessageLine(777, &error), std::string("Error: ") + kCrashText);
  EXPECT_TRUE(error);
}

} // namespace
} // namespace tarn::app
