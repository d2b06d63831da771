// Modifier rows under a property: headers, fold marks, setting rows, the
// entries of a one-frame modifier and the mini curve editor.
#include "app/loose_parts.h"
#include "app/properties/property_ui.h"
#include "core/model/modifier_table.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarn::app {
namespace {

// Paints a property's modifier rows on a 600 by 600 surface, then presses on the rectangles that
// paint reported. A test adds modifiers through the document, takes a Frame from paint, clicks or
// drags in it, and checks the document, its history or the fold marks. The hit rectangles belong
// to the latest paint, so a change that moves rows needs a new paint before the next press on
// them. The document, the control host and the surface are shared by the helpers for the length of
// one test.
class ModifierRowsTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
  }

  // The rows are passed back to mouseDown as hit targets, so a Frame is of use only while the
  // modifiers stand as they did when it was painted.
  struct Frame {
    std::vector<PropertyUi::Row> rows;
    float height = 0;
  };
  // The property's extra rows under a first line at y = 10, 24 points each.
  Frame paint(const core::PropertyRef& r) {
    // The surface is kept between paints. Without the clear, pixels of an earlier paint would be
    // counted by litPixels; opaque black keeps the colour bytes under its threshold.
    surface->canvas().clear({0, 0, 0, 1});
    ui::Painter painter(surface->canvas());
    Frame f;
    ui.beginFrame();
    // The returned height covers only the rows added under the property's own line: 0 without
    // modifiers, 24 for a lone header.
    f.height = ui.paintModifierRows(painter, ctx, r, {10, 10, 590, 34}, 4, 200, false, f.rows);
    ui.endFrame(ctx);
    return f;
  }

  // The setting keys of the painted rows, without the property's part.
  static std::vector<std::string> settingKeys(const Frame& f) {
    std::vector<std::string> out;
    // Rows whose key does not parse as a modifier setting are passed over, so the result holds
    // setting names in painted order.
    for (const PropertyUi::Row& row : f.rows)
      if (const auto k = core::parseModifierParamKey(row.ref.match)) out.push_back(k->setting);
    return out;
  }

  ui::MouseEvent at(float x, float y, int mods = 0) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.mods = mods;
    return e;
  }
  // Presses the centre of r and releases in place. The ASSERT leaves only this helper: after a
  // refused press there is no mouseUp, and the calling test goes on.
  void click(const Frame& f, const gfx::Rect& r) {
    ASSERT_TRUE(ui.mouseDown(ctx, f.rows, at((r.left + r.right) / 2, (r.top + r.bottom) / 2)));
    ui.mouseUp(ctx);
  }
  // Only the match part changes; composition and layer stay those of the property. The index is
  // the modifier's place in the property's list, from 0.
  core::PropertyRef setting(const core::PropertyRef& r, int index, const char* key) const {
    core::PropertyRef s = r;
    s.match = core::modifierParamKey(r.match, index, key);
    return s;
  }
  // Needs an existing property, since the pointer is not checked, while at() throws on a bad
  // index. The reference points into the document, so read it at once and don't hold it across an
  // edit.
  const core::Modifier& modifier(const core::PropertyRef& r, std::size_t i) const {
    return ctx.doc().project.findProperty(r)->modifiers.at(i);
  }
  // Lit pixels in a box of the last paint.
  int litPixels(const gfx::Rect& box) {
    // Edges are cut to whole pixels, with the right and bottom ones left out. Nothing clamps the
    // box, so it has to lie inside the surface.
    int lit = 0;
    for (int y = static_cast<int>(box.top); y < static_cast<int>(box.bottom); ++y)
      for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(surface->pixels().row(y)) +
                        static_cast<std::size_t>(x) * 4;
        // The fourth byte is alpha, which the clear sets to full everywhere, so testing it would
        // count the whole box as lit.
        if (p[0] > 40 || p[1] > 40 || p[2] > 40) ++lit;
      }
    return lit;
  }

  // Has to stay above ui, which is built from host.root: members are set up in declaration order
  // and torn down in reverse.
  ui::testing::ControlFixture host{600, 600};
  PropertyUi ui{host.root};
  // The four bytes per pixel of this format are what litPixels steps by.
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 600, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0, layer = 0;
  // The layer ids exist only after SetUp, so a test that uses this assigns it again first.
  core::PropertyRef rotation{0, 0, 0, "transform.rotation"};
};

// Takes one modifier through its whole life by clicks: a setting switched on, folded and opened,
// disabled, then removed.
TEST_F(ModifierRowsTest, HeadersFoldAndSwitchTheirSettings) {
  rotation = {comp, layer, 0, "transform.rotation"};
  EXPECT_EQ(paint(rotation).height, 0);
  EXPECT_TRUE(ui.modifierHeaders().empty());

  ASSERT_TRUE(ctx.doc().addModifier(rotation, "shake"));
  Frame f = paint(rotation);
  ASSERT_EQ(ui.modifierHeaders().size(), 1u);
  // Consecutive Frames is off: no Hold Frames.
  EXPECT_EQ(settingKeys(f),
            (std::vector<std::string>{"shake.amplitude", "shake.frequency", "shake.consecutive"}));
  // One header and three settings: 4 rows of 24 points make 96.
  EXPECT_FLOAT_EQ(f.height, 4 * 24);
  const core::PropertyRef consecutive = setting(rotation, 0, "shake.consecutive");
  // Found by its ref and not by position, so the click still lands on the right row if settings
  // are added before it.
  const auto row = std::find_if(f.rows.begin(), f.rows.end(),
                                [&](const PropertyUi::Row& r) { return r.ref == consecutive; });
  ASSERT_NE(row, f.rows.end());
  const std::size_t before = ctx.doc().history().size();
  click(f, row->boxes.at(0));
  EXPECT_EQ(ctx.doc().history().size(), before + 1);
  f = paint(rotation);
  // Switching the setting on brings its dependent row in at the end, which shows only after a new
  // paint.
  EXPECT_EQ(settingKeys(f).back(), "shake.holdFrames");

  // Folded: the header alone, and the mark is view state, not an edit.
  const std::size_t steps = ctx.doc().history().size();
  click(f, ui.modifierHeaders()[0].chevron);
  // A fold mark is the property's key, "#" and the modifier's index, here 0.
  EXPECT_TRUE(ctx.propertyRows().collapsedModifiers().count(rotation.key() + "#0"));
  f = paint(rotation);
  EXPECT_FLOAT_EQ(f.height, 24);
  EXPECT_TRUE(f.rows.empty());
  // Opens the modifier again, with the chevron taken from the folded paint. The disabled check
  // below relies on this: its height of 24 then comes from the switch and not from a fold.
  click(f, ui.modifierHeaders()[0].chevron);
  EXPECT_EQ(ctx.doc().history().size(), steps);

  // Switched off: the header alone again.
  f = paint(rotation);
  click(f, ui.modifierHeaders()[0].checkbox);
  EXPECT_FALSE(modifier(rotation, 0).enabled);
  EXPECT_EQ(ctx.doc().history().back().name, "Disable Modifier");
  f = paint(rotation);
  EXPECT_FLOAT_EQ(f.height, 24);

  // The header of a disabled modifier still carries a working remove mark.
  click(f, ui.modifierHeaders()[0].remove);
  EXPECT_TRUE(ctx.doc().project.findProperty(rotation)->modifiers.empty());
  EXPECT_EQ(ctx.doc().history().back().name, "Remove Modifier");
}

TEST_F(ModifierRowsTest, ABounceWithoutTwoKeysSaysItNeedsThem) {
  rotation = {comp, layer, 0, "transform.rotation"};
  ASSERT_TRUE(ctx.doc().addModifier(rotation, "bounce"));
  // A lambda, because the header rectangles are replaced by each paint. The area starts 20 points
  // plus the title's width after the checkbox and stops 30 short of the row's end, so the title
  // itself is not counted as a note.
  const auto noteArea = [&] {
    const PropertyUi::ModifierHeaderHit& h = ui.modifierHeaders().at(0);
    return gfx::Rect{h.checkbox.right + 20 + ui::textWidth("Modifier: Bounce", 1), h.row.top,
                     h.row.right - 30, h.row.bottom};
  };
  struct Case {
    int keys;
    bool note;
  };
  // The cases share one property and no keys are cleared between them, so the counts must rise: a
  // case placed after the one with two keys would still find both.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.keys);
    // Keys stand one second apart with values 0 and 10, so the last case has two different times.
    for (int k = 0; k < c.keys; ++k)
      ASSERT_TRUE(ctx.doc().setKeyframe(rotation, core::secondsToTime(k), double(10 * k)));
    paint(rotation);
    EXPECT_EQ(litPixels(noteArea()) > 0, c.note);
  }
}

// Entry numbers start at 1 and keep their value when another entry goes. The test opens a gap in
// them to tell an entry's number from its place in the list.
TEST_F(ModifierRowsTest, OneFrameEntriesAreNumberedInOrderAndRemovedByTheirOwnNumber) {
  rotation = {comp, layer, 0, "transform.rotation"};
  ASSERT_TRUE(ctx.doc().addModifier(rotation, "oneFrame"));
  ASSERT_EQ(core::oneFrameIndices(modifier(rotation, 0)), (std::vector<std::int64_t>{1}));
  Frame f = paint(rotation);
  // One entry: no cross, only "Add Frame".
  ASSERT_EQ(ui.oneFrameButtons().size(), 1u);
  // Entry 0 marks the add button, as no real entry has that number.
  EXPECT_EQ(ui.oneFrameButtons()[0].entry, 0);
  // The add button comes last, so back() finds it each time. Every pass paints again because a new
  // entry changes the buttons. Three clicks take the entries from 1 to 1, 2, 3, 4.
  for (int k = 0; k < 3; ++k) {
    click(f, ui.oneFrameButtons().back().rect);
    EXPECT_EQ(ctx.doc().history().back().name, "Add Frame");
    f = paint(rotation);
  }
  // Leaves 1, 3, 4, so from here on the second entry has number 3.
  ASSERT_TRUE(ctx.doc().removeOneFrame(rotation, 0, 2));
  ASSERT_EQ(core::oneFrameIndices(modifier(rotation, 0)), (std::vector<std::int64_t>{1, 3, 4}));
  f = paint(rotation);
  // Three crosses and the add button.
  ASSERT_EQ(ui.oneFrameButtons().size(), 4u);
  EXPECT_EQ(ui.oneFrameButtons()[1].entry, 3); // the second header's cross
  click(f, ui.oneFrameButtons()[1].rect);
  EXPECT_EQ(ctx.doc().history().back().name, "Remove Frame");
  // Entry 3 went and 4 kept its number, so the cross removes by number and nothing is renumbered.
  EXPECT_EQ(core::oneFrameIndices(modifier(rotation, 0)), (std::vector<std::int64_t>{1, 4}));
}

// Fold marks hold a modifier's index, so a removal has to shift the marks above it, or a different
// modifier would appear folded.
TEST_F(ModifierRowsTest, RemovingAModifierMovesTheFoldMarksDown) {
  rotation = {comp, layer, 0, "transform.rotation"};
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(ctx.doc().addModifier(rotation, "shake"));
  const std::string base = rotation.key() + "#";
  // Of the modifiers 0, 1 and 2, only the middle one is folded.
  ctx.propertyRows().setCollapsedModifiers({base + "1"});
  // Goes through the context and not straight to the document, because the marks live in the view
  // state. The modifier at 1 becomes 0, and its mark follows.
  removeModifierAt(ctx, rotation, 0);
  EXPECT_EQ(ctx.doc().project.findProperty(rotation)->modifiers.size(), 2u);
  EXPECT_EQ(ctx.propertyRows().collapsedModifiers(), (std::set<std::string>{base + "0"}));

  // The last mark goes when nothing follows it.
  ctx.propertyRows().setCollapsedModifiers({base + "0", base + "1"});
  // Two modifiers are left, both folded. Mark 1 is dropped with its modifier, and mark 0, below
  // the removed index, stays.
  removeModifierAt(ctx, rotation, 1);
  EXPECT_EQ(ctx.propertyRows().collapsedModifiers(), (std::set<std::string>{base + "0"}));
}

TEST_F(ModifierRowsTest, TheDepthSiblingJoinsItsRowOnlyOnA3DLayer) {
  // A rate per second of a position has a depth part beside x and y.
  const core::PropertyRef position{comp, layer, 0, "transform.position"};
  ASSERT_TRUE(ctx.doc().setLayerThreeD(comp, layer, true, 0));
  ASSERT_TRUE(ctx.doc().addModifier(position, "linear"));
  // The depth part is a setting of its own in the document; the loop below checks how it is shown.
  ASSERT_NE(modifier(position, 0).setting("linear.rate.z"), nullptr);
  for (const bool threeD : {true, false}) {
    SCOPED_TRACE(threeD);
    // The layer is already 3D on the first pass. The second condition accepts a call that reports
    // no change, provided the layer is in the wanted state.
    ASSERT_TRUE(ctx.doc().setLayerThreeD(comp, layer, threeD, 0) ||
                ctx.doc().project.findLayer(comp, layer)->threeD == threeD);
    const Frame f = paint(position);
    // The depth setting gets no row of its own in either state; on a 3D layer it appears as the
    // partner of the x and y row.
    for (const std::string& key : settingKeys(f))
      EXPECT_FALSE(key.size() > 2 && key.substr(key.size() - 2) == ".z") << key;
    const auto amplitude = std::find_if(f.rows.begin(), f.rows.end(), [&](const auto& r) {
      return r.ref == setting(position, 0, "linear.rate");
    });
    ASSERT_NE(amplitude, f.rows.end());
    // The partner's ref and its box must come and go together: both filled in 3D, both empty in
    // 2D.
    EXPECT_EQ(amplitude->partner.match.empty(), !threeD);
    EXPECT_EQ(amplitude->partnerBox.isEmpty(), !threeD);
  }
}

TEST_F(ModifierRowsTest, CurveHandlesSnapToQuartersWithShiftAndEachDragIsOneStep) {
  rotation = {comp, layer, 0, "transform.rotation"};
  ASSERT_TRUE(ctx.doc().addModifier(rotation, "animCurves"));
  const core::PropertyRef handle1 = setting(rotation, 0, "animCurves.handle1");
  ASSERT_NE(ctx.doc().project.findProperty(handle1), nullptr);
  struct Case {
    double target;
    int mods;
    double expected;
  };
  const Case cases[] = {
      {0.26, ui::kModShift, 0.25}, // 0.92 points from the quarter
      {0.33, ui::kModShift, 0.33}, // 7.36 points away: stays
      {0.26, 0, 0.26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Frame f = paint(rotation);
    ASSERT_EQ(ui.curveBoxes().size(), 1u);
    const gfx::Rect box = ui.curveBoxes()[0].box;
    EXPECT_FLOAT_EQ(box.width(), 92);
    // Read again on each pass, since the case before has moved the handle and the press must land
    // where it is now.
    const core::Vec2 h = std::get<core::Vec2>(ctx.doc().project.findProperty(handle1)->value);
    const float hx = box.left + box.width() * static_cast<float>(h.x);
    // Curve values grow upwards while surface points grow downwards, so y is taken off the bottom
    // edge. A handle at 0.25 lies 23 points from the left of the 92-point box.
    const float hy = box.bottom - box.height() * static_cast<float>(h.y);
    const std::size_t steps = ctx.doc().history().size();
    ASSERT_TRUE(ui.mouseDown(ctx, f.rows, at(hx, hy)));
    ASSERT_TRUE(ui.curveDrag().active);
    EXPECT_EQ(ui.curveDrag().part, 1);
    const float x = box.left + box.width() * static_cast<float>(c.target);
    // The first move stops at half height on purpose: two moves with different values must still
    // end as one history step, and only the last may remain.
    ui.mouseMove(ctx, at(x, box.bottom - box.height() * 0.5f, c.mods));
    ui.mouseMove(ctx, at(x, box.bottom - box.height() * static_cast<float>(c.target), c.mods));
    ui.mouseUp(ctx);
    EXPECT_FALSE(ui.curveDrag().active);
    const core::Vec2 after = std::get<core::Vec2>(ctx.doc().project.findProperty(handle1)->value);
    // The target passes through float surface points and back, so the result is compared with a
    // tolerance.
    EXPECT_NEAR(after.x, c.expected, 1e-6);
    EXPECT_NEAR(after.y, c.expected, 1e-6);
    ASSERT_EQ(ctx.doc().history().size(), steps + 1);
    EXPECT_EQ(ctx.doc().history().back().name, "Anim Curve");
  }

  // A press near the box but far from both handles is taken and drags nothing.
  const Frame f = paint(rotation);
  const gfx::Rect box = ui.curveBoxes()[0].box;
  const std::size_t steps = ctx.doc().history().size();
  // 46 is half the box's width. The last case left handle 1 at 0.26, about 24 points from the left
  // edge, so it is some 22 points away sideways alone.
  EXPECT_TRUE(ui.mouseDown(ctx, f.rows, at(box.left + 46, box.bottom + 10)));
  EXPECT_FALSE(ui.curveDrag().active);
  ui.mouseUp(ctx);
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

} // namespace
} // namespace tarn::app
