// Selecting keyframes by their glyphs and dragging them along time.
#include "timeline_fixture.h"

namespace tarn::app {
namespace {

// Drags and commands on keyframes are checked through the key times left in the document, the key
// selection and the undo history. Snapping is off and the view shows one point per frame, so
// moving the pointer by 20 points moves a key by 20 frames. A test writes its keys, paints to get
// their glyphs, and then presses at a glyph's centre. The test of the key commands selects by
// reference instead and needs no paint.
class KeyEditingTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond); // 300 frames
    layer = addLayer("A", 0, 10);
    parts.viewOptions.setSnapping(false);
    context.selecting().selectLayer(layer, false, false);
    panel->showProperties('T', false);
    panel->showProperties('P', true);
    paint();
    // The ruler's width is read after a paint, and using it as the frame count makes one frame one
    // point wide.
    panel->setView(0, panel->rulerRect().width()); // one point per frame
  }

  core::Time at(std::int64_t f) const { return context.time().frameToTime(f); }
  core::PropertyRef ref(const std::string& match) const { return {comp, layer, 0, match}; }

  // Replaces the property's keys with one at each frame, all holding its present value, since
  // these tests look at times and not values.
  void setKeys(const std::string& match, std::vector<std::int64_t> frames) {
    const core::Property* p = parts.doc.project.findProperty(ref(match));
    ASSERT_NE(p, nullptr) << match;
    std::vector<core::Keyframe> keys;
    for (std::int64_t f : frames)
      keys.push_back(core::Keyframe{at(f), p->value});
    ASSERT_TRUE(parts.doc.setKeyframes(ref(match), keys, 0));
  }
  std::vector<std::int64_t> keyFrames(const std::string& match) const {
    std::vector<std::int64_t> out;
    for (const core::Keyframe& k : parts.doc.project.findProperty(ref(match))->keys)
      out.push_back(core::timeToFrame(k.t, context.time().activeCompData()->frameRate));
    return out;
  }
  // Finds the glyph by property and exact key time and returns its centre, so paint after changing
  // keys and before calling this. When there is none it records a failure and returns a point off
  // the panel.
  gfx::Point glyph(const std::string& match, std::int64_t f) const {
    for (const TimelinePanel::KeyHit& hit : panel->keyHits())
      if (hit.key.key == match && hit.key.time == at(f))
        return {(hit.rect.left + hit.rect.right) / 2, (hit.rect.top + hit.rect.bottom) / 2};
    ADD_FAILURE() << "no glyph for " << match << " at " << f;
    return {-100, -100};
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(KeyEditingTest, AKeyPassingOverAnotherReplacesItThenBringsItBack) {
  setKeys("transform.opacity", {30, 60, 90});
  paint();
  const gfx::Point g = glyph("transform.opacity", 30);
  const std::size_t before = parts.doc.history().size();
  ASSERT_TRUE(panel->onMouseDown(press(g.x, g.y)));
  EXPECT_EQ(panel->keySelection().size(), 1u);
  panel->onMouseMove(event(g.x + 30, g.y));
  // The dragged key has landed on frame 60 and taken the place of the key there, so two keys
  // remain for now.
  EXPECT_EQ(keyFrames("transform.opacity"), (std::vector<std::int64_t>{60, 90}));
  panel->onMouseMove(event(g.x + 45.4f, g.y));
  // The pointer is now at 30 + 45.4 = 75.4, which gives frame 75, and the key at 60 is back. Each
  // move therefore starts from the keys as they were at the press, not from the last move's
  // result.
  EXPECT_EQ(keyFrames("transform.opacity"), (std::vector<std::int64_t>{60, 75, 90}));
  panel->onMouseUp(event(g.x + 45.4f, g.y));
  // Two moves and a release make one undo step.
  ASSERT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Move Keyframe");
  // The selection follows the moved key.
  EXPECT_EQ(panel->keySelection(),
            (std::set<TimelinePanel::KeyRef>{{layer, 0, "transform.opacity", at(75)}}));
}

TEST_F(KeyEditingTest, ShiftClicksAddAndRemoveKeys) {
  setKeys("transform.opacity", {30, 60, 90});
  paint();
  const gfx::Point a = glyph("transform.opacity", 30), b = glyph("transform.opacity", 90);
  panel->onMouseDown(press(a.x, a.y));
  panel->onMouseUp(event(a.x, a.y));
  // Shift on an unselected key adds it and drags both.
  ASSERT_TRUE(panel->onMouseDown(press(b.x, b.y, ui::kModShift)));
  EXPECT_EQ(panel->keySelection().size(), 2u);
  panel->onMouseMove(event(b.x + 10, b.y));
  panel->onMouseUp(event(b.x + 10, b.y));
  // Both selected keys move by 10 frames, 30 to 40 and 90 to 100, while the unselected key at 60
  // stays.
  EXPECT_EQ(keyFrames("transform.opacity"), (std::vector<std::int64_t>{40, 60, 100}));
  EXPECT_EQ(parts.doc.history().back().name, "Move Keyframes");
  // Shift on a selected key only takes it out.
  paint();
  const std::size_t before = parts.doc.history().size();
  const gfx::Point c = glyph("transform.opacity", 100);
  ASSERT_TRUE(panel->onMouseDown(press(c.x, c.y, ui::kModShift)));
  // The press is taken but starts no drag, so the release leaves the history as it was.
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNone);
  EXPECT_EQ(panel->keySelection(),
            (std::set<TimelinePanel::KeyRef>{{layer, 0, "transform.opacity", at(40)}}));
  panel->onMouseUp(event(c.x, c.y));
  EXPECT_EQ(parts.doc.history().size(), before);
}

TEST_F(KeyEditingTest, TheDepthPartnerMovesWithItsKey) {
  setKeys("transform.position", {30, 120});
  setKeys("transform.positionZ", {30});
  paint();
  const gfx::Point g = glyph("transform.position", 30);
  ASSERT_TRUE(panel->onMouseDown(press(g.x, g.y)));
  // Pressing the position key also selects the positionZ key at the same time. Otherwise the drag
  // would leave the depth value behind at frame 30.
  EXPECT_EQ(panel->keySelection(),
            (std::set<TimelinePanel::KeyRef>{{layer, 0, "transform.position", at(30)},
                                             {layer, 0, "transform.positionZ", at(30)}}));
  panel->onMouseMove(event(g.x + 20, g.y));
  panel->onMouseUp(event(g.x + 20, g.y));
  // The plural name counts the partner, although a single glyph was pressed.
  EXPECT_EQ(parts.doc.history().back().name, "Move Keyframes");
  EXPECT_EQ(keyFrames("transform.position"), (std::vector<std::int64_t>{50, 120}));
  EXPECT_EQ(keyFrames("transform.positionZ"), (std::vector<std::int64_t>{50}));
}

TEST_F(KeyEditingTest, KeyCommandsActOnEverySelectedKeyAsOneStep) {
  setKeys("transform.opacity", {30, 60, 90});
  setKeys("transform.position", {30, 60});
  // selectKey adds to the selection, so it is emptied first and three calls leave three keys
  // selected across two properties.
  panel->clearKeySelection();
  panel->selectKey({layer, 0, "transform.opacity", at(30)});
  panel->selectKey({layer, 0, "transform.opacity", at(90)});
  panel->selectKey({layer, 0, "transform.position", at(60)});
  std::size_t before = parts.doc.history().size();
  panel->setInterpolation(1);
  ASSERT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Hold Keyframes");
  const auto outs = [&](const std::string& match) {
    std::vector<core::Interpolation> out;
    for (const core::Keyframe& k : parts.doc.project.findProperty(ref(match))->keys)
      out.push_back(k.out);
    return out;
  };
  using I = core::Interpolation;
  // Only the selected keys change their outgoing interpolation: the opacity key at 60 and the
  // position key at 30 stay linear.
  EXPECT_EQ(outs("transform.opacity"), (std::vector<I>{I::Hold, I::Linear, I::Hold}));
  EXPECT_EQ(outs("transform.position"), (std::vector<I>{I::Linear, I::Hold}));
  // Changing the interpolation keeps the selection, which the delete below relies on.
  EXPECT_EQ(panel->keySelection().size(), 3u);

  before = parts.doc.history().size();
  panel->deleteSelectedKeys();
  ASSERT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Delete Keyframes");
  EXPECT_EQ(keyFrames("transform.opacity"), (std::vector<std::int64_t>{60}));
  EXPECT_EQ(keyFrames("transform.position"), (std::vector<std::int64_t>{30}));
  EXPECT_TRUE(panel->keySelection().empty());
  // With nothing selected neither command leaves a step.
  panel->deleteSelectedKeys();
  panel->setInterpolation(1);
  // Still the one step from the deletion: an empty selection must not add an undo step that does
  // nothing.
  EXPECT_EQ(parts.doc.history().size(), before + 1);
}

} // namespace
} // namespace tarn::app
