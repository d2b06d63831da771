/*
 * Checks that a Hook publishes whole values: get returns a pointer to the current one, while set,
 * update and reset change what later readers get. Pointers taken earlier must stay usable, so the
 * tests keep old ones across each kind of change. The last test does this with threads.
 */
#include "core/base/hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::core {
namespace {

TEST(Hook, SetReplaceAndEmpty) {
  Hook<std::function<int()>> hook;
  EXPECT_EQ(hook.get(), nullptr);
  hook.set([] { return 1; });
  const auto* first = hook.get();
  ASSERT_NE(first, nullptr);
  hook.set([] { return 2; });
  // What a reader took before the replacement still runs.
  EXPECT_EQ((*first)(), 1);
  EXPECT_EQ((*hook.get())(), 2);
  hook.reset();
  EXPECT_EQ(hook.get(), nullptr);
  EXPECT_EQ((*first)(), 1);
}

TEST(Hook, UpdateMayDecline) {
  Hook<std::vector<int>> hook(std::vector<int>{1});
  const std::vector<int>* before = hook.get();
  // The edit works on a copy, and returning false discards it, so the same pointer is still
  // published. The callback below returns nothing and is published, giving {1, 2} with a single 2.
  hook.update([](std::vector<int>& v) {
    v.push_back(2);
    return false;
  });
  EXPECT_EQ(hook.get(), before);
  hook.update([](std::vector<int>& v) { v.push_back(2); });
  EXPECT_EQ(*hook.get(), (std::vector<int>{1, 2}));
  EXPECT_EQ(*before, std::vector<int>{1});
}

// Writers on several threads lose no edit, and readers meanwhile only ever
// see whole values that stay valid after later publications.
TEST(Hook, ConcurrentWritersAndReaders) {
  Hook<std::vector<std::string>> hook(std::vector<std::string>{});
  constexpr int kWriters = 3;
  constexpr int kEdits = 200;
  std::atomic<bool> stop{false};
  std::atomic<bool> torn{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const auto* v = hook.get();
      for (std::size_t i = 0; i < v->size(); ++i)
        if ((*v)[i].size() != 6) torn = true;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEdits; ++i)
        hook.update([&](std::vector<std::string>& v) {
          // The strings are six characters long, such as "w2-7xx" for w = 2 and i = 137; i % 10
          // keeps the number to one digit.
          v.push_back("w" + std::to_string(w) + "-" + std::to_string(i % 10) + "xx");
        });
    });
  for (auto& t : writers)
    t.join();
  // Set only after the writers are joined, so the reader can overlap all their edits.
  stop = true;
  reader.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(hook.get()->size(), std::size_t(kWriters * kEdits));
}

} // namespace
} // namespace tarn::core
