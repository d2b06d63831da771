// The Composition panel painted whole at 1440 × 900 into the window's BGRA8
// surface, density 1, drawing on one thread: a 1920 × 1080 composition of
// solids with the selected layer's box, the transport bar, the status chip
// and the edit-target bar, each frosted over the picture.
//   cached/100      the RAM cache's picture blitted 1:1, grid off and on
//   cached/400      the same picture through the magnifier
//   cached/66       the same picture scaled down with mipmaps
//   live/66         a live picture from the render thread at 66 %: rendered
//                   at screen size, so it too is blitted 1:1 once it arrives
//   …/moving        panned by a point at every paint, so the magnifier, the
//                   reduction and the frosted grounds are made anew each time
// Anchors in the same loop: memcpy of the 1440 × 900 × 4 bytes, and a
// minimal draw of the same rectangles (the picture blitted, flat fills of
// the backdrop, the bar and the chips; no blur, text or icons). Ratios
// print as "x_memcpy" and "x_min";
// panning at 400 % and 66 % also paints panning at 100 % in the same loop
// ("full_ms") and prints its ratio to that as "x_100".
#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/viewer/viewer_panel.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "gfx/canvas.h"
#include "gfx/parallel.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include "anchored_loop.h"
#include "viewer_bench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1440, kH = 900;

// The build's interface fonts: <build>/bench/… and <build>/assets/fonts/.
std::string fontsDir() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

struct Setup : benchkit::ViewerBench {
  explicit Setup(const core::Clock& clock) : ViewerBench("viewer", &clock) {
    const core::ObjectId comp = state->doc().createComp("Bench", 1920, 1080, core::Rational{30, 1},
                                                        10 * core::kTicksPerSecond,
                                                        core::Color{0.1, 0.1, 0.12, 1}, 0, false);
    state->navigation().setActiveComp(comp);
    core::ObjectId last = 0;
    for (int i = 0; i < 6; ++i) {
      const core::ObjectId item = state->doc().createSolid(
          "Solid " + std::to_string(i), core::Color{0.2 + 0.1 * i, 0.5, 0.9 - 0.1 * i, 1},
          300 + 100 * i, 200 + 60 * i);
      last = state->doc().addLayer(comp, item, 0);
      state->doc().setValue({comp, last, 0, "transform.position"},
                            core::Vec2{300.0 + 240 * i, 200.0 + 120 * i}, 0);
    }
    state->creation().addEffectToLayer(last, "tarn.rectMask");
    state->selection().setSelectedLayer(last);
    state->viewOptions().setResolutionAuto(false);
    state->viewOptions().setResolution(0);

    mountViewer(kW, kH);
    panel->setFitPending(false);
  }
};

Setup& setup() {
  // Made first, so it outlives the state that reads it.
  static const core::ManualClock clock{100};
  static Setup s(clock);
  return s;
}

void paintOnce(gfx::Surface& surface) {
  ui::Painter painter(surface.canvas(), setup().host->paintCaches());
  setup().panel->paint(painter);
  surface.canvas().flush();
}

// Paints until the preview has answered with a picture that stays.
bool settle(gfx::Surface& surface) {
  app::ViewerPanel& panel = *setup().panel;
  const auto start = Clock::now();
  gfx::ImageRef previous;
  int same = 0;
  while (std::chrono::duration<double>(Clock::now() - start).count() < 20) {
    paintOnce(surface);
    const gfx::ImageRef now = panel.lastPicture();
    same = now && now == previous ? same + 1 : 0;
    previous = now;
    if (same >= 5) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The same rectangles, plainly: the picture blitted, flat fills.
void minimalDraw(gfx::Surface& surface) {
  app::ViewerPanel& panel = *setup().panel;
  ui::Painter painter(surface.canvas(), setup().host->paintCaches());
  gfx::Canvas& canvas = surface.canvas();
  const ui::Theme& th = ui::theme();
  painter.fillRect(panel.viewRect(), th.viewer);
  const gfx::Rect dst = panel.lastPictureRect();
  if (panel.lastPicture()) {
    canvas.save();
    canvas.clipRect(panel.viewRect());
    canvas.drawImage(panel.lastPicture(), std::round(dst.left), std::round(dst.top));
    canvas.restore();
  }
  painter.fillRoundRect(panel.transportRect(), 14, th.overlay);
  const float chip = panel.topRightInset() - 6;
  painter.fillRoundRect({panel.viewRect().right - 12 - chip, panel.viewRect().top + 10,
                         panel.viewRect().right - 12, panel.viewRect().top + 40},
                        10, th.overlay);
  if (!panel.targetChipRect().isEmpty())
    painter.fillRoundRect(panel.targetChipRect().outset(4), 10, th.overlay);
  for (ui::Button* b : panel.transportButtons())
    painter.fillRoundRect(b->bounds, 9, th.overlayHover);
  canvas.flush();
}

struct Case {
  float zoom;
  bool cached;
  bool grid;
  // Panned by a point at every paint: the picture is placed anew each time
  // (resampled, frosted again), as while the user drags the view.
  bool moving = false;
};

void BM_ViewerPaint(benchmark::State& bench, Case c) {
  Setup& s = setup();
  app::ViewerPanel& panel = *s.panel;
  s.state->engines().preview()->cacheMode = c.cached;
  s.state->viewOptions().setTransparencyGrid(c.grid);
  panel.setZoom(c.zoom);
  panel.setPan((kW - 1920 * c.zoom) / 2, (kH - 1080 * c.zoom) / 2);
  auto surface = gfx::Surface::make(kW, kH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  auto plain = gfx::Surface::make(kW, kH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  if (!settle(*surface)) {
    bench.SkipWithError("the preview gave no picture");
    return;
  }
  // The renderer plugged its pool into the 2D library; the paint is timed
  // on one thread.
  gfx::setRowRunner({});
  float step = 1, shift = 0;
  const auto place = [&](float zoom) {
    panel.setZoom(zoom);
    panel.setPan((kW - 1920 * zoom) / 2 + shift, (kH - 1080 * zoom) / 2);
  };
  std::vector<std::function<void()>> anchors{[&] { minimalDraw(*plain); }};
  // Panning at another zoom is weighed against panning at 100 % in the same
  // loop, so the ratio holds under whatever else the machine runs.
  const bool againstFull = c.moving && c.zoom != 1.0f;
  if (againstFull)
    anchors.push_back([&] {
      place(1.0f);
      paintOnce(*plain);
    });
  const benchkit::AnchorsTimes times = benchkit::runAgainstAnchors(
      bench, std::size_t(kW) * kH * 4, [&] { paintOnce(*surface); }, anchors,
      [&] {
        if (c.moving) {
          shift += step;
          step = -step;
        }
        place(c.zoom);
      });
  benchkit::reportAgainstAnchor(bench, {times.ours, times.anchors[0], times.copy}, "ms_per_paint",
                                "minimal_ms", "x_min");
  if (bench.iterations() == 0) return;
  const double n = static_cast<double>(bench.iterations());
  bench.counters["memcpy_ms"] = times.copy / n * 1e3;
  if (againstFull) {
    bench.counters["full_ms"] = times.anchors[1] / n * 1e3;
    bench.counters["x_100"] = times.ours / times.anchors[1];
  }
}

void BM_Memcpy(benchmark::State& bench) {
  std::vector<std::uint8_t> from(std::size_t(kW) * kH * 4, 7), to(from.size());
  for (auto _ : bench) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ui::loadUiFonts(fontsDir())) {
    std::fprintf(stderr, "the interface fonts are missing in %s\n", fontsDir().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("memcpy/window", BM_Memcpy)->Unit(benchmark::kMillisecond);
  const std::pair<const char*, Case> cases[] = {
      {"viewer/cached/100", {1.0f, true, false}},
      {"viewer/cached/100/grid", {1.0f, true, true}},
      {"viewer/cached/400", {4.0f, true, false}},
      {"viewer/cached/66", {0.66f, true, false}},
      {"viewer/live/66", {0.66f, false, false}},
      {"viewer/cached/100/moving", {1.0f, true, false, true}},
      {"viewer/cached/400/moving", {4.0f, true, false, true}},
      {"viewer/cached/66/moving", {0.66f, true, false, true}},
  };
  for (const auto& [name, c] : cases)
    benchmark::RegisterBenchmark(name, BM_ViewerPaint, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
