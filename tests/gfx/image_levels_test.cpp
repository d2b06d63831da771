// Mip levels: each level is a 2×2 box of the one above, and the bits do not
// depend on how the rows were split across threads, nor on which levels
// were built first.
#include "core/base/isa.h"
#include "core/base/thread_pool.h"
#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/parallel.h"
#include "gfx/shader.h"
#include "gfx/surface.h"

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
  const Image::MipChain& levels = *image->mipLevels();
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
    return image ? image->mipLevels() : std::make_shared<const Image::MipChain>();
  };
  const auto same = [](const Image::MipChainRef& pa, const Image::MipChainRef& pb) {
    const Image::MipChain &a = *pa, &b = *pb;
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
    ASSERT_GT(serial->size(), 0u);
    EXPECT_EQ((*serial)[serial->size() - 1].width, 1);
    EXPECT_EQ((*serial)[serial->size() - 1].height, 1);
    const auto reference = referenceLevels(*imageOf(c, seed));
    ASSERT_EQ(reference.size(), serial->size());
    for (std::size_t k = 0; k < serial->size(); ++k)
      EXPECT_EQ(std::memcmp(reference[k].data(), (*serial)[k].rgba.data(),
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

// A picture drawn much reduced builds only its small levels, straight from
// its texels; they must hold the bits of the whole chain's, however the rows
// are split, and a later ask for larger levels adds them alike.
TEST(ImageLevels, AChainFromALowerLevelHoldsTheWholeChainsBits) {
  struct Case {
    PixelFormat format;
    int width, height;
    int first, then; // the lowest level asked for, then a larger one
  };
  const Case cases[] = {
      {PixelFormat::RGBA8, 257, 129, 2, 0},   {PixelFormat::RGBA8, 301, 173, 3, 1},
      {PixelFormat::RGBA32F, 131, 67, 1, 0},  {PixelFormat::RGBA16F, 99, 77, 4, 2},
      {PixelFormat::RGBA8, 1, 97, 2, 1},      {PixelFormat::BGRA8, 200, 3, 5, 1},
      {PixelFormat::RGBA8, 64, 64, 40, 0}, // past the last level: the 1×1 alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "×" << c.height << " from level " << c.first);
    const std::uint32_t seed = std::uint32_t(c.width * 31 + c.height);
    const ImageInfo info{c.width, c.height, c.format};
    std::vector<std::byte> bytes = c.format == PixelFormat::RGBA32F
                                       ? randomFloats(c.width, c.height, seed)
                                       : randomBytes(info.byteSize(), seed);
    if (c.format == PixelFormat::RGBA16F)
      for (std::size_t i = 1; i < bytes.size(); i += 2)
        bytes[i] &= std::byte(0xBF);
    const ImageRef image = Image::make(info, std::move(bytes));
    ASSERT_TRUE(image);
    const auto reference = referenceLevels(*image);
    const auto holdsReference = [&](const Image::MipChain& chain) {
      ASSERT_EQ(chain.size(), reference.size());
      for (std::size_t k = 0; k < chain.size(); ++k) {
        if (int(k) < chain.lowest) {
          EXPECT_TRUE(chain[k].rgba.empty()) << "level " << k << " built";
          continue;
        }
        ASSERT_EQ(chain[k].rgba.size(), reference[k].size()) << "level " << k;
        EXPECT_EQ(std::memcmp(chain[k].rgba.data(), reference[k].data(),
                              reference[k].size() * sizeof(float)),
                  0)
            << "level " << k;
      }
    };
    // Uneven ranges on three threads, as the pool may split them.
    setRowRunner([](int count, const RowRange& body) {
      const int a = count / 3, b = count / 2;
      std::thread t1([&] { body(0, a); });
      std::thread t2([&] { body(a, b); });
      body(b, count);
      t1.join();
      t2.join();
    });
    const Image::MipChainRef first = image->mipLevels(c.first);
    const int lowest = std::min<int>(c.first, int(reference.size()) - 1);
    EXPECT_EQ(first->lowest, lowest);
    holdsReference(*first);
    EXPECT_EQ(image->mipBytes(), first->byteSize());
    // Asking again for as much or less hands out the same chain.
    EXPECT_EQ(image->mipLevels(lowest + 1), first);
    const Image::MipChainRef then = image->mipLevels(c.then);
    setRowRunner(nullptr);
    EXPECT_EQ(then->lowest, c.then);
    holdsReference(*then);
    holdsReference(*first); // a chain handed out is never changed
    for (std::size_t k = std::size_t(lowest); k < then->size(); ++k)
      EXPECT_EQ(then->levels[k], first->levels[k]) << "level " << k << " built again";

    // Released, the picture holds none; a draw holding the chain keeps it.
    image->releaseMipLevels();
    EXPECT_EQ(image->mipBytes(), 0u);
    holdsReference(*then);
    EXPECT_NE(image->mipLevels(c.then), then);
  }
}

// Drawn reduced through the canvas, a picture builds only the levels its
// footprint reads, and every pixel is the one a draw with the whole chain
// gives, in every instruction-set form.
TEST(ImageLevels, AReducedDrawBuildsOnlyWhatItReadsWithTheSamePixels) {
  const int w = 517, h = 293;
  const ImageInfo info{w, h, PixelFormat::RGBA8, AlphaType::Unpremul};
  const std::vector<std::byte> bytes = randomBytes(info.byteSize(), 7);
  struct Case {
    const char* name;
    SamplingOptions sampling;
    float sx, sy, degrees;
    int lowest; // the first level the draw builds
  };
  const Case cases[] = {
      {"the viewer's 4K scale", SamplingOptions::mipmapped(), 0.145f, 0.145f, 0, 2},
      {"a quarter, on the level boundary", SamplingOptions::mipmapped(), 0.25f, 0.25f, 0, 1},
      {"just over a quarter", SamplingOptions::mipmapped(), 0.26f, 0.26f, 0, 1},
      {"halved", SamplingOptions::mipmapped(), 0.5f, 0.5f, 0, 0},
      {"turned and shrunk", SamplingOptions::mipmapped(), 0.11f, 0.09f, 33, 3},
      {"squashed, anisotropic", SamplingOptions::anisotropic(4), 0.05f, 0.6f, 0, 2},
      {"squashed past the taps", SamplingOptions::anisotropic(2), 0.02f, 0.5f, 0, 4},
      {"enlarged", SamplingOptions::mipmapped(), 1.7f, 1.3f, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto draw = [&](const ImageRef& image) {
      auto s = Surface::make(160, 120);
      Canvas& canvas = s->canvas();
      canvas.translate(7.25f, 5.5f);
      canvas.rotate(c.degrees);
      canvas.scale(c.sx, c.sy);
      canvas.drawImage(image, 0, 0, c.sampling);
      return s->pixels().bytes;
    };
    const ImageRef whole = Image::make(info, bytes);
    ASSERT_TRUE(whole);
    whole->mipLevels(0);
    const PixelBytes expected = draw(whole);
    for (const core::Isa form : core::availableIsas()) {
      core::IsaForTesting using_(form);
      const ImageRef fresh = Image::make(info, bytes);
      ASSERT_TRUE(fresh);
      EXPECT_TRUE(draw(fresh) == expected) << core::isaName(form);
      const Image::MipChainRef built = fresh->mipLevels(40);
      EXPECT_EQ(built->lowest, c.lowest) << core::isaName(form);
    }
  }
}

} // namespace
} // namespace tarn::gfx
