// The Effect Controls panel on a headless host: its sections, header
// toggles and resets, and the effect stack's clicks, switches and drags.
#include "app/loose_groups.h"
#include "app/loose_targeting.h"
#include "app/panels/effect_controls_panel.h"
#include "app/panels/plugin_notes.h"
#include "app/recording_window.h"
#include "core/model/effect_def.h"
#include "core/model/qta_setup.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_area.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

using Keys = std::vector<std::string>;

// Drives the Effect Controls panel with made-up mouse events and checks what comes out in the
// panel's lists, the document, the undo history, the clipboard and the pixels. The fixture puts
// one selected layer in a composition, hosts the panel and connects a window that passes the
// panel's selection on to the copy commands. The panel's rows, sections and headers are read after
// a paint, so a test changes something, paints and then looks. The tests at the end need no panel:
// they feed small fake plug-in hosts to the functions that word the notes and messages.
void registerTestEffects() {
  // SetUp runs before each test, while the effect definitions go into a table shared by the whole
  // process. The static initialiser makes the lambda run once, so later tests do not add the same
  // ids again.
  static const bool once = [] {
    std::vector<core::EffectDef> defs;
    for (const char* id : {"test.ecA", "test.ecB", "test.ecC"}) {
      core::EffectDef def;
      def.match = id;
      // Index 7 is the last letter of the id: "test.ecA" gives 'A', so the name becomes "Effect
      // A". An id with a different prefix length would pick the wrong character.
      def.name = std::string("Effect ") + id[7];
      def.category = "Test";
      def.params.push_back(core::sliderParam(std::string(id) + ".amount", "Amount", 1, 0, 10, 1));
      defs.push_back(std::move(def));
    }
    core::EffectDef grouped;
    grouped.match = "test.ecGroups";
    grouped.name = "Grouped";
    grouped.category = "Test";
    grouped.params.push_back(core::sliderParam("eg.free", "Free", 1, 0, 10, 1));
    grouped.params.push_back(core::sliderParam("eg.outer", "Outer Amount", 1, 0, 10, 1, "Outer"));
    // The slash in the group name makes a nested group: Inner sits inside Outer, and its header
    // shows while Outer is open.
    grouped.params.push_back(
        core::sliderParam("eg.inner", "Inner Amount", 1, 0, 10, 1, "Outer/Inner"));
    core::ParamDef low = core::sliderParam("eg.low", "Low", 0.2, 0, 1, 2);
    // The low parameter names its partner and the high one is marked as the pair's end, so the
    // panel draws both in the low one's row. A key lookup therefore finds eg.low but no row for
    // eg.high.
    low.pairWith = "eg.high";
    low.pairLabel = "Threshold";
    core::ParamDef high = core::sliderParam("eg.high", "High", 0.8, 0, 1, 2);
    high.pairEnd = true;
    grouped.params.push_back(low);
    grouped.params.push_back(high);
    defs.push_back(std::move(grouped));
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

// What the window does with the panel: its piece selection and typing.
class PanelWindow final : public RecordingWindow {
public:
  // The panel is held by reference and must outlive this window. The slot is the one the quiet
  // services look in, which is how a call to windowServices() ends up in the overrides below.
  PanelWindow(LinkSlot<WindowServices>& slot, EffectControlsPanel& panel)
      : RecordingWindow(slot), panel_(panel) {}
  // Copying asks the window, not the panel, what is selected. Without this override the clipboard
  // tests would not see the panel's selection.
  std::optional<core::LayerPieces> selectedPieces() override { return panel_.selectedPieces(); }
  void clearPieceSelection() override { panel_.clearSelection(); }
  void editLayerText(core::ObjectId layer) override { panel_.editText(layer); }

private:
  EffectControlsPanel& panel_;
};

class EffectControlsTest : public LooseKeepingTest {
protected:
  // The groups, the clipboard and the edit targeting the panel's presses run.
  LooseTargeting targeting{parts, quiet};
  // Built from targeting, so it has to be declared after it: members are initialised in the order
  // they are declared.
  PanelContext panelContext = targeting.context(parts, keeping.commands());

  // The order matters. The effects are registered before a test adds them, the panel is created
  // before the window that refers to it, and the surface has the same size as the host so that
  // panel points and pixels match.
  void SetUp() override {
    registerTestEffects();
    comp = addComp("Main");
    layer = addLayer("Red");
    parts.selection.setSelectedLayer(layer);
    host = std::make_unique<ui::testing::ControlFixture>(kWidth, kHeight);
    panel = host->add(std::make_unique<EffectControlsPanel>(panelContext), {0, 0, kWidth, kHeight});
    window = std::make_unique<PanelWindow>(quiet.windowSlot(), *panel);
    surface = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                 gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  }

  // Paints the panel off screen, which also lays out the rows, sections and headers the tests
  // read. Call it after a change and before looking at those lists. The flush finishes the drawing
  // before pixels are read.
  void paint() {
    surface->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
  }

  // Button 0 stands for a move with nothing newly pressed. The tests pass 1 for a left press or
  // release and 3 for a right press.
  static ui::MouseEvent at(float x, float y, int button = 0, int mods = 0) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = button;
    e.mods = mods;
    return e;
  }

  // A left click at the centre of a rect, painted before and after.
  void click(const gfx::Rect& r, int mods = 0) {
    const float x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    panel->onMouseDown(at(x, y, 1, mods));
    panel->onMouseUp(at(x, y, 1, mods));
    // Painting again lets a test read the new rows and headers straight after the click. It can
    // also rebuild the lists, so copy a rect you need later instead of keeping a pointer to its
    // row or section.
    paint();
  }

  // Effect 0 picks the rows that belong to the layer itself, such as Transform and the contents.
  // An effect's id picks the rows of that effect, in the order they are listed.
  Keys rowKeys(core::ObjectId effect = 0) const {
    Keys keys;
    for (const PropertyUi::Row& row : panel->rows())
      if (row.ref.effect == effect) keys.push_back(row.ref.match);
    return keys;
  }

  // Returns the first row with this key, whichever effect it belongs to, or null if there is none.
  // The pointer goes into the panel's own list, so use it before the next paint.
  const PropertyUi::Row* rowOf(const std::string& key) const {
    for (const PropertyUi::Row& row : panel->rows())
      if (row.ref.match == key) return &row;
    return nullptr;
  }

  // Looks up a section by the title shown, not by its key. A null result means the section is not
  // listed at all; a closed section is still found.
  const EffectControlsPanel::Section* section(const std::string& title) const {
    for (const EffectControlsPanel::Section& s : panel->sections())
      if (s.title == title) return &s;
    return nullptr;
  }

  // Reads the order from the document rather than from the panel's headers, so a reorder counts
  // once it has reached the model. The layer must still exist, as the lookup is not checked.
  std::vector<std::string> stackOrder() const {
    std::vector<std::string> ids;
    for (const core::EffectInstance& e : parts.doc.project.findLayer(comp, layer)->effects)
      ids.push_back(e.effect);
    return ids;
  }

  static constexpr float kWidth = 420;
  static constexpr float kHeight = 700;
  core::ObjectId comp = 0, layer = 0;
  std::unique_ptr<ui::testing::ControlFixture> host;
  // Owned by host, which took over the unique_ptr in SetUp. The window is declared after host and
  // is destroyed first, so its reference to the panel never dangles.
  EffectControlsPanel* panel = nullptr;
  std::unique_ptr<PanelWindow> window;
  gfx::SurfaceRef surface;
};

TEST_F(EffectControlsTest, WithoutALayerNothingIsListed) {
  parts.selection.setSelectedLayer(0);
  paint();
  EXPECT_TRUE(panel->rows().empty());
  EXPECT_TRUE(panel->sections().empty());
  EXPECT_TRUE(panel->effectHeaders().empty());
}

TEST_F(EffectControlsTest, DepthRowsFollowTheLayersThreeDSwitch) {
  paint();
  // Taken while the layer is still flat, for comparison with the rows after the switch. Counting
  // keys instead of just finding them also catches a row that is listed twice.
  const Keys flat = rowKeys();
  for (const char* depth : {"transform.positionZ", "transform.rotationX", "transform.rotationY"})
    EXPECT_EQ(std::count(flat.begin(), flat.end(), depth), 0) << depth;
  ASSERT_NE(rowOf("transform.position"), nullptr);
  EXPECT_TRUE(rowOf("transform.position")->partner.match.empty());

  ASSERT_TRUE(parts.doc.setLayerThreeD(comp, layer, true, 0));
  paint();
  const Keys deep = rowKeys();
  for (const char* shown : {"transform.rotationX", "transform.rotationY"})
    EXPECT_EQ(std::count(deep.begin(), deep.end(), shown), 1) << shown;
  // Z is the partner in Position's row, never a row of its own.
  EXPECT_EQ(std::count(deep.begin(), deep.end(), "transform.positionZ"), 0);
  ASSERT_NE(rowOf("transform.position"), nullptr);
  EXPECT_EQ(rowOf("transform.position")->partner.match, "transform.positionZ");
}

TEST_F(EffectControlsTest, TransformStartsOpenAndAHeaderPressTogglesAndSelects) {
  paint();
  const EffectControlsPanel::Section* transform = section("Transform");
  ASSERT_NE(transform, nullptr);
  EXPECT_FALSE(rowKeys().empty());
  ASSERT_NE(section("Solid"), nullptr); // contents start closed
  // rfind with start position 0 can match only at the very beginning, so the result 0 means
  // "starts with transform.".
  for (const PropertyUi::Row& row : panel->rows())
    EXPECT_EQ(row.ref.match.rfind("transform.", 0), 0u) << row.ref.match;

  // Pressed right of the reset button, where the header only toggles.
  const gfx::Rect header = transform->rect;
  // click aims at the centre of this strip, which is 30 points in from the header's right edge.
  const gfx::Rect spot{header.right - 40, header.top, header.right - 20, header.bottom};
  click(spot);
  EXPECT_TRUE(rowKeys().empty());
  EXPECT_EQ(panel->selectedGroups(),
            std::vector<std::string>{std::to_string(layer) + ":transform"});

  // The section is looked up again after the click, because closing Transform moves everything
  // below it up.
  const gfx::Rect contents = section("Solid")->rect;
  click({contents.right - 40, contents.top, contents.right - 20, contents.bottom});
  EXPECT_FALSE(rowKeys().empty());
  for (const PropertyUi::Row& row : panel->rows())
    EXPECT_NE(row.ref.match.rfind("transform.", 0), 0u) << row.ref.match;
  EXPECT_EQ(panel->selectedGroups(), std::vector<std::string>{std::to_string(layer) + ":contents"});
}

TEST_F(EffectControlsTest, TransformResetIsOneStepAndIncludesHiddenRows) {
  const core::PropertyRef z{comp, layer, 0, "transform.positionZ"};
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  // The layer is flat, so Position Z has no visible row. Giving it a value anyway shows whether
  // the reset works on the whole section or just on the rows on screen.
  ASSERT_TRUE(parts.doc.setValue(z, core::Value(40.0), 0));
  ASSERT_TRUE(parts.doc.setValue(opacity, core::Value(25.0), 0));
  const std::size_t steps = parts.doc.history().size();
  paint();
  const EffectControlsPanel::Section* transform = section("Transform");
  ASSERT_NE(transform, nullptr);
  // Reset buttons of other headers are in the same list. The right one is found by position: its
  // box lies between the top and bottom edges of the Transform header.
  const auto reset = std::find_if(panel->resetTargets().begin(), panel->resetTargets().end(),
                                  [&](const EffectControlsPanel::ResetTarget& t) {
                                    return t.rect.top >= transform->rect.top &&
                                           t.rect.bottom <= transform->rect.bottom;
                                  });
  ASSERT_NE(reset, panel->resetTargets().end());
  click(reset->rect);
  // Two properties change, but the history grows by one entry, so a single undo brings both values
  // back.
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(quiet.undoLabel(), "Reset");
  EXPECT_DOUBLE_EQ(std::get<double>(parts.doc.project.findProperty(z)->value), 0.0);
  EXPECT_DOUBLE_EQ(std::get<double>(parts.doc.project.findProperty(opacity)->value), 100.0);
}

TEST_F(EffectControlsTest, ScrollIsClampedToTheContent) {
  paint();
  panel->setScroll(5000);
  paint();
  EXPECT_FLOAT_EQ(panel->scroll(), 0.0f); // a short tree fits the body

  // Twelve open copies of the grouped effect make the content taller than the panel, so there is
  // something to scroll.
  for (int i = 0; i < 12; ++i)
    panel->setEffectOpen(parts.doc.addEffect(comp, layer, "test.ecGroups"), true);
  paint();
  paint();
  // The fixed band at the top takes 34 of the 700 points, which leaves 666 for the rows. Content
  // 1000 points tall, for example, could scroll by at most 334.
  const float limit = panel->contentHeight() - (kHeight - 34);
  ASSERT_GT(limit, 0.0f);
  panel->setScroll(1e6f);
  paint();
  EXPECT_FLOAT_EQ(panel->scroll(), limit);
  // One wheel step with a positive delta scrolls 40 points back towards the top. Starting from the
  // limit, the result is not clamped.
  panel->onWheel([] {
    ui::MouseEvent e;
    e.delta = 1;
    return e;
  }());
  EXPECT_FLOAT_EQ(panel->scroll(), limit - 40);
}

TEST_F(EffectControlsTest, AClickOpensAndSelectsAnEffectAndTheFxBoxIsOneStep) {
  const core::ObjectId fx = parts.doc.addEffect(comp, layer, "test.ecA");
  paint();
  ASSERT_EQ(panel->effectHeaders().size(), 1u);
  EXPECT_TRUE(rowKeys(fx).empty()); // new effects start closed
  // Copied so that the same spot can be clicked twice. The effect's rows open below its header, so
  // the header itself stays where it was.
  const EffectControlsPanel::EffectHeader header = panel->effectHeaders()[0];
  click({header.rect.right - 60, header.rect.top + 4, header.rect.right - 50, header.rect.top + 8});
  EXPECT_EQ(rowKeys(fx), Keys{"test.ecA.amount"});
  EXPECT_EQ(panel->selectedEffects(), std::vector<core::ObjectId>{fx});
  click({header.rect.right - 60, header.rect.top + 4, header.rect.right - 50, header.rect.top + 8});
  EXPECT_TRUE(rowKeys(fx).empty());

  const std::size_t steps = parts.doc.history().size();
  // The header is read afresh for every press here, since each click repaints the panel.
  click(panel->effectHeaders()[0].fxBox);
  EXPECT_FALSE(parts.doc.project.findLayer(comp, layer)->findEffect(fx)->enabled);
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(quiet.undoLabel(), "Disable Effect");
  click(panel->effectHeaders()[0].fxBox);
  EXPECT_TRUE(parts.doc.project.findLayer(comp, layer)->findEffect(fx)->enabled);
  EXPECT_EQ(quiet.undoLabel(), "Enable Effect");

  click(panel->effectHeaders()[0].removeBox);
  EXPECT_TRUE(parts.doc.project.findLayer(comp, layer)->effects.empty());
  EXPECT_EQ(quiet.undoLabel(), "Delete Effect");
}

TEST_F(EffectControlsTest, AHeaderPressHandsAnEffectWithPictureControlsToTheViewer) {
  const core::ObjectId mask = parts.doc.addEffect(comp, layer, "tarn.rectMask");
  const core::ObjectId plain = parts.doc.addEffect(comp, layer, "test.ecA");
  ASSERT_NE(mask, 0);
  const EditTargetKey layerTarget{0, 0};
  auto pressHeader = [&](core::ObjectId effect) {
    paint();
    for (const EffectControlsPanel::EffectHeader& h : panel->effectHeaders())
      if (h.effect == effect)
        click({h.rect.right - 60, h.rect.top + 4, h.rect.right - 50, h.rect.top + 8});
  };
  struct Case {
    const char* name;
    core::ObjectId pressed;
    bool maskOn;
    EditTargetKey expected;
  };
  // The first case keeps the mask switched on while the plain effect is pressed. That shows the
  // pressed effect decides the target, not just any effect in the stack with picture controls.
  const std::vector<Case> cases = {
      {"an effect without controls", plain, true, layerTarget},
      {"the mask", mask, true, {3, mask}},
      {"the switched-off mask", mask, false, layerTarget},
  };
  for (const Case& c : cases) {
    parts.doc.setEffectEnabled(comp, layer, mask, c.maskOn);
    // Puts the target back to the layer before each press, so a case cannot pass on what the one
    // before it left behind.
    targeting.targeting.setEditTarget(layer, layerTarget);
    pressHeader(c.pressed);
    EXPECT_EQ(panel->selectedEffects(), std::vector<core::ObjectId>{c.pressed}) << c.name;
    EXPECT_EQ(targeting.targeting.editTarget(layer), c.expected) << c.name;
  }
}

TEST_F(EffectControlsTest, DraggingAnEffectHeaderReordersTheStack) {
  for (const char* id : {"test.ecA", "test.ecB", "test.ecC"})
    ASSERT_NE(parts.doc.addEffect(comp, layer, id), 0);
  paint();
  ASSERT_EQ(panel->effectHeaders().size(), 3u);
  const float x = panel->effectHeaders()[0].rect.left + 150;
  const float y = panel->effectHeaders()[0].rect.top + 13;

  // Within 4 points it is a click: nothing moves, the effect opens.
  panel->onMouseDown(at(x, y, 1));
  // A move of exactly 4 points still counts as a click, which pins the edge of the drag threshold.
  panel->onMouseMove(at(x, y + 4));
  panel->onMouseUp(at(x, y + 4, 1));
  paint();
  EXPECT_EQ(stackOrder(), (Keys{"test.ecA", "test.ecB", "test.ecC"}));
  // The click above opened the first effect. Closing them all again makes the headers sit directly
  // under one another and gives the last check, that a drag opens nothing, a known start.
  for (const EffectControlsPanel::EffectHeader& h : panel->effectHeaders())
    panel->setEffectOpen(h.effect, false);
  paint();

  const std::size_t steps = parts.doc.history().size();
  panel->onMouseDown(at(x, y, 1));
  // Just below the last header, so the nearest slot is the end of the stack.
  panel->onMouseMove(at(x, panel->effectsBottom() + 2));
  EXPECT_TRUE(panel->dragging());
  paint();
  // Slots are the gaps around the headers: three effects have slots 0 to 3, and 3 means after the
  // last one.
  EXPECT_EQ(panel->dropIndex(), 3);
  // The accent drop line at the end slot.
  {
    // The line is drawn at the lower edge of the stack. The pixel row just above that edge is
    // sampled, half way across the panel, where the line should cover it.
    const int lineRow = static_cast<int>(panel->effectsBottom() - 1);
    const auto* px = reinterpret_cast<const std::uint8_t*>(surface->pixels().row(lineRow)) +
                     static_cast<std::size_t>(kWidth / 2) * 4;
    const std::uint32_t accent = themeColour(22);
    EXPECT_NEAR(px[0], (accent >> 16) & 0xFF, 6);
    EXPECT_NEAR(px[1], (accent >> 8) & 0xFF, 6);
    EXPECT_NEAR(px[2], accent & 0xFF, 6);
  }
  panel->onMouseUp(at(x, panel->effectsBottom() + 2, 1));
  paint();
  // The slot was counted with the dragged effect still in the stack. Once the first effect is
  // taken out, slot 3 of the old order is index 2 of the new one, the end.
  EXPECT_EQ(stackOrder(), (Keys{"test.ecB", "test.ecC", "test.ecA"}));
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(quiet.undoLabel(), "Move Effect");
  for (const EffectControlsPanel::EffectHeader& h : panel->effectHeaders())
    EXPECT_FALSE(panel->isEffectOpen(h.effect)); // a drag does not toggle
}

TEST_F(EffectControlsTest, DropIndexPicksTheNearestSlotAndTheLowerOnATie) {
  for (const char* id : {"test.ecA", "test.ecB"})
    ASSERT_NE(parts.doc.addEffect(comp, layer, id), 0);
  paint();
  // Both effects are closed, so the slots lie at the first top, the second top and the bottom of
  // the stack.
  const float top0 = panel->effectHeaders()[0].rect.top, top1 = panel->effectHeaders()[1].rect.top;
  const float bottom = panel->effectsBottom();
  struct Case {
    float y;
    int slot;
  };
  // The midpoints are exact ties and go to the slot further down the screen. With tops at 100 and
  // 126, y = 113 is 13 points from both and gives slot 1. Positions beyond either end are held to
  // the first or last slot.
  const Case cases[] = {{top0 - 50, 0},
                        {top0 + 5, 0},
                        {(top0 + top1) / 2, 1},
                        {(top1 + bottom) / 2, 2},
                        {bottom + 90, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(panel->dropIndexAt(c.y), c.slot) << c.y;
  }
}

TEST_F(EffectControlsTest, GroupsNestAndARangePairIsOneTallRow) {
  const core::ObjectId fx = parts.doc.addEffect(comp, layer, "test.ecGroups");
  panel->setEffectOpen(fx, true);
  // A group's open state is kept under the effect's id, a colon and the group's path, so two
  // copies of the same effect open and close separately.
  const std::string outer = std::to_string(fx) + ":Outer";
  const std::string inner = std::to_string(fx) + ":Outer/Inner";
  paint();
  EXPECT_EQ(rowKeys(fx), (Keys{"eg.free", "eg.low"}));
  ASSERT_NE(rowOf("eg.low"), nullptr);
  panel->setOpen(outer, true);
  paint();
  EXPECT_EQ(rowKeys(fx), (Keys{"eg.free", "eg.outer", "eg.low"}));
  panel->setOpen(inner, true);
  paint();
  EXPECT_EQ(rowKeys(fx), (Keys{"eg.free", "eg.outer", "eg.inner", "eg.low"}));
  // The inner group's header only shows while the outer one is open.
  panel->setOpen(outer, false);
  paint();
  // The inner group was opened and never closed itself. Closing the outer one must still take its
  // header away.
  EXPECT_EQ(std::count_if(panel->headerToggles().begin(), panel->headerToggles().end(),
                          [&](const auto& t) { return t.key == inner; }),
            0);
  // The range pair is one 80-point row.
  const PropertyUi::Row* range = rowOf("eg.low");
  ASSERT_NE(range, nullptr);
  EXPECT_FLOAT_EQ(range->rect.height(), 80.0f);
  // The next thing painted (the shared mask group's header, 2 points
  // into its band) starts right below those 80 points: no row for the high end.
  float next = panel->effectsBottom();
  // Finds the nearest header below the range row. If there is none, the bottom of the effect stack
  // is used instead.
  for (const auto& t : panel->headerToggles())
    if (t.rect.top > range->rect.top) next = std::min(next, t.rect.top - 2);
  EXPECT_FLOAT_EQ(next - range->rect.top, 80.0f);
  const Keys keys = rowKeys(fx);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "eg.high"), 0);
}

TEST_F(EffectControlsTest, ASoundOnlyLayerHasAudioAndNoTransform) {
  core::FootageData sound;
  sound.path = dir.str() + "/tone.wav";
  sound.audio = true;
  sound.audioOnly = true;
  // Durations are counted in ticks, so this is five seconds. The footage is described by hand and
  // no sound file is written.
  sound.duration = 5 * core::kTicksPerSecond;
  const core::ObjectId item = parts.doc.importFootage("tone.wav", sound);
  parts.selection.setSelectedLayer(parts.doc.addLayer(comp, item, 0));
  ASSERT_NE(parts.selection.selectedLayer(), 0);
  paint();
  EXPECT_EQ(section("Transform"), nullptr);
  ASSERT_FALSE(panel->sections().empty());
  EXPECT_EQ(panel->sections().front().title, "Audio");
}

TEST_F(EffectControlsTest, TheTwoAndAHalfDEngineHidesGeometryAndMaterial) {
  const core::ObjectId text = parts.doc.addTextLayer(comp, "Title", "Hi", 60, 0);
  ASSERT_TRUE(parts.doc.setLayerThreeD(comp, text, true, 0));
  parts.selection.setSelectedLayer(text);
  paint();
  EXPECT_NE(section("Geometry"), nullptr);
  EXPECT_NE(section("Material"), nullptr);
  ASSERT_NE(section("Text"), nullptr);
  // The setting belongs to the composition, hence layer 0 in the reference. The text layer stays
  // three-dimensional, so it is the engine alone that makes Geometry and Material go away.
  ASSERT_TRUE(parts.doc.setValue({comp, 0, 0, "renderer.engine"}, std::int64_t{2}, 0));
  paint();
  EXPECT_EQ(section("Geometry"), nullptr);
  EXPECT_EQ(section("Material"), nullptr);
  EXPECT_NE(section("Text"), nullptr);
}

TEST_F(EffectControlsTest, PressingARowsLabelSelectsItAndCtrlAddsOrRemoves) {
  paint();
  const PropertyUi::Row* position = rowOf("transform.position");
  const PropertyUi::Row* scale = rowOf("transform.scale");
  ASSERT_NE(position, nullptr);
  ASSERT_NE(scale, nullptr);
  ASSERT_FALSE(position->boxes.empty());
  // Between the stopwatch and the first value box: the label.
  const auto label = [](const PropertyUi::Row& row) {
    return gfx::Rect{row.stopwatch.right + 8, row.rect.top + 4, row.stopwatch.right + 12,
                     row.rect.top + 8};
  };
  // Both spots are worked out before the first click, because its repaint can make the two row
  // pointers stale.
  const gfx::Rect positionLabel = label(*position), scaleLabel = label(*scale);
  click(positionLabel);
  click(scaleLabel, ui::kModCtrl);
  const core::PropertyRef p{comp, layer, 0, "transform.position"};
  const core::PropertyRef s{comp, layer, 0, "transform.scale"};
  EXPECT_EQ(panel->selectedProperties(), (std::vector<core::PropertyRef>{p, s}));
  // Ctrl on a row that is already selected takes it out, while the plain click that follows
  // replaces the whole selection.
  click(positionLabel, ui::kModCtrl);
  EXPECT_EQ(panel->selectedProperties(), (std::vector<core::PropertyRef>{s}));
  click(positionLabel);
  EXPECT_EQ(panel->selectedProperties(), (std::vector<core::PropertyRef>{p}));
  // One clear for each of the four clicks, the Ctrl ones included: selecting a property also drops
  // the window's keyframe selection.
  EXPECT_EQ(window->keyClears, 4);
  const std::optional<core::LayerPieces> pieces = quiet.windowServices().selectedPieces();
  ASSERT_TRUE(pieces.has_value());
  ASSERT_EQ(pieces->properties.size(), 1u);
  EXPECT_EQ(pieces->properties[0].property.match, "transform.position");
  // Choosing another layer drops a selection that belongs to the old one.
  parts.selection.setSelectedLayer(addLayer("Blue"));
  paint();
  EXPECT_FALSE(quiet.windowServices().selectedPieces().has_value());
}

TEST_F(EffectControlsTest, TheHeaderBandStaysWhileRowsScrollBeneathIt) {
  for (int i = 0; i < 12; ++i)
    panel->setEffectOpen(parts.doc.addEffect(comp, layer, "test.ecGroups"), true);
  paint();
  paint();
  ASSERT_GE(panel->effectHeaders().size(), 2u);
  // The right end of the band holds no text, only its fill; an effect
  // header's fill spans the full width.
  const auto sample = [&](float y) {
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(surface->pixels().row(static_cast<int>(y)));
    p += static_cast<std::size_t>(kWidth - 4) * 4;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  };
  const float headerTop = panel->effectHeaders()[1].rect.top;
  const std::uint32_t band = sample(20), header = sample(headerTop + 13);
  // If the two fills had the same colour, the comparison after scrolling would pass even with the
  // header drawn over the band.
  ASSERT_NE(band, header);
  // Scrolled so that header lies under the band's middle.
  panel->setScroll(headerTop - 10);
  paint();
  ASSERT_FLOAT_EQ(panel->effectHeaders()[1].rect.top, 10.0f);
  EXPECT_EQ(sample(20), band);
  // Below the band the rows show as they scroll.
  const float below = panel->effectHeaders()[2].rect.top + 13;
  // The third header must be clear of the band, otherwise the last check would read the band's
  // fill.
  ASSERT_GT(below, 40.0f);
  EXPECT_EQ(sample(below), header);
}

std::vector<std::string> labels(const std::vector<ui::MenuItem>& items) {
  std::vector<std::string> out;
  for (const ui::MenuItem& item : items)
    out.push_back(item.label);
  return out;
}

TEST_F(EffectControlsTest, ASectionAndOneOfItsRowsCopyThatRowOnce) {
  paint();
  const EffectControlsPanel::Section* transform = section("Transform");
  ASSERT_NE(transform, nullptr);
  // The false replaces the selection and the true on the next call adds to it, so opacity is
  // chosen twice: through its section and as a row.
  panel->selectGroup(*transform, false);
  panel->selectProperty({comp, layer, 0, "transform.opacity"}, true);
  const std::optional<core::LayerPieces> pieces = quiet.windowServices().selectedPieces();
  ASSERT_TRUE(pieces.has_value());
  Keys keys;
  for (const core::PropertyPiece& piece : pieces->properties)
    keys.push_back(piece.property.match);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "transform.opacity"), 1);
  // The section's hidden depth rows come along too.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "transform.positionZ"), 1);
  // The section's full list of properties sets the count, so equal sizes mean nothing was copied
  // twice and nothing was lost.
  EXPECT_EQ(keys.size(), transform->refs.size());
}

TEST_F(EffectControlsTest, ATextAnimatorIsCopiedWithTheContents) {
  const core::ObjectId text = parts.doc.addTextLayer(comp, "Title", "Hi", 60, 0);
  core::qta::Setup setup;
  setup.in.follower = 0;
  setup.in.params[0].on = true;
  ASSERT_GT(parts.doc.applyTextAnimator(comp, {text}, setup), 0);
  parts.selection.setSelectedLayer(text);
  paint();
  const EffectControlsPanel::Section* contents = section("Text");
  ASSERT_NE(contents, nullptr);
  panel->selectGroup(*contents, false);
  // The copy command gets its pieces through the window, so this covers the path from the panel's
  // selection to the clipboard.
  ASSERT_TRUE(keeping.copyPaste.copy());
  ASSERT_TRUE(keeping.copyPaste.clipboard().pieces().has_value());
  EXPECT_TRUE(keeping.copyPaste.clipboard().pieces()->textAnimator.has_value());
  const std::string ending = "the Text Animator";
  // Has to come before the substr: the sizes are unsigned, and a status line shorter than the
  // ending would make the subtraction wrap round to a huge start position.
  ASSERT_GE(parts.statusLine.text().size(), ending.size());
  EXPECT_EQ(parts.statusLine.text().substr(parts.statusLine.text().size() - ending.size()), ending)
      << parts.statusLine.text();
}

TEST_F(EffectControlsTest, MenusOfferCopyAllEffectsPasteAndCopyExpressionOnly) {
  paint();
  const EffectControlsPanel::Section* transform = section("Transform");
  ASSERT_NE(transform, nullptr);
  // Opens a menu with a right press 30 points in from the rect's right edge and returns its
  // entries. The list is empty if no overlay opened or the top one is not a menu.
  const auto openMenuAt = [&](const gfx::Rect& r) -> std::vector<ui::MenuItem> {
    panel->onMouseDown(at(r.right - 30, (r.top + r.bottom) / 2, 3));
    const auto& overlays = host->host.overlays();
    if (overlays.empty()) return {};
    const auto* menu = dynamic_cast<const ui::Menu*>(overlays.back().widget.get());
    // The items are copied because closing the overlay removes the menu that holds them. Their
    // actions can still be run from the copy.
    std::vector<ui::MenuItem> items = menu ? menu->items : std::vector<ui::MenuItem>{};
    host->host.closeOverlay();
    return items;
  };
  // No effects: no "Copy All Effects"; the clipboard holds no pieces: Paste is off.
  std::vector<ui::MenuItem> items = openMenuAt(transform->rect);
  EXPECT_EQ(labels(items), (Keys{"Copy", "Paste"}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[1].enabled);
  EXPECT_EQ(panel->selectedGroups(), Keys{transform->key});

  parts.doc.addEffect(comp, layer, "test.ecA");
  parts.doc.addEffect(comp, layer, "test.ecB");
  paint();
  items = openMenuAt(panel->effectHeaders()[0].rect);
  ASSERT_EQ(labels(items), (Keys{"Copy", "Copy All Effects", "Paste"}));
  items[1].action();
  ASSERT_TRUE(keeping.copyPaste.clipboard().pieces().has_value());
  // The menu was opened on the first header, yet both effects are on the clipboard: this entry
  // takes the whole stack, not the selection.
  EXPECT_EQ(keeping.copyPaste.clipboard().pieces()->effects.size(), 2u);
  EXPECT_TRUE(keeping.copyPaste.clipboard().pieces()->properties.empty());
  items = openMenuAt(panel->effectHeaders()[0].rect);
  EXPECT_TRUE(items.back().enabled);

  // A row's own entries: never "Copy All Effects"; "Copy Expression Only"
  // only for a property with an expression.
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  // Selects a different row first, so the check below shows that asking for opacity's menu moves
  // the selection to opacity.
  panel->selectProperty({comp, layer, 0, "transform.scale"}, false);
  EXPECT_EQ(labels(panel->rowMenuItems(opacity, -1)), (Keys{"Copy", "Paste"}));
  EXPECT_EQ(panel->selectedProperties(), std::vector<core::PropertyRef>{opacity});
  ASSERT_TRUE(parts.doc.setExpression(opacity, "50"));
  items = panel->rowMenuItems(opacity, -1);
  ASSERT_EQ(labels(items), (Keys{"Copy", "Copy Expression Only", "Paste"}));
  // With 0 in place of -1 the expression entry is missing, although the property now has an
  // expression.
  EXPECT_EQ(labels(panel->rowMenuItems(opacity, 0)), (Keys{"Copy", "Paste"}));
  items[1].action();
  ASSERT_TRUE(keeping.copyPaste.clipboard().pieces().has_value());
  ASSERT_EQ(keeping.copyPaste.clipboard().pieces()->expressions.size(), 1u);
  EXPECT_EQ(keeping.copyPaste.clipboard().pieces()->expressions[0].expression, "50");
  EXPECT_TRUE(keeping.copyPaste.clipboard().pieces()->effects.empty());
  // Another layer's row gets no entries.
  EXPECT_TRUE(panel->rowMenuItems({comp, layer + 1000, 0, "transform.opacity"}, -1).empty());

  // A right click on the row itself: the panel's entries start the rows' menu.
  paint();
  const PropertyUi::Row* row = rowOf("transform.opacity");
  ASSERT_NE(row, nullptr);
  items = openMenuAt(row->rect);
  const Keys own = labels(panel->rowMenuItems(opacity, -1));
  // The rows' own entries follow the panel's, so the menu must be longer. It is then cut to the
  // panel's part to compare just the start.
  ASSERT_GT(items.size(), own.size());
  items.resize(own.size());
  EXPECT_EQ(labels(items), own);
}

TEST_F(EffectControlsTest, EditTextOpensTheContentsAtTheTopWithTheTextBoxFocused) {
  const core::ObjectId text = parts.doc.addTextLayer(comp, "Title", "Hello", 60, 0);
  parts.selection.setSelectedLayer(text);
  panel->setScroll(120);
  // Goes through the window's services as a command would; PanelWindow passes it on to the panel's
  // editText.
  quiet.windowServices().editLayerText(text);
  EXPECT_EQ(window->panelsShown, std::vector<std::string>{"effectControls"});
  EXPECT_FLOAT_EQ(panel->scroll(), 0.0f);
  paint();
  EXPECT_NE(rowOf("text.source"), nullptr);
  const auto editor = panel->propertyUi().textBoxes().begin();
  ASSERT_NE(editor, panel->propertyUi().textBoxes().end());
  // The editor is cast to its base class so that both sides of the comparison are Widget pointers.
  EXPECT_EQ(host->host.focused(), static_cast<ui::Widget*>(editor->second.area));
}

TEST_F(EffectControlsTest, CharacterStylingShowsWithTheStyleToolAndIsNoSection) {
  const core::ObjectId text = parts.doc.addTextLayer(comp, "Title", "Hello", 60, 0);
  parts.selection.setSelectedLayer(text);
  const std::string key = std::to_string(text) + ":charStyling";
  // Searches afresh on each call, since the list changes with every paint. Null means that the
  // header is not shown.
  const auto toggle = [&]() -> const EffectControlsPanel::HeaderToggle* {
    for (const auto& t : panel->headerToggles())
      if (t.key == key) return &t;
    return nullptr;
  };
  paint();
  EXPECT_EQ(toggle(), nullptr);
  parts.textMarking.setMarkingText(true);
  paint();
  ASSERT_NE(toggle(), nullptr);
  for (const auto& s : panel->sections())
    EXPECT_NE(s.key, key);
  const float closedHeight = panel->contentHeight();
  const gfx::Rect header = toggle()->rect;
  click({header.right - 40, header.top, header.right - 20, header.bottom});
  // This header opens and closes but cannot be selected, unlike a section's header, whose press
  // does both.
  EXPECT_TRUE(panel->selectedGroups().empty());
  // The opened part has to add more than three 22-point lines, that is over 66 points.
  EXPECT_GT(panel->contentHeight(), closedHeight + 22 * 3);
}

TEST_F(EffectControlsTest, AnUnknownEffectIsListedWithItsNote) {
  // Written straight into the layer to imitate a project that uses a plug-in this program has no
  // definition for. It goes in before the known effect, so it is first in the stack.
  core::EffectInstance missing;
  missing.id = 9001;
  missing.effect = "ofx.org.absent";
  parts.doc.project.findLayer(comp, layer)->effects.push_back(missing);
  ASSERT_NE(parts.doc.addEffect(comp, layer, "test.ecA"), 0);
  paint();
  ASSERT_EQ(panel->effectHeaders().size(), 2u);
  EXPECT_EQ(panel->effectHeaders()[0].effect, 9001);
  // One 22-point note line between the two headers; the known one has none.
  EXPECT_FLOAT_EQ(panel->effectHeaders()[1].rect.top - panel->effectHeaders()[0].rect.bottom,
                  22.0f);
  EXPECT_FLOAT_EQ(panel->effectsBottom() - panel->effectHeaders()[1].rect.bottom, 0.0f);
}

TEST_F(EffectControlsTest, AModifierHeaderPressSelectsItAndItIsCopied) {
  const core::PropertyRef rotation{comp, layer, 0, "transform.rotation"};
  ASSERT_TRUE(parts.doc.addModifier(rotation, "shake"));
  ASSERT_TRUE(parts.doc.addModifier(rotation, "bounce"));
  paint();
  ASSERT_EQ(panel->propertyUi().modifierHeaders().size(), 2u);
  // On the header's name, away from its chevron, checkbox and cross.
  const auto nameSpot = [](const PropertyUi::ModifierHeaderHit& hit) {
    const float x = hit.checkbox.right + 30;
    return gfx::Rect{x, hit.row.top + 4, x + 2, hit.row.top + 6};
  };
  const gfx::Rect second = nameSpot(panel->propertyUi().modifierHeaders()[1]);
  click(second);
  using M = EffectControlsPanel::ModifierRef;
  EXPECT_EQ(panel->selectedModifiers(), (std::vector<M>{{rotation, 1}}));
  click(nameSpot(panel->propertyUi().modifierHeaders()[0]), ui::kModCtrl);
  // The selection keeps the order of the clicks, so modifier 1 comes before modifier 0, and the
  // copied pieces below follow the same order.
  EXPECT_EQ(panel->selectedModifiers(), (std::vector<M>{{rotation, 1}, {rotation, 0}}));
  const std::optional<core::LayerPieces> pieces = quiet.windowServices().selectedPieces();
  ASSERT_TRUE(pieces.has_value());
  ASSERT_EQ(pieces->modifiers.size(), 2u);
  EXPECT_EQ(pieces->modifiers[0].modifier.type,
            parts.doc.project.findProperty(rotation)->modifiers[1].type);
  EXPECT_NE(pieces->modifiers[0].modifier.type, pieces->modifiers[1].modifier.type);
  // Selecting a modifier does not select the property that carries it, so no keyframes or values
  // are copied along.
  EXPECT_TRUE(pieces->properties.empty());
}

TEST(PluginNotes, MissingEffectNotesFollowTheHosts) {
  // A plug-in reported with an error gets "Can't be used" and one without an error but switched
  // off gets "Turned off". An id the host does not list is not installed.
  struct Hosts final : NoPluginHosts {
    std::vector<OfxPluginEntry> ofxInstalledPlugins() const override {
      return {{"org.glow", "no GPU"}, {"org.blur", ""}};
    }
    bool ofxIsEnabled(std::string_view id) const override { return id == "org.glow"; }
    std::vector<NativeBundleEntry> qlxLoadedBundles() const override {
      // The entry with an empty name must not match other ids, even though an empty string is a
      // prefix of everything.
      return {{"warp", "bad signature"}, {"off", ""}, {"", "x"}};
    }
  } hosts;
  struct Case {
    const char* id;
    const char* note;
  };
  // The bundle name has to match as a whole: "qlx.warp.twist" belongs to warp, while
  // "qlx.warpy.fade" does not, though it begins with the same letters.
  const Case cases[] = {
      {"tarn.unknown", "Not installed. Its settings are kept."},
      {"ofx.org.glow", "Can't be used: no GPU"},
      {"ofx.org.blur", "Turned off in Developer > OFX Plug-ins. Its settings are kept."},
      {"ofx.org.absent", "Not installed. Its settings are kept."},
      {"qlx.warp.twist", "Can't be used: bad signature"},
      {"qlx.off.fade", "Turned off in Developer > Plug-ins. Its settings are kept."},
      {"qlx.warpy.fade", "Not installed. Its settings are kept."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(missingEffectNote(hosts, c.id), c.note) << c.id;
  // With no host at all every unknown effect is simply not installed.
  EXPECT_EQ(missingEffectNote(NoPluginHosts{}, "ofx.org.glow"),
            "Not installed. Its settings are kept.");
}

TEST(PluginNotes, MessagesCarryTheirKindAndErrorsAreFlagged) {
  struct Hosts final : NoPluginHosts {
    std::string ofxText, ofxKind = "Warning";
    PluginMessage ofxEffectMessage(core::ObjectId) const override { return {ofxKind, ofxText}; }
    PluginMessage qlxEffectMessage(core::ObjectId) const override { return {"Fatal", "crashed"}; }
  } hosts;
  // References into the fake host, so the text and kind can be changed between the calls below.
  std::string& ofxText = hosts.ofxText;
  std::string& ofxKind = hosts.ofxKind;
  bool error = false;
  // The native host speaks when the OpenFX host has nothing to say.
  EXPECT_EQ(pluginMessageLine(hosts, 1, &error), "Fatal: crashed");
  EXPECT_TRUE(error);
  ofxText = "slow";
  EXPECT_EQ(pluginMessageLine(hosts, 1, &error), "Warning: slow");
  // The flag was true from the call before, so this also shows that it is written on each of these
  // calls and not just set on an error.
  EXPECT_FALSE(error);
  ofxKind.clear();
  // Without a kind the text stands alone, with no colon in front.
  EXPECT_EQ(pluginMessageLine(hosts, 1, &error), "slow");
  EXPECT_EQ(pluginMessageLine(NoPluginHosts{}, 1, &error), "");
  // The prefix counts only at the start of the id; "qlx." further in does not make it a native
  // plug-in.
  EXPECT_TRUE(isNativePluginEffectId("qlx.a.b"));
  EXPECT_FALSE(isNativePluginEffectId("ofx.qlx.a"));
}

} // namespace
} // namespace tarn::app::testing
