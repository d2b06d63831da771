// The viewer's renderer chip opens the 3D renderer popover below or above
// itself, as a non-modal overlay that a press outside closes.
#include "viewer_fixture.h"

#include "app/widgets/renderer_popover.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "media/video.h"
#include "ui/theme.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarn::app {
namespace {

class RendererChip : public testing::ViewerTest {
protected:
  // The panel with its overlays as the window shows them, also saved as a
  // PNG for a person to look at (under TARN_TEST_TMP when it is set).
  gfx::SurfaceRef picture(const char* name) {
    auto s = gfx::Surface::make(1000, 700, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    s->canvas().clear({0, 0, 0, 1});
    host.host.paint(s->canvas(), 1);
    s->canvas().flush();
    media::VideoFrame frame;
    frame.width = s->width();
    frame.height = s->height();
    frame.pixels8.resize(std::size_t(frame.width) * frame.height * 4);
    for (int y = 0; y < frame.height; ++y)
      std::memcpy(&frame.pixels8[std::size_t(y) * frame.width * 4], s->pixels().row(y),
                  std::size_t(frame.width) * 4);
    const char* root = std::getenv("TARN_TEST_TMP");
    const std::filesystem::path folder =
        root && *root ? std::filesystem::path(root) / "viewer" : std::filesystem::path(dir.str());
    std::filesystem::create_directories(folder);
    std::string error;
    EXPECT_TRUE(media::savePng((folder / name).string(), frame, &error)) << error;
    return s;
  }
};

TEST_F(RendererChip, APressOpensThePopoverBesideTheChip) {
  addComp("Main");
  host.paint();
  const gfx::Rect chip = panel->rendererChipRect();
  ASSERT_FALSE(chip.isEmpty());
  host.press((chip.left + chip.right) / 2, (chip.top + chip.bottom) / 2);
  host.release((chip.left + chip.right) / 2, (chip.top + chip.bottom) / 2);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  EXPECT_FALSE(host.host.overlays()[0].modal);
  auto* popover = dynamic_cast<RendererPopover*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(popover, nullptr);
  EXPECT_FALSE(popover->physics());
  // The chip sits in the bar at the bottom: the popover opens upwards.
  EXPECT_FALSE(popover->opensDown());
  EXPECT_FLOAT_EQ(popover->bounds.bottom, chip.top - 6);
  host.paint();
  EXPECT_FLOAT_EQ(popover->bounds.bottom, chip.top - 6) << "the card shrinks towards the chip";
  host.press(5, 5);
  host.paint();
  EXPECT_TRUE(host.host.overlays().empty());
}

TEST_F(RendererChip, ThePhysicsChipOpensThePhysicsWorldsRows) {
  addComp("Main");
  host.paint();
  const gfx::Rect chip = panel->physicsChipRect();
  ASSERT_FALSE(chip.isEmpty());
  EXPECT_GE(chip.left, panel->rendererChipRect().right);
  const float x = (chip.left + chip.right) / 2, y = (chip.top + chip.bottom) / 2;
  host.press(x, y);
  host.release(x, y);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  EXPECT_FALSE(host.host.overlays()[0].modal);
  auto* popover = dynamic_cast<RendererPopover*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->physics());
  EXPECT_EQ(popover->viewSwitch(), nullptr);
  EXPECT_FLOAT_EQ(popover->bounds.left, chip.left);
  EXPECT_FLOAT_EQ(popover->bounds.bottom, chip.top - 6);
  host.paint();
  // Its rows are the composition's physics world, nothing of the renderer.
  ASSERT_FALSE(popover->rows().empty());
  for (const PropertyUi::Row& row : popover->rows())
    EXPECT_EQ(row.ref.match.rfind("physics.world.", 0), 0u) << row.ref.match;
  EXPECT_FLOAT_EQ(popover->bounds.bottom, chip.top - 6);
  // Seen over the panel: the card's fill above the chip, its title inside.
  gfx::SurfaceRef s = picture("viewer-physics-popover.png");
  const auto* card =
      reinterpret_cast<const std::uint8_t*>(s->pixels().row(int(popover->bounds.bottom) - 4)) +
      int(popover->bounds.right - 8) * 4;
  const std::uint32_t popup = ui::theme().popup;
  EXPECT_NEAR(card[0], int((popup >> 16) & 0xff), 4);
  EXPECT_NEAR(card[1], int((popup >> 8) & 0xff), 4);
  EXPECT_NEAR(card[2], int(popup & 0xff), 4);
}

TEST_F(RendererChip, WithoutACompositionThePhysicsChipOpensNothing) {
  host.paint();
  const gfx::Rect chip = panel->physicsChipRect();
  ASSERT_FALSE(chip.isEmpty());
  panel->setPressPos({-5, -5});
  const float x = (chip.left + chip.right) / 2, y = (chip.top + chip.bottom) / 2;
  host.press(x, y);
  host.release(x, y);
  EXPECT_TRUE(host.host.overlays().empty());
  EXPECT_EQ(panel->pressPos(), (gfx::Point{x, y})); // the press went on to the canvas
}

TEST_F(RendererChip, EachChipOpensItsOwnPopoverAndKeepsThePressFromTheCanvas) {
  addComp("Main");
  host.paint();
  for (const bool physics : {false, true}) {
    SCOPED_TRACE(physics ? "physics chip" : "renderer chip");
    const gfx::Rect chip = physics ? panel->physicsChipRect() : panel->rendererChipRect();
    ASSERT_FALSE(chip.isEmpty());
    panel->setPressPos({-5, -5});
    const float x = (chip.left + chip.right) / 2, y = (chip.top + chip.bottom) / 2;
    host.press(x, y);
    host.release(x, y);
    ASSERT_EQ(host.host.overlays().size(), 1u);
    auto* popover = dynamic_cast<RendererPopover*>(host.host.overlays()[0].widget.get());
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->physics(), physics);
    EXPECT_EQ(panel->pressPos(), (gfx::Point{-5, -5})); // taken by the chip, not the canvas
    host.press(5, 5);                                   // a press outside closes it
    host.paint();
    EXPECT_TRUE(host.host.overlays().empty());
  }
}

} // namespace
} // namespace tarn::app
