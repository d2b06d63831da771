#pragma once
// The program's start-up as main runs it, headless: services, the interface
// fonts, a GPU context presenting into memory, the state with its preview and
// the shell. Benchmarks that drive the real loop build on it.
#include "app/shell/main_loop.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/shell/state_shell_host.h"
#include "app/state/action_journal.h"
#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/viewer/viewer_panel.h"
#include "core/base/clock.h"
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "gpu/context.h"
#include "platform/events.h"
#include "platform/system.h"
#include "platform/window.h"
#include "preview/preview.h"
#include "services/services.h"
#include "text/font_library.h"
#include "ui/fonts.h"
#include "ui/host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarn::bench {

// A 30 fps video file of w × h lasting `duration`, imported into the project.
inline core::ObjectId importVideoClip(core::Document& doc, const std::string& path, int w, int h,
                                      core::Time duration) {
  core::FootageData footage;
  footage.path = path;
  footage.width = w;
  footage.height = h;
  footage.video = true;
  footage.rate = {30, 1};
  footage.duration = duration;
  return doc.importFootage("Clip", footage);
}

// The program's window in the loop benchmarks, at the size main opens.
inline constexpr int kWindowW = 1440, kWindowH = 900;

// The toolkit's window: no cursor, text input or clipboard to reach.
class QuietWindow final : public ui::Window {
public:
  void setCursor(int) override {}
  void startTextInput() override {}
  void stopTextInput() override {}
  std::string clipboardText() override { return {}; }
  void setClipboardText(const std::string&) override {}
};

// The loop's window: events come from the benchmark, and it sleeps on SDL's
// queue, which the render thread's finished pictures wake.
class HeadlessWindow final : public app::LoopWindow {
public:
  std::deque<platform::Event> queue;
  double waited = 0; // seconds spent waiting for events

  bool pollEvent(platform::Event& out) override {
    if (queue.empty()) return false;
    out = queue.front();
    queue.pop_front();
    return true;
  }
  void pushEvent(const platform::Event& event) override { queue.push_back(event); }
  void raise() override {}
  float pixelDensity() const override { return 1; }
  bool sizeInPixels(int& w, int& h) const override {
    w = kWindowW;
    h = kWindowH;
    return true;
  }
  float refreshRate() const override { return 60; }
  void waitEvent(double seconds) override {
    if (!queue.empty()) return;
    const auto t0 = std::chrono::steady_clock::now();
    platform::waitForEvent(seconds);
    waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

inline std::string interfaceFontsDir() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

// The services a headless program runs on: no log, the steady clock, one
// font library, rows over the shared pool, and the effects' catalogue.
inline void installHeadlessServices() {
  static render::FontLibrary fonts;
  services::Services runtime;
  runtime.log = [](std::string_view, std::string_view) {};
  runtime.clock = &core::steadyClock();
  runtime.fonts = &fonts;
  runtime.rows = [](int count, const std::function<void(int, int)>& body) {
    core::parallelForRows(count, body);
  };
  services::installServices(std::move(runtime));
  effects::installCatalogue();
}

struct HeadlessProgram {
  std::filesystem::path folder;
  std::vector<std::uint8_t> screen; // where present copies each frame
  gpu::WindowHandles handles;
  std::unique_ptr<gpu::Context> context;
  std::unique_ptr<app::AppState> state;
  app::StartUp startUp;
  app::Lend<app::StartUp> lentStartUp;
  std::unique_ptr<app::StateShellHost> shell;
  QuietWindow uiWindow;
  HeadlessWindow window;
  std::unique_ptr<ui::Host> host;
  app::MainShellWindow* main = nullptr;
  std::unique_ptr<app::WindowFrames> frames;
  // The loop's seams as main wires its clock, sleep and viewer.
  struct Seams final : app::NoLoopSeams {
    explicit Seams(HeadlessProgram& p) : program(p) {}
    HeadlessProgram& program;
    double now() override { return program.state->clock().now(); }
    void sleep(double seconds) override { platform::sleepSeconds(seconds); }
    gfx::Rect pictureArea() override {
      const ui::Widget* viewer = program.main->window().viewerPanel();
      return viewer && viewer->visible ? viewer->bounds : gfx::Rect{};
    }
    std::vector<gfx::Rect> playheadAreas() override {
      return program.main->window().playheadAreas();
    }
    void beforePaint(app::PaintKind kind) override {
      if (app::ViewerPanel* panel = program.main->window().viewer())
        panel->beforePaint(kind != app::PaintKind::Picture);
    }
    // The action journal, as main wires it, when the program keeps logs.
    void startJournal() override {
      if (!program.logDir.empty()) program.state->journal().start();
    }
    void appendJournal(const std::string& step) override {
      if (program.logDir.empty()) return;
      const auto t0 = std::chrono::steady_clock::now();
      program.state->journal().step(step);
      program.journalStepMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  };
  Seams seams{*this};
  std::unique_ptr<app::MainLoop> loop;
  std::string error;
  // The log folder (ending in "/"), set before startProgram; empty: no logs
  // and no action journal.
  std::string logDir;
  // How long each step the loop recorded in the journal took on its thread.
  std::vector<double> journalStepMs;

  HeadlessProgram() = default;
  HeadlessProgram(const HeadlessProgram&) = delete; // the seams point at this one
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;
  ~HeadlessProgram() { stop(); }

  // Ends the program in the order main does: the loop and the window before
  // the state, the GPU context last.
  void stop() {
    loop.reset();
    host.reset();
    frames.reset();
    shell.reset();
    state.reset();
    context.reset();
  }

  // False with `error` set when a piece did not start. The data folders of
  // the run point at `folder`, and no plug-in host is started.
  bool startProgram() {
    for (const char* name : {"LOCALAPPDATA", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
      setenv(name, folder.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("TARN_NO_OFX", "1", 1);
    setenv("TARN_NO_QLX", "1", 1);
    if (!platform::initVideo()) {
      error = "SDL's dummy video driver did not start";
      return false;
    }
    installHeadlessServices();
    if (!ui::loadUiFonts(interfaceFontsDir())) {
      error = "no interface fonts at " + interfaceFontsDir();
      return false;
    }
    render::FontLibrary::install();

    static int windowToken = 0;
    handles.window = &windowToken;
    handles.capabilities.formats = {gpu::cpu::TextureFormat::BGRA8Unorm};
    handles.capabilities.presentModes = {gpu::PresentMode::Fifo, gpu::PresentMode::Mailbox};
    handles.present = [this](const gpu::cpu::Texture& frame) {
      const std::size_t row = std::size_t(frame.width()) * 4;
      screen.resize(row * std::size_t(frame.height()));
      for (int y = 0; y < frame.height(); ++y)
        std::memcpy(&screen[row * std::size_t(y)], frame.row<std::byte>(y), row);
    };
    // As the program's window does: the changed rectangles alone are copied
    // over the frame shown last.
    handles.presentRegions = [this](const gpu::cpu::Texture& frame,
                                    const std::vector<std::array<int, 4>>& regions) {
      const std::size_t row = std::size_t(frame.width()) * 4;
      if (screen.size() != row * std::size_t(frame.height())) {
        handles.present(frame);
        return;
      }
      for (const std::array<int, 4>& r : regions) {
        const int left = std::clamp(r[0], 0, frame.width()),
                  top = std::clamp(r[1], 0, frame.height());
        const int right = std::clamp(r[2], left, frame.width());
        const int bottom = std::clamp(r[3], top, frame.height());
        for (int y = top; y < bottom; ++y)
          std::memcpy(&screen[row * std::size_t(y) + std::size_t(left) * 4],
                      frame.row<std::byte>(y) + std::size_t(left) * 4,
                      std::size_t(right - left) * 4);
      }
    };
    context = gpu::Context::create(&handles, &error);
    if (!context) return false;

    app::AppStateServices services;
    services.logLine = [](std::string_view) {};
    services.noSound = true;
    services.productDir = folder.string() + "/";
    services.logDir = logDir;
    state = std::make_unique<app::AppState>(std::move(services));
    startUp.gpu = context.get();
    lentStartUp = state->lend(startUp);
    app::makePreview(*state);
    shell = std::make_unique<app::StateShellHost>(*state);
    return true;
  }

  render::RenderThread* renderThread() const { return state->engines().preview()->renderThread(); }
  bool renderIdle() const {
    render::RenderThread* t = renderThread();
    return !t || (!t->busy() && t->pendingCount() == 0 && !t->hasResults());
  }

  // Iterates the loop for `seconds`, or until `done` answers true.
  template <class Done> bool iterateUntil(double seconds, Done done) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
      loop->iterate();
      if (done()) return true;
    }
    return false;
  }

  // One whole-window paint on this thread alone, in milliseconds; negative
  // when no frame could be had.
  // With `areas` (points), the paint of those alone, as the loop paints a
  // moved playhead's panels.
  double timedPaintMs(const std::vector<gfx::Rect>& areas = {}) {
    gfx::Canvas* canvas = frames->acquire();
    if (!canvas) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    core::runOnThisThreadAlone([&] {
      std::vector<gfx::IRect> pixels;
      if (areas.empty()) host->paint(*canvas, 1);
      for (const gfx::Rect& a : areas) {
        host->paint(*canvas, 1, &a);
        pixels.push_back({int(a.left), int(a.top), int(a.right), int(a.bottom)});
      }
      frames->release(pixels);
    });
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

  app::ViewerPanel* viewer() const { return main->window().viewer(); }
  // The viewer once the program runs and shows its first picture with the
  // renderer warm; null, with the benchmark skipped and told why, otherwise.
  app::ViewerPanel* firstPicture(benchmark::State& bench) {
    if (!error.empty() || !loop) {
      bench.SkipWithError(error.empty() ? "the program did not start" : error.c_str());
      return nullptr;
    }
    app::ViewerPanel* shown = viewer();
    if (!shown || !iterateUntil(120, [&] { return shown->lastPicture() && renderIdle(); })) {
      bench.SkipWithError("the viewer showed no picture");
      return nullptr;
    }
    return shown;
  }

  // The main window over the state, and the loop that drives it, as main
  // makes them once the project is in place.
  void openWindow() {
    frames = std::make_unique<app::WindowFrames>(*context, kWindowW, kWindowH);
    host = std::make_unique<ui::Host>(&uiWindow);
    auto owned =
        std::make_unique<app::MainShellWindow>(*state, std::filesystem::path(), shell.get());
    main = owned.get();
    host->setRoot(std::move(owned));
    host->paintHook = [this](ui::Painter& painter) { main->paintOverlays(painter); };
    loop = std::make_unique<app::MainLoop>(*shell, *host, window, *frames, seams,
                                           app::MainLoop::Start{});
  }
};

} // namespace tarn::bench
