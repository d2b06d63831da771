// A piece is split only when its screen bounds overlap what it could be
// misordered with, so planes that cross out of each other's sight are never
// cut.
#include "render/frame/layers25d.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

// Distance from a plane, in camera units, within which a point counts as lying on it. Without this
// slack, rounding would make nearly coplanar pieces seem to cross and cut them into slivers.
constexpr double kSide = 0.001;

core::Vec3 sub(const core::Vec3& a, const core::Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const core::Vec3& a, const core::Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

core::Vec3 cross(const core::Vec3& a, const core::Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Maps the layer point (x, y, 0), so the third column drops out. The fourth row is not read: the
// matrix is taken as affine and no divide happens here.
core::Vec3 mapPoint(const core::Mat4& M, double x, double y) {
  const auto& m = M.m;
  return {m[0] * x + m[1] * y + m[3], m[4] * x + m[5] * y + m[7], m[8] * x + m[9] * y + m[11]};
}

// Rectangles that only share an edge do not overlap. An inverted start rectangle, as build and
// pieceBounds use, overlaps nothing.
bool overlapsStrictly(const gfx::Rect& a, const gfx::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

gfx::Rect join(const gfx::Rect& a, const gfx::Rect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The signed distance of a piece's layer points from a node's plane.
struct SideMeasure {
  double a, b, c;
  double at(Point2 p) const { return a * p.x + b * p.y + c; }
};

// A layer point is O + x·U + y·V, so its distance from the node's plane is linear in x and y. With
// n = (0, 0, 1), d = 100, O.z = 90, U.z = 1 and V.z = 0 it is x − 10.
SideMeasure measureAgainst(const LayerPlane& node, const LayerPlane& own) {
  return {dot(node.n, own.U), dot(node.n, own.V), dot(node.n, own.O) - node.d};
}

// Where a piece of another layer lies against a node's plane.
struct Placing {
  SideMeasure e{0, 0, 0};
  bool inFront = false, behind = false;
  double sum = 0;
  gfx::Rect bounds;
};

// A piece that crosses the node's plane may stay whole only when nothing it
// could be drawn in the wrong order with shares its screen area: the node's
// own pieces, and every other piece with some part on the side it is not
// sent to.
bool staysWhole(std::size_t i, const std::vector<Placing>& placings,
                const std::vector<bool>& ownPiece, const gfx::Rect& own) {
  const Placing& p = placings[i];
  if (overlapsStrictly(p.bounds, own)) return false;
  // This must be the same test build uses to choose the side of an uncut piece, or the check would
  // look at the wrong neighbours.
  const bool toFront = p.sum >= 0;
  for (std::size_t j = 0; j < placings.size(); ++j) {
    if (j == i || ownPiece[j]) continue;
    const Placing& q = placings[j];
    const bool otherSide = toFront ? q.behind : q.inFront;
    if (otherSide && overlapsStrictly(p.bounds, q.bounds)) return false;
  }
  return true;
}

// Takes the first piece's layer as the dividing plane, keeps what lies in that plane and sorts the
// rest into front and back. All pieces of that layer stay in the node, so each child has at least
// one layer fewer and the recursion ends.
std::unique_ptr<BspNode> build(std::vector<Piece> pieces, const std::vector<LayerPlane>& planes,
                               const std::vector<core::Mat3>& layerToComp) {
  if (pieces.empty()) return nullptr;
  auto node = std::make_unique<BspNode>();
  node->layer = pieces.front().layer;
  const std::size_t L = std::size_t(node->layer);
  std::vector<Placing> placings(pieces.size());
  std::vector<bool> ownPiece(pieces.size(), false);
  gfx::Rect own{1e30f, 1e30f, -1e30f, -1e30f};
  // Sides and bounds are worked out for all pieces first, because staysWhole compares a piece with
  // the whole set and with the joined bounds of the node's own pieces.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    Placing& placing = placings[i];
    placing.bounds = pieceBounds(p, layerToComp[std::size_t(p.layer)]);
    // The node's own layer is not measured, so its flags stay false and it lands in the node
    // whatever the rounding.
    if (p.layer != node->layer) {
      placing.e = measureAgainst(planes[L], planes[std::size_t(p.layer)]);
      for (const Point2& v : p.polygon) {
        const double value = placing.e.at(v);
        placing.inFront = placing.inFront || value > kSide;
        placing.behind = placing.behind || value < -kSide;
        placing.sum += value;
      }
    }
    ownPiece[i] = !placing.inFront && !placing.behind;
    if (ownPiece[i]) own = join(own, placing.bounds);
  }
  std::vector<Piece> front, back;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& p = pieces[i];
    const Placing& placing = placings[i];
    if (ownPiece[i]) {
      // Moving pieces out during this loop is fine because staysWhole reads only the placings,
      // never the pieces.
      node->pieces.push_back(std::move(p));
    } else if (placing.inFront && placing.behind) {
      // An uncut piece goes to the side where the sum of its vertex distances points. For x − 10
      // over a square from 0 to 40 the distances are −10, 30, 30 and −10, so the sum of 40 sends
      // it to the front.
      if (p.neverSplit || staysWhole(i, placings, ownPiece, own)) {
        (placing.sum >= 0 ? front : back).push_back(std::move(p));
        continue;
      }
      const SideMeasure& e = placing.e;
      // Negating the line turns the back half into the ≥ 0 side, so one clip serves both halves.
      // The square above is cut at x = 10, and both halves get the same edge.
      for (int side : {1, -1}) {
        // Each half starts as a copy, so it inherits the cuts made higher up the tree; p itself
        // must stay intact for the second pass.
        Piece part = p;
        part.polygon = clipPolygon(p.polygon, side * e.a, side * e.b, side * e.c);
        if (part.polygon.size() < 3) continue;
        part.cuts.push_back({side * e.a, side * e.b, side * e.c});
        part.cut = true;
        part.neverSplit = false;
        (side > 0 ? front : back).push_back(std::move(part));
      }
    } else {
      (placing.inFront ? front : back).push_back(std::move(p));
    }
  }
  // Coplanar pieces have no depth order, so the run order decides: a later layer is drawn later
  // and ends up on top. The stable sort keeps pieces of one layer in their given order.
  std::stable_sort(node->pieces.begin(), node->pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.layer < b.layer; });
  node->front = build(std::move(front), planes, layerToComp);
  node->back = build(std::move(back), planes, layerToComp);
  return node;
}

void walk(const BspNode* node, const std::vector<LayerPlane>& planes,
          std::vector<const Piece*>& out) {
  if (!node) return;
  // The eye is the origin, so its signed distance from the plane is n·0 − d = −d. If positive, the
  // eye is in front and the back subtree is farther away, so it is drawn first; then come the
  // node's pieces and the near side.
  const double s = -planes[std::size_t(node->layer)].d;
  const BspNode* first = s > 0 ? node->back.get() : node->front.get();
  const BspNode* last = s > 0 ? node->front.get() : node->back.get();
  walk(first, planes, out);
  for (const Piece& p : node->pieces)
    out.push_back(&p);
  walk(last, planes, out);
}

} // namespace

LayerPlane layerPlane(const core::SceneCamera& camera, const core::SceneLayer& layer) {
  const core::Mat4 M = camera.view * layer.world;
  LayerPlane plane;
  plane.O = mapPoint(M, 0, 0);
  plane.U = sub(mapPoint(M, 1, 0), plane.O);
  plane.V = sub(mapPoint(M, 0, 1), plane.O);
  const core::Vec3 n = cross(plane.U, plane.V);
  const double length = std::sqrt(dot(n, n));
  // Fails when U and V span no area, as for a layer scaled to 0 along one axis. The negated
  // comparison also catches NaN, and runPieces leaves out a layer whose plane stays invalid.
  if (!(length >= 1e-12)) return plane;
  plane.n = {n.x / length, n.y / length, n.z / length};
  plane.d = dot(plane.n, plane.O);
  plane.valid = true;
  return plane;
}

// Walks the edges in order, keeping each start point on the ≥ 0 side and adding a point where an
// edge crosses the line. A polygon that merely touches the line can come back with one or two
// points, so callers check for at least three.
std::vector<Point2> clipPolygon(const std::vector<Point2>& polygon, double a, double b, double c) {
  std::vector<Point2> out;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 p = polygon[i], q = polygon[(i + 1) % n];
    const double vp = a * p.x + b * p.y + c, vq = a * q.x + b * q.y + c;
    if (vp >= 0) out.push_back(p);
    // Only a true change of sign crosses: a vertex on the line is kept once.
    if ((vp > 0 && vq < 0) || (vp < 0 && vq > 0)) {
      // The values have opposite signs here, so the divisor cannot be zero. With vp = 3 and vq =
      // −1, t is 0.75.
      const double t = vp / (vp - vq);
      out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
    }
  }
  return out;
}

Point2 mapProjective(const core::Mat3& m, Point2 p) {
  const auto& f = m.m;
  const double w = f[6] * p.x + f[7] * p.y + f[8];
  if (!(std::abs(w) >= 1e-12)) return {0, 0};
  return {(f[0] * p.x + f[1] * p.y + f[2]) / w, (f[3] * p.x + f[4] * p.y + f[5]) / w};
}

gfx::Rect pieceBounds(const Piece& piece, const core::Mat3& layerToComp) {
  gfx::Rect r{1e30f, 1e30f, -1e30f, -1e30f};
  for (const Point2& v : piece.polygon) {
    const Point2 q = mapProjective(layerToComp, v);
    // With 2 added around each vertex, pieces less than 4 pixels apart count as overlapping, so
    // staysWhole leans towards cutting.
    r = join(r, {float(q.x - 2), float(q.y - 2), float(q.x + 2), float(q.y + 2)});
  }
  return r;
}

// The order of the pieces matters: the first one's layer becomes the root plane, which affects
// what gets cut. Both tables are indexed by Piece::layer and need an entry for each index in use.
std::unique_ptr<BspNode> buildBsp(std::vector<Piece> pieces, const std::vector<LayerPlane>& planes,
                                  const std::vector<core::Mat3>& layerToComp) {
  return build(std::move(pieces), planes, layerToComp);
}

// The pointers lead into the tree's nodes, so the tree must outlive the list. The planes must be
// those the tree was built with, since walk reads their d to pick the far side.
std::vector<const Piece*> drawingOrder(const BspNode* root, const std::vector<LayerPlane>& planes) {
  std::vector<const Piece*> out;
  walk(root, planes, out);
  return out;
}

std::vector<Piece> runPieces(const std::vector<const core::SceneLayer*>& run,
                             const std::vector<LayerPlane>& planes,
                             const std::vector<double>& padding) {
  using K = core::SceneKind;
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const core::SceneLayer* layer = run[i];
    if (!layer || !planes[i].valid) continue;
    const int kind = layer->kind;
    if (kind == int(K::None) || kind == int(K::Model) || kind == int(K::Primitive) ||
        kind == int(K::Polyline3D))
      continue;
    Piece piece;
    // The index into the run is stored, not a count of pieces, so skipped layers leave gaps and
    // planes, padding and layerToComp still line up.
    piece.layer = std::int64_t(i);
    if (kind == int(K::Particles)) {
      // A particle space is centred on the origin and takes no padding, while for the other kinds
      // the origin is the box's top left corner.
      const double w = layer->spaceWidth / 2, h = layer->spaceHeight / 2;
      const double x = layer->origin.x, y = layer->origin.y;
      piece.polygon = {{x - w, y - h}, {x + w, y - h}, {x + w, y + h}, {x - w, y + h}};
    } else {
      const double pad = padding[i];
      const double x0 = layer->origin.x - pad, y0 = layer->origin.y - pad;
      const double x1 = layer->origin.x + layer->size.x + pad;
      const double y1 = layer->origin.y + layer->size.y + pad;
      piece.polygon = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    }
    // These pieces skip the near clipping below as well, so they go in whole even when part of
    // them lies behind the eye.
    if (kind == int(K::Particles) || layer->ballScatter) {
      piece.neverSplit = true;
      pieces.push_back(std::move(piece));
      continue;
    }
    const LayerPlane& p = planes[i];
    // Camera depth is linear in layer pixels, so the near limit at depth 1 is a straight line that
    // clipPolygon can cut along.
    auto z = [&](Point2 v) { return p.O.z + p.U.z * v.x + p.V.z * v.y; };
    const auto ahead = std::count_if(piece.polygon.begin(), piece.polygon.end(),
                                     [&](Point2 v) { return z(v) > 1; });
    if (ahead == 0) continue;
    if (std::size_t(ahead) < piece.polygon.size()) {
      // Keeps the part with depth ≥ 1. With O.z = −9, U.z = 1 and V.z = 0 the depth is x − 9, the
      // line is x − 10 ≥ 0, and a layer from 0 to 100 keeps 10 to 100.
      piece.polygon = clipPolygon(piece.polygon, p.U.z, p.V.z, p.O.z - 1);
      piece.cut = piece.nearClipped = true;
    }
    if (piece.polygon.size() < 3) continue;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

} // namespace tarn::render
