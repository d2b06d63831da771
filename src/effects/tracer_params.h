#pragma once
// The tracer's settings for one frame, read from the evaluated effect;
// pixel sizes are already multiplied by the render scale.
#include <string>

namespace tarn::core {
struct SceneEffect;
}

namespace tarn::effects::tracer {

struct Rgb {
  float r = 1, g = 1, b = 1;
};

struct TRParams {
  int footage = 0;
  bool viewMask = false;
  int blobCount = 8;
  float minBlobSize = 0;
  float resolution = 0.2f;
  int tracking = 0;
  float threshMin = 0.5f, threshMax = 1.0f;
  float blur = 40;
  float aiConfidence = 0.7f;
  bool occlusion = false;
  float occlusionBias = 0.05f;
  bool text = true;
  std::string font = "Consolas", fontStyle = "Regular";
  float textSize = 0.02f;
  int placement = 0, anchor = 0, metadata = 0, justify = 0;
  int decimals = 2;
  std::string customLabel = "TRK ##ID##";
  float lineSpacing = 0.9f;
  Rgb textColor;
  bool box = false;
  Rgb boxColor{0, 0, 0};
  float boxOpacity = 0.7f;
  float boxSize = 2;
  bool lines = true;
  int connection = 0;
  float connectThreshold = 0.5f;
  int kCount = 2;
  int lineShape = 0, lineStyle = 0;
  bool arrow = false, splineGuides = false;
  float lineThickness = 1;
  float curvature = 0.5f;
  float gapLength = 10, lineLength = 10;
  Rgb lineColor;
  bool rectangles = true;
  int rectShape = 0;
  float cornerWidth = 0.15f;
  float rectThickness = 1;
  Rgb rectColor;
  bool cross = true;
  int crossShape = 0;
  float crossThickness = 1, crossSize = 10;
  Rgb crossColor;
  bool fixPoints = false;
  int fixCount = 2;
  int fixConnect = 0;
  bool fixBlobLines = false;
  int fixShape = 1;
  float fixSize = 6;
  float fixX[8] = {}, fixY[8] = {};
};

// Rectangle shapes, as the effect's menu numbers them.
enum RectShape {
  kRectangle = 0,
  kCorner = 1,
  kRectangleCross = 2,
  kCircle = 3,
  kCoordSystem = 4,
  kInvert = 5,
  kMask = 6,
  kDepthMap = 7,
};

// Reads every setting, falling back to the catalogue's default for a
// missing parameter or one of another kind. Counts and menus reach integers
// with saturation; decimals stay within 0 … 15.
TRParams readParams(const core::SceneEffect& effect, double scale);

// A colour setting without its alpha, each channel clamped to 0 … 1 and
// rounded to a multiple of 1/255.
Rgb colorOf(const core::SceneEffect& effect, const char* key, Rgb fallback);

} // namespace tarn::effects::tracer
