// Font, style and colour changes on the selected layers, and the file menus.
#include "app/loose_parts.h"
#include "app/properties/pickers.h"
#include "app/properties/property_ui.h"
#include "app/recorded_dialogs.h"
#include "core/model/asset_presets.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/color_picker.h"
#include "ui/control_fixture.h"
#include "ui/menu.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace tarn::app {
namespace {

// Changes fonts, styles, colours and presets on layers of a test document and checks the values
// and the number of history steps. Styles come from a fixed table passed in as a function, so the
// results don't depend on installed fonts. The colour picker and the menus are opened by a press
// on a painted value box, then driven through their own callbacks. The preset tests also replace a
// program-wide hook in SetUp and clear it in TearDown.
const StylesOf kStyles = [](const std::string& family) {
  static const std::map<std::string, std::vector<std::string>> table{{"FamA", {"Regular", "Bold"}},
                                                                     {"FamB", {"Light", "Heavy"}}};
  const auto it = table.find(family);
  // A family missing from the table, such as "Other", has only Regular.
  return it == table.end() ? std::vector<std::string>{"Regular"} : it->second;
};

class PickersTest : public testing::LooseTest {
protected:
  // The parts with the file dialog opener, lent the test's dialogs below.
  testing::LooseFileDialogs fileDialogs{parts};
  // Built from fileDialogs, so it has to be declared after it.
  PanelContext context{parts.parts(), fileDialogs.commands(quiet)};

  void SetUp() override { comp = addComp("Main"); }
  // Makes a text layer with the given font and style. Either the edit succeeds or the value was
  // there already; both are accepted. EXPECT is used because ASSERT can't return from a function
  // with a result.
  core::ObjectId textLayer(const std::string& name, const std::string& family,
                           const std::string& style) {
    const core::ObjectId id = parts.doc.addTextLayer(comp, name, name, 60, 0);
    EXPECT_TRUE(parts.doc.setValue({comp, id, 0, "text.font"}, family, 0) ||
                text(id, "text.font") == family);
    EXPECT_TRUE(parts.doc.setValue({comp, id, 0, "text.style"}, style, 0) ||
                text(id, "text.style") == style);
    return id;
  }
  std::string text(core::ObjectId layer, const char* key) const {
    return textValueAt(parts.doc.project, {comp, layer, 0, key}, 0);
  }
  core::ObjectId comp = 0;
};

// The style is kept if the new family has it; otherwise it becomes Regular, or the family's first
// style where there is no Regular.
TEST_F(PickersTest, AFamilyWithoutTheCurrentStyleTakesRegularOrItsFirst) {
  struct Case {
    const char* style;
    const char* family;
    const char* expected;
  };
  // FamA lacks Italic but has Regular. FamB has neither, so its first style, Light, is taken. Bold
  // exists in FamA and stays.
  const Case cases[] = {
      {"Italic", "FamA", "Regular"},
      {"Italic", "FamB", "Light"},
      {"Bold", "FamA", "Bold"},
  };
  for (const Case& c : cases) {
    const core::ObjectId layer = textLayer("T", "Other", c.style);
    // Counted after the layer is built, so the one step expected below holds the font and the
    // style change together.
    const std::size_t steps = parts.doc.history().size();
    applyFont(context, {comp, layer, 0, "text.font"}, c.family, 0, kStyles);
    EXPECT_EQ(text(layer, "text.font"), c.family);
    EXPECT_EQ(text(layer, "text.style"), c.expected) << c.style << " → " << c.family;
    ASSERT_EQ(parts.doc.history().size(), steps + 1);
    EXPECT_EQ(parts.doc.history().back().name, "Change Font");
  }
}

TEST_F(PickersTest, AStyleMissingFromAnotherSelectedFamilyChangesOnlyTheFirst) {
  const core::ObjectId a = textLayer("A", "FamA", "Regular");
  const core::ObjectId b = textLayer("B", "FamB", "Light");
  // Both layers are selected, and a is the one whose row is edited. Bold is in FamA but not in
  // FamB.
  parts.selection.setLayerSelection(parts.selection.selectedLayer(), {a, b});
  parts.selection.setSelectedLayer(a);
  const std::size_t steps = parts.doc.history().size();
  applyStyle(context, {comp, a, 0, "text.style"}, "Bold", 0, kStyles);
  EXPECT_EQ(text(a, "text.style"), "Bold");
  EXPECT_EQ(text(b, "text.style"), "Light");
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Change Style");
  // A style both families have reaches both.
  applyStyle(context, {comp, a, 0, "text.style"}, "Regular", 0,
             [](const std::string&) { return std::vector<std::string>{"Regular"}; });
  // The lookup passed here gives Regular for any family, unlike kStyles, so this time b changes
  // from Light.
  EXPECT_EQ(text(b, "text.style"), "Regular");
}

// Every colour sent while the picker is open goes to all selected layers, and the whole session is
// undone at once.
TEST_F(PickersTest, OneColourPickerSessionIsOneStepOverTheSelection) {
  std::vector<core::ObjectId> layers;
  for (const char* name : {"A", "B", "C"})
    layers.push_back(textLayer(name, "FamA", "Regular"));
  parts.selection.setLayerSelection(parts.selection.selectedLayer(), layers);
  // The middle layer is the one edited, so the change has to reach layers on both sides of it in
  // the list.
  parts.selection.setSelectedLayer(layers[1]);
  // Kept in the order of layers, for the comparison by index after the undo.
  std::vector<core::Value> before;
  for (core::ObjectId l : layers)
    before.push_back(parts.doc.project.findProperty({comp, l, 0, "text.color"})->value);

  ui::testing::ControlFixture host(600, 400);
  PropertyUi rows(host.root);
  auto surface = gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  ui::Painter painter(surface->canvas());
  rows.beginFrame();
  const std::vector<PropertyUi::Row> painted{rows.paintValue(
      painter, context, {comp, layers[1], 0, "text.color"}, {10, 10, 590, 34}, 4, 160, false)};
  rows.endFrame(context);
  const gfx::Rect swatch = painted[0].boxes.at(0);
  ui::MouseEvent e;
  e.x = swatch.left + 3;
  e.y = swatch.top + 3;
  e.button = 1;
  const std::size_t steps = parts.doc.history().size();
  ASSERT_TRUE(rows.mouseDown(context, painted, e));
  rows.mouseUp(context);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  // The cast gives null if the press opened some other widget.
  auto* picker = dynamic_cast<ui::ColorPicker*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(picker, nullptr);
  // Two changes without closing the picker: the first must leave neither its value nor a step of
  // its own.
  picker->onChange({0.2f, 0.4f, 0.6f, 1});
  picker->onChange({0.5f, 0.25f, 0.125f, 1});
  // Exact comparison works because 0.5, 0.25 and 0.125 are the same in float and double. The first
  // colour's 0.2 would not be.
  for (core::ObjectId l : layers)
    EXPECT_EQ(parts.doc.project.findProperty({comp, l, 0, "text.color"})->value,
              core::Value(core::Color{0.5, 0.25, 0.125, 1}));
  host.host.closeOverlay();
  host.paint(); // the closed picker goes, ending its group
  // A group left open would take later edits into the same step, so the depth must be back at 0
  // before the steps are counted.
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Change Color");
  // One undo has to restore all three layers.
  quiet.undo();
  for (std::size_t i = 0; i < layers.size(); ++i)
    EXPECT_EQ(parts.doc.project.findProperty({comp, layers[i], 0, "text.color"})->value, before[i]);
}

// The environment and material-preset menus over a fixed set of built-in
// presets, opened by a press on the property's value box.
class PresetMenusTest : public PickersTest {
protected:
  void SetUp() override {
    PickersTest::SetUp();
    // The first function lists environment files, the second material names. The menus keep this
    // order.
    core::setAssetPresetsHook({[] {
                                 return std::vector<std::string>{"forest.hdr", "Studio.exr"};
                               },
                               [] {
                                 return std::vector<std::string>{"Brick", "Oak"};
                               }});
    light = parts.doc.addLight(comp, "Sky", 3, 0);
    shape = parts.doc.addShape(comp, core::LayerKind::Rectangle, "Box", {100, 100}, 0);
  }
  // The hook outlives the fixture, so without this the test presets would show up in tests run
  // later.
  void TearDown() override { core::setAssetPresetsHook({}); }

  // The menu the press opens, as label, tick and whether it has an action;
  // separators read "-".
  struct Row {
    std::string label;
    bool checked = false;
    bool action = false;
    // Lets whole menus be compared as vectors. A separator is a Row with only its label set, so
    // both flags are false.
    bool operator==(const Row&) const = default;
  };
  // Sets the property, paints its row, presses the value box and returns the menu that opens. The
  // result is empty if there is no box or no menu.
  std::vector<Row> open(const core::PropertyRef& ref, const std::string& value) {
    EXPECT_TRUE(parts.doc.setValue(ref, value, 0) ||
                textValueAt(parts.doc.project, ref, 0) == value);
    // A menu left from an earlier call would otherwise stay in the list and could be taken for the
    // new one.
    while (!host.host.overlays().empty())
      host.host.closeOverlay();
    rows.beginFrame();
    auto surface = gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ui::Painter painter(surface->canvas());
    const PropertyUi::Row row =
        rows.paintValue(painter, context, ref, {10, 10, 590, 34}, 4, 160, false);
    rows.endFrame(context);
    if (row.boxes.empty()) return {};
    ui::MouseEvent e;
    e.x = row.boxes[0].left + 3;
    e.y = row.boxes[0].top + 3;
    e.button = 1;
    EXPECT_TRUE(rows.mouseDown(context, {row}, e));
    rows.mouseUp(context);
    // Points into the overlay, which the host owns, so it is valid only until that menu is closed.
    // The next call to open closes it and sets this anew.
    menu = host.host.overlays().empty()
               ? nullptr
               : dynamic_cast<ui::Menu*>(host.host.overlays().back().widget.get());
    std::vector<Row> out;
    if (!menu) return out;
    for (const ui::MenuItem& i : menu->items)
      out.push_back(i.separator ? Row{"-"} : Row{i.label, i.checked, bool(i.action)});
    return out;
  }
  core::PropertyRef hdri() const { return {comp, light, 0, "light.hdri"}; }
  core::PropertyRef preset() const { return {comp, shape, 0, "material.preset"}; }

  ui::testing::ControlFixture host{600, 400};
  PropertyUi rows{host.root};
  ui::Menu* menu = nullptr;
  core::ObjectId light = 0, shape = 0;
};

TEST_F(PresetMenusTest, ListTheBuiltInPresetsAroundTheUsersFile) {
  ASSERT_NE(parts.doc.project.findProperty(hdri()), nullptr);
  ASSERT_NE(parts.doc.project.findProperty(preset()), nullptr);
  const Row sep{"-"};
  struct Case {
    const char* what;
    bool environment;
    std::string value;
    std::vector<Row> menu;
  };
  // A user's file with a folder gets a ticked entry without an action above the presets. A preset
  // is ticked in place, and a bare unknown name adds nothing. In the texture case two entries read
  // "Brick", but only the user's is ticked: the tick follows the stored value and not the label.
  const Case cases[] = {
      {"an environment file of the user's",
       true,
       "/home/me/maps/dusk.exr",
       {{"dusk", true, false},
        sep,
        {"forest", false, true},
        {"Studio", false, true},
        sep,
        {"Browse…", false, true}}},
      {"a built-in environment",
       true,
       "Studio.exr",
       {{"forest", false, true}, {"Studio", true, true}, sep, {"Browse…", false, true}}},
      {"a texture set of the user's",
       false,
       "C:\\textures\\Brick_Wall_2K.zip",
       {{"Brick", true, false},
        sep,
        {"Brick", false, true},
        {"Oak", false, true},
        sep,
        {"Custom…", false, true}}},
      {"a built-in material",
       false,
       "Oak",
       {{"Brick", false, true}, {"Oak", true, true}, sep, {"Custom…", false, true}}},
      {"a bare name that is no preset",
       false,
       "Marble",
       {{"Brick", false, true}, {"Oak", false, true}, sep, {"Custom…", false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open(c.environment ? hdri() : preset(), c.value), c.menu);
  }

  // Without built-in maps a bare name leaves the chooser alone.
  core::setAssetPresetsHook({});
  // With no presets there is no separator either, only the chooser.
  EXPECT_EQ(open(hdri(), "sky.exr"), (std::vector<Row>{{"Browse…", false, true}}));
}

// Unlike a colour or font change, a preset does not spread over the selection: the second light is
// selected too and must keep its value.
TEST_F(PresetMenusTest, ChoosingAPresetIsOneStepOnThatPropertyOnly) {
  const core::ObjectId other = parts.doc.addLight(comp, "Fill", 3, 0);
  const core::PropertyRef otherHdri{comp, other, 0, "light.hdri"};
  parts.selection.setLayerSelection(parts.selection.selectedLayer(), {light, other});
  parts.selection.setSelectedLayer(light);
  // An empty value adds no file entry, so the menu is two presets, a separator and the chooser,
  // with the first preset at index 0.
  ASSERT_EQ(open(hdri(), "").size(), 4u);
  const std::string otherBefore = textValueAt(parts.doc.project, otherHdri, 0);
  const std::size_t steps = parts.doc.history().size();
  menu->items[0].action();
  EXPECT_EQ(textValueAt(parts.doc.project, hdri(), 0), "forest.hdr");
  EXPECT_EQ(textValueAt(parts.doc.project, otherHdri, 0), otherBefore);
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Change Value");

  ASSERT_EQ(open(preset(), "").size(), 4u);
  // Index 1 is the second preset, Oak.
  menu->items[1].action();
  EXPECT_EQ(textValueAt(parts.doc.project, preset(), 0), "Oak");

  // The choosers name the property their answer goes to and ask through the
  // file dialog lent to the program for one file of their kind.
  testing::RecordedFileDialogs dialogs;
  {
    // The loan ends with this block. The dialogs are declared outside it, so their records can
    // still be read afterwards.
    const Lend<FileDialogs> lent = fileDialogs.slot.lend(dialogs);
    open(hdri(), "");
    // The chooser is the last entry of either menu.
    menu->items.back().action();
    EXPECT_EQ(parts.dialogs.hdriDialogTarget(), hdri());
    open(preset(), "");
    menu->items.back().action();
    EXPECT_EQ(parts.dialogs.textureDialogTarget(), preset());
  }
  std::vector<std::pair<int, std::string>> asked;
  for (const testing::RecordedFileDialogs::Opened& o : dialogs.files) {
    EXPECT_FALSE(o.allowMany);
    asked.emplace_back(o.kind, o.filters.empty() ? "" : o.filters[0].pattern);
  }
  // In the order asked: the environment first, then the texture, each with the pattern of its
  // first filter.
  EXPECT_EQ(asked,
            (std::vector<std::pair<int, std::string>>{{9, "exr;hdr"}, {8, "zip;jpg;jpeg;png"}}));
}

// Both slash and backslash end a folder, whatever the platform, and a name with neither folder nor
// extension comes back unchanged.
TEST(HdriDisplayName, CutsFolderAndExtension) {
  EXPECT_EQ(hdriDisplayName("/a/b/sky.exr"), "sky");
  EXPECT_EQ(hdriDisplayName("C:\\maps\\sky.hdr"), "sky");
  EXPECT_EQ(hdriDisplayName("sky.exr"), "sky");
  EXPECT_EQ(hdriDisplayName("plain"), "plain");
}

} // namespace
} // namespace tarn::app
