/*
 * Fills the window with one dock area holding three empty panels, and paints a plain background
 * below it and the move guide above it. The constructor adds the panels before it loads the
 * layout, which refers to them by id.
 */
#include "app/shell/placeholder_window.h"

#include "ui/painter.h"
#include "ui/theme.h"

#include <memory>

namespace tarn::app {

// The outer split gives 0.6 to project and viewer together and 0.4 to the timeline; project takes
// 0.28 of its part.
const char* const kFirstLayout =
    R"({"root":{"children":[{"children":[{"active":0,"tabs":["project"]},{"active":0,"tabs":["viewer"]}],"ratios":[0.2800000011920929,0.7200000286102295],"split":"h"},{"active":0,"tabs":["timeline"]}],"ratios":[0.6000000238418579,0.4000000059604645],"split":"v"},"version":1})";

PlaceholderWindow::PlaceholderWindow(ShellHost& state) {
  auto dock = std::make_unique<ui::DockArea>();
  dock_ = dock.get();
  addChild(std::move(dock));
  dock_->addPanel(std::make_unique<ui::Panel>("project", "Project"));
  dock_->addPanel(std::make_unique<ui::Panel>("viewer", "Viewer"));
  dock_->addPanel(std::make_unique<ui::Panel>("timeline", "Timeline"));
  dock_->loadLayout(kFirstLayout);
  dock_->canClose = [](const ui::Panel* panel) {
    return panel && panel->id != "viewer" && panel->id != "timeline";
  };
  // rfind from position 0 can match only at the start, so this is a prefix test.
  dock_->canGroup = [](const ui::Panel* panel) { return panel && panel->id.rfind("ext:", 0) == 0; };
  // The callback holds the state by reference, so the state must outlive the dock area.
  dock_->onLockedDrag = [&state] {
    state.status().setStatus("Panels can be moved in the Custom workspace (top right: Custom)");
  };
}

void PlaceholderWindow::layout() {
  dock_->setBounds(bounds);
}

void PlaceholderWindow::paint(ui::Painter& painter) {
  // Every frame paints the whole window: the surface keeps the last frame.
  painter.fillRect(bounds, ui::theme().window);
  ShellWindow::paint(painter);
}

void PlaceholderWindow::paintOverlays(ui::Painter& painter) {
  dock_->paintMoveGuide(painter);
}

} // namespace tarn::app
