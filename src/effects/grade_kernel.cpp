/*
 * Grades a layer in three recorded steps: the source is converted to straight display-encoded
 * values, a callback grades those into a second work texture, and another conversion writes the
 * destination. The steps must stay in this order, since the later ones read the texture the one
 * before has filled. Parameters are resolved to plain numbers while recording, so the callback
 * needs nothing from the effect itself.
 */
#include "effects/grade_kernel.h"

#include "color/grade_eval.h"
#include "color/grade_frame.h"
#include "effects/cpu_bridge.h"
#include "effects/kernel.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace tarn::effects {

namespace {

constexpr int kCodeSlot = 0, kGradedSlot = 1;

double number(const core::SceneEffect& e, const std::string& key, double fallback) {
  return numberParam(e, key.c_str(), fallback);
}

// Clamps in 64 bits before narrowing, so an oversized value ends at a bound: 4294967299 gives
// `high`, where a plain cast to int would wrap it to 3.
int menuClamped(const core::SceneEffect& e, const char* key, std::int64_t fallback, int low,
                int high) {
  return int(std::clamp<std::int64_t>(menuParam(e, key, fallback), low, high));
}

// The name is spliced into the keys: "lift" reads grade.liftX, grade.liftY and grade.liftM, and a
// missing one counts as 0.
core::grade::Wheel wheel(const core::SceneEffect& e, const char* name) {
  const std::string base = std::string("grade.") + name;
  return {number(e, base + "X", 0), number(e, base + "Y", 0), number(e, base + "M", 0)};
}

class Grade final : public Effect {
public:
  explicit Grade(gpu::Context& context) : context_(&context), pool_(context), convert_(context) {}

  int padding(const core::SceneEffect& /*effect*/, double /*scale*/) override { return 0; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double /*scale*/,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& /*layers*/) override {
    const GradeSettings settings = readGrade(e);
    // Shared with the callback, so the numbers outlive this call's stack frame.
    struct Work {
      color::GradeConstants constants;
      color::GradeParams grade;
    };
    auto work = std::make_shared<Work>();
    work->grade = settings.grade;
    work->constants =
        color::gradeConstants(*settings.space, settings.grade, settings.legal, settings.bitDepth);
    const int w = source.width(), h = source.height();
    // Two slots of the pool, because the grade reads one image while it writes the other.
    const wgpu::Texture codes = pool_.get(kCodeSlot, w, h);
    const wgpu::Texture graded = pool_.get(kGradedSlot, w, h);
    // Back to the values the footage carried: straight and display-encoded.
    convert_.encode(encoder, source, codes, 1, false);
    encoder.callback([work, codes, graded] {
      // The row stride is passed in floats, not texels or bytes: rows of 1792 bytes count as 448.
      // The one stride serves both images, which relies on codes and graded having the same size
      // and row layout.
      color::gradeImage(work->constants, work->grade, reinterpret_cast<const float*>(codes.data()),
                        reinterpret_cast<float*>(graded.data()), graded.width(), graded.height(),
                        graded.bytesPerRow() / sizeof(float), 4);
    });
    convert_.encode(encoder, graded, destination, 3, false);
  }

private:
  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
};

} // namespace

GradeSettings readGrade(const core::SceneEffect& e) {
  GradeSettings s;
  // A missing parameter, or one that holds something other than a string, falls back to rec709.
  const core::Value* input = e.param("grade.input");
  const std::string* id = input ? std::get_if<std::string>(input) : nullptr;
  s.space = color::findColorSpace(id ? *id : std::string("rec709"));
  if (!s.space) s.space = &color::colorSpaces().front();
  // The flag survives only for a space that has code values; for the others it is forced off.
  s.legal = boolParam(e, "grade.legal", false) && s.space->codeValues;
  s.bitDepth = int(std::clamp<std::int64_t>(menuParam(e, "grade.bitDepth", 10), 1, 32));
  color::GradeParams& g = s.grade;
  g.exposure = numberParam(e, "grade.exposure", 0);
  g.contrast = numberParam(e, "grade.contrast", 1);
  g.pivot = numberParam(e, "grade.pivot", core::grade::kDefaultPivot);
  g.saturation = numberParam(e, "grade.saturation", 1);
  g.hue = numberParam(e, "grade.hue", 0);
  g.blackPoint = std::clamp(numberParam(e, "grade.blackPoint", 0), -0.1, 0.2);
  g.whitePoint = std::clamp(numberParam(e, "grade.whitePoint", 1), 0.8, 1.0);
  g.temperature = numberParam(e, "grade.temperature", 0);
  g.tint = numberParam(e, "grade.tint", 0);
  g.toneMapping = menuParam(e, "grade.toneMapping", 0) == 1 ? 1 : 0;
  g.lift = wheel(e, "lift");
  g.gamma = wheel(e, "gamma");
  g.gain = wheel(e, "gain");
  g.offset = wheel(e, "offset");
  // The mesh size must be settled before the points are allocated. Points are stored flat, so the
  // default 6 hues by 4 rings reads grade.warpH0 to grade.warpH23, and the clamps allow 72 at
  // most. A point without parameters keeps shift 0 and scale 1.
  g.mesh.hues = menuClamped(e, "grade.warpHues", 6, 3, 12);
  g.mesh.rings = menuClamped(e, "grade.warpRings", 4, 1, 6);
  g.mesh.points.assign(std::size_t(g.mesh.hues * g.mesh.rings), core::grade::WarpPoint{});
  for (std::size_t k = 0; k < g.mesh.points.size(); ++k) {
    const std::string index = std::to_string(k);
    g.mesh.points[k].hueShift = number(e, "grade.warpH" + index, 0);
    g.mesh.points[k].scale = number(e, "grade.warpS" + index, 1);
  }
  return s;
}

std::unique_ptr<Effect> makeGrade(gpu::Context& context) {
  return std::make_unique<Grade>(context);
}

} // namespace tarn::effects
