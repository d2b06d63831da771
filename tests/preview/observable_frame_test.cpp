// A frame drawn by the render thread, seen from outside: saved as a PNG to
// look at, and its disk cache file opened with the zstd tool.
#include "media/image.h"
#include "preview/disk_frame_cache.h"
#include "preview/render_thread.h"
#include "temp_folder.h"

#include "render/frame/frame_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;

// A 160 × 90 composition: a dark background, a row of colour bars and two
// half-transparent bands across them.
RenderJob testCard() {
  RenderJob job;
  job.key = FrameKey{4, 0, 0, 0x5eed};
  job.scene.width = 160;
  job.scene.height = 90;
  job.scene.background = {0.08, 0.09, 0.12, 1};
  const core::Color bars[] = {{0.9, 0.9, 0.9, 1},  {0.9, 0.85, 0.1, 1}, {0.1, 0.8, 0.85, 1},
                              {0.1, 0.75, 0.2, 1}, {0.8, 0.1, 0.75, 1}, {0.85, 0.15, 0.1, 1},
                              {0.1, 0.2, 0.85, 1}};
  for (int i = 0; i < 7; ++i)
    job.scene.layers.push_back(render::fixtures::solidLayer(10 + 20 * i, 10, 20, 50, bars[i]));
  job.scene.layers.push_back(render::fixtures::solidLayer(0, 30, 160, 12, {1, 1, 1, 1}, 0.5));
  job.scene.layers.push_back(render::fixtures::solidLayer(40, 55, 80, 25, {0, 0, 0, 1}, 0.6));
  job.view.width = 160;
  job.view.height = 90;
  job.view.transform = {1, 0, 0, 1, 0, 0};
  job.view.background = true;
  job.cacheCopy = true;
  return job;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ObservableFrame, PngFromTheCachedFrameAndZstdReadsTheCacheFile) {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  CachedFrameRef frame;
  {
    RenderThread thread(*context);
    thread.submit(testCard());
    ASSERT_TRUE(thread.waitResults(30000));
    auto results = thread.takeResults();
    ASSERT_EQ(results.size(), 1u);
    frame = results[0].cached;
  }
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 160);
  ASSERT_EQ(frame->height, 90);

  // The frame is opaque, so its premultiplied bytes are the picture's own.
  media::VideoFrame picture;
  picture.width = frame->width;
  picture.height = frame->height;
  picture.pixels8.assign(frame->data(), frame->data() + frame->byteSize());
  const fs::path folder = tarn::testing::keptFolder("preview");
  const std::string png = (folder / "render-thread-frame.png").string();
  std::string error;
  ASSERT_TRUE(media::savePng(png, picture, &error)) << error;
  std::printf("frame written to %s\n", png.c_str());
  // A few points of the picture: the first bar, the background, a band.
  const auto at = [&](int x, int y) { return frame->data() + (std::size_t(y) * 160 + x) * 4; };
  EXPECT_NEAR(at(15, 20)[0], 0.9 * 255, 1);
  EXPECT_LT(at(5, 5)[0], 90);
  EXPECT_EQ(at(5, 5)[3], 255);
  EXPECT_GT(at(5, 35)[0], at(5, 5)[0]); // the white band over the background

  testing::TempDir dir;
  {
    DiskFrameCache cache(dir.str(), std::uint64_t{1} << 30, 0, nullptr);
    cache.store(testCard().key, 9, frame);
    for (int i = 0; i < 5000 && cache.frameCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(cache.frameCount(), 1u);
  }
  const std::string qfc = dir.file(DiskFrameCache::fileName(DiskFrameKey(testCard().key, 9)));
  const auto file = readAll(qfc);
  ASSERT_GT(file.size(), 16u);
  if (std::system("command -v zstd > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "the zstd tool is not installed: the cache file was not opened with it";
  const std::string packed = dir.file("frame.zst"), unpacked = dir.file("frame.raw");
  {
    std::ofstream out(packed, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data() + 16),
              static_cast<std::streamsize>(file.size() - 16));
  }
  const std::string command = "zstd -q -d -f '" + packed + "' -o '" + unpacked + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto raw = readAll(unpacked);
  ASSERT_EQ(raw.size(), std::size_t{160} * 90 * 4);
  EXPECT_EQ(std::memcmp(raw.data(), frame->data(), raw.size()), 0);
}

} // namespace
} // namespace tarn::render
