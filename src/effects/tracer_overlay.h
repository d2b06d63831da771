#pragma once
// The overlay of one frame: base picture, rectangle shapes, connections,
// fix points, crosses and labels, drawn or recorded through the canvas.
#include "effects/tracer_detect.h"

#include <string>
#include <vector>

namespace tarn::effects::tracer {

class Canvas;
struct Picture;
struct TRParams;

void drawOverlay(Canvas& canvas, const Picture& picture, int ox, int oy, const TRParams& params,
                 const std::vector<Blob>& blobs, const Detection& detection);

// The edges between blobs for the connection mode (not the Spline shape),
// as pairs of list positions in drawing order.
std::vector<std::pair<int, int>> blobEdges(const std::vector<Blob>& blobs, int boxWidth,
                                           int boxHeight, const TRParams& params);

} // namespace tarn::effects::tracer
