// Frame numbers after seeks in containers whose seeking is imprecise:
// whatever order the frames are asked in, frame n is the picture numbered n.
#include "media/video.h"

#include "ff_clip.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarn::media {
namespace {

// Every frame once, in an order that mixes forward runs, short and long
// jumps both ways and visits to the last groups from far away.
std::vector<std::int64_t> mixedOrder(int frames) {
  std::vector<std::int64_t> order = {0, 1, 2, frames - 1, frames / 2, frames / 2 - 1, 10};
  std::vector<bool> seen(static_cast<std::size_t>(frames), false);
  for (auto n : order)
    seen[static_cast<std::size_t>(n)] = true;
  std::uint32_t s = 12345;
  for (int left = frames - static_cast<int>(order.size()); left > 0;) {
    s = s * 1664525u + 1013904223u;
    auto n = static_cast<std::int64_t>((s >> 8) % static_cast<std::uint32_t>(frames));
    // Now and then a short run forward from the pick.
    const int run = (s >> 4) % 3 == 0 ? 4 : 1;
    for (int k = 0; k < run && left > 0; ++k, ++n) {
      if (n >= frames || seen[static_cast<std::size_t>(n)]) break;
      seen[static_cast<std::size_t>(n)] = true;
      order.push_back(n);
      --left;
    }
  }
  return order;
}

struct Container {
  const char* file;
  const char* codec;
};

void PrintTo(const Container& c, std::ostream* os) {
  *os << c.file << " (" << c.codec << ")";
}

class StreamSeek : public ::testing::TestWithParam<Container> {};

// 90 pictures in groups of 30 with two B-frames, each picture showing its
// number. `grain` gives pictures of a realistic size: a program stream packs
// tiny ones several to a packet, with one time stamp among them.
testing::ClipRecipe seekClip(const Container& c, testing::TempDir& dir, bool grain) {
  testing::ClipRecipe recipe;
  recipe.path = dir.file(c.file);
  recipe.videoCodec = c.codec;
  recipe.frames = 90;
  recipe.gop = 30;
  recipe.bFrames = 2;
  recipe.grain = grain;
  return recipe;
}

// The reader's three ways of handing out frame n.
struct Way {
  const char* name;
  bool (*read)(VideoReader&, std::int64_t, VideoFrame&);
};
const Way kWays[] = {
    {"read", [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.read(n, f); }},
    {"readForDisplay",
     [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.readForDisplay(n, f); }},
    {"readSampledPlanes", [](VideoReader& r, std::int64_t n,
                             VideoFrame& f) { return r.readSampledPlanes(n, 64, 16, f); }},
};

TEST_P(StreamSeek, EveryReadGivesThePictureOfItsNumber) {
  const Container c = GetParam();
  testing::TempDir dir;
  const testing::ClipRecipe recipe = seekClip(c, dir, true);
  std::string why;
  if (!testing::makeClip(recipe, &why)) GTEST_SKIP() << why;

  std::string error;
  auto probe = openVideo(recipe.path, &error);
  ASSERT_NE(probe, nullptr) << error;
  // Every picture can be asked for; an FLV's duration also counts the delay
  // of its B-frames, so its count may run a little past the last picture.
  ASSERT_GE(probe->info.frameCount, recipe.frames);
  const int frames = recipe.frames;

  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    // A fresh reader's first read seeks as well.
    for (const std::int64_t first : {std::int64_t{0}, std::int64_t{frames * 5 / 6}}) {
      auto reader = openVideo(recipe.path, &error);
      ASSERT_NE(reader, nullptr) << error;
      VideoFrame frame;
      ASSERT_TRUE(way.read(*reader, first, frame)) << first;
      EXPECT_EQ(testing::readCode(frame), first);
    }
    auto reader = openVideo(recipe.path, &error);
    ASSERT_NE(reader, nullptr) << error;
    int wrong = 0;
    for (const std::int64_t n : mixedOrder(frames)) {
      VideoFrame frame;
      ASSERT_TRUE(way.read(*reader, n, frame)) << "frame " << n;
      const int shown = testing::readCode(frame);
      EXPECT_EQ(shown, n) << "asked for " << n;
      if (shown != n && ++wrong > 5) break;
    }
  }
}

// Requests past the last picture, then back into the file. Frame n shows
// the last picture numbered at or below n (after clamping to the count);
// past the last picture, the last one answers rather than a failure.
TEST_P(StreamSeek, RequestsAroundTheEndGiveTheRightPicture) {
  const Container c = GetParam();
  // In order, read by one reader: past the end first (a fresh reader's
  // first seek), back from there to the first and middle groups, and to
  // the end again after reads in between.
  const std::int64_t requests[] = {95, 91, 90, -3, 2,  31, 89, 88, 200, 30, 29, 60, 92,
                                   59, 0,  89, 1,  87, 91, 45, 61, 95,  3,  88, 90, 10};
  // Tiny pictures too: a program stream packs several to a packet, with
  // one time stamp among them, and its last picture has none at all.
  for (const bool grain : {true, false}) {
    SCOPED_TRACE(grain ? "pictures of a realistic size" : "tiny pictures");
    testing::TempDir dir;
    const testing::ClipRecipe recipe = seekClip(c, dir, grain);
    std::string why;
    if (!testing::makeClip(recipe, &why)) GTEST_SKIP() << why;
    std::string error;
    auto probe = openVideo(recipe.path, &error);
    ASSERT_NE(probe, nullptr) << error;
    // Every picture from 0 to the last exists, so the last one at or below
    // a request is the request itself, up to the last picture.
    const std::int64_t lastAsked = std::max<std::int64_t>(probe->info.frameCount - 1, 0);
    const std::int64_t lastPicture = recipe.frames - 1;
    auto shows = [&](std::int64_t n) {
      return std::min(std::clamp<std::int64_t>(n, 0, lastAsked), lastPicture);
    };

    for (const Way& way : kWays) {
      SCOPED_TRACE(way.name);
      auto reader = openVideo(recipe.path, &error);
      ASSERT_NE(reader, nullptr) << error;
      for (const std::int64_t n : requests) {
        VideoFrame frame;
        if (!way.read(*reader, n, frame)) {
          ADD_FAILURE() << "no picture for frame " << n;
          continue;
        }
        EXPECT_EQ(testing::readCode(frame), shows(n)) << "asked for " << n;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamSeek,
                         ::testing::Values(Container{"clip.ts", "libx264"},
                                           Container{"clip.m2ts", "libx264"},
                                           Container{"clip.mpg", "mpeg2video"},
                                           Container{"clip.flv", "libx264"},
                                           Container{"clip.mp4", "libx264"}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           name[name.find('.')] = '_';
                           return name;
                         });

// A request more than 30 frames ahead seeks to the last key frame before
// it, unless the decoder is already past that key frame (one group of
// pictures for the whole clip): then it decodes on rather than start again
// from the key frame. Either way the picture is the frame's own.
TEST(StreamSeekAhead, DecodesOnWhenTheKeyFrameBeforeTheTargetIsBehind) {
  struct Case {
    int gop;
    std::uint64_t leastDecoded, mostDecoded; // pictures decoded for frame 75 after frame 20
  };
  for (const Case c : {Case{300, 55, 60}, Case{15, 1, 30}}) {
    SCOPED_TRACE(c.gop);
    testing::TempDir dir;
    testing::ClipRecipe recipe;
    recipe.path = dir.file("gop.mp4");
    recipe.videoCodec = "libx264";
    recipe.gop = c.gop;
    std::string why;
    if (!testing::makeClip(recipe, &why)) GTEST_SKIP() << why;
    std::string error;
    auto reader = openVideo(recipe.path, &error);
    ASSERT_NE(reader, nullptr) << error;
    VideoFrame frame;
    ASSERT_TRUE(reader->read(20, frame));
    ASSERT_EQ(testing::readCode(frame), 20);
    const std::uint64_t before = reader->stats().framesDecoded;
    ASSERT_TRUE(reader->read(75, frame));
    EXPECT_EQ(testing::readCode(frame), 75);
    const std::uint64_t decoded = reader->stats().framesDecoded - before;
    EXPECT_GE(decoded, c.leastDecoded);
    EXPECT_LE(decoded, c.mostDecoded);
  }
}

} // namespace
} // namespace tarn::media
