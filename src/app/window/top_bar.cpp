/*
 * Builds the bar's buttons once, places them from both ends towards the middle, and passes clicks
 * on to the services in PanelContext; the bar itself holds only interface state. The constructor
 * creates the children and keeps plain pointers to them, which layout, paint and the menu code
 * then share. Layout also records the assistant's status and pill, and paint lays out again when
 * that status has changed since. Presses that reach the bar itself are matched against rectangles
 * left by the last layout and paint, so those must run before a press can find the home area or
 * the stop control.
 */
#include "app/window/top_bar.h"

#include "app/state/window_services.h"
#include "app/window/start_page.h"
#include "gfx/canvas.h"
#include "media/image.h"
#include "platform/folders.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <memory>

namespace tarn::app {

namespace {

// The viewer's own tool number, unrelated to the icon numbers in kTools, where 7 is the Text tool.
constexpr int kPenTool = 7;
// The one status that adds the stop control; any other status but 0 is drawn as merely present.
constexpr int kAssistantWorking = 2;

// The indicator's text for an assistant that is there or at work.
const char* assistantText(int status) {
  return status == kAssistantWorking ? "Claude is working…" : "Claude";
}

// The icon number is also the tool's identity: runTool switches on it, so a new row needs a case
// there or its button does nothing.
struct ToolRow {
  int icon;
  const char* tooltip;
  bool gapAfter;
};
// The layer tools, left to right.
constexpr ToolRow kTools[] = {
    {7, "Text: a new text layer, ready to type (Ctrl+T)", false},
    {4, "Rectangle", false},
    {5, "Circle", false},
    {55, "Star", false},
    {6, "Polyline: draw a line in the viewer (G)", true},
    {23, "Solid (Ctrl+Y)", false},
    {30, "Adjustment Layer (Ctrl+Alt+Y)", false},
    {29, "Null Object", true},
    {31, "Camera", false},
    {32, "Light", false},
    {34, "3D Shape: Cube, Sphere, Cylinder … (3D models: drop a .glb in)", false},
    {56,
     "Polyline 3D: draw a line in the viewer, a round tube in 3D; View 3D Space to pull its points "
     "into depth",
     false},
    {52, "Particles: a 3D space full of drifting particles", false},
};

} // namespace

// Each title is both the button's label and the key handed to the menu model, so renaming one
// means changing the model too. The count 7 is repeated in the constructor's loop and in
// openMenu's bounds check.
const char* const kMenuTitles[7] = {"File",   "Edit",  "Composition", "View",
                                    "Window", "Tools", "Developer"};

TopBar::TopBar(PanelContext panelContext, std::function<void(int)> onWorkspace, MenuModel model)
    : context_(panelContext), menuItems_(std::move(model)),
      brandFolder_(platform::basePath() + "assets/brand/") {
  for (int i = 0; i < 7; ++i) {
    auto button = std::make_unique<ui::Button>(
        kMenuTitles[i], [this, i] { openMenu(i); }, ui::ButtonStyle::Ghost);
    // The plain pointer is taken before the move, since addChild takes the button over and the
    // local pointer is empty afterwards.
    menuButtons_.push_back(button.get());
    addChild(std::move(button));
  }
  for (const ToolRow& row : kTools) {
    const std::string tooltip = row.tooltip;
    const int icon = row.icon;
    auto button = std::make_unique<ui::Button>(
        static_cast<ui::Icon>(row.icon), tooltip,
        [this, icon] {
          // The check for an open composition sits in the click, not in runTool, so code calling
          // runTool directly must make it first.
          if (!context_.doc().project.findComp(context_.activeComp())) {
            context_.status().setStatus("Create or open a composition first");
            return;
          }
          runTool(icon);
        },
        ui::ButtonStyle::Toggle);
    // Rows 6 and 56 have to stay in kTools: updateToolChecks relies on both line buttons being
    // set.
    if (row.icon == 6) polylineButton_ = button.get();
    if (row.icon == 56) polyline3DButton_ = button.get();
    if (row.icon == 34) shape3DButton_ = button.get();
    tools_.push_back({button.get(), row.gapAfter});
    addChild(std::move(button));
  }
  auto workspaces = std::make_unique<ui::Segmented>(
      std::vector<std::string>{"Standard", "3D Space", "Cut", "Custom"}, 0, std::move(onWorkspace));
  workspaceSwitch_ = workspaces.get();
  addChild(std::move(workspaces));
  auto render = std::make_unique<ui::Button>(
      ui::Icon::Play, "",
      [this] {
        // What a click does is decided when it happens: during a render it cancels, otherwise it
        // opens the render panel. The label stays "Render" in both cases.
        if (context_.rendering().isRendering()) {
          context_.rendering().cancelRender();
          return;
        }
        context_.services().showPanel("@render");
      },
      ui::ButtonStyle::Contrast);
  render->label = "Render";
  renderButton_ = render.get();
  addChild(std::move(render));
}

void TopBar::runTool(int icon) {
  switch (icon) {
  case 7:
    context_.layers().addTextLayer(true);
    return;
  case 4:
    context_.layers().addShapeLayerCentred(core::LayerKind::Rectangle);
    return;
  case 5:
    context_.layers().addShapeLayerCentred(core::LayerKind::Ellipse);
    return;
  case 55:
    context_.layers().addShapeLayerCentred(core::LayerKind::Star);
    return;
  case 6:
  case 56:
    // The viewer's pen reads which of the two lines it draws.
    context_.viewerTools().setTool(kPenTool);
    context_.viewerTools().setPolyline3D(icon == 56);
    return;
  case 23:
    context_.layers().addSolid();
    return;
  case 30:
    context_.layers().addAdjustmentLayer();
    return;
  case 29:
    context_.layers().addNull();
    return;
  case 31:
    context_.layers().addCamera();
    return;
  case 32:
    context_.layers().addLight();
    return;
  case 34:
    openPrimitiveMenu();
    return;
  case 52:
    context_.layers().addParticles();
    return;
  default:
    return;
  }
}

void TopBar::openPrimitiveMenu() {
  ui::Host* h = host();
  if (!h || !shape3DButton_) return;
  auto menu = std::make_unique<ui::Menu>(context_.layers().primitiveItems());
  // Climbs to the outermost widget, because the menu is placed against the whole window area and
  // not the low strip of the bar.
  const ui::Widget* root = this;
  while (root->parent)
    root = root->parent;
  menu->showBelow(shape3DButton_->bounds, root->bounds);
  h->pushOverlay(std::move(menu), false);
}

void TopBar::openMenu(int index) {
  if (index < 0 || index >= 7 || !menuItems_ || !host()) return;
  // The items are asked for anew at each opening, so the menu shows the model's present state.
  std::vector<ui::MenuItem> items = menuItems_(kMenuTitles[index]);
  if (items.empty()) return;
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  const ui::Widget* root = this;
  while (root->parent)
    root = root->parent;
  menu->showBelow(menuButtons_[static_cast<std::size_t>(index)]->bounds, root->bounds);
  // Sliding along the bar with a menu open opens the title under the pointer.
  menu->onMoveOutside = [this, index](gfx::Point p) {
    for (std::size_t i = 0; i < menuButtons_.size(); ++i) {
      const gfx::Rect b = menuButtons_[i]->bounds;
      // Right and bottom edges are exclusive, and the open menu's own title is skipped so that it
      // isn't closed and reopened at every move.
      if (static_cast<int>(i) == index || p.x < b.left || p.x >= b.right || p.y < b.top ||
          p.y >= b.bottom)
        continue;
      host()->closeOverlay();
      openMenu(static_cast<int>(i));
      return;
    }
  };
  host()->pushOverlay(std::move(menu), false);
}

void TopBar::layout() {
  const float cy = (bounds.top + bounds.bottom) / 2;
  // Leaves 8 px after the home area, which paint ends at 144 from the left.
  float x = bounds.left + 152;
  for (ui::Button* title : menuButtons_) {
    const float w = title->preferredWidth() - 12;
    title->setBounds({x, cy - 13, x + w, cy + 13});
    x += w + 2;
  }
  const float m = bounds.right - 10;
  const float renderWidth = renderButton_->preferredWidth();
  renderButton_->setBounds({m - renderWidth, cy - 16, m, cy + 16});
  const float switchRight = m - renderWidth - 12;
  const float switchWidth = workspaceSwitch_->preferredWidth();
  workspaceSwitch_->setBounds({switchRight - switchWidth, cy - 16, switchRight, cy + 16});

  // The assistant's pill ends 10 px left of the switch; hidden without one.
  assistantState_ = context_.project().assistantStatus();
  // Emptied first, so that status 0 leaves an empty pill, which the tool placement and paint read
  // as hidden.
  assistantRect_ = {};
  if (assistantState_ != 0) {
    // The 32 is 24 px before the text for the dot and 8 after it; while working, 20 more make room
    // for the stop control.
    const float w = ui::textWidth(assistantText(assistantState_), ui::font_role::Medium) +
                    (assistantState_ == kAssistantWorking ? 52 : 32);
    const float e = switchRight - switchWidth - 10;
    assistantRect_ = {e - w, cy - 14, e, cy + 14};
  }

  // The tools: a pitch of 24 to 32 in the room left of the right group (the
  // pill included, so the tools never run under it while there is room), the
  // strip centred unless it would run into that group, then right after the
  // titles.
  x += 16;
  const float rightGroup =
      assistantRect_.isEmpty() ? switchRight - switchWidth : assistantRect_.left;
  const float n = static_cast<float>(tools_.size());
  float gaps = 0;
  for (const Tool& tool : tools_)
    gaps += tool.gapAfter ? 1 : 0;
  // With 13 tools and 2 gaps, 24 px are fixed: a room of 440 or more gives the full pitch of 32,
  // and 388 gives (388 - 24) / 13 = 28. Below 336 the pitch stays at 24 and the strip runs past
  // its room.
  const float pitch =
      std::clamp((rightGroup - 12 - x - 9 * gaps - 6) / std::max(n, 1.0f), 24.0f, 32.0f);
  const float width = n * pitch + 9 * gaps + 6;
  float start = std::max((bounds.left + bounds.right) / 2 - width / 2, x);
  if (start + width > rightGroup - 12) start = x;
  float s = start;
  for (const Tool& tool : tools_) {
    tool.button->setBounds({s + 3, cy - 13, s + 3 + pitch - 2, cy + 13});
    s += pitch + (tool.gapAfter ? 9 : 0);
  }
}

void TopBar::updateToolChecks() {
  // Checks are derived from the viewer's state at each paint, so a change of tool made elsewhere
  // shows here too.
  for (const Tool& tool : tools_)
    tool.button->checked = false;
  if (context_.viewerTools().tool() == kPenTool)
    (context_.viewerTools().polyline3D() ? polyline3DButton_ : polylineButton_)->checked = true;
}

std::pair<std::string, gfx::Rect> TopBar::hoveredTooltip() const {
  for (const Tool& tool : tools_)
    if (tool.button->isHovered()) return {tool.button->tooltip, tool.button->bounds};
  return {};
}

std::optional<gfx::Rect> TopBar::tooltipRect(const gfx::Rect& window) const {
  const ui::Host* h = host();
  if (!h || !h->overlays().empty()) return std::nullopt;
  // Only the layer tools are searched; an empty text stands for no hovered tool.
  const auto [text, button] = hoveredTooltip();
  if (text.empty()) return std::nullopt;
  const float w = ui::textWidth(text, ui::font_role::Regular) + 20;
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires. In a window from 0 to 300, a box 400 wide would have the limit -108; it becomes 8,
  // and the box starts there and overruns on the right.
  const float x = std::clamp(h->mouseX() - w / 2, window.left + 8,
                             std::max(window.left + 8, window.right - 8 - w));
  return gfx::Rect{x, button.bottom + 8, x + w, button.bottom + 34};
}

// Kept apart from paint, which doesn't call it: with the bar at 0 to 52 the box spans 47 to 73, so
// it must be drawn after the content below the bar or be covered by it.
void TopBar::paintTooltip(ui::Painter& painter, const gfx::Rect& window) const {
  const std::optional<gfx::Rect> box = tooltipRect(window);
  if (!box) return;
  painter.fillPopup(*box, 8);
  painter.drawText(hoveredTooltip().first, *box, ui::font_role::Regular, ui::theme().text,
                   ui::Align::Center);
}

gfx::ImageRef TopBar::loadBrandImage(const std::string& name) const {
  media::VideoFrame picture;
  // Folder and name are joined as they are, so the folder must end with a separator.
  if (!media::loadImage(brandFolder_ + name, picture)) return nullptr;
  return makeGpuImage(context_.startUp().gpu, picture);
}

gfx::Rect TopBar::stopRect() const {
  // Computed from the pill even when that is hidden or idle, so callers check for the working
  // status first.
  return gfx::Rect::makeXYWH(assistantRect_.right - 26, assistantRect_.top + 4, 20, 20);
}

void TopBar::paint(ui::Painter& painter) {
  const ui::Theme& t = ui::theme();
  const float cy = (bounds.top + bounds.bottom) / 2;
  // The assistant may come, go or start working between frames; laid out
  // first, so the tools' backing is drawn where the tools now are.
  if (context_.project().assistantStatus() != assistantState_) layout();
  // One attempt only: a missing picture leaves the name alone for the run.
  if (!logosLoaded_ && context_.startUp().gpu) {
    logo_ = loadBrandImage("logo.png");
    logoLight_ = loadBrandImage("logo_light.png");
    logosLoaded_ = true;
  }
  homeRect_ = {bounds.left + 6, cy - 14, bounds.left + 144, cy + 14};
  if (homeRect_.contains(pointer_)) painter.fillRoundRect(homeRect_, 8, t.controlHover);
  float x = bounds.left + 14;
  // The light appearance falls back to the other logo when its own is missing; with neither, the
  // name moves left into the logo's place.
  const gfx::ImageRef& mark = ui::isLight() && logoLight_ ? logoLight_ : logo_;
  if (mark) {
    // Height is fixed at 20 and the width follows the picture's proportions: 60×40 is drawn 30
    // wide.
    const float w = 20.0f * static_cast<float>(mark->width()) / static_cast<float>(mark->height());
    painter.canvas().drawImageRect(
        mark, {0, 0, static_cast<float>(mark->width()), static_cast<float>(mark->height())},
        {x, cy - 10, x + w, cy + 10}, gfx::SamplingOptions::mipmapped());
    x += w + 7;
  }
  painter.drawText("Tarn Orrery", {x, bounds.top, x + 120, bounds.bottom}, ui::font_role::Semibold,
                   t.text);
  if (!tools_.empty()) {
    const gfx::Rect first = tools_.front().button->bounds, last = tools_.back().button->bounds;
    painter.fillRoundRect({first.left - 3, first.top - 3, last.right + 3, last.bottom + 3}, 10,
                          t.raised);
    for (std::size_t i = 0; i + 1 < tools_.size(); ++i)
      if (tools_[i].gapAfter) {
        // Buttons on either side of a gap are 11 px apart, so the 1 px line has 5 px on each side.
        const gfx::Rect b = tools_[i].button->bounds;
        painter.fillRect({b.right + 5, b.top + 6, b.right + 6, b.bottom - 6}, t.hairline);
      }
  }
  if (!assistantRect_.isEmpty()) {
    const gfx::Rect pill = assistantRect_;
    const bool working = assistantState_ == kAssistantWorking;
    painter.fillRoundRect(pill, pill.height() / 2, t.raised);
    painter.fillCircle(pill.left + 14, (pill.top + pill.bottom) / 2, 3.5f,
                       working ? t.accent : t.text3);
    painter.drawText(assistantText(assistantState_),
                     {pill.left + 24, pill.top, pill.right - 8, pill.bottom}, ui::font_role::Medium,
                     t.text);
    if (working) {
      const gfx::Rect stop = stopRect();
      if (stop.contains(pointer_)) painter.fillRoundRect(stop, 10, t.controlHover);
      ui::drawIcon(painter, ui::Icon::Close, stop, t.text2, 12);
    }
  }
  // Checks are set before the children are painted, so the buttons show this frame's tool; the
  // children come last, over the backing drawn above.
  updateToolChecks();
  ui::Widget::paint(painter);
}

bool TopBar::onMouseDown(const ui::MouseEvent& m) {
  // Other buttons are consumed without effect.
  if (m.button != 1) return true;
  const gfx::Point p{m.x, m.y};
  // The order matters: the stop control lies inside the pill and is tested before it. A press
  // elsewhere on the pill does nothing and keeps the layer selection.
  if (homeRect_.contains(p))
    context_.project().closeProject();
  else if (assistantState_ == kAssistantWorking && stopRect().contains(p))
    context_.project().stopAssistant();
  else if (!assistantRect_.contains(p))
    context_.selecting().clearLayerSelection();
  return true;
}

void TopBar::onMouseMove(const ui::MouseEvent& m) {
  pointer_ = {m.x, m.y};
}

void TopBar::onHover(bool entered) {
  // Moves the remembered pointer off the bar, or the home area or stop control would stay
  // highlighted after the mouse has left.
  if (!entered) pointer_ = {-1, -1};
}

} // namespace tarn::app
