#pragma once
// Geometry of bezier paths: mixing, exact bounds, automatic smoothing, depth
// handles, flattening with trimming, and the outline of a star layer.
#include "core/base/time.h"
#include "core/base/value.h"

#include <array>
#include <utility>
#include <vector>

namespace tarn::core {

struct Layer;

struct Bounds {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
  bool empty = true;

  void add(double x, double y);
  bool operator==(const Bounds&) const = default;
};

// A flattened piece of path: (x, y, z) points, each with its distance along
// the whole flattened path divided by the total length.
struct Polyline {
  std::vector<std::array<double, 3>> points;
  std::vector<double> parameters;
  bool closed = false;
};

// A copy of a when the vertex counts or closed flags differ.
Path mixPaths(const Path& a, const Path& b, double t);
Bounds pathBounds(const Path& path);
Vec2 boundsSize(const Bounds& bounds);
// Parameters strictly inside 0 … 1 where the cubic's derivative is zero; returns the count.
int bezierExtrema(double a, double b, double c, double d, double out[2]);
double bezierPoint(double a, double b, double c, double d, double t);
void autoSmoothVertex(Path& dst, const Path& src, std::size_t i);
Path autoSmooth(const Path& path);
// (zIn, zOut) per vertex.
std::vector<std::pair<double, double>> zHandles(const Path& path);
std::vector<Polyline> trimPath(const Path& path, double start, double end, double offset);
// The corner radius of a rounded rectangle of the given size: the roundness
// in per cent (clamped to 0 … 100, not a number as 0) of half the shorter side.
double cornerRadius(double roundness, Vec2 size);
// A star's settings as its layer holds them: size in pixels, number of
// points, inner radius and roundness in percent.
struct StarShape {
  Vec2 size{0, 0};
  double points = 5;
  double innerRadius = 50;
  double outerRound = 0;
  double innerRound = 0;
};
// The closed outline of a star, centred on the origin.
Path starPath(const StarShape& star);

} // namespace tarn::core
