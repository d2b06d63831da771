#pragma once
// The overlay of one frame: base picture, rectangle shapes, connections,
// fix points, crosses and labels, drawn or recorded through the canvas.
#include "effects/tracer_detect.h"

#include <string>
#include <vector>

namespace tarn::services {
struct TextFont;
}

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

// Labels of every blob (last step of the overlay).
void drawLabels(Canvas& canvas, int ox, int oy, int boxWidth, const TRParams& params,
                const std::vector<Blob>& blobs);
// The text lines of one blob for the metadata mode.
std::vector<std::string> labelLines(const Blob& blob, int boxWidth, const TRParams& params);
// The width service's answer; 0 for empty text, size < 1 or no service.
float textWidth(const services::TextFont& font, float size, const std::string& text);

} // namespace tarn::effects::tracer
