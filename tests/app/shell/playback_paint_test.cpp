// Playback seen from the main loop with the real main window: each frame
// repaints only the cards of the panels that follow the playhead (the
// viewer, the effect controls) and the timeline's timecode, ruler and
// playhead, and the window that leaves is, pixel for pixel, what a whole
// paint of the same state draws.
#include "app/shell/main_loop.h"
#include "app/shell/state_shell_host.h"
#include "app/timeline/timeline_panel.h"
#include "app/viewer/viewer_panel.h"
#include "app/window/main_window.h"

#include "app/window/window_state.h"
#include "fake_loop.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "temp_folder.h"
#include "ui/fake_window.h"
#include "ui/host.h"
#include "ui/save_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace playback_paint_test {
namespace {

constexpr int kWidth = 1440, kHeight = 900;

gpu::Context* drawingContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

struct Rig {
  tarn::testing::TempDir dir;
  core::ManualClock clock{100};
  std::unique_ptr<AppState> state;
  std::unique_ptr<StateShellHost> shell;
  ui::testing::FakeWindow uiWindow;
  ui::Host host{&uiWindow};
  MainWindow* main = nullptr;
  testing::FakeLoopWindow window;
  testing::FakeOutput output;
  // The program's own seams, on the test's clock.
  struct Seams final : NoLoopSeams {
    explicit Seams(Rig& r) : rig(r) {}
    Rig& rig;
    double now() override { return rig.clock.now(); }
    gfx::Rect pictureArea() override {
      const ui::Widget* viewer = rig.main->viewerPanel();
      return viewer && viewer->visible ? viewer->bounds : gfx::Rect{};
    }
    std::vector<gfx::Rect> playheadAreas() override { return rig.main->playheadAreas(); }
    void beforePaint(PaintKind kind) override {
      if (ViewerPanel* viewer = rig.main->viewer()) viewer->beforePaint(kind != PaintKind::Picture);
    }
  };
  StartUp startUp{.gpu = drawingContext()};
  Lend<StartUp> lentStartUp;
  Seams seams{*this};
  std::unique_ptr<MainLoop> loop;

  Rig() {
    state = testing::makeWindowState(clock, dir.str());
    lentStartUp = state->lend(startUp);
    shell = std::make_unique<StateShellHost>(*state);
    auto owned = std::make_unique<MainWindow>(*state, dir.path() / "layout.json");
    main = owned.get();
    host.setRoot(std::move(owned));
    // The picture is drawn on this thread, so each paint shows the frame it
    // asked for whatever the machine's speed.
    if (ViewerPanel* viewer = main->viewer()) viewer->setSyncRender(true);
    window.width = kWidth;
    window.height = kHeight;
    output.surface =
        gfx::Surface::make(kWidth, kHeight, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    loop = std::make_unique<MainLoop>(*shell, host, window, output, seams, MainLoop::Start{});
  }

  // One frame of the loop, a thirtieth of a second later.
  void frame() {
    clock.advance(1.0 / 30);
    loop->iterate();
  }
};

std::vector<std::byte> pixelsOf(gfx::Surface& surface) {
  surface.canvas().flush();
  const gfx::Pixels& p = surface.pixels();
  std::vector<std::byte> out(p.info.byteSize());
  std::memcpy(out.data(), p.bytes.data(), out.size());
  return out;
}

// The pixels where two pictures of the window differ.
long differing(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
  long n = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    n += std::memcmp(&a[i], &b[i], 4) != 0 ? 1 : 0;
  return n;
}

TEST(PlaybackPaint, EachFramePaintsThePanelsThatFollowTimeAndMatchesAWholePaint) {
  ASSERT_NE(drawingContext(), nullptr);
  Rig rig;
  ASSERT_NE(rig.main->viewer(), nullptr);
  // A box that moves across the composition and a title, the box selected
  // so that the effect controls show its moving position.
  core::Document& doc = rig.state->doc();
  const core::ObjectId comp = rig.state->navigation().activeComp();
  doc.addSolid(comp, "Ground", {0.1, 0.2, 0.5, 1}, {1920, 1080}, 0);
  doc.addTextLayer(comp, "Title", "Orbits", 90, 0);
  const core::ObjectId box = doc.addShape(comp, core::LayerKind::Rectangle, "Box", {300, 200}, 0);
  const core::PropertyRef position{comp, box, 0, "transform.position"};
  ASSERT_TRUE(doc.setKeyframe(position, 0, core::Vec2{200, 300}));
  ASSERT_TRUE(doc.setKeyframe(position, core::secondsToTime(2), core::Vec2{1700, 800}));
  rig.state->selection().setLayerSelection(box, {box});
  for (int i = 0; i < 3; ++i)
    rig.frame();
  ASSERT_TRUE(rig.main->viewer()->lastPicture()) << "the viewer drew no picture";

  // Panels that do not follow the playhead stay out of the paint.
  const ui::Panel* effects = rig.main->dock()->findPanel("effects");
  ASSERT_NE(effects, nullptr);
  ASSERT_TRUE(effects->visible && !effects->bounds.isEmpty());
  // Nor do the timeline's layer names, away from the playhead.
  const TimelinePanel* timeline = rig.main->timeline();
  ASSERT_NE(timeline, nullptr);
  const gfx::Point name{timeline->bounds.left + 120, timeline->rowsRect().top + 11};

  rig.state->togglePlayback();
  ASSERT_TRUE(rig.state->playback().playing());
  rig.frame(); // playing starts: the whole window
  const MainLoop::Counters& counters = rig.loop->counters();
  std::vector<std::byte> before = pixelsOf(*rig.output.surface);
  auto whole = gfx::Surface::make(kWidth, kHeight, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  constexpr int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const std::int64_t frame = rig.state->playback().frame();
    const std::uint64_t playheadPaints = counters.playheadPaints;
    rig.frame();
    ASSERT_NE(rig.state->playback().frame(), frame) << "the playhead did not move";
    ASSERT_EQ(counters.playheadPaints, playheadPaints + 1) << "the frame was not painted in part";
    const std::vector<gfx::IRect>& regions = rig.output.regions.back();
    ASSERT_FALSE(regions.empty());
    long area = 0;
    for (const gfx::IRect& r : regions) {
      area += long(r.right - r.left) * long(r.bottom - r.top);
      EXPECT_TRUE(r.intersect({int(effects->bounds.left), int(effects->bounds.top),
                               int(effects->bounds.right), int(effects->bounds.bottom)})
                      .isEmpty())
          << "the effects panel was painted again";
      EXPECT_FALSE(name.x >= float(r.left) && name.x < float(r.right) && name.y >= float(r.top) &&
                   name.y < float(r.bottom))
          << "the timeline's layer names were painted again";
    }
    EXPECT_LT(area, long(kWidth) * kHeight);
    const std::vector<std::byte> partial = pixelsOf(*rig.output.surface);
    EXPECT_GT(differing(partial, before), 0) << "nothing changed on screen";

    // The same state painted whole, into a picture of its own.
    whole->canvas().clear(gfx::Color4f{1, 0, 1, 1});
    rig.main->viewer()->beforePaint(true);
    rig.host.paint(whole->canvas(), 1);
    const std::vector<std::byte> expected = pixelsOf(*whole);
    const long diff = differing(partial, expected);
    EXPECT_EQ(diff, 0) << "the partly painted window differs from a whole paint";
    if (i == kFrames - 1 || diff != 0) {
      std::string error;
      EXPECT_FALSE(
          ui::testing::savePicture(*rig.output.surface, "playback-partial.png", &error).empty())
          << error;
      EXPECT_FALSE(ui::testing::savePicture(*whole, "playback-whole.png", &error).empty())
          << error;
    }
    before = partial;
  }
  rig.state->togglePlayback();
}

} // namespace
} // namespace playback_paint_test
} // namespace tarn::app
