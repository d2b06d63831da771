// An export seen from the main loop, through the real application state and
// its shell host: a frame whose effect does not return holds up the export
// alone, the window goes on taking input and painting, and Esc cancels the
// render so that no partial file is left.
#include "app/shell/key_commands.h"
#include "app/shell/main_loop.h"
#include "app/shell/state_shell_host.h"
#include "app/window/overlays.h"

#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "effects/registry.h"
#include "export/export_runner.h"
#include "export/sequence_exporter.h"
#include "fake_loop.h"
#include "gpu/context.h"
#include "temp_folder.h"
#include "ui/fake_window.h"
#include "ui/host.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::app {
namespace render_loop_test {
namespace {

namespace fs = std::filesystem;

gpu::Context* renderContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

// The frames an effect draws, and a gate that, once shut, holds every later
// frame inside the effect until it opens: to the export, a plug-in that
// never returns. Shared with the effect on the export's thread.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  int openFrames = 3; // frames drawn before the gate holds one
  bool open = false;
  bool holding = false; // a frame waits in the effect

  void pass() {
    std::unique_lock lock(mutex);
    const int frame = ++frames;
    if (frame <= openFrames) return;
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open || frame <= openFrames; });
    holding = false;
  }
  // Shut again with no frame drawn and `open` frames to pass, for a test of
  // its own.
  void reset(int open = 3) {
    std::lock_guard lock(mutex);
    frames = 0;
    openFrames = open;
    this->open = false;
    holding = false;
  }
  // Lets the held frame go; the next one is held.
  void passOne() {
    {
      std::lock_guard lock(mutex);
      ++openFrames;
    }
    changed.notify_all();
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  bool waitHolding() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return holding; });
  }
  // Until frame `frame` (from 1) waits in the effect.
  bool waitHolding(int frame) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60),
                            [&] { return holding && frames == frame; });
  }
};

Gate& gate() {
  static Gate g;
  return g;
}

class GateEffect : public effects::Effect {
public:
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect&, double, const wgpu::Texture& source,
              const wgpu::Texture& destination, const effects::LayerTextures&) override {
    gate().pass();
    for (int y = 0; y < destination.height(); ++y)
      std::memcpy(destination.row<float>(y), source.row<float>(y),
                  std::size_t(destination.width()) * 4 * sizeof(float));
  }
};

// What the export's thread keeps for itself and frees as the thread ends,
// held there until the test lets it go: to the loop, an export whose thread
// is slow to wind down after its last frame.
struct Teardown {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;   // the next frame on the export's thread keeps one
  bool entered = false; // the thread's teardown waits
  bool released = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

Teardown& teardown() {
  static Teardown t;
  return t;
}

struct HeldAtThreadEnd {
  bool kept = false;
  ~HeldAtThreadEnd() {
    if (!kept) return;
    Teardown& t = teardown();
    std::unique_lock lock(t.mutex);
    t.entered = true;
    t.changed.notify_all();
    t.changed.wait(lock, [&] { return t.released; });
  }
};

class TeardownEffect : public effects::Effect {
public:
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect&, double, const wgpu::Texture& source,
              const wgpu::Texture& destination, const effects::LayerTextures&) override {
    {
      Teardown& t = teardown();
      std::lock_guard lock(t.mutex);
      if (t.armed) {
        thread_local HeldAtThreadEnd held;
        held.kept = true;
        t.armed = false;
      }
    }
    for (int y = 0; y < destination.height(); ++y)
      std::memcpy(destination.row<float>(y), source.row<float>(y),
                  std::size_t(destination.width()) * 4 * sizeof(float));
  }
};

struct Rig {
  tarn::testing::TempDir dir;
  core::ManualClock clock{100};
  std::vector<std::string> logLines;
  std::unique_ptr<AppState> state;
  StartUp startUp{.gpu = renderContext()};
  Lend<StartUp> lentStartUp;
  std::unique_ptr<StateShellHost> shell;
  ui::testing::FakeWindow uiWindow;
  ui::Host host{&uiWindow};
  testing::FakeLoopWindow window;
  testing::FakeOutput output;
  // The loop on the test's own clock.
  struct Seams final : NoLoopSeams {
    explicit Seams(core::ManualClock& c) : clock(c) {}
    core::ManualClock& clock;
    double now() override { return clock.now(); }
  };
  Seams seams{clock};
  std::unique_ptr<MainLoop> loop;

  Rig() {
    effects::installCatalogue();
    effects::Registry::addExternal("test.exportGate", [](gpu::Context&, const std::string&) {
      return std::make_unique<GateEffect>();
    });
    effects::Registry::addExternal("test.exportTeardown", [](gpu::Context&, const std::string&) {
      return std::make_unique<TeardownEffect>();
    });
    AppStateServices services;
    services.clock = &clock;
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    services.noSound = true;
    services.productDir = dir.str() + "/Documents/";
    state = std::make_unique<AppState>(std::move(services));
    lentStartUp = state->lend(startUp);
    shell = std::make_unique<StateShellHost>(*state);
    host.setRoot(std::make_unique<ui::Widget>());
    host.keyHook = [this](const ui::KeyEvent& key) { return dispatchKeyCommand(*shell, key); };
    loop = std::make_unique<MainLoop>(*shell, host, window, output, seams, MainLoop::Start{});
  }

  // A 160 x 90 composition of two seconds whose solid carries the gate (or
  // another of the test's effects).
  void gatedComp(const std::string& effectId = "test.exportGate") {
    core::Document& doc = state->doc();
    const core::ObjectId comp = doc.createComp("Gated", 160, 90, core::Rational{30, 1},
                                               core::secondsToTime(2), {0, 0, 0.2, 1}, 0, false);
    state->navigation().setActiveComp(comp);
    const core::ObjectId solid = doc.addSolid(comp, "Red", {1, 0, 0, 1}, {160, 90}, 0);
    core::EffectInstance effect;
    effect.id = doc.project.takeId();
    effect.effect = effectId;
    doc.project.findLayer(comp, solid)->effects.push_back(effect);
  }

  // One frame of the loop, a sixtieth of a second later.
  void frame() {
    clock.advance(1.0 / 60);
    loop->iterate();
  }

  std::vector<std::string> outputFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
      names.push_back(e.path().filename().string());
    return names;
  }
};

platform::Event keyDown(int key) {
  platform::Event e;
  e.kind = platform::KeyDown;
  e.key = key;
  return e;
}

platform::Event mouse(int kind) {
  platform::Event e;
  e.kind = kind;
  e.x = 20;
  e.y = 20;
  e.button = 1;
  return e;
}

TEST(RenderLoop, AFrameThatNeverReturnsHoldsUpTheExportAloneAndEscCancelsIt) {
  ASSERT_NE(renderContext(), nullptr);
  Rig rig;
  // Whatever happens below, the held frame is let go so the export's thread
  // can be joined.
  struct Release {
    ~Release() { gate().release(); }
  } releaseAtEnd;
  gate().reset();
  rig.gatedComp();
  rig.state->renderSettings().setRenderFormat(0); // H.264
  rig.state->renderSettings().setRenderFolder(rig.dir.file("out"));
  rig.state->exports().render();
  ASSERT_TRUE(rig.state->exports().isRendering()) << rig.state->statusLine().text();
  ASSERT_TRUE(gate().waitHolding()) << "the export never reached the gate";

  // The export's frame is held; the loop goes on: it takes input, ticks and
  // paints, and the render is still running.
  const std::uint64_t paints = rig.loop->counters().paints;
  rig.window.queue.push_back(mouse(platform::MouseDown));
  rig.frame();
  EXPECT_TRUE(rig.state->paintCounters().mouseHeld());
  rig.window.queue.push_back(mouse(platform::MouseUp));
  rig.frame();
  EXPECT_FALSE(rig.state->paintCounters().mouseHeld());
  for (int i = 0; i < 30; ++i)
    rig.frame();
  EXPECT_GT(rig.loop->counters().paints, paints);
  EXPECT_TRUE(rig.state->exports().isRendering());
  EXPECT_EQ(rig.state->exports().renderProgressText(), "Rendering frame 3 of 60");
  // The encoder has its file open under a temporary name.
  EXPECT_FALSE(rig.outputFiles().empty());

  // Esc, through the window, the host's key hook and the shell host.
  rig.window.queue.push_back(keyDown(platform::Key::Escape));
  rig.frame();
  EXPECT_EQ(rig.state->statusLine().text(), "Render cancelled");
  EXPECT_TRUE(rig.state->exports().isRendering()) << "the held frame has not ended yet";

  gate().release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rig.state->exports().isRendering() && std::chrono::steady_clock::now() < until) {
    rig.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(rig.state->exports().isRendering());
  EXPECT_EQ(rig.state->statusLine().text(), "Render cancelled");
  EXPECT_EQ(rig.state->exports().exporter()->error(), "cancelled");
  // The encoder stopped before the work area's end, and its file is gone.
  EXPECT_LT(rig.state->exports().exporter()->nextFrame(), 60);
  EXPECT_TRUE(rig.outputFiles().empty());
  EXPECT_FALSE(fs::exists(rig.state->exports().renderOutput()))
      << rig.state->exports().renderOutput();
  for (const std::string& line : rig.logLines)
    EXPECT_FALSE(line.starts_with("status: Render failed")) << line;
}

// Stripes under the window's overlays, so that a paint of a part of the
// window is compared against a whole paint over something of its own.
class Stripes final : public ui::Widget {
public:
  int paints = 0;
  void paint(ui::Painter& painter) override {
    ++paints;
    painter.fillRect(bounds, 0xff1c1f26u);
    for (float x = bounds.left; x < bounds.right; x += 24)
      painter.fillRect({x, bounds.top, std::min(x + 12, bounds.right), bounds.bottom}, 0xff3a6ea5u);
  }
};

// One export's card, progress and end in a 481 x 200 point window at
// `density` pixels per point.
void exportsCardAndProgressAt(float density) {
  Rig rig;
  struct Release {
    ~Release() { gate().release(); }
  } releaseAtEnd;
  // An odd width puts the card on half points.
  constexpr float kW = 481, kH = 200; // points
  rig.window.width = int(kW * density);
  rig.window.height = int(kH * density);
  rig.window.density = density;
  rig.output.surface =
      gfx::Surface::make(rig.window.width, rig.window.height, gfx::PixelFormat::BGRA8);
  const auto pixels = [&](const gfx::Rect& r) {
    return gfx::roundOut(
        {r.left * density, r.top * density, r.right * density, r.bottom * density});
  };
  platform::Event resized;
  resized.kind = platform::Resized;
  rig.window.queue.push_back(resized);
  auto ownedStripes = std::make_unique<Stripes>();
  const Stripes& stripes = *ownedStripes;
  rig.host.setRoot(std::move(ownedStripes));
  // In points as the loop lays the window out: its whole pixels over the density.
  const gfx::Rect window{0, 0, float(rig.window.width) / density,
                         float(rig.window.height) / density};
  rig.host.paintHook = [&](ui::Painter& painter) {
    paintWindowOverlays(painter, *rig.state, window, rig.clock.now());
  };
  const auto screen = [&] {
    const gfx::Pixels& pixels = rig.output.surface->pixels();
    const std::byte* first = pixels.row(0);
    return std::vector<std::byte>(first, first + pixels.info.byteSize());
  };
  gate().reset(0); // the first frame is held
  rig.gatedComp();
  rig.state->renderSettings().setRenderFormat(0); // H.264
  rig.state->renderSettings().setRenderFolder(rig.dir.file("out"));
  for (int i = 0; i < 3; ++i)
    rig.frame(); // the window settles at its size before the render
  rig.state->exports().render();
  ASSERT_TRUE(rig.state->exports().isRendering()) << rig.state->statusLine().text();
  ASSERT_TRUE(gate().waitHolding(1));
  for (int i = 0; i < 3; ++i)
    rig.frame();
  // The card came with the render: the place of the status message and the
  // card alone was painted, and a whole paint draws the same.
  ASSERT_EQ(rig.state->exports().renderProgressText(), "Rendering frame 0 of 60");
  const MainLoop::Counters& counters = rig.loop->counters();
  // The progress's area: inside the card's fill, clear of its outline and
  // corners, and holding its text and bar.
  const gfx::Rect area = rig.shell->progressArea(window).intersect(window);
  ASSERT_FALSE(area.isEmpty());
  const gfx::Rect card = renderCardRect(window);
  const gfx::Rect fill{card.left + 14, card.top + 1, card.right - 14, card.bottom - 1};
  EXPECT_TRUE(fill.intersect(area) == area);
  const gfx::Rect textAndBar{card.left + 16, card.top + 8, card.left + 364, card.top + 44};
  EXPECT_TRUE(area.intersect(textAndBar) == textAndBar);
  const gfx::IRect areaPixels = pixels(area);
  const gfx::Rect band = rig.shell->messageArea(window);
  EXPECT_TRUE(band.intersect(area) == area);
  const std::vector<gfx::IRect> bandPixels{pixels(band)};
  EXPECT_EQ(counters.messagePaints, 1u);
  EXPECT_EQ(rig.output.regions.back(), bandPixels);
  const std::vector<std::byte> atStart = screen();
  rig.host.requestPaint();
  rig.frame();
  ASSERT_TRUE(rig.output.regions.back().empty());
  EXPECT_TRUE(screen() == atStart) << "the card's arrival differs from a whole paint";
  const std::uint64_t paints = counters.paints;
  const int rootPaints = stripes.paints;

  gate().passOne();
  ASSERT_TRUE(gate().waitHolding(2));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rig.state->exports().renderProgressText() != "Rendering frame 1 of 60" &&
         std::chrono::steady_clock::now() < until) {
    rig.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(rig.state->exports().renderProgressText(), "Rendering frame 1 of 60");
  for (int i = 0; i < 3; ++i)
    rig.frame();
  // One paint, of the card's text and bar; the opaque card hides the
  // window's panels there, so they are not painted.
  EXPECT_EQ(counters.paints, paints + 1);
  EXPECT_EQ(counters.progressPaints, 1u);
  EXPECT_EQ(rig.output.regions.back(), std::vector<gfx::IRect>{areaPixels});
  EXPECT_EQ(stripes.paints, rootPaints);
  const std::vector<std::byte> afterProgress = screen();
  EXPECT_TRUE(afterProgress != atStart) << "the new progress did not show";

  rig.host.requestPaint();
  rig.frame();
  ASSERT_TRUE(rig.output.regions.back().empty());
  EXPECT_TRUE(screen() == afterProgress) << "the card's paint differs from the whole window's";

  // The rest of the frames let go: at the end the card goes and the report
  // comes in the message's place alone, as a whole paint draws them.
  gate().release();
  const std::uint64_t messagePaints = counters.messagePaints;
  while (rig.state->exports().isRendering() &&
         std::chrono::steady_clock::now() < until + std::chrono::seconds(60)) {
    rig.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(rig.state->exports().isRendering());
  ASSERT_TRUE(rig.state->statusLine().text().starts_with("Rendered "))
      << rig.state->statusLine().text();
  EXPECT_EQ(counters.messagePaints, messagePaints + 1);
  EXPECT_EQ(rig.output.regions.back(), bandPixels);
  const std::vector<std::byte> atEnd = screen();
  EXPECT_TRUE(atEnd != afterProgress) << "the end did not show";
  rig.host.requestPaint();
  rig.frame();
  ASSERT_TRUE(rig.output.regions.back().empty());
  EXPECT_TRUE(screen() == atEnd) << "the end's paint differs from the whole window's";
}

// The render card comes with the export and its progress moves a frame at
// a time: each repaints the card's area alone, and what that leaves on
// screen is what a whole paint of the window draws, on whole pixels and on
// a density where points fall between them.
TEST(RenderLoop, TheExportsCardAndProgressRepaintOnlyTheCardAsAWholePaintWould) {
  ASSERT_NE(renderContext(), nullptr);
  for (const float density : {1.0f, 1.5f}) {
    SCOPED_TRACE(density);
    exportsCardAndProgressAt(density);
  }
}

// The export's end is reported while its thread is still winding down:
// the loop never waits for what the thread frees for itself after its last
// frame.
TEST(RenderLoop, TheEndIsReportedWithoutWaitingForTheThreadsTeardown) {
  ASSERT_NE(renderContext(), nullptr);
  Teardown& t = teardown();
  {
    std::lock_guard lock(t.mutex);
    t.armed = true;
    t.entered = t.released = false;
  }
  // Lets the teardown go in the end, also when the loop was stuck on it.
  struct Release {
    ~Release() { teardown().release(); }
  } releaseAtEnd;
  std::thread lateRelease;
  {
    Rig rig;
    rig.gatedComp("test.exportTeardown");
    rig.state->renderSettings().setRenderFormat(4); // PNG sequence
    rig.state->renderSettings().setRenderFolder(rig.dir.file("out"));
    rig.state->exports().render();
    ASSERT_TRUE(rig.state->exports().isRendering()) << rig.state->statusLine().text();
    // Were the loop to wait for the teardown, it would wait until this
    // lets it go, and the end would come after the release.
    lateRelease = std::thread([] {
      Teardown& t = teardown();
      std::unique_lock lock(t.mutex);
      if (!t.changed.wait_for(lock, std::chrono::seconds(30), [&] { return t.released; })) {
        lock.unlock();
        t.release();
      }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (rig.state->exports().isRendering() && std::chrono::steady_clock::now() < until) {
      rig.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool releasedAtEnd = false;
    {
      std::lock_guard lock(t.mutex);
      releasedAtEnd = t.released;
    }
    EXPECT_FALSE(rig.state->exports().isRendering());
    EXPECT_TRUE(rig.state->statusLine().text().starts_with("Rendered ")) << rig.state->statusLine().text();
    EXPECT_FALSE(releasedAtEnd) << "the loop waited for the export's thread to wind down";
    {
      // The export's thread did keep something to free: the test held it.
      std::unique_lock lock(t.mutex);
      EXPECT_TRUE(t.changed.wait_for(lock, std::chrono::seconds(60), [&] { return t.entered; }));
    }
    t.release();
  }
  lateRelease.join();
}

// Quitting while a cancelled export's frame never returns: the quit goes
// ahead, the end of the run waits a short while for the frame and then
// leaves the export's thread behind, with no partial file left.
TEST(RenderLoop, QuitAfterEscDoesNotWaitForAFrameThatNeverReturns) {
  ASSERT_NE(renderContext(), nullptr);
  Rig rig;
  struct Release {
    ~Release() { gate().release(); }
  } releaseAtEnd;
  gate().reset();
  rig.gatedComp();
  rig.state->renderSettings().setRenderFormat(0); // H.264
  rig.state->renderSettings().setRenderFolder(rig.dir.file("out"));
  rig.state->exports().render();
  ASSERT_TRUE(rig.state->exports().isRendering()) << rig.state->statusLine().text();
  ASSERT_TRUE(gate().waitHolding()) << "the export never reached the gate";
  const int leftBefore = render::ExportRunner::leftBehindRunning();

  // Before Esc the quit is refused and says how to end the render.
  platform::Event quit;
  quit.kind = platform::Quit;
  rig.window.queue.push_back(quit);
  rig.frame();
  EXPECT_TRUE(rig.loop->running());
  EXPECT_EQ(rig.state->statusLine().text(), kRenderRunningMessage);

  rig.window.queue.push_back(keyDown(platform::Key::Escape));
  rig.frame();
  EXPECT_EQ(rig.state->statusLine().text(), "Render cancelled");
  ASSERT_TRUE(rig.state->exports().isRendering()) << "the held frame has not ended yet";
  rig.window.queue.push_back(quit);
  rig.frame();
  EXPECT_FALSE(rig.loop->running());

  // The end of the run, as the program's tear-down does it; the frame is
  // still held throughout.
  rig.loop.reset();
  rig.shell.reset();
  auto ending = std::async(std::launch::async, [&] { rig.state.reset(); });
  if (ending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    gate().release();
    ending.wait();
    FAIL() << "the state waited for the held frame";
  }
  EXPECT_TRUE(gate().waitHolding()) << "the frame was let go before the end";
  EXPECT_TRUE(rig.outputFiles().empty());
  EXPECT_EQ(render::ExportRunner::leftBehindRunning(), leftBefore + 1);
  EXPECT_NE(
      std::find(rig.logLines.begin(), rig.logLines.end(),
                "render: a frame of the cancelled export did not return; quitting without it"),
      rig.logLines.end());

  // Let go at last, the thread left behind ends on its own.
  gate().release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (render::ExportRunner::leftBehindRunning() > leftBefore &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(render::ExportRunner::leftBehindRunning(), leftBefore);
  EXPECT_TRUE(rig.outputFiles().empty());
}

} // namespace
} // namespace render_loop_test
} // namespace tarn::app
