// The plug-in hosts' message queue: what is queued, folded, dropped and kept
// as an instance's standing message.
#include "platform/plugin_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tarn::platform {
namespace {

// Replays scripted calls against PluginMessageQueue and compares the outcome with a table. The
// loop runs each row's steps on a queue with that row's limit, checks the returned flag where
// there is one, then drains the queue and asks for the standing message of the listed owners. A
// second test posts from four threads while the test thread drains, and checks that nothing is
// lost, doubled or reordered within one thread.
enum class QueueOp { Post, PostUnlessRepeated, PostStanding, SetStanding, ClearStanding };

struct QueueStep {
  QueueOp op;
  std::int64_t owner;
  const char* kind;
  const char* text;
  // False means folded as a repeat, not dropped for want of room: in the row with limit 2, the
  // standing post of "d" returns true although take() never yields it.
  bool queued = true; // what the call returns, where it returns anything
};

struct QueueRow {
  const char* what;
  std::size_t limit;
  std::vector<QueueStep> steps;
  std::vector<std::string> taken; // "owner kind text" of each queued message
  std::vector<std::pair<std::int64_t, std::string>> standing; // owner, "kind text" or ""
};

std::string messageLine(const PluginMessage& m) {
  return std::to_string(m.owner) + " " + m.kind + " " + m.text;
}

// Folding looks at the text alone: owner 1's "a" as a Warning folds into its "a" as an Error, and
// "a" is queued again once "b" came between. Standing messages compare the kind too, so 7's change
// from Warning to Error is queued. A message put in place by SetStanding counts in that
// comparison, which is why 3's later PostStanding returns false.
TEST(PluginMessageQueue, QueuesFoldsAndKeepsStandingMessages) {
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  const QueueRow rows[] = {
      {"posts are queued in order, repeats included",
       kNoLimit,
       {{QueueOp::Post, 1, "Error", "a"},
        {QueueOp::Post, 1, "Error", "a"},
        {QueueOp::Post, 0, "Message", "b"}},
       {"1 Error a", "1 Error a", "0 Message b"},
       {{1, ""}}},
      {"a full queue drops what comes after",
       2,
       {{QueueOp::Post, 1, "Error", "a"},
        {QueueOp::Post, 1, "Error", "b"},
        {QueueOp::Post, 1, "Error", "c"},
        {QueueOp::PostStanding, 2, "Warning", "d"}},
       {"1 Error a", "1 Error b"},
       {{2, "Warning d"}}},
      {"a repeat folds against its own owner's last text only",
       kNoLimit,
       {{QueueOp::PostUnlessRepeated, 1, "Error", "a"},
        {QueueOp::PostUnlessRepeated, 1, "Warning", "a", false},
        {QueueOp::PostUnlessRepeated, 2, "Error", "a"},
        {QueueOp::PostUnlessRepeated, 1, "Error", "b"},
        {QueueOp::PostUnlessRepeated, 1, "Error", "a"}},
       {"1 Error a", "2 Error a", "1 Error b", "1 Error a"},
       {{1, ""}, {2, ""}}},
      {"a standing message is queued once per change of kind or text",
       kNoLimit,
       {{QueueOp::PostStanding, 7, "Warning", "no licence"},
        {QueueOp::PostStanding, 7, "Warning", "no licence", false},
        {QueueOp::PostStanding, 7, "Error", "no licence"},
        {QueueOp::PostStanding, 8, "Error", "no licence"}},
       {"7 Warning no licence", "7 Error no licence", "8 Error no licence"},
       {{7, "Error no licence"}, {8, "Error no licence"}}},
      {"setting stands without queueing; clearing forgets",
       kNoLimit,
       {{QueueOp::SetStanding, 3, "Error", "crashed"},
        {QueueOp::SetStanding, 4, "Warning", "slow"},
        {QueueOp::ClearStanding, 4, "", ""},
        {QueueOp::ClearStanding, 5, "", ""},
        {QueueOp::PostStanding, 3, "Error", "crashed", false}},
       {},
       {{3, "Error crashed"}, {4, ""}, {5, ""}}},
  };
  for (const QueueRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A new queue for each row, since last texts and standing messages would otherwise carry over
    // and fold steps of the next row.
    PluginMessageQueue queue(row.limit);
    for (const QueueStep& s : row.steps) {
      PluginMessage m{s.owner, "Grain", s.kind, s.text};
      switch (s.op) {
      case QueueOp::Post:
        queue.post(m);
        break;
      case QueueOp::PostUnlessRepeated:
        EXPECT_EQ(queue.postUnlessRepeated(m), s.queued) << s.text;
        break;
      case QueueOp::PostStanding:
        EXPECT_EQ(queue.postStanding(m), s.queued) << s.text;
        break;
      case QueueOp::SetStanding:
        queue.setStanding(m);
        break;
      case QueueOp::ClearStanding:
        queue.clearStanding(s.owner);
        break;
      }
    }
    std::vector<std::string> taken;
    for (const PluginMessage& m : queue.take()) {
      EXPECT_EQ(m.plugin, "Grain");
      taken.push_back(messageLine(m));
    }
    EXPECT_EQ(taken, row.taken);
    EXPECT_TRUE(queue.take().empty()) << "taking leaves the queue empty";
    // Asked after take(), so these checks also show that draining leaves standing messages in
    // place.
    for (const auto& [owner, expected] : row.standing) {
      const PluginMessage m = queue.standing(owner);
      // Absence is judged by the text, so a standing message in a row needs a text that is not
      // empty.
      EXPECT_EQ(m.text.empty() ? std::string() : m.kind + " " + m.text, expected) << owner;
      if (expected.empty()) {
        EXPECT_EQ(m.owner, 0) << "an absent standing message is empty";
      }
    }
  }
}

TEST(PluginMessageQueue, TakesEveryMessagePostedFromOtherThreadsOnce) {
  PluginMessageQueue queue;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i)
        queue.post({t, "Grain", "Message", std::to_string(i)});
    });
  std::size_t taken = 0;
  // The number each thread's next message must carry, indexed by owner. Only the test thread
  // touches it, so it needs no lock.
  std::vector<int> next(kThreads, 0);
  auto drain = [&] {
    for (const PluginMessage& m : queue.take()) {
      EXPECT_EQ(m.text, std::to_string(next[std::size_t(m.owner)]++)) << "one thread's order kept";
      ++taken;
    }
  };
  // Draining up to 4 * 500 / 2 = 1000 messages before the joins lets take() overlap with running
  // posts.
  while (taken < std::size_t(kThreads) * kEach / 2)
    drain();
  for (std::thread& t : threads)
    t.join();
  // After the joins no post can follow, so one more take() must bring the total to 2000.
  drain();
  EXPECT_EQ(taken, std::size_t(kThreads) * kEach);
}

} // namespace
} // namespace tarn::platform
