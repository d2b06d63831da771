#pragma once
// A viewer panel on a host of its own over loose parts, without window or
// sound, one pixel a point: the real layer creation, layer edits, selection
// and edit targeting over those parts, engines of its own for the pictures,
// the parts' clock and the preview's playback status set by the test.
#include "app/loose_groups.h"
#include "app/loose_preview.h"
#include "app/loose_targeting.h"
#include "app/viewer/viewer_panel.h"
#include "ui/control_fixture.h"

#include <memory>

namespace tarn::app::testing {

class ViewerTest : public LooseTest {
protected:
  explicit ViewerTest(float width = 1000, float height = 700) : host(width, height) {
    auto owned = std::make_unique<ViewerPanel>(context, pictures);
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

  // A preview over this context, owned by the engines (the panel's pictures).
  Preview& makePreview(Preview::Services services = {}) {
    return makeLoosePreview(context, engines, std::move(services));
  }

  // Play and stop as the program does without a sound device or a caching
  // preview: playback starts over the play range at the clock's time.
  struct Transport final : CompCommands {
    Transport(LooseParts& parts, TimeCommands& time) : parts(parts), time(time) {}
    void togglePlayback() override {
      if (parts.playback.playing()) {
        parts.playback.setPlaying(false);
        return;
      }
      const auto [first, end] = time.playRange();
      parts.playback.start(parts.clock.now(), first, end);
    }
    std::int64_t projectGeneration() const override { return 0; }
    LooseParts& parts;
    TimeCommands& time;
  };

  // The engines' preview and renderer, with the playback status the test sets.
  struct Pictures final : PictureSources {
    Pictures(PictureSources& engines, const Preview::PlaybackStatus& status)
        : engines(engines), status(status) {}
    Preview* viewerPreview() const override { return engines.viewerPreview(); }
    Preview::PlaybackStatus playbackStatus() const override { return status; }
    render::Renderer* mainRenderer() const override { return engines.mainRenderer(); }
    PictureSources& engines;
    const Preview::PlaybackStatus& status;
  };

  // The groups' commands with the targeting's viewer tools and picks, the
  // engines' pictures, cache and proxies, and the transport.
  PanelCommands commands() {
    const PanelCommands c = groups.commands();
    return {c.status,    c.time,     c.layers,  c.project,     c.rendering, c.sound,
            engines,     c.analysis, targeting, c.fileDialogs, c.clipboard, c.edits,
            transport,   engines,    c.items,   c.footage,     targeting,   c.scripts,
            c.selecting, engines,    c.history, c.navigating};
  }

  Transport transport{parts, quiet};
  LooseGroups groups{parts, quiet};
  LooseTargeting tools{parts, quiet};
  EditTargeting& targeting = tools.targeting;
  Engines& engines = tools.engines;
  // The panel's context (the ground's `ctx` stays all quiet).
  PanelContext context{parts.parts(), commands()};
  ui::testing::ControlFixture host;
  ViewerPanel* panel = nullptr;
  Preview::PlaybackStatus playback;
  Pictures pictures{engines, playback};
};

} // namespace tarn::app::testing
