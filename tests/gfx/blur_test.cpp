#include "gfx/filters.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
} // namespace tarn::gfx
