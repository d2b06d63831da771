#pragma once
// The dockable panel an extension runs in. It owns the extension's script
// engine, runs its main script, keeps the element tree the script renders,
// carries every call between the application and the script, runs the
// extension's commands, tells it of the application's changes and gives it
// its files, pictures and storage. A failing script never ends the program:
// the panel stops and shows why.
#include "app/state/extension_manifest.h"
#include "app/state/panel_context.h"
#include "gfx/image.h"
#include "platform/events.h"
#include "ui/menu.h"
#include "ui/panel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::core {
class Document;
}
namespace tarn::script {
class Engine;
class Host;
struct Api;
} // namespace tarn::script
namespace tarn::ui {
class Painter;
class SearchField;
} // namespace tarn::ui

namespace tarn::app {

// How far one extension's script may go, given to its panel by whoever makes
// it: how long one call into the script may run and how much memory its
// engine may hold (the script engine's own limit by default).
struct ScriptLimits {
  double callSeconds = 10;
  std::size_t heapBytes = std::size_t{512} << 20;
};

class ScriptPanel : public ui::Panel, public ExtensionRunner {
public:
  using json = nlohmann::json;

  struct Node {
    std::string type;
    std::string key;
    json props = json::object();
    std::vector<Node> children;
    gfx::Rect rect{0, 0, 0, 0};
  };

  struct Command {
    std::string id;
    std::string name;
  };

  // Deeper element trees stop the panel: building, syncing, layout and
  // painting walk the tree once per level.
  static constexpr int kMaxTreeDepth = 200;
  // A group's header and a list's rows, for layout, painting and input.
  static constexpr float kGroupHeader = 26;
  static constexpr float kListRow = 22;

  ScriptPanel(PanelContext context, ExtensionManifest manifest, ScriptLimits limits = {});
  ~ScriptPanel() override;

  void paint(ui::Painter& painter) override;
  // Lays the tree out in the bounds, scrolled by scrollY.
  void layout() override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point) const override { return 0; }
  float minimumWidth() const override;

  // ---- input ----
  // The pointer, the vertical wheel and keys; the panel takes the pointer
  // everywhere in its bounds and leaves the rest to the base.
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;
  bool onKeyDown(const ui::KeyEvent& e) override;
  bool onKeyUp(const ui::KeyEvent& e) override;
  void onHover(bool entered) override;
  // Calls the focused canvas's key callback `name`; true when it answered
  // true, so the key does not reach the shortcuts.
  bool sendCanvasKey(const ui::KeyEvent& e, const std::string& name);

  // ---- lifecycle ----
  void reload();
  // Once a frame: the application's events, then the due timers.
  void tickTimers() override;
  std::vector<std::pair<std::string, std::string>> registeredCommands() const override;
  void runCommand(const std::string& id) override;
  // Hands the answer to the callback that asked for `request`, when it is
  // this panel's latest file request; others' answers are ignored.
  void fileChosen(int request, const std::string& path) override;
  // Developer Mode shows a stopped script's whole message, offers a reload in
  // the panel's menu and reloads a folder extension whose main script changed.
  void setDeveloperMode(bool on) override { developerMode_ = on; }
  bool developerMode() const { return developerMode_; }
  void fail(const std::string& message);
  bool running() const;

  // ---- the bridge ----
  // Calls a tree or kept callback with its arguments; nothing when `callback`
  // names none. `noUndoGroup`: join the group a drag holds open.
  void uiEvent(const json& callback, const json& args, bool noUndoGroup = false,
               std::string* answer = nullptr);
  void dispatchEvent(const std::string& name, const json& args);
  // Calls a global function of the running script with text arguments,
  // outside any undo group, and gives its answer: for asking the script
  // directly rather than through a callback of its tree. False when the
  // engine never started, or after a failure, which stopped the panel.
  bool callFunction(const std::string& function, const std::vector<std::string>& args,
                    std::string* answer = nullptr);
  // The value of a property's "$cb" when it is a callback; null otherwise.
  static json callbackOf(const json& props, const std::string& name);

  // ---- the tree ----
  void render();
  // The tree from the render function's answer; one that does not build
  // stops the panel and the old tree stays.
  void buildTree(const std::string& answer);
  const Node* findNode(const std::string& key) const;
  void syncTextFields();

  // A read of the tree that found a value of the wrong kind (a boolean prop
  // of another type, props that are no object, options or items that are no
  // list): the panel stops with the reader's text and drops the tree it
  // cannot show.
  void failElements(const std::exception& error);

  // ---- layout ----
  // The height the node needs at that width.
  float measureNode(const Node& node, float width);
  // Stores the rectangle in the node and places its children.
  void arrangeNode(Node& node, const gfx::Rect& rect);
  // The interactive node under a point (a group by its header), or null.
  const Node* nodeAt(gfx::Point point) const;
  // A group's open state: the user's choice for its key, else its "open" prop.
  bool groupIsOpen(const Node& node) const;

  // ---- painting ----
  void paintNode(ui::Painter& painter, const Node& node);
  void paintImage(ui::Painter& painter, const Node& node);

  // ---- the context menu ----
  // The script's items, then the panel's own for developers and for a
  // stopped extension, at `at` in window points; nothing when empty.
  void openMenu(gfx::Point at);
  // The action of every script item: one step named after the extension.
  void menuPick(int id);

  // ---- application events ----
  void sendAppEvents();

  // ---- files, pictures and storage ----
  std::string readExtensionFile(const std::string& path) const;
  gfx::ImageRef loadImage(const std::string& source, std::string* message = nullptr);
  json& storage();
  std::string storagePath() const;

  // ---- canvas and curve nodes ----
  // Replays the canvas's draw list in its rectangle, asking the script for
  // one when none is kept for the node's key and size.
  void paintCanvas(ui::Painter& painter, const Node& node);
  // Forgets the kept draw lists of the canvas with this key, at every size.
  void evictCanvas(const std::string& key);
  void paintCurve(ui::Painter& painter, const Node& node);
  // A press on a curve node takes the handle within reach (the first when
  // both are) and starts its drag; false, with no drag, when none is near.
  bool curvePress(const Node& node, gfx::Point at);
  // A drag step of the held handle; Shift (bit 1 of `mods`) snaps to quarters.
  void curveMove(const Node& node, gfx::Point at, int mods);

  // "ext." + the extension's id + "." + its own command id.
  std::string commandId(const std::string& id) const;

  // The tree's scroll and its height as the last layout found them; the
  // next layout holds a scroll set here within the content.
  float scrollY() const { return scrollY_; }
  float contentHeight() const { return contentHeight_; }
  void scrollTo(float y) { scrollY_ = y; }
  // Opens or closes a group by its key, as a click on its header does.
  void setGroupOpen(const std::string& key, bool open) { groupOpen_[key] = open; }
  // The pointer as the panel's input left it: the keys of the node under
  // it, the one pressed, the one dragged and the one with key focus, where
  // it is, the curve handle dragged (0 none, 1 the first, 2 the second), and
  // whether the drag holds an undo group open.
  const std::string& hoverKey() const { return hoverKey_; }
  const std::string& pressedKey() const { return pressedKey_; }
  const std::string& dragKey() const { return dragKey_; }
  const std::string& keyFocusKey() const { return keyFocusKey_; }
  gfx::Point mouse() const { return mouse_; }
  std::int32_t curveHandle() const { return curveHandle_; }
  bool dragGroupOpen() const { return dragGroupOpen_; }
  // Why the panel stopped; empty while it runs. fail sets it, a start or a
  // reload clears it.
  const std::string& stopMessage() const { return stopMessage_; }
  // Puts the pointer where a paint is to show it: over `hovered`, pressing
  // `pressed`, dragging `handle` of `dragged`, at `at`.
  void showPointer(std::string hovered, std::string pressed, std::string dragged,
                   std::int32_t handle, gfx::Point at);

  const ExtensionManifest& manifest() const { return manifest_; }
  // The tree the script last rendered; hasTree is false when it rendered
  // none or the panel dropped it.
  const Node& root() const { return root_; }
  bool hasTree() const { return hasTree_; }
  // The script or the application changed something the tree shows; the
  // next paint renders it again.
  bool needsRender() const { return needsRender_; }
  // How far a list node is scrolled, by its key; 0 for one never scrolled.
  float listScroll(const std::string& key) const;
  // The kept draw lists, by the canvas's key and size ("r/0@120x80").
  const std::map<std::string, json>& drawLists() const { return drawLists_; }
  // The widgets of the tree's "text" nodes, by key.
  const std::map<std::string, ui::SearchField*>& textFields() const { return textFields_; }
  // A number node's open inline editor and the node's key; null and empty
  // when none is open.
  const ui::Widget* editor() const { return editor_; }
  const std::string& editorKey() const { return editorKey_; }
  // Widgets whose node went; the next paint removes them (a callback of
  // theirs may still be running when their node goes).
  const std::vector<ui::Widget*>& retired() const { return retired_; }
  // When the script's next timer is due, in its Date.now() milliseconds; 0
  // when none is.
  double timersDue() const { return timersDue_; }
  // The files the user picked for the extension, which it may then read.
  const std::vector<std::string>& pickedFiles() const;
  // measureNode runs since the panel was made, for the benchmark.
  std::uint64_t measureCount() const { return measureCount_; }

private:
  // One node's height and the width it was measured at; anyWidth when the
  // height does not depend on the width (no picture or row below it).
  struct Measured {
    float width = 0;
    float height = 0;
    bool anyWidth = false;
  };

  void start();
  float measure(const Node& node, float width, bool& widthMatters);

  // The rows openMenu shows.
  std::vector<ui::MenuItem> menuItems();

  // A press on the node under the pointer, by the node's type.
  void press(const ui::MouseEvent& e);
  // One step of a slider, number, curve or canvas drag.
  void drag(const Node& node, const ui::MouseEvent& e);
  void openDropdown(const Node& node);
  void openColorPicker(const Node& node);
  // The inline value editor of a number node; submitting sends the typed
  // number as its own step.
  void openEditor(const Node& node);
  void submitEditor(const std::string& key, const std::string& typed);
  void retireEditor();
  // Opens a drag's undo group unless one is open: "Change " + the node's
  // label when `named` and it has one, else the extension's name.
  void openDragGroup(const Node& node, bool named);
  // Closes the group a drag or a colour pick opened, if still open.
  void closeDragGroup();
  // A call into the script inside an undo group named `group` (none when
  // empty), joining one already open; false after a failure, which stopped
  // the panel.
  bool callScript(const std::string& function, const std::vector<std::string>& args,
                  const std::string& group, std::string* answer = nullptr);
  bool engineStarted() const;
  // The native "__tarn_panel": one command of the host API.
  std::string panelCommand(const std::string& name, const std::string& arguments);
  json addCommandFromScript(const json& args);
  void chooseFile(const json& args);
  void removeCommandFromScript(const std::string& id);
  void removeOwnCommands();
  void logLine(const std::string& text) const;
  void adoptEarlierStorage(const std::string& path) const;

  PanelContext context_;
  const ScriptLimits limits_;
  ExtensionManifest manifest_;
  std::unique_ptr<script::Host> host_;
  std::unique_ptr<script::Api> api_;
  // Made over api_, so it goes first (the destructor sees to it).
  std::unique_ptr<script::Engine> engine_;
  // Why the panel stopped; empty while it runs.
  std::string stopMessage_;
  bool developerMode_ = false;

  // ---- the tree and its layout ----
  Node root_;
  bool hasTree_ = false;
  bool needsRender_ = true;
  // Heights measured during the layout that runs, so that arranging a
  // subtree does not measure it again at every level above it.
  std::unordered_map<const Node*, Measured> measured_;
  bool laying_ = false;
  std::uint64_t measureCount_ = 0;
  float scrollY_ = 0;
  float contentHeight_ = 0;
  // The groups opened or closed by hand, by key; the others follow their props.
  std::map<std::string, bool> groupOpen_;
  std::map<std::string, float> listScroll_;

  // ---- widgets of the tree ----
  std::map<std::string, ui::SearchField*> textFields_;
  ui::Widget* editor_ = nullptr;
  std::string editorKey_;
  std::vector<ui::Widget*> retired_;

  // ---- the pointer ----
  std::string hoverKey_;
  std::string pressedKey_;
  std::string dragKey_;
  std::string keyFocusKey_;
  gfx::Point mouse_{-1, -1};
  gfx::Point dragStart_{0, 0};
  double dragStartValue_ = 0;
  std::int32_t clickCount_ = 1;
  std::int32_t curveHandle_ = 0;
  bool dragGroupOpen_ = false;

  // ---- what the script keeps here ----
  // Draw lists by canvas key and size; a package's files by path; pictures
  // and why they failed, by source; the storage file once read.
  std::map<std::string, json> drawLists_;
  std::map<std::string, std::string> files_;
  std::map<std::string, gfx::ImageRef> images_;
  std::map<std::string, std::string> imageErrors_;
  std::unique_ptr<json> storageData_;
  // The public key of the package that runs (empty for a folder or an
  // unsigned package): the storage file is this publisher's own.
  std::string publisherKey_;
  double timersDue_ = 0;
  std::vector<Command> commands_;
  // The file dialog request still waiting for its answer (0 none) and the
  // callback that takes it; a newer request replaces it.
  int fileRequest_ = 0;
  json fileCallback_;
  // Dialog answers arriving after the panel went find it expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // ---- the application as the script last heard of it ----
  std::int64_t seenRevision_ = 0;
  std::int64_t seenFrame_ = -1;
  std::int64_t seenComp_ = 0;
  std::vector<std::int64_t> seenSelection_;
  bool seenPlaying_ = false;
  bool seenExporting_ = false;
  bool seenLight_ = false;
  std::string seenProjectPath_;
  std::string seenKeySelection_;
  std::int64_t seenSavedRevision_ = 0;
  // The main script's time when it was read, and when developer mode last
  // looked at the file.
  std::filesystem::file_time_type mainFileTime_{};
  double lastFileCheck_ = 0;
};

// min(max()), never std::clamp: bounds from a script may cross, which
// std::clamp leaves undefined; here the upper bound wins then, and NaN gives
// the lower bound.
template <typename T> T clampBetween(T value, T low, T high) {
  return std::min(std::max(low, value), high);
}

// ---- reading props ----
// A string unchanged, null as "", anything else as its compact JSON text.
std::string valueText(const nlohmann::json& value);
// The named member of object props, or null (also for props of another kind).
const nlohmann::json& propValue(const nlohmann::json& props, std::string_view name);
bool hasProp(const nlohmann::json& props, std::string_view name);
// The member when it is a number, else the fallback.
double numberProp(const nlohmann::json& props, std::string_view name, double fallback);
// A string unchanged, missing or null as "", anything else as compact JSON.
std::string textProp(const nlohmann::json& props, std::string_view name);
// The member as a boolean, the fallback when it is missing; props that are no
// object or a member of another type throw the reader's type error.
bool boolProp(const nlohmann::json& props, std::string_view name, bool fallback);
// The member as a list, an empty one when missing or null; any other kind
// throws the reader's type error.
const nlohmann::json::array_t& arrayProp(const nlohmann::json& props, std::string_view name);

// ---- layout ----
// The text style a "font" prop names, as a font role; `fallback` otherwise.
int fontRoleFor(const nlohmann::json& font, int fallback);
float lineHeightFor(int role);
// The width a row child asks for; 0 takes a share of the free width.
float naturalWidth(const ScriptPanel::Node& node);
// A control's row split into its label column and the control.
gfx::Rect labelRect(const gfx::Rect& rect, bool hasLabel);
gfx::Rect controlRect(const gfx::Rect& rect, bool hasLabel);
bool isInteractive(const ScriptPanel::Node& node);

// ---- painting ----
// A script's colour: a theme colour's name, "#rrggbb", "#rrggbbaa" or
// [r, g, b(, a)] from 0 to 1; the fallback for anything else.
std::uint32_t parseColor(const nlohmann::json& value, std::uint32_t fallback);
// "%.*f" with the decimals kept within 0..6.
std::string formatNumber(double value, int decimals);

} // namespace tarn::app
