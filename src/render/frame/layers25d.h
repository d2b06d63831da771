#pragma once
// The geometry of the 2.5D renderer: layers as planes in camera space, cut
// into pieces where they cross and ordered back to front by a binary space
// partition.
#include "core/scene/scene_types.h"
#include "gfx/types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::effects {
class Registry;
}

namespace tarn::render {

struct Point2 {
  double x = 0, y = 0;
};

// A layer's plane in camera space (composition pixels, z forward): the
// images of layer pixels (0, 0), (1, 0) − O and (0, 1) − O.
struct LayerPlane {
  core::Vec3 O, U, V, n;
  double d = 0;
  bool valid = false;
};

// One side of a line in layer pixels: a·x + b·y + c ≥ 0.
struct CutLine {
  double a = 0, b = 0, c = 0;
};

struct Piece {
  std::int64_t layer = 0;      // run index
  std::vector<Point2> polygon; // layer pixels
  // The sides of the planes that cut it from its layer, so the pieces of one
  // layer can share their cut edges exactly when drawn.
  std::vector<CutLine> cuts;
  bool cut = false;
  bool nearClipped = false;
  bool neverSplit = false;
};

struct BspNode {
  std::int64_t layer = 0;
  std::vector<Piece> pieces;
  std::unique_ptr<BspNode> front, back;
};

// The plane of a layer seen by the camera; invalid when seen edge-on.
LayerPlane layerPlane(const core::SceneCamera& camera, const core::SceneLayer& layer);
// The part of the polygon where a·x + b·y + c ≥ 0.
std::vector<Point2> clipPolygon(const std::vector<Point2>& polygon, double a, double b, double c);
// A point mapped with the projective divide; (0, 0) for a divisor near 0.
Point2 mapProjective(const core::Mat3& m, Point2 p);
// The piece's rectangle in composition pixels, each vertex grown by 2.
gfx::Rect pieceBounds(const Piece& piece, const core::Mat3& layerToComp);
std::unique_ptr<BspNode> buildBsp(std::vector<Piece> pieces, const std::vector<LayerPlane>& planes,
                                  const std::vector<core::Mat3>& layerToComp);
// The pieces in drawing order, back to front for the eye at the origin.
std::vector<const Piece*> drawingOrder(const BspNode* root, const std::vector<LayerPlane>& planes);

// Whether a piece is drawn from its layer's flat picture: when it is
// near-clipped, or when its layer carries a layer style and none of its
// styles that the registry knows asks for the backdrop.
bool flatPictureMode(const Piece& piece, const core::SceneLayer& layer,
                     effects::Registry& registry);

// The pieces of a run's layers (null entries take no part); `padding` the
// content padding of each layer.
std::vector<Piece> runPieces(const std::vector<const core::SceneLayer*>& run,
                             const std::vector<LayerPlane>& planes,
                             const std::vector<double>& padding);

} // namespace tarn::render
