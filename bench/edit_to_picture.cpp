// From an edit to the picture that shows it: the ten-layer 1920 × 1080
// composition of the frame benchmark (solids, a nested composition drawn at
// twice its size in Screen, a solid in Multiply, a layer cut by a matte, an
// adjustment layer with a Gaussian blur and a solid in Lighten) built as a
// project and shown in a 1440 × 900 viewer at Full resolution, fitted.
// One step of a scrub on the top layer's Opacity row (the row's mouseMove,
// through the document's setValue), then viewer paints back to back until
// the paint that shows the picture of the new content; read-back from the
// render thread and the viewer's own paint are in the time.
// Anchor in the same run: a warm render of the same scene with the same draw
// request on a renderer of its own ("warm_render_ms"; "x_render" is ours
// over it). Targets: targets.tsv.
// The "cache_on" form runs the same steps with the RAM cache on: the viewer
// then shows the whole composition at the current level, drawn by the render
// thread as a show job, so its anchor draws the composition's output view.
#include "app/properties/property_ui.h"
#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/viewer/viewer_panel.h"
#include "core/base/clock.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"

#include "viewer_bench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr int kViewW = 1440, kViewH = 900;

std::string fontsDir() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

struct Setup : benchkit::ViewerBench {
  core::ObjectId comp = 0, top = 0;

  // A solid whose top-left corner is at (x, y), put above the others.
  core::ObjectId solid(core::ObjectId in, double x, double y, double w, double h,
                       core::Color colour, double opacity = 100,
                       core::BlendMode mode = core::BlendMode::Normal) {
    const core::ObjectId l = state->doc().addSolid(in, "Solid", colour, core::Vec2{w, h}, 0);
    state->doc().setValue({in, l, 0, "transform.position"}, core::Vec2{x + w / 2, y + h / 2}, 0);
    state->doc().setValue({in, l, 0, "transform.opacity"}, opacity, 0);
    if (mode != core::BlendMode::Normal) state->doc().setLayerBlendMode(in, l, mode);
    return l;
  }

  // The machine's steady clock, as in the program: the preview paces its
  // waits for the render thread by the times it measures.
  explicit Setup(bool cacheOn) : ViewerBench("edit", nullptr) {

    const core::ObjectId nested =
        state->doc().createComp("Nested", kW / 2, kH / 2, core::Rational{30, 1},
                                10 * core::kTicksPerSecond, core::Color{0, 0, 0, 0}, 0, false);
    solid(nested, 40, 40, 860, 460, {0.2, 0.9, 0.3, 1}, 70);
    solid(nested, 300, 100, 400, 350, {0.9, 0.9, 0.2, 1});

    comp = state->doc().createComp("Ten Layers", kW, kH, core::Rational{30, 1},
                                   10 * core::kTicksPerSecond, core::Color{0.1, 0.12, 0.2, 1}, 0,
                                   false);
    state->navigation().setActiveComp(comp);
    solid(comp, 0, 0, kW, kH, {0.2, 0.25, 0.3, 1});
    solid(comp, 200, 100, 1500, 800, {0.8, 0.4, 0.2, 1}, 80);
    solid(comp, 600, 300, 900, 700, {0.3, 0.7, 0.9, 1}, 100, core::BlendMode::Multiply);
    const core::ObjectId screen = state->doc().addLayer(comp, nested, 0);
    state->doc().setValue({comp, screen, 0, "transform.position"}, core::Vec2{kW / 2.0, kH / 2.0},
                          0);
    state->doc().setValue({comp, screen, 0, "transform.scale"}, core::Vec2{200, 200}, 0);
    state->doc().setLayerBlendMode(comp, screen, core::BlendMode::Screen);
    const core::ObjectId matte = solid(comp, 300, 450, 1300, 600, {1, 1, 1, 1});
    const core::ObjectId cut = solid(comp, 100, 500, 1700, 500, {0.9, 0.3, 0.6, 1});
    state->doc().setLayerMatte(comp, cut, matte, core::MatteMode::Alpha, 0);
    solid(comp, 700, 200, 500, 500, {1, 1, 1, 1}, 60);
    solid(comp, 150, 150, 1620, 40, {0.9, 0.2, 0.6, 1});
    const core::ObjectId adjust = state->doc().addAdjustmentLayer(comp, "Blur", 0);
    const core::ObjectId blur = state->doc().addEffect(comp, adjust, "tarn.gaussianBlur");
    state->doc().setValue({comp, adjust, blur, "amount"}, 30.0, 0);
    solid(comp, 50, 50, 400, 300, {0.2, 0.2, 0.2, 1}, 100, core::BlendMode::Lighten);
    top = solid(comp, 1400, 700, 450, 330, {0.95, 0.95, 0.9, 1}, 90);
    state->selection().setSelectedLayer(top);
    state->viewOptions().setResolutionAuto(false);
    state->viewOptions().setResolution(0); // Full
    state->engines().preview()->cacheMode = cacheOn;

    mountViewer(kViewW, kViewH);
    panel->setSyncRender(false);
  }
};

// One frame of the window's loop: the viewer's paint, then the preview's
// end of frame, which hands the pictures no longer shown back to the render
// thread for reuse.
void paintOnce(gfx::Surface& surface, app::ViewerPanel& panel, ui::PaintCaches& caches) {
  ui::Painter painter(surface.canvas(), caches);
  panel.paint(painter);
  surface.canvas().flush();
  if (app::Preview* preview = panel.context().pictures().viewerPreview()) preview->afterFrame();
}

// Paints back to back until the picture differs from `before` (held by
// value: the panel's own reference changes under it).
bool paintUntilNew(gfx::Surface& surface, app::ViewerPanel& panel, ui::PaintCaches& caches,
                   gfx::ImageRef before) {
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < 20) {
    paintOnce(surface, panel, caches);
    if (panel.lastPicture() && panel.lastPicture() != before) return true;
  }
  return false;
}

void BM_EditToPicture(benchmark::State& bench, bool cacheOn) {
  Setup s(cacheOn);
  app::ViewerPanel& panel = *s.panel;
  ui::PaintCaches& caches = s.host->paintCaches();
  auto surface =
      gfx::Surface::make(kViewW, kViewH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  auto rows = gfx::Surface::make(600, 60, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // The first paints fit the composition and bring the first picture.
  if (!paintUntilNew(*surface, panel, caches, nullptr)) {
    bench.SkipWithError("the viewer showed no picture");
    return;
  }
  if (panel.zoom() * kW > kViewW + 1 || panel.zoom() > 1.0f) {
    bench.SkipWithError("the viewer did not fit the composition");
    return;
  }

  app::PropertyUi ui(&panel);
  const core::PropertyRef opacity{s.comp, s.top, 0, "transform.opacity"};
  std::vector<app::PropertyUi::Row> painted;
  {
    ui::Painter painter(rows->canvas(), caches);
    ui.beginFrame();
    painted.push_back(ui.paintValue(painter, *s.state, opacity, {0, 10, 590, 34}, 4, 160, false));
    ui.endFrame(*s.state);
  }
  if (painted[0].boxes.empty()) {
    bench.SkipWithError("the opacity row has no value box");
    return;
  }
  const gfx::Rect box = painted[0].boxes[0];
  ui::MouseEvent e;
  e.button = 1;
  e.x = box.left + 4;
  e.y = (box.top + box.bottom) / 2;
  const float pressX = e.x;
  if (!ui.mouseDown(*s.state, painted, e)) {
    bench.SkipWithError("the opacity row took no press");
    return;
  }
  // Past the drag threshold, so the scrub (and its undo step) has begun.
  e.x = pressX + 10;
  ui.mouseMove(*s.state, e);
  if (!paintUntilNew(*surface, panel, caches, panel.lastPicture())) {
    bench.SkipWithError("the first scrub step brought no picture");
    return;
  }
  // The viewer waits for the render thread only while the preview's moving
  // average of draw times is under 12 ms. The first, cold draws (fresh
  // buffers, first effect set-up) lift it far above a warm draw, and it
  // comes down by 0.3 of the difference per draw: steps until it settles,
  // so the timed steps meet the preview as a drag does after a few edits.
  float step = 10;
  for (int i = 0; i < 40; ++i) {
    const double before = s.state->engines().preview()->showAvgMs();
    step = step == 10 ? 20 : 10;
    e.x = pressX + step;
    ui.mouseMove(*s.state, e);
    if (!paintUntilNew(*surface, panel, caches, panel.lastPicture())) {
      bench.SkipWithError("a warm-up scrub step brought no picture");
      return;
    }
    if (i >= 3 && std::abs(s.state->engines().preview()->showAvgMs() - before) < 0.05 * before)
      break;
  }

  // The anchor: the same scene and draw request, rendered warm.
  render::Renderer renderer(*s.context);
  const render::View request =
      cacheOn ? s.state->engines().preview()->outputView(-1) : benchkit::viewerRequest(panel);
  benchmark::DoNotOptimize(
      renderer
          .render(core::sceneFrame(s.state->doc().project, s.comp, s.state->time().currentTime()), request)
          .image);

  double ours = 0, anchor = 0;
  int paints = 0;
  for (auto _ : bench) {
    step = step == 10 ? 20 : 10; // each step a new value
    const gfx::ImageRef before = panel.lastPicture();
    const auto t0 = Clock::now();
    e.x = pressX + step;
    ui.mouseMove(*s.state, e);
    const auto start = Clock::now();
    bool shown = false;
    while (std::chrono::duration<double>(Clock::now() - start).count() < 20) {
      paintOnce(*surface, panel, caches);
      ++paints;
      if (panel.lastPicture() && panel.lastPicture() != before) {
        shown = true;
        break;
      }
    }
    const auto t1 = Clock::now();
    if (!shown) {
      bench.SkipWithError("a scrub step brought no new picture");
      break;
    }
    const core::SceneFrame scene =
        core::sceneFrame(s.state->doc().project, s.comp, s.state->time().currentTime());
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(renderer.render(scene, request).image);
    const auto t3 = Clock::now();
    const double mine = std::chrono::duration<double>(t1 - t0).count();
    bench.SetIterationTime(mine);
    ours += mine;
    anchor += std::chrono::duration<double>(t3 - t2).count();
  }
  ui.mouseUp(*s.state);
  if (bench.iterations() == 0 || anchor <= 0) return;
  const double n = static_cast<double>(bench.iterations());
  bench.counters["edit_to_picture_ms"] = ours / n * 1e3;
  bench.counters["warm_render_ms"] = anchor / n * 1e3;
  bench.counters["x_render"] = ours / anchor;
  bench.counters["paints_per_step"] = paints / n;
  // The render thread's own time per picture (its moving average), to tell
  // the render from the hand-over, read-back and paint around it.
  bench.counters["render_thread_ms"] = s.state->engines().preview()->showAvgMs();
  bench.counters["zoom"] = panel.zoom();
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ui::loadUiFonts(fontsDir())) {
    std::fprintf(stderr, "the interface fonts are missing in %s\n", fontsDir().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("edit_to_picture/opacity_scrub", BM_EditToPicture, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("edit_to_picture/opacity_scrub_cache_on", BM_EditToPicture, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
