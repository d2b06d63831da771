/*
 * Builds one TRParams in a single pass of readParams over an effect's parameters, keeping nothing
 * between calls. Small typed readers wrap the kernel's lookups and narrow their doubles and 64-bit
 * menu values to float and int. Fallbacks are given at each call and again as member initialisers
 * in TRParams, so a changed default has to be changed in both places. Range limits are applied
 * here to menus, decimals and colour channels; other numbers are at most rounded or scaled.
 */
#include "effects/tracer_params.h"

#include "core/base/numeric.h"
#include "effects/kernel.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tarn::effects::tracer {

namespace {

float number(const core::SceneEffect& e, const char* key, double fallback) {
  return float(numberParam(e, key, fallback));
}

// Rounded half up, saturating (NaN gives 0), so no value can overflow.
int rounded(double v) {
  // floor(v + 0.5) differs from std::round on negative halves: 2.5 gives 3, but −2.5 gives −2, not
  // −3.
  return core::saturateToInt32(std::floor(v + 0.5));
}

int count(const core::SceneEffect& e, const char* key, double fallback) {
  return rounded(numberParam(e, key, fallback));
}

int menu(const core::SceneEffect& e, const char* key) {
  const std::int64_t v = menuParam(e, key, 0);
  // Clamped while still 64 bits wide, since narrowing first would wrap 2^32 + 1 to a plausible 1;
  // this way it becomes 1048576. The upper limit is not the length of the menu, so an index with
  // no entry can still come out.
  return int(std::clamp<std::int64_t>(v, 0, 1 << 20));
}

std::string text(const core::SceneEffect& e, const char* key, const char* fallback) {
  const core::Value* v = e.param(key);
  // A stored empty string counts as set and is returned; only a missing value or one of another
  // kind reaches the fallback.
  if (v)
    if (const auto* s = std::get_if<std::string>(v)) return *s;
  return fallback;
}

} // namespace

Rgb colorOf(const core::SceneEffect& e, const char* key, Rgb fallback) {
  const core::Color c =
      colorParam(e, key, {double(fallback.r), double(fallback.g), double(fallback.b), 1});
  const auto channel = [](double v) {
    // NaN is tested first because std::clamp would hand it back unchanged.
    const double clamped = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    // Snaps to the 8-bit steps: 0.5 becomes 127.5, rounds to 128 and gives 128/255, about 0.502.
    return float(std::round(clamped * 255.0) / 255.0);
  };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

TRParams readParams(const core::SceneEffect& e, double scale) {
  TRParams p;
  // For lengths in pixels: at scale 0.5 a boxSize of 2 becomes 1. Settings read without it, such
  // as blur, minBlobSize and textSize, keep their stored value at every scale.
  const auto px = [scale](float v) { return float(double(v) * scale); };
  p.footage = menu(e, "tracer.footage");
  p.viewMask = boolParam(e, "tracer.viewMask", false);
  p.blobCount = count(e, "tracer.blobCount", 8);
  p.minBlobSize = number(e, "tracer.minBlobSize", 0);
  p.resolution = number(e, "tracer.resolution", 0.2);
  (void)menuParam(e, "tracer.tracking", 0); // one mode only
  p.tracking = 0;
  p.threshMin = number(e, "tracer.threshMin", 0.5);
  p.threshMax = number(e, "tracer.threshMax", 1);
  p.blur = number(e, "tracer.blur", 40);
  p.aiConfidence = number(e, "tracer.aiConfidence", 0.7);
  p.occlusion = false; // there is no depth source
  p.occlusionBias = number(e, "tracer.occlusionBias", 0.05);
  p.text = boolParam(e, "tracer.text", true);
  p.font = text(e, "tracer.font", "Consolas");
  p.fontStyle = text(e, "tracer.fontStyle", "Regular");
  p.textSize = number(e, "tracer.textSize", 0.02);
  p.placement = menu(e, "tracer.placement");
  p.anchor = menu(e, "tracer.anchor");
  p.justify = menu(e, "tracer.justify");
  p.metadata = menu(e, "tracer.metadata");
  // More than 15 decimals would only print noise (and a huge count would ask
  // printf for a huge precision).
  p.decimals = std::clamp(count(e, "tracer.decimals", 2), 0, 15);
  p.customLabel = text(e, "tracer.customLabel", "TRK ##ID##");
  p.lineSpacing = number(e, "tracer.lineSpacing", 0.9);
  p.textColor = colorOf(e, "tracer.textColor", {1, 1, 1});
  p.box = boolParam(e, "tracer.box", false);
  p.boxColor = colorOf(e, "tracer.boxColor", {0, 0, 0});
  p.boxOpacity = number(e, "tracer.boxOpacity", 0.7);
  p.boxSize = px(number(e, "tracer.boxSize", 2));
  p.lines = boolParam(e, "tracer.lines", true);
  p.connection = menu(e, "tracer.connection");
  p.connectThreshold = number(e, "tracer.connectThreshold", 0.5);
  p.kCount = count(e, "tracer.kCount", 2);
  p.lineShape = menu(e, "tracer.lineShape");
  p.lineStyle = menu(e, "tracer.lineStyle");
  p.arrow = boolParam(e, "tracer.arrow", false);
  p.splineGuides = boolParam(e, "tracer.splineGuides", false);
  p.lineThickness = px(number(e, "tracer.lineThickness", 1));
  p.curvature = number(e, "tracer.curvature", 0.5);
  p.gapLength = px(number(e, "tracer.gapLength", 10));
  p.lineLength = px(number(e, "tracer.lineLength", 10));
  p.lineColor = colorOf(e, "tracer.lineColor", {1, 1, 1});
  p.rectangles = boolParam(e, "tracer.rectangles", true);
  p.rectShape = menu(e, "tracer.rectShape");
  p.cornerWidth = number(e, "tracer.cornerWidth", 0.15);
  p.rectThickness = px(number(e, "tracer.rectThickness", 1));
  p.rectColor = colorOf(e, "tracer.rectColor", {1, 1, 1});
  p.cross = boolParam(e, "tracer.cross", true);
  p.crossShape = menu(e, "tracer.crossShape");
  p.crossThickness = px(number(e, "tracer.crossThickness", 1));
  p.crossSize = px(number(e, "tracer.crossSize", 10));
  p.crossColor = colorOf(e, "tracer.crossColor", {1, 1, 1});
  p.fixPoints = boolParam(e, "tracer.fixPoints", false);
  p.fixCount = count(e, "tracer.fixCount", 2);
  p.fixConnect = menu(e, "tracer.fixConnect");
  p.fixBlobLines = boolParam(e, "tracer.fixBlobLines", false);
  // Repeats the clamp of menu() because that helper falls back to 0, while a missing fixShape has
  // to give 1.
  p.fixShape = int(std::clamp<std::int64_t>(menuParam(e, "tracer.fixShape", 1), 0, 1 << 20));
  p.fixSize = px(number(e, "tracer.fixSize", 6));
  return p;
}

} // namespace tarn::effects::tracer
