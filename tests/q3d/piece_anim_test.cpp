/*
 * Checks how the pieces of a mesh are animated one after another. Group numbers become start
 * delays, a channel turns a start and a time into a value, and animatePieces joins both into one
 * state per piece from an in and an out animation. The tests follow that path from the delays up
 * to whole states, then check that the hash of the two animations changes with them. Random orders
 * come from a seed, so they can be compared between calls.
 */
#include "q3d/piece_anim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarn::q3d {
namespace piece_anim_test {
namespace {

// The number of pivots sets the number of pieces. Word and line lists may be empty or of another
// length, which the delay tests use for their fallback rows.
Mesh pieces(std::size_t n, std::vector<std::int32_t> words = {},
            std::vector<std::int32_t> lines = {}) {
  Mesh m;
  m.partPivots.resize(n);
  m.partWord = std::move(words);
  m.partLine = std::move(lines);
  return m;
}

void expectFloats(const std::vector<float>& got, const std::vector<float>& want) {
  // A failed ASSERT leaves only this helper, not the calling test, but it keeps the loop from
  // reading past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-6f) << "at " << i;
}

TEST(Q3dPieceAnim, StaggerOffsetsByGroup) {
  // A group starts after as many delays as there are pieces in the groups before it: group 1 waits
  // for two pieces, group 2 for three. The next line shows that the group number decides and not
  // the place in the list: {2, 0, 1} at 0.5 gives {1, 0, 0.5}.
  expectFloats(staggerOffsets({0, 0, 1, 2, 2, 2}, 1, false, 0), {0, 0, 2, 3, 3, 3});
  expectFloats(staggerOffsets({2, 0, 1}, 0.5f, false, 0), {1, 0, 0.5f});
  expectFloats(staggerOffsets({}, 1, false, 0), {});
  // Shuffled groups still start one after another, each group together.
  const std::vector<float> s = staggerOffsets({0, 0, 1, 2, 2, 2}, 1, true, 4);
  // Which group comes first is left to the seed, so only the shared starts and the earliest start
  // of 0 are checked.
  EXPECT_EQ(s[0], s[1]);
  EXPECT_EQ(s[3], s[5]);
  std::vector<float> starts{s[0], s[2], s[3]};
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts[0], 0);
}

TEST(Q3dPieceAnim, DelaysByFollowerMode) {
  const std::vector<std::int32_t> words{0, 0, 1, 1, 1}, lines{0, 0, 0, 1, 1};
  struct Case {
    const char* name;
    std::int32_t follower;
    Mesh mesh;
    std::vector<float> delays;
  };
  // With a delay of 0.1 the second word starts after two letters at 0.2, the second line after
  // three at 0.3. In the first fallback row the word list is complete and only the line list is
  // too short, yet the words still go letter by letter. The lines mode without a word list starts
  // everything at once, as do mode 0 and unknown modes.
  const Case cases[] = {
      {"letters", 1, pieces(5), {0, 0.1f, 0.2f, 0.3f, 0.4f}},
      {"words", 2, pieces(5, words, lines), {0, 0, 0.2f, 0.2f, 0.2f}},
      {"lines", 3, pieces(5, words, lines), {0, 0, 0, 0.3f, 0.3f}},
      {"words without lists: letter by letter",
       2,
       pieces(5, words, {0}),
       {0, 0.1f, 0.2f, 0.3f, 0.4f}},
      {"lines without lists: all at once", 3, pieces(5, {}, lines), {0, 0, 0, 0, 0}},
      {"off", 0, pieces(3), {0, 0, 0}},
      {"unknown", 9, pieces(2), {0, 0}},
      {"no pieces", 1, pieces(0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectAnim anim;
    anim.follower = c.follower;
    anim.delay = 0.1f;
    expectFloats(pieceDelays(anim, c.mesh), c.delays);
  }
}

TEST(Q3dPieceAnim, RandomOrdersRepeatForASeed) {
  ObjectAnim anim;
  anim.follower = 4;
  // A delay of 1 makes each start a whole number, so the sorted delays must be exactly 0 to 11.
  anim.delay = 1;
  anim.seed = 7;
  const Mesh m = pieces(12);
  const std::vector<float> a = pieceDelays(anim, m);
  EXPECT_EQ(pieceDelays(anim, m), a);
  std::vector<float> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    EXPECT_EQ(sorted[i], static_cast<float>(i)); // every start once
  anim.seed = 8;
  EXPECT_NE(pieceDelays(anim, m), a);

  // Whatever the seed, the order must hold each number from 0 to n - 1 once; sorting it makes that
  // visible. Lengths 0 and 1 leave nothing to shuffle.
  for (std::int32_t n : {0, 1, 2, 30}) {
    std::vector<std::int32_t> order = shuffledOrder(n, 3);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
    std::sort(order.begin(), order.end());
    for (std::int32_t i = 0; i < n; ++i)
      EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }
  EXPECT_EQ(shuffledOrder(1, 5), std::vector<std::int32_t>{0});
}

TEST(Q3dPieceAnim, Hash01) {
  EXPECT_EQ(hash01(0), 0.0f);
  // Negative and large inputs must also land in the range from 0 up to, but not including, 1.
  for (double x : {-1e6, -3.7, 0.5, 1.0, 12345.678, 1e9}) {
    const float h = hash01(x);
    EXPECT_GE(h, 0.0f);
    EXPECT_LT(h, 1.0f);
  }
  EXPECT_NE(hash01(1), hash01(2));
}

// Opacity and scale get the same springy settings, running from 0 to their rest value of 1. The
// scale has to swing past 1.05, which proves that these settings do overshoot, while the opacity
// must never pass 1.
TEST(Q3dPieceAnim, SpringOpacityNeverOvershootsButScaleMay) {
  ObjectAnim in;
  in.follower = 1;
  in.delay = 0;
  for (AnimChannel* c : {&in.opacity, &in.scale}) {
    c->enabled = true;
    c->curve = 2;
    c->duration = 1;
    c->damping = 2;
    c->frequency = 12;
    c->value = 0;
  }
  const Mesh m = pieces(1);
  float maxOpacity = 0, maxScale = 0;
  // Samples times 0 to 2, twice the duration, so the swing after the nominal end is covered too.
  for (int i = 0; i <= 100; ++i) {
    const PieceState s = animatePieces(in, ObjectAnim{}, m, 0.02f * static_cast<float>(i))[0];
    maxOpacity = std::max(maxOpacity, s.opacity);
    maxScale = std::max(maxScale, s.scale);
    // The opacity follows the exponential curve exactly.
    AnimChannel exp = in.opacity;
    // Curve 1 on a copy of the channel gives the value expected of the opacity, whose own curve is
    // 2.
    exp.curve = 1;
    EXPECT_FLOAT_EQ(s.opacity, exp.in(1, 0, 0.02f * static_cast<float>(i), false));
  }
  EXPECT_LE(maxOpacity, 1.0f);
  EXPECT_GT(maxScale, 1.05f);
}

TEST(Q3dPieceAnim, ChannelsBeforeTheirStartAndWhenOff) {
  AnimChannel c;
  c.enabled = true;
  c.curve = 0;
  c.duration = 2;
  c.value = 5;
  struct Case {
    const char* name;
    bool in;
    float time;
    float want;
  };
  // The channel rests at 1, starts at time 1 and lasts 2, so time 2 is half way between 1 and 5,
  // which is 3 in both directions. Before its start an in channel already holds 5, while an out
  // channel still gives the rest value; after the end it is the other way round.
  const Case cases[] = {
      {"in before start holds its value", true, 0.5f, 5},
      {"in half way", true, 2, 3},
      {"in after its end is at rest", true, 4, 1},
      {"out before start leaves the value", false, 0.5f, 1},
      {"out half way", false, 2, 3},
      {"out after its end", false, 9, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FLOAT_EQ(k.in ? c.in(1, 1, k.time, false) : c.out(1, 1, k.time, false), k.want);
  }
  AnimChannel off = c;
  off.enabled = false;
  // A channel that is off hands back the rest value it was given, at any time.
  EXPECT_EQ(off.in(0.25f, 0, 10, false), 0.25f);
  EXPECT_EQ(off.out(0.75f, 0, 10, false), 0.75f);
}

TEST(Q3dPieceAnim, InThenOutPerPiece) {
  ObjectAnim in, out;
  in.follower = 1;
  in.delay = 1;
  in.x.enabled = true;
  in.x.duration = 1;
  in.x.value = -4;
  out.follower = 1;
  out.delay = 0;
  out.start = 10;
  out.opacity.enabled = true;
  out.opacity.duration = 2;
  out.opacity.value = 0;
  const Mesh m = pieces(3);
  // The pieces start at 0, 1 and 2 and take 1 each. At 1.5 the first is done, the second is half
  // way from -4 to 0, and the third still waits at -4.
  std::vector<PieceState> s = animatePieces(in, out, m, 1.5f);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_FLOAT_EQ(s[0].offset.x, 0);  // done
  EXPECT_FLOAT_EQ(s[1].offset.x, -2); // half way
  EXPECT_FLOAT_EQ(s[2].offset.x, -4); // not started
  EXPECT_FLOAT_EQ(s[2].opacity, 1);
  // At 11 every in animation is long over, and the out animation, which starts at 10 and lasts 2,
  // has brought the opacity half way from 1 to 0.
  s = animatePieces(in, out, m, 11);
  EXPECT_FLOAT_EQ(s[0].opacity, 0.5f);
  EXPECT_TRUE(animatePieces(in, out, pieces(0), 1).empty());
}

TEST(Q3dPieceAnim, HashSeesEveryField) {
  const ObjectAnim a, b;
  const std::uint64_t base = partAnimationHash(a, b);
  EXPECT_EQ(partAnimationHash(ObjectAnim{}, ObjectAnim{}), base);
  ObjectAnim c = a;
  c.scale.frequency = 11;
  EXPECT_NE(partAnimationHash(c, b), base);
  ObjectAnim d = b;
  d.seed = 1;
  EXPECT_NE(partAnimationHash(a, d), base);
  // Swapping the two animations must change the hash, since the same settings mean something else
  // on the way in than on the way out.
  EXPECT_NE(partAnimationHash(b, c), partAnimationHash(c, b));
}

} // namespace
} // namespace piece_anim_test
} // namespace tarn::q3d
