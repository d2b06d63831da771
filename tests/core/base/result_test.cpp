/*
 * Checks that a Result carries either a value or the reason passed to refuse, and that the two can
 * be told apart before the value is asked for. A small digit parser supplies both outcomes.
 */
#include "core/base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarn::core {
namespace {

Result<int> parseDigit(char c) {
  if (c < '0' || c > '9') return refuse(std::string("'") + c + "' is not a digit");
  return c - '0';
}

TEST(Result, CarriesTheValueOrTheReason) {
  struct Case {
    char input;
    bool ok;
    int value;
    std::string reason;
  };
  const Case cases[] = {
      {'7', true, 7, ""}, {'0', true, 0, ""}, {'x', false, 0, "'x' is not a digit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<int> r = parseDigit(c.input);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(r.reason(), c.reason);
    // The value is read on success only, since value() throws for a refusal.
    if (c.ok) {
      EXPECT_EQ(r.value(), c.value);
    }
  }
}

TEST(Result, AskingARefusalForItsValueThrowsTheReason) {
  const Result<std::string> r = refuse("the folder is read-only");
  try {
    (void)r.value();
    // Without this, a value() that returned normally would let the test pass.
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the folder is read-only");
  }
}

TEST(Result, MovesOutValuesThatCannotBeCopiedAndCarriesVoid) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  // A unique_ptr cannot be copied, so the Result itself is moved to let value() hand over
  // ownership.
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 5);

  const Result<void> done;
  const Result<void> refused = refuse("no room left on the drive");
  EXPECT_TRUE(done.ok());
  EXPECT_TRUE(done.reason().empty());
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.reason(), "no room left on the drive");
}

} // namespace
} // namespace tarn::core
