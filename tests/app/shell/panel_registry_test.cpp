// A panel added through the panel table alone: the window docks it, a
// workspace shows it in its group's column, the Window menu lists it with
// its group and the dock paints it.
#include "app/shell/menu_model.h"
#include "app/window/main_window.h"
#include "app/window/panel_registry.h"
#include "app/window/window_state.h"
#include "core/base/clock.h"
#include "gfx/surface.h"
#include "temp_folder.h"
#include "ui/control_fixture.h"
#include "ui/fake_window.h"
#include "ui/host.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace panel_registry_test {
namespace {

constexpr std::uint32_t kSwatch = 0xFF40C040;

// Fills its bounds with one colour, so its paint is easy to find.
class SwatchPanel final : public ui::Panel {
public:
  explicit SwatchPanel(AppState&) : ui::Panel("swatch", "Swatch") {}
  void paint(ui::Painter& painter) override { painter.fillRect(bounds, kSwatch); }
};

class PanelRegistryTest : public ::testing::Test {
protected:
  PanelRegistryTest() {
    state = testing::makeWindowState(clock, dir.str());
    EXPECT_TRUE(panels.add({"swatch", "Swatch",
                            [](PanelSite& site) -> std::unique_ptr<ui::Panel> {
                              return std::make_unique<SwatchPanel>(site.state);
                            },
                            3, 5, workspaceBit(Standard) | workspaceBit(Custom), false}));
  }

  MainWindow& attached() {
    auto owned = std::make_unique<MainWindow>(*state, dir.path() / "data" / "layout.json", nullptr,
                                              nullptr, panels);
    MainWindow& window = *owned;
    host.setRoot(std::move(owned));
    host.resize(1440, 900);
    return window;
  }

  // The program's panels and the test's own.
  PanelTable panels = builtInPanels();
  tarn::testing::TempDir dir;
  core::ManualClock clock{10};
  std::unique_ptr<AppState> state;
  ui::testing::FakeWindow fakeWindow;
  ui::Host host{&fakeWindow};
};

TEST_F(PanelRegistryTest, ARegisteredPanelIsDockedListedAndPainted) {
  MainWindow& window = attached();
  ui::Panel* swatch = window.dock()->findPanel("swatch");
  ASSERT_NE(swatch, nullptr);
  EXPECT_EQ(swatch->title, "Swatch");
  EXPECT_NE(dynamic_cast<SwatchPanel*>(swatch), nullptr);

  // Standard shows it as a tab beside the effects; 3D Space leaves it out.
  ASSERT_TRUE(window.isPanelShown("swatch"));
  EXPECT_EQ(window.dock()->nodeOf(swatch),
            window.dock()->nodeOf(window.dock()->findPanel("effects")));
  window.setWorkspace(Space3D);
  EXPECT_FALSE(window.isPanelShown("swatch"));
  window.setWorkspace(Standard);
  ASSERT_TRUE(window.isPanelShown("swatch"));

  struct Shown final : NoMenuServices {
    explicit Shown(MainWindow& w) : window(w) {}
    MainWindow& window;
    bool isPanelShown(const std::string& id) override { return window.isPanelShown(id); }
    const PanelTable& panels() override { return window.panels(); }
  } services(window);
  bool found = false;
  for (const ui::MenuItem& row : menuItems(*state, services, "Window"))
    if (row.label == "Effects / Swatch") {
      found = true;
      EXPECT_TRUE(row.checked);
    }
  EXPECT_TRUE(found);

  window.dock()->activate(swatch);
  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  host.paint(surface->canvas(), 1);
  surface->canvas().flush();
  ASSERT_FALSE(swatch->bounds.isEmpty());
  const int x = static_cast<int>((swatch->bounds.left + swatch->bounds.right) / 2);
  const int y = static_cast<int>((swatch->bounds.top + swatch->bounds.bottom) / 2);
  EXPECT_TRUE(ui::testing::near(ui::testing::pixelAt(*surface, x, y), kSwatch))
      << std::hex << ui::testing::pixelAt(*surface, x, y);
}

TEST_F(PanelRegistryTest, RowsNeedAnIdAndTakeTheirPlaceInTheirGroup) {
  EXPECT_FALSE(panels.add({}));
  EXPECT_FALSE(panels.remove("no-such-panel"));
  EXPECT_EQ(panelGroups(panels, false).back(), (std::vector<std::string>{"effects", "swatch"}));
  EXPECT_EQ(panelGroups(panels, true).back(),
            (std::vector<std::string>{"effects", "pluginConsole", "swatch"}));
  // Adding an id again replaces its row in place.
  PanelRow again = *panels.find("swatch");
  again.title = "Colour Swatch";
  again.placeInGroup = -1;
  ASSERT_TRUE(panels.add(again));
  EXPECT_EQ(panels.rows().back().title, "Colour Swatch");
  EXPECT_EQ(panelGroups(panels, true).back(),
            (std::vector<std::string>{"swatch", "effects", "pluginConsole"}));
  // Another window's table is its own: the program's panels hold no swatch.
  EXPECT_EQ(builtInPanels().find("swatch"), nullptr);
  ASSERT_TRUE(panels.remove("swatch"));
  EXPECT_EQ(panels.find("swatch"), nullptr);
}

} // namespace
} // namespace panel_registry_test
} // namespace tarn::app
