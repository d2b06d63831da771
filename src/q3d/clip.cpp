// The only file of the 3D code that sees the polygon clipper.
#include "q3d/clip.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tarn::q3d {

namespace {

constexpr double kScale = 1e6;
constexpr double kLimit = 1e12;

ClipperLib::cInt toInt(double v) {
  return static_cast<ClipperLib::cInt>(std::llround(std::clamp(v, -kLimit, kLimit) * kScale));
}

ClipperLib::Paths toClipper(const PathsD& paths) {
  ClipperLib::Paths out;
  out.reserve(paths.size());
  for (const PathD& ring : paths) {
    ClipperLib::Path p;
    p.reserve(ring.size());
    for (const PointD& pt : ring)
      if (std::isfinite(pt.x) && std::isfinite(pt.y)) p.push_back({toInt(pt.x), toInt(pt.y)});
    out.push_back(std::move(p));
  }
  return out;
}

PathD fromClipper(const ClipperLib::Path& path) {
  PathD out;
  out.reserve(path.size());
  for (const ClipperLib::IntPoint& p : path)
    out.push_back({static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
  return out;
}

void convert(const ClipperLib::PolyNode& from, PolyTreeD& to) {
  to.children.reserve(from.Childs.size());
  for (const ClipperLib::PolyNode* child : from.Childs) {
    if (child->IsOpen()) continue;
    PolyTreeD& node = to.children.emplace_back();
    node.polygon = fromClipper(child->Contour);
    node.isHole = child->IsHole();
  }
  // One call per nesting level of the result: as deep as rings nest inside
  // each other, with a small frame per level.
  std::size_t k = 0;
  for (const ClipperLib::PolyNode* child : from.Childs) {
    if (child->IsOpen()) continue;
    convert(*child, to.children[k++]);
  }
}

} // namespace

PolyTreeD unionTree(const PathsD& rings, bool preserveCollinear) {
  PolyTreeD root;
  try {
    ClipperLib::Clipper clipper;
    clipper.PreserveCollinear(preserveCollinear);
    for (const ClipperLib::Path& p : toClipper(rings))
      if (p.size() >= 3) clipper.AddPath(p, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
      return root;
    convert(tree, root);
  } catch (const std::exception&) {
    return PolyTreeD{};
  }
  return root;
}

} // namespace tarn::q3d
