// The Effects browser on a headless host: grouping, search, collapsing,
// applying by a double press and by dropping onto a layer.
#include "app/loose_groups.h"
#include "app/panels/effects_panel.h"
#include "app/panels/plugin_notes.h"
#include "app/properties/property_ui.h"
#include "app/recording_window.h"
#include "core/model/effect_def.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

// Drives an EffectsPanel with hand-made mouse and wheel events and checks the rows it lists, the
// pixels it draws and what its presses do to the document. The fixture registers test effects,
// builds the panel and paints it once; a test then changes something, paints again and reads the
// panel's hit rows. Those rows also supply the press positions. The effect catalogue outlives a
// single test, while the panel, surface and layers are made anew by SetUp.
void registerBrowseEffects() {
  // SetUp runs for each test but the catalogue lasts for the whole process, so a static local
  // keeps the four effects from being added again.
  static const bool once = [] {
    std::vector<core::EffectDef> defs;
    const auto def = [&](const char* match, const char* name, const char* category) {
      core::EffectDef d;
      d.match = match;
      d.name = name;
      d.category = category;
      d.params.push_back(core::sliderParam(std::string(match) + ".amount", "Amount", 1, 0, 10, 1));
      defs.push_back(std::move(d));
    };
    // The sub-category's effect goes in first, so a list that merely kept registration order would
    // put Zed Two ahead of Zed One. The two Twins share a name but differ in match and category.
    def("test.zedDeep", "Zed Two", "Zz Browse/Deep");
    def("test.zedOne", "Zed One", "Zz Browse");
    def("test.twinA", "Twin", "Zz Browse");
    def("test.twinB", "Twin", "Zz Other");
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

class EffectsPanelTest : public LooseGroupsTest {
protected:
  // The base comes first because the panel is built from its context. The closing paint gives a
  // test rows it can read at once.
  void SetUp() override {
    LooseGroupsTest::SetUp();
    registerBrowseEffects();
    host = std::make_unique<ui::testing::ControlFixture>(kWidth, kHeight);
    panel = host->add(std::make_unique<EffectsPanel>(context), {0, 0, 320, kHeight});
    panel->layout();
    surface = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                 gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    comp = addComp("Main");
    a = addLayer("A");
    b = addLayer("B");
    paint();
  }
  // Removes the host that a test may have installed, so its disabled effects do not carry over
  // into the next test.
  void TearDown() override {
    setPluginHosts(nullptr);
    LooseGroupsTest::TearDown();
  }

  void paint() {
    surface->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
  }
  void query(const std::string& text) {
    panel->search()->setText(text);
    paint();
  }
  // Header keys and effect names in paint order, headers marked with '#'.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const EffectsPanel::HitRow& r : panel->hitRows())
      out.push_back(r.entry ? r.entry->name : "#" + r.key);
    return out;
  }
  // Cuts out one top-level group, up to the next header without a slash. For Zz Browse the header
  // #Zz Browse/Deep stays in and #Zz Other ends the slice. An unlisted header gives an empty
  // result.
  std::vector<std::string> rowsFrom(const std::string& header) const {
    std::vector<std::string> all = rows();
    const auto at = std::find(all.begin(), all.end(), "#" + header);
    if (at == all.end()) return {};
    std::vector<std::string> out(at, all.end());
    const auto next = std::find_if(out.begin() + 1, out.end(), [](const std::string& s) {
      return s.starts_with("#") && s.find('/') == std::string::npos;
    });
    out.erase(next, out.end());
    return out;
  }
  // Finds the nth row of that name, counting from 0. The counter drops only on a name match
  // because && stops early, so row("Twin", 1) passes over one Twin and returns the second. Fetch
  // the pointer again after a paint.
  const EffectsPanel::HitRow* row(const std::string& name, int nth = 0) const {
    for (const EffectsPanel::HitRow& r : panel->hitRows())
      if ((r.entry ? r.entry->name : "#" + r.key) == name && nth-- == 0) return &r;
    return nullptr;
  }
  ui::MouseEvent at(const gfx::Rect& r, int clicks = 1) const {
    ui::MouseEvent e;
    e.x = r.left + 40;
    e.y = (r.top + r.bottom) / 2;
    e.button = 1;
    e.clicks = clicks;
    return e;
  }
  // Coordinates are cut to whole pixels and each pixel takes four bytes, red first. The result is
  // 0xFFRRGGBB: alpha is forced to opaque, so comparisons see colour alone.
  std::uint32_t pixel(float x, float y) {
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(surface->pixels().row(static_cast<int>(y))) +
        static_cast<std::size_t>(x) * 4;
    return 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
  std::size_t effectsOn(core::ObjectId layer) const {
    return parts.doc.project.findLayer(comp, layer)->effects.size();
  }

  static constexpr float kWidth = 900, kHeight = 4000;
  std::unique_ptr<ui::testing::ControlFixture> host;
  EffectsPanel* panel = nullptr;
  gfx::SurfaceRef surface;
  core::ObjectId comp = 0, a = 0, b = 0;
};

TEST_F(EffectsPanelTest, AnEmptyQueryListsEveryCategoryInCatalogueOrder) {
  std::vector<std::string> expected;
  for (const core::EffectDef& d : core::effectDefs()) {
    // Without a slash, find returns npos and substr keeps the whole string; Zz Browse/Deep is cut
    // to Zz Browse. Reading the live catalogue keeps the test true when effects are added.
    const std::string top = d.category.substr(0, d.category.find('/'));
    if (std::find(expected.begin(), expected.end(), top) == expected.end()) expected.push_back(top);
  }
  std::vector<std::string> headers;
  std::size_t effects = 0;
  for (const EffectsPanel::HitRow& r : panel->hitRows()) {
    if (r.entry)
      ++effects;
    else if (r.key.find('/') == std::string::npos)
      headers.push_back(r.key);
  }
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(effects, core::effectDefs().size());
  // Direct effects first, then the sub-category with its own.
  EXPECT_EQ(rowsFrom("Zz Browse"), (std::vector<std::string>{"#Zz Browse", "Zed One", "Twin",
                                                             "#Zz Browse/Deep", "Zed Two"}));
  // Headers and effects are equally tall, 28 points, so the five rows of Zz Browse account for
  // 140.
  EXPECT_FLOAT_EQ(panel->contentHeight(), 28.0f * static_cast<float>(panel->hitRows().size()));
}

TEST_F(EffectsPanelTest, SearchIgnoresCaseAndOpensEveryGroup) {
  // Two groups are closed beforehand, one of them holding the effect that the last query looks
  // for, so the search has to show rows inside closed groups.
  panel->toggleGroup("Blur & Sharpen");
  panel->toggleGroup("Zz Browse");
  ASSERT_EQ(panel->collapsed().size(), 2u);
  query("blur");
  const std::vector<std::string> lower = rows();
  ASSERT_FALSE(lower.empty());
  for (const EffectsPanel::HitRow& r : panel->hitRows()) {
    if (!r.entry) continue;
    // The bar keeps a match from running across the end of the name into the category.
    std::string text = r.entry->name + "|" + r.entry->category;
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    EXPECT_NE(text.find("blur"), std::string::npos) << text;
  }
  EXPECT_NE(std::find(lower.begin(), lower.end(), "Gaussian Blur"), lower.end());
  query("Blur");
  EXPECT_EQ(rows(), lower);
  query("BLUR");
  EXPECT_EQ(rows(), lower);
  // The category path matches as well: "deep" finds the sub-category's effect.
  query("deep");
  EXPECT_EQ(rows(), (std::vector<std::string>{"#Zz Browse", "#Zz Browse/Deep", "Zed Two"}));
}

TEST_F(EffectsPanelTest, NoMatchEmptiesTheListAndTheScroll) {
  panel->scrollTo(300);
  query("no effect is called this");
  EXPECT_TRUE(panel->hitRows().empty());
  EXPECT_FLOAT_EQ(panel->contentHeight(), 0);
  EXPECT_FLOAT_EQ(panel->scroll(), 0);
}

TEST_F(EffectsPanelTest, CollapsingACategoryOrASubCategory) {
  ASSERT_NE(row("#Zz Browse/Deep"), nullptr);
  EXPECT_TRUE(panel->onMouseDown(at(row("#Zz Browse/Deep")->rect)));
  paint();
  EXPECT_EQ(rowsFrom("Zz Browse"),
            (std::vector<std::string>{"#Zz Browse", "Zed One", "Twin", "#Zz Browse/Deep"}));
  EXPECT_TRUE(panel->onMouseDown(at(row("#Zz Browse")->rect)));
  paint();
  EXPECT_EQ(rowsFrom("Zz Browse"), std::vector<std::string>{"#Zz Browse"});
  EXPECT_TRUE(panel->onMouseDown(at(row("#Zz Browse")->rect)));
  paint();
  EXPECT_EQ(rowsFrom("Zz Browse").size(), 4u); // the sub-category stays closed
}

TEST_F(EffectsPanelTest, RowsOfOneNameAreHighlightedTogether) {
  // Brought into the list area: rows past its end are laid out, not drawn.
  panel->scrollTo(row("Zed One")->rect.top - 100);
  paint();
  // The press lands on the Twin in Zz Browse; the one in Zz Other is not touched.
  ASSERT_TRUE(panel->onMouseDown(at(row("Twin", 0)->rect)));
  paint();
  // The selection tint lies over the panel's ground in both rows alike.
  const EffectsPanel::HitRow* other = row("Zed One");
  ASSERT_NE(other, nullptr);
  const std::uint32_t ground = pixel(other->rect.left + 12, other->rect.top + 4);
  const auto sum = [](std::uint32_t c) {
    return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
  };
  std::uint32_t first = 0;
  for (int nth : {0, 1}) {
    const EffectsPanel::HitRow* r = row("Twin", nth);
    ASSERT_NE(r, nullptr);
    const std::uint32_t p = pixel(r->rect.left + 12, r->rect.top + 4);
    // The margin applies to the three channels added together: the tinted row must be lighter than
    // the ground by more than 6.
    EXPECT_GT(sum(p), sum(ground) + 6) << nth;
    if (nth == 0) first = p;
    EXPECT_EQ(p, first);
  }
}

TEST_F(EffectsPanelTest, ADoublePressAppliesOnce) {
  context.selecting().selectLayer(a, false, false);
  const std::size_t steps = parts.doc.history().size();
  const gfx::Rect r = row("Zed One")->rect;
  EXPECT_TRUE(panel->onMouseDown(at(r, 1)));
  panel->onMouseUp(at(r));
  // A double press arrives as two full presses. The first carries clicks 1 and must not apply, or
  // layer A would end up with two effects.
  EXPECT_TRUE(panel->onMouseDown(at(r, 2)));
  panel->onMouseUp(at(r));
  EXPECT_EQ(effectsOn(a), 1u);
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Add Effect");
  EXPECT_FALSE(parts.effectDrag.active());
}

TEST_F(EffectsPanelTest, ADropAppliesToTheLayerUnderItOrSaysWhereToDrop) {
  // The first drop lands on layer B's row.
  testing::RecordingWindow window(quiet.windowSlot());
  // The recording window reports this layer for the drop point, so no Timeline or Viewer is
  // needed.
  window.effectLayer = b;
  const gfx::Rect r = row("Zed One")->rect;
  ASSERT_TRUE(panel->onMouseDown(at(r)));
  // The press was at left + 40, so this is 3 points away.
  panel->onMouseMove({.x = r.left + 43, .y = (r.top + r.bottom) / 2}); // within 5 points
  EXPECT_FALSE(parts.effectDrag.active());
  panel->onMouseMove({.x = 600, .y = 100});
  ASSERT_TRUE(parts.effectDrag.active());
  EXPECT_EQ(parts.effectDrag.carried().effect, "test.zedOne");
  EXPECT_EQ(parts.effectDrag.carried().name, "Zed One");
  panel->onMouseMove({.x = 640, .y = 120});
  EXPECT_FLOAT_EQ(parts.effectDrag.position().x, 640);
  panel->onMouseUp({.x = 640, .y = 120});
  ASSERT_FALSE(window.effectPoints.empty());
  EXPECT_EQ(window.effectPoints.back(), (gfx::Point{640, 120})) << "asked where it was let go";
  EXPECT_EQ(effectsOn(b), 1u);
  EXPECT_EQ(parts.selection.selectedLayer(), b);
  EXPECT_FALSE(parts.effectDrag.active());
  EXPECT_EQ(panel->pressed(), nullptr);

  // The second on no layer.
  window.effectLayer = 0;
  ASSERT_TRUE(panel->onMouseDown(at(r)));
  panel->onMouseMove({.x = 100, .y = 500});
  panel->onMouseUp({.x = 100, .y = 500});
  EXPECT_EQ(parts.statusLine.text(), "Drop the effect on a layer (Timeline or Viewer)");
  EXPECT_EQ(effectsOn(a) + effectsOn(b), 1u);
}

TEST_F(EffectsPanelTest, TheHelpLineShortensAt290Points) {
  EXPECT_EQ(EffectsPanel::helpText(291), "Double-click or drag onto a layer");
  EXPECT_EQ(EffectsPanel::helpText(290), "Double-click or drag");
}

TEST_F(EffectsPanelTest, RowsAddedAtRunTimeAppearAndTurnedOffPluginsVanish) {
  const EffectsPanel::HitRow* r = row("Zed One");
  ASSERT_TRUE(panel->onMouseDown(at(r->rect)));
  ASSERT_NE(panel->pressed(), nullptr);
  core::EffectDef late;
  late.match = "test.lateRow";
  late.name = "Late Row";
  late.category = "Zz Late";
  late.params.push_back(core::sliderParam("test.lateRow.amount", "Amount", 1, 0, 10, 1));
  std::vector<core::EffectDef> defs;
  defs.push_back(std::move(late));
  // This effect stays in the catalogue for tests that run later in the process; they must count
  // from effectDefs() or look at a single group rather than expect fixed totals.
  core::addEffectDefs(std::move(defs));
  paint();
  EXPECT_EQ(panel->pressed(), nullptr); // no drag from the old list
  EXPECT_EQ(rowsFrom("Zz Late"), (std::vector<std::string>{"#Zz Late", "Late Row"}));
  struct LateRowOff final : NoPluginHosts {
    bool ofxIsEffectDisabled(std::string_view id) const override { return id == "test.lateRow"; }
  };
  // Static, because the installed pointer stays in place until TearDown, after the test body's
  // locals are gone.
  static const LateRowOff off;
  setPluginHosts(&off);
  paint();
  // The header goes too: rowsFrom returns an empty list only when the header is missing.
  EXPECT_TRUE(rowsFrom("Zz Late").empty());
}

TEST_F(EffectsPanelTest, TheWheelScrollsWithinTheList) {
  ASSERT_NO_FATAL_FAILURE(panel->setBounds({0, 0, 320, 400}));
  paint();
  // Of the 400 points, 86 are not available to the list, leaving 314; the furthest scroll brings
  // the end of the content to the bottom.
  const float limit = panel->contentHeight() - (400 - 86);
  ASSERT_GT(limit, 0);
  EXPECT_TRUE(panel->onWheel({.delta = -3}));
  // Three units down give 120 points, 40 for each.
  EXPECT_FLOAT_EQ(panel->scroll(), 120);
  // These ask for 24000 points more, so the scroll is held at the limit.
  for (int i = 0; i < 200; ++i)
    panel->onWheel({.delta = -3});
  EXPECT_FLOAT_EQ(panel->scroll(), limit);
  panel->onWheel({.delta = 1000});
  EXPECT_FLOAT_EQ(panel->scroll(), 0);
}

} // namespace
} // namespace tarn::app::testing
