#pragma once
// The analysis jobs the program runs: Auto Marker, which puts composition
// markers on the hits of a layer's sound, and the voice isolation of the
// sound library. Every other analysis answers as when none runs. The state
// owns one and polls it every frame; the panels' tests make their own over
// loose parts.
#include "app/state/idle_analysis.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tarn::audio {
struct MarkerAnalysis;
}

namespace tarn::app {

class AnalysisJobs final : public IdleAnalysis {
public:
  // One Auto Marker analysis. The owner and the job's thread share it; the
  // thread writes `analysis` and `error`, then `done`, and the owner reads
  // them once `done` is set. `projectStamp` names the project it was asked
  // for: a result for another project is dropped.
  struct MarkerJob {
    core::ObjectId composition = 0;
    core::ObjectId layer = 0;
    core::ObjectId effect = 0;
    std::int64_t projectStamp = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<const audio::MarkerAnalysis> analysis;
    std::string error;
  };

  // `comps` tells which project a job was asked for, `sound` lends the
  // sound library.
  AnalysisJobs(core::Document& doc, const Navigation& navigation, const TimeCommands& time,
               const CompCommands& comps, StatusCommands& status, const SoundCommands& sound)
      : doc_(doc), nav_(navigation), time_(time), comps_(comps), status_(status), sound_(sound) {}
  ~AnalysisJobs();
  AnalysisJobs(const AnalysisJobs&) = delete;
  AnalysisJobs& operator=(const AnalysisJobs&) = delete;

  void startAutoMarker(core::ObjectId layer, core::ObjectId effect) override;
  bool isAutoMarkerRunning() const override { return markerJob_ != nullptr; }
  bool isAutoMarkerRunningFor(core::ObjectId layer) const override;
  bool hasSoundLibrary() const override;
  std::shared_ptr<const audio::Clip> isolatedVoice(const std::string& path, int model, double from,
                                                   double to) override;

  // Analyses the sound file for `job`, as its thread does.
  static void runMarkerJob(const std::shared_ptr<MarkerJob>& job, const std::string& path);
  // Applies a finished job's markers as one undo step; the tick calls it
  // every frame.
  void pollAutoMarker();
  // The job running or finished and not yet applied; null none.
  std::shared_ptr<const MarkerJob> markerJob() const { return markerJob_; }

private:
  core::Document& doc_;
  const Navigation& nav_;
  const TimeCommands& time_;
  const CompCommands& comps_;
  StatusCommands& status_;
  const SoundCommands& sound_;
  std::shared_ptr<MarkerJob> markerJob_;
  // The job's thread, joined when its result is applied or this ends.
  std::thread markerThread_;
};

} // namespace tarn::app
