// The only file that sees the polygon clipper.
#include "gfx/flatten.h"
#include "gfx/path_ops.h"

#include <polyclipping/clipper.hpp>

namespace tarn::gfx {

namespace {

// Fixed point for the clipper's integers: 1/1024 unit is far below a pixel.
constexpr double kScale = 1024.0;

ClipperLib::Paths toClipper(const Path& path, float tolerance) {
  ClipperLib::Paths out;
  for (const Polyline& line : flattenForFill(path, Matrix3(), tolerance)) {
    ClipperLib::Path poly;
    poly.reserve(line.points.size());
    for (Point p : line.points)
      poly.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kScale))});
    out.push_back(std::move(poly));
  }
  return out;
}

} // namespace

Path unionPaths(std::span<const Path> paths, float tolerance) {
  ClipperLib::Clipper all;
  for (const Path& path : paths) {
    ClipperLib::Paths polys = toClipper(path, tolerance);
    // Each path is first resolved under its own rule, then everything is
    // merged under one: the pieces are then simple and consistently wound.
    ClipperLib::Paths simple;
    ClipperLib::SimplifyPolygons(
        polys, simple, path.isEvenOdd() ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero);
    all.AddPaths(simple, ClipperLib::ptSubject, true);
  }
  ClipperLib::Paths solution;
  all.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  Path out;
  for (const ClipperLib::Path& poly : solution) {
    if (poly.size() < 3) continue;
    out.moveTo(static_cast<float>(poly[0].X / kScale), static_cast<float>(poly[0].Y / kScale));
    for (std::size_t i = 1; i < poly.size(); ++i)
      out.lineTo(static_cast<float>(poly[i].X / kScale), static_cast<float>(poly[i].Y / kScale));
    out.close();
  }
  return out;
}

Path unionPaths(const Path& a, const Path& b) {
  const Path both[2] = {a, b};
  return unionPaths(both);
}

} // namespace tarn::gfx
