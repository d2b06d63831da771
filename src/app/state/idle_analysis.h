/*
 * Gives the analysis interface harmless answers that agree with each other, so a caller needs no
 * null test and no separate path. Busy and running queries say false, progress is 0, and starts,
 * cancels and clears ignore their arguments. It holds no state. A class that overrides a start
 * should override the matching running, progress and cancel calls too, or its job would run while
 * callers are told that none does.
 */
#pragma once
// The analysis and AI jobs while no engine for them runs: every query answers
// as when no job runs and every operation does nothing. Whoever offers the
// analysis commands starts from it and overrides the jobs it does run.
#include "app/state/panel_context.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarn::app {

class IdleAnalysis : public AnalysisCommands {
public:
  bool isAutoCutRunning() const override { return false; }
  bool isAiBusy() const override { return false; }
  void startAutoCut(core::ObjectId) override {}
  bool isAutoMarkerRunning() const override { return false; }
  bool isAutoMarkerRunningFor(core::ObjectId) const override { return false; }
  void startAutoMarker(core::ObjectId, core::ObjectId) override {}
  bool isCaptionsJobRunning() const override { return false; }
  bool isCaptioning(core::ObjectId) const override { return false; }
  double captionsProgress() const override { return 0; }
  void startCaptions(core::ObjectId, core::ObjectId) override {}
  void cancelCaptions() override {}
  // True, unlike the other yes-or-no answers here: with nobody to make frames, a caller that
  // waited for them would wait forever.
  bool aiFramesReady(core::ObjectId) const override { return true; }
  // No value rather than 0, which would read as a count that had been taken.
  std::optional<std::int64_t> aiFramesMissing(core::ObjectId) const override {
    return std::nullopt;
  }
  std::optional<std::int64_t> aiFramesTotal(core::ObjectId) const override { return std::nullopt; }
  void interpolateFrames(core::ObjectId) override {}
  bool isMaskTracking(core::ObjectId) const override { return false; }
  bool isAiMaskTracking() const override { return false; }
  double aiMaskProgress() const override { return 0; }
  void pickAiMask(core::ObjectId, core::ObjectId) override {}
  void trackAiMask(core::ObjectId, core::ObjectId, int) override {}
  void clearAiMask(core::ObjectId, core::ObjectId) override {}
  void cancelAiMaskTracking() override {}
  bool isTrackingJobRunning() const override { return false; }
  bool isTracking() const override { return false; }
  double trackingProgress() const override { return 0; }
  void trackPoints(core::ObjectId, core::ObjectId, int) override {}
  void clearTrack(core::ObjectId, core::ObjectId) override {}
  void cancelTracking() override {}
  bool isSpeaking(core::ObjectId) const override { return false; }
  double voiceoverProgress() const override { return 0; }
  void cancelVoiceover() override {}
  bool hasSoundLibrary() const override { return false; }
  std::shared_ptr<const audio::Clip> isolatedVoice(const std::string&, int, double,
                                                   double) override {
    return nullptr;
  }

protected:
  // Protected, so an IdleAnalysis can't be declared as a plain variable or deleted through a
  // pointer to this class; it serves as a base.
  ~IdleAnalysis() = default;
};

} // namespace tarn::app
