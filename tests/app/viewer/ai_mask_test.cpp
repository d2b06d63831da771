// AI mask prompts on the picture: points added, taken away and removed,
// the one box, clicks beside the picture, and the prompt text itself.
#include "viewer_fixture.h"

namespace tarn::app {
namespace {

TEST(AiPromptText, ReadsWhatParsesAndTheLaterRecordWins) {
  struct Case {
    const char* text;
    AiPromptFrames frames;
  };
  const Case cases[] = {
      {"3:0.5 0.5 1 0.2 0.2 9|3:0.1 0.1 0", {{3, {{0.1, 0.1, 0}}}}},
      {"", {}},
      {"no colon|7:|x:0.5 0.5 1", {}},
      {"2:0.25 0.75 2 0.5 1 3 0.5", {{2, {{0.25, 0.75, 2}, {0.5, 1, 3}}}}},
      {"1: 0.5\t0.5  1 |4:0.2 0.2 0 oops 0.3 0.3 1", {{1, {{0.5, 0.5, 1}}}, {4, {{0.2, 0.2, 0}}}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseAiPrompts(c.text), c.frames) << c.text;
  const AiPromptFrames frames{{0, {{0.125, 0.5, 1}}}, {12, {{0, 1, 2}, {1, 0.3, 3}}}};
  EXPECT_EQ(parseAiPrompts(formatAiPrompts(frames)), frames);
}

class AiMaskPicks : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    core::FootageData footage;
    footage.path = dir.str() + "/clip.mp4";
    footage.width = 200;
    footage.height = 100;
    footage.video = true;
    footage.rate = {30, 1};
    footage.duration = 10 * core::kTicksPerSecond;
    layer = parts.doc.addLayer(comp, parts.doc.importFootage("clip", footage), 0);
    ASSERT_NE(layer, 0);
    // Footage pixels from its corner: the picture spans window 400..600 × 350..450.
    ASSERT_TRUE(
        parts.doc.setValue({comp, layer, 0, "transform.position"}, core::Vec2{500, 400}, 0));
    parts.selection.setSelectedLayer(layer);
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
    mask = parts.doc.addEffect(comp, layer, "tarn.aiMask");
    ASSERT_NE(mask, 0);
    targeting.setEditTarget(layer, {3, mask});
    targeting.startAiMaskPick(layer, mask);
    quiet.setFrame(4);
  }
  std::vector<AiPrompt> prompts() const { return panel->aiMaskPick().prompts; }
  void click(float x, float y, int mods = 0) { drag({x, y}, {x, y}, mods); }

  core::ObjectId comp = 0, layer = 0, mask = 0;
};

TEST_F(AiMaskPicks, ClicksAddPointsAndAClickOnAPointRemovesIt) {
  ASSERT_TRUE(panel->aiMaskPick().valid);
  EXPECT_EQ(panel->aiMaskPick().frame, 4);
  const std::size_t steps = parts.doc.history().size();
  click(450, 375);
  click(550, 425, ui::kModAlt);
  EXPECT_EQ(prompts(), (std::vector<AiPrompt>{{0.25, 0.25, 1}, {0.75, 0.75, 0}}));
  EXPECT_EQ(parts.doc.history().size(), steps + 2);
  // 7 points from the first point: it goes, nothing is added.
  click(457, 375);
  EXPECT_EQ(prompts(), (std::vector<AiPrompt>{{0.75, 0.75, 0}}));
  // A drag of 5 points is a click at the press.
  drag({500, 400}, {503, 404});
  EXPECT_EQ(prompts().back(), (AiPrompt{0.5, 0.5, 1}));
  // Another frame has prompts of its own.
  quiet.setFrame(5);
  EXPECT_TRUE(prompts().empty());
}

TEST_F(AiMaskPicks, OneBoxSmallerCornerFirstClampedToThePicture) {
  click(500, 400);
  drag({580, 440}, {420, 360}); // from bottom right to top left
  EXPECT_EQ(prompts(), (std::vector<AiPrompt>{{0.5, 0.5, 1}, {0.1, 0.1, 2}, {0.9, 0.9, 3}}));
  drag({300, 300}, {500, 420}); // beyond the picture, replacing the first box
  EXPECT_EQ(prompts(), (std::vector<AiPrompt>{{0.5, 0.5, 1}, {0, 0, 2}, {0.5, 0.7, 3}}));
  // A click on a box corner does not remove the box.
  click(400, 350);
  EXPECT_EQ(prompts().size(), 4u);
}

TEST_F(AiMaskPicks, AClickBesideThePictureStoresNothing) {
  const std::size_t steps = parts.doc.history().size();
  click(620, 400);
  EXPECT_EQ(parts.statusLine.text(), "Click on the picture of the layer");
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(parts.doc.history().size(), steps);
  // The pick takes every press: the layer is not moved.
  EXPECT_EQ(panel->dragMode(), kDragNone);
}

TEST_F(AiMaskPicks, ThePickEndsWithTheEditTarget) {
  EXPECT_EQ(panel->cursorAt({700, 600}), 6); // a crosshair anywhere on the picture
  targeting.setEditTarget(layer, {0, 0});
  EXPECT_EQ(panel->cursorAt({700, 600}), 0);
  EXPECT_FALSE(panel->aiMaskPick().valid);
  targeting.setEditTarget(layer, {3, mask});
  EXPECT_FALSE(panel->aiMaskPick().valid); // ending it forgot the pick
}

} // namespace
} // namespace tarn::app
