// The viewer's renderer chip opens the 3D renderer popover below or above
// itself, as a non-modal overlay that a press outside closes.
#include "viewer_fixture.h"

#include "app/project/renderer_popover.h"

namespace tarn::app {
namespace {

class RendererChip : public testing::ViewerTest {};

TEST_F(RendererChip, APressOpensThePopoverBesideTheChip) {
  addComp("Main");
  host.paint();
  const gfx::Rect chip = panel->rendererChipRect;
  ASSERT_FALSE(chip.isEmpty());
  host.press((chip.left + chip.right) / 2, (chip.top + chip.bottom) / 2);
  host.release((chip.left + chip.right) / 2, (chip.top + chip.bottom) / 2);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  EXPECT_FALSE(host.host.overlays()[0].modal);
  auto* popover = dynamic_cast<RendererPopover*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(popover, nullptr);
  EXPECT_FALSE(popover->physics);
  // The chip sits in the bar at the bottom: the popover opens upwards.
  EXPECT_FALSE(popover->opensDown);
  EXPECT_FLOAT_EQ(popover->bounds.bottom, chip.top - 6);
  host.paint();
  EXPECT_FLOAT_EQ(popover->bounds.bottom, chip.top - 6) << "the card shrinks towards the chip";
  host.press(5, 5);
  host.paint();
  EXPECT_TRUE(host.host.overlays().empty());
}

} // namespace
} // namespace tarn::app
