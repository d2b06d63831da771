#include "render/frame/blurred_disc_rows.h"

#include "core/base/isa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::render {
namespace {

// The first-order distance to a round disc's edge as a blurred particle's
// pixel has always worked it out, divisions and all, with q the distance
// from the centre in radii.
double longWayEdgeDistance(double dx, double dy, double r, double& q) {
  const double qx = dx / r, qy = dy / r;
  q = std::sqrt(qx * qx + qy * qy);
  if (q > 1e-9) {
    const double gx = qx / r, gy = qy / r;
    return (q - 1) * q / std::max(1e-12, std::sqrt(gx * gx + gy * gy));
  }
  return -r;
}

TEST(BlurredDiscRowsTest, ErfcEstimateStaysWellWithinItsSlackInEveryForm) {
  // Densely over the range, with the ends, zero and the library's own
  // interval edges; the bound checked is a fifth of the one the decisions
  // count on, so an estimate near that bound fails here first.
  std::vector<double> x;
  for (int i = 0; i <= 400000; ++i)
    x.push_back(-6 + 15.5 * i / 400000.0);
  for (double v : {-6.0, 9.5, 0.0, 1e-300, -1e-300, 0.84375, -0.84375, 1.25, 2.857142857, 6.0})
    x.push_back(v);
  for (core::Isa form : core::availableIsas()) {
    const core::IsaForTesting use(form);
    std::vector<double> out(x.size());
    erfcEstimates(x.data(), int(x.size()), out.data());
    double worst = 0, at = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double want = std::erfc(x[i]), error = std::abs(out[i] - want) / want;
      if (!(error <= worst)) {
        worst = error;
        at = x[i];
      }
    }
    EXPECT_LT(worst, kErfcEstimateSlack / 5) << core::isaName(form) << " at " << at;
  }
}

TEST(BlurredDiscRowsTest, SettledPixelsTakeTheLongWaysFloats) {
  struct Case {
    const char* what;
    double radius, sigma, centreX, dy, peak;
    bool soft;
    // The part of the pixels whose argument lies inside the estimate's
    // range that it must decide.
    double settledAtLeast;
  } cases[] = {
      {"small", 3.1, 1.7, 300.37, 2.25, 0.42, false, 0.95},
      {"soft", 5.6, 2.9, 301.5, -3.5, 0.62, true, 0.95},
      {"on the centre's row", 4, 1.2, 300.5, 0, 0.9, true, 0.95},
      {"peak reached inside", 12, 0.8, 299.91, 1.1, 0.999, false, 0.95},
      {"large disc", 250, 6.3, 150.2, 40.5, 1, true, 0.95},
      {"sigma near zero", 3, 0.02, 300.2, 1.5, 1, false, 0},
      {"huge sigma", 2.5, 400, 300.7, 120.5, 2e-5, false, 0.95},
      {"far past the row's end", 3, 2, -500.3, 0.5, 0.3, false, 0},
  };
  for (core::Isa form : core::availableIsas()) {
    const core::IsaForTesting use(form);
    for (const Case& c : cases) {
      BlurredDiscRow row;
      row.x0 = 0;
      row.count = 603; // not a whole number of any form's lanes
      row.centreX = c.centreX;
      row.dy = c.dy;
      row.radius = c.radius;
      row.spread = c.sigma * 1.41421356237;
      row.peak = c.peak;
      row.soft = c.soft;
      std::vector<double> coverage(std::size_t(row.count));
      std::vector<float> radii(std::size_t(row.count));
      blurredDiscRow(row, coverage.data(), radii.data());
      int settled = 0, inRange = 0;
      for (int x = 0; x < row.count; ++x) {
        double q;
        const double sd = longWayEdgeDistance(x + 0.5 - c.centreX, c.dy, c.radius, q);
        const double want = std::min(c.peak, 0.5 * std::erfc(sd / row.spread));
        inRange += std::abs(sd / row.spread - 1.75) < 7.5;
        const double got = coverage[std::size_t(x)];
        if (std::isnan(got)) continue;
        ++settled;
        ASSERT_GT(got, 0) << c.what << " " << core::isaName(form) << " x " << x;
        ASSERT_EQ(float(got), float(want)) << c.what << " " << core::isaName(form) << " x " << x;
        if (c.soft) {
          ASSERT_EQ(radii[std::size_t(x)], float(q))
              << c.what << " " << core::isaName(form) << " x " << x;
        }
      }
      EXPECT_GE(settled, c.settledAtLeast * inRange) << c.what << " " << core::isaName(form);
    }
  }
}

TEST(BlurredDiscRowsTest, CoveragesOnAFloatsRoundingEdgeAreNeverGuessed) {
  // Pixels placed so that the library's coverage lies within a few parts in
  // 1e16 of the midpoint between two floats, nearer than the estimate can
  // tell: each must come out as the long way's float or be left to it.
  const double radius = 3, spread = 1.7 * 1.41421356237;
  for (core::Isa form : core::availableIsas()) {
    const core::IsaForTesting use(form);
    for (int k = 0; k < 60; ++k) {
      const float f = float(0.002 + 0.0081 * k);
      const double midpoint = (double(f) + double(std::nextafter(f, 1.0f))) / 2;
      // erfc falls: halve [lo, hi] towards erfc(x) / 2 = midpoint.
      double lo = -6, hi = 9.5;
      for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (0.5 * std::erfc(mid) > midpoint ? lo : hi) = mid;
      }
      BlurredDiscRow row;
      row.count = 1;
      row.centreX = 0.5 - (radius + lo * spread);
      row.radius = radius;
      row.spread = spread;
      double coverage = 0;
      float radii = 0;
      blurredDiscRow(row, &coverage, &radii);
      if (std::isnan(coverage)) continue;
      double q;
      const double sd = longWayEdgeDistance(0.5 - row.centreX, 0, radius, q);
      ASSERT_EQ(float(coverage), float(std::min(1.0, 0.5 * std::erfc(sd / spread))))
          << core::isaName(form) << " near " << midpoint;
    }
  }
}

} // namespace
} // namespace tarn::render
