#pragma once
// Follows a track box through consecutive grey frames: corner features with
// pyramidal Lucas–Kanade flow, forward-backward checks, a RANSAC similarity
// and key-frame re-acquisition against drift. The fused tracker restarts it
// from a per-frame object mask whenever the two disagree.
#include <cstdint>
#include <vector>

#include "core/model/tracker_data.h"
#include "core/scene/track_image.h"
#include "core/scene/track_similarity.h"

namespace tarn::core {

struct MaskMeasure {
  bool present = false;
  double cx = 0;
  double cy = 0;
  double area = 0;  // pixels²
  double angle = 0; // degrees
};

// Frames wider than this are tracked at half size.
inline constexpr std::int32_t kTrackFullSizeMaxWidth = 2400;
// Failed steps reported by constant-velocity prediction before giving up.
inline constexpr std::int32_t kTrackMaxCoastFrames = 8;

// Pyramid levels for an expected motion of `motion` working pixels: the
// smallest n ≥ 1 with motion ÷ 2^(n−1) ≤ 10.5, at most 6.
int trackPyramidLevels(double motion);

class PointTracker {
public:
  // mode 0 tracks position only; 1 reports rotation and scale too. Box and
  // search range are in source pixels (the search range is the expected
  // motion per frame).
  PointTracker(std::uint32_t mode, double boxWidth, double boxHeight, double search);

  bool start(const TrackImage& image, const TrackSample& pose);
  TrackSample step(const TrackImage& image);

  bool hasFeatures() const { return hasFeatures_; }
  std::int32_t factor() const { return factor_; }
  const TrackSample& pose() const { return pose_; }
  std::size_t keyFeatureCount() const { return keyFeatures_.size(); }

private:
  void setKeyFrame(const TrackImage& image, const TrackSample& pose);
  void keepPrevious(const TrackImage& image);
  TrackSample coast();
  TrackSample report(const TrackSample& pose, double confidence, bool tracked) const;

  std::uint32_t mode_;
  double boxWidth_, boxHeight_, search_;
  double workBoxWidth_ = 0, workBoxHeight_ = 0, workSearch_ = 0;
  std::int32_t factor_ = 1;
  // Earlier frames are kept only as the regions later steps read: the
  // previous frame around every search window a step may still open, and
  // the key frame's pyramid over its box.
  TrackImage previous_;
  std::int64_t previousX0_ = 0, previousY0_ = 0;
  std::int32_t frameWidth_ = 0, frameHeight_ = 0;
  TrackSample pose_;
  double velocityX_ = 0, velocityY_ = 0;
  std::int32_t framesSinceUpdate_ = 0;
  bool hasFeatures_ = false;
  TrackPyramid keyPyramid_;
  Vec2 keyOrigin_;
  TrackSample keyPose_;
  std::vector<Vec2> keyFeatures_;
  Similarity accumulated_;
};

// n × n grid of signed logits (row-major) with the model's score, over a
// frame of width × height pixels; absent when too little of it is covered.
MaskMeasure measureMask(const std::vector<std::int8_t>& logits, int n, double score,
                        std::int32_t width, std::int32_t height);

class FusedTracker {
public:
  FusedTracker(std::uint32_t mode, double boxWidth, double boxHeight, double search);

  void start(const TrackImage& image, const TrackSample& pose, const MaskMeasure& mask);
  TrackSample step(const TrackImage& image, const MaskMeasure& mask);
  // The coarse pose a mask gives relative to the first mask; updates the
  // remembered angle so orientation flips of 180° are followed continuously.
  TrackSample maskPose(const MaskMeasure& mask);

  const PointTracker& classic() const { return classic_; }

private:
  std::uint32_t mode_;
  double boxWidth_, boxHeight_, search_;
  PointTracker classic_;
  bool hasFeatures_ = false;
  MaskMeasure firstMask_;
  double offsetX_ = 0, offsetY_ = 0;
  double lastMaskAngle_ = 0;
  TrackSample lastReport_;
};

} // namespace tarn::core
