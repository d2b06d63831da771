/*
 * Compares consecutive frames of a video on a small luma grid and derives from the differences
 * where new pictures begin and where shots change. A request marks its path as started under the
 * state mutex and launches a worker. That worker reads frames in order, collects one value per
 * transition, has the record built from them and stores it under the same mutex. Callers get null
 * until then and read the finished record without locking, since it is const once stored. Stopping
 * raises a shared flag that workers check before each frame, then joins them.
 */
#include "media/footage_analysis.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>

namespace tarn::ai {

namespace {

constexpr int kGridWidth = 96;
constexpr int kGridHeight = 54;
constexpr int kSamples = kGridWidth * kGridHeight;
// Frames past this count are not measured, so the record of a longer file covers only its
// beginning.
constexpr std::int64_t kMaxFrames = 20'000;

// Held by unique_ptr because the thread keeps a raw pointer to its own Worker: the address must
// stay put while the list changes. `done` is the last thing the thread body sets, so joining after
// it waits only for the thread to end.
struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

// Process-wide analysis state. Workers are owned threads: finished ones are
// joined when the next one starts, and the rest when the state goes at exit.
class AnalysisState {
public:
  ~AnalysisState() { stopAll(); }

  // Guards results, started, progress and launcher; workersMutex_ guards the list alone. Where
  // both are held, workersMutex_ is taken first, so never call start() with this one locked.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const FootageAnalysis>> results;
  // True from the request until the worker stores a record or fails; a worker that was stopped
  // leaves it true, and stopAll resets it.
  std::map<std::string, bool> started;
  std::map<std::string, float> progress;
  std::atomic<bool> stopping{false};
  WorkerLauncher launcher;

  void start(const std::string& path, bool softwareOnly);
  void stopAll();

private:
  std::mutex workersMutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

AnalysisState& state() {
  static AnalysisState instance;
  return instance;
}

// Runs on the worker thread. A file that does not open, or whose first frame cannot be read, still
// gets a record with frameCount 1, so it is not tried again until it is forgotten.
void analyse(AnalysisState& s, const std::string& path, bool softwareOnly) {
  std::vector<float> motion, peak, histogramChange;
  if (auto reader = media::openVideo(path, softwareOnly, nullptr)) {
    const std::int64_t n = std::min(reader->info.frameCount, kMaxFrames);
    std::vector<float> current(kSamples), previous(kSamples), differences(kSamples);
    std::array<float, 16> histogram{}, previousHistogram{};
    bool havePrevious = false;
    media::VideoFrame frame;
    for (std::int64_t q = 0; q < n; ++q) {
      // Leaves without storing anything; stopAll clears this path's started flag and progress
      // after the join.
      if (s.stopping.load()) return;
      bool sampled = reader->readSampledPlanes(q, kGridWidth, kGridHeight, frame);
      // Without sampled planes the full frame is read and the grid is spread over it below: at a
      // width of 1920, column 95 reads x = 95 * 1920 / 96 = 1900. A frame that fails both ways
      // ends the measurement, and what was gathered so far is kept.
      if (!sampled && !reader->readForDisplay(q, frame)) break;
      // Taking the lock on every eighth frame only keeps the worker from contending with callers
      // on each one.
      if (q % 8 == 0) {
        std::lock_guard lock(s.mutex);
        s.progress[path] = static_cast<float>(static_cast<double>(q) / static_cast<double>(n));
      }
      double sum = 0;
      for (int r = 0; r < kGridHeight; ++r)
        for (int c = 0; c < kGridWidth; ++c) {
          const int x = sampled ? c : c * frame.width / kGridWidth;
          const int y = sampled ? r : r * frame.height / kGridHeight;
          const float v = sampleLuma(frame, x, y);
          current[r * kGridWidth + c] = v;
          sum += v;
        }
      histogram.fill(0);
      constexpr float share = 1.0f / kSamples;
      // The bins add up to about 1. A luma of exactly 1.0 would land in bin 16, so the clamp puts
      // it in bin 15.
      for (float v : current)
        histogram[std::clamp(static_cast<int>(v * 16), 0, 15)] += share;
      if (havePrevious) {
        float change = 0;
        for (int b = 0; b < 16; ++b)
          change += std::fabs(histogram[b] - previousHistogram[b]);
        // A sample that changes bins counts once where it left and once where it arrived; halving
        // brings the result to 0 … 1.
        histogramChange.push_back(0.5f * change);
        double diffSum = 0;
        for (int i = 0; i < kSamples; ++i) {
          differences[i] = std::fabs(current[i] - previous[i]);
          diffSum += differences[i];
        }
        // Mean difference relative to the mean brightness of the current frame, so dark scenes
        // count as much as bright ones: 0.05 at a mean luma of 0.23 gives 0.2. The 0.02 prevents
        // division by zero on a black frame.
        motion.push_back(static_cast<float>((diffSum / kSamples) / (sum / kSamples + 0.02)));
        // Index 5184 - 25 - 1 = 5158 leaves the 25 largest differences above it, so a few outliers
        // do not set the peak while a small moving object still can. The reordering is harmless,
        // as the buffer is refilled for the next transition.
        const auto at = differences.begin() + (kSamples - kSamples / 200 - 1);
        std::nth_element(differences.begin(), at, differences.end());
        peak.push_back(*at);
      }
      std::swap(current, previous);
      previousHistogram = histogram;
      havePrevious = true;
    }
  }
  auto record =
      std::make_shared<FootageAnalysis>(buildFootageAnalysis(std::move(motion), std::move(peak)));
  // Must happen before the record goes into the map, where it becomes const and visible to other
  // threads.
  record->histogramChange = std::move(histogramChange);
  std::lock_guard lock(s.mutex);
  s.results[path] = std::move(record);
  s.started[path] = false;
  s.progress.erase(path);
}

void AnalysisState::start(const std::string& path, bool softwareOnly) {
  // Held for the whole call, so a simultaneous stopAll either takes the new worker along or runs
  // before it is listed.
  std::lock_guard lock(workersMutex_);
  // Reap the workers that have ended.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto worker = std::make_unique<Worker>();
  Worker* self = worker.get();
  auto body = [this, path, softwareOnly, self] {
    try {
      analyse(*this, path, softwareOnly);
    } catch (...) {
      // Nothing leaves a worker; a failed analysis lets the file be tried again.
      std::lock_guard lock(mutex);
      started[path] = false;
      progress.erase(path);
    }
    self->done.store(true);
  };
  // Copied so that the launcher is called without the state mutex, which the worker body locks
  // itself.
  WorkerLauncher launch;
  {
    std::lock_guard stateLock(mutex);
    launch = launcher;
  }
  // If the launch throws, the Worker is dropped before it reaches the list and footageAnalysis
  // clears the started flag.
  worker->thread = launch ? launch(body) : std::thread(body);
  workers_.push_back(std::move(worker));
}

// The flag must be up before the joins, and comes down only after them so that later requests can
// run. The list is swapped out so that workersMutex_ is not held while waiting, and the state
// mutex stays free because ending workers may need it.
void AnalysisState::stopAll() {
  stopping.store(true);
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lock(workersMutex_);
    all.swap(workers_);
  }
  for (auto& w : all)
    if (w->thread.joinable()) w->thread.join();
  {
    std::lock_guard lock(mutex);
    for (auto& [path, running] : started)
      running = false;
    progress.clear();
  }
  stopping.store(false);
}

// The element at floor(count × fraction) of the ascending order of
// values[first … last] without `skip`; none when that set is empty.
std::optional<float> windowRank(const std::vector<float>& values, std::int64_t first,
                                std::int64_t last, std::int64_t skip, double fraction,
                                std::vector<float>& scratch) {
  scratch.clear();
  for (std::int64_t i = first; i <= last; ++i)
    if (i != skip) scratch.push_back(values[static_cast<std::size_t>(i)]);
  if (scratch.empty()) return std::nullopt;
  // With 12 values and a fraction of 0.5 this is index 6, the upper of the two middle ones. The
  // min keeps a fraction of 1 inside the range.
  const auto index =
      std::min(static_cast<std::size_t>(std::floor(static_cast<double>(scratch.size()) * fraction)),
               scratch.size() - 1);
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(index),
                   scratch.end());
  return scratch[index];
}

} // namespace

// ---------------------------------------------------------------------------

float sampleLuma(const media::VideoFrame& picture, int x, int y) {
  // Planes are converted to RGB first and then weighted like RGBA pixels, so both kinds of picture
  // give comparable values.
  float r, g, b;
  if (picture.planes) {
    const media::YuvPlanes& p = *picture.planes;
    auto at = [&](int plane, int px, int py) -> float {
      const media::PlaneView v = p.plane(plane);
      const std::uint8_t* row = v.data + static_cast<std::size_t>(py) * v.pitch;
      if (p.bits <= 8) return static_cast<float>(row[px]);
      std::uint16_t sample;
      // Samples deeper than 8 bits take two bytes, while the pitch counts bytes; memcpy avoids an
      // unaligned read.
      std::memcpy(&sample, row + static_cast<std::size_t>(px) * 2, 2);
      return static_cast<float>(sample);
    };
    const int cx = x >> p.chromaShiftX, cy = y >> p.chromaShiftY;
    const float Y = at(0, x, y), Cb = at(1, cx, cy), Cr = at(2, cx, cy);
    // Scales 8-bit code levels to the actual depth: at 10 bits s is 4, so limited-range black sits
    // at 64 and luma spans 876 levels.
    const float s = std::ldexp(1.0f, p.bits - 8);
    const float top = std::ldexp(1.0f, p.bits) - 1;
    float yn, offset, scale;
    if (p.fullRange) {
      yn = Y / top;
      offset = std::ldexp(1.0f, p.bits - 1);
      scale = top;
    } else {
      yn = (Y - 16 * s) / (219 * s);
      offset = 128 * s;
      scale = 224 * s;
    }
    const float u = (Cr - offset) / scale;
    const float w = (Cb - offset) / scale;
    float kr = 0.2126f, kb = 0.0722f;
    if (p.matrix == 601) {
      kr = 0.299f;
      kb = 0.114f;
    } else if (p.matrix == 2020) {
      kr = 0.2627f;
      kb = 0.0593f;
    }
    r = yn + 2 * (1 - kr) * u;
    b = yn + 2 * (1 - kb) * w;
    // Green is what remains of luma once the red and blue shares are taken out, divided by green's
    // own weight 1 - kr - kb.
    g = yn - (2 * kb * (1 - kb) * w + 2 * kr * (1 - kr) * u) / (1 - kr - kb);
    const float steps = p.bits <= 8 ? 255.0f : 65535.0f;
    auto quantise = [steps](float v) {
      return std::round(std::clamp(v, 0.0f, 1.0f) * steps) / steps;
    };
    // Clamps out-of-range colours and rounds to the levels that 8-bit or 16-bit RGBA can hold.
    r = quantise(r);
    g = quantise(g);
    b = quantise(b);
  } else {
    const std::size_t i = (static_cast<std::size_t>(y) * picture.width + x) * 4;
    if (picture.pixels16.empty()) {
      r = picture.pixels8[i] / 255.0f;
      g = picture.pixels8[i + 1] / 255.0f;
      b = picture.pixels8[i + 2] / 255.0f;
    } else {
      r = picture.pixels16[i] / 65535.0f;
      g = picture.pixels16[i + 1] / 65535.0f;
      b = picture.pixels16[i + 2] / 65535.0f;
    }
  }
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

FootageAnalysis buildFootageAnalysis(std::vector<float> motion, std::vector<float> peak) {
  FootageAnalysis a;
  // n counts transitions, one fewer than the frames. Entry k of each series describes the step
  // from frame k to k + 1.
  const auto n = static_cast<std::int64_t>(std::min(motion.size(), peak.size()));
  a.frameCount = n + 1;
  a.cuts.assign(static_cast<std::size_t>(n), 0);
  a.changes = {0};
  std::vector<float> scratch;
  for (std::int64_t k = 0; k < n; ++k) {
    // Median of up to six neighbours on each side. Transition k is left out so that a cut does not
    // raise the level it is measured against.
    const auto d = windowRank(motion, std::max<std::int64_t>(0, k - 6), std::min(k + 6, n - 1), k,
                              0.5, scratch);
    const auto f = windowRank(peak, std::max<std::int64_t>(0, k - 8), std::min(k + 8, n - 1), k,
                              0.85, scratch);
    const float m = motion[static_cast<std::size_t>(k)];
    // With doubled frames the peaks may run 0.2, 0, 0.2, 0: the high rank picks 0.2, the limit
    // becomes 0.06, and the repeats are skipped. The new picture begins at frame k + 1, which
    // keeps the list ascending after its initial 0.
    if (m > 0.002f && peak[static_cast<std::size_t>(k)] >= 0.3f * f.value_or(0))
      a.changes.push_back(k + 1);
    // A neighbour median of 0.1 asks for more than 0.5, one of 0.02 for more than the fixed 0.25.
    // A lone transition has no median and is never a cut.
    if (d && m > 0.25f && m > 5 * *d) a.cuts[static_cast<std::size_t>(k)] = 1;
  }
  a.motion = std::move(motion);
  a.peak = std::move(peak);
  return a;
}

// The order of the frames does not matter. Frames 3 and 5 check transitions 3 and 4; equal frames
// check none, and positions outside the series are cut off.
bool FootageAnalysis::hasCutBetween(std::int64_t a, std::int64_t b) const {
  const std::int64_t end =
      std::min<std::int64_t>(std::max(a, b), static_cast<std::int64_t>(cuts.size()));
  for (std::int64_t i = std::max<std::int64_t>(std::min(a, b), 0); i < end; ++i)
    if (cuts[static_cast<std::size_t>(i)]) return true;
  return false;
}

// Finds the last change at or before x and the next one, with a weight for blending from the first
// to the second. After the last change both ends are equal and the weight stays 0.
FootageAnalysis::Segment FootageAnalysis::segmentAt(double x) const {
  Segment s;
  if (changes.empty()) {
    s.start = s.end = static_cast<std::int64_t>(std::floor(x));
    return s;
  }
  // The small addition lets a position such as 11.9999999, left by rounding, count as frame 12.
  const auto a = static_cast<std::int64_t>(std::floor(x + 0.000001));
  auto upper = std::upper_bound(changes.begin(), changes.end(), a);
  const std::size_t i =
      upper == changes.begin() ? 0 : static_cast<std::size_t>(upper - changes.begin() - 1);
  s.start = changes[i];
  s.end = i + 1 < changes.size() ? changes[i + 1] : s.start;
  const std::int64_t span = s.end - s.start;
  // Short spans blend evenly: from 10 to 14, x = 11 gives 0.25. Longer ones count as a still
  // picture and blend only over their last frame: from 10 to 20, x = 15 gives 0 and 19.5 gives
  // 0.5.
  if (span > 0 && span <= 6)
    s.weight = std::clamp((x - static_cast<double>(s.start)) / static_cast<double>(span), 0.0, 1.0);
  else if (span > 6 && x >= static_cast<double>(s.end - 1))
    s.weight = std::clamp(x - static_cast<double>(s.end - 1), 0.0, 1.0);
  return s;
}

namespace {

// The median of series[first … last] clamped to the series; none when empty.
std::optional<float> clampedMedian(const std::vector<float>& series, std::int64_t first,
                                   std::int64_t last, std::vector<float>& scratch) {
  first = std::max<std::int64_t>(first, 0);
  last = std::min<std::int64_t>(last, static_cast<std::int64_t>(series.size()) - 1);
  if (first > last) return std::nullopt;
  // A skip of -1 matches no index, so the whole window counts.
  return windowRank(series, first, last, -1, 0.5, scratch);
}

// Returns the value at k if it stands out from both sides, otherwise 0. A k past the end reads as
// 0 and fails the threshold, which is why an empty histogramChange does no harm.
float candidateStrength(const std::vector<float>& series, std::int64_t k, float threshold,
                        float ratio, std::vector<float>& scratch) {
  const float v =
      k < static_cast<std::int64_t>(series.size()) ? series[static_cast<std::size_t>(k)] : 0;
  const auto before = clampedMedian(series, k - 6, k - 1, scratch);
  const auto after = clampedMedian(series, k + 1, k + 6, scratch);
  if (!before && !after) return 0;
  float low, high;
  if (before && after) {
    low = std::min(*before, *after);
    high = std::max(*before, *after);
  } else {
    low = before ? *before : *after;
    high = std::max(low, -1.0f);
  }
  // The ratio applies to the calmer side, so a cut from a still shot into a busy one is found,
  // while 1.8 applies to the busier side to reject ordinary motion. With medians 0.02 and 0.2,
  // threshold 0.25 and ratio 5, a value of 0.5 passes 0.25, 0.1 and 0.36.
  if (v <= threshold || v <= ratio * low || v <= 1.8f * high) return 0;
  return v;
}

} // namespace

std::vector<std::int64_t> FootageAnalysis::cutPoints(double sensitivity,
                                                     std::int64_t minGap) const {
  const double s = std::clamp(sensitivity, 0.0, 1.0);
  // Runs from 1 at sensitivity 0 to -1 at sensitivity 1. The threshold and ratio are then 0.6 and
  // 8 at the lowest, 0.25 and 5 in the middle, about 0.104 and 3.125 at the highest.
  const double e = (0.5 - s) * 2;
  const auto threshold = static_cast<float>(0.25 * std::pow(2.4, e));
  const auto ratio = static_cast<float>(5 * std::pow(1.6, e));
  std::vector<std::int64_t> result;
  float lastStrength = 0;
  std::vector<float> scratch;
  const auto n = static_cast<std::int64_t>(motion.size());
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::int64_t k = i - 1;
    const float strength =
        std::max(candidateStrength(histogramChange, k, threshold, ratio, scratch),
                 candidateStrength(motion, k, threshold, ratio, scratch));
    if (strength <= 0) continue;
    // Of candidates closer than minGap the stronger one survives: with a gap of 10, frame 40 at
    // 0.4 gives way to frame 45 at 0.7. A candidate nearer than minGap to the start of the file is
    // dropped.
    if (!result.empty() && i - result.back() < minGap) {
      if (strength > lastStrength) {
        result.back() = i;
        lastStrength = strength;
      }
    } else if (i >= minGap) {
      result.push_back(i);
      lastStrength = strength;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------

std::shared_ptr<const FootageAnalysis> footageAnalysis(const std::string& path, bool softwareOnly) {
  AnalysisState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.results.find(path); it != s.results.end()) return it->second;
    // Test and set share one lock, so two callers cannot both start a worker for the same path.
    if (s.started[path]) return nullptr;
    s.started[path] = true;
  }
  try {
    s.start(path, softwareOnly);
  } catch (...) {
    // Let a later request try again rather than wait forever for a worker.
    std::lock_guard lock(s.mutex);
    s.started[path] = false;
    throw;
  }
  return nullptr;
}

// Only looks the record up; unlike footageAnalysis it never starts a worker.
std::shared_ptr<const FootageAnalysis> findFootageAnalysis(const std::string& path) {
  AnalysisState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.results.find(path);
  return it == s.results.end() ? nullptr : it->second;
}

// Gives 0 both for a path nobody asked for and for one whose worker has not reported yet.
float footageAnalysisProgress(const std::string& path) {
  AnalysisState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.results.count(path)) return 1;
  auto it = s.progress.find(path);
  return it == s.progress.end() ? 0 : it->second;
}

// A worker still running for this path is not stopped and will store its record afterwards.
void forgetFootageAnalysis(const std::string& path) {
  AnalysisState& s = state();
  std::lock_guard lock(s.mutex);
  s.results.erase(path);
}

void stopFootageAnalysis() {
  state().stopAll();
}

void setWorkerLauncher(WorkerLauncher launcher) {
  AnalysisState& s = state();
  std::lock_guard lock(s.mutex);
  s.launcher = std::move(launcher);
}

} // namespace tarn::ai
