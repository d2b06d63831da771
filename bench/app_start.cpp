// The program's start-up, each run a fresh process under the display the
// benchmark runs on (xvfb-run -a -s "-screen 0 1440x900x24" bench_app_start),
// with a private data folder:
// - launch to the first presented window: this program started as the real
//   program's entry (the same libraries, start-up and main loop), from the
//   spawn to the present of its first frame, against a plain SDL2 program of
//   the same build that opens a 1440 × 900 window and presents one painted
//   frame (bench_app_start_window). Target: within 1.3 ×, "x_plain_window".
// - a project of 5,000 solid layers in one 1920 × 1080 composition, from the
//   spawn of the program with the project to the first frame that shows a
//   viewer picture, against a process that loads the same file through the
//   libraries and renders its first frame in the view the program's viewer
//   drew that picture in (its size, scale and placement, which the program
//   reports along with its time). Target: within 1.2 ×, "x_load_render".
// Each iteration runs ours and then the anchor; the figures are the medians
// over the iterations, after one untimed run of each.
#include "app/shell/entry.h"
#include "app/state/app_state.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/thread_pool.h"
#include "core/io/project_file.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "effects/descriptions/descriptions.h"
#include "gfx/image.h"
#include "gpu/context.h"
#include "preview/preview.h"
#include "render/frame/renderer.h"
#include "services/services.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tarn;
namespace fs = std::filesystem;

constexpr int kLayers = 5000;
constexpr double kChildLimitSeconds = 120;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A child's report: the steady clock at the moment it measured and what it
// adds after it on the same line, then it ends at once (nothing of its
// tear-down is timed or waited for).
[[noreturn]] void reportAndEnd(int fd, const std::string& extra = {}) {
  const std::string line =
      std::to_string(monotonicNs()) + (extra.empty() ? "" : " ") + extra + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  std::_Exit(written ? 0 : 1);
}

// A view as one argument: size, scale, the six numbers of the transform and
// the three switches, each number exact.
std::string viewText(const render::View& view) {
  std::string text;
  const auto put = [&text](auto value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    if (!text.empty()) text += ',';
    text.append(buffer, end);
  };
  const core::Affine2D& m = view.transform;
  put(view.width);
  put(view.height);
  for (double x : {view.scale, m.a, m.b, m.c, m.d, m.e, m.f})
    put(x);
  for (bool on : {view.background, view.interactive, view.useProxies})
    put(on ? 1 : 0);
  return text;
}

// viewText's view; none when the text is not one.
std::optional<render::View> parseView(const std::string& text) {
  std::vector<double> numbers;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    double x = 0;
    const auto [next, error] = std::from_chars(p, end, x);
    if (error != std::errc() || !std::isfinite(x)) return std::nullopt;
    numbers.push_back(x);
    p = next;
    if (p < end && *p++ != ',') return std::nullopt;
  }
  if (numbers.size() != 12) return std::nullopt;
  const auto side = [](double x) {
    return x >= 1 && x <= gfx::kMaxImageSide && x == std::floor(x);
  };
  if (!side(numbers[0]) || !side(numbers[1]) || !(numbers[2] > 0)) return std::nullopt;
  render::View view;
  view.width = static_cast<std::int32_t>(numbers[0]);
  view.height = static_cast<std::int32_t>(numbers[1]);
  view.scale = numbers[2];
  view.transform = {numbers[3], numbers[4], numbers[5], numbers[6], numbers[7], numbers[8]};
  view.background = numbers[9] != 0;
  view.interactive = numbers[10] != 0;
  view.useProxies = numbers[11] != 0;
  return view;
}

fs::path selfPath() {
  return fs::read_symlink("/proc/self/exe");
}

// The interface fonts the build copied beside the benchmarks.
std::string fontsDir() {
  return (selfPath().parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

// --- children -------------------------------------------------------------

// The view of the picture the viewer shows: a live picture keeps the one it
// was drawn for; a picture from the frame cache was asked at its level's.
render::View shownView(const app::AppState& state) {
  const app::Preview* preview = state.engines().preview();
  if (!preview) return {};
  if (preview->liveRecord().image) return preview->liveRecord().view;
  return preview->outputView(preview->displayedKey().level);
}

// As `main` runs the program; with a project, the report waits for the first
// frame in which the viewer showed a picture, and adds the view it was drawn
// in.
int programChild(int fd, const std::string& project) {
  effects::installEffectDescriber();
  std::vector<std::string> args = {selfPath().string()};
  if (!project.empty()) args.push_back(project);
  app::ProgramOptions options;
  options.instanceStem = "tarn-bench-start-" + std::to_string(getpid());
  options.fontsDir = fontsDir();
  const bool waitForPicture = !project.empty();
  options.afterIteration = [fd, waitForPicture](app::ProgramFrame& frame) {
    if (!frame.painted) return;
    if (!waitForPicture) reportAndEnd(fd);
    if (frame.state.paintCounters().framesShown() > 0)
      reportAndEnd(fd, viewText(shownView(frame.state)));
  };
  return app::runProgram(args, std::move(options));
}

// The same project through the libraries alone: loaded, then its first frame
// rendered in the view given (as viewText wrote it).
int loadRenderChild(int fd, const std::string& path, const std::string& viewArgument) {
  const std::optional<render::View> view = parseView(viewArgument);
  if (!view) {
    std::fprintf(stderr, "not a view: %s\n", viewArgument.c_str());
    return 1;
  }
  // The services the program renders with: its clock, log and row splitting.
  services::Services runtime;
  runtime.log = &core::logLine;
  runtime.clock = &core::steadyClock();
  runtime.rows = [](int count, const std::function<void(int, int)>& body) {
    core::parallelForRows(count, body);
  };
  services::installServices(std::move(runtime));
  effects::installCatalogue();
  auto context = gpu::Context::create(nullptr);
  if (!context) return 1;
  core::Project project;
  std::string error;
  if (!core::loadProject(path, project, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const core::Item* comp = nullptr;
  for (const core::Item& item : project.items)
    if (item.comp()) {
      comp = &item;
      break;
    }
  if (!comp) return 1;
  render::Renderer renderer(*context);
  const render::FrameResult result = renderer.render(core::sceneFrame(project, comp->id, 0), *view);
  if (!result.image) return 1;
  reportAndEnd(fd);
}

// --- the parent -------------------------------------------------------------

// A data folder of the benchmark's own, for every child.
const fs::path& dataFolder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("tarn-bench-start-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  const std::string data = dataFolder().string();
  const char* const privateNames[] = {"HOME",          "XDG_CACHE_HOME",
                                      "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                      "LOCALAPPDATA",  "XDG_RUNTIME_DIR"};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(privateNames), std::end(privateNames), name) == std::end(privateNames))
      env.push_back(entry);
  }
  for (const char* name : privateNames)
    env.push_back(std::string(name) + "=" + data);
  return env;
}

// Seconds from the spawn of `argv` (with the report's descriptor put in
// place of "{fd}") to the time the child reported; negative when it ended or
// hung without a report. `added` gets what the report has after its time.
double timeChild(std::vector<std::string> argv, std::string* added = nullptr) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  for (std::string& a : argv)
    if (a == "{fd}") a = std::to_string(ends[1]);
  std::vector<char*> args;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const long long start = monotonicNs();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    return -1;
  }
  std::string text;
  pollfd wait{ends[0], POLLIN, 0};
  const long long deadline = start + static_cast<long long>(kChildLimitSeconds * 1e9);
  while (text.find('\n') == std::string::npos) {
    const long long left = (deadline - monotonicNs()) / 1000000;
    if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) break;
    char buffer[64];
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(ends[0]);
  const bool reported = text.find('\n') != std::string::npos;
  if (!reported) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!reported) return -1;
  if (added) {
    const std::string line = text.substr(0, text.find('\n'));
    const std::size_t space = line.find(' ');
    *added = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return static_cast<double>(std::atoll(text.c_str()) - start) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Ours, then the anchor with what ours added to its report in place of
// "{ours}"; returns both times, negative when either ended without a report.
std::pair<double, double> timePair(const std::vector<std::string>& ours,
                                   std::vector<std::string> anchor) {
  std::string added;
  const double a = timeChild(ours, &added);
  if (a < 0) return {a, -1};
  std::replace(anchor.begin(), anchor.end(), std::string("{ours}"), added);
  return {a, timeChild(anchor)};
}

// Ours and the anchor in turn, once untimed, then once per iteration.
void runAgainst(benchmark::State& bench, const std::vector<std::string>& ours,
                const std::vector<std::string>& anchor, const char* anchorName) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    bench.SkipWithError("no display: run it under xvfb-run");
    return;
  }
  if (const auto [a, b] = timePair(ours, anchor); a < 0 || b < 0) {
    bench.SkipWithError("a child process ended without its report");
    return;
  }
  std::vector<double> mine, theirs;
  for (auto _ : bench) {
    const auto [a, b] = timePair(ours, anchor);
    if (a < 0 || b < 0) {
      bench.SkipWithError("a child process ended without its report");
      return;
    }
    mine.push_back(a);
    theirs.push_back(b);
    bench.SetIterationTime(a);
  }
  bench.counters["ours_ms"] = median(mine) * 1e3;
  bench.counters[std::string(anchorName) + "_ms"] = median(theirs) * 1e3;
  bench.counters[std::string("x_") + anchorName] = median(mine) / median(theirs);
}

void BM_LaunchToFirstWindow(benchmark::State& bench) {
  runAgainst(bench, {selfPath().string(), "--program-child", "{fd}"},
             {TARN_BENCH_PLAIN_WINDOW, "{fd}"}, "plain_window");
}
BENCHMARK(BM_LaunchToFirstWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One composition of `layers` solids of assorted sizes and colours, each on a
// solid item of its own, saved where the children read it.
fs::path bigProject(int layers) {
  core::Project project;
  core::CompData comp;
  comp.duration = 60 * core::kTicksPerSecond;
  for (int i = 0; i < layers; ++i) {
    const core::ObjectId source = project.nextId++;
    const float shade = static_cast<float>(i % 97) / 97.0f;
    core::Item item{source, "Solid " + std::to_string(i + 1), 0,
                    core::SolidData{core::Color{shade, 1 - shade, 0.5f, 1}, 40 + (i * 37) % 400,
                                    30 + (i * 53) % 300}};
    project.items.push_back(item);
    core::Layer layer;
    layer.id = project.nextId++;
    layer.name = item.name;
    layer.kind = core::LayerKind::Solid;
    layer.source = source;
    layer.out = comp.duration;
    layer.sourceOut = comp.duration;
    comp.layers.push_back(std::move(layer));
  }
  project.items.push_back(core::Item{project.nextId++, "Main Comp", 0, comp});
  const fs::path path = dataFolder() / "Five thousand layers.tarn";
  std::string error;
  if (!core::saveProject(project, path, &error)) return {};
  return path;
}

void BM_BigProjectToFirstViewerFrame(benchmark::State& bench) {
  effects::installCatalogue();
  const fs::path project = bigProject(kLayers);
  if (project.empty()) {
    bench.SkipWithError("the project could not be saved");
    return;
  }
  runAgainst(bench, {selfPath().string(), "--program-child", "{fd}", project.string()},
             {selfPath().string(), "--load-render-child", "{fd}", project.string(), "{ours}"},
             "load_render");
}
BENCHMARK(BM_BigProjectToFirstViewerFrame)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--program-child") == 0)
    return programChild(std::atoi(argv[2]), argc >= 4 ? argv[3] : "");
  if (argc >= 5 && std::strcmp(argv[1], "--load-render-child") == 0)
    return loadRenderChild(std::atoi(argv[2]), argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(dataFolder(), ignored);
  return 0;
}
