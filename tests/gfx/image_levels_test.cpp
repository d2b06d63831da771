// Mip levels: each level is a 2×2 box of the one above, and the bits do not
// depend on how the rows were split across threads.
#include "core/base/thread_pool.h"
#include "gfx/image.h"
#include "gfx/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace tarn::gfx {
namespace {

std::vector<std::byte> randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes)
    b = std::byte(random() & 0xFF);
  return bytes;
}

// Float texels spread over many exponents, so any change in the order of a
// level's sums shows in its bits.
std::vector<std::byte> randomFloats(int w, int h, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<float> texels(std::size_t(w) * std::size_t(h) * 4);
  for (float& t : texels)
    t = std::ldexp(mantissa(random), exponent(random));
  std::vector<std::byte> bytes(texels.size() * sizeof(float));
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return bytes;
}

// The levels as first written, one texel and channel at a time on one
// thread: the reference the threaded form must match bit for bit.
std::vector<std::vector<float>> referenceLevels(const Image& image) {
  int w = image.width(), h = image.height();
  std::vector<std::vector<float>> levels(1,
                                         std::vector<float>(std::size_t(w) * std::size_t(h) * 4));
  for (int y = 0; y < h; ++y)
    image.pixels().loadRow(y, 0, w, levels[0].data() + std::size_t(y) * std::size_t(w) * 4);
  while (w > 1 || h > 1) {
    const std::vector<float>& up = levels.back();
    const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
    std::vector<float> next(std::size_t(nw) * std::size_t(nh) * 4);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x)
        for (int c = 0; c < 4; ++c) {
          float sum = 0;
          int count = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const int sx = std::min(x * 2 + dx, w - 1), sy = std::min(y * 2 + dy, h - 1);
              sum += up[(std::size_t(sy) * std::size_t(w) + std::size_t(sx)) * 4 + std::size_t(c)];
              ++count;
            }
          next[(std::size_t(y) * std::size_t(nw) + std::size_t(x)) * 4 + std::size_t(c)] =
              sum / float(count);
        }
    levels.push_back(std::move(next));
    w = nw, h = nh;
  }
  return levels;
}

TEST(ImageLevels, EachLevelAveragesFourTexelsOfTheOneAbove) {
  // Channel c of texel (x, y) holds x + 10y + 100c: every sum is exact.
  const int w = 5, h = 3;
  std::vector<float> texels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        texels.push_back(float(x + 10 * y + 100 * c));
  std::vector<std::byte> bytes(texels.size() * sizeof(float));
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  const ImageRef image = Image::make({w, h, PixelFormat::RGBA32F}, std::move(bytes));
  ASSERT_TRUE(image);
  const auto& levels = image->mipLevels();
  // 5×3, then 2×1 (the odd last column and row folded away), then 1×1,
  // whose single row is read twice.
  struct Expected {
    int width, height;
    std::vector<float> first; // channel 0 of each texel
  };
  const Expected expected[] = {
      {5, 3, {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24}},
      {2, 1, {5.5f, 7.5f}},
      {1, 1, {6.5f}},
  };
  ASSERT_EQ(levels.size(), std::size(expected));
  for (std::size_t k = 0; k < levels.size(); ++k) {
    ASSERT_EQ(levels[k].width, expected[k].width) << "level " << k;
    ASSERT_EQ(levels[k].height, expected[k].height) << "level " << k;
    for (std::size_t i = 0; i < expected[k].first.size(); ++i)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(levels[k].rgba[i * 4 + std::size_t(c)], expected[k].first[i] + 100.0f * float(c))
            << "level " << k << ", texel " << i << ", channel " << c;
  }
}

TEST(ImageLevels, RowsSplitAcrossThreadsGiveTheSameBits) {
  struct Case {
    PixelFormat format;
    int width, height;
  };
  const Case cases[] = {
      {PixelFormat::RGBA32F, 301, 173}, {PixelFormat::RGBA32F, 1, 97},
      {PixelFormat::RGBA32F, 130, 1},   {PixelFormat::RGBA8, 257, 129},
      {PixelFormat::BGRA8, 64, 200},    {PixelFormat::RGBA16F, 99, 77},
  };
  const auto bytesOf = [](const Case& c, std::uint32_t seed) {
    const ImageInfo info{c.width, c.height, c.format};
    if (c.format == PixelFormat::RGBA32F) return randomFloats(c.width, c.height, seed);
    std::vector<std::byte> bytes = randomBytes(info.byteSize(), seed);
    if (c.format == PixelFormat::RGBA16F) // finite halves only: exponent bits below all ones
      for (std::size_t i = 1; i < bytes.size(); i += 2)
        bytes[i] &= std::byte(0xBF);
    return bytes;
  };
  const auto imageOf = [&](const Case& c, std::uint32_t seed) {
    return Image::make({c.width, c.height, c.format}, bytesOf(c, seed));
  };
  const auto levelsOf = [&](const Case& c, std::uint32_t seed) {
    const ImageRef image = imageOf(c, seed);
    EXPECT_TRUE(image);
    return image ? image->mipLevels() : std::vector<Image::Level>{};
  };
  const auto same = [](const std::vector<Image::Level>& a, const std::vector<Image::Level>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (a[k].width != b[k].width || a[k].height != b[k].height ||
          a[k].rgba.size() != b[k].rgba.size() ||
          std::memcmp(a[k].rgba.data(), b[k].rgba.data(), a[k].rgba.size() * sizeof(float)) != 0)
        return false;
    return true;
  };
  for (const Case& c : cases) {
    const std::uint32_t seed = std::uint32_t(c.width * 7919 + c.height);
    const auto serial = levelsOf(c, seed);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(serial.back().width, 1);
    EXPECT_EQ(serial.back().height, 1);
    const auto reference = referenceLevels(*imageOf(c, seed));
    ASSERT_EQ(reference.size(), serial.size());
    for (std::size_t k = 0; k < serial.size(); ++k)
      EXPECT_EQ(std::memcmp(reference[k].data(), serial[k].rgba.data(),
                            reference[k].size() * sizeof(float)),
                0)
          << "level " << k << " against the reference, " << c.width << "×" << c.height;

    // Uneven ranges on three threads.
    int calls = 0;
    setRowRunner([&](int count, const RowRange& body) {
      ++calls;
      const int a = count / 3, b = count / 2;
      std::thread t1([&] { body(0, a); });
      std::thread t2([&] { body(a, b); });
      body(b, count);
      t1.join();
      t2.join();
    });
    const auto uneven = levelsOf(c, seed);
    setRowRunner(nullptr);
    EXPECT_TRUE(calls > 0 || c.height == 1); // a single row is never split
    EXPECT_TRUE(same(serial, uneven)) << "three uneven threads, " << c.width << "×" << c.height;

    core::setParallelThreadCount(8);
    setRowRunner([](int count, const RowRange& body) { core::parallelForRows(count, body); });
    const auto pooled = levelsOf(c, seed);
    setRowRunner(nullptr);
    core::setParallelThreadCount(0);
    EXPECT_TRUE(same(serial, pooled)) << "the pool at 8 threads, " << c.width << "×" << c.height;
  }
}

} // namespace
} // namespace tarn::gfx
