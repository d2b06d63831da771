// Marking characters of a text layer on the picture: glyphs, words, runs of
// blanks and lines; Shift and Ctrl; the margin around the text; the keys.
#include "viewer_fixture.h"

#include "core/scene/scene_frame.h"
#include "text/font_library.h"

namespace tarn::app {
namespace {

class TextMarking : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
  }

  core::ObjectId text(const std::string& source) {
    const core::ObjectId id = parts.doc.addTextLayer(comp, "T", source, 60, 0);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(parts.doc.setValue({comp, id, 0, "transform.position"}, core::Vec2{400, 300}, 0));
    parts.selection.setSelectedLayer(id);
    return id;
  }
  // The window point in the middle of the glyph that starts at byte `offset`,
  // found from the layout's own caret stops.
  gfx::Point glyph(core::ObjectId layer, std::size_t offset) const {
    const core::SceneFrame scene = panel->viewScene();
    const auto view = panel->layerToView(scene, layer);
    EXPECT_TRUE(view);
    const core::SceneLayer& l = *view->layer;
    for (const auto& line : render::fontsOf(services::currentServices()).lines(l.text))
      for (std::size_t i = 0; i + 1 < line.carets.size(); ++i)
        if (line.carets[i].index == offset) {
          const double x = l.origin.x + (line.carets[i].x + line.carets[i + 1].x) / 2;
          const double y = l.origin.y + l.text.ascent + line.y - line.ascent / 3;
          const core::Vec2 w = view->layerToView.map({x, y});
          return {float(w.x), float(w.y)};
        }
    ADD_FAILURE() << "no glyph at " << offset;
    return {};
  }
  void press(gfx::Point p, int clicks = 1, int mods = 0) {
    ASSERT_TRUE(panel->onMouseDown(event(p.x, p.y, 1, mods, clicks)));
    panel->onMouseUp(event(p.x, p.y, 1, mods, clicks));
  }
  bool key(int k, int mods = 0) {
    ui::KeyEvent e;
    e.key = k;
    e.mods = mods;
    return panel->onKeyDown(e);
  }
  std::vector<CharRange> marked() const { return parts.textMarking.markedCharacters(); }

  core::ObjectId comp = 0;
};

TEST_F(TextMarking, WordsBlanksAndLines) {
  // "ab  \t cd" then a line break, then "café olé" (é is two bytes).
  const std::string source = "ab  \t cd\ncaf\xc3\xa9 ol\xc3\xa9";
  const core::ObjectId layer = text(source);
  panel->setMarkingText(true);
  struct Case {
    std::size_t at;
    int clicks;
    CharRange want;
  };
  const Case cases[] = {
      {0, 1, {0, 1}},                    // one glyph
      {3, 2, {2, 6}},                    // the run of spaces and the tab, not the words
      {7, 2, {6, 8}},                    // "cd" stops at the line break
      {10, 2, {9, 14}},                  // "café" whole, its last letter two bytes
      {15, 2, {15, 19}}, {1, 3, {0, 8}}, // the line without its newline
      {16, 3, {9, 19}},                  // the last line
  };
  for (const Case& c : cases) {
    press(glyph(layer, c.at), c.clicks);
    EXPECT_EQ(marked(), std::vector<CharRange>{c.want}) << c.at << " × " << c.clicks;
  }
  EXPECT_EQ(parts.textMarking.markedTextLayer(), layer);
}

TEST_F(TextMarking, ShiftExtendsCtrlAddsAndACtrlDragReplacesItsOwn) {
  const core::ObjectId layer = text("abcdefghijklm");
  panel->setMarkingText(true);
  press(glyph(layer, 1));
  press(glyph(layer, 4), 1, ui::kModShift);
  EXPECT_EQ(marked(), (std::vector<CharRange>{{1, 5}}));

  press(glyph(layer, 7), 1, ui::kModCtrl);
  EXPECT_EQ(marked(), (std::vector<CharRange>{{1, 5}, {7, 8}}));

  // A Ctrl drag from glyph 10 to 12 replaces only its own range.
  const gfx::Point from = glyph(layer, 10), to = glyph(layer, 12);
  ASSERT_TRUE(panel->onMouseDown(event(from.x, from.y, 1, ui::kModCtrl)));
  EXPECT_EQ(panel->dragMode(), kDragText);
  panel->onMouseMove(event(to.x, to.y, 0, ui::kModCtrl));
  panel->onMouseUp(event(to.x, to.y, 1, ui::kModCtrl));
  EXPECT_EQ(marked(), (std::vector<CharRange>{{1, 5}, {7, 8}, {10, 13}}));
  // A Ctrl press touching a range merges with it.
  press(glyph(layer, 8), 1, ui::kModCtrl);
  EXPECT_EQ(marked(), (std::vector<CharRange>{{1, 5}, {7, 9}, {10, 13}}));

  // A plain drag starts over.
  ASSERT_TRUE(panel->onMouseDown(event(to.x, to.y)));
  panel->onMouseMove(event(from.x, from.y, 0));
  panel->onMouseUp(event(from.x, from.y));
  EXPECT_EQ(marked(), (std::vector<CharRange>{{10, 13}}));
}

TEST_F(TextMarking, RangesAreSortedAndTouchingOnesMerge) {
  struct Case {
    std::vector<CharRange> in, out;
  };
  const Case cases[] = {
      {{{5, 8}, {0, 2}}, {{0, 2}, {5, 8}}},
      {{{0, 3}, {3, 6}}, {{0, 6}}},
      {{{0, 6}, {2, 4}}, {{0, 6}}},
      {{{4, 4}, {7, 5}, {1, 2}}, {{1, 2}}},
  };
  for (Case c : cases) {
    ViewerPanel::normaliseRanges(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST_F(TextMarking, AMarginOfEightPointsAroundTheText) {
  const core::ObjectId layer = text("Hello");
  const core::SceneFrame scene = panel->viewScene();
  const auto view = panel->layerToView(scene, layer);
  ASSERT_TRUE(view);
  const core::Vec2 o = view->layer->origin, s = view->layer->size;
  const core::Vec2 right = view->layerToView.map({o.x + s.x, o.y + s.y / 2});
  const core::Vec2 top = view->layerToView.map({o.x + s.x / 2, o.y});
  EXPECT_TRUE(panel->hitText(layer, {float(right.x) + 7, float(right.y)}));
  panel->setMarkingText(true);
  EXPECT_EQ(panel->cursorAt({float(right.x) + 7, float(right.y)}), 5); // a text beam
  EXPECT_EQ(panel->cursorAt({float(right.x) + 9, float(right.y)}), 0);
  EXPECT_FALSE(panel->hitText(layer, {float(right.x) + 9, float(right.y)}));
  EXPECT_TRUE(panel->hitText(layer, {float(top.x), float(top.y) - 7}));
  EXPECT_FALSE(panel->hitText(layer, {float(top.x), float(top.y) - 9}));
}

TEST_F(TextMarking, KeysWhileMarking) {
  const core::ObjectId layer = text("Hello world");
  panel->setMarkingText(true);
  EXPECT_TRUE(key(ui::letterKey('A'), ui::kModCtrl));
  EXPECT_EQ(marked(), (std::vector<CharRange>{{0, 11}}));
  // Delete does not take the layer while characters are marked.
  EXPECT_TRUE(key(ui::kKeyDelete));
  EXPECT_NE(parts.doc.project.findLayer(comp, layer), nullptr);
  EXPECT_TRUE(key(ui::kKeyEscape));
  EXPECT_TRUE(marked().empty());
  EXPECT_TRUE(parts.textMarking.markingText());
  EXPECT_TRUE(key(ui::kKeyEscape));
  EXPECT_FALSE(parts.textMarking.markingText());

  // Ctrl+A on a layer without text is taken and changes nothing.
  const core::ObjectId solid = addLayer("Solid");
  parts.selection.setSelectedLayer(solid);
  panel->setMarkingText(true);
  parts.textMarking.setMarkedText(parts.textMarking.markedTextLayer(), {{1, 2}});
  EXPECT_TRUE(key(ui::letterKey('A'), ui::kModCtrl));
  EXPECT_EQ(marked(), (std::vector<CharRange>{{1, 2}}));
  EXPECT_EQ(parts.textMarking.markedTextLayer(), solid);
}

} // namespace
} // namespace tarn::app
