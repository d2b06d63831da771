// The panel's context menu: the items the script's menu function answers,
// then, for developers and for a stopped extension, the panel's own items to
// reload the extension and to open its folder.
#include "app/extensions/script_panel.h"

#include "platform/shell.h"
#include "script/engine.h"
#include "ui/host.h"

#include <climits>
#include <memory>
#include <string>

namespace tarn::app {
namespace {

using json = nlohmann::json;

// A member of a reply item; throws the reader's type error when it is there
// with another type, which drops the rest of the reply.
template <typename T> T member(const json& item, const char* name, T fallback) {
  const auto found = item.find(name);
  if (found == item.end()) return fallback;
  return found->get<T>();
}

int itemId(const json& item) {
  const auto found = item.find("id");
  if (found == item.end()) return 0;
  if (!found->is_number_integer()) throw std::runtime_error("the id is no integer");
  const std::int64_t id = found->get<std::int64_t>();
  if (id < INT_MIN || id > INT_MAX) throw std::runtime_error("the id is out of range");
  return static_cast<int>(id);
}

} // namespace

std::vector<ui::MenuItem> ScriptPanel::menuItems() {
  std::vector<ui::MenuItem> items;
  // The menu may outlive the panel; its actions then do nothing.
  const std::weak_ptr<bool> panel = alive_;
  if (engineStarted()) {
    std::string reply;
    if (!callScript("__tarn_ui_menu", {}, std::string(), &reply)) reply.clear();
    try {
      const json list = json::parse(reply.empty() ? std::string("[]") : reply);
      for (const json& entry : list.get_ref<const json::array_t&>()) {
        if (!entry.is_object()) break;
        if (member(entry, "separator", false)) {
          items.push_back(ui::MenuItem::makeSeparator());
          continue;
        }
        ui::MenuItem item;
        item.label = member(entry, "label", std::string());
        item.checked = member(entry, "checked", false);
        item.enabled = member(entry, "enabled", true);
        const int id = itemId(entry);
        item.action = [this, panel, id] {
          if (panel.lock()) menuPick(id);
        };
        items.push_back(std::move(item));
      }
    } catch (const std::exception&) {
      // A malformed reply keeps the items read so far and loses the rest.
    }
  }
  if (!developerMode_ && stopMessage_.empty()) return items;
  if (!items.empty()) items.push_back(ui::MenuItem::makeSeparator());
  ui::MenuItem reloadItem;
  reloadItem.label = "Reload Extension";
  reloadItem.action = [this, panel] {
    if (panel.lock()) reload();
  };
  items.push_back(std::move(reloadItem));
  if (!manifest_.folder.empty()) {
    ui::MenuItem folderItem;
    folderItem.label = "Show Extension Folder";
    folderItem.action = [path = manifest_.folder] { platform::openPath(path); };
    items.push_back(std::move(folderItem));
  }
  return items;
}

void ScriptPanel::openMenu(gfx::Point at) {
  std::vector<ui::MenuItem> items = menuItems();
  ui::Host* h = ui::Widget::host();
  if (items.empty() || !h) return;
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showAt(at, gfx::Rect::makeWH(h->width(), h->height()));
  h->pushOverlay(std::move(menu), false);
}

void ScriptPanel::menuPick(int id) {
  // Opens a step named after the extension unless a group is open, and
  // closes it before a failure stops the panel.
  callScript("__tarn_ui_menuPick", {std::to_string(id)}, manifest_.name);
  needsRender_ = true;
}

} // namespace tarn::app
