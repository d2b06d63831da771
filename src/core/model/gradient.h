#pragma once
// Colour gradients stored as text in property values, and their sampling in
// RGB, HSL, HSV or Lab.
#include "core/base/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct GradientStop {
  double position = 0; // 0 … 1
  Color color;
  bool operator==(const GradientStop&) const = default;
};

enum class GradientSpace : int { RGB = 0, HSL = 1, HSV = 2, Lab = 3 };

inline constexpr std::size_t kMaxGradientStops = 32;

struct Triple {
  double a = 0;
  double b = 0;
  double c = 0;
  bool operator==(const Triple&) const = default;
};

// "pos r g b a;pos r g b a", four significant digits per number.
std::string gradientToText(const std::vector<GradientStop>& stops);
// At most 32 stops, sorted stably by position; black to white when none reads.
std::vector<GradientStop> parseGradient(std::string_view text);
Color sampleGradient(const std::vector<GradientStop>& stops, double x, GradientSpace space);

double srgbToLinear(double x);
double linearToSrgb(double x);
Triple rgbToHsv(double r, double g, double b);
Triple hsvToRgb(double h, double s, double v);
Triple rgbToHsl(double r, double g, double b);
Triple hslToRgb(double h, double s, double l);
Triple rgbToLab(double r, double g, double b);
Triple labToRgb(double l, double a, double b);
Triple hueToRgb(double h);
// Along the shorter way round the hue circle; result in 0 … 1.
double hueLerp(double a, double b, double t);

} // namespace tarn::core
