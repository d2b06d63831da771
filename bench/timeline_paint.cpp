// A full paint of a 1440 × 600 timeline into a BGRA8 surface: a composition
// of 200 layers (names, switches, cells, bars with their keys in summary,
// two layers open with keyframes and a graph row, markers, a waveform), and
// the same with 20 layers, in one run with two anchors: a memcpy of the
// panel's bytes and a minimal draw of the same rectangles (row fills, bars,
// tick lines and glyph boxes, no text or icons).
// On one thread; rows out of view should cost only their record, so the
// 200-layer paint is compared with the 20-layer one. The ratio to the
// memcpy is printed; the targets are in targets.tsv.
#include "app/state/app_state.h"
#include "app/timeline/time_axis.h"
#include "app/timeline/timeline_panel.h"
#include "audio/library.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/fonts.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 1440, kHeight = 600;
constexpr core::Time kSecond = core::kTicksPerSecond;

std::string fontsDir() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

// A panel over a composition of `layers` layers, painted once so that its
// view is fitted and the sound is decoded.
struct Fixture {
  core::ManualClock clock{100};
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::TimelinePanel> panel;
  gfx::SurfaceRef surface = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                               gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // The panel's paints keep what they draw here, as the window's host would.
  ui::PaintCaches caches;

  explicit Fixture(int layers) {
    app::AppStateServices services;
    services.clock = &clock;
    services.logLine = [](std::string_view) {};
    services.noSound = true;
    state = std::make_unique<app::AppState>(std::move(services));
    state->engines().decodeSoundWith([](const std::string&, std::vector<float>& out, std::string*) {
      out.resize(48000 * 2 * 60);
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.6f * static_cast<float>((i * 7919) % 1000) / 1000;
      return true;
    });
    const core::ObjectId comp =
        state->doc().createComp("Bench", 1920, 1080, core::Rational{30, 1}, 60 * kSecond,
                                core::Color{0, 0, 0, 1}, 0, false);
    state->navigation().setActiveComp(comp);
    core::FootageData sound;
    sound.path = "/bench/voice.wav";
    sound.audio = true;
    sound.audioOnly = true;
    sound.duration = 60 * kSecond;
    const core::ObjectId soundItem = state->doc().importFootage("voice.wav", sound);
    state->doc().addLayer(comp, soundItem, 0);
    for (int i = 1; i < layers; ++i) {
      const core::ObjectId layer = state->doc().addSolid(comp, "Layer " + std::to_string(i),
                                                         {0.3, 0.5, 0.7, 1}, {400, 300}, i);
      state->doc().setLayerInOut(comp, layer, (i % 40) * kSecond / 2, (20 + i % 30) * kSecond);
      const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
      for (int k = 0; k < 6; ++k)
        state->doc().setKeyframe(opacity, (k * 7 + i % 5) * kSecond, 20.0 + 10 * k);
      if (i <= 2) {
        const core::PropertyRef position{comp, layer, 0, "transform.position"};
        state->doc().setKeyframe(position, 0, core::Vec2{100, 100});
        state->doc().setKeyframe(position, 30 * kSecond, core::Vec2{1800, 900});
        state->doc().setKeyframe(position, 50 * kSecond, core::Vec2{300, 700});
      }
    }
    std::vector<core::Marker> markers;
    for (int m = 0; m < 12; ++m)
      markers.push_back({m * 5 * kSecond, {1, 0.4, 0.2, 1}, 0, 0});
    state->doc().setMarkers(comp, markers);
    state->viewOptions().setGraphs(true);
    panel = std::make_unique<app::TimelinePanel>(*state);
    panel->setBounds({0, 0, kWidth, kHeight});
    // Two layers open, each with its Position and Opacity rows and a graph.
    const auto& list = state->time().activeCompData()->layers;
    state->selection().setLayerSelection(state->selection().selectedLayer(),
                                         {list[1].id, list[2].id});
    panel->showProperties('P', false);
    panel->showProperties('T', true);
    state->selection().setLayerSelection(state->selection().selectedLayer(), {});
    paint();
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!state->engines().soundLibrary()->clip(sound.path)->ready.load() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The last paint also notes where its glyphs went, for the minimal draw.
    // Each box on whole pixels: the cheapest way to lay it.
    ui::glyphBoxHook().set([this](const gfx::Rect& box) {
      glyphBoxes.push_back(gfx::Rect{std::round(box.left), std::round(box.top),
                                     std::round(box.right), std::round(box.bottom)});
    });
    paint();
    ui::glyphBoxHook().reset();
  }

  std::vector<gfx::Rect> glyphBoxes;

  void paint() {
    gfx::Canvas& canvas = surface->canvas();
    canvas.clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(canvas, caches);
    panel->paint(painter);
    canvas.flush();
  }

  // The same rectangles as the last paint drew, without text or icons.
  void minimalDraw() {
    gfx::Canvas& canvas = surface->canvas();
    canvas.clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(canvas, caches);
    const std::uint32_t fill = ui::theme().raised, bar = ui::theme().layerColours[4];
    for (const app::TimelinePanel::LayerRow& row : panel->layerRows()) {
      if (row.bar.isEmpty()) continue;
      painter.fillRect(row.row, fill);
      painter.fillRoundRect(row.bar, 4, bar);
    }
    const app::TickSteps steps = app::tickSteps(30, panel->pixelsPerFrame());
    for (const app::Tick& tick :
         app::ticksInView({panel->viewStart(), panel->viewEnd()}, panel->frameExtent(), steps)) {
      const float x = panel->xAtFrame(static_cast<double>(tick.frame));
      painter.fillRect(gfx::Rect::makeXYWH(x, panel->rulerRect().bottom - 10, 1, 10),
                       ui::theme().text3);
    }
    for (const app::TimelinePanel::KeyHit& key : panel->keyHits())
      painter.fillRect(key.rect, ui::theme().accent);
    for (const gfx::Rect& box : glyphBoxes)
      painter.fillRect(box, ui::theme().text);
    canvas.flush();
  }
};

void BM_TimelinePaint(benchmark::State& bench) {
  effects::installCatalogue();
  if (!ui::loadUiFonts(fontsDir())) {
    bench.SkipWithError("the interface fonts are missing");
    return;
  }
  Fixture big(200), small(20);
  const benchkit::AnchorsTimes times = benchkit::runAgainstAnchors(
      bench, static_cast<std::size_t>(kWidth * kHeight * 4), [&] { big.paint(); },
      {[&] { small.paint(); }, [&] { big.minimalDraw(); }});
  const double ours = times.ours, twenty = times.anchors[0], minimal = times.anchors[1],
               copy = times.copy;
  const double n = static_cast<double>(bench.iterations());
  {
    double area = 0;
    for (const gfx::Rect& b : big.glyphBoxes)
      area += double(b.width()) * double(b.height());
    std::printf("minimal draw: %zu glyph boxes, %.0f px\n", big.glyphBoxes.size(), area);
  }
  bench.counters["paint200_ms"] = ours / n * 1e3;
  bench.counters["paint20_ms"] = twenty / n * 1e3;
  bench.counters["minimal_ms"] = minimal / n * 1e3;
  bench.counters["ratio_vs_minimal"] = ours / minimal;
  bench.counters["ratio_vs_20_layers"] = ours / twenty;
  bench.counters["ratio_vs_memcpy"] = ours / copy;
  std::printf("timeline paint, 200 layers: %.3f ms; 20 layers: %.3f ms; minimal draw: %.3f ms; "
              "memcpy: %.4f ms; ratios %.2f × minimal, %.2f × 20 layers, %.1f × memcpy\n",
              ours / n * 1e3, twenty / n * 1e3, minimal / n * 1e3, copy / n * 1e3, ours / minimal,
              ours / twenty, ours / copy);
  // The painted bytes, so that speed work can show it keeps the picture.
  big.paint();
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::byte b : big.surface->pixels().bytes)
    hash = (hash ^ std::to_integer<std::uint64_t>(b)) * 1099511628211ull;
  std::printf("timeline paint, 200 layers: picture hash %016llx\n",
              static_cast<unsigned long long>(hash));
}
BENCHMARK(BM_TimelinePaint)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
