#pragma once
// A dock area as the root of a host over a fake window, with panels whose
// header behaviour each test sets, and a short text form of the dock tree.
#include "fake_window.h"
#include "ui/dock_area.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui_fonts_dir.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tarn::ui::testing {

struct TestPanel : Panel {
  TestPanel(std::string id, std::string title) : Panel(std::move(id), std::move(title)) {}

  bool fills = false;
  bool drawsHeader = false;
  float minimum = 0; // its minimumWidth
  bool takesHeaderPress = false;
  float reserve = 0;
  int headerPaints = 0;
  int headerPresses = 0;
  int headerHovers = 0;
  int contentPresses = 0;
  std::uint32_t content = 0; // painted over the whole of its bounds
  int paints = 0;

  void paint(Painter& painter) override {
    ++paints;
    painter.fillRect(bounds, content);
  }
  bool fillsNode() const override { return fills; }
  float minimumWidth() const override { return minimum; }
  float headerReserve() const override { return reserve; }
  bool paintHeader(Painter&, const gfx::Rect&) override {
    ++headerPaints;
    return drawsHeader;
  }
  bool headerMouseDown(const MouseEvent&) override {
    ++headerPresses;
    return takesHeaderPress;
  }
  void headerHover(gfx::Point) override { ++headerHovers; }
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const MouseEvent&) override {
    ++contentPresses;
    return false;
  }
};

// The panels of the main window's first layout, and three more.
inline const char* const kPanelIds[] = {"project", "viewer", "timeline",
                                        "effects", "curves", "grade"};

struct DockFixture {
  FakeWindow window;
  Host host{&window};
  DockArea* area = nullptr;
  bool fontsLoaded = false;
  int changes = 0;
  int lockedDrags = 0;
  std::vector<std::string> clicks; // ids told to onPanelClick, "-" for none

  explicit DockFixture(float w = 1000, float h = 600) {
    // Tab widths come from the titles as the interface's fonts measure them.
    static const bool fonts = loadUiFonts(tarn::testing::uiFontsDir());
    fontsLoaded = fonts;
    auto owned = std::make_unique<DockArea>();
    area = owned.get();
    for (const char* id : kPanelIds) {
      std::string title = id;
      title[0] = static_cast<char>(title[0] - 'a' + 'A');
      area->addPanel(std::make_unique<TestPanel>(id, title));
    }
    area->onLayoutChanged = [this] { ++changes; };
    area->onLockedDrag = [this] { ++lockedDrags; };
    area->onPanelClick = [this](const Panel* p) { clicks.push_back(p ? p->id : "-"); };
    host.setRoot(std::move(owned));
    host.resize(w, h);
  }

  TestPanel* panel(const std::string& id) { return static_cast<TestPanel*>(area->findPanel(id)); }
  DockArea::Node* node(const std::string& id) { return area->nodeOf(area->findPanel(id)); }

  // Tabs are written with their ids; a split as h(...) or v(...).
  std::unique_ptr<DockArea::Node> tabs(std::vector<std::string> ids, int active = 0) {
    return area->makeTabs(ids, active);
  }

  // The project, viewer and timeline in the first window's proportions.
  void installFirstLayout() {
    std::vector<DockArea::Weighted> top;
    top.push_back({tabs({"project"}), 0.28f});
    top.push_back({tabs({"viewer"}), 0.72f});
    std::vector<DockArea::Weighted> whole;
    whole.push_back({DockArea::makeSplit(true, std::move(top)), 0.6f});
    whole.push_back({tabs({"timeline"}), 0.4f});
    area->setRoot(DockArea::makeSplit(false, std::move(whole)));
  }

  bool send(EventKind kind, float x, float y, int button = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    return host.dispatch(e);
  }
  bool press(float x, float y, int button = 1) { return send(EventKind::MouseDown, x, y, button); }
  bool move(float x, float y) { return send(EventKind::MouseMove, x, y); }
  bool release(float x, float y, int button = 1) { return send(EventKind::MouseUp, x, y, button); }
  bool key(int code) {
    InputEvent e;
    e.kind = EventKind::KeyDown;
    e.key = code;
    return host.dispatch(e);
  }
};

// "v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*])": shares to two
// places, the active tab starred.
inline std::string describe(const DockArea::Node* node) {
  if (!node) return "null";
  std::string out;
  if (node->isSplit) {
    out += node->horizontal ? "h(" : "v(";
    for (std::size_t i = 0; i < node->children.size(); ++i) {
      char share[32];
      std::snprintf(share, sizeof share, "%.2f", static_cast<double>(node->ratios[i]));
      out += (i ? " " : "") + std::string(share) + " " + describe(node->children[i].get());
    }
    return out + ")";
  }
  out += "[";
  for (std::size_t i = 0; i < node->tabs.size(); ++i) {
    out += (i ? " " : "") + node->tabs[i]->id;
    if (static_cast<int>(i) == node->active) out += "*";
  }
  return out + "]";
}

} // namespace tarn::ui::testing
