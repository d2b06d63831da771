#include "effects/tracer_canvas.h"
#include "effects/tracer_text_masks.h"
#include "services/text_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tarn::effects::tracer {
namespace {

// A text service that rasterises each text to a mask telling its text, font
// and size apart, refuses "refused", and notes every text it was asked for.
class MaskService : public ::testing::Test {
protected:
  void SetUp() override { install(0.0f); }
  void TearDown() override { services::setTextHooks({}); }
  void install(float shade) {
    services::TextHooks hooks;
    hooks.mask = [this, shade](const services::TextFont& font, float size, const std::string& text,
                               services::TextMask& m) {
      asked.push_back(text);
      if (text == "refused") return false;
      m.width = int(text.size()) + 1;
      m.height = int(size);
      m.advance = float(text.size());
      m.y = font.style == "Bold" ? 1 : 0;
      m.coverage.assign(std::size_t(m.width * m.height), shade + size / 100.0f);
      return true;
    };
    services::setTextHooks(std::move(hooks));
  }
  std::vector<std::string> asked;
  services::TextMask made;
};

TEST_F(MaskService, KeepsWhatTheLastFrameUsed) {
  const services::TextFont regular{"Mono", "Regular"}, bold{"Mono", "Bold"};
  const float nextSize = std::nextafter(12.0f, 13.0f);
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> frames; // texts asked for, frame by frame
    std::vector<std::string> rasterised;
  } cases[] = {
      {"again in one frame and the next",
       {{"(0.50, 0.28)", "(0.50, 0.28)"}, {"(0.50, 0.28)"}},
       {"(0.50, 0.28)"}},
      {"a text a frame left out is made again",
       {{"TRK 001", "TRK 002"}, {"TRK 001"}, {"TRK 001", "TRK 002"}},
       {"TRK 001", "TRK 002", "TRK 002"}},
      {"a refusal is kept as well", {{"refused"}, {"refused"}}, {"refused"}},
  };
  for (const auto& c : cases) {
    asked.clear();
    TextMasks masks;
    for (const auto& frame : c.frames) {
      for (const auto& text : frame) {
        const services::TextMask* m = masks.find(services::textHooks(), regular, 12, text, made);
        ASSERT_EQ(m == nullptr, text == "refused") << c.name;
        if (m) {
          EXPECT_EQ(m->width, int(text.size()) + 1) << c.name;
        }
      }
      masks.endFrame();
    }
    EXPECT_EQ(asked, c.rasterised) << c.name;
  }

  // Another size (by one step of a float), another style: another mask.
  asked.clear();
  TextMasks masks;
  const services::TextMask* a = masks.find(services::textHooks(), regular, 12, "ID: 007", made);
  const services::TextMask* b =
      masks.find(services::textHooks(), regular, nextSize, "ID: 007", made);
  const services::TextMask* d = masks.find(services::textHooks(), bold, 12, "ID: 007", made);
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_NE(a->coverage[0], b->coverage[0]);
  EXPECT_EQ(d->y, 1);
}

TEST_F(MaskService, NewServicesStartAfresh) {
  TextMasks masks;
  const services::TextFont font{"Mono", "Regular"};
  const services::TextMask* first = masks.find(services::textHooks(), font, 10, "A: 4.00", made);
  ASSERT_TRUE(first);
  const float before = first->coverage[0];
  install(0.5f);
  const services::TextMask* second = masks.find(services::textHooks(), font, 10, "A: 4.00", made);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->coverage[0], before + 0.5f);
  EXPECT_EQ(asked.size(), 2u);
}

// A mask handed out shared is the one find gives, and outlives the frames
// that drop it from the cache, also past the cache's limit.
TEST_F(MaskService, SharedMasksOutliveTheirFrame) {
  const services::TextFont font{"Mono", "Regular"};
  TextMasks masks;
  const std::shared_ptr<const services::TextMask> shared =
      masks.findShared(services::textHooks(), font, 10, "TRK 001");
  ASSERT_TRUE(shared);
  EXPECT_EQ(masks.find(services::textHooks(), font, 10, "TRK 001", made), shared.get());
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(masks.findShared(services::textHooks(), font, 10, "refused"));
  masks.endFrame();
  masks.endFrame(); // unused for a frame: dropped
  EXPECT_EQ(masks.size(), 0u);
  EXPECT_EQ(shared->width, 8);
  EXPECT_EQ(shared->coverage, std::vector<float>(std::size_t(8 * 10), 0.1f));
  for (std::size_t i = 0; i < TextMasks::kMaxEntries; ++i)
    masks.findShared(services::textHooks(), font, 10, std::to_string(i));
  const std::shared_ptr<const services::TextMask> past =
      masks.findShared(services::textHooks(), font, 10, "past the limit");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->width, 15);
  EXPECT_EQ(masks.size(), TextMasks::kMaxEntries);
}

// A canvas drawing with kept masks gives the pixels of one without, on the
// first frame and on the next.
TEST_F(MaskService, KeptMasksDrawTheSamePixels) {
  const services::TextFont font{"Mono", "Regular"};
  TextMasks masks;
  for (int frame = 0; frame < 2; ++frame) {
    Canvas plain, kept;
    plain.reset(40, 30);
    kept.reset(40, 30);
    kept.masks = &masks;
    for (Canvas* c : {&plain, &kept}) {
      c->text(&font, 9, 3.5f, 4, 0, 1, 0.5f, 0.25f, 0.8f, "TRK 007");
      c->text(&font, 9, 20, 15, 1, 0.2f, 0.9f, 0.4f, 1, "TRK 007");
    }
    masks.endFrame();
    EXPECT_EQ(plain.pixels, kept.pixels) << "frame " << frame;
    EXPECT_GT(*std::max_element(kept.pixels.begin(), kept.pixels.end()), 0.0f);
  }
  // Four times for the plain canvas (two texts, two frames), once for the
  // kept masks.
  EXPECT_EQ(asked.size(), 5u);
}

} // namespace
} // namespace tarn::effects::tracer
