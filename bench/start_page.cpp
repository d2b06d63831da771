// The start page at 1440×900 over a library of 200 projects, each with a
// 320×180 PNG thumbnail, in a private folder:
// - first paint: a fresh page (empty thumbnail cache) paints once, decoding
//   and uploading the thumbnails of the cards in view. Anchor in the same
//   loop: media::loadImage of those same files alone ("x_decode").
// - warm repaint: the same page painted again with every picture cached.
// - scroll repaint: one wheel step, then the paint, over a page whose
//   thumbnails were all cached by scrolling through it once.
// Both repaints are timed against memcpy of the page's 5,184,000 BGRA bytes
// ("x_memcpy"). "files_decoded" counts thumbnail decodes during the timed
// repaints. Targets: targets.tsv.
#include "app/window/start_page.h"
#include "app/state/app_state.h"
#include "app/state/library_store.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "media/image.h"
#include "ui/fonts.h"
#include "ui/host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1440, kH = 900;
constexpr int kProjects = 200;

// The build's interface fonts: <build>/bench/… and <build>/assets/fonts/.
std::string fontsDir() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

struct NoWindow : ui::Window {
  void setCursor(int) override {}
  void startTextInput() override {}
  void stopTextInput() override {}
  std::string clipboardText() override { return {}; }
  void setClipboardText(const std::string&) override {}
};

// The library, made once per run in a private folder.
struct Library {
  std::string root;
  Library() {
    std::string pattern = (fs::temp_directory_path() / "tarn-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("LOCALAPPDATA", (root + "/data").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
    const std::string projects = app::projectsDir();
    for (int i = 0; i < kProjects; ++i) {
      const std::string name = "Project " + std::to_string(i);
      const std::string path = projects + name + "/" + name + ".tarn";
      fs::create_directories(fs::path(path).parent_path());
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f) std::fclose(f);
      media::VideoFrame thumb;
      thumb.width = 320;
      thumb.height = 180;
      thumb.pixels8.resize(320 * 180 * 4);
      // A gradient with a little texture, so the files compress as pictures do.
      for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
          std::uint8_t* p = &thumb.pixels8[(std::size_t(y) * 320 + std::size_t(x)) * 4];
          p[0] = std::uint8_t(x * 255 / 320 + i);
          p[1] = std::uint8_t(y * 255 / 180 + 3 * i);
          p[2] = std::uint8_t((x ^ y) + 7 * i);
          p[3] = 255;
        }
      const std::string file = app::thumbnailPath(path);
      fs::create_directories(fs::path(file).parent_path());
      media::savePng(file, thumb);
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

struct Page {
  std::unique_ptr<gpu::Context> gpu = gpu::Context::create(nullptr);
  std::unique_ptr<app::AppState> state;
  app::StartUp startUp;
  app::Lend<app::StartUp> lentStartUp;
  NoWindow window;
  ui::Host host{&window};
  app::StartPage* page = nullptr;
  gfx::SurfaceRef surface =
      gfx::Surface::make(kW, kH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);

  Page() {
    library();
    static const bool fonts = ui::loadUiFonts(fontsDir());
    (void)fonts;
    app::AppStateServices services;
    services.noSound = true;
    state = std::make_unique<app::AppState>(std::move(services));
    startUp.gpu = gpu.get();
    lentStartUp = state->lend(startUp);
    state->dialogs().setProjectClosed(true);
  }

  void fresh() {
    auto owned = std::make_unique<app::StartPage>(*state);
    page = owned.get();
    host.setRoot(std::move(owned));
    host.resize(kW, kH);
    page->refresh();
  }
  void paint() { host.paint(surface->canvas(), 1); }
  void wheel(float steps) {
    ui::InputEvent e;
    e.kind = ui::EventKind::Wheel;
    e.x = kW / 2;
    e.y = kH / 2;
    e.wheelY = steps;
    host.dispatch(e);
  }
};

void BM_StartPageFirstPaint(benchmark::State& state) {
  Page p;
  double ours = 0, decode = 0;
  for (auto _ : state) {
    p.fresh();
    const auto t0 = Clock::now();
    p.paint();
    const auto t1 = Clock::now();
    // The anchor decodes exactly the files the paint looked up.
    for (const auto& [path, thumb] : p.page->thumbnails()) {
      media::VideoFrame picture;
      media::loadImage(app::thumbnailPath(path), picture);
      benchmark::DoNotOptimize(picture.pixels8.data());
    }
    const auto t2 = Clock::now();
    const double mine = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(mine);
    ours += mine;
    decode += std::chrono::duration<double>(t2 - t1).count();
  }
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_paint"] = ours / n * 1e3;
  state.counters["decode_ms"] = decode / n * 1e3;
  state.counters["x_decode"] = ours / decode;
  state.counters["thumbnails"] = static_cast<double>(p.page->thumbnails().size());
}

void repaint(benchmark::State& state, bool scrolling) {
  Page p;
  p.fresh();
  p.paint();
  if (scrolling) {
    // Every card is looked up once, so the timed loop meets a warm cache.
    while (p.page->scroll() < p.page->contentHeight() - (kH - 64)) {
      p.wheel(-1);
      p.paint();
    }
  }
  const std::size_t decodedBefore = p.page->thumbnailsDecoded();
  std::vector<std::uint8_t> to(std::size_t(kW) * kH * 4);
  const gfx::Pixels& from = p.surface->pixels();
  double ours = 0, copy = 0;
  float direction = 1;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (scrolling) {
      if (p.page->scroll() <= 0) direction = -1;
      if (p.page->scroll() >= p.page->contentHeight() - (kH - 64)) direction = 1;
      p.wheel(direction);
    }
    p.paint();
    const auto t1 = Clock::now();
    std::memcpy(to.data(), from.bytes.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    const double mine = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(mine);
    ours += mine;
    copy += std::chrono::duration<double>(t2 - t1).count();
  }
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_paint"] = ours / n * 1e3;
  state.counters["memcpy_ms"] = copy / n * 1e3;
  state.counters["x_memcpy"] = ours / copy;
  state.counters["files_decoded"] =
      static_cast<double>(p.page->thumbnailsDecoded() - decodedBefore);
}

void BM_StartPageWarmRepaint(benchmark::State& state) {
  repaint(state, false);
}
void BM_StartPageScrollRepaint(benchmark::State& state) {
  repaint(state, true);
}

BENCHMARK(BM_StartPageFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartPageWarmRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartPageScrollRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
