#pragma once
// The colour grade record a layer holds by value. The grade mathematics that
// reads it lives with the colour grading code.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::core::grade {

// A colour wheel: a point (x, y) in its disc and the wheel's master slider.
struct Wheel {
  double x = 0;
  double y = 0;
  double master = 0;
  bool operator==(const Wheel&) const = default;
};

// One node of the colour warper: hue shift in degrees and colourfulness factor.
struct WarpPoint {
  double hueShift = 0;
  double scale = 1;
  bool operator==(const WarpPoint&) const = default;
};

// hues × rings nodes stored ring by ring (index = ring × hues + hue).
struct WarpMesh {
  std::int32_t hues = 6;
  std::int32_t rings = 4;
  std::vector<WarpPoint> points = std::vector<WarpPoint>(24);
  bool operator==(const WarpMesh&) const = default;
};

inline constexpr double kDefaultPivot = 0.4135884024924423; // ACEScct code of scene grey 0.18

struct Grade {
  std::string input = "auto";
  std::int32_t toneMapping = 0;
  double exposure = 0;
  double contrast = 1;
  double pivot = kDefaultPivot;
  double saturation = 1;
  double hue = 0;
  double blackPoint = 0;
  double whitePoint = 1;
  double temperature = 0;
  double tint = 0;
  Wheel lift;
  Wheel gamma;
  Wheel gain;
  Wheel offset;
  WarpMesh mesh;
  bool operator==(const Grade&) const = default;
};

} // namespace tarn::core::grade
