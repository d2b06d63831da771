#pragma once
// The widget that arranges the main window's panels in a tree of splits and
// tab groups. It owns the panels, lays them out, paints their cards, tab
// strips and grips, and takes the pointer for resizing splits, dragging tabs
// and whole groups to other places, and placing a closed panel again.
#include "ui/panel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::ui {

class DockArea : public Widget {
public:
  enum Side : int { Left = 0, Right = 1, Top = 2, Bottom = 3, Centre = 4 };

  // A split with two or more children, or a tab group of panels.
  struct Node {
    bool isSplit = false;
    bool horizontal = true; // splits: children side by side
    std::vector<std::unique_ptr<Node>> children;
    std::vector<float> ratios; // splits: one share per child, summing to 1
    std::vector<Panel*> tabs;  // tab groups: not owned
    int active = 0;
    Node* parent = nullptr;
    gfx::Rect rect; // from the last layout
  };

  // The gap after child `index` of a split, with its hit zone.
  struct Splitter {
    Node* split = nullptr;
    int index = 0;
    gfx::Rect rect;
  };

  struct DropTarget {
    Node* node = nullptr;
    int side = Centre;
    gfx::Rect rect;
    bool operator==(const DropTarget&) const = default;
  };

  struct Weighted {
    std::unique_ptr<Node> node;
    float weight = 0;
  };

  // What the pointer is doing; read by painting and by tests.
  struct DragState {
    std::optional<Splitter> draggedSplitter;
    Panel* pressedPanel = nullptr;
    gfx::Point pressPoint{}, pointer{};
    bool pressedOnTab = false;
    bool pressedOwnHeader = false;
    bool dragStarted = false;
    bool lockNoticeShown = false;
    DropTarget dropTarget;
    Panel* movingPanel = nullptr;
    gfx::Point hoverPoint{-1, -1};
  };

  DockArea();
  ~DockArea() override;

  // Grips show and drags may start; cleared for fixed workspaces.
  bool editable = true;
  // At most once per press, when a drag goes past 6 points while locked.
  std::function<void()> onLockedDrag;
  // After every change the user completes.
  std::function<void()> onLayoutChanged;
  std::function<void(const Panel*)> onPanelClick;
  std::function<bool(const Panel*)> canClose;
  std::function<bool(const Panel*)> canGroup;

  std::vector<Panel*> panels; // every panel added, in order; owned as children
  std::unique_ptr<Node> root;
  std::vector<Splitter> splitters; // rebuilt by every layout

  // Takes the panel; it stays undocked (hidden) until placed.
  Panel* addPanel(std::unique_ptr<Panel> panel);
  Panel* findPanel(const std::string& id) const;
  // The first tab group holding the panel, depth first; null when undocked.
  Node* nodeOf(const Panel* panel) const;
  void activate(Panel* panel);
  bool addTab(Panel* panel, Panel* beside);
  // A group of the panels named, placed at a side of `beside`'s group (or of
  // the root, or as the root); nothing when no panel is found or one of them
  // is docked already. The centre counts as the bottom here.
  void dock(const std::vector<std::string>& ids, int active, Panel* beside, int side);
  bool closePanel(Panel* panel);
  // Takes the panel out of every tab group and out of the dock, and hands it
  // back: it is no longer found, placed or painted. Null when the dock does
  // not hold it.
  std::unique_ptr<Panel> removePanel(Panel* panel);
  void closeNode(Panel* panel);
  void closeTab(Node* node, int index);
  void setRoot(std::unique_ptr<Node> newRoot);
  static std::unique_ptr<Node> makeSplit(bool horizontal, std::vector<Weighted> children);
  std::unique_ptr<Node> makeTabs(const std::vector<std::string>& ids, int active) const;

  // The layout as compact JSON, and back; a text that is refused changes
  // nothing and answers false.
  std::string saveLayout() const;
  bool loadLayout(const std::string& text);

  // Move mode: an undocked panel follows the pointer until a click places it.
  void startMove(Panel* panel, gfx::Point at);
  void cancelMove();
  // The drop target and drag label, above everything else of the window.
  void paintMoveGuide(Painter& painter);
  void openGripMenu(Node* node, gfx::Point at);

  // The narrowest a node may be laid out: its widest tab's minimum, the sum
  // of a row's children with the gaps between them, a column's widest child.
  float minimumWidth(const Node& node) const;

  // The cards of the tab groups whose shown panel follows the playhead, or
  // the parts of them the panel names, as the last layout placed them; none
  // while the dock is hidden.
  std::vector<gfx::Rect> playheadCards() const;

  // Geometry of a tab group from its last layout.
  gfx::Rect gripRect(const Node& node) const;
  gfx::Rect tabRect(const Node& node, int index) const;
  DropTarget dropTargetAt(gfx::Point p, const Panel* dragged) const;
  const DragState& drag() const { return drag_; }

  void layout() override;
  void paint(Painter& painter) override;
  Widget* hitTest(gfx::Point p) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point p) const override;
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;
  void onHover(bool entered) override;
  bool onKeyDown(const KeyEvent& k) override;

private:
  struct TabStrip;
  TabStrip tabStrip(const Node& node) const;
  void layoutNode(Node& node, const gfx::Rect& r);
  void paintNode(Painter& painter, const Node& node);
  // Takes the node out of the tree, keeping the invariants; the caller owns it.
  std::unique_ptr<Node> detach(Node* node);
  void insertAt(std::unique_ptr<Node> node, Node* target, int side);
  // The owning slot of a node: its parent's child entry or the root.
  std::unique_ptr<Node>& slotOf(Node* node);
  bool groupable(const Node* node) const;
  std::vector<Panel*> collectDragged(const Panel* panel) const;
  bool performDrop(Panel* panel, const DropTarget& target);
  void beginPress(Panel* panel, gfx::Point p, bool onTab);
  // The tab group whose header band holds p, depth first.
  Node* headerAt(gfx::Point p) const;
  Node* gripAt(gfx::Point p) const;
  const Splitter* splitterAt(gfx::Point p) const;
  // One-tab groups whose panel drew its own header, when p is in that band.
  Node* ownHeaderAt(gfx::Point p) const;

  DragState drag_;
};

} // namespace tarn::ui
