// The info header's picture of a selected video while its decoder is held
// back: the paint returns with the box as empty as for any item without a
// picture, asks for a later paint, and the frame shows once it is decoded.
// Both paints are saved for a person to look at.
#include "app/footage_check.h"
#include "app/loose_parts.h"
#include "app/project/project_panel.h"
#include "gpu/context.h"
#include "held_reader.h"
#include "render/frame/renderer.h"
#include "services/services.h"
#include "ui/control_fixture.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

namespace tarn::app {
namespace {

class FootagePictureTest : public testing::LooseTest {
protected:
  // The footage commands over the parts, whose engines hold the renderer.
  testing::LooseFootage loose{parts, quiet};
  PanelContext footageContext{parts.parts(), loose.commands(quiet)};

  void SetUp() override {
    static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
    ASSERT_NE(context, nullptr);
    renderer = std::make_unique<render::Renderer>(*context, services::currentServices(),
                                                  tarn::testing::heldOpener(gate));
    loose.engines.lendMainRenderer(renderer.get());
  }
  void TearDown() override {
    loose.engines.lendMainRenderer(nullptr);
    // A read still held would keep the renderer's worker from ending.
    gate.release();
  }

  tarn::testing::DecodeGate gate;
  std::unique_ptr<render::Renderer> renderer;
};

TEST_F(FootagePictureTest, APaintNeverWaitsForTheDecodeAndTheFrameShowsWhenItComes) {
  const std::string clip = dir.str() + "/clip.mp4";
  std::ofstream(clip) << "read by the test's held reader";
  const core::FootageData footage = tarn::testing::heldClip(clip);
  const core::ObjectId item = parts.doc.importFootage("Clip", footage);
  testing::runFootageCheck(loose.files);
  ASSERT_FALSE(loose.files.isFootageMissing(item));
  parts.selection.setSelectedItem(item);

  ui::testing::ControlFixture fixture(360, 300);
  ProjectPanel* panel =
      fixture.add(std::make_unique<ProjectPanel>(footageContext), gfx::Rect{0, 0, 360, 300});
  // The middle of the info header's picture box.
  const int bx = static_cast<int>(panel->bounds.left + 60);
  const int by = static_cast<int>(panel->bounds.top + 44);
  const std::uint32_t emptyBox = ui::testing::overBlack(ui::theme().control);

  fixture.paint();
  // The paint came back while the frame's decode is held: the box is the
  // empty box, and the panel asked to be painted again to look for it.
  ASSERT_TRUE(gate.waitEntered());
  EXPECT_FALSE(gate.hasFinished());
  EXPECT_TRUE(std::isfinite(fixture.host.paintDueAt()));
  auto held = ui::testing::paintOnBlack(fixture.host);
  std::string error;
  EXPECT_FALSE(
      ui::testing::savePicture(*held, "project-panel-picture-decoding.png", &error).empty())
      << error;
  EXPECT_TRUE(ui::testing::near(ui::testing::pixelAt(*held, bx, by), emptyBox, 2))
      << std::hex << ui::testing::pixelAt(*held, bx, by);
  EXPECT_FALSE(gate.hasFinished());

  gate.release();
  gfx::SurfaceRef shown;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    shown = ui::testing::paintOnBlack(fixture.host);
  } while (!ui::testing::near(ui::testing::pixelAt(*shown, bx, by), 0xFF00FF00, 2) &&
           std::chrono::steady_clock::now() < until);
  EXPECT_FALSE(
      ui::testing::savePicture(*shown, "project-panel-picture-decoded.png", &error).empty())
      << error;
  EXPECT_TRUE(ui::testing::near(ui::testing::pixelAt(*shown, bx, by), 0xFF00FF00, 2))
      << std::hex << ui::testing::pixelAt(*shown, bx, by);
}

} // namespace
} // namespace tarn::app
