// Footage whose pictures are not evenly spaced: frame n shows the picture
// FFmpeg decodes at its time, the last one numbered at or below n, in
// whatever order the frames are asked for and by each of the reader's ways
// of handing a picture out.
#include "media/video.h"

#include "variable_rate_clips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::media {
namespace {

// Every frame once in a shuffled order, now and then followed by a short
// run forward, and the frames around the end twice.
std::vector<std::int64_t> shuffledFrames(std::int64_t count) {
  std::vector<std::int64_t> order;
  std::vector<bool> seen(static_cast<std::size_t>(count), false);
  std::uint32_t s = 2024;
  for (std::int64_t left = count; left > 0;) {
    s = s * 1664525u + 1013904223u;
    auto n = static_cast<std::int64_t>((s >> 8) % static_cast<std::uint32_t>(count));
    const int run = (s >> 3) % 4 == 0 ? 5 : 1;
    for (int k = 0; k < run && left > 0 && n < count; ++k, ++n) {
      if (seen[static_cast<std::size_t>(n)]) continue;
      seen[static_cast<std::size_t>(n)] = true;
      order.push_back(n);
      --left;
    }
  }
  for (std::int64_t n : {count - 1, count + 3, count - 2, std::int64_t{0}})
    order.push_back(n);
  return order;
}

struct ReadWay {
  const char* name;
  bool (*read)(VideoReader&, std::int64_t, VideoFrame&);
};
const ReadWay kReadWays[] = {
    {"read", [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.read(n, f); }},
    {"readForDisplay",
     [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.readForDisplay(n, f); }},
    {"readSampledPlanes", [](VideoReader& r, std::int64_t n,
                             VideoFrame& f) { return r.readSampledPlanes(n, 64, 16, f); }},
};

TEST(VariableRateFootage, EveryFrameShowsThePictureAtItsTime) {
  testing::TempDir dir;
  for (const testing::VariableRateCase& c : testing::variableRateCases(dir)) {
    SCOPED_TRACE(c.name);
    std::string why;
    if (!testing::makeVariableRateClip(c, &why)) GTEST_SKIP() << why;
    std::string error;
    auto probe = openVideo(c.recipe.path, &error);
    ASSERT_NE(probe, nullptr) << error;
    const std::int64_t count = probe->info.frameCount;
    const auto pictures = testing::decodeAll(c.recipe.path, probe->info.fpsNum, probe->info.fpsDen);
    ASSERT_GT(pictures.size(), 10u);
    // The footage is what it claims: its numbers leave frames out (or the
    // file ends early), so the rule matters for some frames.
    int skipped = 0;
    for (std::int64_t n = 0; n < count; ++n)
      skipped += testing::codeShownAt(pictures, n) != testing::codeShownAt(pictures, n - 1) + 1;
    EXPECT_GT(skipped, 3);

    std::vector<std::int64_t> inOrder;
    for (std::int64_t n = 0; n < count + 3; ++n)
      inOrder.push_back(n);
    const std::vector<std::int64_t> orders[] = {inOrder, shuffledFrames(count)};
    for (const ReadWay& way : kReadWays) {
      for (const auto& order : orders) {
        SCOPED_TRACE(std::string(way.name) + (&order == &orders[0] ? ", in order" : ", shuffled"));
        auto reader = openVideo(c.recipe.path, &error);
        ASSERT_NE(reader, nullptr) << error;
        int wrong = 0;
        for (const std::int64_t n : order) {
          VideoFrame frame;
          ASSERT_TRUE(way.read(*reader, n, frame)) << "frame " << n;
          const std::int64_t clamped = std::min(n, count - 1);
          const int expected = testing::codeShownAt(pictures, clamped);
          const int shown = testing::readCode(frame);
          EXPECT_EQ(shown, expected) << "frame " << n;
          if (shown != expected && ++wrong > 5) break;
        }
      }
    }
  }
}

} // namespace
} // namespace tarn::media
