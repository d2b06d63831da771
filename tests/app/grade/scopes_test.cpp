// The Parade and Vectorscope of fixed pictures, and when the panel computes
// them again.
#include "app/grade/grade_pictures.h"
#include "grade_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarn::app::testing {
namespace {

// A tightly packed picture of w × h pixels, four bytes each in the order r, g, b, a, which is the
// layout the scope builders are given throughout these tests.
std::vector<std::uint8_t> uniform(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                  std::uint8_t a) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}

bool allZero(const std::vector<std::uint8_t>& v) {
  for (std::uint8_t b : v)
    if (b) return false;
  return true;
}

// The Parade rows of a stripe (0 red, 1 green, 2 blue) holding any pixel.
std::vector<int> filledRows(const ParadePicture& p, int stripe) {
  std::vector<int> rows;
  for (int y = 0; y < kParadeHeight; ++y) {
    for (int x = stripe * 128; x < stripe * 128 + 128; ++x) {
      // Only the alpha byte decides whether a cell counts as filled, and the break lists each row
      // once however many of its 128 columns are lit.
      if (p.rgba[(static_cast<std::size_t>(y) * kParadeWidth + x) * 4 + 3]) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

TEST(GradeScopes, TransparentPicturesCountNothing) {
  // 127 is the highest alpha that is still left out; pixels count from 128 on. With nothing
  // counted, the normaliser and the peak are 1, not 0.
  for (std::uint8_t alpha : {std::uint8_t{0}, std::uint8_t{127}}) {
    const std::vector<std::uint8_t> px = uniform(40, 10, 200, 100, 50, alpha);
    const ParadePicture parade = buildParade(px.data(), 40, 10);
    EXPECT_EQ(parade.counted, 0u);
    EXPECT_EQ(parade.normaliser, 1);
    EXPECT_TRUE(allZero(parade.rgba));
    const VectorscopePicture scope = buildVectorscope(px.data(), 40, 10);
    EXPECT_EQ(scope.peak, 1);
    EXPECT_TRUE(allZero(scope.rgba));
  }
}

TEST(GradeScopes, UniformGreyFillsOneRowPerChannelAndTheCentreBin) {
  const int w = 384, h = 216;
  const std::vector<std::uint8_t> px = uniform(w, h, 128, 128, 128, 255);
  const ParadePicture parade = buildParade(px.data(), w, h);
  EXPECT_EQ(parade.counted, static_cast<std::uint64_t>(w) * h);
  // 384 × 216 = 82944 pixels over 128 columns is 648 per column, and 648 / 24 gives a normaliser
  // of 27. A grey picture puts all 648 of a column into one cell, 24 times the normaliser, hence
  // the full strength checked below.
  EXPECT_DOUBLE_EQ(parade.normaliser, w * h / 128.0 / 24);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // Rows run downwards from value 255 at row 0, so value 128 lies in row 127.
    EXPECT_EQ(filledRows(parade, c), std::vector<int>{255 - 128});
    // Every column of the stripe gets 3 picture columns × 216 rows.
    for (int col = 0; col < 128; ++col)
      EXPECT_EQ(parade.counts[static_cast<std::size_t>(c * 32768 + 127 * 128 + col)], 3u * 216);
  }
  // The row is at full strength in each stripe's own tint.
  const std::uint8_t* red = parade.rgba.data() + (127 * kParadeWidth + 5) * 4;
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 46);
  EXPECT_EQ(red[3], 255);

  const VectorscopePicture scope = buildVectorscope(px.data(), w, h);
  float total = 0;
  for (int row = 0; row < 256; ++row) {
    for (int col = 0; col < 256; ++col) {
      const float n = scope.bins[(static_cast<std::size_t>(row) * 256 + col) * 4 + 3];
      if (n == 0) continue;
      total += n;
      // Grey has no colour difference, so the exact position is 128, 128. Float rounding may leave
      // a value just under 128, which truncates to 127, so one bin of slack is allowed.
      EXPECT_LE(std::abs(row - 128), 1);
      EXPECT_LE(std::abs(col - 128), 1);
    }
  }
  EXPECT_EQ(total, static_cast<float>(w * h));
  // A peak equal to the total means that a single bin took every pixel. 82944 is small enough for
  // a float to hold exactly.
  EXPECT_EQ(scope.peak, static_cast<float>(w * h));
}

TEST(GradeScopes, ColoursLandWhereTheirDifferencesPoint) {
  struct Case {
    std::uint8_t r, g, b;
    float column, row; // the exact position before truncation
    float slack;
  };
  // column = (b − Y) / 1.8556 × 240 + 128, row = 128 − (r − Y) / 1.5748 × 240;
  // pure red is (100, 8) exactly after truncation.
  const Case cases[] = {
      {255, 0, 0, 100, 8, 0},
      {0, 0, 255, 248, 128 + 0.0722f / 1.5748f * 240, 1},
      {0, 255, 0, 128 - 0.7152f / 1.8556f * 240, 128 + 0.7152f / 1.5748f * 240, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    const std::vector<std::uint8_t> px = uniform(4, 4, c.r, c.g, c.b, 255);
    const VectorscopePicture scope = buildVectorscope(px.data(), 4, 4);
    int found = 0, column = -1, row = -1;
    for (int i = 0; i < 256 * 256; ++i) {
      if (scope.bins[static_cast<std::size_t>(i) * 4 + 3] == 0) continue;
      ++found;
      column = i % 256;
      row = i / 256;
      // The fourth value of a bin is its pixel count, here all 4 × 4 = 16 pixels.
      EXPECT_EQ(scope.bins[static_cast<std::size_t>(i) * 4 + 3], 16);
    }
    // Has to stop the test on failure, since column and row stay -1 when no bin was found and are
    // used as an index below.
    ASSERT_EQ(found, 1);
    EXPECT_LE(std::fabs(column - std::floor(c.column)), c.slack);
    EXPECT_LE(std::fabs(row - std::floor(c.row)), c.slack);
    const std::uint8_t* at = scope.rgba.data() + (static_cast<std::size_t>(row) * 256 + column) * 4;
    EXPECT_EQ(at[3], 255);
    // The bin shows its own colour, saturated.
    const int strongest = c.r ? 0 : c.g ? 1 : 2;
    for (int k = 0; k < 3; ++k) {
      if (k != strongest) {
        EXPECT_LT(at[k], at[strongest]);
      }
    }
  }
}

TEST(GradeScopes, ReusedPicturesForgetThePreviousPicture) {
  // Red first, then grey, into the same pictures: the result is the grey's
  // alone, as built fresh.
  const std::vector<std::uint8_t> red = uniform(16, 9, 255, 0, 0, 255);
  const std::vector<std::uint8_t> grey = uniform(16, 9, 90, 90, 90, 255);
  ParadePicture parade;
  VectorscopePicture scope;
  // Red fills a bin far from the centre and parade rows that grey does not touch, so anything left
  // over from the first call would show in the comparisons with the fresh pictures.
  buildScopes(red.data(), 16, 9, parade, scope);
  buildScopes(grey.data(), 16, 9, parade, scope);
  const ParadePicture freshParade = buildParade(grey.data(), 16, 9);
  const VectorscopePicture freshScope = buildVectorscope(grey.data(), 16, 9);
  EXPECT_EQ(parade.counted, freshParade.counted);
  EXPECT_EQ(parade.counts, freshParade.counts);
  EXPECT_EQ(parade.rgba, freshParade.rgba);
  EXPECT_EQ(scope.bins, freshScope.bins);
  EXPECT_EQ(scope.rgba, freshScope.rgba);
  EXPECT_EQ(scope.peak, freshScope.peak);
}

TEST(GradeScopes, ParadeColumnsFollowThePictureColumns) {
  // Left half black, right half white: low rows left, high rows right.
  const int w = 256, h = 8;
  std::vector<std::uint8_t> px = uniform(w, h, 0, 0, 0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 255;
  const ParadePicture parade = buildParade(px.data(), w, h);
  // Reads the alpha of the green stripe, which starts at column 128. Two picture columns share one
  // parade column here, so column 10 covers picture columns 20 and 21 (black) and column 100
  // covers 200 and 201 (white).
  const auto at = [&](int row, int col) {
    return parade.rgba[(static_cast<std::size_t>(row) * kParadeWidth + 128 + col) * 4 + 3];
  };
  EXPECT_GT(at(255, 10), 0); // value 0, left column
  EXPECT_EQ(at(0, 10), 0);
  EXPECT_GT(at(0, 100), 0); // value 255, right column
  EXPECT_EQ(at(255, 100), 0);
}

// Every pixel of a picture of any width, counted one at a time in picture
// order, whatever alpha it has: widths that are not a multiple of the
// pixels worked out together, rows wider than the parade, and alpha on both
// sides of the cut.
TEST(GradeScopes, EveryPixelIsTalliedOnceWhateverTheWidth) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {3, 5}, {7, 3}, {129, 4}, {130, 3}, {385, 2}, {1000, 3}};
  ParadePicture parade; // reused across the sizes, as the panel does
  VectorscopePicture scope;
  for (const Size& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.w << " x " << size.h);
    const int w = size.w, h = size.h;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    // The seed depends only on the width, so each size gets the same pixels on every run and a
    // failure can be repeated.
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(w);
    const std::uint8_t alphas[] = {255, 128, 127, 0, 200};
    for (std::size_t i = 0; i < px.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        px[i + c] = static_cast<std::uint8_t>(seed >> 24);
      }
      // Of each five pixels in a row, those with alpha 255, 128 and 200 count and those with 127
      // and 0 do not.
      px[i + 3] = alphas[(i / 4) % 5];
    }
    // The corners of the colour cube, where the colour differences reach
    // their extremes and so the bins nearest the edges of the table.
    for (std::size_t k = 0; k < 8 && k * 4 < px.size(); ++k) {
      for (int c = 0; c < 3; ++c)
        px[k * 4 + static_cast<std::size_t>(c)] = (k >> c & 1) ? 255 : 0;
      px[k * 4 + 3] = 255;
    }
    // The expected tables are filled the plain way, one pixel after another, and then compared
    // with what buildScopes makes of the same picture.
    std::vector<std::uint32_t> counts(3 * 256 * 128, 0);
    std::vector<float> bins(256 * 256 * 4, 0.0f);
    std::uint64_t counted = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        if (p[3] < 128) continue;
        ++counted;
        // Integer division spreads any width over 128 columns: for a width of 385 the last x gives
        // 384 × 128 / 385 = 127, and for a width of 3 only columns 0, 42 and 85 are hit.
        const int column = static_cast<int>(static_cast<std::int64_t>(x) * 128 / w);
        for (int c = 0; c < 3; ++c)
          ++counts[static_cast<std::size_t>(c * 32768 + (255 - p[c]) * 128 + column)];
        // The sums are compared for exact equality below, and float sums depend on the order of
        // adding. Keep this arithmetic in float and the pixels in picture order, or the bins may
        // differ in their last digits.
        const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
        const float Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const int col = std::clamp(static_cast<int>((b - Y) / 1.8556f * 240 + 128), 0, 255);
        const int row = std::clamp(static_cast<int>(128 - (r - Y) / 1.5748f * 240), 0, 255);
        float* bin = bins.data() + (static_cast<std::size_t>(row) * 256 + col) * 4;
        bin[0] += r;
        bin[1] += g;
        bin[2] += b;
        bin[3] += 1;
      }
    }
    buildScopes(px.data(), w, h, parade, scope);
    EXPECT_EQ(parade.counted, counted);
    EXPECT_EQ(parade.counts, counts);
    EXPECT_EQ(scope.bins, bins);
    // A parade cell shows exactly where it counted pixels, and a vectorscope
    // bin exactly where its 3 × 3 neighbourhood did.
    int wrongCells = 0, wrongBins = 0;
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 256; ++row)
        for (int col = 0; col < 128; ++col) {
          const bool shown =
              parade.rgba[(static_cast<std::size_t>(row) * kParadeWidth + c * 128 + col) * 4 + 3];
          // Mismatches are added up and checked once after the loops, so a fault gives one failure
          // with a number, not one for each of up to 98304 cells.
          wrongCells +=
              shown != (counts[static_cast<std::size_t>(c * 32768 + row * 128 + col)] > 0);
        }
    for (int row = 0; row < 256; ++row)
      for (int col = 0; col < 256; ++col) {
        bool near = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int r = row + dy, c = col + dx;
            // Neighbours beyond the table's edge are skipped, so a bin in the border has fewer
            // than nine to look at.
            if (r >= 0 && r < 256 && c >= 0 && c < 256)
              near = near || bins[(static_cast<std::size_t>(r) * 256 + c) * 4 + 3] > 0;
          }
        const bool shown = scope.rgba[(static_cast<std::size_t>(row) * 256 + col) * 4 + 3];
        wrongBins += shown != near;
      }
    EXPECT_EQ(wrongCells, 0);
    EXPECT_EQ(wrongBins, 0);
  }
}

// Replaces the layer render with a fixed red picture and records each request, so the tests can
// count how often updateScopes() really asks for one.
class GradeScopeUpdates : public GradePanelTest {
protected:
  void SetUp() override {
    // The base has to run first, since it creates the picks and the panel used here.
    GradePanelTest::SetUp();
    picks->draw = [this](core::ObjectId layer, int maxWidth, std::vector<std::uint8_t>& px, int& w,
                         int& h) {
      // Recorded before the answer is decided, so that failed renders are counted too.
      requests.push_back(layer);
      widths.push_back(maxWidth);
      if (!answer) return false;
      w = 32;
      h = 18;
      px = uniform(w, h, 255, 0, 0, 255);
      return true;
    };
    // The scopes must be showing, because updateScopes() requests nothing while they are hidden.
    panel->showScope(0);
  }
  std::vector<core::ObjectId> requests;
  std::vector<int> widths;
  bool answer = true;
};

TEST_F(GradeScopeUpdates, AnEditRecomputesOnceTheIntervalHasPassed) {
  const core::ObjectId a = addFootage("A");
  select({a});
  panel->updateScopes();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], a);
  EXPECT_EQ(widths[0], 384);
  ASSERT_TRUE(panel->paradeImage());
  ASSERT_TRUE(panel->vectorscopeImage());
  EXPECT_EQ(panel->paradeImage()->width(), 384);
  EXPECT_EQ(panel->vectorscopeImage()->width(), 256);
  const double first = panel->scopeTime();
  EXPECT_EQ(first, clock.now());

  panel->updateScopes(); // nothing changed
  EXPECT_EQ(requests.size(), 1u);
  // The edit makes the scopes out of date, but 0.05 s after the last computation is too early. The
  // further 0.011 s brings it to 0.061 s, which is enough, and the same edit is then picked up
  // without another change.
  panel->setValue(ColorGradePanel::Id::Exposure, 1);
  clock.advance(0.05);
  panel->updateScopes(); // too soon after the last
  EXPECT_EQ(requests.size(), 1u);
  clock.advance(0.011);
  panel->updateScopes();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_GT(panel->scopeTime(), first);

  // While playing the interval is half a second.
  ctx.playback().setPlaying(true);
  // A new frame gives the scopes a reason to update. 0.3 s would do when stopped but not while
  // playing; 0.3 + 0.21 = 0.51 s passes the half second.
  ctx.time().setFrame(3);
  clock.advance(0.3);
  panel->updateScopes();
  EXPECT_EQ(requests.size(), 2u);
  clock.advance(0.21);
  panel->updateScopes();
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(GradeScopeUpdates, AFailedRenderChangesNothingAndTriesAgain) {
  select({addFootage("A")});
  answer = false;
  panel->updateScopes();
  // The clock has not moved between the two calls, yet both ask for a render: a failure does not
  // start the waiting interval. Key and time keep their starting values of 0 and -1.
  panel->updateScopes();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_FALSE(panel->paradeImage());
  EXPECT_EQ(panel->scopeKey(), 0u);
  EXPECT_EQ(panel->scopeTime(), -1);
}

TEST_F(GradeScopeUpdates, TwoLayersOrHiddenScopesComputeNothing) {
  const core::ObjectId a = addFootage("A"), b = addFootage("B");
  select({a});
  panel->updateScopes();
  ASSERT_TRUE(panel->paradeImage());
  select({a, b});
  // Lets the interval pass, so that only the second selected layer can be the reason for no new
  // request. The picture of a is dropped and its key cleared as well.
  clock.advance(1);
  panel->updateScopes();
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_FALSE(panel->paradeImage());
  EXPECT_EQ(panel->scopeKey(), 0u);
  select({a});
  // One layer is selected again and the key was cleared, so hiding the scopes is what holds the
  // request back.
  panel->hideScopes();
  panel->updateScopes();
  EXPECT_EQ(requests.size(), 1u);
}

} // namespace
} // namespace tarn::app::testing
