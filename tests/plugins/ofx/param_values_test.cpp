/*
 * Checks how parameter values travel between the project and a plug-in instance. Each frame pushes
 * the scene effect's values to the instance; a value that differs from the last push is announced
 * to the plug-in, and what the plug-in sets in reply is queued for the project until
 * takeParamChanges collects it. The tests watch this through the action log in the plug-in's probe
 * and through the instance's parameters. Some results depend on earlier frames, so the order and
 * number of draws in a test matter. The last test covers the menus and hidden rows that an
 * instance publishes for the project's side.
 */
#include "effects/effect_fixture.h"
#include "plugins/ofx/effect.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarn::ofx {
namespace {

using effects::test::context;
using effects::test::picture;
using gpu::cpu::float4;
using testing::TintProbe;

// The tint plug-in of a fresh copy, described, so its parameters are known.
struct Described {
  testing::FreshBinary fresh;
  PluginInfo info;
  TintProbe* probe = nullptr;

  Described() {
    ::setenv("TARN_TEST_OFX_SLOW_MS", "0", 1);
    info = describeBinary(fresh.path()).at(testing::kTint);
    probe = fresh.exported<TintProbe* (*)()>("TestPluginTint")();
  }
  std::string actions() {
    // Reading empties the log, so each check sees only what happened since the previous one. A
    // bare call throws away what came before.
    std::string a = probe->actions;
    probe->actions[0] = 0;
    return a;
  }
};

// A 1920 × 1080 layer filling its texture, with the given values.
core::SceneEffect withValues(const PluginInfo& info,
                             std::vector<std::pair<std::string, core::Value>> values) {
  core::SceneEffect fx;
  // The instance is found by this id: frames drawn with the same id reach the same instance, and
  // queued changes carry it as their effect.
  fx.id = 77;
  fx.match = effectId(info.id);
  fx.boundsWidth = 1920;
  fx.boundsHeight = 1080;
  fx.frameRate = 25;
  for (auto& [name, value] : values)
    fx.params.emplace_back(paramKey(info.id, name), std::move(value));
  return fx;
}

void drawFrame(OfxEffect& effect, const core::SceneEffect& fx) {
  static const wgpu::Texture source = picture(16, 16, [](int, int) { return float4{1, 0, 0, 1}; });
  const wgpu::Texture out = picture(16, 16, [](int, int) { return float4{}; });
  // The layer is shrunk to the size of the 16 × 16 textures, so it still fills them. The parameter
  // values stay as given.
  core::SceneEffect small = fx;
  small.boundsWidth = small.boundsHeight = 16;
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  // Values are pushed and announced while the frame is being encoded, on the way to the plug-in's
  // render.
  effect.encode(encoder, small, 1.0, source, out, {});
  context().queue().submit(encoder.finish());
}

TEST(OfxParamValues, AUserChangeIsAnnouncedOnceAndThePluginsReplyQueued) {
  Described tint;
  // Changes wait in a queue shared by the process, so those of other tests are dropped first.
  takeParamChanges();
  OfxEffect effect(context(), tint.info);
  drawFrame(effect, withValues(tint.info, {{"amount", 1.0}}));
  tint.actions(); // the first frame announces every value it pushes
  takeParamChanges();

  drawFrame(effect, withValues(tint.info, {{"amount", 1.0}}));
  EXPECT_EQ(tint.actions(), "") << "an unchanged frame announces nothing";

  drawFrame(effect, withValues(tint.info, {{"amount", 3.0}}));
  // Even a single change is wrapped in a begin and an end action, and "amount" is the only
  // parameter named because no other value moved.
  EXPECT_EQ(tint.actions(), "BeginInstanceChanged::OfxChangeUserEdited;"
                            "InstanceChanged:amount:OfxChangeUserEdited;"
                            "EndInstanceChanged::OfxChangeUserEdited;");
  const std::vector<ParamChange> changes = takeParamChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].effect, 77);
  EXPECT_EQ(changes[0].key, paramKey(tint.info.id, "echo"));
  // The plug-in answers each new amount by setting "echo" to twice its value, so 3 gives 6.
  EXPECT_EQ(changes[0].value, core::Value(6.0));
  EXPECT_TRUE(takeParamChanges().empty());

  // Padding pushes quietly: it announces nothing, and the frame after still does.
  effect.padding(withValues(tint.info, {{"amount", 4.0}}), 1.0);
  EXPECT_EQ(tint.actions(), "");
  drawFrame(effect, withValues(tint.info, {{"amount", 4.0}}));
  EXPECT_NE(tint.actions().find("InstanceChanged:amount:"), std::string::npos);
}

TEST(OfxParamValues, ThePluginsOwnValueHoldsFor61PushesAtMost) {
  Described tint;
  OfxEffect effect(context(), tint.info);
  drawFrame(effect, withValues(tint.info, {{"amount", 1.0}, {"echo", 0.0}}));
  // The new amount makes the plug-in set "echo" to 10, while the project goes on pushing 0 as if
  // it had not yet taken up the change.
  drawFrame(effect, withValues(tint.info, {{"amount", 5.0}, {"echo", 0.0}}));
  takeParamChanges();
  OfxEffect::InstanceEntry* entry = effect.findEntry(77);
  ASSERT_NE(entry, nullptr);
  // The pointer is read again after each draw below, which relies on the instance being kept
  // between frames.
  const Param* echo = entry->instance->findParam("echo");
  // For 61 pushes the plug-in's 10 stands against the project's 0. The push after that gives way
  // to the project, so a change that is never taken up can't hide the project's value for good.
  for (int push = 1; push <= 61; ++push) {
    drawFrame(effect, withValues(tint.info, {{"amount", 5.0}, {"echo", 0.0}}));
    ASSERT_EQ(echo->doubles.at(0), 10.0) << "push " << push;
  }
  drawFrame(effect, withValues(tint.info, {{"amount", 5.0}, {"echo", 0.0}}));
  EXPECT_EQ(echo->doubles.at(0), 0.0);
}

TEST(OfxParamValues, AButtonPressIsACountThatGrows) {
  Described tint;
  OfxEffect effect(context(), tint.info);
  // The value is the number of presses so far. The first push has nothing to compare with, so a
  // project opened with a count of 2 does not press the button; going from 2 to 3 does.
  drawFrame(effect, withValues(tint.info, {{"press", std::int64_t(2)}}));
  EXPECT_EQ(tint.actions().find(":press:"), std::string::npos) << "the first push only counts";
  drawFrame(effect, withValues(tint.info, {{"press", std::int64_t(3)}}));
  EXPECT_NE(tint.actions().find("InstanceChanged:press:"), std::string::npos);
  drawFrame(effect, withValues(tint.info, {{"press", std::int64_t(3)}}));
  EXPECT_EQ(tint.actions(), "");
}

TEST(OfxParamValues, ValuesReachThePluginInItsOwnTerms) {
  Described tint;
  OfxEffect effect(context(), tint.info);
  const core::SceneEffect fx = withValues(tint.info, {{"centre", core::Vec2{960, 540}},
                                                      {"spot", core::Vec2{0, 0}},
                                                      {"pick", std::int64_t(7)},
                                                      {"colour", core::Color{0.25, 0.5, 0.75, 1}}});
  // The plug-in has to be loaded before its mutex can be reached, and that mutex is held from here
  // on while the instance is made and read.
  ASSERT_TRUE(effect.ensureLoaded());
  std::lock_guard lock(effect.plugin()->mutex);
  OfxEffect::InstanceEntry* entry = effect.instanceFor(fx, 1920, 1080, 1.0);
  ASSERT_NE(entry, nullptr);
  const ImageEffect& instance = *entry->instance;
  // This parameter is a fraction of the layer: 960 / 1920 and 540 / 1080. The next one is in
  // canonical pixels with y upwards, so the layer's top left corner becomes (0, 1080).
  EXPECT_EQ(instance.findParam("centre")->doubles, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(instance.findParam("spot")->doubles, (std::vector<double>{0, 1080}));
  EXPECT_EQ(instance.findParam("pick")->text, "three"); // index 7 of 3: the last
  EXPECT_EQ(instance.findParam("colour")->doubles, (std::vector<double>{0.25, 0.5, 0.75, 1}));

  // And back: the plug-in's canonical point is the project's layer point.
  const auto spot = std::find_if(tint.info.params.begin(), tint.info.params.end(),
                                 [](const ParamInfo& p) { return p.name == "spot"; });
  ASSERT_NE(spot, tint.info.params.end());
  // Canonical y 1080 goes back to 1080 − 1080 = 0, the same layer point that was pushed.
  const std::optional<core::Value> back =
      effect.toProjectValue(*instance.findParam("spot"), *spot, fx, 1920, 1080, 1.0, 0, 0);
  EXPECT_EQ(back, std::optional<core::Value>(core::Vec2{0, 0}));
}

TEST(OfxParamValues, LiveMenusAndHiddenRowsArePublishedPerInstance) {
  ::setenv("TARN_TEST_OFX_SLOW_MS", "0", 1);
  testing::FreshBinary fresh;
  PluginInfo menus = describeBinary(fresh.path()).at(testing::kMenus);
  menus.id = "com.tarn.test.menus.live"; // keys apart from other tests'
  OfxEffect effect(context(), menus);
  core::SceneEffect fx;
  fx.id = 501;
  fx.match = effectId(menus.id);
  fx.boundsWidth = fx.boundsHeight = 16;
  ASSERT_TRUE(effect.ensureLoaded());
  {
    // Making the instance is enough to publish its menus, so no frame is drawn. The lock ends with
    // the block, before they are looked up.
    std::lock_guard lock(effect.plugin()->mutex);
    ASSERT_NE(effect.instanceFor(fx, 16, 16, 1.0), nullptr);
  }
  // The instance grew its "grow" menu to three entries when it was made.
  const std::string grow = paramKey(menus.id, "grow");
  const std::optional<core::ParamMenu> mine = findParamMenu(501, grow);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->labels, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_TRUE(findParamMenu(0, grow)); // the last published, for any instance
  EXPECT_EQ(findParamMenu(0, grow)->labels, mine->labels);
  // An id with no instance gets no menu and does not fall back to the last published one, which is
  // found only under 0.
  EXPECT_FALSE(findParamMenu(502, grow));
  EXPECT_EQ(findParamMenu(501, paramKey(menus.id, "colour"))->keys,
            (std::vector<std::string>{"r", "Green"}));

  // "flag" is secret: hidden on this instance's row only.
  core::EffectInstance shown, other;
  shown.id = 501;
  other.id = 502;
  EXPECT_EQ(findParamVisibility(shown, paramKey(menus.id, "flag")), std::optional<bool>(false));
  EXPECT_EQ(findParamVisibility(shown, paramKey(menus.id, "plain")), std::optional<bool>(true));
  // No answer is not the same as visible: nothing was published for this instance, so the caller
  // is left to its own default.
  EXPECT_EQ(findParamVisibility(other, paramKey(menus.id, "flag")), std::nullopt);
}

} // namespace
} // namespace tarn::ofx
