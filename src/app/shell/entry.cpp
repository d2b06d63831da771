#include "app/shell/entry.h"

#include "app/shell/cache_cleanup.h"
#include "app/shell/key_commands.h"
#include "app/shell/main_loop.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/native_messages.h"
#include "app/shell/native_plugins.h"
#include "app/shell/ofx_effect_messages.h"
#include "app/shell/program_window.h"
#include "app/shell/state_shell_host.h"
#include "app/shell/update_check.h"
#include "app/shell/window_present.h"
#include "app/state/action_journal.h"
#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/state/library_operations.h"
#include "app/viewer/viewer_panel.h"
#include "audio/player.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/thread_pool.h"
#include "core/io/project_file.h"
#include "effects/catalog/catalogue.h"
#include "effects/tracer.h"
#include "gpu/context.h"
#include "media/codec_libraries.h"
#include "platform/crash.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "platform/log.h"
#include "platform/quit_signals.h"
#include "platform/system.h"
#include "platform/window.h"
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/discovery.h"
#include "plugins/ofx/effect.h"
#include "plugins/ofx/messages.h"
#include "plugins/qlx/packages.h"
#include "preview/preview.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/model_assets.h"
#include "render/engine3d/scene_engine.h"
#include "render/frame/renderer.h"
#include "services/services.h"
#include "text/font_library.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/painter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarn::app {
namespace {

constexpr const char* kProduct = "Tarn Orrery Lite";
constexpr const char* kFontsMissing = "Fonts are missing next to the executable (assets/fonts).";

// The record the renderer, the exporter and the text services run on, with
// the font library they share: installed once per process, before the
// first of them starts, and kept to its end.
void installProcessServices() {
  static render::FontLibrary fonts;
  static const bool installed = [] {
    services::Services runtime;
    runtime.log = &core::logLine;
    runtime.clock = &core::steadyClock();
    runtime.fonts = &fonts;
    runtime.rows = [](int count, const std::function<void(int, int)>& body) {
      core::parallelForRows(count, body);
    };
    return services::installServices(std::move(runtime));
  }();
  (void)installed;
}

// The process's services, the effect rows, the interface fonts and the
// renderer's hooks; false when a font is missing.
bool installBeforeFirstPaint(const std::string& fontsDir, const std::string& cacheBase) {
  installProcessServices();
  // The built-in effect rows, before any plug-in host would add its own:
  // without them no effect can be added, shown or rendered.
  effects::installCatalogue();
  if (!ui::loadUiFonts(fontsDir)) return false;
  render::FontLibrary::install();
  effects::installTracer();
  // The 3D engine's folders, the hooks that list a model file's materials and
  // the built-in presets, and the engine every renderer (preview, export,
  // scripts) draws 3D layers with.
  render::setAssetsDirectory(platform::basePath() + "assets/");
  render::setCacheDirectory(cacheBase);
  render::installModelMaterials();
  render::installAssetPresets();
  render::installSceneEngine();
  return true;
}

// Start-up work on a thread of its own, joined by finish (or on any way out).
class StartWorker {
public:
  explicit StartWorker(std::function<bool()> work)
      : thread_([this, work = std::move(work)] {
          try {
            ok_ = work();
          } catch (const std::exception& e) {
            platform::log(std::string("start-up: ") + e.what());
          } catch (...) {
            platform::log("start-up: unknown error");
          }
        }) {}
  ~StartWorker() { finish(); }
  StartWorker(const StartWorker&) = delete;
  StartWorker& operator=(const StartWorker&) = delete;

  // Waits for the work; its answer, false when it threw.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return ok_;
  }

private:
  bool ok_ = false;
  std::thread thread_;
};

// A start-up that cannot go on ends without the log's closing line, yet its
// hang watchdog must stop: a watchdog thread left running at exit would end
// the process with an abort instead of the exit code.
void endWithoutClosingLine(const ProgramOptions& options, const std::string& text);

void showError(const ProgramOptions& options, const std::string& text) {
  // Also on the error stream: without a display the box cannot show.
  std::fprintf(stderr, "%s: %s\n", kProduct, text.c_str());
  if (options.errorBox)
    options.errorBox(kProduct, text);
  else
    platform::showErrorBox(kProduct, text);
}

void endWithoutClosingLine(const ProgramOptions& options, const std::string& text) {
  platform::disarmLog();
  showError(options, text);
}

} // namespace

std::vector<std::string> commandLineUtf8() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string executablePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

std::string executableFolder() {
  const std::string path = executablePath();
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool isDescribeChild(const std::vector<std::string>& args) {
  return args.size() >= 4 && args[1] == "--ofx-describe";
}

std::string startProject(const std::vector<std::string>& files) {
  if (files.size() != 1) return {};
  const std::string& only = files.front();
  return only.size() >= 6 && only.ends_with(".tarn") ? only : std::string();
}

StartFiles openStartFiles(ShellHost& state, std::vector<std::string> files,
                          ReadAhead readAhead) {
  StartFiles out;
  if (files.size() == 1) {
    const std::string& only = files.front();
    if (!startProject(files).empty()) {
      if (readAhead.path == only)
        state.shell().openReadAhead(std::move(readAhead));
      else
        state.project().openPath(only, {});
      out.files = std::move(files);
      return out;
    }
    if (only.size() >= 9 && only.ends_with(".qlayers")) {
      out.pendingLayerFile = only;
      return out;
    }
    if ((only.size() >= 7 && only.ends_with(".tarnx")) ||
        (only.size() >= 5 && only.ends_with(".qlx"))) {
      out.pendingPackage = only;
      return out;
    }
  }
  if (!files.empty()) state.importFiles(files);
  out.files = std::move(files);
  return out;
}

int runProgram(const std::vector<std::string>& args, ProgramOptions options) {
  // 1. The describe child ends before anything is set up.
  if (isDescribeChild(args)) return options.describeOfx ? options.describeOfx(args[2], args[3]) : 2;

  // 2. to 4. The hand-over, then this instance's own channel.
  const std::string exePath = executablePath();
  const std::string stem = options.instanceStem.empty()
                               ? fileStem(exePath.empty() ? "TarnOrreryLite" : exePath)
                               : options.instanceStem;
  if (args.size() >= 2 &&
      platform::InstancePipe::send(stem, std::vector<std::string>(args.begin() + 1, args.end())))
    return 0;
  auto channel = platform::InstancePipe::start(stem);

  // 5. to 7. The run log (with the hang watchdog) and the process's services.
  const std::string dataDir = platform::appDataDir();
  platform::startLog(dataDir + "logs");
  // A logout, a shutdown or a kill asks the main loop to end the run.
  platform::listenForQuitSignals();
  platform::raiseTimerResolution();
  platform::log(std::string(kProduct) + " " + TARN_VERSION);
  // 8. The OpenFX plug-ins, described by children of this program, unless
  // TARN_NO_OFX is set. 9. The native plug-ins, unless TARN_NO_QLX is set.
  // The built-in rows go in before the plug-ins' rows.
  if (!std::getenv("TARN_NO_OFX")) {
    effects::installCatalogue();
    ofx::startUp(exePath, dataDir);
  }
  if (!std::getenv("TARN_NO_QLX")) {
    effects::installCatalogue();
    startNativePlugins(dataDir, platform::userProductDir());
  }

  // The fonts, the effect rows and the renderer's hooks touch neither the
  // window nor the display: they are made on a thread of their own while the
  // window and its device come up, and are all in place before anything
  // measures, shows or renders.
  const std::string fontsDir =
      options.fontsDir.empty() ? platform::basePath() + "assets/fonts/" : options.fontsDir;
  const char* localAppData = std::getenv("LOCALAPPDATA");
  const std::string cacheBase = localAppData && *localAppData
                                    ? std::string(localAppData) + "/Tarn Works/Tarn Orrery Lite/"
                                    : dataDir;
  // The project given on the command line is read on that thread after
  // them (its reading needs the effect rows and the text services), while
  // the window comes up and the state is made.
  const std::vector<std::string> startFiles(args.begin() + std::min<std::size_t>(1, args.size()),
                                            args.end());
  const std::string readAheadPath = startProject(startFiles);
  std::promise<bool> installedPromise;
  std::future<bool> installed = installedPromise.get_future();
  ReadAhead readAhead;
  StartWorker fontsAndTables([&] {
    bool ok = false;
    try {
      ok = installBeforeFirstPaint(fontsDir, cacheBase);
    } catch (...) {
      installedPromise.set_value(false);
      throw;
    }
    installedPromise.set_value(ok);
    if (ok && !readAheadPath.empty()) {
      ReadAhead read;
      read.ok = core::loadProject(readAheadPath, read.project, &read.error);
      read.path = readAheadPath;
      readAhead = std::move(read);
    }
    return ok;
  });
  // The subpixel order of the system's font settings, read on a thread of
  // its own: the font configuration takes milliseconds to load.
  int fontSmoothing = 0;
  StartWorker smoothing([&fontSmoothing] {
    fontSmoothing = platform::fontSmoothing();
    return true;
  });

  // 10. to 14. The window and the GPU context.
  std::string error;
  auto window = platform::Window::create(kProduct, 1440, 900, &error);
  if (!window) {
    fontsAndTables.finish();
    endWithoutClosingLine(options, error);
    channel->stop();
    return 1;
  }
  gpu::setShaderCacheDir(cacheBase + "ShaderCache");
  const gpu::WindowHandles handles = windowHandles(*window);
  const auto deviceStart = std::chrono::steady_clock::now();
  auto context = gpu::Context::create(&handles, &error);
  if (!context) {
    fontsAndTables.finish();
    endWithoutClosingLine(options, error);
    window.reset();
    channel->stop();
    return 1;
  }
  ofx::setContext(context.get());
  struct OfxContextScope {
    ~OfxContextScope() { ofx::setContext(nullptr); }
  } ofxContextScope;
  if (const gpu::PipelineCache* cache = context->pipelineCache())
    platform::log("gpu: device " +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - deviceStart)
                                     .count()) +
                  " ms, shader cache in " + cache->folder());

  // 15. to 17. Interface fonts, the text services and the renderer's hooks,
  // made meanwhile.
  if (!installed.get()) {
    endWithoutClosingLine(options, kFontsMissing);
    context.reset();
    window.reset();
    channel->stop();
    return 1;
  }

  // 18. to 24. The window surface, the state with its preview, the clean-up.
  int pixelWidth = 0, pixelHeight = 0;
  window->sizeInPixels(pixelWidth, pixelHeight);
  WindowFrames frames(*context, pixelWidth, pixelHeight);
  smoothing.finish();
  frames.surface().pixelGeometry = fontSmoothing == 1   ? gpu::PixelGeometry::RgbHorizontal
                                   : fontSmoothing == 2 ? gpu::PixelGeometry::BgrHorizontal
                                                        : gpu::PixelGeometry::Unknown;
  // The project library's files, kept for as long as the state that uses them.
  LibraryStore library;
  AppStateServices stateServices;
  stateServices.store = &library;
  stateServices.thumbnailVideo = options.openVideo;
  // The sound device opens after the first picture is on screen; until then
  // nothing plays.
  stateServices.noSound = true;
  // What the program runs on, lent to the state for its whole life.
  StartUp startUp{context.get(), window.get(), executableFolder()};
  auto state = std::make_unique<AppState>(std::move(stateServices));
  const Lend<StartUp> lentStartUp = state->lend(startUp);
  // Readers of the run's own opener serve the pictures the window's thread
  // asks for through one renderer lent for the run.
  std::unique_ptr<render::Renderer> ownReaders;
  if (options.openVideo) {
    ownReaders = std::make_unique<render::Renderer>(*context, services::currentServices(),
                                                    options.openVideo);
    state->engines().lendMainRenderer(ownReaders.get());
  }
  makeProxies(*state);
  Preview::Services previewServices;
  previewServices.ofxBinaries = [] { return ofx::installedBinaries(); };
  makePreview(*state, std::move(previewServices));
  installOfxEffectMessages();
  auto shell = std::make_unique<StateShellHost>(*state);
  state->resetToMainComp();
  // The run opens on the start page; a project given below leaves it.
  state->dialogs().setProjectClosed(true);

  // The project's reading ahead ends before the window is made: nothing
  // else reads the effect rows meanwhile.
  fontsAndTables.finish();

  // 26. to 29. The host with the window as its root, its hooks, the settings.
  ProgramWindow loopWindow(*window);
  auto host = std::make_unique<ui::Host>(&loopWindow);
  auto mainWindow = std::make_unique<MainShellWindow>(*state, std::filesystem::path(), shell.get(),
                                                      options.updateFetcher);
  MainShellWindow* main = mainWindow.get();
  host->setRoot(std::move(mainWindow));
  // Sized now, as the loop sizes it every frame: a dialog that the start
  // files open (the autosave offer) is centred in the window.
  const float density = std::max(window->pixelDensity(), 0.01f);
  host->resize(float(pixelWidth) / density, float(pixelHeight) / density);
  host->paintHook = [main](ui::Painter& painter) { main->paintOverlays(painter); };
  shell->loadShortcuts();
  StateShellHost* shellPtr = shell.get();
  host->keyHook = [shellPtr](const ui::KeyEvent& key) {
    return dispatchKeyCommand(*shellPtr, key);
  };
  main->loadSettings();
  // 25. Files from the command line, the project among them as read ahead.
  // Opened once the window's services are in: an autosave newer than the
  // project is offered here as for any other open, and a later save would
  // otherwise hide it for good.
  StartFiles start = openStartFiles(*shell, startFiles, std::move(readAhead));
  // 30. to 37. The update check, the script types and the journal's start
  // come after the first picture (below).
  main->settingsWritable = true;
  main->window().setSettingsEnabled(true);
  state->updateWindowTitle();

  AppState& stateRef = *state;
  StateShellHost& shellRef = *shell;
  ui::Host& hostRef = *host;
  // Owned rather than left to run on its own: it stops between two removals
  // when the run ends first.
  std::unique_ptr<CacheCleanup> cleanup;
  // The codec libraries open on a worker once the first picture is shown, so
  // the first import or clip does not wait for them on this thread.
  std::unique_ptr<StartWorker> codecLibraries;
  std::uint64_t frameIndex = 0;
  // What the first picture does not need: the sound device, the cache
  // clean-up, the codec libraries, the update check, the script types and
  // the journal. They wait for the viewer's first picture too, at most two
  // seconds after the first present, as they would take the processor from
  // its render.
  constexpr double kStartWorkWait = 2.0;
  std::optional<double> firstPresent;
  bool startWorkDone = false;
  const auto startWorkAfterFirstPicture = [&] {
    if (startWorkDone || !firstPresent) return;
    const render::RenderThread* renderThread =
        stateRef.engines().preview() ? stateRef.engines().preview()->renderThread() : nullptr;
    if (renderThread && renderThread->busy() &&
        stateRef.clock().now() - *firstPresent < kStartWorkWait)
      return;
    startWorkDone = true;
    stateRef.engines().openSound();
    cleanup = std::make_unique<CacheCleanup>(cacheCleanupTask(dataDir, loadRecent()));
    codecLibraries = std::make_unique<StartWorker>([] {
      std::string why;
      if (!media::loadCodecLibraries(&why)) platform::log("media: " + why);
      return true;
    });
    main->updates().check(shellRef, false);
    stateRef.scriptFiles().writeScriptTypes();
    stateRef.journal().start();
  };
  const MainLoop* running = nullptr;

  // What the loop reaches beyond the state and the window, as the program
  // wires it.
  struct Wiring {
    AppState& state;
    StateShellHost& shell;
    ui::Host& host;
    MainShellWindow& main;
    platform::InstancePipe& channel;
    const ProgramOptions& options;
    platform::Window& window;
    ProgramWindow& loopWindow;
    const MainLoop*& running;
    std::uint64_t& frameIndex;
    std::optional<double>& firstPresent;
    const decltype(startWorkAfterFirstPicture)& startWork;
  };
  struct ProgramSeams final : LoopSeams {
    explicit ProgramSeams(const Wiring& wiring) : w(wiring) {}
    Wiring w;

    // The state's clock: its autosave and status times compare with the loop's.
    double now() override { return w.state.clock().now(); }
    void sleep(double seconds) override { platform::sleepSeconds(seconds); }
    void heartbeat() override { platform::heartbeat(); }
    platform::MemoryUsage memory() override { return platform::memoryUsage(); }
    std::vector<std::string> takeReceived() override { return w.channel.takeReceived(); }
    void afterPresent() override {
      if (!w.firstPresent) w.firstPresent = w.state.clock().now();
    }
    void afterIteration() override {
      if (w.options.afterIteration && w.running) {
        ProgramFrame frame{w.frameIndex++, w.running->counters().lastPainted,
                           w.window,       w.loopWindow,
                           w.state,        w.shell,
                           w.host,         w.running->counters()};
        w.options.afterIteration(frame);
      }
      w.startWork();
    }
    // A new picture alone repaints the viewer's panel.
    gfx::Rect pictureArea() override {
      const ui::Widget* viewer = w.main.window().viewerPanel();
      return viewer && viewer->visible ? viewer->bounds : gfx::Rect{};
    }
    std::vector<gfx::Rect> playheadAreas() override { return w.main.window().playheadAreas(); }
    void beforePaint(PaintKind kind) override {
      // The viewer fits and asks for its picture in the layout this paint
      // shows; a moved playhead asks for the new time's.
      if (kind == PaintKind::Whole) w.main.window().settleStartPage();
      if (ViewerPanel* viewer = w.main.window().viewer())
        viewer->beforePaint(kind != PaintKind::Picture);
    }
    std::vector<PluginHostMessage> takeOfxMessages() override {
      std::vector<PluginHostMessage> out;
      for (ofx::HostMessage& m : ofx::takeMessages())
        out.push_back({m.owner != 0, std::move(m.plugin), std::move(m.kind), std::move(m.text)});
      return out;
    }
    std::vector<PluginHostMessage> takeNativeMessages() override {
      return app::takeNativeMessages();
    }
    std::vector<std::string> changedLibraries() override { return qlx::rebuiltLibraries(); }
    std::vector<ParamChange> takeOfxParamChanges() override {
      std::vector<ParamChange> out;
      for (ofx::ParamChange& c : ofx::takeParamChanges())
        out.push_back({c.effect, std::move(c.key), std::move(c.value)});
      return out;
    }
    // The loop tells the journal of every new project and every undo step.
    void startJournal() override { w.state.journal().start(); }
    void appendJournal(const std::string& step) override { w.state.journal().step(step); }
    void pollUpdates() override { w.main.updates().poll(w.shell, w.host); }
    int quitSignal() override { return platform::quitSignal(); }
  };
  ProgramSeams seams({stateRef, shellRef, hostRef, *main, *channel, options, *window, loopWindow,
                      running, frameIndex, firstPresent, startWorkAfterFirstPicture});
  MainLoop::Start loopStart;
  loopStart.pendingPackage = std::move(start.pendingPackage);
  loopStart.pendingLayerFile = std::move(start.pendingLayerFile);
  loopStart.quiet = start.files.empty();
  {
    MainLoop loop(*shell, *host, loopWindow, frames, seams, std::move(loopStart));
    running = &loop;
    loop.run();
    running = nullptr;
  }

  // The tear-down, in its order.
  main->saveSettings();
  state->saveTabs();
  cleanup.reset();
  codecLibraries.reset();
  platform::endLog();
  host.reset();
  start.files.clear();
  shell.reset();
  state->engines().lendMainRenderer(nullptr);
  ownReaders.reset();
  state.reset();
  context.reset();
  window.reset();
  channel->stop();
  return 0;
}

} // namespace tarn::app
