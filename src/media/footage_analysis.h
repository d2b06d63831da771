#pragma once
// Footage analysis: how much the picture changes from frame to frame, the
// frames where a new picture begins (held or doubled frames change only
// every few frames) and the cuts between shots. Measured once per file on a
// worker thread and published as an immutable record.
#include "media/video.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarn::ai {

struct FootageAnalysis {
  struct Segment {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double weight = 0;
  };

  std::int64_t frameCount = 1;
  std::vector<float> motion;          // per transition k → k + 1
  std::vector<float> peak;            // per transition
  std::vector<float> histogramChange; // per transition
  std::vector<std::int64_t> changes{0};
  std::vector<std::uint8_t> cuts; // per transition, 1 at a cut

  bool hasCutBetween(std::int64_t a, std::int64_t b) const;
  Segment segmentAt(double frame) const;
  std::vector<std::int64_t> cutPoints(double sensitivity, std::int64_t minGap) const;
};

// The stored analysis of the file, or null while none exists; the first
// request starts the file's worker. Paths are used exactly as given.
std::shared_ptr<const FootageAnalysis> footageAnalysis(const std::string& path, bool softwareOnly);
std::shared_ptr<const FootageAnalysis> findFootageAnalysis(const std::string& path);
float footageAnalysisProgress(const std::string& path);
// Drops the stored result, so the next request measures the file again.
void forgetFootageAnalysis(const std::string& path);
// Stops the running workers after their current frame and joins them; they
// store nothing. Also done at exit.
void stopFootageAnalysis();

// The record from the motion and peak series (equal lengths).
FootageAnalysis buildFootageAnalysis(std::vector<float> motion, std::vector<float> peak);
// Rec. 709 luma (0 … 1) of one pixel of a picture held as planes or RGBA.
float sampleLuma(const media::VideoFrame& picture, int x, int y);

// How workers are started; replaceable so a failed start can be tested.
using WorkerLauncher = std::function<std::thread(std::function<void()>)>;
void setWorkerLauncher(WorkerLauncher launcher); // null restores std::thread

} // namespace tarn::ai
