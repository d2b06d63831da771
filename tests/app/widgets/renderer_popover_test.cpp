// The renderer and physics popover on a host without a window: where it
// opens, how the card follows its rows, the Camera / 3D Space switch and the
// rows each popover lists.
#include "app/loose_parts.h"
#include "app/widgets/renderer_popover.h"
#include "core/model/layer_rules.h"
#include "ui/control_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

// Checks the renderer popover's place, rows, view switch and closing on a 1000 × 800 window that
// exists only in memory. A test makes a composition, opens a popover through the helper that
// places, pushes and paints it, then compares what the card reports with the document or the view
// options. The host owns an opened popover, so a test holds only a raw pointer to it. Painting
// brings the rows, the card's height and the switch up to date, so a change is followed by a paint
// before it is checked.
class RendererPopoverTest : public testing::LooseTest {
protected:
  RendererPopover* open(bool physics, const gfx::Rect& anchor) {
    auto owned = std::make_unique<RendererPopover>(ctx, physics);
    RendererPopover* popover = owned.get();
    // Placed before the first paint, which then fits the card to its rows and keeps the edge next
    // to the anchor where it was put.
    popover->place(anchor, window);
    fixture.host.pushOverlay(std::move(owned), false);
    fixture.paint();
    return popover;
  }
  // Returned in row order, so comparing two lists checks the order as well as the set.
  std::vector<std::string> keys(const RendererPopover& p) const {
    std::vector<std::string> out;
    for (const PropertyUi::Row& row : p.rows())
      out.push_back(row.ref.match);
    return out;
  }
  // A layer of 0 addresses the composition's own settings. A failed assertion here ends only this
  // helper, not the calling test.
  void setEngine(std::int64_t engine) {
    ASSERT_TRUE(ctx.doc().setValue({ctx.navigation().activeComp(), 0, 0, "renderer.engine"},
                                   core::Value{engine}, 0));
  }

  gfx::Rect window{0, 0, 1000, 800};
  ui::testing::ControlFixture fixture{1000, 800};
};

TEST_F(RendererPopoverTest, PlacementKeepsItInsideTheWindow) {
  addComp("Main");
  struct Case {
    gfx::Rect anchor;
    bool down;
    float left, top, bottom;
  };
  const Case cases[] = {
      {{100, 40, 220, 66}, true, 100, 72, 72 + 322},
      // Near the bottom: upwards, 6 px above the button.
      {{100, 700, 220, 726}, false, 100, 700 - 328, 694},
      // Near the right edge: it ends 6 px inside the window.
      {{900, 40, 990, 66}, true, 694, 72, 72 + 322},
      {{2, 40, 60, 66}, true, 6, 72, 72 + 322},
      // No room above either: held 6 px below the window's top.
      {{100, 200, 220, 500}, false, 100, 6, 6 + 322},
  };
  // These cards are not painted, so the bounds are what place() works out alone. In the last case
  // the card would end at 500 + 6 + 322 = 828 below the button and start at 200 - 6 - 322 = -128
  // above it, so it opens upwards with its top held at 6.
  for (const Case& c : cases) {
    RendererPopover p(ctx, false);
    p.place(c.anchor, window);
    EXPECT_EQ(p.opensDown(), c.down) << c.anchor.top;
    EXPECT_FLOAT_EQ(p.bounds.left, c.left);
    EXPECT_FLOAT_EQ(p.bounds.right, c.left + 300);
    EXPECT_FLOAT_EQ(p.bounds.top, c.top);
    EXPECT_FLOAT_EQ(p.bounds.bottom, c.bottom);
  }
}

TEST_F(RendererPopoverTest, TheCardShrinksTowardsItsButton) {
  addComp("Main");
  setEngine(2);
  RendererPopover* up = open(false, {100, 700, 220, 726});
  ASSERT_EQ(keys(*up), (std::vector<std::string>{"renderer.engine"}));
  EXPECT_FLOAT_EQ(up->bounds.bottom, 694) << "the edge next to the button stays";
  // One row makes a card 102 high, so it now spans 592 to 694.
  EXPECT_FLOAT_EQ(up->bounds.height(), 22 + 34 + 38 + 8);
  // More rows grow it upwards, still ending above the button.
  setEngine(1);
  fixture.paint();
  EXPECT_GT(up->rows().size(), 1u);
  EXPECT_FLOAT_EQ(up->bounds.bottom, 694);
  EXPECT_FLOAT_EQ(up->bounds.height(), up->contentHeight());
  fixture.host.closeOverlay();
  RendererPopover* down = open(false, {100, 40, 220, 66});
  EXPECT_FLOAT_EQ(down->bounds.top, 72);
  EXPECT_FLOAT_EQ(down->bounds.height(), down->contentHeight());
}

TEST_F(RendererPopoverTest, TheRowsFollowTheEngineAndThePhysicsKeys) {
  addComp("Main");
  const core::CompData& comp = *ctx.time().activeCompData();
  std::vector<std::string> physicsKeys;
  for (const core::Property& p : comp.renderer)
    if (p.match.starts_with("physics.world.")) physicsKeys.push_back(p.match);
  // Without a physics key the comparison below would pass on two empty lists.
  ASSERT_FALSE(physicsKeys.empty());
  RendererPopover* physics = open(true, {100, 40, 220, 66});
  EXPECT_EQ(keys(*physics), physicsKeys);
  EXPECT_EQ(physics->viewSwitch(), nullptr);
  ASSERT_FALSE(physics->rows().empty());
  // With no switch above them the physics rows start at 40; the renderer's start 34 lower, at 74.
  EXPECT_FLOAT_EQ(physics->rows()[0].rect.top - physics->bounds.top, 40);
  fixture.host.closeOverlay();

  // The expected rows are worked out again for each engine from isRendererSettingActive, so the
  // test holds no list of settings to keep up to date.
  for (std::int64_t engine : {0, 1, 2}) {
    SCOPED_TRACE(engine);
    setEngine(engine);
    RendererPopover* renderer = open(false, {100, 40, 220, 66});
    std::vector<std::string> expected;
    for (const core::Property& p : comp.renderer)
      if (core::isRendererSettingActive(comp, p, 0)) expected.push_back(p.match);
    EXPECT_EQ(keys(*renderer), expected);
    for (const std::string& key : keys(*renderer))
      EXPECT_FALSE(key.starts_with("physics.world.")) << key;
    ASSERT_FALSE(renderer->rows().empty());
    EXPECT_EQ(renderer->rows()[0].ref.match, "renderer.engine");
    EXPECT_FLOAT_EQ(renderer->rows()[0].rect.top - renderer->bounds.top, 74);
    fixture.host.closeOverlay();
  }
}

TEST_F(RendererPopoverTest, TheSwitchFollowsAndSetsTheSpaceView) {
  addComp("Main");
  ctx.viewOptions().setThreeDWorkspace(false);
  RendererPopover* p = open(false, {100, 40, 220, 66});
  ASSERT_NE(p->viewSwitch(), nullptr);
  EXPECT_EQ(p->viewSwitch()->selected, 0);
  // Set elsewhere (the 3D Space workspace): shown at the next paint.
  ctx.viewOptions().setThreeDWorkspace(true);
  fixture.paint();
  EXPECT_EQ(p->viewSwitch()->selected, 1);
  const gfx::Rect camera = p->viewSwitch()->segmentRect(0);
  // A click at the centre of segment 0, Camera, has to reach the switch through the host and turn
  // the 3D workspace off again.
  fixture.press((camera.left + camera.right) / 2, (camera.top + camera.bottom) / 2);
  fixture.release((camera.left + camera.right) / 2, (camera.top + camera.bottom) / 2);
  EXPECT_FALSE(ctx.viewOptions().threeDWorkspace());
  ASSERT_EQ(fixture.host.overlays().size(), 1u) << "a press inside keeps it open";
  // Leaving with the pointer drops the rows' hover point.
  fixture.move(p->bounds.left + 150, p->bounds.top + 90);
  EXPECT_FLOAT_EQ(p->rowsUi().mouse().x, p->bounds.left + 150);
  fixture.move(5, 5);
  // The stored point is moved so far away that no row can contain it.
  EXPECT_LT(p->rowsUi().mouse().x, -1e8f);
  // A press outside closes it.
  fixture.press(5, 5);
  fixture.paint();
  EXPECT_TRUE(fixture.host.overlays().empty());
}

TEST_F(RendererPopoverTest, TheButtonLabelDependsOnAnActiveComposition) {
  // Asked before addComp, while no composition is active.
  EXPECT_EQ(rendererButtonLabel(ctx), "Renderer");
  addComp("Main");
  EXPECT_EQ(rendererButtonLabel(ctx), "3D Renderer");
}

} // namespace
} // namespace tarn::app
