// Expression rows under a property, the default expression a property starts
// with, the Alt-click on a stopwatch, the right-button menu and a pick whip
// dropped into a focused expression.
#include "app/loose_parts.h"
#include "app/properties/property_ui.h"
#include "core/model/effect_queries.h"
#include "core/model/modifier_table.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "script/expr/engine.h"
#include "script/expr/eval_frame.h"
#include "ui/control_fixture.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_area.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Drives PropertyUi against a real document without a window. A test paints one or two rows onto
// an offscreen surface, which makes PropertyUi record its hit rectangles and create the expression
// editors, then sends hand-made mouse events at those rectangles and reads the outcome from the
// document, its history or the open menu. The order matters: a press finds what the last frame
// painted, and an editor exists after its row has been painted. Typed text reaches the document
// when the editor loses the focus, so several tests clear the focus on purpose to force that
// write.
class ExpressionRowsTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
  }

  // Zero stands for a default in both ids: layer 0 becomes the fixture's own layer, and effect 0
  // addresses a property of the layer itself rather than of an effect. The fixture's layer is read
  // at the call, so this needs SetUp to have run.
  core::PropertyRef ref(const char* key, core::ObjectId l = 0, core::ObjectId effect = 0) const {
    return {comp, l ? l : layer, effect, key};
  }

  // One frame: the property's row and, under it, its expression row.
  struct Frame {
    std::vector<PropertyUi::Row> rows;
    // Stays 0 when the property has no expression, which the tests use to tell that no row was
    // drawn.
    float expressionHeight = 0;
  };
  // Paints the value row at 10 to 34 and the expression row right below it from 34. The calls sit
  // between beginFrame and endFrame because hits are collected per frame and an editor whose row
  // was not painted is dropped when the frame ends. The positions are fixed, so rectangles taken
  // from one frame still fit the next one of the same property.
  Frame paint(const core::PropertyRef& r) {
    surface->canvas().clear({0, 0, 0, 1});
    ui::Painter painter(surface->canvas());
    Frame f;
    ui.beginFrame();
    f.rows.push_back(ui.paintValue(painter, ctx, r, {10, 10, 590, 34}, 4, 160, false));
    f.expressionHeight =
        ui.paintExpression(painter, ctx, r, {10, 34, 160, 56}, 4, {160, 34, 590, 56});
    ui.endFrame(ctx);
    return f;
  }

  ui::MouseEvent at(float x, float y, int mods = 0, int button = 1) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = button;
    e.mods = mods;
    return e;
  }

  // Null when the last frames left no editor for the property. Look it up again after a paint that
  // may have removed the row instead of holding on to the pointer.
  ui::TextArea* editorOf(const core::PropertyRef& r) {
    const auto it = ui.expressionEditors().find(r.key());
    return it == ui.expressionEditors().end() ? nullptr : it->second.area;
  }

  // The labels of the menu opened last, with "-" for separators.
  std::vector<std::string> menuLabels() {
    // Empty both when no overlay is open and when the topmost one is not a menu, so a test that
    // expects labels fails on the comparison and does not crash.
    std::vector<std::string> out;
    if (host.host.overlays().empty()) return out;
    const auto* menu = dynamic_cast<const ui::Menu*>(host.host.overlays().back().widget.get());
    if (!menu) return out;
    for (const ui::MenuItem& item : menu->items)
      out.push_back(item.separator ? "-" : item.label);
    return out;
  }
  // Searches the top level, not submenus. The result points into the open menu's own items, so use
  // it before closeMenus.
  const ui::MenuItem* menuItem(const std::string& label) {
    if (host.host.overlays().empty()) return nullptr;
    const auto* menu = dynamic_cast<const ui::Menu*>(host.host.overlays().back().widget.get());
    if (!menu) return nullptr;
    for (const ui::MenuItem& item : menu->items)
      if (item.label == label) return &item;
    return nullptr;
  }
  void closeMenus() {
    while (!host.host.overlays().empty()) {
      host.host.closeOverlay();
      host.paint();
    }
  }

  // Declared before the PropertyUi because that is built on this host's root; members are
  // destroyed in reverse order, so the root also outlives it.
  ui::testing::ControlFixture host{600, 400};
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0, layer = 0;
};

// The expected heights fit 19 points a line plus 6: one line gives 25, ten lines give 196.
// Unfocused, the ten lines stop at 63, which is three lines. The row adds 4 to the editor, and an
// error adds another 18, but not while the expression is disabled: 25 + 4 + 18 = 47.
TEST_F(ExpressionRowsTest, HeightsFollowTheLinesTheFocusAndTheError) {
  const core::PropertyRef rotation = ref("transform.rotation");
  EXPECT_EQ(paint(rotation).expressionHeight, 0); // no expression, no row
  EXPECT_TRUE(ui.expressionHits().empty());

  struct Case {
    const char* what;
    std::string text;
    bool focused;
    bool enabled;
    std::string error;
    float editor, row;
  };
  // The first line plus nine appended ones makes ten.
  std::string ten = "value";
  for (int i = 1; i < 10; ++i)
    ten += "\n+ " + std::to_string(i);
  const Case cases[] = {
      {"one line", "value", false, true, "", 25, 29},
      {"ten lines, unfocused", ten, false, true, "", 63, 67},
      {"ten lines, focused", ten, true, true, "", 196, 200},
      {"an error on a disabled expression", "value", false, false, "ReferenceError: x", 25, 29},
      {"an error on an enabled expression", "value", false, true, "ReferenceError: x", 25, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comes before the new text is set: an editor still focused from the case before would write
    // its old text when it loses the focus, over the expression of this case.
    host.host.setFocus(nullptr);
    ctx.doc().setExpression(rotation, c.text);
    ctx.doc().setExpressionEnabled(rotation, c.enabled);
    expr::storeError(expr::refText(rotation), c.error);
    // This first paint makes the editor exist so that it can take the focus; the heights are
    // measured in the second paint, which sees that focus.
    paint(rotation);
    ui::TextArea* area = editorOf(rotation);
    ASSERT_NE(area, nullptr);
    if (c.focused) area->focus();
    const Frame f = paint(rotation);
    EXPECT_FLOAT_EQ(area->bounds.height(), c.editor);
    EXPECT_FLOAT_EQ(f.expressionHeight, c.row);
    // Two frames were painted, yet one hit is expected: beginning a frame must discard the hits of
    // the one before.
    ASSERT_EQ(ui.expressionHits().size(), 1u);
  }
  // Errors are stored by reference text through a free function, not in this fixture's document,
  // so the last case's error is taken back here.
  expr::storeError(expr::refText(rotation), "");
}

TEST_F(ExpressionRowsTest, DefaultExpressionsNameThePropertyItself) {
  const core::ObjectId blur = ctx.doc().addEffect(comp, layer, "tarn.gaussianBlur");
  ASSERT_NE(blur, 0);
  const core::ObjectId text = ctx.doc().addTextLayer(comp, "Words", "Words", 40, 0);
  ASSERT_NE(text, 0);
  struct Case {
    core::PropertyRef ref;
    std::string expected;
  };
  // Some keys are renamed for scripts and some pass unchanged, while an effect's property is
  // addressed by the display names of effect and parameter: "amount" on the blur reads
  // "Blurriness". Where no such name is found the result falls back to "value".
  const Case cases[] = {
      {ref("transform.rotationY"), "transform.yRotation"},
      {ref("transform.positionZ"), "transform.zPosition"},
      {ref("transform.opacity"), "transform.opacity"},
      {ref("amount", 0, blur), "effect(\"Gaussian Blur\")(\"Blurriness\")"},
      {ref("text.source", text), "text.sourceText"},
      {ref("amount", 0, 999999), "value"}, // an effect that is not there
      {ref("material.roughness"), "value"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PropertyUi::defaultExpression(ctx, c.ref), c.expected) << c.ref.match;
}

TEST_F(ExpressionRowsTest, AltClickOnTheStopwatchAddsAFocusedExpressionThenRemovesIt) {
  ASSERT_TRUE(ctx.doc().setLayerThreeD(comp, layer, true, 0));
  const core::PropertyRef rotationY = ref("transform.rotationY");
  Frame f = paint(rotationY);
  const gfx::Rect watch = f.rows[0].stopwatch;
  // Reused for the second Alt-click further down, which works because the row is painted at the
  // same place each time.
  const float cx = (watch.left + watch.right) / 2, cy = (watch.top + watch.bottom) / 2;

  ASSERT_TRUE(ui.mouseDown(ctx, f.rows, at(cx, cy, ui::kModAlt)));
  ui.mouseUp(ctx);
  const core::Property* p = ctx.doc().project.findProperty(rotationY);
  EXPECT_EQ(p->expression, "transform.yRotation");
  EXPECT_TRUE(p->keys.empty()); // Alt does not animate
  EXPECT_EQ(ctx.doc().history().back().name, "Change Expression");

  // The press cannot focus an editor that has not been created. It leaves a pending request, and
  // this paint creates the editor, hands it the focus with the caret behind the last character and
  // empties the request.
  f = paint(rotationY);
  ui::TextArea* area = editorOf(rotationY);
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->isFocused());
  EXPECT_EQ(area->caret, std::string("transform.yRotation").size());
  EXPECT_TRUE(ui.pendingExpressionFocus().empty());

  // Losing the focus writes what was typed.
  area->setText(""); // ignored while focused...
  // Assigned to the field directly to imitate typing, since setText has no effect on a focused
  // editor.
  area->text = "transform.yRotation * 2";
  host.host.setFocus(nullptr);
  EXPECT_EQ(p->expression, "transform.yRotation * 2");

  // The same gesture now meets a property that has an expression, so it removes it instead of
  // adding one.
  ASSERT_TRUE(ui.mouseDown(ctx, f.rows, at(cx, cy, ui::kModAlt)));
  ui.mouseUp(ctx);
  EXPECT_TRUE(ctx.doc().project.findProperty(rotationY)->expression.empty());
  EXPECT_EQ(ctx.doc().history().back().name, "Remove Expression");
  // The row goes, and its editor with it at the end of the next frame.
  EXPECT_EQ(paint(rotationY).expressionHeight, 0);
  EXPECT_EQ(editorOf(rotationY), nullptr);
}

TEST_F(ExpressionRowsTest, TheEqualsToggleSwitchesTheExpression) {
  const core::PropertyRef opacity = ref("transform.opacity");
  ASSERT_TRUE(ctx.doc().setExpression(opacity, "50"));
  Frame f = paint(opacity);
  ASSERT_EQ(ui.expressionHits().size(), 1u);
  const gfx::Rect toggle = ui.expressionHits()[0].toggle;
  ASSERT_TRUE(ui.mouseDown(ctx, f.rows, at(toggle.left + 5, toggle.top + 5)));
  ui.mouseUp(ctx);
  EXPECT_FALSE(ctx.doc().project.findProperty(opacity)->expressionEnabled);
  EXPECT_EQ(ctx.doc().history().back().name, "Disable Expression");
  f = paint(opacity);
  // The state is checked with no mouseUp after this press, so the toggle has to act on the press.
  // The old rectangle still fits because a disabled expression keeps its row.
  ASSERT_TRUE(ui.mouseDown(ctx, f.rows, at(toggle.left + 5, toggle.top + 5)));
  EXPECT_TRUE(ctx.doc().project.findProperty(opacity)->expressionEnabled);
  EXPECT_EQ(ctx.doc().history().back().name, "Enable Expression");
}

TEST_F(ExpressionRowsTest, ModifyWithLeavesOutTypesTheirHostTurnedOff) {
  const core::PropertyRef rotation = ref("transform.rotation");
  // The check receives the type name "shake", while the menu shows the label "Shake"; the loop
  // below compares labels.
  core::setModifierOffCheck([](std::string_view type) { return type == "shake"; });
  Frame f = paint(rotation);
  const float y = (f.rows[0].rect.top + f.rows[0].rect.bottom) / 2;
  ASSERT_TRUE(ui.contextMenu(ctx, f.rows, at(300, y, 0, 3)));
  // The submenu was filled when the menu opened, so the check can be lifted here, before the
  // assertions below could leave the test early with it still installed.
  core::setModifierOffCheck({});
  const ui::MenuItem* modify = menuItem("Modify with");
  ASSERT_NE(modify, nullptr);
  ASSERT_FALSE(modify->submenu.empty());
  for (const ui::MenuItem& item : modify->submenu)
    EXPECT_NE(item.label, "Shake");
  closeMenus();
}

TEST_F(ExpressionRowsTest, ContextMenusOfNumbersPathsAndExpressionRows) {
  const core::PropertyRef rotation = ref("transform.rotation");
  Frame f = paint(rotation);
  const float y = (f.rows[0].rect.top + f.rows[0].rect.bottom) / 2;
  ASSERT_TRUE(ui.contextMenu(ctx, f.rows, at(300, y, 0, 3)));
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"Add Expression", "-", "Modify with"}));
  ASSERT_NE(menuItem("Add Expression"), nullptr);
  EXPECT_EQ(menuItem("Add Expression")->shortcut, "Alt+Click Stopwatch");
  const ui::MenuItem* modify = menuItem("Modify with");
  ASSERT_NE(modify, nullptr);
  ASSERT_FALSE(modify->submenu.empty());
  EXPECT_EQ(modify->submenu.front().label, "Shake");

  // A modifier from the submenu goes on every selected layer as one step.
  const core::ObjectId other = addLayer("Other");
  ctx.selection().setSelectedLayer(layer);
  // Both layers are selected while the menu was opened on the first one's row, so a modifier on
  // the second layer proves that the action follows the selection.
  ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), {layer, other});
  // Walks the submenu by hand because menuItem does not look inside submenus.
  for (const ui::MenuItem& item : modify->submenu)
    if (item.label == "Shake") item.action();
  EXPECT_EQ(ctx.doc().history().back().name, "Add Shake");
  EXPECT_EQ(ctx.doc().project.findProperty(rotation)->modifiers.size(), 1u);
  EXPECT_EQ(ctx.doc().project.findProperty(ref("transform.rotation", other))->modifiers.size(), 1u);
  closeMenus();

  // A path offers its point rows first, then their hiding.
  const core::Path square{{{0, 0}, {10, 0}, {10, 10}}, true};
  const core::ObjectId shape = ctx.doc().addPathLayer(comp, "Shape", square, 0);
  const core::PropertyRef path = ref("shape.path", shape);
  f = paint(path);
  ASSERT_TRUE(ui.contextMenu(ctx, f.rows, at(300, y, 0, 3)));
  std::vector<std::string> labels = menuLabels();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[0], "Show Point Positions");
  EXPECT_EQ(labels[1], "-");
  menuItem("Show Point Positions")->action();
  closeMenus();
  EXPECT_TRUE(ctx.propertyRows().expandedPaths().count(path.key()));
  // No repaint is needed in between: the label is chosen when the menu opens, from the set of
  // expanded paths that the action has just changed.
  ASSERT_TRUE(ui.contextMenu(ctx, f.rows, at(300, y, 0, 3)));
  EXPECT_EQ(menuLabels().at(0), "Hide Point Positions");
  closeMenus();

  // An expression row gives its owner's menu.
  ASSERT_TRUE(ctx.doc().setExpression(rotation, "value"));
  f = paint(rotation);
  ASSERT_EQ(ui.expressionHits().size(), 1u);
  const gfx::Rect exprRow = ui.expressionHits()[0].row;
  // The row list is empty on purpose, so the menu can come from nothing but the expression hits
  // recorded by the last paint.
  ASSERT_TRUE(ui.contextMenu(ctx, {}, at(exprRow.left + 40, exprRow.top + 5, 0, 3)));
  labels = menuLabels();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[0], "Disable Expression");
  EXPECT_EQ(labels[1], "Remove Expression");
  closeMenus();
}

TEST_F(ExpressionRowsTest, RowsThatTakeNoExpressionGiveNoMenu) {
  const core::PropertyRef rotation = ref("transform.rotation");
  ASSERT_TRUE(ctx.doc().addModifier(rotation, "shake"));
  const core::PropertyRef setting{
      comp, layer, 0, core::modifierParamKey("transform.rotation", 0, "shake.amplitude")};
  ASSERT_NE(ctx.doc().project.findProperty(setting), nullptr);
  // Time properties of a sound layer's retime take neither keys nor expressions.
  core::FootageData tone;
  tone.path = dir.str() + "/tone.wav";
  tone.audio = tone.audioOnly = true;
  tone.duration = 5 * core::kTicksPerSecond;
  const core::ObjectId sound =
      ctx.doc().addLayer(comp, ctx.doc().importFootage("tone.wav", tone), 0);
  const core::ObjectId retime = ctx.doc().addEffect(comp, sound, "tarn.retime");
  ASSERT_NE(retime, 0);
  const core::PropertyRef speed{comp, sound, retime, "time.speed"};
  ASSERT_NE(ctx.doc().project.findProperty(speed), nullptr);
  // Three ways to be refused: a setting that belongs to a modifier, a key that names no property,
  // and a time property of an audio-only layer.
  const std::vector<core::PropertyRef> refs{setting, {comp, layer, 0, "no.such.property"}, speed};
  for (const core::PropertyRef& r : refs) {
    SCOPED_TRACE(r.match);
    // An empty frame clears earlier hits, and the row is then built by hand, so the refusal
    // depends on the reference alone. The click at (300, 20) lies inside the row's rectangle.
    ui.beginFrame();
    PropertyUi::Row row;
    row.ref = r;
    row.rect = {10, 10, 590, 34};
    ui.endFrame(ctx);
    EXPECT_FALSE(ui.contextMenu(ctx, {row}, at(300, 20, 0, 3)));
    EXPECT_TRUE(host.host.overlays().empty());
  }
}

TEST_F(ExpressionRowsTest, APickWhipGoesInAtTheCaretOfAFocusedExpression) {
  const core::PropertyRef source = ref("transform.rotation");
  const core::ObjectId other = addLayer("Other");
  const core::PropertyRef target = ref("transform.rotation", other);
  struct Case {
    std::size_t caret;
    std::size_t at; // where the link lands in "value + 10"
  };
  // The stored text has 10 characters. Caret 5 puts the link right after "value"; caret 40 is
  // valid in the longer typed text but lies past the stored one, so it is cut back to 10 and the
  // link is appended.
  for (const Case c : {Case{5, 5}, Case{40, 10}}) {
    SCOPED_TRACE(c.caret);
    ASSERT_TRUE(ctx.doc().setExpression(source, "value + 10"));
    // Source and target go into one frame, since the drag must find the target among the rows
    // painted last.
    const auto paintBoth = [&] {
      ui::Painter painter(surface->canvas());
      ui.beginFrame();
      std::vector<PropertyUi::Row> rows{
          ui.paintValue(painter, ctx, source, {10, 10, 590, 34}, 4, 160, false)};
      ui.paintExpression(painter, ctx, source, {10, 34, 160, 56}, 4, {160, 34, 590, 56});
      rows.push_back(ui.paintValue(painter, ctx, target, {10, 120, 590, 144}, 4, 160, false));
      ui.endFrame(ctx);
      return rows;
    };
    auto rows = paintBoth();
    ui::TextArea* area = editorOf(source);
    ASSERT_NE(area, nullptr);
    area->focus();
    // What is typed and not yet written may run past the stored expression.
    area->text = "value + 10 + more typing past the end of it";
    area->clampCaret(c.caret, c.caret);
    const gfx::Rect knob = rows[0].pickWhip;
    // The caret has to be remembered by this press, because the editor loses its focus before the
    // drop.
    ASSERT_TRUE(ui.mouseDown(ctx, rows, at(knob.left + 7, knob.top + 7)));
    EXPECT_TRUE(ctx.propertyRows().pickWhipDrag().flag);
    host.host.setFocus(nullptr); // the press takes the focus: the editor commits
    // Losing the focus has just stored the long typed text, so the short one is put back to make
    // the remembered caret 40 overrun it.
    ASSERT_TRUE(ctx.doc().setExpression(source, "value + 10"));
    // Inside the target's row, which is painted from 120 to 144.
    ui.mouseMove(ctx, at(300, 130));
    paintBoth();
    // Copied before the release ends the drag, as the expected text is built from it afterwards.
    const std::string link = ctx.propertyRows().pickWhipDrag().label;
    ASSERT_FALSE(link.empty());
    ui.mouseUp(ctx);
    const std::string expected = std::string("value + 10").insert(c.at, link);
    EXPECT_EQ(ctx.doc().project.findProperty(source)->expression, expected);
    EXPECT_EQ(ctx.doc().history().back().name, "Pick Whip");
  }
}

} // namespace
} // namespace tarn::app
