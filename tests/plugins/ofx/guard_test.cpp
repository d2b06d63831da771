// The crash guard with the test plug-in: a fault or an exception in an
// action turns the plug-in off with a message instead of ending the tests.
#include "plugins/ofx/guard.h"
#include "plugins/ofx/messages.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarn::ofx {
namespace {

struct CrashCase {
  const char* name;
  int kind;          // what the test plug-in does
  OfxStatus status;  // what the action answers
  const char* code;  // in the message
  const char* place; // the stderr place line after the module and offset
};

// Holds no state; it exists to carry the CrashCase parameter.
class CrashGuard : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashGuard, TurnsThePluginOffAndTellsTheEffect) {
  const CrashCase& c = GetParam();
  // Drops messages left by earlier tests, so that the single one counted below is from this fault.
  takeMessages();
  testing::FreshBinary fresh;
  Plugin& crasher = fresh.plugin(testing::kCrasher);
  ASSERT_EQ(fresh.describe(testing::kCrasher), "");
  auto instance = testing::makeInstance(crasher, 4242);
  // 8 x 4 pixels of four floats. The source is 0.5 and the output 0, so a copied pixel can be told
  // from an untouched one.
  std::vector<float> source(8 * 4 * 4, 0.5f), output(8 * 4 * 4, 0.0f);
  RenderFrame frame;
  frame.width = 8;
  frame.height = 4;
  frame.source = source.data();
  frame.output = output.data();
  instance->renderFrame = &frame;
  // A render before the fault works: the pixels are copied.
  ASSERT_EQ(crasher.callEntry(kOfxImageEffectActionRender, instance.get(), nullptr, nullptr),
            kOfxStatOK);
  EXPECT_EQ(output[5], 0.5f);

  // Armed only after describing and a good render, so the fault strikes in the next render and
  // nowhere before.
  fresh.fault(kOfxImageEffectActionRender, c.kind);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(crasher.callEntry(kOfxImageEffectActionRender, instance.get(), nullptr, nullptr),
            c.status);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string text = std::string("crashed (OfxImageEffectActionRender, code ") + c.code +
                           ") and is turned off until the next start";
  // The same text goes to stderr, with the plug-in's label in front, and into the message queue
  // checked below.
  EXPECT_NE(err.find("[OFX] Crasher " + text + "\n"), std::string::npos) << err;
  // The place line needs a module, an offset in upper-case hex and then the case's ending. For the
  // exception that ending is empty, so the line must stop right after the offset.
  EXPECT_TRUE(std::regex_search(
      err, std::regex(std::string(R"(\[OFX\] at \S+\+0x[0-9A-F]+)") + c.place + "\n")))
      << err;
  EXPECT_TRUE(crasher.turnedOff.load());

  const auto messages = takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].owner, 4242);
  EXPECT_EQ(messages[0].plugin, "Crasher");
  EXPECT_EQ(messages[0].kind, "Error");
  EXPECT_EQ(messages[0].text, text);
  // takeMessages has emptied the queue by now, yet the text stays available under the owner's
  // number.
  EXPECT_EQ(persistentMessage(4242).text, text);

  // The next action answers 1 without entering: its fault would post again.
  fresh.fault(kOfxActionDestroyInstance, 1);
  EXPECT_EQ(crasher.callEntry(kOfxActionDestroyInstance, instance.get(), nullptr, nullptr),
            kOfxStatFailed);
  EXPECT_TRUE(takeMessages().empty());

  // Another plug-in of the same binary still describes and renders.
  Plugin& other = fresh.plugin(testing::kEveryParam);
  ASSERT_EQ(fresh.describe(testing::kEveryParam), "");
  auto working = testing::makeInstance(other, 4243);
  working->renderFrame = &frame;
  // Cleared because the earlier good render had left 0.5 here, which would let this check pass
  // without a render.
  output.assign(output.size(), 0.0f);
  EXPECT_EQ(other.callEntry(kOfxImageEffectActionRender, working.get(), nullptr, nullptr),
            kOfxStatOK);
  EXPECT_EQ(output[5], 0.5f);
}

// The null read and the null write share a code, so the ending of the place line is what tells
// them apart. The slice case differs in its status: the action answers kOfxStatFailed rather than
// kOfxStatErrFatal, though the plug-in is turned off all the same.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashGuard,
    ::testing::Values(CrashCase{"NullRead", 1, kOfxStatErrFatal, "0xC0000005", ", reading 0x0"},
                      CrashCase{"NullWrite", 4, kOfxStatErrFatal, "0xC0000005", ", writing 0x0"},
                      CrashCase{"Exception", 2, kOfxStatErrFatal, "0xE06D7363", ""},
                      // A slice's fault: the render goes on and answers the
                      // slices' failure.
                      CrashCase{"SliceNullRead", 3, kOfxStatFailed, "0xC0000005", ", reading 0x0"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(CrashGuardLoad, ACrashInLoadIsFatalOnceAndRefusedAfter) {
  takeMessages();
  testing::FreshBinary fresh;
  fresh.fault(kOfxActionLoad, 1);
  ::testing::internal::CaptureStderr();
  // The number is the action's status: 2 is kOfxStatErrFatal from the fault itself, 1 is
  // kOfxStatFailed from a plug-in already turned off. The second call does not enter the plug-in,
  // which is why one message is queued and not two.
  EXPECT_EQ(fresh.describe(testing::kCrasher), "Load failed (2)");
  EXPECT_EQ(fresh.describe(testing::kCrasher), "Load failed (1)");
  ::testing::internal::GetCapturedStderr();
  const auto messages = takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  // Not described: no owner, the identifier as label.
  EXPECT_EQ(messages[0].owner, 0);
  EXPECT_EQ(messages[0].plugin, "com.tarn.test.crasher");
}

TEST(CrashGuardInteract, AnOverlayFaultPostsWithoutOwnerAndTurnsThePluginOff) {
  takeMessages();
  testing::FreshBinary fresh;
  Plugin& overlay = fresh.plugin(testing::kOverlay);
  ASSERT_EQ(fresh.describe(testing::kOverlay), "");
  void* entry = nullptr;
  // Describing stored the overlay's entry point in the descriptor as a plain pointer, so it has to
  // be cast back before the call.
  propertySuite()->propGetPointer(handleOf(overlay.descriptor->properties),
                                  kOfxImageEffectPluginPropOverlayInteractV1, 0, &entry);
  ASSERT_NE(entry, nullptr);
  const auto interact = reinterpret_cast<OfxPluginEntryPoint*>(entry);
  PropertySet interactProps;
  // The overlay has an entry point of its own, apart from callEntry, so it goes through
  // guardedCall to get the same protection.
  EXPECT_EQ(overlay.guardedCall(interact, kOfxInteractActionDraw, &interactProps, nullptr, nullptr),
            kOfxStatOK);
  fresh.fault(kOfxInteractActionDraw, 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(overlay.guardedCall(interact, kOfxInteractActionDraw, &interactProps, nullptr, nullptr),
            kOfxStatErrFatal);
  ::testing::internal::GetCapturedStderr();
  const auto messages = takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  // No instance takes part in this call, hence owner 0; the label is known because the plug-in was
  // described.
  EXPECT_EQ(messages[0].owner, 0);
  EXPECT_EQ(messages[0].plugin, "Overlay");
  EXPECT_TRUE(overlay.turnedOff.load());
  // Turning off covers the whole plug-in: a fault in the overlay's entry point also closes the
  // main one.
  EXPECT_EQ(overlay.callEntry(kOfxActionCreateInstance, nullptr, nullptr, nullptr), kOfxStatFailed);
}

TEST(CrashGuardModule, NamesTheModuleAndOffsetOrTheBareAddress) {
  // The function's address lies in the test program itself, so its name is the module expected
  // here.
  const std::string inTests = moduleOffset(reinterpret_cast<const void*>(&moduleOffset));
  EXPECT_TRUE(std::regex_match(inTests, std::regex(R"(tarn_plugins_ofx_tests\+0x[0-9A-F]+)")))
      << inTests;
  // A null address belongs to no module, so the bare pointer is printed.
  EXPECT_EQ(moduleOffset(nullptr), "(nil)");
  // A default-constructed Plugin has no binary behind it; calling it must answer a failure instead
  // of jumping through a null pointer.
  Plugin empty;
  EXPECT_EQ(empty.callEntry(kOfxActionLoad, nullptr, nullptr, nullptr), kOfxStatFailed);
}

} // namespace
} // namespace tarn::ofx
