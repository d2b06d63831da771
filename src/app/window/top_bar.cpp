#include "app/window/top_bar.h"

#include "app/state/app_state.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <memory>

namespace tarn::app {

const char* const kMenuTitles[7] = {"File",   "Edit",  "Composition", "View",
                                    "Window", "Tools", "Developer"};

TopBar::TopBar(AppState& appState, std::function<void(int)> onWorkspace, MenuModel model)
    : state(appState), menuItems(std::move(model)) {
  for (int i = 0; i < 7; ++i) {
    auto button = std::make_unique<ui::Button>(
        kMenuTitles[i], [this, i] { openMenu(i); }, ui::ButtonStyle::Ghost);
    menuButtons.push_back(button.get());
    addChild(std::move(button));
  }
  auto workspaces = std::make_unique<ui::Segmented>(
      std::vector<std::string>{"Standard", "3D Space", "Cut", "Custom"}, 0, std::move(onWorkspace));
  workspaceSwitch = workspaces.get();
  addChild(std::move(workspaces));
  auto render = std::make_unique<ui::Button>(
      ui::Icon::Play, "",
      [this] {
        if (state.isRendering()) {
          // The export job is not built yet: nothing runs that could be cancelled.
          return;
        }
        if (state.showPanel) state.showPanel("@render");
      },
      ui::ButtonStyle::Contrast);
  render->label = "Render";
  renderButton = render.get();
  addChild(std::move(render));
}

void TopBar::openMenu(int index) {
  if (index < 0 || index >= 7 || !menuItems || !host()) return;
  std::vector<ui::MenuItem> items = menuItems(kMenuTitles[index]);
  if (items.empty()) return;
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  const ui::Widget* root = this;
  while (root->parent)
    root = root->parent;
  menu->showBelow(menuButtons[static_cast<std::size_t>(index)]->bounds, root->bounds);
  host()->pushOverlay(std::move(menu), false);
}

void TopBar::layout() {
  const float cy = (bounds.top + bounds.bottom) / 2;
  float x = bounds.left + 152;
  for (ui::Button* title : menuButtons) {
    const float w = title->preferredWidth() - 12;
    title->setBounds({x, cy - 13, x + w, cy + 13});
    x += w + 2;
  }
  const float m = bounds.right - 10;
  const float renderWidth = renderButton->preferredWidth();
  renderButton->setBounds({m - renderWidth, cy - 16, m, cy + 16});
  const float switchRight = m - renderWidth - 12;
  workspaceSwitch->setBounds(
      {switchRight - workspaceSwitch->preferredWidth(), cy - 16, switchRight, cy + 16});
}

void TopBar::paint(ui::Painter& painter) {
  const ui::Theme& t = ui::theme();
  const float cy = (bounds.top + bounds.bottom) / 2;
  homeRect = {bounds.left + 6, cy - 14, bounds.left + 144, cy + 14};
  if (pointer.x >= homeRect.left && pointer.x < homeRect.right && pointer.y >= homeRect.top &&
      pointer.y < homeRect.bottom)
    painter.fillRoundRect(homeRect, 8, t.controlHover);
  // No brand image ships with the program: the name stands alone.
  const float x = bounds.left + 14;
  painter.drawText("Tarn Orrery", {x, bounds.top, x + 120, bounds.bottom}, ui::font_role::Semibold,
                   t.text);
  ui::Widget::paint(painter);
}

bool TopBar::onMouseDown(const ui::MouseEvent& m) {
  if (m.button != 1) return true;
  if (m.x >= homeRect.left && m.x < homeRect.right && m.y >= homeRect.top && m.y < homeRect.bottom)
    state.closeProject();
  else
    state.clearLayerSelection();
  return true;
}

void TopBar::onMouseMove(const ui::MouseEvent& m) {
  pointer = {m.x, m.y};
}

void TopBar::onHover(bool entered) {
  if (!entered) pointer = {-1, -1};
}

} // namespace tarn::app
