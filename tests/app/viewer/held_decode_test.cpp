// The viewer's picture drawn on the interface's thread while the decoder of
// a video in it is held back: the paint comes back without the frame and
// asks for a later paint, and a paint after the decode shows the frame.
// Both paints are saved for a person to look at.
#include "gpu/context.h"
#include "held_reader.h"
#include "render/frame/renderer.h"
#include "services/services.h"
#include "ui/save_picture.h"
#include "viewer_fixture.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

namespace tarn::app {
namespace {

class ViewerHeldDecode : public testing::ViewerTest {
protected:
  ViewerHeldDecode() : ViewerTest(400, 300) {}

  void SetUp() override {
    static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
    ASSERT_TRUE(context);
    renderer = std::make_unique<render::Renderer>(*context, services::currentServices(),
                                                  tarn::testing::heldOpener(gate));
    startUp.gpu = context.get();
    lentStartUp = parts.startUp.lend(startUp);
    engines.lendMainRenderer(renderer.get());
    panel->setSyncRender(true);
    parts.viewOptions.setResolutionAuto(false);
    parts.viewOptions.setResolution(0);
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(100, 80);
  }
  void TearDown() override {
    engines.lendMainRenderer(nullptr);
    // A read still held would keep the renderer's worker from ending.
    gate.release();
  }

  // ARGB of the window at a composition point.
  std::uint32_t pictureAt(gfx::Surface& s, double x, double y) const {
    const gfx::Point p = toView(x, y);
    return ui::testing::pixelAt(s, static_cast<int>(p.x), static_cast<int>(p.y));
  }

  tarn::testing::DecodeGate gate;
  std::unique_ptr<render::Renderer> renderer;
  StartUp startUp;
  Lend<StartUp> lentStartUp;
};

TEST_F(ViewerHeldDecode, APaintWaitsABoundedTimeAndALaterPaintShowsTheFrame) {
  const core::ObjectId comp =
      parts.doc.createComp("Shot", 64, 64, core::Rational{30, 1}, core::kTicksPerSecond,
                           core::Color{0, 0, 1, 1}, 0, false);
  parts.navigation.setActiveComp(comp);
  const std::string clip = dir.str() + "/clip.mp4";
  std::ofstream(clip) << "read by the test's held reader";
  const core::FootageData footage = tarn::testing::heldClip(clip);
  ASSERT_NE(parts.doc.addLayer(comp, parts.doc.importFootage("Clip", footage), 0), 0);

  // The paint comes back with the decode still held: the composition's blue
  // where the frame goes, and a later paint asked for.
  auto held = ui::testing::paintOnBlack(host.host);
  ASSERT_TRUE(gate.waitEntered());
  EXPECT_FALSE(gate.hasFinished());
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*held, "viewer-frame-decoding.png", &error).empty())
      << error;
  EXPECT_TRUE(ui::testing::near(pictureAt(*held, 32, 32), 0xFF0000FF, 1))
      << std::hex << pictureAt(*held, 32, 32);
  EXPECT_TRUE(std::isfinite(host.host.paintDueAt()));

  gate.release();
  gfx::SurfaceRef shown;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    shown = ui::testing::paintOnBlack(host.host);
  } while (!ui::testing::near(pictureAt(*shown, 32, 32), 0xFF00FF00, 1) &&
           std::chrono::steady_clock::now() < until);
  EXPECT_FALSE(ui::testing::savePicture(*shown, "viewer-frame-decoded.png", &error).empty())
      << error;
  EXPECT_TRUE(ui::testing::near(pictureAt(*shown, 32, 32), 0xFF00FF00, 1))
      << std::hex << pictureAt(*shown, 32, 32);
  // The whole frame covers the composition, corner to corner.
  EXPECT_TRUE(ui::testing::near(pictureAt(*shown, 1, 1), 0xFF00FF00, 1));
  EXPECT_TRUE(ui::testing::near(pictureAt(*shown, 62, 62), 0xFF00FF00, 1));
}

} // namespace
} // namespace tarn::app
