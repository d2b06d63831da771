/*
 * Checks how an effect renderer turns a plug-in's region of definition into padding and how it
 * keeps plug-in instances, one for an effect key. A test makes its own copy of the plug-in binary,
 * tells the plug-in through exported functions what to answer, calls the renderer and then reads
 * back what the plug-in saw or how many instances it counts. Here instanceFor is called with the
 * plug-in's mutex held, padding and purge without it. The last test works on process-wide state,
 * the registry and the UI context, and clears the context at its end.
 */
#include "effects/effect_fixture.h"
#include "effects/kernel.h"
#include "plugins/ofx/effect.h"
#include "plugins/ofx/registry.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace tarn::ofx {
namespace {

using testing::FreshBinary;

// The crasher plug-in of a fresh copy, which answers the region of
// definition and creation as the test tells it.
struct RegionPlugin {
  FreshBinary fresh;
  PluginInfo info;

  explicit RegionPlugin(int index = testing::kCrasher) {
    info.binary = fresh.path();
    info.index = index;
    info.id = "com.tarn.test.crasher";
  }
  // A null pointer makes the plug-in leave the region to the host; otherwise it points to four
  // doubles: left, bottom, right, top.
  void region(const double* r) { fresh.exported<void (*)(const double*)>("TestPluginRegion")(r); }
  void createStatus(int status) { fresh.exported<void (*)(int)>("TestPluginCreateStatus")(status); }
  // Reads back the rectangle the host had filled in before it asked, which shows the layer size
  // the plug-in was given.
  std::array<double, 4> prefilled() {
    std::array<double, 4> r{};
    fresh.exported<void (*)(double*)>("TestPluginPrefilledRegion")(r.data());
    return r;
  }
  int liveInstances() { return fresh.exported<int (*)()>("TestPluginLiveInstances")(); }
};

// The key becomes the effect's id, under which the renderer files the instance; the size is in
// layer units, before any render scale.
core::SceneEffect layerEffect(std::int64_t key, double width = 100, double height = 100) {
  core::SceneEffect fx;
  fx.id = key;
  fx.match = "ofx.com.tarn.test.crasher";
  fx.boundsWidth = width;
  fx.boundsHeight = height;
  fx.frameRate = 25;
  return fx;
}

TEST(OfxEffectPadding, FollowsTheRegionOfDefinitionBeyondTheLayer) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool answers;
    std::array<double, 4> region;
    double scale;
    int padding;
  };
  // Padding is the overhang past the 100 x 100 layer times the scale, rounded up and capped at
  // 2048. So 10 units at 0.5 give 5 and 0.2 units give 1, while 10,000 units and the huge negative
  // edge both hit the cap. An infinite or NaN edge adds nothing.
  const Case cases[] = {
      {"left to the host", false, {}, 1.0, 0},
      {"inside the layer", true, {10, 10, 90, 90}, 1.0, 0},
      {"10 units left at half scale", true, {-10, 0, 100, 100}, 0.5, 5},
      {"a fraction out rounds up", true, {0, 0, 100.2, 100}, 1.0, 1},
      {"10,000 units out", true, {0, 0, 10100, 100}, 1.0, 2048},
      {"unbounded the usual way", true, {-2147483648.0, 0, 100, 100}, 1.0, 2048},
      {"minus infinity", true, {-inf, 0, 100, 100}, 1.0, 0},
      {"a NaN counts as the pre-filled value", true, {nan, 0, 100, 100}, 1.0, 0},
  };
  for (const Case& c : cases) {
    RegionPlugin plugin;
    plugin.region(c.answers ? c.region.data() : nullptr);
    OfxEffect effect(effects::test::context(), plugin.info);
    EXPECT_EQ(effect.padding(layerEffect(1), c.scale), c.padding) << c.what;
  }
}

TEST(OfxEffectPadding, AZeroSizedLayerIsAskedAboutAsOnePixel) {
  RegionPlugin plugin;
  OfxEffect effect(effects::test::context(), plugin.info);
  EXPECT_EQ(effect.padding(layerEffect(1, 0, 50), 1.0), 0);
  // The zero width was raised to 1 before the plug-in was asked, while the height of 50 passed
  // through unchanged.
  EXPECT_EQ(plugin.prefilled(), (std::array<double, 4>{0, 0, 1, 50}));
  effect.padding(layerEffect(1, 40, 0), 0.5);
  // One pixel at half scale is 1 / 0.5 = 2 layer units, hence a height of 2 here and not 1.
  EXPECT_EQ(plugin.prefilled(), (std::array<double, 4>{0, 0, 40, 2}));
}

TEST(OfxEffectPadding, AnUnloadableOrTurnedOffPluginHasNone) {
  const double out[4] = {-50, 0, 100, 100};
  RegionPlugin plugin;
  plugin.region(out);
  PluginInfo missing = plugin.info;
  // The path now names no file, so loading fails and padding falls back to 0 instead of reporting
  // an error.
  missing.binary += ".gone";
  OfxEffect inert(effects::test::context(), missing);
  EXPECT_EQ(inert.padding(layerEffect(1), 1.0), 0);
  EXPECT_FALSE(inert.ensureLoaded());

  OfxEffect effect(effects::test::context(), plugin.info);
  // The 50 proves that the region reaches the renderer, so the 0 further down can come only from
  // the plug-in being turned off.
  EXPECT_EQ(effect.padding(layerEffect(1), 1.0), 50);
  // The effect is already loaded and has answered once; padding must look at this flag on a later
  // call too, not just when loading.
  plugin.fresh.plugin(testing::kCrasher).turnedOff = true;
  EXPECT_EQ(effect.padding(layerEffect(1), 1.0), 0);
}

TEST(OfxEffectInstances, CreationAcceptsOkAndDefaultOnly) {
  struct Case {
    int status;
    bool created;
  };
  for (const Case c :
       {Case{kOfxStatOK, true}, Case{kOfxStatReplyDefault, true}, Case{kOfxStatFailed, false}}) {
    RegionPlugin plugin;
    plugin.createStatus(c.status);
    OfxEffect effect(effects::test::context(), plugin.info);
    ASSERT_TRUE(effect.ensureLoaded());
    // Declared after the effect, so the mutex is released before the effect's destructor runs.
    std::lock_guard lock(effect.plugin()->mutex);
    OfxEffect::InstanceEntry* entry = effect.instanceFor(layerEffect(7), 10, 10, 1.0);
    EXPECT_EQ(entry != nullptr, c.created) << c.status;
    // A refused creation must not leave an instance behind in the plug-in.
    EXPECT_EQ(plugin.liveInstances(), c.created ? 1 : 0) << c.status;
  }
}

TEST(OfxEffectInstances, AFailedEntryStaysFailedUntilPurged) {
  RegionPlugin plugin;
  plugin.createStatus(kOfxStatFailed);
  OfxEffect effect(effects::test::context(), plugin.info);
  ASSERT_TRUE(effect.ensureLoaded());
  // Locked and unlocked by hand because purge, in the middle of the test, is called with the mutex
  // free.
  std::mutex& lock = effect.plugin()->mutex;
  lock.lock();
  EXPECT_EQ(effect.instanceFor(layerEffect(7), 10, 10, 1.0), nullptr);
  // The plug-in would accept now, so the second null shows that the failure was remembered and
  // creation not tried again.
  plugin.createStatus(kOfxStatOK);
  EXPECT_EQ(effect.instanceFor(layerEffect(7), 10, 10, 1.0), nullptr);
  lock.unlock();
  // A cut-off 60 seconds ahead makes the entry just used look idle for longer than the grace.
  effect.purge(effects::nowSeconds() + 60);
  EXPECT_TRUE(effect.entries().empty());
  lock.lock();
  EXPECT_NE(effect.instanceFor(layerEffect(7), 10, 10, 1.0), nullptr);
  lock.unlock();
  EXPECT_EQ(plugin.liveInstances(), 1);
}

TEST(OfxEffectInstances, OnePerEffectKeyInEachRenderer) {
  RegionPlugin plugin;
  {
    OfxEffect preview(effects::test::context(), plugin.info);
    OfxEffect exporter(effects::test::context(), plugin.info);
    // Asking for padding is enough to create the instance for a key.
    preview.padding(layerEffect(1), 1.0);
    preview.padding(layerEffect(2), 1.0);
    preview.padding(layerEffect(1, 300, 20), 0.5); // same key, another size
    exporter.padding(layerEffect(1), 1.0);
    EXPECT_EQ(preview.entries().size(), 2u);
    EXPECT_EQ(exporter.entries().size(), 1u);
    // Two keys in the preview plus one in the exporter make 3; the resized key 1 reused its entry.
    EXPECT_EQ(plugin.liveInstances(), 3);
  }
  EXPECT_EQ(plugin.liveInstances(), 0); // the destructors destroyed them
}

TEST(OfxEffectInstances, PurgeDropsEntriesIdlePastTheGraceButKeepsOverlays) {
  RegionPlugin plugin;
  OfxEffect effect(effects::test::context(), plugin.info);
  for (std::int64_t key : {1, 2, 3})
    effect.padding(layerEffect(key), 1.0);
  const double cutOff = 1000;
  // The grace lies between these ages: an entry 30 seconds older than the cut-off goes, one 20
  // seconds older stays.
  effect.findEntry(1)->lastUse = cutOff - 30;
  effect.findEntry(2)->lastUse = cutOff - 20;
  effect.findEntry(3)->lastUse = cutOff - 30;
  // An empty property set will do, since its mere presence keeps entry 3, which is as old as entry
  // 1.
  effect.findEntry(3)->overlay = std::make_unique<PropertySet>();
  effect.purge(cutOff);
  EXPECT_EQ(effect.findEntry(1), nullptr);
  EXPECT_NE(effect.findEntry(2), nullptr);
  EXPECT_NE(effect.findEntry(3), nullptr);
  EXPECT_EQ(plugin.liveInstances(), 2);

  effect.purge(cutOff + 1e6);
  EXPECT_EQ(effect.findEntry(2), nullptr);
  EXPECT_NE(effect.findEntry(3), nullptr); // an overlay survives every purge
  EXPECT_EQ(plugin.liveInstances(), 1);
}

TEST(OfxUiEffect, AnswersOnlyInstalledOfxIdsOnceTheContextIsSet) {
  RegionPlugin overlay(testing::kOverlay);
  overlay.info.id = "com.tarn.test.overlay.ui";
  RegionPlugin plain;
  plain.info.id = "com.tarn.test.crasher.ui";
  {
    std::lock_guard lock(pluginMutex());
    // The registry key is the plug-in's identifier with "ofx." in front.
    hostRegistry().installedEffects["ofx.com.tarn.test.overlay.ui"] = overlay.info;
    hostRegistry().installedEffects["ofx.com.tarn.test.crasher.ui"] = plain.info;
  }
  // The identifiers are installed by now, so the null below is due to the missing context alone.
  setContext(nullptr);
  {
    std::lock_guard lock(uiMutex());
    EXPECT_EQ(uiEffect("ofx.com.tarn.test.overlay.ui"), nullptr);
  }
  setContext(&effects::test::context());
  {
    std::lock_guard lock(uiMutex());
    // A bare prefix, a misspelt prefix and a well-formed identifier that is not installed.
    for (const char* id : {"ofx", "fx.com.tarn.test.overlay.ui", "ofx.com.tarn.test.none"})
      EXPECT_EQ(uiEffect(id), nullptr) << id;
    OfxEffect* first = uiEffect("ofx.com.tarn.test.overlay.ui");
    ASSERT_NE(first, nullptr);
    // The same pointer again: the effect is kept between lookups and not built anew.
    EXPECT_EQ(uiEffect("ofx.com.tarn.test.overlay.ui"), first);
  }
  // Called after the block above has released uiMutex.
  EXPECT_TRUE(hasOverlay("ofx.com.tarn.test.overlay.ui"));
  EXPECT_FALSE(hasOverlay("ofx.com.tarn.test.crasher.ui"));
  EXPECT_FALSE(hasOverlay("ofx.com.tarn.test.none"));
  overlay.fresh.plugin(testing::kOverlay).turnedOff = true;
  EXPECT_FALSE(hasOverlay("ofx.com.tarn.test.overlay.ui"));
  setContext(nullptr);
}

} // namespace
} // namespace tarn::ofx
