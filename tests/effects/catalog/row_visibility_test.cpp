// The visibility conditions of the built-in rows, checked on instances made
// from the rows' own defaults.
#include "core/editing/param_visibility.h"
#include "core/model/effect_def.h"
#include "core/model/property.h"
#include "effects/catalog/catalogue.h"
#include "instances.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarn::effects {
namespace {

using core::Value;


// All questions are asked without a layer or project, so the answers rest on the instance's own
// parameters. Conditions that depend on the layer belong in the test that passes one.
TEST(RowVisibility, ConditionsOfTheBuiltInRows) {
  // instanceOf finds the rows by name, so they must be installed first.
  installCatalogue();
  struct Case {
    const char* effect;
    // Values written over the defaults, in the kind the row uses: 5.0 for a count, idx for a
    // choice. tarn.tracer shows why the number matters: with fixPoints on, the default count shows
    // points 1 and 2 but not 3, and 5.0 shows point 5 but not 6. A count of 2.5 shows point 1 and
    // hides 2 and 3, so a fraction is neither cut down to 2 nor rounded to 3.
    std::vector<std::pair<const char*, Value>> set;
    // Keys that must be visible. A switch has to stay visible while it is on, or the user could
    // not turn it off: halftone.transparentPaper is listed here in the case that sets it to true
    // and hides paperColor.
    std::vector<const char*> shown;
    // Keys that must be hidden. One key may have several reasons: halftone.paperColor goes away
    // with transparentPaper on, with mode 2 and with composite 1, each tried alone. A choice can
    // also hide a whole chain: lineShape 2 in tarn.tracer hides connection together with
    // connectThreshold and kCount, although connection 1 would show kCount.
    std::vector<const char*> hidden;
  } cases[] = {
      {"tarn.gaussianBlur", {}, {"amount"}, {"blur.amountX", "blur.amountY"}},
      {"tarn.gaussianBlur",
       {{"blur.separate", true}},
       {"blur.amountX", "blur.amountY"},
       {"amount"}},
      {"tarn.mosaic", {}, {"mosaic.size"}, {"mosaic.width", "mosaic.height"}},
      {"tarn.mosaic",
       {{"mosaic.separate", true}},
       {"mosaic.width", "mosaic.height"},
       {"mosaic.size"}},
      {"tarn.edgeDetect",
       {},
       {"edge.low", "edge.high", "edge.background"},
       {"edge.threshold", "edge.strength", "edge.detail", "edge.sharpness", "edge.lineThreshold",
        "edge.softness"}},
      {"tarn.edgeDetect",
       {{"edge.mode", idx(0)}},
       {"edge.threshold", "edge.strength"},
       {"edge.low", "edge.high", "edge.detail"}},
      {"tarn.edgeDetect",
       {{"edge.mode", idx(2)}, {"edge.output", idx(1)}},
       {"edge.detail", "edge.sharpness", "edge.lineThreshold", "edge.softness"},
       {"edge.low", "edge.threshold", "edge.background"}},
      {"tarn.ascii",
       {},
       {"ascii.textColor", "ascii.backgroundColor"},
       {"ascii.decodeDirection", "ascii.rainSpeed", "ascii.edgeThreshold", "ascii.gradient"}},
      {"tarn.ascii",
       {{"ascii.decode", 99.9}, {"ascii.rain", 1.0}},
       {"ascii.decodeDirection", "ascii.rainSpeed", "ascii.rainLength"},
       {}},
      {"tarn.halftone",
       {},
       {"halftone.paperColor", "halftone.transparentPaper", "halftone.source"},
       {"halftone.misregistration", "halftone.blendMode", "halftone.ink1Color"}},
      {"tarn.halftone",
       {{"halftone.transparentPaper", true}},
       {"halftone.transparentPaper"},
       {"halftone.paperColor"}},
      {"tarn.halftone",
       {{"halftone.mode", idx(2)}},
       {"halftone.misregistration"},
       {"halftone.paperColor", "halftone.transparentPaper", "halftone.source"}},
      {"tarn.halftone",
       {{"halftone.composite", idx(1)}},
       {"halftone.blendMode"},
       {"halftone.paperColor", "halftone.transparentPaper"}},
      {"tarn.illustrator",
       {},
       {},
       {"illustrator.inkColor", "illustrator.darkColor", "illustrator.brightColor",
        "illustrator.maskSamples"}},
      {"tarn.tracer",
       {},
       {"tracer.blur", "tracer.threshMin", "tracer.connection"},
       {"tracer.fixPoint1", "tracer.fixPoint2", "tracer.aiConfidence", "tracer.occlusion",
        "tracer.customLabel", "tracer.lineSpacing", "tracer.splineGuides", "tracer.curvature"}},
      {"tarn.tracer",
       {{"tracer.fixPoints", true}},
       {"tracer.fixPoint1", "tracer.fixPoint2"},
       {"tracer.fixPoint3"}},
      {"tarn.tracer",
       {{"tracer.fixPoints", true}, {"tracer.fixCount", 5.0}},
       {"tracer.fixPoint5"},
       {"tracer.fixPoint6"}},
      {"tarn.tracer",
       {{"tracer.fixPoints", true}, {"tracer.fixCount", 2.5}},
       {"tracer.fixPoint1"},
       {"tracer.fixPoint2", "tracer.fixPoint3"}},
      {"tarn.tracer",
       {{"tracer.lineShape", idx(2)}, {"tracer.metadata", idx(7)}},
       {"tracer.splineGuides", "tracer.customLabel"},
       {"tracer.connection", "tracer.connectThreshold", "tracer.kCount"}},
      {"tarn.tracer",
       {{"tracer.connection", idx(1)}, {"tracer.rectShape", idx(5)}, {"tracer.crossShape", idx(3)}},
       {"tracer.kCount"},
       {"tracer.connectThreshold", "tracer.rectColor", "tracer.crossSize"}},
      {"tarn.filmGrain", {}, {"grain.color"}, {}},
      {"tarn.filmGrain", {{"grain.stock", idx(5)}}, {}, {"grain.color"}},
      {"tarn.minMax", {}, {"minMax.amount"}, {"minMax.amountX", "minMax.amountY"}},
      {"tarn.minMax", {{"minMax.lock", false}}, {"minMax.amountX"}, {"minMax.amount"}},
      {"tarn.parallax",
       {{"parallax.lens", true}},
       {"parallax.lensStrength"},
       {"parallax.shakeStrength"}},
      {"tarn.gradient",
       {},
       {"gradient.start", "gradient.colors", "gradient.opacity"},
       {"gradient.color", "gradient.topLeft"}},
      {"tarn.gradient",
       {{"gradient.type", idx(3)}},
       {"gradient.topLeft", "gradient.bottomRight"},
       {"gradient.start", "gradient.colors"}},
      {"tarn.bevelEmboss",
       {{"bevel.highlight", false}},
       {"bevel.shadowMode"},
       {"bevel.highlightMode", "bevel.highlightColor", "bevel.highlightOpacity"}},
      {"tarn.realShadow", {}, {"realShadow.compPosition"}, {"realShadow.position"}},
      {"tarn.realShadow",
       {{"realShadow.light", idx(1)}},
       {"realShadow.position"},
       {"realShadow.compPosition"}},
      {"tarn.heatmap", {{"heatmap.palette", idx(7)}}, {"heatmap.colors"}, {}},
      {"tarn.heatmap", {}, {}, {"heatmap.colors"}},
  };
  for (const Case& c : cases) {
    // A new instance per case, so that each one starts from the defaults again.
    core::EffectInstance e = instanceOf(c.effect);
    for (const auto& [key, value] : c.set) {
      core::Property* p = e.param(key);
      // Stops at an unknown key before the assignment through the pointer.
      ASSERT_NE(p, nullptr) << key;
      p->value = value;
    }
    // EXPECT goes on after a failure, so one run reports each wrong key of the table, with the
    // effect in the message because there is no trace.
    for (const char* key : c.shown)
      EXPECT_TRUE(core::isParamVisible(e, key, 0, nullptr, nullptr)) << c.effect << " " << key;
    for (const char* key : c.hidden)
      EXPECT_FALSE(core::isParamVisible(e, key, 0, nullptr, nullptr)) << c.effect << " " << key;
  }
}

} // namespace
} // namespace tarn::effects
