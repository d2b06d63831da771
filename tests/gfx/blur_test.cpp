#include "gfx/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tarn::gfx {
namespace {

// The blur worked out plainly in doubles: the normalised Gaussian weights
// over ceil(3 sigma) taps each way, zeros beyond the edges, rows then
// columns.
std::vector<double> referenceBlur(const std::vector<float>& in, int w, int h, int channels,
                                  float sigmaX, float sigmaY) {
  auto weights = [](float sigma) {
    const int r = int(std::ceil(3.0f * sigma));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i)
      sum += k[std::size_t(i + r)] = std::exp(-0.5 * i * i / (double(sigma) * sigma));
    for (double& v : k)
      v /= sum;
    return k;
  };
  std::vector<double> a(in.begin(), in.end()), b(a.size());
  auto at = [&](int x, int y, int c) {
    return (std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(channels) +
           std::size_t(c);
  };
  auto pass = [&](const std::vector<double>& k, bool across) {
    const int r = int(k.size() / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) {
          double sum = 0;
          for (int i = -r; i <= r; ++i) {
            const int sx = across ? x + i : x, sy = across ? y : y + i;
            if (sx >= 0 && sx < w && sy >= 0 && sy < h)
              sum += k[std::size_t(i + r)] * a[at(sx, sy, c)];
          }
          b[at(x, y, c)] = sum;
        }
    a.swap(b);
  };
  if (sigmaX > 0) pass(weights(sigmaX), true);
  if (sigmaY > 0) pass(weights(sigmaY), false);
  return a;
}

TEST(GaussianBlur, MatchesThePlainSumsOverEveryShape) {
  // Widths whose rows are and are not whole numbers of the column strips,
  // pictures shorter than the kernel, one axis at a time.
  struct Case {
    int w, h, channels;
    float sigmaX, sigmaY;
  } cases[] = {{37, 29, 4, 1.5f, 2.5f}, {16, 40, 4, 0, 3}, {90, 3, 1, 2, 4},
               {5, 70, 4, 0.8f, 0},     {1, 1, 4, 3, 3},   {130, 17, 4, 6, 0.75f}};
  for (const Case& c : cases) {
    std::vector<float> pixels(std::size_t(c.w) * std::size_t(c.h) * std::size_t(c.channels));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = float((i * 7919) % 101) / 100.0f;
    const std::vector<double> want =
        referenceBlur(pixels, c.w, c.h, c.channels, c.sigmaX, c.sigmaY);
    gaussianBlur(pixels.data(), c.w, c.h, c.channels, c.sigmaX, c.sigmaY);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      ASSERT_NEAR(pixels[i], want[i], 2e-5) << c.w << "x" << c.h << " at " << i;
  }
}

// The passes as the blur sums them, in floats, tap by tap, over every row:
// the same bits whatever rows the blur itself leaves out.
std::vector<float> sameOrderBlur(std::vector<float> a, int w, int h, int channels, float sigma) {
  const int r = int(std::ceil(3.0f * sigma));
  std::vector<float> k(std::size_t(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    const double v = std::exp(-0.5 * double(i) * double(i) / (double(sigma) * sigma));
    k[std::size_t(i + r)] = float(v);
    sum += v;
  }
  for (float& v : k)
    v = float(v / sum);
  const std::size_t row = std::size_t(w) * std::size_t(channels), ch = std::size_t(channels);
  std::vector<float> b(a.size());
  for (int y = 0; y < h; ++y)
    for (std::size_t i = 0; i < row; ++i) {
      const auto at = [&](std::ptrdiff_t x) {
        return x < 0 || x >= std::ptrdiff_t(row) ? 0.0f : a[std::size_t(y) * row + std::size_t(x)];
      };
      float v = at(std::ptrdiff_t(i)) * k[std::size_t(r)];
      for (int j = 1; j <= r; ++j)
        v += (at(std::ptrdiff_t(i) - j * std::ptrdiff_t(ch)) +
              at(std::ptrdiff_t(i) + j * std::ptrdiff_t(ch))) *
             k[std::size_t(r + j)];
      b[std::size_t(y) * row + i] = v;
    }
  for (int y = 0; y < h; ++y)
    for (std::size_t i = 0; i < row; ++i) {
      float v = b[std::size_t(y) * row + i] * k[std::size_t(r)];
      for (int j = 1; j <= r; ++j) {
        const bool up = y - j >= 0, down = y + j < h;
        const float kj = k[std::size_t(r + j)];
        if (up && down)
          v += (b[std::size_t(y - j) * row + i] + b[std::size_t(y + j) * row + i]) * kj;
        else if (up || down)
          v += b[std::size_t(up ? y - j : y + j) * row + i] * kj;
      }
      a[std::size_t(y) * row + i] = v;
    }
  return a;
}

TEST(GaussianBlur, EmptyMarginsGiveTheSameBitsAsSummingThem) {
  // A shape inside wide empty margins, as shadows and glows are blurred;
  // rows of −0.0 and a NaN far from the shape are summed like any value.
  struct Case {
    const char* what;
    int w, h, channels;
    float sigma;
    float marginValue; // what fills the rows outside the shape
    bool nanCorner;
  } cases[] = {
      {"a mask in +0.0 margins", 200, 120, 1, 6, 0.0f, false},
      {"colour in +0.0 margins", 40, 90, 4, 3.5f, 0.0f, false},
      {"margins of -0.0", 120, 80, 1, 4, -0.0f, false},
      {"a NaN in the margin", 120, 80, 1, 4, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> pixels(std::size_t(c.w) * std::size_t(c.h) * std::size_t(c.channels),
                              c.marginValue);
    // The shape: rows and columns from a third to a half of the picture.
    for (int y = c.h / 3; y < c.h / 2; ++y)
      for (int x = c.w / 3; x < c.w / 2; ++x)
        for (int ch = 0; ch < c.channels; ++ch)
          pixels[(std::size_t(y) * std::size_t(c.w) + std::size_t(x)) * std::size_t(c.channels) +
                 std::size_t(ch)] = float((x * 31 + y * 17 + ch) % 97) / 96.0f;
    if (c.nanCorner) pixels.back() = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> want = sameOrderBlur(pixels, c.w, c.h, c.channels, c.sigma);
    gaussianBlur(pixels.data(), c.w, c.h, c.channels, c.sigma, c.sigma);
    ASSERT_EQ(pixels.size(), want.size());
    EXPECT_EQ(std::memcmp(pixels.data(), want.data(), pixels.size() * sizeof(float)), 0);
    // The blur did reach into the margins it left out of its sums.
    const std::size_t above = (std::size_t(c.h / 3 - 2) * std::size_t(c.w) + std::size_t(c.w / 3)) *
                              std::size_t(c.channels);
    EXPECT_GT(pixels[above], 0.0f);
  }
}

} // namespace
} // namespace tarn::gfx
