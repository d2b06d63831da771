// What the main window draws over its panels, with a state and the
// interface's fonts: the tools' tooltip kept inside the window and hidden
// under menus and dialogs, the pick whip's label, and the render card that
// takes the toast's place while a render runs.
#include "app/state/app_state.h"
#include "app/window/main_window.h"
#include "app/window/overlays.h"
#include "core/base/clock.h"
#include "gfx/surface.h"
#include "temp_folder.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tarn::app {
namespace {

class OverlayTest : public ::testing::Test {
protected:
  OverlayTest() { state = testing::makeWindowState(clock, dir.str()); }
  ~OverlayTest() override { host.setRoot(nullptr); }

  MainWindow& attached(float width = 1440, float height = 900) {
    auto owned = std::make_unique<MainWindow>(*state, dir.path() / "layout.json");
    MainWindow& window = *owned;
    window.setSettingsEnabled(false);
    host.setRoot(std::move(owned));
    host.resize(width, height);
    host.paintHook = [&window](ui::Painter& painter) { window.paintOverlays(painter); };
    colourAt(0, 0); // lays the window out
    return window;
  }
  void move(gfx::Point p) {
    ui::InputEvent e;
    e.kind = ui::EventKind::MouseMove;
    e.x = p.x;
    e.y = p.y;
    host.dispatch(e);
  }
  // The colour painted at (x, y) as 0xRRGGBB.
  std::uint32_t colourAt(int x, int y) {
    auto surface =
        gfx::Surface::make(static_cast<int>(host.width()), static_cast<int>(host.height()),
                           gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    host.paint(surface->canvas(), 1);
    const std::byte* px = surface->pixels().row(y) + x * 4;
    return static_cast<std::uint32_t>(std::to_integer<int>(px[0]) << 16 |
                                      std::to_integer<int>(px[1]) << 8 |
                                      std::to_integer<int>(px[2]));
  }

  tarn::testing::TempDir dir;
  core::ManualClock clock{1000};
  std::unique_ptr<AppState> state;
  ui::Host host{nullptr};
};

TEST_F(OverlayTest, TheToolTooltipStaysInsideTheWindowAndHidesUnderOverlays) {
  MainWindow& window = attached();
  TopBar& bar = *window.topBar();
  EXPECT_FALSE(bar.tooltipRect({0, 0, 1440, 900}));

  // Over the last tool: centred on the pointer where there is room, under the button.
  const gfx::Rect last = bar.tools().back().button->bounds;
  const float x = (last.left + last.right) / 2;
  move({x, (last.top + last.bottom) / 2});
  const float width =
      ui::textWidth(bar.tools().back().button->tooltip, ui::font_role::Regular) + 20;
  std::optional<gfx::Rect> box = bar.tooltipRect({0, 0, 2400, 900});
  ASSERT_TRUE(box);
  EXPECT_NEAR((box->left + box->right) / 2, x, 0.01);
  EXPECT_FLOAT_EQ(box->width(), width);
  EXPECT_FLOAT_EQ(box->top, last.bottom + 8);
  EXPECT_FLOAT_EQ(box->bottom, last.bottom + 34);

  // A window edge close by pushes it to end, or start, 8 px inside.
  box = bar.tooltipRect({0, 0, x + 40, 900});
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->right, x + 40 - 8);
  box = bar.tooltipRect({x - 40, 0, 2400, 900});
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->left, x - 40 + 8);
  // A window narrower than the tooltip keeps its left edge inside.
  box = bar.tooltipRect({x - 40, 0, x + 40, 900});
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->left, x - 40 + 8);

  // A menu open over the window hides it.
  host.pushOverlay(std::make_unique<ui::Menu>(std::vector<ui::MenuItem>{}), false);
  EXPECT_FALSE(bar.tooltipRect({0, 0, 1440, 900}));
}

TEST_F(OverlayTest, ThePickWhipLabel) {
  const core::ObjectId comp = state->navigation().activeComp();
  const core::PropertyRef source{comp, 11, 0, "transform.position"};
  const core::PropertyRef other{comp, 12, 0, "transform.rotation"};
  const std::string longExpression =
      "thisComp.layer(\"" + std::string(120, 'x') + "\").transform.rotation";
  struct Row {
    const char* name;
    core::PropertyRef target;
    bool found; // the target was found in this frame
    std::string label, detail;
    std::optional<std::string> text; // none: no label
    bool message;
  };
  const std::vector<Row> rows = {
      {"no target", {comp, 0, 0, "transform.rotation"}, true, "x", "", std::nullopt, false},
      {"found in an earlier frame", other, false, "x", "", std::nullopt, false},
      {"over its own source", source, true, "x", "", std::nullopt, false},
      {"an expression", other, true, "rotation", "", "rotation", false},
      {"why it cannot link", other, true, "", "can't link:\nit reads itself",
       "can't link: it reads itself", true},
  };
  state->paintCounters().newFrameStamp();
  const std::uint64_t stamp = state->paintCounters().frameStamp();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    state->propertyRows().startPickWhip(source, {20, 20}, std::nullopt);
    state->propertyRows().movePickWhip({300, 200});
    state->propertyRows().aimPickWhip(r.target, -1, r.label, r.detail,
                                      r.found ? stamp : stamp - 1);
    const std::optional<PickWhipLabel> label = pickWhipLabel(*state);
    ASSERT_EQ(label.has_value(), r.text.has_value());
    if (!label) continue;
    EXPECT_EQ(label->text, *r.text);
    EXPECT_EQ(label->message, r.message);
    EXPECT_FLOAT_EQ(label->box.left, 314);
    EXPECT_FLOAT_EQ(label->box.top, 210);
    EXPECT_FLOAT_EQ(label->box.height(), 26);
    EXPECT_LT(label->box.width(), 560);
  }

  // A long expression is cut with "…" to a box 560 wide.
  state->propertyRows().aimPickWhip(other, -1, longExpression, "", stamp);
  ASSERT_GT(ui::textWidth(longExpression, ui::font_role::Mono), 600);
  const std::optional<PickWhipLabel> label = pickWhipLabel(*state);
  ASSERT_TRUE(label);
  EXPECT_FLOAT_EQ(label->box.width(), 560);
  EXPECT_TRUE(label->text.ends_with("\u2026")) << label->text;
  EXPECT_LE(ui::textWidth(label->text, ui::font_role::Mono), 560 - 22);
  EXPECT_EQ(label->text.rfind("thisComp.layer(\"xxx", 0), 0u);
}

TEST_F(OverlayTest, TheRenderCardTakesTheToastsPlaceWhileARenderRuns) {
  attached();
  const gfx::Rect card = renderCardRect({0, 0, 1440, 900});
  EXPECT_FLOAT_EQ(card.left, 530);
  EXPECT_FLOAT_EQ(card.top, 814);
  EXPECT_FLOAT_EQ(card.right, 910);
  EXPECT_FLOAT_EQ(card.bottom, 874);
  // The bar's empty track, right of any progress.
  const int trackX = static_cast<int>(card.right) - 30, trackY = static_cast<int>(card.top) + 41;
  const std::uint32_t before = colourAt(trackX, trackY);

  // An export job run outside the state.
  struct Runner final : OutsideRender {
    bool on = true;
    bool running() const override { return on; }
  } runner;
  const Lend<OutsideRender> lent = state->lend(runner);
  state->setStatus("Saved");
  const std::uint32_t raised = ui::theme().raised & 0xFFFFFF;
  EXPECT_EQ(colourAt(trackX, trackY), raised);
  EXPECT_NE(before, raised);

  runner.on = false;
  EXPECT_EQ(colourAt(trackX, trackY), before);
}

} // namespace
} // namespace tarn::app
