// A picture of the render dialog over a vertical composition with a preset
// that expects another shape and frame rate, and of the question before a
// file is replaced, saved for a person to look at, with chosen points checked.
#include "app/state/app_state.h"
#include "app/window/dialogs.h"
#include "app/window/render_dialog.h"
#include "core/base/clock.h"
#include "gfx/surface.h"
#include "temp_folder.h"
#include "ui/control_fixture.h"
#include "ui/save_picture.h"
#include "ui/theme.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarn::app {
namespace {

gfx::SurfaceRef savePainted(ui::Host& host, const char* name) {
  auto saved = gfx::Surface::make(static_cast<int>(host.width()), static_cast<int>(host.height()),
                                  gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  saved->canvas().clear({0, 0, 0, 1});
  host.paint(saved->canvas(), 1);
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*saved, name, &error).empty()) << error;
  return saved;
}

TEST(RenderDialogPicture, AVerticalCompWithTikTokAndTheReplaceQuestion) {
  tarn::testing::TempDir dir;
  core::ManualClock clock{1000};
  auto state = testing::makeWindowState(clock, dir.str());
  state->renderSettings().setRenderFolder(dir.str() + "/out");
  const core::CompData* c = state->time().activeCompData();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(state->doc().setCompSettings(
      state->navigation().activeComp(),
      {1080, 1920, {120, 1}, c->duration, c->background, c->autoDuration}));
  state->exports().setExportPreset(3); // TikTok
  state->renderSettings().setRenderFormat(0);
  state->renderSettings().setMotionBlur(true);

  ui::testing::ControlFixture fixture(720, 640);
  auto owned = std::make_unique<RenderDialog>(*state);
  RenderDialog* dialog = owned.get();
  dialog->centerIn({0, 0, 720, 640});
  fixture.host.pushOverlay(std::move(owned), true);
  fixture.paint();
  auto s = savePainted(fixture.host, "render-dialog.png");

  EXPECT_TRUE(std::count(dialog->shownTexts().begin(), dialog->shownTexts().end(),
                         "The comp runs at 120.00 fps: TikTok takes at most 60. Change it in "
                         "Composition Settings."));
  // The ticked motion blur box is drawn in the accent; the dropdowns on the
  // control fill.
  const gfx::Rect box = dialog->motionBlurBox();
  const std::uint32_t tick =
      ui::testing::pixelAt(*s, static_cast<int>(box.left + 2), static_cast<int>(box.top + 2));
  EXPECT_FALSE(ui::testing::near(tick, ui::theme().popup | 0xFF000000u, 20)) << std::hex << tick;
  const gfx::Rect format = dialog->formatBox();
  EXPECT_TRUE(ui::testing::near(ui::testing::pixelAt(*s, static_cast<int>(format.right - 40),
                                                     static_cast<int>(format.top + 4)),
                                ui::theme().control, 3));
  // The red warning line: some pixel of the summary's lower part is red.
  bool red = false;
  const gfx::Rect content = dialog->contentRect();
  for (int y = static_cast<int>(dialog->changeButton()->bounds.bottom);
       y < static_cast<int>(box.top) && !red; ++y)
    for (int x = static_cast<int>(content.left + 100); x < static_cast<int>(content.right); ++x) {
      const std::uint32_t p = ui::testing::pixelAt(*s, x, y);
      // Stored RGBA: red in the low byte.
      if ((p & 0xFF) > 150 && ((p >> 8) & 0xFF) < 110) {
        red = true;
        break;
      }
    }
  EXPECT_TRUE(red);

  // The question over it.
  ConfirmDialog* question = nullptr;
  {
    auto q = std::make_unique<ConfirmDialog>(
        "Replace File?",
        std::vector<std::string>{"\"Main Comp.mp4\" already exists in this folder.",
                                 "Rendering replaces it."},
        "Replace", [] {});
    question = q.get();
    q->centerIn({0, 0, 720, 640});
    fixture.host.pushOverlay(std::move(q), true);
  }
  auto asked = savePainted(fixture.host, "render-replace-question.png");
  const gfx::Rect qb = question->bounds;
  EXPECT_TRUE(ui::testing::near(
      ui::testing::pixelAt(*asked, static_cast<int>(qb.left + 12), static_cast<int>(qb.bottom - 6)),
      ui::theme().popup | 0xFF000000u, 4));
}

} // namespace
} // namespace tarn::app
