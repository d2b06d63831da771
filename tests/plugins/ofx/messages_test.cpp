// Plug-in messages: what is queued, what is dropped, what persists.
#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::ofx {
namespace {

const OfxMessageSuiteV2& msg() {
  return *messageSuite();
}

// An instance serving a project effect, labelled as plug-ins are.
struct Owner {
  ImageEffect effect;
  // The label is stored as a plug-in property because the queue reads the plug-in's name from
  // there: "Grain" comes back below as the message's plugin.
  explicit Owner(core::ObjectId id, const char* label = "Grain") {
    effect.owner = id;
    setValues(effect.properties, "OfxPropLabel", {std::string(label)});
  }
  void* handle() { return &effect; }
};

TEST(MessageSuite, QueuesOnePerOwnerAndTextAndAnswersQuestionsNo) {
  // The queue is shared by the whole process and taking it empties it, so whatever earlier tests
  // left goes first. Otherwise the counts below would be off.
  takeMessages();
  Owner a(9101), b(9102);
  ::testing::internal::CaptureStderr();
  // The format expands to "bad frame 3" followed by line breaks and a space. That trailing white
  // space is trimmed before texts are compared, which makes the next call a repeat.
  EXPECT_EQ(msg().message(a.handle(), kOfxMessageError, nullptr, "bad %s %d\n \n", "frame", 3),
            kOfxStatOK);
  msg().message(a.handle(), kOfxMessageError, nullptr, "bad frame 3");
  msg().message(b.handle(), kOfxMessageError, nullptr, "bad frame 3");
  EXPECT_EQ(msg().message(a.handle(), kOfxMessageQuestion, nullptr, "go on?"), kOfxStatReplyNo);
  msg().message(a.handle(), kOfxMessageLog, nullptr, "only logged");
  msg().message(a.handle(), "Custom", nullptr, "custom kind");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[OFX Log] only logged\n"), std::string::npos) << err;

  const auto queued = takeMessages();
  // Six calls leave four entries: the repeat from the same owner is dropped, and the log message
  // goes to stderr only. The same text from the second owner counts as a new one.
  ASSERT_EQ(queued.size(), 4u);
  EXPECT_EQ(queued[0].owner, 9101);
  EXPECT_EQ(queued[0].plugin, "Grain");
  EXPECT_EQ(queued[0].kind, "Error");
  EXPECT_EQ(queued[0].text, "bad frame 3");
  EXPECT_EQ(queued[1].owner, 9102);
  EXPECT_EQ(queued[2].kind, "Question");
  EXPECT_EQ(queued[3].kind, "Custom");
  EXPECT_TRUE(takeMessages().empty());
}

TEST(MessageSuite, CutsLongTextsAt2047Bytes) {
  takeMessages();
  Owner a(9103);
  const std::string longText(3000, 'x');
  ::testing::internal::CaptureStderr();
  msg().message(a.handle(), kOfxMessageWarning, nullptr, "%s", longText.c_str());
  ::testing::internal::GetCapturedStderr();
  const auto queued = takeMessages();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text.size(), 2047u);
  // A null kind and the bare prefix both give an empty kind, while "Custom" above, having no
  // prefix, passes through unchanged.
  EXPECT_EQ(messageKind(nullptr), "");
  EXPECT_EQ(messageKind("OfxMessage"), "");
}

TEST(MessageSuite, PersistentMessagesAreKeptPerOwnerUntilCleared) {
  takeMessages();
  Owner a(9104);
  ::testing::internal::CaptureStderr();
  msg().setPersistentMessage(a.handle(), kOfxMessageWarning, nullptr, "no licence");
  msg().setPersistentMessage(a.handle(), kOfxMessageWarning, nullptr, "no licence");
  // The kind is part of what makes a message a repeat, so the same text as an error is queued
  // again. It also replaces the warning as the owner's kept message.
  msg().setPersistentMessage(a.handle(), kOfxMessageError, nullptr, "no licence");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeMessages().size(), 2u);
  const HostMessage kept = persistentMessage(9104);
  EXPECT_EQ(kept.kind, "Error");
  EXPECT_EQ(kept.text, "no licence");
  EXPECT_EQ(kept.plugin, "Grain");
  EXPECT_EQ(msg().clearPersistentMessage(a.handle()), kOfxStatOK);
  EXPECT_EQ(msg().clearPersistentMessage(nullptr), kOfxStatOK);
  const HostMessage cleared = persistentMessage(9104);
  // Owner 0 with empty strings is the answer for an owner that has no kept message.
  EXPECT_EQ(cleared.owner, 0);
  EXPECT_TRUE(cleared.text.empty() && cleared.kind.empty() && cleared.plugin.empty());
  EXPECT_TRUE(takeMessages().empty());
}

} // namespace
} // namespace tarn::ofx
