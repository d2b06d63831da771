// The point tracker on a synthetic textured 1920 × 1080 sequence: time per
// tracked frame (frames wider than 2400 pixels are tracked at half size).
// Where OpenCV is installed, its pyramidal Lucas–Kanade tracks the same
// points forward and back between the same frames on one thread, with the
// same window, levels and stopping rule (opencv_ms per step; ratio is ours
// over it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/scene/point_tracker.h"
#include "core/scene/track_image.h"

#if TARN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

using namespace tarn::core;

double lattice(std::int64_t i, std::int64_t j, std::uint64_t seed) {
  std::uint64_t z =
      std::uint64_t(i) * 0x9e3779b97f4a7c15ULL + std::uint64_t(j) * 0xbf58476d1ce4e5b9ULL + seed;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return double(z >> 11) / 9007199254740992.0;
}

double noise(double x, double y, double cell, std::uint64_t seed) {
  const double u = x / cell, v = y / cell;
  const double fu = std::floor(u), fv = std::floor(v);
  double a = u - fu, b = v - fv;
  a = a * a * (3 - 2 * a);
  b = b * b * (3 - 2 * b);
  const std::int64_t i = std::int64_t(fu), j = std::int64_t(fv);
  const double top = lattice(i, j, seed) * (1 - a) + lattice(i + 1, j, seed) * a;
  const double bottom = lattice(i, j + 1, seed) * (1 - a) + lattice(i + 1, j + 1, seed) * a;
  return top * (1 - b) + bottom * b;
}

// Frame k of a texture drifting by (3, −2) pixels and 0.5° per frame about the centre.
TrackImage frame(std::int32_t w, std::int32_t h, int k) {
  TrackImage img(w, h);
  const double cx = w / 2.0, cy = h / 2.0;
  const double angle = 0.5 * k * std::numbers::pi / 180;
  const double c = std::cos(angle), s = std::sin(angle);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const double dx = x - cx - 3 * k, dy = y - cy + 2 * k;
      const double rx = c * dx + s * dy, ry = -s * dx + c * dy;
      img.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
          float(0.6 * noise(cx + rx, cy + ry, 9, 1) + 0.4 * noise(cx + rx, cy + ry, 4, 2));
    }
  }
  return img;
}

#if TARN_BENCH_OPENCV
// The features a step of the tracker starts from: corners of the previous
// frame inside the track box of the pose before the step.
std::vector<std::vector<Vec2>> stepFeatures(const std::vector<TrackImage>& frames,
                                            const TrackSample& start) {
  PointTracker tracker(1, 96, 96, 12);
  tracker.start(frames[0], start);
  std::vector<std::vector<Vec2>> out(frames.size());
  for (std::size_t k = 1; k < frames.size(); ++k) {
    const TrackSample pose = tracker.pose();
    const TrackImage& previous = frames[k - 1];
    const double r = std::hypot(96.0, 96.0) * pose.scale / 2 + 18;
    const auto x0 =
        std::clamp<std::int64_t>(std::int64_t(std::floor(pose.x - r)), 0, previous.width - 1);
    const auto y0 =
        std::clamp<std::int64_t>(std::int64_t(std::floor(pose.y - r)), 0, previous.height - 1);
    const auto side = std::int32_t(std::ceil(2 * r)) + 1;
    const std::int32_t w = std::min<std::int32_t>(side, previous.width - std::int32_t(x0));
    const std::int32_t h = std::min<std::int32_t>(side, previous.height - std::int32_t(y0));
    const TrackPyramid level = buildTrackPyramid(cropTrackImage(previous, x0, y0, w, h), 1);
    if (!level.empty())
      out[k] = detectTrackFeatures(level[0], pose, 96, 96, {double(x0), double(y0)}, 80);
    tracker.step(frames[k]);
  }
  return out;
}

// ms per step of OpenCV's flow, forward and back, for the same points.
double openCvStepMilliseconds(const std::vector<TrackImage>& frames,
                              const std::vector<std::vector<Vec2>>& features, int levels) {
  cv::setNumThreads(1);
  std::vector<cv::Mat> images;
  for (const TrackImage& f : frames) {
    cv::Mat m(f.height, f.width, CV_8U);
    for (std::int32_t y = 0; y < f.height; ++y)
      for (std::int32_t x = 0; x < f.width; ++x)
        m.at<std::uint8_t>(y, x) = cv::saturate_cast<std::uint8_t>(
            f.pixels[std::size_t(y) * std::size_t(f.width) + std::size_t(x)] * 255.0f);
    images.push_back(m);
  }
  const cv::TermCriteria until(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01);
  const cv::Size window(15, 15);
  auto run = [&] {
    for (std::size_t k = 1; k < frames.size(); ++k) {
      std::vector<cv::Point2f> from, to, back;
      for (const Vec2& p : features[k])
        from.emplace_back(float(p.x), float(p.y));
      if (from.empty()) continue;
      std::vector<std::uint8_t> found, foundBack;
      std::vector<float> error, errorBack;
      cv::calcOpticalFlowPyrLK(images[k - 1], images[k], from, to, found, error, window, levels - 1,
                               until);
      cv::calcOpticalFlowPyrLK(images[k], images[k - 1], to, back, foundBack, errorBack, window,
                               levels - 1, until);
      benchmark::DoNotOptimize(back.data());
    }
  };
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[2] / double(frames.size() - 1);
}
#endif

void trackSequence(benchmark::State& state) {
  const std::int32_t w = std::int32_t(state.range(0)), h = std::int32_t(state.range(1));
  constexpr int kFrames = 16;
  std::vector<TrackImage> frames;
  for (int k = 0; k < kFrames; ++k)
    frames.push_back(frame(w, h, k));
  TrackSample pose;
  pose.x = w / 2.0;
  pose.y = h / 2.0;
  PointTracker tracker(1, 96, 96, 12);
  tracker.start(frames[0], pose);
  int next = 1;
  std::int64_t lost = 0;
  for (auto _ : state) {
    if (next == kFrames) {
      state.PauseTiming();
      tracker.start(frames[0], pose);
      next = 1;
      state.ResumeTiming();
    }
    const TrackSample s = tracker.step(frames[std::size_t(next++)]);
    lost += s.tracked ? 0 : 1;
    benchmark::DoNotOptimize(s);
  }
  state.counters["lost"] = double(lost);
#if TARN_BENCH_OPENCV
  // Frames tracked at their own size only: the anchor has no half-size path.
  if (w <= kTrackFullSizeMaxWidth) {
    // Ours timed the same way as the anchor: the median of five passes.
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      PointTracker again(1, 96, 96, 12);
      again.start(frames[0], pose);
      const auto start = std::chrono::steady_clock::now();
      for (int k = 1; k < kFrames; ++k)
        benchmark::DoNotOptimize(again.step(frames[std::size_t(k)]));
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(times.begin(), times.end());
    const double oursMs = times[2] / (kFrames - 1);
    const std::vector<std::vector<Vec2>> features = stepFeatures(frames, pose);
    std::size_t points = 0;
    for (const auto& f : features)
      points += f.size();
    const double openCvMs = openCvStepMilliseconds(frames, features, trackPyramidLevels(12));
    state.counters["points"] = double(points) / (kFrames - 1);
    state.counters["ours_ms"] = oursMs;
    state.counters["opencv_ms"] = openCvMs;
    state.counters["ratio"] = oursMs / openCvMs;
  }
#endif
}

BENCHMARK(trackSequence)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

} // namespace
