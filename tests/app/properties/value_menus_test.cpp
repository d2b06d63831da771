// The menus of value boxes and the writer that carries a choice to the
// other selected layers.
#include "app/loose_parts.h"
#include "app/properties/property_ui.h"
#include "app/properties/value_menus.h"
#include "core/editing/menus.h"
#include "core/model/effect_def.h"
#include "core/model/modifier_table.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/menu.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Checks which rows valueMenuItems offers for a property, what a row's action writes, and how
// setValueOnSelection spreads a choice. The function here adds an effect with a text choice and a
// layer picker to the catalogue, which has to happen before a test adds that effect to a layer.
// Most tests reduce the menu to plain Shown rows and compare whole lists. The last one paints a
// value box and presses it, to see the same menu open in a host.
void registerMenuEffect() {
  // The static makes the registration run once per process, although SetUp calls this before each
  // test.
  static const bool once = [] {
    core::EffectDef def;
    def.match = "test.rowMenus";
    def.name = "Row Menus";
    def.category = "Test";
    core::ParamDef choice;
    choice.match = "rowMenus.face";
    choice.label = "Face";
    // The default is the second key. Labels and keys pair up by index, so "Beta" is what the user
    // sees and "b" is what the property holds.
    choice.defaultValue = std::string("b");
    choice.menu = {"Alpha", "Beta"};
    choice.menuKeys = {"a", "b"};
    def.params.push_back(choice);
    def.params.push_back(core::layerParam("rowMenus.source", "Source"));
    std::vector<core::EffectDef> defs;
    defs.push_back(std::move(def));
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

// The defaults describe an ordinary row, so {"Alpha"} means enabled, unchecked and no separator.
// The defaulted comparison lets whole vectors be compared.
struct Shown {
  std::string label;
  bool enabled = true, checked = false, separator = false;
  bool operator==(const Shown&) const = default;
};

// The actions are dropped here, so a test that runs one goes back to the items themselves.
std::vector<Shown> shown(const std::vector<ui::MenuItem>& items) {
  std::vector<Shown> out;
  for (const ui::MenuItem& i : items)
    out.push_back({i.label, i.enabled, i.checked, i.separator});
  return out;
}

// A separator has no label but still counts as enabled.
const Shown kSeparator{"", true, false, true};

class MenusTest : public testing::LooseTest {
protected:
  void SetUp() override {
    registerMenuEffect();
    comp = addComp("Main");
  }
  core::ObjectId comp = 0;
};

TEST_F(MenusTest, EnumerationsFollowTheirOrderKeys) {
  // With layer and effect both 0 the reference means a property of the comp itself.
  const auto items = valueMenuItems(ctx, {comp, 0, 0, "renderer.engine"});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Tarn's 2.5D");
  EXPECT_EQ(items[1].label, "Tarn's Rasterizer");
  EXPECT_EQ(items[2].label, "Tarn's Raytracer");
  // Choosing the first writes its list index.
  items[0].action();
  // The first row writes 2, not 0: the menu is sorted for display, and the stored number is the
  // entry's place in the unsorted list.
  EXPECT_EQ(ctx.doc().project.findComp(comp)->rendererProperty("renderer.engine")->value,
            core::Value(std::int64_t{2}));
}

TEST_F(MenusTest, ATextChoiceMatchingNothingShowsItselfUnavailable) {
  const core::ObjectId layer = addLayer("Solid");
  const core::ObjectId fx = ctx.doc().addEffect(comp, layer, "test.rowMenus");
  ASSERT_NE(fx, 0);
  const core::PropertyRef face{comp, layer, fx, "rowMenus.face"};
  struct Case {
    std::string current;
    std::vector<Shown> expected;
  };
  // A known key checks its row and an empty text checks none. An unknown text gets a disabled,
  // checked row of its own and a separator above the regular choices, so the current value stays
  // visible.
  const Case cases[] = {
      {"b", {{"Alpha"}, {"Beta", true, true}}},
      {"", {{"Alpha"}, {"Beta"}}},
      {"zzz", {{"zzz (not available)", false, true}, kSeparator, {"Alpha"}, {"Beta"}}},
  };
  for (const Case& c : cases) {
    // "b" is the default, so the first case may have nothing to change, and an equal value is
    // accepted too.
    ASSERT_TRUE(ctx.doc().setValue(face, c.current, 0) ||
                ctx.doc().project.findProperty(face)->value == core::Value(c.current));
    EXPECT_EQ(shown(valueMenuItems(ctx, face)), c.expected) << c.current;
  }
  // The label is shown, the value written.
  valueMenuItems(ctx, face)[2].action();
  // The loop ended on "zzz", whose extra row and separator push "Alpha" to index 2.
  EXPECT_EQ(ctx.doc().project.findProperty(face)->value, core::Value(std::string("a")));
}

TEST_F(MenusTest, LayerMenusKeepTheLayersOwnNumbers) {
  // Layers 1 … 6: shapes at 2 and 4 qualify for a polyline; the fifth is the owner.
  std::vector<core::ObjectId> ids;
  core::Path path;
  path.vertices.resize(2);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "L" + std::to_string(i + 1);
    // Each layer goes in below those already there, so L1 to L6 get the numbers 1 to 6 in the
    // order they are made.
    const int bottom = static_cast<int>(ctx.time().activeCompData()->layers.size());
    ids.push_back(i == 1 || i == 3
                      ? ctx.doc().addPathLayer(comp, name, path, bottom)
                      : ctx.doc().addLayer(comp, ctx.doc().createSolid(name, {}, 10, 10), bottom));
  }
  ASSERT_TRUE(ctx.doc().addModifier({comp, ids[4], 0, "transform.position"}, "polyline"));
  // A modifier's parameter has a key made of the property it sits on, its index in that property's
  // modifiers and the parameter's own name.
  const core::PropertyRef polyline{
      comp, ids[4], 0, core::modifierParamKey("transform.position", 0, "polyline.layer")};
  ASSERT_NE(ctx.doc().project.findProperty(polyline), nullptr);
  // The fitting layers keep 2 and 4 and aren't renumbered 1 and 2, so the menu agrees with the
  // numbers in the comp.
  EXPECT_EQ(shown(valueMenuItems(ctx, polyline)),
            (std::vector<Shown>{{"None", true, true}, kSeparator, {"2. L2"}, {"4. L4"}}));

  ASSERT_TRUE(ctx.doc().addModifier({comp, ids[4], 0, "transform.rotation"}, "track"));
  const core::PropertyRef track{comp, ids[4], 0,
                                core::modifierParamKey("transform.rotation", 0, "track.layer")};
  // None of the six layers has a Tracker, so a disabled note takes the place of the candidates.
  EXPECT_EQ(shown(valueMenuItems(ctx, track)),
            (std::vector<Shown>{{"None", true, true},
                                kSeparator,
                                {"No Tracker tracks rotation and scale", false, false}}));
}

TEST_F(MenusTest, ALayerPickerAloneInItsCompSaysSo) {
  const core::ObjectId layer = addLayer("Only");
  const core::ObjectId fx = ctx.doc().addEffect(comp, layer, "test.rowMenus");
  // The layer that owns the effect isn't offered as its own source, which leaves nothing to pick.
  EXPECT_EQ(shown(valueMenuItems(ctx, {comp, layer, fx, "rowMenus.source"})),
            (std::vector<Shown>{
                {"None", true, true}, kSeparator, {"No other layers in this comp", false, false}}));
}

TEST_F(MenusTest, AChoiceOnThreeSelectedLayersIsOneNamedStep) {
  const core::ObjectId a = addLayer("A"), b = addLayer("B"), c = addLayer("C");
  const core::PropertyRef blend{comp, b, 0, "transform.rotation"};
  ASSERT_NE(ctx.doc().project.findProperty(blend), nullptr);
  const std::string name = ctx.doc().project.findProperty(blend)->name.str();

  // The three layers aren't selected together yet. The write then stays on b, and its step is
  // called "Change Value" whatever name was passed in.
  setValueOnSelection(ctx, blend, 3.0, 0, "Change " + name);
  EXPECT_EQ(ctx.doc().history().back().name, "Change Value");
  EXPECT_NE(ctx.doc().project.findProperty({comp, a, 0, "transform.rotation"})->value,
            core::Value(3.0));

  ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), {a, b, c});
  ctx.selection().setSelectedLayer(b);
  setValueOnSelection(ctx, blend, 4.0, 0, "Change " + name);
  // With several layers written, the passed name is the one that ends up on the step.
  EXPECT_EQ(ctx.doc().history().back().name, "Change " + name);
  for (core::ObjectId l : {a, b, c})
    EXPECT_EQ(ctx.doc().project.findProperty({comp, l, 0, "transform.rotation"})->value,
              core::Value(4.0));
}

TEST_F(MenusTest, APressOnAMenuBoxOpensItBelowTheBox) {
  ui::testing::ControlFixture host(600, 300);
  PropertyUi rows(host.root);
  auto surface = gfx::Surface::make(600, 300, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  ui::Painter painter(surface->canvas());
  rows.beginFrame();
  // The painted row is kept because mouseDown finds the pressed box by looking through the rows it
  // is given.
  const std::vector<PropertyUi::Row> painted{rows.paintValue(
      painter, ctx, {comp, 0, 0, "renderer.engine"}, {10, 10, 590, 34}, 4, 160, false)};
  rows.endFrame(ctx);
  ASSERT_EQ(painted[0].boxes.size(), 1u);
  const gfx::Rect box = painted[0].boxes[0];
  ui::MouseEvent e;
  // Four pixels in from the corner lies inside the box and clear of its edge.
  e.x = box.left + 4;
  e.y = box.top + 4;
  e.button = 1;
  ASSERT_TRUE(rows.mouseDown(ctx, painted, e));
  // The menu opens on the press and has to survive the release.
  rows.mouseUp(ctx);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  const auto* menu = dynamic_cast<const ui::Menu*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(menu, nullptr);
  // One pixel of overlap with the box's lower edge is allowed.
  EXPECT_GE(menu->bounds.top, box.bottom - 1);
  ASSERT_EQ(menu->items.size(), 3u);
  EXPECT_EQ(menu->items[0].label, "Tarn's 2.5D");
}

} // namespace
} // namespace tarn::app
