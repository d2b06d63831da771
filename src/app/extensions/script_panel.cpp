// The panel's life: construction, start and reload, the per-frame tick with
// its timers, the stopped state and destruction.
#include "app/extensions/script_panel.h"

#include "app/extensions/discovery.h"
#include "app/state/commands.h"
#include "script/engine.h"
#include "script/host.h"
#include "script/package/reader.h"
#include "ui/text_field.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

// The narrowest an extension panel is laid out when its manifest names no
// width, and the most a manifest's width can ask the dock to keep.
constexpr float kDefaultMinimumWidth = 160;
constexpr float kLargestMinimumWidth = 640;

// The script's own clock: its timers are due at Date.now() times.
double millisecondsSince1970() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace

std::size_t ScriptPanel::heapLimitBytes = script::kScriptHeapLimitBytes;

void removeCommandExactly(const std::string& fullId) {
  // Not removeCommands: an id ending in "." would be taken as a prefix.
  std::erase_if(commands(), [&](const CommandDef& c) { return fullId == c.id; });
}

ScriptPanel::ScriptPanel(PanelContext context, ExtensionManifest extension)
    : ui::Panel("ext:" + extension.id, extension.name), manifest(std::move(extension)),
      host(context.scripts().makeScriptHost()), api(std::make_unique<script::Api>()),
      context_(context) {
  api->document = &context_.doc();
  api->host = host.get();
  start();
}

float ScriptPanel::minimumWidth() const {
  if (!manifest.panelWidthGiven) return kDefaultMinimumWidth;
  const float width = manifest.panelWidth;
  return std::isfinite(width) ? std::clamp(width, 0.0f, kLargestMinimumWidth)
                              : kDefaultMinimumWidth;
}

ScriptPanel::~ScriptPanel() {
  if (dragGroupOpen_ && context_.doc().groupDepth() > 0) context_.doc().endUndoGroup();
  removeOwnCommands();
  alive.reset();
  // The engine goes before the Api it was made over.
  engine.reset();
  for (ui::Widget* w : retired)
    removeChild(w);
}

bool ScriptPanel::engineStarted() const {
  return engine && engine->startResult.ok;
}

bool ScriptPanel::running() const {
  return engineStarted() && stopMessage_.empty();
}

std::string ScriptPanel::commandId(const std::string& id) const {
  return "ext." + manifest.id + "." + id;
}

void ScriptPanel::removeOwnCommands() {
  // Exactly the ids this panel registered: a prefix would also take the
  // commands of an extension whose id goes on with a dot.
  for (const Command& c : commands)
    removeCommandExactly(commandId(c.id));
  commands.clear();
}

void ScriptPanel::logLine(const std::string& text) const {
  context_.status().log("extension " + manifest.id + ": " + text);
}

void ScriptPanel::fail(const std::string& message) {
  stopMessage_ = message;
  logLine(message);
}

void ScriptPanel::start() {
  stopMessage_.clear();
  hasTree = false;
  needsRender = true;
  drawLists.clear();
  images.clear();
  imageErrors.clear();
  removeOwnCommands();
  timersDue = 0;

  auto made = std::make_unique<script::Engine>(*api, heapLimitBytes);
  engine = std::move(made);
  if (!engine->startResult.ok) {
    fail(engine->startResult.message);
    return;
  }
  engine->define("__tarn_panel", [this](const std::vector<std::string>& args) {
    return panelCommand(args.empty() ? std::string() : args[0],
                        args.size() > 1 ? args[1] : std::string());
  });
  api->filesAllowed = std::find(manifest.permissions.begin(), manifest.permissions.end(),
                                "files") != manifest.permissions.end();

  std::string text;
  if (!manifest.packagePath.empty()) {
    pkg::Package package = pkg::readPackage(readFile(manifest.packagePath));
    if (package.status == pkg::Package::Error) {
      fail(package.message);
      return;
    }
    files = std::move(package.files);
    const auto found = files.find(manifest.main);
    if (found == files.end()) {
      fail("no " + manifest.main + " in the package");
      return;
    }
    text = found->second;
  } else {
    const fs::path path = fs::u8path(manifest.folder) / fs::u8path(manifest.main);
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error || !fs::exists(path, error)) {
      fail("no " + manifest.main + " in " + manifest.folder);
      return;
    }
    mainFileTime = time;
    text = readFile(path.string());
  }

  script::RunResult result;
  {
    script::UndoDepthGuard guard(&context_.doc());
    if (context_.doc().groupDepth() == 0) context_.doc().beginUndoGroup(manifest.name);
    api->undoBaseDepth = context_.doc().groupDepth();
    result = engine->run(text, manifest.main, callLimitSeconds);
  }
  if (!result.ok) fail(result.message);
}

void ScriptPanel::reload() {
  for (auto& [key, field] : textFields)
    retired.push_back(field);
  textFields.clear();
  if (editor) retired.push_back(editor);
  editor = nullptr;
  editorKey.clear();
  storageData.reset();
  start();
  context_.status().setStatus("Reloaded " + manifest.name);
}

bool ScriptPanel::callScript(const std::string& function, const std::vector<std::string>& args,
                             const std::string& group, std::string* answer) {
  script::RunResult result;
  {
    // Taken before the group opens, so a call stopped inside a group of the
    // script's own leaves no level open.
    script::UndoDepthGuard guard(&context_.doc());
    if (!group.empty() && context_.doc().groupDepth() == 0) context_.doc().beginUndoGroup(group);
    api->undoBaseDepth = context_.doc().groupDepth();
    result = engine->call(function, args, answer, callLimitSeconds);
  }
  if (!result.ok) fail(result.message);
  return result.ok;
}

void ScriptPanel::tickTimers() {
  sendAppEvents();
  if (timersDue <= 0 || !engineStarted()) return;
  if (timersDue > millisecondsSince1970()) return;
  timersDue = 0;
  callScript("__tarn_timers_tick", {}, manifest.name);
  needsRender = true;
}

std::vector<std::pair<std::string, std::string>> ScriptPanel::registeredCommands() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Command& c : commands)
    out.emplace_back(c.id, c.name);
  return out;
}

void ScriptPanel::runCommand(const std::string& id) {
  if (!engineStarted()) {
    std::string text = manifest.name + " isn't running";
    if (!stopMessage_.empty()) text += ": " + stopMessage_;
    context_.status().setStatus(text);
    return;
  }
  std::string step = manifest.name;
  for (const Command& c : commands)
    if (c.id == id) {
      step = c.name;
      break;
    }
  callScript("__tarn_command", {id}, step);
  needsRender = true;
}

} // namespace tarn::app
