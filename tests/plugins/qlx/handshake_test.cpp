/*
 * Runs the loading handshake against small plug-in libraries, one per variant, and checks the
 * error text, the bundle details and the entries that survive. loadOne hands back a bundle the
 * test owns, while installWith puts bundles where findModifierEntry and neededFrames can find
 * them. The record-size test skips libraries and calls the registration table directly with a
 * hand-made context.
 */
#include "core/scene/scene_effect.h"
#include "plugins/qlx/entries.h"
#include "plugins/qlx/host_api.h"
#include "plugins/qlx/load.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/modifiers.h"
#include "plugins/qlx/registry_state.h"
#include "test_plugins.h"

#include <gtest/gtest.h>

namespace tarn::qlx {
namespace {

using testing::goodBundle;
using testing::pluginPath;

// A refused bundle still has its module, because the library itself opened and only the handshake
// failed. Its entries must be empty, so nothing from a refused plug-in can be used.
TEST(QlxHandshake, EachVariantGivesItsText) {
  struct Case {
    const char* variant;
    const char* error;
  } cases[] = {
      {"good", ""},
      {"size47", "not a Tarn plug-in (no tarn_plugin_v1)"},
      {"size64", ""},
      {"api0", "made for a newer Tarn Orrery (API 0)"},
      {"api2", "made for a newer Tarn Orrery (API 2)"},
      {"spaced_id", "its id isn't valid (reverse domain: com.vendor.name)"},
      {"empty_id", "its id isn't valid (reverse domain: com.vendor.name)"},
      {"describe_fail", "describe() failed"},
      {"nothing", "registers nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::unique_ptr<Bundle> bundle = loadOne(pluginPath(c.variant));
    EXPECT_EQ(bundle->info.error, c.error);
    EXPECT_NE(bundle->module, nullptr);
    if (*c.error) {
      EXPECT_TRUE(bundle->entries.empty());
      // The details below are compared for accepted bundles only; some refused variants have a bad
      // id as the very reason for the refusal.
      continue;
    }
    EXPECT_EQ(bundle->info.id, "com.tarn.test");
    EXPECT_EQ(bundle->info.name, "Test Bundle");
    EXPECT_EQ(bundle->info.vendor, "Tarn Tests");
    EXPECT_EQ(bundle->info.version, "1.2");
  }
}

// Entries registered before the fault are dropped with the rest. Only the start of the text is
// compared, since the code that follows it depends on the fault.
TEST(QlxHandshake, ADescribeFaultingAfterRegisteringKeepsNothing) {
  const std::unique_ptr<Bundle> bundle = loadOne(pluginPath("describe_fault"));
  EXPECT_TRUE(bundle->info.error.starts_with("crashed in describe() (code 0x"))
      << bundle->info.error;
  EXPECT_TRUE(bundle->entries.empty());
}

// The fault happens inside a parallelFor body, so the report names parallelFor rather than the
// modifier call around it. Evaluating twice shows that the second call also returns and that the
// bundle, already turned off, adds no second report.
TEST(QlxHandshake, AFaultingLoopBodyTurnsItsBundleOffAndTheLoopReturns) {
  installWith({pluginPath("loop_fault")}, {});
  const Entry* loop = findModifierEntry("qlx.com.tarn.loopfault.loop");
  ASSERT_NE(loop, nullptr);
  core::Property number = core::makeProperty("x.number", "Number", 5.0);
  core::Modifier modifier;
  modifier.type = loop->id;
  for (int i = 0; i < 2; ++i)
    evaluateModifier(modifier, number, number.value, core::ModifierTime{});
  EXPECT_TRUE(loop->bundle->crashed);
  // Counted by the start of the text because the queue is shared and may hold messages from other
  // tests.
  int reports = 0;
  for (const HostMessage& m : takeMessages())
    reports += m.text.starts_with("crashed (parallelFor, code 0x") ? 1 : 0;
  EXPECT_EQ(reports, 1);
}

TEST(QlxHandshake, AFailedDescribeKeepsNoEntries) {
  EXPECT_TRUE(loadOne(pluginPath("describe_fail"))->entries.empty());
}

// The null module tells this case from a refused handshake: nothing was opened. The reason in
// brackets must include the file name, so that the user can see which library is meant.
TEST(QlxHandshake, AMissingFileSaysWhyItCannotBeLoaded) {
  const std::unique_ptr<Bundle> bundle = loadOne(pluginPath("no_such_library"));
  EXPECT_EQ(bundle->module, nullptr);
  EXPECT_TRUE(bundle->info.error.starts_with("can't be loaded (")) << bundle->info.error;
  EXPECT_NE(bundle->info.error.find("no_such_library.so"), std::string::npos);
}

TEST(QlxHandshake, ARefusedModifierBesideAGoodEffectIsNoError) {
  // The good plug-in registers a modifier that fits nothing.
  const std::unique_ptr<Bundle> bundle = loadOne(pluginPath("good"));
  EXPECT_EQ(bundle->info.error, "");
  std::vector<std::string> ids;
  for (const auto& entry : bundle->entries)
    ids.push_back(entry->id);
  // Entries keep their order of registration, with the refused modifier leaving no gap.
  EXPECT_EQ(ids, (std::vector<std::string>{"qlx.com.tarn.test.invert", "qlx.com.tarn.test.offset",
                                           "qlx.com.tarn.test.nan"}));
}

TEST(QlxHandshake, AnEffectClaimingBothGpuAndCpuIsRefused) {
  const std::unique_ptr<Bundle> bundle = loadOne(pluginPath("both_flags"));
  // Its modifiers still make it a usable bundle, so the problem is not shown.
  EXPECT_EQ(bundle->info.error, "");
  for (const auto& entry : bundle->entries)
    EXPECT_NE(entry->id, "qlx.com.tarn.test.invert");
  EXPECT_EQ(bundle->entries.size(), 2u);
}

// The size field tells the host how many bytes of the record the plug-in really has; fields past
// it count as not given. This lets the struct grow without reading beyond a shorter record.
TEST(QlxHandshake, RecordsAreCopiedByTheirOwnSize) {
  Bundle bundle;
  bundle.info.id = "a";
  RegistrationContext context{&bundle, {}};
  EffectDesc desc{};
  desc.id = "fx";
  desc.name = "Fx";
  desc.flags = TARN_EFFECT_CPU;
  desc.cpuRender = [](void*, const CpuRenderArgs*) -> std::int32_t { return 0; };
  // 48 bytes keep the flags but not the render function at offset 88.
  desc.size = 48;
  EXPECT_EQ(registration()->registerEffect(&context, &desc), nullptr);
  desc.size = 4;
  // A size of 4 and a null context are both refused silently: the list below holds only the
  // problem from the 48-byte record.
  EXPECT_EQ(registration()->registerEffect(&context, &desc), nullptr);
  EXPECT_EQ(registration()->registerEffect(nullptr, &desc), nullptr);
  EXPECT_EQ(context.problems,
            std::vector<std::string>{"effect \"fx\": needs a name and one of TARN_EFFECT_GPU / "
                                     "_CPU with its render function"});
  // Offset 88 plus an 8-byte pointer is 96, the smallest size that takes in the whole render
  // function.
  desc.size = 96;
  auto* entry = static_cast<Entry*>(registration()->registerEffect(&context, &desc));
  ASSERT_NE(entry, nullptr);
  // The kept record still states the plug-in's own size, not the host's sizeof.
  EXPECT_EQ(entry->effect.size, 96u);
  EXPECT_EQ(entry->id, "qlx.a.fx");
  EXPECT_EQ(context.problems.size(), 1u);
}

TEST(QlxHandshake, RepeatedIdsKeepTheFirstEntry) {
  const std::unique_ptr<Bundle> bundle = loadOne(pluginPath("repeat"));
  EXPECT_EQ(bundle->info.error, "");
  ASSERT_FALSE(bundle->entries.empty());
  EXPECT_EQ(bundle->entries[0]->id, "qlx.com.tarn.test.invert");
  EXPECT_EQ(std::count_if(bundle->entries.begin(), bundle->entries.end(),
                          [](const auto& e) { return e->id == "qlx.com.tarn.test.invert"; }),
            1);
  // The second registration got no handle, so its parameters went nowhere.
  EXPECT_EQ(bundle->entries[0]->params.size(), 11u);
}

// Refusing a parameter costs neither its entry nor its bundle. The error stays empty and the same
// 11 parameters remain in each variant, whatever was wrong with the extra one.
TEST(QlxHandshake, RefusedParametersAreDroppedWithoutAText) {
  struct Case {
    const char* variant;
    const char* droppedId;
  } cases[] = {{"empty_menu", "empty"}, {"kind10", "value"}, {"good", "a.b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::unique_ptr<Bundle> bundle = loadOne(pluginPath(c.variant));
    EXPECT_EQ(bundle->info.error, "");
    const Entry& invert = *bundle->entries.at(0);
    EXPECT_EQ(findParam(invert, c.droppedId), nullptr);
    EXPECT_EQ(invert.params.size(), 11u);
    // The second "amount" was dropped, so the first one's label stands.
    EXPECT_STREQ(findParam(invert, "amount")->name, "Amount");
    EXPECT_EQ(findParam(invert, "nameless"), nullptr);
  }
}

TEST(QlxHandshake, TextsAndMenusAreTheHostsOwnCopies) {
  const std::unique_ptr<Bundle> bundle = loadOne(pluginPath("good"));
  const Entry& invert = *bundle->entries.at(0);
  const ParamDesc* mode = findParam(invert, "mode");
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(mode->itemCount, 4);
  // The plug-in's array ends in a null item, read as empty.
  EXPECT_STREQ(mode->items[0], "Soft");
  EXPECT_STREQ(mode->items[3], "");
  // Compares addresses, not characters: an equal text still in the plug-in's memory must not pass.
  // The records point into the strings of invert.texts, so that container must not move or change
  // them while the entry lives.
  const auto owns = [&invert](const char* text) {
    for (const std::string& kept : invert.texts)
      if (kept.c_str() == text) return true;
    return false;
  };
  EXPECT_TRUE(owns(invert.effect.name));
  EXPECT_TRUE(owns(mode->items[0]));
  EXPECT_TRUE(owns(findParam(invert, "amount")->group));
}

// A count above 64 is cut to 64 and a negative one gives no offsets. Offsets are seconds back in
// time, one frame apart, so at 25 frames per second the last of 64 is -64/25 = -2.56.
TEST(QlxHandshake, FramesNeededIsClampedToSixtyFourOffsets) {
  // Each library loads once per process; these two have ids of their own.
  static const bool loaded = [] {
    // A static initialiser runs once, so repeating the test in the same process does not install
    // the libraries again.
    installWith({pluginPath("frames100"), pluginPath("frames_negative")}, {});
    return true;
  }();
  ASSERT_TRUE(loaded);
  struct Case {
    const char* effect;
    std::size_t offsets;
  } cases[] = {{"qlx.com.tarn.frames100.invert", 64}, {"qlx.com.tarn.framesneg.invert", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    core::SceneEffect effect;
    effect.match = c.effect;
    effect.frameRate = 25;
    const std::vector<double> offsets = neededFrames(effect);
    ASSERT_EQ(offsets.size(), c.offsets);
    if (!offsets.empty()) {
      EXPECT_DOUBLE_EQ(offsets.back(), -64.0 / 25);
    }
  }
}

// Two past frames at 25 frames per second are -0.04 and -0.08 seconds, nearest first. An id with
// no registered effect needs no frames and is not an error.
TEST(QlxHandshake, NeededFramesOfTheRegisteredEffect) {
  ASSERT_EQ(goodBundle().error, "");
  core::SceneEffect effect;
  effect.match = "qlx.com.tarn.test.invert";
  effect.frameRate = 25;
  EXPECT_EQ(neededFrames(effect), (std::vector<double>{-1.0 / 25, -2.0 / 25}));
  effect.match = "qlx.com.tarn.test.unknown";
  EXPECT_TRUE(neededFrames(effect).empty());
}

} // namespace
} // namespace tarn::qlx
