#include "effect_fixture.h"
#include "effects/catalog/catalogue.h"
#include "effects/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarn::effects {
namespace {

using namespace test;

// Catalogue ids that render but that no factory of this registry makes yet.
// An id leaves this list in the change that makes it: the test below fails
// both for a rendering id the registry cannot make and for an id listed here
// that it can.
const std::set<std::string> kWaiting = {
    // The tracer comes with a library of its own, which installs its factory.
    "tarn.tracer",
    // 3D and particle effects, drawn by the 2.5D renderer and the 3D engine.
    "tarn.ballScatter", "tarn.bender3d", "tarn.displace3d", "tarn.emission3d", "tarn.glass3d",
    "tarn.motionDisplace3d", "tarn.sphere",
    // Sound effects: the audio mix runs them.
    "tarn.compressor", "tarn.eq", "tarn.filter", "tarn.limiter", "tarn.reverb",
    "tarn.voiceIsolation",
    // Effects with no kernel in the effect registry yet.
    "tarn.ascii", "tarn.crt", "tarn.dataMosh", "tarn.depthMap", "tarn.dither", "tarn.duplicate",
    "tarn.electric", "tarn.fire", "tarn.halftone", "tarn.illustrator", "tarn.lensFlare",
    "tarn.motionDisplace", "tarn.parallax", "tarn.pixelsort", "tarn.rigging", "tarn.ultraGlitch"};

TEST(BuiltinCoverage, EveryRenderingEffectIsMadeUnlessListedAsWaiting) {
  Registry registry(context());
  std::set<std::string> rendering;
  for (const core::EffectDef& def : builtInEffectDefs()) {
    if (!def.renders) continue;
    rendering.insert(def.match);
    const bool made = registry.get(def.match) != nullptr;
    if (kWaiting.count(def.match))
      EXPECT_FALSE(made) << def.match << " is made now: take it off the waiting list";
    else
      EXPECT_TRUE(made) << def.match << " renders but the registry cannot make it";
  }
  EXPECT_GT(rendering.size(), 60u);
  for (const std::string& id : kWaiting)
    EXPECT_TRUE(rendering.count(id))
        << id << " is listed as waiting but is no rendering catalogue id";
}

} // namespace
} // namespace tarn::effects
