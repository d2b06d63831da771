// A picture of the Composition Settings dialog while the duration is being
// typed and after a refused size, saved for a person to look at, with its
// swatch and error line checked at chosen points.
#include "app/loose_parts.h"
#include "app/project/comp_settings_dialog.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

class CompSettingsPictureTest : public testing::LooseTest {};

TEST_F(CompSettingsPictureTest, TypingTheDurationAfterARefusedSize) {
  const core::ObjectId id =
      ctx.doc().createComp("Titles", 1920, 1080, {30000, 1001}, 10 * core::kTicksPerSecond,
                           core::Color{0.1, 0.4, 0.8, 1}, 0, false);
  ctx.navigation().setActiveComp(id);
  ui::testing::ControlFixture host(640, 500);
  auto owned = std::make_unique<CompSettingsDialog>(ctx);
  CompSettingsDialog* d = owned.get();
  d->centerIn({0, 0, 640, 500});
  host.host.pushOverlay(std::move(owned), true);
  d->widthField()->setText("0");
  d->apply();
  ASSERT_EQ(d->error(), "Width and height: 1 to 16384 px");
  const gfx::Rect seconds = d->durationField()->partRect(2);
  host.press((seconds.left + seconds.right) / 2, (seconds.top + seconds.bottom) / 2);
  host.release((seconds.left + seconds.right) / 2, (seconds.top + seconds.bottom) / 2);
  ui::InputEvent typed;
  typed.kind = ui::EventKind::TextInput;
  typed.text = "42";
  host.host.dispatch(typed);
  auto surface = host.paint();
  // The saved copy is painted in the byte order the picture file keeps.
  auto saved = gfx::Surface::make(640, 500, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  saved->canvas().clear({0, 0, 0, 1});
  host.host.paint(saved->canvas(), 1);
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*saved, "comp-settings-dark.png", &error).empty()) << error;

  // The swatch shows the composition's background.
  const gfx::Rect sw = d->swatchRect();
  EXPECT_TRUE(ui::testing::near(
      ui::testing::pixelAt(*surface, static_cast<int>(sw.left + 22), static_cast<int>(sw.top + 12)),
      0xFF1A66CC, 3))
      << std::hex
      << ui::testing::pixelAt(*surface, static_cast<int>(sw.left + 22),
                              static_cast<int>(sw.top + 12));
  // Some pixel of the error line's left part is red.
  const gfx::Rect content = d->contentRect();
  bool red = false;
  for (int y = static_cast<int>(content.bottom - 32); y < static_cast<int>(content.bottom); ++y)
    for (int x = static_cast<int>(content.left); x < static_cast<int>(content.left + 150); ++x) {
      const std::uint32_t p = ui::testing::pixelAt(*surface, x, y);
      red |= ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 110;
    }
  EXPECT_TRUE(red);
  EXPECT_EQ(d->durationField()->pendingValue(),
            42 * 30 + d->durationField()->split(d->durationField()->frameCount()).frames);
}

} // namespace
} // namespace tarn::app
