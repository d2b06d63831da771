#pragma once
// A viewer panel on a host of its own over an application state without
// window or sound, one pixel a point, the state's clock and the preview's
// playback status set by the test.
#include "app/state/state_fixture.h"
#include "app/viewer/viewer_panel.h"
#include "ui/control_fixture.h"

#include <memory>

namespace tarn::app::testing {

class ViewerTest : public StateTest {
protected:
  explicit ViewerTest(float width = 1000, float height = 700) : host(width, height) {
    auto owned = std::make_unique<ViewerPanel>(*state, pictures);
    panel = owned.get();
    host.root->addChild(std::move(owned));
    panel->setBounds({0, 0, width, height});
  }

  ui::MouseEvent event(float x, float y, int button = 1, int mods = 0, int clicks = 1) const {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = button;
    e.mods = mods;
    e.clicks = clicks;
    return e;
  }
  ui::MouseEvent wheel(float x, float y, float steps) const {
    ui::MouseEvent e = event(x, y, 0);
    e.delta = steps;
    return e;
  }

  // Presses at `from`, moves to `to` and releases there.
  void drag(gfx::Point from, gfx::Point to, int mods = 0, int button = 1) {
    ASSERT_TRUE(panel->onMouseDown(event(from.x, from.y, button, mods)));
    panel->onMouseMove(event(to.x, to.y, 0, mods));
    panel->onMouseUp(event(to.x, to.y, button, mods));
  }

  // A composition point in window points.
  gfx::Point toView(double x, double y) const {
    const core::Affine2D m = panel->compToView();
    return {static_cast<float>(m.a * x + m.e), static_cast<float>(m.d * y + m.f)};
  }

  // The state's preview and renderer, with the playback status the test sets.
  struct Pictures final : PictureSources {
    Pictures(PictureSources& state, const Preview::PlaybackStatus& status)
        : state(state), status(status) {}
    Preview* viewerPreview() const override { return state.viewerPreview(); }
    Preview::PlaybackStatus playbackStatus() const override { return status; }
    render::Renderer* mainRenderer() const override { return state.mainRenderer(); }
    PictureSources& state;
    const Preview::PlaybackStatus& status;
  };

  ui::testing::ControlFixture host;
  ViewerPanel* panel = nullptr;
  Preview::PlaybackStatus playback;
  Pictures pictures{state->engines(), playback};
};

} // namespace tarn::app::testing
