// A full paint of a 360 × 900 project panel into a BGRA8 surface, the row
// model as the panel keeps it between paints: a project of 5,000 items (250
// folders two levels deep, all open, the inner ones holding 18 solids each) scrolled to its middle,
// and the same with 50 items, in one run with two anchors: a memcpy of the
// panel's bytes and a minimal draw of the visible rows (their fills and
// glyph-sized boxes, no text or icons). A search over the 5,000 names is
// timed on its own beside a plain scan of the names for the same text.
// On one thread; rows out of view should cost only their record, so the
// 5,000-item paint is compared with the 50-item one. The ratios are
// printed; the targets are in targets.tsv.
#include "app/project/project_panel.h"
#include "app/state/app_state.h"
#include "app/state/library_store.h"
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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 360, kHeight = 900;

std::string fontsDir() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Fixture {
  core::ManualClock clock{100};
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::ProjectPanel> panel;
  gfx::SurfaceRef surface = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                               gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // The panel's paints keep what they draw here, as the window's host would.
  ui::PaintCaches caches;

  // `folders` top folders, each holding one sub-folder, each of those
  // holding `solids` solids; all open.
  Fixture(int folders, int solids) {
    app::AppStateServices services;
    services.clock = &clock;
    services.logLine = [](std::string_view) {};
    services.noSound = true;
    state = std::make_unique<app::AppState>(std::move(services));
    panel = std::make_unique<app::ProjectPanel>(*state);
    core::Project& project = state->doc().project;
    const auto add = [&project](std::string name, core::ObjectId parent, core::ItemData data) {
      core::Item item;
      item.id = project.takeId();
      item.name = std::move(name);
      item.parent = parent;
      item.data = std::move(data);
      project.items.push_back(std::move(item));
      return project.items.back().id;
    };
    for (int f = 0; f < folders; ++f) {
      const core::ObjectId top = add("Shots " + std::to_string(f), 0, core::FolderData{});
      const core::ObjectId sub = add("Takes " + std::to_string(f), top, core::FolderData{});
      panel->setFolderOpen(top, true);
      panel->setFolderOpen(sub, true);
      for (int s = 0; s < solids; ++s)
        add("Plate " + std::to_string(f) + "-" + std::to_string(s), sub,
            core::SolidData{core::Color{0.2, 0.4, 0.6, 1}, 1920, 1080});
    }
    panel->setBounds({0, 0, kWidth, kHeight});
    paint();
    panel->setScroll(static_cast<float>(project.items.size()) * 14);
    paint();
  }

  void paint() {
    gfx::Canvas& canvas = surface->canvas();
    canvas.clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(canvas, caches);
    panel->paint(painter);
    canvas.flush();
  }

  // The visible rows' fills and a box where each name's glyphs go.
  void minimalDraw() {
    gfx::Canvas& canvas = surface->canvas();
    canvas.clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(canvas, caches);
    for (const app::ProjectPanel::Row& row : panel->rows()) {
      if (row.rect.bottom <= panel->listRect().top || row.rect.top >= panel->listRect().bottom)
        continue;
      painter.fillRoundRect(row.rect, 6, ui::theme().selection);
      painter.fillRect({row.rect.left + 28, row.rect.top + 9, row.nameRight - 8, row.rect.top + 19},
                       ui::theme().text2);
    }
    canvas.flush();
  }
};

void BM_ProjectPanelPaint(benchmark::State& bench) {
  effects::installCatalogue();
  if (!ui::loadUiFonts(fontsDir())) {
    bench.SkipWithError("the interface fonts are missing");
    return;
  }
  Fixture big(250, 18), small(2, 23);
  if (big.state->doc().project.items.size() != 5000 ||
      small.state->doc().project.items.size() != 50) {
    bench.SkipWithError("the fixtures are not 5,000 and 50 items");
    return;
  }
  const benchkit::AnchorsTimes times = benchkit::runAgainstAnchors(
      bench, static_cast<std::size_t>(kWidth * kHeight * 4), [&] { big.paint(); },
      {[&] { small.paint(); }, [&] { big.minimalDraw(); }});
  const double ours = times.ours, fifty = times.anchors[0], minimal = times.anchors[1],
               copy = times.copy;
  const double n = static_cast<double>(bench.iterations());
  bench.counters["paint5000_ms"] = ours / n * 1e3;
  bench.counters["paint50_ms"] = fifty / n * 1e3;
  bench.counters["minimal_ms"] = minimal / n * 1e3;
  bench.counters["ratio_vs_50_items"] = ours / fifty;
  bench.counters["ratio_vs_minimal"] = ours / minimal;
  bench.counters["ratio_vs_memcpy"] = ours / copy;
  std::printf("project panel paint, 5,000 items: %.3f ms; 50 items: %.3f ms; minimal draw: %.3f "
              "ms; memcpy: %.4f ms; ratios %.2f × 50 items, %.2f × minimal, %.1f × memcpy\n",
              ours / n * 1e3, fifty / n * 1e3, minimal / n * 1e3, copy / n * 1e3, ours / fifty,
              ours / minimal, ours / copy);
}
BENCHMARK(BM_ProjectPanelPaint)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The search's row model against the least a search can do: one pass
// finding the lower-cased text in each name, with no rows built.
void BM_ProjectPanelSearch(benchmark::State& bench) {
  Fixture big(250, 18);
  big.panel->searchField()->setText("Plate 12");
  std::vector<std::string> names;
  for (const core::Item& item : big.state->doc().project.items)
    names.push_back(item.name);
  double ours = 0, scan = 0;
  std::size_t rows = 0, hits = 0;
  for (auto _ : bench) {
    auto start = Clock::now();
    rows = big.panel->visibleItems().size();
    const double t = secondsSince(start);
    start = Clock::now();
    hits = 0;
    for (const std::string& name : names)
      hits += app::asciiLower(name).find("plate 12") != std::string::npos ? 1 : 0;
    benchmark::DoNotOptimize(hits);
    scan += secondsSince(start);
    ours += t;
    bench.SetIterationTime(t);
  }
  if (rows != hits) bench.SkipWithError("the search and the scan disagree");
  const double n = static_cast<double>(bench.iterations());
  bench.counters["search_us"] = ours / n * 1e6;
  bench.counters["scan_us"] = scan / n * 1e6;
  bench.counters["ratio_vs_scan"] = ours / scan;
  std::printf("project search over 5,000 names: %.1f us; plain scan: %.1f us; ratio %.2f\n",
              ours / n * 1e6, scan / n * 1e6, ours / scan);
}
BENCHMARK(BM_ProjectPanelSearch)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace
