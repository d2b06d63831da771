// The Composition, Layer and View menus over prepared application states,
// their command rows run through the shell host the dispatcher uses.
#include "app/shell/menu_model.h"
#include "app/shell/state_shell_host.h"
#include "app/state/state_fixture.h"
#include "core/model/retime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace menu_layer_test {
namespace {

using ui::MenuItem;

// Returns a pointer into `rows`, or null when no row carries the label. The pointer is good only
// while that vector lives, so a result from a temporary menu may be compared with null in the same
// expression but not kept.
const MenuItem* find(const std::vector<MenuItem>& rows, std::string_view label) {
  for (const MenuItem& row : rows)
    if (row.label == label) return &row;
  return nullptr;
}

// Throws when the row is missing, so the test fails with the label in its message instead of
// reading through null. The reference points into `rows`; on a temporary menu it lasts to the end
// of the full expression, long enough to run an action or copy a submenu.
const MenuItem& at(const std::vector<MenuItem>& rows, std::string_view label) {
  const MenuItem* row = find(rows, label);
  if (!row) throw std::runtime_error("no row " + std::string(label));
  return *row;
}

// Each test starts with the composition "Main" and a shell host that works on the same state the
// assertions read, so a row's action can be checked by its effect on the document.
class LayerMenus : public testing::StateTest {
protected:
  // The host is made here because it needs the state, which the base class has ready by now.
  // `services` only borrows it: being declared after `host`, it is destroyed first and never holds
  // a dead pointer.
  LayerMenus() {
    comp = addComp("Main");
    host = std::make_unique<StateShellHost>(*state);
    services.host = host.get();
  }

  // Builds the rows afresh from the current state. A vector fetched earlier keeps its old rows, so
  // tests call this again after a change.
  std::vector<MenuItem> menu(const char* name) { return menuItems(*state, services, name); }
  // Sets the whole selection first, then moves the selected layer to the first id given. An empty
  // list gives 0, no layer, and keeps `front()` from being called on an empty vector.
  void select(std::vector<core::ObjectId> layers) {
    state->selection().setLayerSelection(state->selection().selectedLayer(), layers);
    state->selection().setSelectedLayer(layers.empty() ? 0 : layers.front());
  }
  // Imports five seconds of footage described by hand and returns the id of the layer made from
  // it, not of the footage. With `video` false it has no size and counts as audio only; both kinds
  // carry sound.
  core::ObjectId addFootage(const std::string& name, bool video) {
    core::FootageData f;
    f.path = dir.file(name);
    f.width = video ? 64 : 0;
    f.height = video ? 64 : 0;
    f.video = video;
    f.audio = true;
    f.audioOnly = !video;
    f.duration = 5 * core::kTicksPerSecond;
    f.bitDepth = 8;
    return state->doc().addLayer(comp, state->doc().importFootage(name, f), 0);
  }

  core::ObjectId comp = 0;
  std::unique_ptr<StateShellHost> host;
  // The command rows run on the shell host; saves and fits are counted.
  struct Services final : NoMenuServices {
    ShellHost* host = nullptr;
    int saves = 0;
    int fits = 0;
    ShellHost* commandHost() override { return host; }
    void saveSettings() override { ++saves; }
    void fitCompInViewer() override { ++fits; }
  };
  Services services;
  // Bound to the counter inside `services`, so it has to be declared after it.
  int& saves = services.saves;
};

TEST_F(LayerMenus, WithoutACompositionTheNewRowsAreDisabled) {
  // Id 0 stands for no composition and takes back the one the fixture made active.
  state->navigation().setActiveComp(0);
  const std::vector<MenuItem> layer = menu("Layer");
  int newRows = 0;
  for (const MenuItem& row : layer)
    if (row.label.starts_with("New ")) {
      ++newRows;
      EXPECT_FALSE(row.enabled) << row.label;
    }
  // Without this count the loop would also pass if no label began with "New ".
  EXPECT_EQ(newRows, 5);
  const std::vector<MenuItem> composition = menu("Composition");
  EXPECT_TRUE(at(composition, "New Composition").enabled);
  EXPECT_EQ(at(composition, "New Composition").shortcut, "Ctrl+N");
  EXPECT_FALSE(at(composition, "Composition Settings\u2026").enabled);
  // Nothing selected: the layer rows are disabled or absent.
  EXPECT_FALSE(at(layer, "Rename").enabled);
  EXPECT_EQ(at(layer, "Rename").shortcut, "Enter");
  EXPECT_FALSE(at(layer, "Remove All Effects").enabled);
  // These rows are left out rather than disabled, so the test uses `find`; `at` would throw.
  EXPECT_EQ(find(layer, "Hide Layer"), nullptr);
  EXPECT_EQ(find(layer, "Adjustment Layer"), nullptr);
}

TEST_F(LayerMenus, LinkRowsFollowTheSelection) {
  const core::ObjectId a = addLayer("A"), b = addLayer("B"), c = addLayer("C");
  struct Case {
    const char* what;
    std::vector<core::ObjectId> selection;
    // Whether each row is present at all. Link Layers needs exactly two layers, so three or one
    // give neither row, and nothing is linked yet for Unlink to show.
    bool unlink, link;
  } cases[] = {
      {"two unlinked", {a, b}, false, true},
      {"three", {a, b, c}, false, false},
      {"one", {c}, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    select(k.selection);
    const std::vector<MenuItem> rows = menu("Layer");
    EXPECT_EQ(find(rows, "Unlink Picture and Sound") != nullptr, k.unlink);
    EXPECT_EQ(find(rows, "Link Layers") != nullptr, k.link);
  }
  select({a, b});
  at(menu("Layer"), "Link Layers").action();
  EXPECT_EQ(state->doc().project.findLayer(comp, a)->link, b);
  // One half of the linked pair is enough to bring up the unlink row.
  select({a});
  const std::vector<MenuItem> linked = menu("Layer");
  EXPECT_NE(find(linked, "Unlink Picture and Sound"), nullptr);
  EXPECT_EQ(find(linked, "Link Layers"), nullptr);
  at(linked, "Unlink Picture and Sound").action();
  // A link of 0 means the layer has no partner.
  EXPECT_EQ(state->doc().project.findLayer(comp, a)->link, 0);
}

TEST_F(LayerMenus, RowsByLayerKindAndPlace) {
  const core::ObjectId top = addLayer("Top"), bottom = addLayer("Bottom");
  select({top});
  std::vector<MenuItem> rows = menu("Layer");
  // Top is already in front, so it cannot move further forward.
  EXPECT_FALSE(at(rows, "Bring Layer Forward").enabled);
  EXPECT_TRUE(at(rows, "Adjustment Layer").toggle);
  EXPECT_NE(find(rows, "Hide Layer"), nullptr);
  select({bottom});
  at(menu("Layer"), "Send Layer Backward").action();
  // Index 0 is the front. Bottom starts at 1, the last of two, so sending it backward leaves it at
  // 1, and bringing it forward then takes it to 0.
  EXPECT_EQ(state->doc().project.layerIndex(comp, bottom), 1);
  at(menu("Layer"), "Bring Layer Forward").action();
  EXPECT_EQ(state->doc().project.layerIndex(comp, bottom), 0);

  // Hiding closes the menu and shows "Show Layer" next time.
  at(menu("Layer"), "Hide Layer").action();
  EXPECT_FALSE(state->doc().project.findLayer(comp, bottom)->visible);
  EXPECT_NE(find(menu("Layer"), "Show Layer"), nullptr);

  const core::ObjectId inner = addComp("Inner");
  // The nested layer belongs to the outer composition, so that one must be active when the menu is
  // built. It also gives the last check its meaning: the active composition has to change from
  // `comp` to `inner`.
  state->navigation().setActiveComp(comp);
  const core::ObjectId nested = state->doc().addLayer(comp, inner, 0);
  select({nested});
  rows = menu("Layer");
  EXPECT_NE(find(rows, "Dissolve Pre-comp"), nullptr);
  EXPECT_NE(find(rows, "Open Pre-comp"), nullptr);
  EXPECT_EQ(find(rows, "Adjustment Layer"), nullptr);
  at(rows, "Open Pre-comp").action();
  EXPECT_EQ(state->navigation().activeComp(), inner);
}

TEST_F(LayerMenus, RetimeRowsAndToggles) {
  const core::ObjectId sound = addFootage("voice.wav", false);
  select({sound});
  // The Retime row appears only once the layer has a retime effect; passing true adds one. If that
  // failed, `at` below would throw, so the test stops here.
  ASSERT_NE(state->doc().retimeEffect(comp, sound, true), 0);
  std::vector<MenuItem> retime = at(menu("Layer"), "Retime").submenu;
  ASSERT_EQ(retime.size(), 2u);
  EXPECT_EQ(retime[0].label, "Reverse");
  EXPECT_EQ(retime[0].shortcut, "Ctrl+Alt+R");
  EXPECT_EQ(retime[1].label, "Reset Speed");

  const core::ObjectId clip = addFootage("clip.mp4", true);
  select({clip});
  EXPECT_EQ(find(menu("Layer"), "Retime"), nullptr); // no retime effect yet
  ASSERT_NE(state->doc().retimeEffect(comp, clip, true), 0);
  retime = at(menu("Layer"), "Retime").submenu;
  // Footage with a picture gets one row more than sound, which puts Reverse at index 1 instead of
  // 0. The activations below rely on that place.
  ASSERT_EQ(retime.size(), 3u);
  // Chosen twice while the menu stays open, Reverse ends where it began.
  ui::Menu shown(retime);
  shown.activate(1);
  EXPECT_TRUE(core::retimeSettings(*state->doc().project.findLayer(comp, clip)).reverse);
  // The open menu updates its own check mark; the rows are not built again between the two
  // activations.
  EXPECT_TRUE(shown.items[1].checked);
  shown.activate(1);
  EXPECT_FALSE(core::retimeSettings(*state->doc().project.findLayer(comp, clip)).reverse);
}

TEST_F(LayerMenus, SplitRowsCountWordsAndLetters) {
  // "hello" is one word of five letters: splitting by words would give a single piece, so that row
  // is disabled, while splitting by letters has work to do.
  const core::ObjectId word = state->doc().addTextLayer(comp, "Word", "hello", 72, 0);
  const core::ObjectId solid = addLayer("Solid");
  // The solid in the selection does not remove the split rows; one text layer is enough.
  select({word, solid});
  std::vector<MenuItem> rows = menu("Layer");
  EXPECT_FALSE(at(rows, "Split into Words").enabled);
  EXPECT_TRUE(at(rows, "Split into Letters").enabled);
  select({solid});
  rows = menu("Layer");
  EXPECT_EQ(find(rows, "Split into Words"), nullptr);
  EXPECT_EQ(find(rows, "Split into Letters"), nullptr);

  // Remove All Effects runs through the shared action.
  ASSERT_NE(state->doc().addEffect(comp, solid, "tarn.invert"), 0);
  at(menu("Layer"), "Remove All Effects").action();
  EXPECT_TRUE(state->doc().project.findLayer(comp, solid)->effects.empty());
  // The action leaves a history entry under the row's own name, which is what the undo label can
  // show.
  EXPECT_EQ(state->doc().history().back().name, "Remove All Effects");
}

TEST_F(LayerMenus, ViewRows) {
  state->viewOptions().setResolutionAuto(true);
  std::vector<MenuItem> resolution = at(menu("View"), "Resolution").submenu;
  EXPECT_TRUE(resolution[0].checked);
  at(resolution, "Quarter").action();
  resolution = at(menu("View"), "Resolution").submenu;
  // Choosing a fixed resolution also ends the automatic one, so the check moves instead of showing
  // twice.
  EXPECT_FALSE(at(resolution, "Auto").checked);
  EXPECT_TRUE(at(resolution, "Quarter").checked);
  EXPECT_FALSE(at(resolution, "Full").checked);
  EXPECT_EQ(saves, 0); // resolution waits for the next save

  const std::vector<MenuItem> view = menu("View");
  EXPECT_EQ(at(view, "Fit Composition in Viewer").shortcut, "F");
  at(menu("View"), "Fit Composition in Viewer").action();
  EXPECT_EQ(services.fits, 1);
  // Read before the toggle, so the test holds for either default. The expected status text depends
  // on this old value: if proxies were on, the row has just turned them off and the viewer shows
  // the originals.
  const bool proxies = state->preferences().useProxies();
  at(view, "Use Proxies").action();
  EXPECT_NE(state->preferences().useProxies(), proxies);
  EXPECT_EQ(state->statusLine().text(),
            proxies ? "The viewer shows the original videos"
                    : "The viewer shows proxies where a video has one (export "
                      "always uses the originals)");
  EXPECT_EQ(saves, 1);
}

} // namespace
} // namespace menu_layer_test
} // namespace tarn::app
