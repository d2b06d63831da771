/*
 * Follows a box from frame to frame by optical flow, and can combine that with the position
 * measured from a mask. PointTracker matches points between crops around the last pose, fits a
 * similarity to them, then matches the key frame's points again to limit drift. FusedTracker runs
 * it beside the mask measurement and restarts it from the mask when the two disagree. start comes
 * before step, and each successful step stores the pose, velocity and previous crop that the next
 * one reads. PointTracker works in its own pixels, halved for wide input, and report scales
 * positions back.
 */
#include "core/scene/point_tracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::core {
namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// Clamps a real coordinate into [lo, hi] as an integer; NaN gives lo.
std::int64_t clampCoordinate(double v, std::int64_t lo, std::int64_t hi) {
  // The negated comparison is what catches NaN. Both range checks must come before the cast, which
  // is undefined for a value that does not fit.
  if (!(v >= double(lo))) return lo;
  if (!(v <= double(hi))) return hi;
  return std::int64_t(v);
}

struct CropRect {
  std::int64_t x0 = 0, y0 = 0;
  std::int32_t w = 0, h = 0;
  Vec2 origin() const { return {double(x0), double(y0)}; }
};

// The square of radius r around c, kept inside a width × height frame.
CropRect cropAround(Vec2 c, double r, std::int32_t width, std::int32_t height) {
  CropRect rect;
  rect.x0 = clampCoordinate(std::floor(c.x - r), 0, width - 1);
  rect.y0 = clampCoordinate(std::floor(c.y - r), 0, height - 1);
  // The lower bound x0 + 1 keeps the crop at least one pixel wide even when the square misses the
  // frame: centre -50, radius 10, width 100 gives x0 = 0, x1 = 1.
  const std::int64_t x1 = clampCoordinate(std::ceil(c.x + r), rect.x0 + 1, width);
  const std::int64_t y1 = clampCoordinate(std::ceil(c.y + r), rect.y0 + 1, height);
  rect.w = std::int32_t(x1 - rect.x0);
  rect.h = std::int32_t(y1 - rect.y0);
  return rect;
}

// Size of the working frame for an input frame tracked at 1 / factor.
std::int32_t workingSize(std::int32_t size, std::int32_t factor) {
  return factor == 2 ? std::max(size / 2, 1) : size;
}

// A crop of the working frame. Half-size frames are only ever read through
// crops, so only the crops are halved.
TrackImage cropWorking(const TrackImage& input, std::int32_t factor, const CropRect& rect) {
  return factor == 2 ? cropHalvedTrackImage(input, rect.x0, rect.y0, rect.w, rect.h)
                     : cropTrackImage(input, rect.x0, rect.y0, rect.w, rect.h);
}

double distance(Vec2 a, Vec2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

struct FlowTrack {
  Vec2 from; // frame coordinates in the earlier frame
  Vec2 to;   // frame coordinates in the later frame
  double error = 0;
};

// Forward flow from `from` (crop coordinates of a) checked by flowing back.
bool trackForwardBackward(const TrackPyramid& a, const TrackPyramid& b, Vec2 p, Vec2 guess, Vec2& d,
                          double& error) {
  // The backward pass starts at the forward result with the opposite guess, so a good match lands
  // near p again. Forward (3, 0) and backward (-2.5, 0) give an error of 0.5. d and error are
  // written only on success.
  const auto forward = trackPointLK(a, b, p, guess);
  if (!forward) return false;
  const auto backward =
      trackPointLK(b, a, {p.x + forward->x, p.y + forward->y}, {-forward->x, -forward->y});
  if (!backward) return false;
  d = *forward;
  error = std::hypot(backward->x + forward->x, backward->y + forward->y);
  return true;
}

double clampScale(double s) {
  return std::clamp(s, 0.15, 6.0);
}

} // namespace

int trackPyramidLevels(double motion) {
  // Each level halves the motion, so levels are added, up to six, until the coarsest sees at most
  // 10.5 pixels: 40 becomes 20, then 10, giving 3 levels.
  int n = 1;
  while (n < 6 && !(motion / double(1 << (n - 1)) <= 10.5))
    ++n;
  return n;
}

PointTracker::PointTracker(std::uint32_t mode, double boxWidth, double boxHeight, double search)
    : mode_(mode), boxWidth_(boxWidth), boxHeight_(boxHeight), search_(search) {}

// Poses are kept in working pixels, so the position is multiplied back here. Modes other than 1
// report no rotation and unit scale, though the pose still tracks both.
TrackSample PointTracker::report(const TrackSample& pose, double confidence, bool tracked) const {
  TrackSample out;
  out.x = pose.x * factor_;
  out.y = pose.y * factor_;
  out.rotation = mode_ == 1 ? pose.rotation : 0.0;
  out.scale = mode_ == 1 ? pose.scale : 1.0;
  out.confidence = confidence;
  out.tracked = tracked;
  return out;
}

// Rebuilds the object from its four settings first, so no velocity, key frame or coast count
// survives from an earlier run. factor_ and the frame sizes must be set before setKeyFrame and
// keepPrevious, which crop with them. Returns false with fewer than six key features, and coast
// then reports the track as lost.
bool PointTracker::start(const TrackImage& image, const TrackSample& pose) {
  *this = PointTracker(mode_, boxWidth_, boxHeight_, search_);
  if (!image.valid()) return false;
  factor_ = image.width < kTrackFullSizeMaxWidth + 1 ? 1 : 2;
  workBoxWidth_ = boxWidth_ / factor_;
  workBoxHeight_ = boxHeight_ / factor_;
  workSearch_ = search_ / factor_;
  pose_ = pose;
  pose_.x /= factor_;
  pose_.y /= factor_;
  pose_.tracked = true;
  frameWidth_ = workingSize(image.width, factor_);
  frameHeight_ = workingSize(image.height, factor_);
  setKeyFrame(image, pose_);
  keepPrevious(image);
  hasFeatures_ = keyFeatures_.size() >= 6;
  return hasFeatures_;
}

void PointTracker::setKeyFrame(const TrackImage& image, const TrackSample& pose) {
  keyPose_ = pose;
  // accumulated_ maps key frame positions to the latest tracked frame, so a new key frame starts
  // it at identity.
  accumulated_ = Similarity{1, 0, 0, 0, true};
  // Half the box diagonal covers the box at any rotation; 18 pixels are added as a margin.
  const double r = std::hypot(workBoxWidth_, workBoxHeight_) * pose.scale / 2 + 18;
  const CropRect rect = cropAround({pose.x, pose.y}, r, frameWidth_, frameHeight_);
  keyPyramid_ = buildTrackPyramid(cropWorking(image, factor_, rect), 3);
  keyOrigin_ = rect.origin();
  keyFeatures_.clear();
  if (!keyPyramid_.empty())
    keyFeatures_ =
        detectTrackFeatures(keyPyramid_[0], pose, workBoxWidth_, workBoxHeight_, keyOrigin_, 80);
}

void PointTracker::keepPrevious(const TrackImage& image) {
  // The widest window a later step opens: the most frames it may coast,
  // moving at the current velocity, with the scale the pose has now.
  const double L = double(kTrackMaxCoastFrames) + 1;
  const double M = std::hypot(workBoxWidth_, workBoxHeight_) * pose_.scale;
  // step centres its window up to L·|velocity|/2 from the pose, with radius M/2 + L·search + 18.
  // This is the sum of both, plus 2 for rounding, so the later window fits inside the stored crop.
  const double r = L * std::hypot(velocityX_, velocityY_) / 2 + M / 2 + L * workSearch_ + 18 + 2;
  const CropRect rect = cropAround({pose_.x, pose_.y}, r, frameWidth_, frameHeight_);
  previous_ = cropWorking(image, factor_, rect);
  previousX0_ = rect.x0;
  previousY0_ = rect.y0;
}

// Predicts without touching pose_, so every prediction starts from the last measured position: x =
// 100 with velocity 2 gives 102, then 104. The count stops at the limit, which also bounds L in
// step to what keepPrevious allowed for.
TrackSample PointTracker::coast() {
  if (hasFeatures_ && framesSinceUpdate_ < kTrackMaxCoastFrames) {
    ++framesSinceUpdate_;
    TrackSample predicted = pose_;
    predicted.x += framesSinceUpdate_ * velocityX_;
    predicted.y += framesSinceUpdate_ * velocityY_;
    return report(predicted, 0.0, true);
  }
  return report(pose_, 0.0, false);
}

TrackSample PointTracker::step(const TrackImage& input) {
  if (!pose_.tracked || !previous_.valid() || !input.valid()) return report(pose_, 0.0, false);
  if (workingSize(input.width, factor_) != frameWidth_ ||
      workingSize(input.height, factor_) != frameHeight_)
    return report(pose_, 0.0, false);

  // Search window around the predicted centre.
  const double L = double(framesSinceUpdate_) + 1;
  const double M = std::hypot(workBoxWidth_, workBoxHeight_) * pose_.scale;
  // Only half the expected motion is added, so one window holds both the old and the new position.
  const Vec2 predicted{pose_.x + L * velocityX_ / 2, pose_.y + L * velocityY_ / 2};
  const double R = M / 2 + L * workSearch_ + 18;
  const CropRect rect = cropAround(predicted, R, frameWidth_, frameHeight_);
  const Vec2 origin = rect.origin();
  const int levels = trackPyramidLevels(L * workSearch_);
  // Both crops use the same rectangle, so a displacement between them is also one in the frame.
  // previous_ is already at working size and must not be halved again.
  const TrackPyramid previousPyramid = buildTrackPyramid(
      cropTrackImage(previous_, rect.x0 - previousX0_, rect.y0 - previousY0_, rect.w, rect.h),
      levels);
  const TrackPyramid framePyramid = buildTrackPyramid(cropWorking(input, factor_, rect), levels);
  if (previousPyramid.empty() || framePyramid.empty()) return coast();

  std::vector<Vec2> features =
      detectTrackFeatures(previousPyramid[0], pose_, workBoxWidth_, workBoxHeight_, origin, 80);
  // Too few features: add a 3 × 3 grid at quarter-box spacing, so a box 80 wide at scale 1 gets
  // columns at -20, 0 and 20.
  if (features.size() < 6) {
    for (int j = -1; j <= 1; ++j) {
      for (int k = -1; k <= 1; ++k) {
        features.push_back({pose_.x + k * workBoxWidth_ * pose_.scale / 4,
                            pose_.y + j * workBoxHeight_ * pose_.scale / 4});
      }
    }
  }

  // E limits the round-trip error and T is the inlier tolerance. Both grow with the box diagonal
  // above a floor: M = 100 gives 1.2 and 3.
  const double E = std::max(0.012 * M, 0.8);
  const double T = std::max(0.03 * M, 1.5);
  const double maxLength = 1.5 * L * workSearch_;
  std::vector<FlowTrack> kept;
  for (const Vec2& p : features) {
    Vec2 d;
    double error = 0;
    const Vec2 local{p.x - origin.x, p.y - origin.y};
    if (!trackForwardBackward(previousPyramid, framePyramid, local,
                              {velocityX_ * L, velocityY_ * L}, d, error))
      continue;
    if (!(std::hypot(d.x, d.y) <= maxLength)) continue;
    kept.push_back({p, {p.x + d.x, p.y + d.y}, error});
  }

  std::vector<FlowTrack> good;
  for (const FlowTrack& t : kept)
    if (t.error <= E) good.push_back(t);
  // Too few strict matches: retake the best half, but at least eight, with errors up to 0.04·M.
  // With 20 kept, the best 10 are considered.
  if (good.size() < 8) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FlowTrack& a, const FlowTrack& b) { return a.error < b.error; });
    const std::size_t take = std::min(kept.size(), std::max<std::size_t>(8, kept.size() / 2));
    good.clear();
    for (std::size_t i = 0; i < take; ++i)
      if (kept[i].error <= 0.04 * M) good.push_back(kept[i]);
  }
  if (good.size() < 3) return coast();

  std::vector<Vec2> from, to;
  for (const FlowTrack& t : good) {
    from.push_back(t.from);
    to.push_back(t.to);
  }
  const std::vector<std::size_t> inliers = ransacSimilarity(from, to, T);
  if (inliers.size() < 3) return coast();
  const Similarity F = fitSimilarity(from, to, inliers);
  if (!F.valid) return coast();
  const double scaleF = F.scale();
  // A change of size by a factor of two or more is treated as a bad fit; the negated test also
  // rejects NaN.
  if (!(scaleF > 0.5 && scaleF < 2.0)) return coast();

  // Applies F after the key-to-previous map, giving the key-to-current map used to predict where
  // key features are now.
  const Similarity C = composeSimilarity(F, accumulated_);

  // Re-acquire the key frame's features directly to keep drift from adding up.
  Similarity K;
  if (keyFeatures_.size() >= 6) {
    const double keyRadius = std::hypot(workBoxWidth_, workBoxHeight_) * keyPose_.scale / 2 + 18;
    const Vec2 keyCentre = C.map({keyPose_.x, keyPose_.y});
    const CropRect newRect =
        cropAround(keyCentre, std::max(C.scale(), 1.0) * keyRadius + 8, frameWidth_, frameHeight_);
    const TrackPyramid newPyramid = buildTrackPyramid(cropWorking(input, factor_, newRect), 3);
    std::vector<Vec2> keyFrom, keyTo;
    if (!keyPyramid_.empty() && !newPyramid.empty()) {
      for (const Vec2& k : keyFeatures_) {
        const Vec2 mapped = C.map(k);
        const Vec2 local{k.x - keyOrigin_.x, k.y - keyOrigin_.y};
        // The guess is a shift between two crops with different origins. A key point at 100 with
        // origin 60 is local 40; mapped to 110 with origin 75 it is local 35, so the guess is -5.
        const Vec2 guess{mapped.x - newRect.origin().x - local.x,
                         mapped.y - newRect.origin().y - local.y};
        Vec2 d;
        double error = 0;
        if (!trackForwardBackward(keyPyramid_, newPyramid, local, guess, d, error) || !(error <= E))
          continue;
        keyFrom.push_back(k);
        keyTo.push_back({local.x + d.x + newRect.origin().x, local.y + d.y + newRect.origin().y});
      }
    }
    // At least 30% of the key features, and never under six, must match and then agree: 80
    // features need 24, 15 need 6.
    const std::size_t needed = std::max<std::size_t>(6, (3 * keyFeatures_.size()) / 10);
    if (keyFrom.size() >= needed) {
      const std::vector<std::size_t> keyInliers = ransacSimilarity(keyFrom, keyTo, T);
      if (keyInliers.size() >= needed) K = fitSimilarity(keyFrom, keyTo, keyInliers);
    }
  }

  TrackSample next = pose_;
  if (K.valid) {
    // K is measured from the key frame itself, so the new pose builds on keyPose_, not on pose_,
    // and the errors of the steps between do not add up.
    const Vec2 p = K.map({keyPose_.x, keyPose_.y});
    next.x = p.x;
    next.y = p.y;
    next.rotation = keyPose_.rotation + K.angle() * kDegrees;
    next.scale = clampScale(keyPose_.scale * K.scale());
    next.tracked = true;
    next.confidence = 0;
    // The logarithm treats growing and shrinking alike; 0.15 is about 16% growth. Past these
    // limits the key picture differs too much from the current one, so this frame becomes the key.
    if (std::abs(std::log(K.scale())) <= 0.15 && std::abs(K.angle() * kDegrees) <= 12.0) {
      accumulated_ = K;
      accumulated_.valid = true;
    } else {
      setKeyFrame(input, next);
    }
  } else {
    // Without a key match the pose is chained from the last one by F, and a new key frame is taken
    // there, which also resets accumulated_.
    const Vec2 p = F.map({pose_.x, pose_.y});
    next.x = p.x;
    next.y = p.y;
    next.rotation = pose_.rotation + F.angle() * kDegrees;
    next.scale = clampScale(pose_.scale * scaleF);
    next.tracked = true;
    next.confidence = 0;
    setKeyFrame(input, next);
  }

  // The share of matches that agree, with a divisor of at least 6, so 3 inliers out of 3 give only
  // 0.5.
  next.confidence =
      std::clamp(double(inliers.size()) / double(std::max<std::size_t>(good.size(), 6)), 0.0, 1.0);
  // The motion covers L frames, so it is divided by L. This must run before pose_ is replaced, and
  // keepPrevious after both, since it reads the new pose and velocity.
  velocityX_ = (next.x - pose_.x) / L;
  velocityY_ = (next.y - pose_.y) / L;
  framesSinceUpdate_ = 0;
  pose_ = next;
  keepPrevious(input);
  return report(pose_, pose_.confidence, true);
}

// Sums a weight per cell and the first and second moments, from which centre, area and angle
// follow in pixels of the width × height frame. Bad sizes, a score of 0 or less, or a total weight
// under 3 leave the result as not present.
MaskMeasure measureMask(const std::vector<std::int8_t>& logits, int n, double score,
                        std::int32_t width, std::int32_t height) {
  MaskMeasure m;
  if (n <= 0 || width <= 0 || height <= 0) return m;
  if (logits.size() < std::size_t(n) * std::size_t(n)) return m;
  const double cellW = double(width) / n, cellH = double(height) / n;
  double W = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double logit = logits[std::size_t(i) * std::size_t(n) + std::size_t(j)];
      // Logits are stored times 8. Values below -16, a weight under about 0.12, are skipped so
      // that the wide background does not pull on the centre.
      if (logit / 8 < -2) continue;
      const double w = 1 / (1 + std::exp(-logit / 8));
      const double x = (j + 0.5) * cellW, y = (i + 0.5) * cellH;
      W += w;
      sx += w * x;
      sy += w * y;
      sxx += w * x * x;
      syy += w * y * y;
      sxy += w * x * y;
    }
  }
  if (!(score > 0) || W < 3) return m;
  m.present = true;
  m.cx = sx / W;
  m.cy = sy / W;
  m.area = W * cellW * cellH;
  const double mxy = sxy / W - m.cx * m.cy;
  const double mxx = sxx / W - m.cx * m.cx;
  const double myy = syy / W - m.cy * m.cy;
  // Direction of the mask's long axis. An axis has no front or back, so the angle is known only up
  // to a half turn, which maskPose resolves.
  m.angle = 0.5 * std::atan2(2 * mxy, mxx - myy) * kDegrees;
  return m;
}

FusedTracker::FusedTracker(std::uint32_t mode, double boxWidth, double boxHeight, double search)
    : mode_(mode), boxWidth_(boxWidth), boxHeight_(boxHeight), search_(search),
      classic_(mode, boxWidth, boxHeight, search) {}

void FusedTracker::start(const TrackImage& image, const TrackSample& pose,
                         const MaskMeasure& mask) {
  hasFeatures_ = classic_.start(image, pose);
  firstMask_ = mask;
  lastMaskAngle_ = mask.angle;
  // Remembers where the tracked point lies relative to the mask's centre, so that maskPose can
  // find it again from a mask alone.
  offsetX_ = mask.present ? pose.x - mask.cx : 0.0;
  offsetY_ = mask.present ? pose.y - mask.cy : 0.0;
  lastReport_ = pose;
  lastReport_.tracked = true;
}

TrackSample FusedTracker::maskPose(const MaskMeasure& mask) {
  double b = mask.angle;
  if (!std::isfinite(b)) b = lastMaskAngle_;
  // Move by whole half turns to within 90° of the previous angle, computed
  // rather than looped so a wild angle cannot spin forever.
  const double d = b - lastMaskAngle_;
  // An axis that passes 90° jumps by a half turn: after 80, a reading of -85 differs by -165 and
  // becomes 95.
  if (std::abs(d) > 1e6)
    b = lastMaskAngle_ + std::remainder(d, 180.0);
  else if (d > 90)
    b -= 180 * std::ceil((d - 90) / 180);
  else if (d < -90)
    b += 180 * std::ceil((-90 - d) / 180);
  lastMaskAngle_ = b;
  // Area grows with the square of size, so four times the area gives scale 2.
  const double s = firstMask_.present && firstMask_.area > 0
                       ? std::sqrt(std::max(1e-9, mask.area) / firstMask_.area)
                       : 1.0;
  const double t = mode_ == 1 && firstMask_.present ? b - firstMask_.angle : 0.0;
  const double rad = t / kDegrees;
  TrackSample out;
  // Turns and scales the stored offset with the mask: offset (10, 0) at scale 2 and 90° becomes
  // (0, 20) from the centre.
  out.x = mask.cx + s * (std::cos(rad) * offsetX_ - std::sin(rad) * offsetY_);
  out.y = mask.cy + s * (std::sin(rad) * offsetX_ + std::cos(rad) * offsetY_);
  out.rotation = mode_ == 1 ? t : 0.0;
  out.scale = mode_ == 1 ? s : 1.0;
  out.confidence = 0.5;
  out.tracked = true;
  return out;
}

TrackSample FusedTracker::step(const TrackImage& image, const MaskMeasure& mask) {
  TrackSample r;
  if (hasFeatures_) r = classic_.step(image);
  // A mask that first appears later becomes the reference, tied to the last reported pose, so
  // maskPose returns that same position for this frame.
  if (!firstMask_.present && mask.present) {
    firstMask_ = mask;
    lastMaskAngle_ = mask.angle;
    offsetX_ = lastReport_.x - mask.cx;
    offsetY_ = lastReport_.y - mask.cy;
  }
  if (firstMask_.present && mask.present) {
    const TrackSample m = maskPose(mask);
    // A quarter of the scaled box diagonal, at least 4 pixels: a 60 × 80 box allows 25.
    const double limit = std::max(std::hypot(boxWidth_, boxHeight_) * 0.25 * m.scale, 4.0);
    // Flow that is lost, only coasting (confidence 0) or too far from the mask gives way to the
    // mask pose, and the classic tracker restarts from there.
    if (!r.tracked || !(r.confidence > 0) || !(distance({r.x, r.y}, {m.x, m.y}) < limit)) {
      hasFeatures_ = classic_.start(image, m);
      lastReport_ = m;
    } else {
      lastReport_ = r;
    }
    return lastReport_;
  }
  if (r.tracked) {
    lastReport_ = r;
  } else {
    // With neither flow nor a usable mask, the last pose is held at confidence 0 but still counts
    // as tracked.
    lastReport_.confidence = 0;
    lastReport_.tracked = true;
  }
  return lastReport_;
}

} // namespace tarn::core
