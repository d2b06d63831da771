// The host API: the commands a panel's script sends through "__tarn_panel",
// each with a JSON argument object and an answer that is empty or JSON.
#include "app/extensions/script_panel.h"

#include "app/extensions/storage_file.h"
#include "app/state/commands.h"
#include "app/state/window_services.h"
#include "core/base/json_depth.h"
#include "core/base/own_files.h"
#include "script/api.h"
#include "ui/theme.h"

#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

namespace tarn::app {
namespace {

// The dialog kind whose answers the state hands on to extensionFileChosen.
constexpr int kExtensionFileDialog = 13;

namespace fs = std::filesystem;
using json = nlohmann::json;

// An argument with its default; a present value of another type raises the
// JSON reader's type error.
template <typename T> T arg(const json& args, const char* key, T fallback) {
  const auto found = args.find(key);
  return found == args.end() ? fallback : found->template get<T>();
}

// "#rrggbbaa" in lower case from a 0xAARRGGBB word.
std::string colorHex(std::uint32_t argb) {
  char text[10];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", (argb >> 16) & 0xffu, (argb >> 8) & 0xffu,
                argb & 0xffu, argb >> 24);
  return text;
}

json themeAnswer() {
  const ui::Theme& t = ui::theme();
  return {{"text", colorHex(t.text)},
          {"text2", colorHex(t.text2)},
          {"text3", colorHex(t.text3)},
          {"accent", colorHex(t.accent)},
          {"panel", colorHex(t.panel)},
          {"raised", colorHex(t.raised)},
          {"control", colorHex(t.control)},
          {"hairline", colorHex(t.hairline)},
          {"selection", colorHex(t.selection)},
          {"danger", colorHex(t.danger)},
          {"value", colorHex(t.value)},
          {"onAccent", colorHex(t.onAccent)},
          {"light", ui::isLight()}};
}

std::vector<std::string> messageLines(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < message.size()) {
    const std::size_t end = message.find('\n', begin);
    if (end == std::string::npos) {
      lines.push_back(message.substr(begin));
      break;
    }
    lines.push_back(message.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

json keptCallback(std::int64_t id) {
  return {{"$cb", "k" + std::to_string(id)}};
}

} // namespace

void ScriptPanel::fileChosen(int request, const std::string& path) {
  if (request == 0 || request != fileRequest_) return;
  fileRequest_ = 0;
  const json callback = std::move(fileCallback_);
  api_->pickedFiles.push_back(path);
  uiEvent(callback, json::array({path}));
}

void ScriptPanel::chooseFile(const json& args) {
  std::vector<platform::FileFilter> filters;
  const json given = arg<json>(args, "filters", json::array());
  for (const json& filter : given.get_ref<const json::array_t&>())
    if (filter.is_array() && filter.size() == 2)
      filters.push_back({filter[0].get<std::string>(), filter[1].get<std::string>()});
  const json callback = keptCallback(arg<std::int64_t>(args, "id", 0));
  const bool save = arg<bool>(args, "save", false);
  const std::string name = arg<std::string>(args, "name", "");
  // A newer request of this panel replaces its older one.
  fileRequest_ = 0;
  const int request = context_.services().showFileDialog(kExtensionFileDialog, save, name, filters);
  if (request == 0) return;
  fileRequest_ = request;
  fileCallback_ = callback;
}

std::string ScriptPanel::panelCommand(const std::string& name, const std::string& arguments) {
  // Parsed only when no deeper than the program's own files: the values are
  // copied and written by recursive code.
  if (!core::jsonNestingWithin(arguments))
    throw std::runtime_error("the arguments of " + name + " nest too deeply");
  json args = arguments.empty() ? json::object() : json::parse(arguments);
  if (name == "refresh") {
    needsRender_ = true;
    return {};
  }
  if (name == "theme") return themeAnswer().dump();
  if (name == "storage.get") return storageValue(storage(), arg<std::string>(args, "key", ""));
  if (name == "storage.set") {
    const std::string key = arg<std::string>(args, "key", "");
    json value = nullptr;
    if (const auto given = args.find("value"); given != args.end()) value.swap(*given);
    const std::string text = storeValue(storage(), key, std::move(value));
    // Whole or not at all, the user's alone: a failed write keeps the old
    // file, and the script hears why (the value stays in memory).
    std::string error;
    if (!core::writePrivateFile(fs::u8path(storagePath()), text, &error))
      throw std::runtime_error("couldn't write the storage file " + storagePath() + ": " + error);
    return {};
  }
  if (name == "ext.read") {
    // A file that is not UTF-8 raises the JSON writer's invalid-byte error.
    return json(readExtensionFile(arg<std::string>(args, "path", ""))).dump();
  }
  if (name == "timers") {
    timersDue_ = arg<double>(args, "next", 0);
    return {};
  }
  if (name == "command.add") return addCommandFromScript(args).dump();
  if (name == "chooseFile") {
    chooseFile(args);
    return {};
  }
  if (name == "command.remove") {
    removeCommandFromScript(arg<std::string>(args, "id", ""));
    return {};
  }
  if (name == "confirm" || name == "prompt") {
    const json callback = keptCallback(arg<std::int64_t>(args, "id", 0));
    const std::weak_ptr<bool> still = alive_;
    const std::string title = arg<std::string>(args, "title", "");
    const std::string ok = arg<std::string>(args, "ok", "OK");
    if (name == "confirm") {
      const auto lines = messageLines(arg<std::string>(args, "message", ""));
      context_.services().showConfirm(title, lines, ok, [this, still, callback](bool answer) {
        if (still.lock()) uiEvent(callback, json::array({answer}));
      });
      return {};
    }
    context_.services().askText(
        title, arg<std::string>(args, "value", ""), arg<std::string>(args, "placeholder", ""), ok,
        [this, still, callback](std::optional<std::string> text) {
          if (still.lock()) uiEvent(callback, json::array({text ? json(*text) : json(nullptr)}));
        });
    return {};
  }
  if (name == "image.size") {
    std::string message;
    const gfx::ImageRef picture = loadImage(arg<std::string>(args, "src", ""), &message);
    if (!picture) throw std::runtime_error(message);
    return json{{"width", picture->width()}, {"height", picture->height()}}.dump();
  }
  throw std::runtime_error("unknown panel command " + name);
}

ScriptPanel::json ScriptPanel::addCommandFromScript(const json& args) {
  const std::string id = arg<std::string>(args, "id", "");
  const std::string name = arg<std::string>(args, "name", "");
  const std::string shortcut = arg<std::string>(args, "shortcut", "");
  if (id.empty() || name.empty()) throw std::runtime_error("addCommand needs an id and a name");
  // The command's id follows the extension's after a "." and extension ids
  // hold dots, so "com.a" with "b.run" and "com.a.b" with "run" would name
  // one command; without dots in command ids every full id has one owner.
  if (id.find('.') != std::string::npos)
    throw std::runtime_error("addCommand takes an id without \".\": " + id);
  std::optional<Chord> chord;
  if (!shortcut.empty()) {
    chord = parseChord(shortcut);
    if (!chord)
      throw std::runtime_error("unknown shortcut \"" + shortcut +
                               "\" (for example \"Mod+Shift+K\", \"Alt+F5\")");
  }
  const std::string full = commandId(id);
  bool ours = false;
  for (const Command& c : commands_)
    ours = ours || c.id == id;
  // "ext.a" + ".b.c" and "ext.a.b" + ".c" are one id: the first holder keeps it.
  CommandTable& table = context_.commandTable();
  if (!ours && table.findCommand(full))
    throw std::runtime_error("the command " + full + " belongs to another extension");
  std::string takenBy;
  table.addCommand(full, name, manifest_.name, chord, &takenBy);
  if (!takenBy.empty())
    logLine(shortcut + " belongs to " + takenBy + " - \"" + name + "\" has no key");
  std::erase_if(commands_, [&](const Command& c) { return c.id == id; });
  commands_.push_back({id, name});
  const std::string text = table.shortcutText(full);
  return {{"shortcut", text.empty() ? json(nullptr) : json(text)},
          {"takenBy", takenBy.empty() ? json(nullptr) : json(takenBy)}};
}

void ScriptPanel::removeCommandFromScript(const std::string& id) {
  const auto before = commands_.size();
  std::erase_if(commands_, [&](const Command& c) { return c.id == id; });
  // Only a command this panel holds: another extension's equal id stays.
  if (commands_.size() != before) context_.commandTable().removeCommandExactly(commandId(id));
}

} // namespace tarn::app
