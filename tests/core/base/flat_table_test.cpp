#include "core/base/flat_table.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tarn::core {
namespace {

// Every key in one probe chain, so that finding, growing and laying out
// again after a removal all walk past other keys.
struct OneChain {
  std::size_t operator()(int) const { return 7; }
};
struct Spread {
  std::size_t operator()(int k) const { return static_cast<std::size_t>(k); }
};

// The table against an ordered map given the same insertions, removals
// and clears, with keys spread out and with every key colliding.
template <class Hash> void checkAgainstMap() {
  FlatTable<int, std::shared_ptr<int>, Hash> table;
  std::map<int, int> want;
  const auto same = [&](const char* when) {
    ASSERT_EQ(table.size(), want.size()) << when;
    for (int k = -5; k < 700; ++k) {
      const auto* slot = table.find(k);
      const auto it = want.find(k);
      ASSERT_EQ(slot != table.end(), it != want.end()) << when << ": key " << k;
      if (slot) {
        EXPECT_EQ(*slot->second, it->second) << when << ": key " << k;
      }
    }
    std::map<int, int> seen;
    table.forEach([&](int k, const std::shared_ptr<int>& v) { seen[k] = *v; });
    EXPECT_EQ(seen, want) << when;
  };
  for (int k = 0; k < 600; k += 3) {
    table[k] = std::make_shared<int>(k * 2);
    want[k] = k * 2;
  }
  table[9] = std::make_shared<int>(-1); // a key given again keeps one entry
  want[9] = -1;
  same("filled");
  table.eraseIf([](int k, const std::shared_ptr<int>&) { return k % 2 == 0; });
  std::erase_if(want, [](const auto& e) { return e.first % 2 == 0; });
  same("after dropping the even keys");
  table[4] = std::make_shared<int>(44);
  want[4] = 44;
  same("a key put back");
  const std::weak_ptr<int> held = table.find(4)->second;
  table.clear();
  want.clear();
  same("cleared");
  EXPECT_TRUE(held.expired()) << "a cleared table still held its values";
  table[1] = std::make_shared<int>(10);
  want[1] = 10;
  same("used again after clearing");
  table.reserve(2000); // laid out again at once, the entry kept
  for (int k = 100; k < 1600; k += 2) {
    table[k] = std::make_shared<int>(k + 1);
    want[k] = k + 1;
  }
  same("filled after reserving room");
}

TEST(FlatTable, AgreesWithAMapThroughInsertionsRemovalsAndClears) {
  checkAgainstMap<Spread>();
  checkAgainstMap<OneChain>();
}

} // namespace
} // namespace tarn::core
