// The Color Corrector at 1440 × 900, density 1: a repaint of the panel (320
// wide, the window's height) with the scopes shown and nothing changed,
// with a memcpy of the panel's bytes as anchor; a repaint after an edit,
// whose scopes are computed again from a 384 × 216 picture, with the scope
// build timed beside FFmpeg's waveform (parade) and vectorscope filters on
// the same picture; and the Color Warper disc built at its largest size.
#include "app/grade/color_grade_panel.h"
#include "app/grade/grade_pictures.h"
#include "app/state/app_state.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "ffmpeg_graph.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr int kWindowW = 1440, kWindowH = 900;
constexpr int kPanelW = 320;
constexpr int kPictureW = 384, kPictureH = 216;

// The build's interface fonts: <build>/bench/… and <build>/assets/fonts/.
std::string fontsDir() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

// A graded-looking test picture: hues across, lightness down, straight RGBA8.
const std::vector<std::uint8_t>& picture() {
  static const std::vector<std::uint8_t> px = [] {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kPictureW) * kPictureH * 4, 255);
    for (int y = 0; y < kPictureH; ++y)
      for (int x = 0; x < kPictureW; ++x) {
        std::uint8_t* o = p.data() + (static_cast<std::size_t>(y) * kPictureW + x) * 4;
        const double t = static_cast<double>(x) / kPictureW;
        const double v = 1 - static_cast<double>(y) / kPictureH;
        for (int c = 0; c < 3; ++c)
          o[c] =
              static_cast<std::uint8_t>(255 * v * (0.5 + 0.5 * std::cos(6.2832 * (t - c / 3.0))));
      }
    return p;
  }();
  return px;
}

// The fixed picture in place of the layer's render.
struct FixedPicture : app::PickCommands {
  bool renderLayerPixels(core::ObjectId, int, std::vector<std::uint8_t>& px, int& w,
                         int& h) override {
    px = picture();
    w = kPictureW;
    h = kPictureH;
    return true;
  }
};

struct Rig {
  core::ManualClock clock{100};
  FixedPicture fixedPicture;
  std::unique_ptr<app::AppState> state;
  ui::Host host{nullptr};
  app::ColorGradePanel* panel = nullptr;
  gfx::SurfaceRef surface;

  Rig() {
    static const bool fonts = ui::loadUiFonts(fontsDir());
    (void)fonts;
    effects::installCatalogue();
    app::AppStateServices services;
    services.clock = &clock;
    services.noSound = true;
    services.logLine = [](std::string_view) {};
    services.probeVideo = [](const std::string&) { return std::optional<app::VideoProbe>(); };
    services.productDir = (fs::temp_directory_path() / "grade-bench").string() + "/";
    state = std::make_unique<app::AppState>(std::move(services));
    const core::ObjectId comp =
        state->doc().createComp("Main", 1920, 1080, core::Rational{30, 1},
                                5 * core::kTicksPerSecond, core::Color{0, 0, 0, 1}, 0, false);
    state->navigation().setActiveComp(comp);
    core::FootageData f;
    f.path = "/nowhere/A001.mov";
    f.width = 1920;
    f.height = 1080;
    f.video = true;
    f.duration = 5 * core::kTicksPerSecond;
    f.colorProfile = "slog3-sgamut3cine";
    const core::ObjectId item = state->doc().importFootage("A001", f);
    const core::ObjectId layer = state->doc().addLayer(comp, item, 0);
    state->selection().setSelectedLayer(layer);

    auto owned = std::make_unique<app::ColorGradePanel>(*state, fixedPicture);
    panel = owned.get();
    panel->showScope(0);
    host.setRoot(std::move(owned));
    host.resize(kWindowW, kWindowH);
    panel->setBounds({0, 0, static_cast<float>(kPanelW), static_cast<float>(kWindowH)});
    surface =
        gfx::Surface::make(kPanelW, kWindowH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  }

  void paint() {
    surface->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(surface->canvas(), host.paintCaches());
    panel->paint(painter);
    surface->canvas().flush();
  }
};

// Nothing changed: the scopes and the warper disc are reused.
void BM_RepaintUnchanged(benchmark::State& st) {
  Rig rig;
  rig.paint();
  const std::size_t bytes = static_cast<std::size_t>(kPanelW) * kWindowH * 4;
  std::vector<std::uint8_t> from(bytes, 7), to(bytes);
  const double copy = bench::secondsPerCall(
      [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
      },
      200);
  const std::uint64_t key = rig.panel->scopeKey();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : st) {
    rig.paint();
    ++n;
  }
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<std::int64_t>(n, 1));
  if (rig.panel->scopeKey() != key) st.SkipWithError("the scopes were computed again");
  // The painted bytes, so that speed work can show it keeps the picture.
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::byte b : rig.surface->pixels().bytes)
    hash = (hash ^ std::to_integer<std::uint64_t>(b)) * 1099511628211ull;
  static bool printed = false; // once, not at every run of the loop
  if (!std::exchange(printed, true))
    std::printf("colour corrector repaint: picture hash %016llx\n",
                static_cast<unsigned long long>(hash));
  st.counters["memcpy_us"] = copy * 1e6;
  st.counters["ratio_to_memcpy"] = ours / copy;
}

// An edit moves the revision; the clock is past the interval, so every
// paint computes the scopes again from the 384 × 216 picture.
void BM_RepaintAfterEdit(benchmark::State& st) {
  Rig rig;
  rig.paint();
  double exposure = 0;
  for (auto _ : st) {
    st.PauseTiming();
    exposure = exposure > 0 ? 0 : 0.5;
    rig.panel->setValue(app::ColorGradePanel::Id::Exposure, exposure);
    rig.clock.advance(0.1);
    st.ResumeTiming();
    rig.paint();
  }
}

// The scope build alone (both pictures), beside FFmpeg's waveform in parade
// display and its vectorscope on the same picture as rgb24.
void BM_ScopeBuildVsFfmpeg(benchmark::State& st) {
  const std::vector<std::uint8_t>& px = picture();
  const auto frame = [&] {
    AVFrame* f = bench::allocFrame(AV_PIX_FMT_RGB24, kPictureW, kPictureH);
    if (!f) return f;
    for (int y = 0; y < kPictureH; ++y)
      for (int x = 0; x < kPictureW; ++x)
        for (int c = 0; c < 3; ++c)
          f->data[0][std::ptrdiff_t(y) * f->linesize[0] + 3 * x + c] =
              px[(static_cast<std::size_t>(y) * kPictureW + x) * 4 + c];
    return f;
  };
  bench::FfmpegGraph waveform("waveform=display=parade:components=7", {frame()}, 1);
  bench::FfmpegGraph vectorscope("vectorscope", {frame()}, 1);
  if (!waveform.ok() || !waveform.step() || !vectorscope.ok() || !vectorscope.step()) {
    st.SkipWithError("FFmpeg's waveform or vectorscope filter could not run");
    return;
  }
  const double theirs = bench::secondsPerCall([&] { waveform.step(); }, 20) +
                        bench::secondsPerCall([&] { vectorscope.step(); }, 20);
  // Kept between builds, as the panel keeps them.
  app::ParadePicture parade;
  app::VectorscopePicture scope;
  const auto build = [&] {
    app::buildScopes(px.data(), kPictureW, kPictureH, parade, scope);
    gfx::ImageRef a = app::storedImage(parade.rgba, app::kParadeWidth, app::kParadeHeight);
    gfx::ImageRef b = app::storedImage(scope.rgba, app::kVectorscopeSide, app::kVectorscopeSide);
    benchmark::DoNotOptimize(a.get());
    benchmark::DoNotOptimize(b.get());
  };
  build();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : st) {
    build();
    ++n;
  }
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<std::int64_t>(n, 1));
  // The scopes' bytes, so that speed work can show it keeps the pictures.
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::vector<std::uint8_t>* bytes : {&parade.rgba, &scope.rgba})
    for (const std::uint8_t b : *bytes)
      hash = (hash ^ b) * 1099511628211ull;
  static bool printed = false; // once, not at every run of the loop
  if (!std::exchange(printed, true))
    std::printf("colour corrector scopes: picture hash %016llx\n",
                static_cast<unsigned long long>(hash));
  st.counters["ffmpeg_ms"] = theirs * 1e3;
  st.counters["speedup_vs_ffmpeg"] = theirs / ours;
}

// The disc at V = 300: R = 138, 276 pixels square.
void BM_WarperDiscRebuild(benchmark::State& st) {
  const int n = 2 * (300 / 2 - 12);
  for (auto _ : st) {
    gfx::ImageRef image = app::storedImage(app::warperDiscPixels(n, 0), n, n);
    benchmark::DoNotOptimize(image.get());
  }
  st.counters["side"] = n;
}

} // namespace
} // namespace tarn

BENCHMARK(tarn::BM_RepaintUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(tarn::BM_RepaintAfterEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(tarn::BM_ScopeBuildVsFfmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(tarn::BM_WarperDiscRebuild)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
