#include "preview/play_range.h"

#include <gtest/gtest.h>

#include <set>

namespace tarn::render {
namespace {

TEST(PlayRange, ClampPlayRange) {
  struct Case {
    std::int64_t in, out, playhead, count;
    PlayRange expected;
  };
  const Case cases[] = {
      {-5, 500, 42, 300, {0, 300, 42}},     // work area past both ends
      {250, 100, 10, 300, {250, 251, 250}}, // out before in: one frame
      {0, 0, 0, 0, {0, 1, 0}},              // no frames at all
      {10, 20, 20, 300, {10, 20, 10}},      // the end is outside the range
      {10, 20, 19, 300, {10, 20, 19}},
      {400, 500, 3, 300, {299, 300, 299}}, // work area after the composition
  };
  for (const Case& c : cases)
    EXPECT_EQ(clampPlayRange(c.in, c.out, c.playhead, c.count), c.expected)
        << c.in << " " << c.out << " " << c.playhead << " " << c.count;
}

TEST(PlayRange, CacheSpanTakesInThePlayhead) {
  struct Case {
    std::int64_t in, out, playhead, count;
    FrameSpan expected;
  };
  const Case cases[] = {
      {100, 200, 50, 300, {50, 200}},   // before: start pulled back
      {100, 200, 150, 300, {100, 200}}, // inside
      {100, 200, 250, 300, {100, 300}}, // after: to the end of the composition
      {100, 200, 400, 300, {100, 300}}, // past the end counts as the last frame
      {100, 200, -7, 300, {0, 200}},    // before the start counts as frame 0
      {100, 200, 200, 300, {100, 300}}, // the work area's end is after it
  };
  for (const Case& c : cases)
    EXPECT_EQ(cacheSpan(c.in, c.out, c.playhead, c.count), c.expected)
        << c.in << " " << c.out << " " << c.playhead << " " << c.count;
}

TEST(PlayRange, StepPlayhead) {
  const auto all = [](std::int64_t) { return true; };
  const auto no99 = [](std::int64_t f) { return f != 99; };
  struct Case {
    std::int64_t playhead, n, first, end;
    std::function<bool(std::int64_t)> available;
    PlayStep expected;
  };
  const Case cases[] = {
      {99, 1, 0, 100, all, {0, false}},    // wraps
      {98, 3, 0, 100, no99, {99, true}},   // stops on the missing frame
      {5, 0, 10, 20, all, {15, false}},    // no step: only wrapped into the range
      {10, 250, 0, 100, all, {60, false}}, // a step longer than the range
      {10, 250, 0, 100, no99, {99, true}}, // still stops on the missing frame
      {4, 2, 4, 5, all, {4, false}},       // a one-frame range
      {4, 3, 4, 4, all, {4, false}},       // an empty range counts as one frame
      {-3, -1, 0, 10, all, {7, false}},    // negative steps do not move
  };
  for (const Case& c : cases)
    EXPECT_EQ(stepPlayhead(c.playhead, c.n, c.first, c.end, c.available), c.expected)
        << c.playhead << " " << c.n << " " << c.first << " " << c.end;
}

TEST(PlayRange, StepTestsAtMostOnePassInOrder) {
  std::vector<std::int64_t> asked;
  const auto record = [&](std::int64_t f) {
    asked.push_back(f);
    return true;
  };
  EXPECT_EQ(stepPlayhead(10, 250, 0, 100, record), (PlayStep{60, false}));
  ASSERT_EQ(asked.size(), 100u);
  EXPECT_EQ(asked.front(), 11);
  EXPECT_EQ(asked[89], 0); // wrapped after frame 99
  EXPECT_EQ(std::set<std::int64_t>(asked.begin(), asked.end()).size(), 100u);
  asked.clear();
  EXPECT_EQ(stepPlayhead(3, 2, 0, 10, record), (PlayStep{5, false}));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{4, 5}));
}

TEST(PlayRange, FollowAudioClock) {
  struct Case {
    std::int64_t playhead, audio, first, end, expected;
  };
  const Case cases[] = {
      {50, 49, 0, 100, 50},  // one frame back: jitter, ignored
      {50, 48, 0, 100, 50},  // two frames back: ignored
      {50, 47, 0, 100, 47},  // a real step back is followed
      {50, 120, 0, 100, 99}, // clamped to the last frame
      {50, -4, 0, 100, 0},   {50, 55, 0, 100, 55},
      {2, 1, 0, 4, 1},    // ranges under five frames follow the clock exactly
      {9, 9, 9, 9, 9},    // an empty range holds its first frame
      {99, 0, 0, 100, 0}, // the loop back to the start is followed
  };
  for (const Case& c : cases)
    EXPECT_EQ(followAudioClock(c.playhead, c.audio, c.first, c.end), c.expected)
        << c.playhead << " " << c.audio << " " << c.first << " " << c.end;
}

} // namespace
} // namespace tarn::render
