#pragma once
// The mesh of a 3D path layer: a tube of constant radius swept along the
// layer's (trimmed, flattened) path, with caps at open ends.
#include "q3d/mesh.h"

#include <array>
#include <memory>
#include <vector>

namespace tarn::render {

// One flattened polyline of the trimmed path: points in the layer's 3D
// space and each point's parameter in 0 … 1 along the path.
struct TubePolyline {
  std::vector<std::array<double, 3>> points;
  std::vector<double> params;
  bool closed = false;
};

enum class TubeCap : int { Flat = 0, Round = 1, Square = 2 };

// A ring of 24 vertices around every kept point, quads between consecutive
// rings, caps at open ends (1 round, 2 square, anything else flat). u runs
// along the path within 0.001 … 0.999, v once around the tube. A tube of no
// thickness is an empty mesh with one part of no indices.
std::shared_ptr<q3d::Mesh> tubeMesh(const std::vector<TubePolyline>& polylines, double thickness,
                                    int lineCap);

} // namespace tarn::render
