// Frame numbers after seeks in containers whose seeking is imprecise:
// whatever order the frames are asked in, frame n is the picture numbered n.
#include "media/video.h"

#include "ff_clip.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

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

TEST_P(StreamSeek, EveryReadGivesThePictureOfItsNumber) {
  const Container c = GetParam();
  testing::TempDir dir;
  testing::ClipRecipe recipe;
  recipe.path = dir.file(c.file);
  recipe.videoCodec = c.codec;
  recipe.frames = 90;
  recipe.gop = 30;
  recipe.bFrames = 2;
  // Pictures of a realistic size: a program stream packs tiny ones several
  // to a packet, with one time stamp among them.
  recipe.grain = true;
  std::string why;
  if (!testing::makeClip(recipe, &why)) GTEST_SKIP() << why;

  std::string error;
  auto probe = openVideo(recipe.path, &error);
  ASSERT_NE(probe, nullptr) << error;
  // Every picture can be asked for; an FLV's duration also counts the delay
  // of its B-frames, so its count may run a little past the last picture.
  ASSERT_GE(probe->info.frameCount, recipe.frames);
  const int frames = recipe.frames;

  struct Way {
    const char* name;
    bool (*read)(VideoReader&, std::int64_t, VideoFrame&);
  };
  const Way ways[] = {
      {"read", [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.read(n, f); }},
      {"readForDisplay",
       [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.readForDisplay(n, f); }},
      {"readSampledPlanes", [](VideoReader& r, std::int64_t n,
                               VideoFrame& f) { return r.readSampledPlanes(n, 64, 16, f); }},
  };
  for (const Way& way : ways) {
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

} // namespace
} // namespace tarn::media
