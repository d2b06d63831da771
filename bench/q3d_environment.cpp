// Environment lighting and texture mip chains of the 3D code, each beside its
// anchor run in turn with it in every iteration, so that both meet the same
// load (the iteration time is ours alone): q3d::buildIBL of a 2048 × 1024 EXR picture
// on one thread and on all of them beside tinyexr decoding the same file
// alone; the first use of the file (decode and build); Texture::buildMips of
// a 4096² picture beside memcpy of its bytes.
#include "q3d/env_sources.h"
#include "q3d/environment.h"
#include "q3d/file_bytes.h"
#include "q3d/texture.h"

#include "core/base/thread_pool.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>
#include <tinyexr.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarn;

constexpr int kW = 2048, kH = 1024;

int allThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// A 2048 × 1024 half-float EXR of the studio scaled up, written once into a
// private folder.
const std::string& exrPath() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    const std::string file = folder + "/studio.exr";
    const q3d::EnvLevel studio = q3d::proceduralEnvironment();
    std::vector<float> rgb;
    rgb.reserve(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const q3d::vec3 c = studio.bilinear((x + 0.5f) / kW, (y + 0.5f) / kH);
        rgb.insert(rgb.end(), {c.x, c.y, c.z});
      }
    const char* error = nullptr;
    if (SaveEXR(rgb.data(), kW, kH, 3, 1, file.c_str(), &error) != TINYEXR_SUCCESS) std::abort();
    std::atexit(
        [] { std::filesystem::remove_all(std::filesystem::path(exrPath()).parent_path()); });
    return file;
  }();
  return path;
}

const q3d::EnvLevel& picture() {
  static const q3d::EnvLevel level = [] {
    q3d::EnvLevel l;
    if (!q3d::loadEnvImage(exrPath(), l)) std::abort();
    return l;
  }();
  return level;
}

// tinyexr decoding the file's bytes alone.
void decodeAlone(const std::vector<std::uint8_t>& bytes) {
  float* rgba = nullptr;
  int w = 0, h = 0;
  const char* error = nullptr;
  LoadEXRFromMemory(&rgba, &w, &h, bytes.data(), bytes.size(), &error);
  if (error) FreeEXRErrorMessage(error);
  benchmark::DoNotOptimize(rgba);
  std::free(rgba);
}

constexpr std::size_t kPictureBytes = std::size_t{kW} * kH * 4 * sizeof(float);

void BM_TinyexrDecodeAnchor(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = q3d::readFileBytes(exrPath());
  for (auto _ : state) decodeAlone(bytes);
}

// buildIBL on range(0) threads (0: all), beside the decode and, on all
// threads, beside the same build on one thread.
void BM_BuildIBL(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? allThreads() : static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> bytes = q3d::readFileBytes(exrPath());
  const q3d::EnvLevel& level = picture();
  const auto build = [&](int count) {
    core::setParallelThreadCount(count);
    benchmark::DoNotOptimize(q3d::buildIBL(level));
    core::setParallelThreadCount(0);
  };
  std::vector<std::function<void()>> anchors = {[&] { decodeAlone(bytes); }};
  if (threads > 1) anchors.push_back([&] { build(1); });
  build(threads);
  const benchkit::AnchorsTimes times = benchkit::runAgainstAnchors(
      state, kPictureBytes, [&] { build(threads); }, anchors);
  if (state.iterations() == 0) return;
  benchkit::reportAgainstAnchor(state, {times.ours, times.anchors[0], times.copy}, "build_ms",
                                "decode_ms", "build_over_decode");
  state.counters["threads"] = threads;
  if (threads > 1) state.counters["speedup_vs_one_thread"] = times.anchors[1] / times.ours;
}

// The first use of a file: decode, clean and build, as a render meets it.
void BM_FirstUse(benchmark::State& state) {
  q3d::Environment env;
  env.preset = 3;
  env.hdrPath = exrPath();
  const std::vector<std::uint8_t> bytes = q3d::readFileBytes(exrPath());
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, kPictureBytes,
      [&] {
        q3d::clearEnvironmentCache();
        benchmark::DoNotOptimize(q3d::resolveEnvironment(env));
      },
      [&] { decodeAlone(bytes); });
  benchkit::reportAgainstAnchor(state, times, "first_use_ms", "decode_ms", "first_use_over_decode");
}

void BM_BuildMips4096(benchmark::State& state) {
  constexpr int kSide = 4096;
  q3d::Texture texture;
  q3d::TextureLevel level;
  level.width = level.height = kSide;
  level.pixels.resize(static_cast<std::size_t>(kSide) * kSide * 4);
  for (std::size_t i = 0; i < level.pixels.size(); ++i)
    level.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  texture.levels.push_back(level);
  texture.buildMips();
  // The loop's own anchor is a memcpy of the picture's bytes.
  const benchkit::AnchorsTimes times =
      benchkit::runAgainstAnchors(state, level.pixels.size(),
                                  [&] {
                                    texture.buildMips();
                                    benchmark::DoNotOptimize(texture.levels.back().pixels.data());
                                  },
                                  {});
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["mips_ms"] = times.ours / n * 1e3;
  state.counters["memcpy_ms"] = times.copy / n * 1e3;
  state.counters["mips_over_memcpy"] = times.ours / times.copy;
}

BENCHMARK(BM_TinyexrDecodeAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildIBL)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstUse)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_BuildMips4096)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
