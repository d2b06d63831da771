// The visibility conditions of the generator, light, glitch, distort, mask,
// time, text, elements, 3D and physics rows, checked on instances made from
// the rows' own defaults.
#include "core/editing/param_visibility.h"
#include "core/model/effect_def.h"
#include "core/model/layer.h"
#include "core/model/project.h"
#include "core/model/property.h"
#include "effects/catalog/catalogue.h"
#include "instances.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarn::effects {
namespace {

using core::Value;


// What the instance sits on when its conditions are asked. noLayer passes a null layer, which is a
// different question from a layer of the wrong kind; soundOnly is a solid whose streams are set to
// sound.
enum class On { noLayer, solid, text, soundOnly };

// Each case takes a fresh instance, changes a few parameters and asks for the visibility of
// selected keys. The lists are samples: a key named in neither list is not checked, and an empty
// list claims nothing. Several cases for one effect usually walk through the values of the
// parameter that its conditions depend on, so a new choice in a row needs a case of its own here.
TEST(RowConditions, ConditionsOfTheBuiltInRows) {
  // The rows must be in place before instanceOf looks them up by name.
  installCatalogue();
  struct Case {
    const char* effect;
    // Changes laid over the defaults. Values must have the kind of the row's default: idx for a
    // choice, a double such as 0.0 for a number, a bool for a switch and std::string for text.
    // Independent settings can share a case: for tarn.duplicate, arrangement 1 brings radius and
    // sweep, colorMode 2 brings the gradient, and easing 3 brings easingAmount.
    std::vector<std::pair<const char*, Value>> set;
    // Keys that must be visible. Conditions can combine, as tarn.lensFlare shows: by default the
    // position is visible and the occluder is not. Turning occlusion on brings occluder and
    // occlusionRadius. Setting source 1 as well brings the threshold, but hides the position and
    // occlusionRadius again although occlusion is still on.
    std::vector<const char*> shown;
    // Keys that must not be visible. For tarn.modulation, noise 0.0 hides colorNoise and flow 0.0
    // hides flowScale, while colorMode 2 replaces color with the gradient keys; colorMode 3 shows
    // gradientOffset but not gradientRepeat. Some keys stay hidden whatever they hold:
    // tracker.data is hidden both at its default and when filled. A textTimer of type 1 with stop
    // on shows countStopAt, and stopAt stays hidden.
    std::vector<const char*> hidden;
    // Left out, it means no layer. The layer matters for motionDisplace.perLetter, which is
    // visible on text and without a layer but hidden on a solid, so a null layer must not count as
    // a non-text one. For tarn.retime, freeze shows freezeFrame on a solid, yet the same setting
    // on a sound-only layer keeps it hidden.
    On on = On::noLayer;
  } cases[] = {
      {"tarn.liquidFlow", {}, {"liquidFlow.spread"}, {"liquidFlow.color1", "liquidFlow.color3"}},
      {"tarn.liquidFlow",
       {{"liquidFlow.preset", idx(9)}},
       {"liquidFlow.color1", "liquidFlow.color3"},
       {}},
      {"tarn.noiseField",
       {},
       {"noiseField.density"},
       {"noiseField.densityX", "noiseField.densityY"}},
      {"tarn.noiseField",
       {{"noiseField.uniform", false}},
       {"noiseField.densityX", "noiseField.densityY"},
       {"noiseField.density"}},
      {"tarn.grid", {}, {"grid.size"}, {"grid.sizeLinked"}},
      {"tarn.lensFlare",
       {},
       {"flare.position"},
       {"flare.threshold", "flare.thresholdSoftness", "flare.occluder", "flare.occlusionRadius"}},
      {"tarn.lensFlare",
       {{"flare.occlusion", true}},
       {"flare.occluder", "flare.occlusionRadius"},
       {"flare.threshold"}},
      {"tarn.lensFlare",
       {{"flare.occlusion", true}, {"flare.source", idx(1)}},
       {"flare.threshold", "flare.thresholdSoftness", "flare.occluder"},
       {"flare.position", "flare.occlusionRadius"}},
      {"tarn.glow",
       {},
       {"glow.algorithm", "glow.threshold"},
       {"glow.color", "glow.shadowSoftness", "glow.debandMode"}},
      {"tarn.glow",
       {{"glow.enable", false}},
       {"glow.lumaThreshold"},
       {"glow.algorithm", "glow.size"}},
      {"tarn.lightrays",
       {},
       {"lightrays.apply"},
       {"lightrays.edgesFrom", "lightrays.shimmerAmount"}},
      {"tarn.lightrays", {{"lightrays.mode", idx(1)}}, {"lightrays.edgeThickness"}, {}},
      {"tarn.lightSweep",
       {{"lightSweep.edge", false}},
       {"lightSweep.surfaceSpread"},
       {"lightSweep.thickness"}},
      {"tarn.dataMosh", {}, {"dataMosh.heal"}, {"dataMosh.hold"}},
      {"tarn.dataMosh", {{"dataMosh.mode", idx(1)}}, {"dataMosh.hold"}, {}},
      // A number parameter alone holds while it is not zero.
      {"tarn.modulation",
       {},
       {"mod.colorNoise", "mod.flowScale", "mod.flowSpeed", "mod.color"},
       {"mod.gradient", "mod.gradientRepeat", "mod.gradientOffset"}},
      {"tarn.modulation",
       {{"mod.noise", 0.0}, {"mod.flow", 0.0}, {"mod.colorMode", idx(2)}},
       {"mod.gradient", "mod.gradientRepeat", "mod.gradientSpeed"},
       {"mod.colorNoise", "mod.flowScale", "mod.color"}},
      {"tarn.modulation",
       {{"mod.colorMode", idx(3)}},
       {"mod.gradientOffset"},
       {"mod.gradientRepeat"}},
      {"tarn.magicParticles", {}, {"mp.circles"}, {"mp.thickness"}},
      {"tarn.magicParticles", {{"mp.style", idx(2)}}, {"mp.thickness"}, {}},
      {"tarn.dither",
       {},
       {"dither.angle", "dither.steps", "dither.errorWeight", "dither.dark", "dither.bright"},
       {"dither.levels", "dither.colors"}},
      {"tarn.dither",
       {{"dither.algorithm", idx(8)}, {"dither.palette", idx(10)}},
       {"dither.colors", "dither.threshold"},
       {"dither.angle", "dither.falloff", "dither.errorWeight", "dither.dark"}},
      {"tarn.dither",
       {{"dither.algorithm", idx(3)}, {"dither.palette", idx(1)}},
       {"dither.errorWeight", "dither.levels"},
       {"dither.strength", "dither.bright"}},
      {"tarn.displaceTurbulence",
       {},
       {"displace.pinning"},
       {"turbulence.direction", "displace.edges"}},
      {"tarn.displaceTurbulence",
       {{"turbulence.displacement", idx(11)}, {"displace.pinning", idx(0)}},
       {"turbulence.direction", "displace.edges"},
       {}},
      {"tarn.displaceTurbulence",
       {{"turbulence.displacement", idx(6)}},
       {},
       {"turbulence.direction"}},
      {"tarn.shake",
       {},
       {"shake.amplitudeX", "shake.amplitudeY", "shake.motionBlurAmount"},
       {"shake.amplitudeSize", "shake.amplitudeRotation"}},
      {"tarn.motionDisplace", {}, {"motionDisplace.perLetter"}, {"motionDisplace.holdPoint"}},
      {"tarn.motionDisplace",
       {{"motionDisplace.hold", idx(5)}},
       {"motionDisplace.perLetter", "motionDisplace.holdPoint"},
       {},
       On::text},
      {"tarn.motionDisplace", {}, {}, {"motionDisplace.perLetter"}, On::solid},
      {"tarn.duplicate",
       {},
       {"duplicate.position", "duplicate.randomPosition"},
       {"duplicate.radius", "duplicate.orient", "duplicate.spacing", "duplicate.colorBlend",
        "duplicate.easingAmount"}},
      {"tarn.duplicate",
       {{"duplicate.arrangement", idx(1)},
        {"duplicate.colorMode", idx(2)},
        {"duplicate.easing", idx(3)}},
       {"duplicate.radius", "duplicate.sweep", "duplicate.gradient", "duplicate.colorBlend",
        "duplicate.easingAmount"},
       {"duplicate.position", "duplicate.columns", "duplicate.startColor"}},
      {"tarn.duplicate",
       {{"duplicate.arrangement", idx(2)}, {"duplicate.colorMode", idx(1)}},
       {"duplicate.columns", "duplicate.spacing", "duplicate.endColor", "duplicate.colorBlend"},
       {"duplicate.radius", "duplicate.gradient"}},
      {"tarn.keyer",
       {},
       {"keyer.low", "keyer.high", "keyer.invert"},
       {"keyer.color", "keyer.despill"}},
      {"tarn.keyer",
       {{"keyer.type", idx(1)}},
       {"keyer.color", "keyer.tolerance"},
       {"keyer.lowSoftness"}},
      {"tarn.aiMask", {}, {"aiMask.feather"}, {"aiMask.prompts", "aiMask.ops"}},
      {"tarn.rectMask", {}, {"rectMask.size"}, {"rectMask.sizeLinked"}},
      {"tarn.tracker",
       {},
       {"tracker.stabilize"},
       {"tracker.lockRotation", "tracker.lockScale", "tracker.lockPoint", "tracker.data"}},
      {"tarn.tracker",
       {{"tracker.mode", idx(1)}, {"tracker.data", std::string("solved")}},
       {"tracker.lockRotation", "tracker.lockScale", "tracker.lockPoint"},
       {"tracker.data"}},
      {"tarn.tracker",
       {{"tracker.mode", idx(1)}, {"tracker.stabilize", false}, {"tracker.data", std::string("x")}},
       {},
       {"tracker.lockRotation", "tracker.lockPoint"}},
      {"tarn.retime",
       {},
       {"time.speed", "time.freeze", "time.interpolation", "time.skipDuplicates"},
       {"time.freezeFrame"},
       On::solid},
      {"tarn.retime", {{"time.freeze", true}}, {"time.freezeFrame"}, {}, On::solid},
      // Without a picture only Speed, Curve and Reverse remain.
      {"tarn.retime",
       {{"time.freeze", true}},
       {"time.speed", "time.curve", "time.reverse"},
       {"time.freeze", "time.freezeFrame", "time.interpolation", "time.skipDuplicates"},
       On::soundOnly},
      {"tarn.textTimer",
       {},
       {"textTimer.unit", "textTimer.start", "textTimer.direction", "textTimer.speed",
        "textTimer.stop", "textTimer.format", "textTimer.fraction", "textTimer.leadingZeros",
        "textTimer.plus", "textTimer.prefix", "textTimer.tabular"},
       {"textTimer.end", "textTimer.value", "textTimer.countStart", "textTimer.countSpeed",
        "textTimer.stopAt", "textTimer.progress", "textTimer.numberFormat", "textTimer.decimals"}},
      {"tarn.textTimer",
       {{"textTimer.type", idx(1)}, {"textTimer.stop", true}},
       {"textTimer.countStart", "textTimer.countSpeed", "textTimer.countStopAt",
        "textTimer.numberFormat", "textTimer.decimals", "textTimer.minDigits", "textTimer.suffix"},
       {"textTimer.unit", "textTimer.start", "textTimer.speed", "textTimer.stopAt",
        "textTimer.format", "textTimer.fraction", "textTimer.leadingZeros"}},
      {"tarn.textTimer",
       {{"textTimer.animation", idx(1)}, {"textTimer.format", idx(3)}},
       {"textTimer.start", "textTimer.end", "textTimer.progress"},
       {"textTimer.direction", "textTimer.stop", "textTimer.fraction", "textTimer.value"}},
      {"tarn.textTimer",
       {{"textTimer.animation", idx(2)}, {"textTimer.format", idx(5)}},
       {"textTimer.value", "textTimer.fraction"},
       {"textTimer.start", "textTimer.end"}},
      {"tarn.fire", {}, {"fire.height"}, {"fire.position", "fire.width", "fire.angle"}},
      {"tarn.fire", {{"fire.source", idx(1)}}, {"fire.position", "fire.width"}, {"fire.angle"}},
      {"tarn.fire",
       {{"fire.source", idx(2)}, {"fire.colorMode", idx(4)}},
       {"fire.angle", "fire.gradient"},
       {}},
      {"tarn.electric", {}, {"elec.glow"}, {"elec.color"}},
      {"tarn.ballScatter",
       {},
       {"ballScatter.scatter", "ballScatter.z", "ballScatter.seed"},
       {"ballScatter.displace", "ballScatter.axis"}},
      {"tarn.ballScatter",
       {{"ballScatter.mode", idx(1)}},
       {"ballScatter.displace", "ballScatter.property", "ballScatter.offset"},
       {"ballScatter.scatter", "ballScatter.x"}},
      {"tarn.emission3d",
       {{"emission3d.castShadows", false}},
       {"emission3d.bloomRadius"},
       {"emission3d.shadowStrength"}},
      {"tarn.physicsSpring",
       {},
       {"joint.spring.target", "joint.spring.line"},
       {"joint.spring.breakFrame"}},
      {"tarn.physicsSpring",
       {{"joint.spring.to", idx(7)}, {"joint.spring.break", true}},
       {"joint.spring.breakFrame"},
       {"joint.spring.target"}},
      {"tarn.physicsPin", {{"joint.pin.limit", true}}, {"joint.pin.min", "joint.pin.max"}, {}},
      {"tarn.physicsPin", {}, {"joint.pin.point"}, {"joint.pin.min", "joint.pin.max"}},
  };

  // One default-built project serves all cases; the loop passes its address and sets nothing in
  // it.
  core::Project project;
  for (const Case& c : cases) {
    // The messages below print just the key, so the trace supplies the effect.
    SCOPED_TRACE(c.effect);
    // Built anew for each case, so settings from an earlier case cannot leak into this one.
    core::EffectInstance e = instanceOf(c.effect);
    for (const auto& [key, value] : c.set) {
      core::Property* p = e.param(key);
      // A misspelt key ends the test here; going on would write through a null pointer.
      ASSERT_NE(p, nullptr) << key;
      // The assignment replaces the whole value, its kind included. A case that gave idx(0) for
      // the number mod.noise would put the property in a state its default never has, and the
      // result would say little about the real row.
      ASSERT_EQ(core::valueKind(p->value), core::valueKind(value)) << key;
      p->value = value;
    }
    // Made for every case but handed over only when the case asks for a layer.
    core::Layer layer;
    // soundOnly also takes the Solid kind here; the next line then limits its streams, so that
    // case differs from solid in the streams alone.
    layer.kind = c.on == On::text ? core::LayerKind::Text : core::LayerKind::Solid;
    if (c.on == On::soundOnly) layer.streams = core::LayerStreams::Sound;
    const core::Layer* where = c.on == On::noLayer ? nullptr : &layer;
    for (const char* key : c.shown) {
      // The key must exist before its visibility means anything. Whatever answer an unknown key
      // gets, one of the two lists would accept it, and a typing error would pass as a result.
      ASSERT_NE(e.param(key), nullptr) << key;
      EXPECT_TRUE(core::isParamVisible(e, key, 0, where, &project)) << key;
    }
    for (const char* key : c.hidden) {
      // This matters most here, where a key renamed in the row could otherwise look like one that
      // is correctly hidden.
      ASSERT_NE(e.param(key), nullptr) << key;
      EXPECT_FALSE(core::isParamVisible(e, key, 0, where, &project)) << key;
    }
  }
}

} // namespace
} // namespace tarn::effects
