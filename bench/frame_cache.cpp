// The frame caches on rendered-looking frames (gradients, grain and lines of
// small glyph-like marks) at 1080p and 4K: the disk cache's store and load
// beside zstd alone on the same bytes, the load latency as the preview sees
// it, the scan of a full cache folder, and playback from RAM.
#include "audio/library.h"
#include "core/base/thread_pool.h"
#include "core/document/document.h"
#include "core/scene/scene_frame.h"
#include "preview/disk_frame_cache.h"
#include "preview/preview.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opaque premultiplied RGBA8: two gradients, grain, and rows of 6 × 9 marks
// with gaps, as text lines leave on a frame.
render::CachedFrameRef renderedLooking(int w, int h) {
  auto frame = render::CachedFrame::make(w, h);
  std::uint8_t* p = frame->data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, p += 4) {
      const unsigned hash = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
      const int grain = int((hash >> 9) % 9) - 4;
      const bool textRow = (y / 14) % 6 == 2 && (y % 14) < 9;
      const bool mark = textRow && (x / 8) % 9 != 8 && (hash >> 3) % 5 != 0 && x % 8 < 6;
      const int r = mark ? 240 : 30 + x * 160 / w + grain;
      const int g = mark ? 238 : 40 + y * 120 / h + grain;
      const int b = mark ? 230 : 90 + (x + y) * 60 / (w + h) + grain;
      p[0] = std::uint8_t(std::clamp(r, 0, 255));
      p[1] = std::uint8_t(std::clamp(g, 0, 255));
      p[2] = std::uint8_t(std::clamp(b, 0, 255));
      p[3] = 255;
    }
  return frame;
}

const render::CachedFrameRef& frameOf(int w) {
  static render::CachedFrameRef hd = renderedLooking(1920, 1080);
  static render::CachedFrameRef uhd = renderedLooking(3840, 2160);
  return w == 1920 ? hd : uhd;
}

// A private folder under the system's temporary folder, gone afterwards.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarn-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

constexpr std::uint64_t kLots = std::uint64_t{1} << 42;

// zstd alone with the cache's settings, its context reused from run to run.
class ZstdAlone {
public:
  explicit ZstdAlone(std::size_t bytes) : out_(ZSTD_compressBound(bytes)) {
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1);
  }
  ~ZstdAlone() {
    ZSTD_freeCCtx(cctx_);
    ZSTD_freeDCtx(dctx_);
  }
  ZstdAlone(const ZstdAlone&) = delete;
  ZstdAlone& operator=(const ZstdAlone&) = delete;
  std::size_t compress(const render::CachedFrame& frame) {
    packed_ = ZSTD_compress2(cctx_, out_.data(), out_.size(), frame.data(), frame.byteSize());
    benchmark::DoNotOptimize(out_.data());
    return packed_;
  }
  // The last compressed bytes written as the cache writes a file: a
  // temporary file in `folder`, then renamed over `name`.
  void write(const fs::path& folder, const std::string& name) {
    const fs::path temporary = folder / (name + ".tmp");
    if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
      std::fwrite(out_.data(), 1, packed_, file);
      std::fclose(file);
      std::error_code ec;
      fs::rename(temporary, folder / name, ec);
    }
  }
  void decompress(const std::vector<char>& packed, std::vector<std::uint8_t>& into) {
    ZSTD_decompressDCtx(dctx_, into.data(), into.size(), packed.data(), packed.size());
    benchmark::DoNotOptimize(into.data());
  }

private:
  ZSTD_CCtx* cctx_ = ZSTD_createCCtx();
  ZSTD_DCtx* dctx_ = ZSTD_createDCtx();
  std::vector<std::uint8_t> out_;
  std::size_t packed_ = 0;
};

// Waits for the cache's worker without taking a core from it: on a busy
// machine a spinning waiter competes with the very thread it waits for.
template <class F> void waitUntil(F done) {
  while (!done())
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// range(0): frame width (1920 or 3840). Store: from `store` to the file
// being indexed; in the same iteration, so that all meet the same load,
// zstd's compression of the same bytes alone (the anchor) and the writing
// of those compressed bytes to a file of the same folder alone: the part of
// a store that waits on the disk, which other processes' writes slow down.
void BM_DiskStore(benchmark::State& state) {
  const auto& frame = frameOf(int(state.range(0)));
  ZstdAlone zstd(frame->byteSize());
  Folder folder;
  render::DiskFrameCache cache(folder.path.string(), kLots, 0, nullptr);
  std::int64_t n = 0;
  std::size_t packed = zstd.compress(*frame);
  double ours = 0, anchor = 0, written = 0;
  for (auto _ : state) {
    const render::FrameKey key{1, 0, n++, 7};
    const auto start = Clock::now();
    cache.store(key, 1, frame);
    waitUntil([&] { return cache.entry(render::DiskFrameKey(key, 1)).has_value(); });
    const double s = secondsSince(start);
    const auto anchorStart = Clock::now();
    packed = zstd.compress(*frame);
    const auto writeStart = Clock::now();
    zstd.write(folder.path, "anchor-" + std::to_string(n));
    written += secondsSince(writeStart);
    anchor += std::chrono::duration<double>(writeStart - anchorStart).count();
    ours += s;
    state.SetIterationTime(s);
  }
  const double count = double(std::max<std::int64_t>(1, state.iterations()));
  state.counters["zstd_ms"] = anchor / count * 1e3;
  state.counters["write_ms"] = written / count * 1e3;
  state.counters["ratio_vs_zstd"] = anchor > 0 ? ours / anchor : 0;
  state.counters["MB_on_disk"] = double(packed) / 1e6;
  cache.clear();
}

// Load: from `requestLoad` to `takeLoaded` giving the frame; in the same
// iteration, zstd's decompression of the same file's bytes alone. The
// latency's median and 99th percentile.
void BM_DiskLoad(benchmark::State& state) {
  const auto& frame = frameOf(int(state.range(0)));
  Folder folder;
  const render::FrameKey key{1, 0, 0, 7};
  {
    render::DiskFrameCache cache(folder.path.string(), kLots, 0, nullptr);
    cache.store(key, 1, frame);
    waitUntil([&] { return cache.frameCount() == 1; });
  }
  render::DiskFrameCache cache(folder.path.string(), kLots, 0, nullptr);
  std::ifstream in(cache.pathOf(render::DiskFrameKey(key, 1)), std::ios::binary);
  std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<char> packed(file.begin() + render::DiskFrameCache::kHeaderBytes, file.end());
  std::vector<std::uint8_t> out(frame->byteSize());
  ZstdAlone zstd(frame->byteSize());
  std::vector<double> samples;
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    cache.requestLoad(key, 1, {frame->width, frame->height});
    std::vector<render::LoadedFrame> loaded;
    waitUntil([&] {
      loaded = cache.takeLoaded();
      return !loaded.empty();
    });
    const double s = secondsSince(start);
    const auto anchorStart = Clock::now();
    zstd.decompress(packed, out);
    anchor += secondsSince(anchorStart);
    ours += s;
    samples.push_back(s);
    state.SetIterationTime(s);
    if (!loaded[0].frame) state.SkipWithError("the frame did not load");
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["median_ms"] = median * 1e3;
  state.counters["p99_ms"] = p99 * 1e3;
  state.counters["zstd_ms"] = anchor / double(samples.size()) * 1e3;
  state.counters["ratio_vs_zstd"] = anchor > 0 ? ours / anchor : 0;
}

// Opening a cache folder of 10,000 frame files: listing, parsing, ordering
// by age and the first trim.
void BM_OpenScan10000(benchmark::State& state) {
  Folder folder;
  const char bytes[20] = {'Q', 'F', 'C', '1'};
  for (int i = 0; i < 10000; ++i) {
    const render::DiskFrameKey key(render::FrameKey{1, 0, i, 0xab}, 1);
    std::ofstream((folder.path / render::DiskFrameCache::fileName(key)).string(), std::ios::binary)
        .write(bytes, sizeof bytes);
  }
  std::size_t count = 0;
  for (auto _ : state) {
    render::DiskFrameCache cache(folder.path.string(), kLots, 0, nullptr);
    count = cache.frameCount();
  }
  state.counters["files"] = double(count);
}

// A host over one document with a 60/1 composition of one solid.
class BenchHost : public app::PreviewHost {
public:
  core::Document doc;
  core::ObjectId comp;
  std::int64_t playhead = 0;
  bool isPlaying = false;
  std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  audio::Library library;

  BenchHost(int w, int h, std::int64_t frames) {
    comp = doc.createComp("Main", w, h, {60, 1}, frames * core::kTicksPerSecond / 60, {0, 0, 0, 1},
                          0, false);
    doc.addSolid(comp, "Solid", {0.2, 0.4, 0.8, 1}, {w / 2.0, h / 2.0}, 0);
  }
  core::ObjectId activeComp() const override { return comp; }
  std::int64_t playheadFrame() const override { return playhead; }
  void setPlayheadFrame(std::int64_t f) override { playhead = f; }
  bool playing() const override { return isPlaying; }
  void setPlaying(bool on) override { isPlaying = on; }
  int resolutionLevel() const override { return 0; }
  bool adaptiveResolution() const override { return false; }
  bool transparencyGrid() const override { return false; }
  bool useProxies() const override { return false; }
  std::int64_t documentRevision() const override { return doc.revision(); }
  int undoGroupDepth() const override { return 0; }
  gpu::Context* gpuContext() override { return context.get(); }
  audio::Player* audioPlayer() override { return nullptr; }
  std::int64_t audioPlanRevision() const override { return 0; }
  void setAudioPlanRevision(std::int64_t) override {}
  audio::Library& audioSources() override { return library; }
  std::pair<std::int64_t, std::int64_t> playRange() const override { return {0, frameCount()}; }
  std::int64_t frameCount() const override {
    return doc.project.findComp(comp)->duration * 60 / core::kTicksPerSecond;
  }
  std::pair<std::int32_t, std::int32_t> frameRate() const override { return {60, 1}; }
  core::Time frameToTime(std::int64_t f) const override { return f * core::kTicksPerSecond / 60; }
  core::Time currentTime() const override { return frameToTime(playhead); }
  bool isRendering() const override { return false; }
  void setStatus(std::string) override {}
  void clearRendererCaches() override {}
  void showRigAtRest(core::SceneFrame&) const override {}
};

// The viewer's 1:1 blit: premultiplied sRGB RGBA8 into the window's BGRA8,
// red and blue swapped a pixel word at a time.
void blitBgra(const gfx::Image& picture, std::vector<std::uint32_t>& window) {
  const gfx::Pixels& px = picture.pixels();
  const std::size_t n = std::size_t(picture.width()) * std::size_t(picture.height());
  window.resize(n);
  const auto* s = reinterpret_cast<const std::uint8_t*>(px.bytes.data());
  std::uint32_t* d = window.data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, s + 4 * i, 4);
    d[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
  }
}

// 300 timer-led ticks of a 60/1 composition with every frame in RAM: tick,
// the viewer's picture and its blit, per tick, beside a memcpy of the
// frame's bytes.
void BM_PlaybackFromRam(benchmark::State& state) {
  const int w = int(state.range(0)), h = w * 9 / 16;
  core::setParallelThreadCount(1);
  BenchHost host(w, h, 300);
  core::ManualClock clock(100);
  app::Preview::Services services;
  services.clock = &clock;
  services.memory = [] { return platform::PhysicalMemory{64ull << 30, 60ull << 30}; };
  app::Preview preview(host, host.doc.project, std::move(services));
  preview.cacheMode = true;
  preview.diskCacheOn = false;
  preview.noteActivity(-100);
  // Every frame cached; the pictures share one buffer of bytes.
  const auto& source = frameOf(w);
  for (std::int64_t f = 0; f < 300; ++f) {
    auto copy = std::make_shared<render::CachedFrame>(*source);
    preview.ramCache().put(preview.frameKey(f, preview.contentHash(f)), copy);
  }
  std::vector<std::uint32_t> window;
  std::vector<std::uint8_t> anchorOut(source->byteSize());
  double anchor = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    std::memcpy(anchorOut.data(), source->data(), source->byteSize());
    benchmark::DoNotOptimize(anchorOut.data());
    anchor = std::min(anchor, secondsSince(start));
  }
  std::int64_t holds = 0, ticks = 0;
  double worst = 0, total = 0;
  for (auto _ : state) {
    host.playhead = 0;
    preview.play();
    for (int i = 0; i < 300; ++i) {
      clock.advance(1.0 / 60 + 1e-9);
      const auto start = Clock::now();
      preview.tick(clock.now());
      const core::SceneFrame scene =
          core::sceneFrame(host.doc.project, host.comp, host.frameToTime(host.playhead));
      const gfx::ImageRef picture = preview.viewerFrame(scene);
      if (picture) blitBgra(*picture, window);
      preview.afterFrame();
      const double s = secondsSince(start);
      worst = std::max(worst, s);
      total += s;
      holds += preview.waitFrame() >= 0;
      ++ticks;
    }
    preview.stop();
  }
  core::setParallelThreadCount(0);
  const double perTick = ticks ? total / double(ticks) : 0;
  state.counters["ms_per_tick"] = perTick * 1e3;
  state.counters["ratio_vs_memcpy"] = perTick / anchor;
  state.counters["worst_tick_ms"] = worst * 1e3;
  state.counters["holds"] = double(holds);
  state.counters["memcpy_ms"] = anchor * 1e3;
}

BENCHMARK(BM_DiskStore)
    ->Arg(1920)
    ->Arg(3840)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskLoad)
    ->Arg(1920)
    ->Arg(3840)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenScan10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlaybackFromRam)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace tarn
