#include "export/frame_readback.h"

#include "core/base/isa.h"
#include "core/base/srgb.h"
#include "gpu/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tarn::media {
namespace {

// The conversion written out plainly, as the reference.
int reference(double linear, int maxCode) {
  const double c = std::clamp(linear, 0.0, 1.0);
  const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::floor(0.5 + e * maxCode));
}

TEST(FrameReadback, TexelCases) {
  struct Case {
    float in[4];
    std::uint8_t out[4];
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0.25f, 0.25f, 0.25f, 0.5f}, {188, 188, 188, 128}}, // straight 0.5 encodes to 0.7354
      {{0.7f, 0.2f, 0.9f, 0.0f}, {0, 0, 0, 0}},            // no alpha, no colour
      {{1.0f, 1.0f, 1.0f, 1.0f}, {255, 255, 255, 255}},
      {{3.0f, -0.5f, 0.0f, 1.0f}, {255, 0, 0, 255}},    // HDR and negatives clamp
      {{1.0f, 1.0f, 1.0f, 2.0f}, {188, 188, 188, 255}}, // alpha above 1 clamps
      {{nan, 0.0f, inf, 1.0f}, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[4];
    convertTexel8(c.in, out);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(int(out[k]), int(c.out[k])) << c.in[0] << "," << c.in[3] << " channel " << k;
  }
  std::uint16_t deep[4];
  const float half[4] = {0.25f, 0.25f, 0.25f, 0.5f};
  convertTexel16(half, deep);
  EXPECT_EQ(deep[0], reference(0.5, 65535));
  EXPECT_EQ(deep[3], 32768);
}

// The tables must give the curve's own codes everywhere, also right at the
// code boundaries where a table is most likely to be off by one.
TEST(FrameReadback, TablesMatchTheCurve) {
  std::vector<float> values;
  for (int i = 0; i <= 200000; ++i)
    values.push_back(static_cast<float>(i / 200000.0));
  for (int k = 0; k <= 255; ++k) {
    const double c = (k + 0.5) / 255.0;
    const double lin = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    float f = static_cast<float>(lin);
    for (int s = 0; s < 4; ++s) {
      values.push_back(f);
      f = std::nextafter(f, 2.0f);
    }
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 100000; ++i)
    values.push_back(std::pow(unit(random), 3.0f));

  int wrong8 = 0, wrong16 = 0;
  for (const float v : values) {
    const float texel[4] = {v, v, v, 1.0f};
    std::uint8_t a[4];
    std::uint16_t b[4];
    convertTexel8(texel, a);
    convertTexel16(texel, b);
    wrong8 += a[0] != reference(v, 255);
    wrong16 += b[0] != reference(v, 65535);
  }
  EXPECT_EQ(wrong8, 0);
  EXPECT_EQ(wrong16, 0);

  // Whole rows take the vector path where the processor has one: the same
  // codes, with the values spread over every channel and lane, alpha apart.
  const std::size_t n = values.size() / 3 * 3;
  std::vector<float> texels;
  for (std::size_t i = 0; i < n; i += 3)
    texels.insert(texels.end(), {values[i], values[i + 1], values[i + 2], 1.0f});
  const int count = static_cast<int>(texels.size() / 4);
  std::vector<std::uint8_t> row8(texels.size());
  std::vector<std::uint16_t> row16(texels.size());
  convertRow8(texels.data(), count, row8.data());
  convertRow16(texels.data(), count, row16.data());
  wrong8 = wrong16 = 0;
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const bool alpha = i % 4 == 3;
    wrong8 += row8[i] != (alpha ? 255 : reference(texels[i], 255));
    wrong16 += row16[i] != (alpha ? 65535 : reference(texels[i], 65535));
  }
  EXPECT_EQ(wrong8, 0);
  EXPECT_EQ(wrong16, 0);
}

// Premultiplied texels of every alpha, NaN and out-of-range values included:
// rows and single texels give the same bytes.
TEST(FrameReadback, RowsMatchSingleTexels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f,  -1.0f, 1.0f,   2.0f, nan, 1e-30f,
                            0.5f, 0.999f, 1e30f, 1e-40f, inf,  -inf};
  constexpr int kSpecials = sizeof specials / sizeof specials[0];
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  std::vector<float> texels;
  for (int i = 0; i < 20000; ++i) {
    float a = i % 7 == 0 ? specials[(i / 7) % kSpecials] : unit(random);
    texels.insert(texels.end(), {unit(random) * a, unit(random) * a, unit(random), a});
    if (i % 13 == 0) texels[texels.size() - 4 + (i % 3)] = specials[(i / 13) % kSpecials];
  }
  const int count = static_cast<int>(texels.size() / 4);
  // Whole rows, then rows of eight: processors with wider vectors take the
  // narrower form for short rows, so both forms see every alpha.
  for (const int piece : {count, 8}) {
    std::vector<std::uint8_t> row8(texels.size());
    std::vector<std::uint16_t> row16(texels.size());
    for (int at = 0; at < count; at += piece) {
      const int n = std::min(piece, count - at);
      convertRow8(texels.data() + 4 * at, n, row8.data() + 4 * at);
      convertRow16(texels.data() + 4 * at, n, row16.data() + 4 * at);
    }
    int differing = 0;
    for (int i = 0; i < count; ++i) {
      std::uint8_t one8[4];
      std::uint16_t one16[4];
      convertTexel8(texels.data() + 4 * i, one8);
      convertTexel16(texels.data() + 4 * i, one16);
      differing += std::memcmp(one8, row8.data() + 4 * i, 4) != 0;
      differing += std::memcmp(one16, row16.data() + 4 * i, 8) != 0;
    }
    EXPECT_EQ(differing, 0) << "rows of " << piece;
  }
}

// Every float from below the smallest code-1 value to just above 1, opaque,
// through whole rows: the vector forms estimate the curve, so they are
// checked against the table's codes for each value there is, near the code
// boundaries and the straight segment's end included.
TEST(FrameReadback, RowsGiveEveryValueItsCode) {
  std::uint32_t bits = 0, last = 0;
  const float from = 1.0f / 32768.0f, to = 1.0f;
  std::memcpy(&bits, &from, sizeof bits);
  std::memcpy(&last, &to, sizeof last);
  last += 64;
  constexpr int kTexels = 1 << 16;
  std::vector<float> texels(4 * kTexels);
  std::vector<std::uint8_t> row(4 * kTexels);
  long differing = 0;
  while (bits <= last) {
    int n = 0;
    for (; n < kTexels && bits <= last; ++n) {
      for (int k = 0; k < 3; ++k, ++bits)
        std::memcpy(&texels[4 * n + k], &bits, sizeof bits);
      texels[4 * n + 3] = 1.0f;
    }
    // Whole rows, then rows of eight: processors with wider vectors take the
    // narrower form for short rows, so both forms are checked.
    for (const int piece : {n, 8}) {
      for (int at = 0; at < n; at += piece)
        convertRow8(texels.data() + 4 * at, std::min(piece, n - at), row.data() + 4 * at);
      for (int i = 0; i < n; ++i) {
        std::uint8_t one[4];
        convertTexel8(texels.data() + 4 * i, one);
        differing += std::memcmp(one, row.data() + 4 * i, 4) != 0;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// Runs of one texel (flat areas) next to texels that differ from them in a
// single value by one step, at the code boundaries: every texel still gets
// its own bytes, whatever the run lengths and wherever a run starts.
TEST(FrameReadback, RepeatedTexelsKeepTheirOwnCodes) {
  std::vector<float> near;
  for (int k = 1; k <= 255; k += 17) {
    const double c = (k - 0.5) / 255.0;
    near.push_back(static_cast<float>(std::pow((c + 0.055) / 1.055, 2.4)));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> texels;
  std::mt19937 random(5);
  int boundaries = 0;
  for (std::size_t r = 0; texels.size() < 4 * 3000; ++r) {
    float texel[4] = {0.3f, 0.6f, 0.1f, 1.0f};
    // Runs come in pairs one step apart in one channel, or differing in
    // alpha, zero's sign or NaN.
    const std::size_t pair = r / 2;
    const float v = near[pair % near.size()];
    const int channel = static_cast<int>(pair % 4);
    switch ((pair / 4) % 4) {
    case 0:
      texel[channel] = r % 2 ? std::nextafter(v, 2.0f) : v;
      break;
    case 1:
      texel[channel] = r % 2 ? -0.0f : 0.0f;
      break;
    case 2:
      texel[3] = r % 2 ? 0.5f : std::nextafter(0.5f, 1.0f);
      break;
    default:
      texel[channel] = r % 2 ? nan : 0.4f;
      break;
    }
    std::uint8_t a[4], b[4];
    float other[4] = {texel[0], texel[1], texel[2], texel[3]};
    other[channel] = std::nextafter(other[channel], 2.0f);
    convertTexel8(texel, a);
    convertTexel8(other, b);
    boundaries += std::memcmp(a, b, 4) != 0;
    const int length = 1 + static_cast<int>(random() % 13);
    for (int i = 0; i < length; ++i)
      texels.insert(texels.end(), texel, texel + 4);
  }
  ASSERT_GT(boundaries, 10); // the one-step neighbours do change codes
  const int count = static_cast<int>(texels.size() / 4);
  for (const int offset : {0, 1, 2, 3}) { // runs begin anywhere in a group
    std::vector<std::uint8_t> row8(texels.size());
    std::vector<std::uint16_t> row16(texels.size());
    convertRow8(texels.data() + 4 * offset, count - offset, row8.data());
    convertRow16(texels.data() + 4 * offset, count - offset, row16.data());
    int differing = 0;
    for (int i = 0; i < count - offset; ++i) {
      std::uint8_t one8[4];
      std::uint16_t one16[4];
      convertTexel8(texels.data() + 4 * (i + offset), one8);
      convertTexel16(texels.data() + 4 * (i + offset), one16);
      differing += std::memcmp(one8, row8.data() + 4 * i, 4) != 0;
      differing += std::memcmp(one16, row16.data() + 4 * i, 8) != 0;
    }
    EXPECT_EQ(differing, 0) << "offset " << offset;
  }
}

gfx::ImageRef gradient(int width, int height, gfx::PixelFormat format) {
  gfx::ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = format;
  auto pixels = gfx::Pixels::make(info);
  std::vector<float> row(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float a = static_cast<float>(y) / (height - 1);
      const float c = static_cast<float>(x) / (width - 1);
      float* p = row.data() + 4 * x;
      p[0] = c * a;
      p[1] = (1 - c) * a;
      p[2] = 0.5f * a;
      p[3] = a;
    }
    pixels->storeRow(y, 0, width, row.data());
  }
  return gfx::Image::wrap(std::move(pixels));
}

TEST(FrameReadback, WholeFramesRowByRow) {
  ExportGpuResources resources;
  std::vector<std::uint8_t> out8;
  EXPECT_FALSE(resources.readRgba8(nullptr, out8));
  std::vector<std::uint16_t> out16;
  EXPECT_FALSE(resources.readRgba16(nullptr, out16));

  // Odd sizes, so bands end mid-way; each row must land in its own place.
  const auto image = gradient(37, 23, gfx::PixelFormat::RGBA32F);
  ASSERT_TRUE(resources.readRgba8(image, out8));
  ASSERT_TRUE(resources.readRgba16(image, out16));
  ASSERT_EQ(out8.size(), 37u * 23u * 4u);
  ASSERT_EQ(out16.size(), 37u * 23u * 4u);
  std::vector<float> row(37 * 4);
  for (int y = 0; y < 23; ++y) {
    image->pixels().loadRow(y, 0, 37, row.data());
    for (int x = 0; x < 37; ++x) {
      std::uint8_t want8[4];
      std::uint16_t want16[4];
      convertTexel8(row.data() + 4 * x, want8);
      convertTexel16(row.data() + 4 * x, want16);
      const std::size_t at = (static_cast<std::size_t>(y) * 37 + x) * 4;
      ASSERT_EQ(std::memcmp(out8.data() + at, want8, 4), 0) << x << "," << y;
      ASSERT_EQ(std::memcmp(out16.data() + at, want16, 8), 0) << x << "," << y;
    }
  }
  // Frames in another format are read through the image's own row reader.
  const auto halfFloat = gradient(16, 9, gfx::PixelFormat::RGBA16F);
  ASSERT_TRUE(resources.readRgba8(halfFloat, out8));
  EXPECT_EQ(out8.size(), 16u * 9u * 4u);
  EXPECT_EQ(out8[(8 * 16 + 15) * 4 + 0], 255); // opaque, full red at the right end
}

// Every instruction-set form converts rows to the bytes the portable form
// gives, over ordinary, boundary and junk texels, rows long enough for every
// vector width and with tails.
TEST(FrameReadback, EveryFormMatchesThePortableForm) {
  std::mt19937 random(47);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float junk[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, -2.0f, 1e30f,
                        std::numeric_limits<float>::infinity(),  1.5f,  1e-40f};
  std::vector<float> texels;
  for (int i = 0; i < 997; ++i) {
    const float a = i % 5 == 0 ? 1.0f : unit(random);
    for (int c = 0; c < 3; ++c)
      texels.push_back(i % 13 == 0 ? junk[(i / 13 + c) % 7] : unit(random) * a);
    texels.push_back(i % 29 == 0 ? junk[(i / 29) % 7] : a);
  }
  for (int k = 1; k < 256; k += 3) { // repeated texels take the flat-area shortcut
    const float v = core::srgbByteTable().thresholds()[k];
    for (int r = 0; r < 20; ++r)
      texels.insert(texels.end(), {v, std::nextafter(v, 0.0f), v, 1.0f});
  }
  const int n = static_cast<int>(texels.size() / 4);
  std::vector<std::uint8_t> want8(texels.size()), got8(texels.size());
  std::vector<std::uint16_t> want16(texels.size()), got16(texels.size());
  {
    core::IsaForTesting portable(core::Isa::Portable);
    convertRow8(texels.data(), n, want8.data());
    convertRow16(texels.data(), n, want16.data());
  }
  for (const core::Isa form : core::availableIsas()) {
    core::IsaForTesting scope(form);
    for (const int length : {n, n - 1, 15, 7}) {
      std::fill(got8.begin(), got8.end(), 0xAB);
      std::fill(got16.begin(), got16.end(), 0xABCD);
      convertRow8(texels.data(), length, got8.data());
      convertRow16(texels.data(), length, got16.data());
      const auto values = static_cast<std::size_t>(length) * 4;
      EXPECT_TRUE(std::equal(got8.begin(), got8.begin() + values, want8.begin()))
          << core::isaName(form) << " " << length;
      EXPECT_TRUE(std::equal(got16.begin(), got16.begin() + values, want16.begin()))
          << core::isaName(form) << " " << length;
    }
  }
}

// The smallest float whose code is k and the float below it, found with the
// curve in long double (apart from the tables under test).
std::pair<float, float> codeBoundary(int k, int maxCode) {
  const auto code = [maxCode](float v) {
    const long double c = v;
    const long double e = c <= 0.0031308L ? 12.92L * c : 1.055L * std::pow(c, 1 / 2.4L) - 0.055L;
    return static_cast<int>(std::floor(0.5L + e * maxCode));
  };
  const long double e = (k - 0.5L) / maxCode;
  auto f = static_cast<float>(e <= 0.04045L ? e / 12.92L : std::pow((e + 0.055L) / 1.055L, 2.4L));
  while (f > 0 && code(std::nextafter(f, 0.0f)) >= k)
    f = std::nextafter(f, 0.0f);
  while (code(f) < k)
    f = std::nextafter(f, 2.0f);
  return {f, std::nextafter(f, 0.0f)};
}

// The read-back (what the frame cache keeps) and the export must write the
// same bytes, most of all where a value sits right at a code boundary.
TEST(FrameReadback, ReadBackAndExportGiveTheSameCodesAtEveryBoundary) {
  std::string error;
  auto context = gpu::Context::create(nullptr, &error);
  ASSERT_TRUE(context) << error;
  for (const int maxCode : {255, 65535}) {
    std::vector<float> texels;
    std::vector<int> expected; // the colour's code at alpha 1
    for (int k = 1; k <= maxCode; ++k) {
      const auto [at, below] = codeBoundary(k, maxCode);
      for (const float alpha : {1.0f, 0.5f, 0.3f}) {
        texels.insert(texels.end(), {at * alpha, below * alpha, at * alpha, alpha});
        expected.push_back(alpha == 1.0f ? k : -1);
      }
    }
    // Rows of 1024 texels (a texture side is bounded), the last one padded.
    constexpr int kWidth = 1024;
    const int rows = (static_cast<int>(expected.size()) + kWidth - 1) / kWidth;
    const int n = rows * kWidth;
    texels.resize(std::size_t(n) * 4, 0.0f);
    expected.resize(std::size_t(n), -1);
    gpu::cpu::Texture texture = context->makeTexture(kWidth, rows, "boundaries");
    ASSERT_TRUE(texture.valid());
    for (int y = 0; y < rows; ++y)
      std::memcpy(texture.row<float>(y), texels.data() + std::size_t(y) * kWidth * 4,
                  kWidth * 4 * sizeof(float));
    const gpu::TextureImage image = context->makeImage(texture);
    std::vector<std::uint32_t> readBack, exported;
    if (maxCode == 255) {
      std::vector<std::uint8_t> bytes, out(texels.size());
      ASSERT_TRUE(context->readRgba8(image, bytes, false));
      convertRow8(texels.data(), n, out.data());
      readBack.assign(bytes.begin(), bytes.end());
      exported.assign(out.begin(), out.end());
    } else {
      std::vector<std::uint16_t> words, out(texels.size());
      ASSERT_TRUE(context->readRgba16(image, words));
      convertRow16(texels.data(), n, out.data());
      readBack.assign(words.begin(), words.end());
      exported.assign(out.begin(), out.end());
    }
    ASSERT_EQ(readBack.size(), texels.size());
    int differing = 0;
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 4; ++c)
        differing += readBack[4 * i + c] != exported[4 * i + c];
      if (expected[i] < 0) continue;
      EXPECT_EQ(int(exported[4 * i]), expected[i]) << maxCode << " texel " << i;
      EXPECT_EQ(int(exported[4 * i + 1]), expected[i] - 1) << maxCode << " texel " << i;
    }
    EXPECT_EQ(differing, 0) << maxCode;
  }
}

} // namespace
} // namespace tarn::media
