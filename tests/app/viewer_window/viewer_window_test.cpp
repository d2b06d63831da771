// The program as it runs under a private X server with small compositions:
// the Composition panel shows their frames from the preview (a flat layer
// with the selected layer's box and the transport bar, a lit 3D layer), and
// the window is saved as a PNG for a person to look at.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/viewer/viewer_panel.h"
#include "core/io/project_file.h"
#include "media/image.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

using tarn::testing::savePicture;
using tarn::testing::Screen;

TEST(ViewerWindow, ShowsTheCompositionWithTheSelectedLayersBox) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  // 640 × 360 of dark grey with an orange solid of 200 × 120 in the middle.
  core::Document source;
  const core::ObjectId comp = source.createComp(
      "Viewer Fixture", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0.1, 0.1, 0.1, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Orange", {1.0, 0.5, 0.0, 1}, 200, 120);
  const core::ObjectId solid = source.addLayer(comp, item, 0);
  const std::string file = dir.file("viewer fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  bool checked = false, quitSent = false;
  std::uint64_t selectedAt = 0;
  tarn::testing::Patience patience;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteViewer";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (quitSent) return;
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    auto* viewer = shell.window().viewer();
    ASSERT_NE(viewer, nullptr);
    if (frame.state.selection().selectedLayer() != solid) {
      frame.state.selecting().selectLayer(solid, false, false);
      selectedAt = frame.index;
      patience.restart();
      return;
    }
    // The render thread answers within a few frames; give it up to 300.
    if (!viewer->lastPicture() && !patience.over()) return;
    if (frame.index < selectedAt + 3) return;
    Screen s;
    frame.window.readSurface(s.bgra, s.width, s.height);
    ASSERT_EQ(s.width, 1440);
    savePicture(s, "viewer-window.png");
    EXPECT_TRUE(viewer->lastPicture());
    EXPECT_EQ(viewer->title, "Composition · Viewer Fixture");
    const core::Affine2D m = viewer->compToView();
    const auto window = [&](double x, double y) {
      return s.bgr(static_cast<float>(m.e + m.a * x), static_cast<float>(m.f + m.d * y));
    };
    // The solid's colour in the middle, the composition's grey beside it.
    const auto middle = window(320, 180);
    EXPECT_NEAR(middle[2], 255, 2);
    EXPECT_NEAR(middle[1], 128, 3);
    EXPECT_NEAR(middle[0], 0, 2);
    const auto ground = window(60, 60);
    EXPECT_NEAR(ground[0], 26, 3);
    EXPECT_NEAR(ground[2], 26, 3);
    // The box's corner squares are white.
    const auto corner = window(220, 120);
    EXPECT_GT(corner[0], 240);
    EXPECT_GT(corner[1], 240);
    checked = true;
    platform::Event key;
    key.kind = platform::KeyDown;
    key.key = platform::Key::A + ('Q' - 'A');
    key.mods = platform::Mod::Ctrl;
    frame.window.pushEvent(key);
    quitSent = true;
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(checked);
}

// A composition with a 3D solid and a light: the program's renderers own the
// 3D engine, so the solid is drawn as a lit card over the composition's grey.
TEST(ViewerWindow, DrawsA3DLayerLitByTheCompositionsLight) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  core::Document source;
  const core::ObjectId comp = source.createComp(
      "Cards Fixture", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0.1, 0.1, 0.1, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Red", {1.0, 0.0, 0.0, 1}, 320, 200);
  const core::ObjectId solid = source.addLayer(comp, item, 0);
  ASSERT_TRUE(source.setLayerThreeD(comp, solid, true, 0));
  ASSERT_NE(source.addLight(comp, "Light", 2, 0), 0u);
  const std::string file = dir.file("cards fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  bool checked = false, quitSent = false;
  tarn::testing::Patience patience;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteViewer3D";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (quitSent) return;
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    auto* viewer = shell.window().viewer();
    ASSERT_NE(viewer, nullptr);
    if (!viewer->lastPicture() && !patience.over()) return;
    if (frame.index < 5) return;
    Screen s;
    frame.window.readSurface(s.bgra, s.width, s.height);
    savePicture(s, "viewer-3d-window.png");
    ASSERT_TRUE(viewer->lastPicture());
    const core::Affine2D m = viewer->compToView();
    const auto window = [&](double x, double y) {
      return s.bgr(static_cast<float>(m.e + m.a * x), static_cast<float>(m.f + m.d * y));
    };
    // The card covers 160..480 × 80..280: red, with little else, on both
    // sides of its middle; the grey ground beside it.
    for (const auto& [x, y] : {std::pair{200.0, 240.0}, {440.0, 120.0}, {320.0, 180.0}}) {
      const auto c = window(x, y);
      EXPECT_GT(c[2], 100) << x << ", " << y;
      EXPECT_LT(c[1], c[2] / 3) << x << ", " << y;
      EXPECT_LT(c[0], c[2] / 3) << x << ", " << y;
    }
    const auto ground = window(60, 60);
    EXPECT_NEAR(ground[0], 26, 3);
    EXPECT_NEAR(ground[1], 26, 3);
    EXPECT_NEAR(ground[2], 26, 3);
    checked = true;
    platform::Event key;
    key.kind = platform::KeyDown;
    key.key = platform::Key::A + ('Q' - 'A');
    key.mods = platform::Mod::Ctrl;
    frame.window.pushEvent(key);
    quitSent = true;
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(checked);
}

// Two seconds of playback put pictures on screen, counted by the program's
// own statistics; then a second in which nothing happens paints nothing.
TEST(ViewerWindow, PlaybackShowsPicturesAndAnIdleSecondPaintsNothing) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  // A solid that crosses the composition in 4 s: every frame is a new picture.
  core::Document source;
  const core::ObjectId comp = source.createComp(
      "Motion Fixture", 640, 360, {25, 1}, 4 * core::kTicksPerSecond, {0.1, 0.1, 0.1, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Blue", {0.1, 0.3, 1.0, 1}, 120, 120);
  const core::ObjectId solid = source.addLayer(comp, item, 0);
  const core::PropertyRef position{comp, solid, 0, "transform.position"};
  ASSERT_TRUE(source.setKeyframe(position, 0, core::Vec2{60, 180}));
  ASSERT_TRUE(source.setKeyframe(position, 4 * core::kTicksPerSecond, core::Vec2{580, 180}));
  const std::string file = dir.file("motion fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  enum class Phase { FirstPicture, Playing, Settling, Idle, Done } phase = Phase::FirstPicture;
  Clock::time_point since = Clock::now();
  const Clock::time_point started = since;
  std::uint64_t shownAtPlay = 0, shownInPlay = 0, paintsAtRest = 0, paintsInRest = 0;
  std::uint64_t iterationsAtRest = 0, iterationsInRest = 0;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteViewerIdle";
  options.afterIteration = [&](ProgramFrame& frame) {
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    auto* viewer = shell.window().viewer();
    ASSERT_NE(viewer, nullptr);
    switch (phase) {
    case Phase::FirstPicture:
      if (!viewer->lastPicture() && seconds(started) < 60) return;
      ASSERT_TRUE(viewer->lastPicture());
      shownAtPlay = frame.shell.shownPictures();
      frame.state.togglePlayback();
      since = Clock::now();
      phase = Phase::Playing;
      return;
    case Phase::Playing:
      if (seconds(since) < 2.0) return;
      frame.state.togglePlayback();
      shownInPlay = frame.shell.shownPictures() - shownAtPlay;
      since = Clock::now();
      phase = Phase::Settling;
      return;
    case Phase::Settling:
      // The last picture asked for while playing may still arrive, and a
      // status message shows for 4 s and fades: neither is rest.
      if (seconds(since) < 1.0) return;
      if (!frame.state.statusLine().text().empty() &&
          frame.state.clock().now() - frame.state.statusLine().shownAt() < 4.5 &&
          seconds(since) < 10)
        return;
      paintsAtRest = frame.loop.paints;
      iterationsAtRest = frame.loop.iterations;
      since = Clock::now();
      phase = Phase::Idle;
      return;
    case Phase::Idle: {
      if (seconds(since) < 1.0) return;
      paintsInRest = frame.loop.paints - paintsAtRest;
      iterationsInRest = frame.loop.iterations - iterationsAtRest;
      Screen s;
      frame.window.readSurface(s.bgra, s.width, s.height);
      savePicture(s, "viewer-after-playback.png");
      platform::Event key;
      key.kind = platform::KeyDown;
      key.key = platform::Key::A + ('Q' - 'A');
      key.mods = platform::Mod::Ctrl;
      frame.window.pushEvent(key);
      phase = Phase::Done;
      return;
    }
    case Phase::Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_EQ(phase, Phase::Done);
  EXPECT_GT(shownInPlay, 0u);
  EXPECT_EQ(paintsInRest, 0u);
  // The loop still came round, sleeping between its rounds.
  EXPECT_GT(iterationsInRest, 0u);
  EXPECT_LT(iterationsInRest, 100u);
}

} // namespace
} // namespace tarn::app
