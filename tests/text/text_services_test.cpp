/*
 * Checks that text measured through the core model, through the service hooks and straight from
 * the font library comes out the same. The fixture installs the library before a test and empties
 * the hooks after it. Expected figures are mostly asked of the library reached through
 * fontsOf(services::currentServices()), then compared with what the model or a hook answers. Glyph
 * boxes and masks are held to rules instead, such as order, sign and range, so that they don't
 * depend on exact pixels.
 */
#include "text/text_services.h"

#include "core/model/layer.h"
#include "core/model/layer_size.h"
#include "core/model/project.h"
#include "core/model/property_sets.h"
#include "core/model/text_style.h"
#include "text/font_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace tarn::render {
namespace {

class TextServices : public ::testing::Test {
protected:
  void SetUp() override { FontLibrary::install(); }
  // Free functions set the hooks, so they would outlive the fixture object and reach whatever runs
  // next.
  void TearDown() override {
    core::setTextMetricsHook({});
    core::setGlyphBoxesHook({});
    services::setTextHooks({});
  }
};

// Tests below repeat the 40 set here, in metrics(40) and in the estimate, so the two must change
// together.
core::TextStyle style(std::string text) {
  core::TextStyle s;
  s.text = std::move(text);
  s.font = "Open Sans";
  s.size = 40;
  return s;
}

TEST_F(TextServices, ModelMeasuresWithRealFonts) {
  const core::TextMetrics empty = core::measureText(style(""));
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.lineCount, 1);
  const FontMetrics m =
      fontsOf(services::currentServices()).typeface("Open Sans", "Regular")->metrics(40);
  EXPECT_FLOAT_EQ(static_cast<float>(empty.ascent), m.ascent);
  EXPECT_FLOAT_EQ(static_cast<float>(empty.descent), m.descent);

  const core::TextMetrics two = core::measureText(style("Hello\nworld"));
  const auto shaped = fontsOf(services::currentServices()).shaped(style("Hello\nworld"));
  EXPECT_EQ(two.lineCount, 2);
  // Line y counts from the first baseline, which makes the second line's y the advance itself.
  EXPECT_EQ(two.lineAdvance, shaped->lines[1].y);
  EXPECT_EQ(two.width, shaped->width);
  // Real glyphs, not the estimate (0.55 × size per byte).
  EXPECT_NE(two.width, 40 * 0.55 * 5);
}

TEST_F(TextServices, TextLayersTakeTheirSizeFromTheLayout) {
  core::Layer layer;
  layer.kind = core::LayerKind::Text;
  layer.contents = core::defaultContentProperties(core::LayerKind::Text);
  layer.contentProperty("text.source")->value = std::string("Two\nlines");
  layer.contentProperty("text.font")->value = std::string("Open Sans");
  const core::Vec2 size = core::layerSize(core::Project{}, layer, 0);
  // Shapes the style the layer yields at time 0, the same time layerSize was asked for.
  const auto shaped = fontsOf(services::currentServices()).shaped(core::textStyleAt(layer, 0));
  EXPECT_EQ(size.x, shaped->width);
  EXPECT_NEAR(size.y, shaped->lines[1].y + shaped->ascent + shaped->descent, 1e-9);
}

TEST_F(TextServices, ThreadsMeasureAtOnce) {
  // Several threads shaping different texts agree with one thread doing it alone.
  std::vector<std::string> texts;
  for (int i = 0; i < 24; ++i)
    texts.push_back("Thread text " + std::to_string(i * 7919) + " Ag");
  // The lone-thread widths come from a separate library object, so working them out does not go
  // through the one the threads share.
  FontLibrary own;
  std::vector<double> alone;
  for (const std::string& t : texts)
    alone.push_back(own.shaped(style(t))->width);
  // Sized in full before any thread starts: a thread writes only to its own row and nothing
  // reallocates, so no lock is needed.
  std::vector<std::vector<double>> seen(4, std::vector<double>(texts.size()));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < seen.size(); ++k)
    threads.emplace_back([&, k] {
      FontLibrary& shared = fontsOf(services::currentServices());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // Thread k starts 5k texts in and wraps round, so thread 3 begins at text 15. The threads
        // work on different texts at once, yet each covers all 24.
        core::TextStyle s = style(texts[(i + k * 5) % texts.size()]);
        seen[k][(i + k * 5) % texts.size()] = shared.shaped(s)->width;
      }
    });
  for (std::thread& t : threads)
    t.join();
  for (const auto& widths : seen)
    EXPECT_EQ(widths, alone);
}

// The literal is split because a hex escape takes in any hex digits that follow: an "a" straight
// after \xa9 would become part of it.
TEST_F(TextServices, GlyphBoxesCarryByteOffsetsAndInk) {
  // "é" takes two bytes, so the second glyph starts at byte 2.
  const auto boxes = core::glyphBoxes(style("\xc3\xa9"
                                            "a b"));
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].offset, 0u);
  EXPECT_EQ(boxes[1].offset, 2u);
  EXPECT_EQ(boxes[2].offset, 3u);
  EXPECT_EQ(boxes[3].offset, 4u);
  EXPECT_TRUE(boxes[1].hasInk);
  EXPECT_GE(boxes[1].inkLeft, boxes[1].x - 1);
  EXPECT_LT(boxes[1].inkTop, 0); // above the baseline
  EXPECT_LE(boxes[1].inkBottom, 1);
  // The space: no ink, its box collapsed onto its origin, an advance all the same.
  EXPECT_FALSE(boxes[2].hasInk);
  EXPECT_EQ(boxes[2].inkLeft, boxes[2].x);
  EXPECT_EQ(boxes[2].inkRight, boxes[2].x);
  EXPECT_GT(boxes[2].advance, 0);
  for (std::size_t i = 1; i < boxes.size(); ++i)
    EXPECT_GT(boxes[i].x, boxes[i - 1].x);
}

TEST_F(TextServices, EffectWidthUsesTheArialFaceAtThePixelHeight) {
  const auto hooks = services::textHooks();
  ASSERT_TRUE(hooks->width && hooks->mask);
  const TypefaceRef arial = fontsOf(services::currentServices()).typeface("Arial", "Regular");
  const FontMetrics at100 = arial->metrics(100);
  // Metrics grow in proportion to size. If ascent plus descent were 125 at size 100, a height of
  // 20 would need size 16.
  const double size = 20.0 * 100 / (at100.ascent + at100.descent);
  const core::TextStyle made = textStyleForFont({}, 20, "Label");
  EXPECT_EQ(made.font, "Arial");
  EXPECT_EQ(made.style, "Regular");
  EXPECT_EQ(made.align, 0);
  EXPECT_NEAR(made.size, size, 1e-9);
  const FontMetrics atSize = arial->metrics(static_cast<float>(made.size));
  EXPECT_NEAR(atSize.ascent + atSize.descent, 20, 1e-3);
  // Font and style keep their defaults, so the widths agree only if those measure like Arial
  // Regular.
  core::TextStyle direct;
  direct.text = "Label";
  direct.size = size;
  direct.align = 0;
  EXPECT_FLOAT_EQ(hooks->width({}, 20, "Label"),
                  static_cast<float>(fontsOf(services::currentServices()).shaped(direct)->width));
}

TEST_F(TextServices, Masks) {
  const auto hooks = services::textHooks();
  services::TextMask mask;
  ASSERT_TRUE(hooks->mask({"Open Sans", ""}, 40, ".", mask));
  EXPECT_GT(mask.width, 1);
  EXPECT_LT(mask.width, 20);
  EXPECT_GT(mask.y, 10); // a period sits low, below the first line's top
  ASSERT_EQ(mask.coverage.size(),
            static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height));
  EXPECT_GT(*std::max_element(mask.coverage.begin(), mask.coverage.end()), 0.9f);
  for (float c : mask.coverage)
    EXPECT_TRUE(c >= 0 && c <= 1);
  EXPECT_GT(mask.advance, 0);

  services::TextMask spaces;
  // Stale values, to show that a blank text clears the coverage it is handed.
  spaces.coverage = {1, 2, 3};
  ASSERT_TRUE(hooks->mask({"Open Sans", ""}, 40, "   ", spaces));
  EXPECT_EQ(spaces.width, 0);
  EXPECT_EQ(spaces.height, 0);
  EXPECT_TRUE(spaces.coverage.empty());
  EXPECT_GT(spaces.advance, 0);

  // Too large to allocate: refused, never a copy from an empty bitmap.
  services::TextMask huge;
  EXPECT_FALSE(hooks->mask({"Open Sans", ""}, 1.0e6f, "WWWWWWWW", huge));
  EXPECT_TRUE(huge.coverage.empty());
  EXPECT_EQ(huge.width, 0);
  // Heights that are not finite give no mask and no crash either way.
  for (float h : {std::numeric_limits<float>::infinity(), std::nanf(""), -5.0f, 3.0e38f}) {
    services::TextMask odd;
    // Either answer is accepted; what must hold is that the coverage matches the reported
    // dimensions, 0 by 0 included.
    const bool made = hooks->mask({"Open Sans", ""}, h, "Wide text", odd);
    EXPECT_EQ(odd.coverage.size(),
              static_cast<std::size_t>(odd.width) * static_cast<std::size_t>(odd.height))
        << h << " " << made;
  }
}

} // namespace
} // namespace tarn::render
