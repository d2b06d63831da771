#pragma once
// The tracer's labels: lines of text next to every blob, measured with the
// width service and drawn with the canvas, optionally on a box.
#include "effects/tracer_detect.h"

#include <string>
#include <vector>

namespace tarn::services {
struct TextFont;
}

namespace tarn::effects::tracer {

class Canvas;
struct TRParams;

// Labels of every blob (last step of the overlay).
void drawLabels(Canvas& canvas, int ox, int oy, int boxWidth, const TRParams& params,
                const std::vector<Blob>& blobs);
// The text lines of one blob for the metadata mode.
std::vector<std::string> labelLines(const Blob& blob, int boxWidth, const TRParams& params);
// The width service's answer; 0 for empty text, size < 1 or no service.
float textWidth(const services::TextFont& font, float size, const std::string& text);

} // namespace tarn::effects::tracer
