#pragma once
// Grey float images and the building blocks of the point tracker: sampling,
// cropping, gradients, pyramids, corner features and Lucas–Kanade flow.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/value.h"

namespace tarn::core {

struct TrackSample;

struct TrackImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<float> pixels; // row-major, width × height

  TrackImage() = default;
  TrackImage(std::int32_t w, std::int32_t h)
      : width(w), height(h), pixels(std::size_t(w) * std::size_t(h)) {}

  // Usable: positive size and exactly width × height pixels.
  bool valid() const {
    return width > 0 && height > 0 && pixels.size() == std::size_t(width) * std::size_t(height);
  }
  // Edge-extended read: coordinates are clamped into the image.
  float at(std::int64_t x, std::int64_t y) const {
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
};

struct TrackLevel {
  TrackImage image;
  TrackImage gx;
  TrackImage gy;
};

using TrackPyramid = std::vector<TrackLevel>;

struct TrackGradients {
  TrackImage gx;
  TrackImage gy;
};

// Bilinear interpolation with clamped reads; an empty image reads 0.
double sampleTrackImage(const TrackImage& image, double x, double y);
TrackImage cropTrackImage(const TrackImage& image, std::int64_t x0, std::int64_t y0, std::int32_t w,
                          std::int32_t h);
// 3-10-3 derivative filters normalised so a unit ramp has gradient 1.
TrackGradients trackGradients(const TrackImage& image);
// 2 × 2 box mean to half size (at least 1 × 1).
TrackImage halveTrackImage(const TrackImage& image);
// The same pixels as cropping halveTrackImage(image), computed only for the crop.
TrackImage cropHalvedTrackImage(const TrackImage& image, std::int64_t x0, std::int64_t y0,
                                std::int32_t w, std::int32_t h);
// Separable 1-4-6-4-1 filter to half size (at least 1 × 1).
TrackImage downsampleTrackImage(const TrackImage& image);
// At most n levels; stops after a level 23 pixels or less in either direction.
TrackPyramid buildTrackPyramid(TrackImage image, int n);

// Corners inside the rotated track box of `pose` (working pixels), measured
// on `level` whose pixel (0, 0) sits at `origin` in frame coordinates.
// Results are in frame coordinates, strongest first, at least 6 px apart.
std::vector<Vec2> detectTrackFeatures(const TrackLevel& level, const TrackSample& pose,
                                      double boxWidth, double boxHeight, Vec2 origin,
                                      int maxCount = 80);

// Displacement of `point` (level-0 coordinates of a) into b, starting from
// `guess`; empty when the window has no texture or the solve diverges.
std::optional<Vec2> trackPointLK(const TrackPyramid& a, const TrackPyramid& b, Vec2 point,
                                 Vec2 guess);

} // namespace tarn::core
