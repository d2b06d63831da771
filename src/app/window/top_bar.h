#pragma once
// The strip across the top of the main window: the logo and product name (a
// press there closes the project), the seven menu titles, the layer tools,
// the assistant indicator, the workspace switch and the Render button. A
// press on its empty part clears the layer selection.
#include "app/state/panel_context.h"
#include "gfx/image.h"
#include "ui/button.h"
#include "ui/menu.h"
#include "ui/segmented.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app {

// The bar's height in the window.
inline constexpr float kTopBarHeight = 52;

class TopBar final : public ui::Widget {
public:
  using MenuModel = std::function<std::vector<ui::MenuItem>(const std::string& menu)>;

  TopBar(PanelContext context, std::function<void(int)> onWorkspace, MenuModel menuItems);

  // Opens the title's menu below it; a menu without items opens nothing.
  void openMenu(int index);
  // The 3D Shape tool's menu of primitives, below its button.
  void openPrimitiveMenu();
  // What the tool with this icon does once a composition is open.
  void runTool(int icon);

  // Checks the line tool the pen draws with, and no other; run by paint.
  void updateToolChecks();
  // The tooltip of the hovered tool and its button's bounds; empty when none.
  std::pair<std::string, gfx::Rect> hoveredTooltip() const;
  // Where the hovered tool's tooltip goes: under the button, centred on the
  // pointer and kept 8 px inside the window. None without a hovered tool or
  // while a menu or dialog is open.
  std::optional<gfx::Rect> tooltipRect(const gfx::Rect& window) const;
  void paintTooltip(ui::Painter& painter, const gfx::Rect& window) const;
  // The brand picture of that name in brandFolder, ready to draw; null when
  // it cannot be read or there is no GPU context.
  gfx::ImageRef loadBrandImage(const std::string& name) const;
  // The assistant's stop control, at the right end of the pill.
  gfx::Rect stopRect() const;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& m) override;
  void onMouseMove(const ui::MouseEvent& m) override;
  void onHover(bool entered) override;

  struct Tool {
    ui::Button* button = nullptr;
    bool gapAfter = false;
  };

  const std::vector<ui::Button*>& menuButtons() const { return menuButtons_; }
  const std::vector<Tool>& tools() const { return tools_; }
  ui::Button* polylineButton() const { return polylineButton_; }
  ui::Button* polyline3DButton() const { return polyline3DButton_; }
  ui::Button* shape3DButton() const { return shape3DButton_; }
  ui::Segmented* workspaceSwitch() const { return workspaceSwitch_; }
  ui::Button* renderButton() const { return renderButton_; }
  const gfx::ImageRef& logo() const { return logo_; }
  const gfx::ImageRef& logoLight() const { return logoLight_; }
  bool logosLoaded() const { return logosLoaded_; }
  // Where the logos are read from at the first paint with a GPU context;
  // the program's "assets/brand/" unless told otherwise before then.
  void readLogosFrom(std::string folder) { brandFolder_ = std::move(folder); }
  gfx::Rect assistantRect() const { return assistantRect_; }

private:
  PanelContext context_;
  std::vector<ui::Button*> menuButtons_;
  // The layer tools in strip order; a gap and a line follow those with gapAfter.
  std::vector<Tool> tools_;
  ui::Button* polylineButton_ = nullptr;
  ui::Button* polyline3DButton_ = nullptr;
  ui::Button* shape3DButton_ = nullptr;
  ui::Segmented* workspaceSwitch_ = nullptr;
  ui::Button* renderButton_ = nullptr;
  MenuModel menuItems_;
  // The logos for the dark and the light appearance; read once, at the
  // first paint with a GPU context, from the program's "assets/brand/".
  gfx::ImageRef logo_;
  gfx::ImageRef logoLight_;
  bool logosLoaded_ = false;
  std::string brandFolder_;
  gfx::Rect homeRect_{};
  gfx::Point pointer_{-1, -1};
  // The assistant's status at the last layout (0 none, 1 present, 2
  // working) and its pill, empty while hidden.
  int assistantState_ = 0;
  gfx::Rect assistantRect_{};
};

// The menu titles, in bar order.
extern const char* const kMenuTitles[7];

} // namespace tarn::app
