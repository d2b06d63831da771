// The panel's life: construction, start and reload, the per-frame tick with
// its timers, the stopped state and destruction.
#include "app/extensions/script_panel.h"

#include "app/extensions/discovery.h"
#include "app/state/commands.h"
#include "script/api.h"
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

static_assert(ScriptLimits{}.heapBytes == script::kScriptHeapLimitBytes,
              "a panel's memory defaults to the engine's own limit");

// The base copies the id and name before `extension` is moved into manifest_, and publisherKey_,
// declared later, reads the key from there. api_ needs its document and host before start, which
// runs the main script at once.
ScriptPanel::ScriptPanel(PanelContext context, ExtensionManifest extension, ScriptLimits limits)
    : ui::Panel("ext:" + extension.id, extension.name), context_(context), limits_(limits),
      manifest_(std::move(extension)), host_(context.scripts().makeScriptHost()),
      api_(std::make_unique<script::Api>()), publisherKey_(manifest_.signerKey) {
  api_->document = &context_.doc();
  api_->host = host_.get();
  start();
}

float ScriptPanel::minimumWidth() const {
  if (!manifest_.panelWidthGiven) return kDefaultMinimumWidth;
  const float width = manifest_.panelWidth;
  // The finite check is needed because std::clamp would pass NaN through. A manifest width of 900
  // gives 640, -5 gives 0 and NaN gives the default 160.
  return std::isfinite(width) ? std::clamp(width, 0.0f, kLargestMinimumWidth)
                              : kDefaultMinimumWidth;
}

ScriptPanel::~ScriptPanel() {
  // A drag may still hold an undo group open; ending it here keeps later edits out of that step.
  // The depth test covers a group already closed elsewhere.
  if (dragGroupOpen_ && context_.doc().groupDepth() > 0) context_.doc().endUndoGroup();
  removeOwnCommands();
  alive_.reset();
  // The engine goes before the Api it was made over.
  engine_.reset();
  for (ui::Widget* w : retired_)
    removeChild(w);
}

const std::vector<std::string>& ScriptPanel::pickedFiles() const {
  return api_->pickedFiles;
}

// Stays true after a script fails, since fail leaves the engine in place; running also asks for an
// empty stop message.
bool ScriptPanel::engineStarted() const {
  return engine_ && engine_->startResult.ok;
}

bool ScriptPanel::running() const {
  return engineStarted() && stopMessage_.empty();
}

std::string ScriptPanel::commandId(const std::string& id) const {
  return "ext." + manifest_.id + "." + id;
}

void ScriptPanel::removeOwnCommands() {
  // Exactly the ids this panel registered: a prefix would also take the
  // commands of an extension whose id goes on with a dot.
  for (const Command& c : commands_)
    context_.commandTable().removeCommandExactly(commandId(c.id));
  commands_.clear();
}

void ScriptPanel::logLine(const std::string& text) const {
  context_.status().log("extension " + manifest_.id + ": " + text);
}

void ScriptPanel::fail(const std::string& message) {
  stopMessage_ = message;
  logLine(message);
}

void ScriptPanel::start() {
  stopMessage_.clear();
  hasTree_ = false;
  needsRender_ = true;
  drawLists_.clear();
  images_.clear();
  imageErrors_.clear();
  removeOwnCommands();
  timersDue_ = 0;

  auto made = std::make_unique<script::Engine>(*api_, limits_.heapBytes);
  engine_ = std::move(made);
  if (!engine_->startResult.ok) {
    fail(engine_->startResult.message);
    return;
  }
  engine_->define("__tarn_panel", [this](const std::vector<std::string>& args) {
    return panelCommand(args.empty() ? std::string() : args[0],
                        args.size() > 1 ? args[1] : std::string());
  });
  api_->filesAllowed = std::find(manifest_.permissions.begin(), manifest_.permissions.end(),
                                 "files") != manifest_.permissions.end();

  std::string text;
  if (!manifest_.packagePath.empty()) {
    // Read from disk and checked again on each start, so a reload runs the code the package holds
    // now.
    pkg::Package package = pkg::readPackage(readFile(manifest_.packagePath));
    if (package.status == pkg::Package::Error) {
      fail(package.message);
      return;
    }
    files_ = std::move(package.files);
    // Storage follows the key that signed the code that runs now, whatever
    // the scan saw.
    const std::string key =
        package.status == pkg::Package::Signed ? package.signerPublicKey : std::string();
    // The kept storage was read under the earlier key; another publisher's code must not be handed
    // it.
    if (key != publisherKey_) storageData_.reset();
    publisherKey_ = key;
    const auto found = files_.find(manifest_.main);
    if (found == files_.end()) {
      fail("no " + manifest_.main + " in the package");
      return;
    }
    text = found->second;
  } else {
    const fs::path path = fs::u8path(manifest_.folder) / fs::u8path(manifest_.main);
    std::error_code error;
    // Taken before the text is read: a save landing between the two leaves the file newer than the
    // recorded time, so the change can still be noticed.
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error || !fs::exists(path, error)) {
      fail("no " + manifest_.main + " in " + manifest_.folder);
      return;
    }
    mainFileTime_ = time;
    text = readFile(path.string());
  }

  script::RunResult result;
  {
    script::UndoDepthGuard guard(&context_.doc());
    // Edits the main script makes while loading become one undo step named after the extension, or
    // join a group already open. No matching end is written, because the guard restores the depth
    // when the block ends.
    if (context_.doc().groupDepth() == 0) context_.doc().beginUndoGroup(manifest_.name);
    api_->undoBaseDepth = context_.doc().groupDepth();
    result = engine_->run(text, manifest_.main, limits_.callSeconds);
  }
  if (!result.ok) fail(result.message);
}

// Widgets are set aside, not removed, since a callback of theirs may be running. Dropping
// storageData_ makes the new run read the storage anew even when the publisher's key is unchanged,
// a case in which start would keep it.
void ScriptPanel::reload() {
  for (auto& [key, field] : textFields_)
    retired_.push_back(field);
  textFields_.clear();
  if (editor_) retired_.push_back(editor_);
  editor_ = nullptr;
  editorKey_.clear();
  storageData_.reset();
  start();
  context_.status().setStatus("Reloaded " + manifest_.name);
}

// Needs a started engine: tickTimers and runCommand test engineStarted before they come here. A
// failure is reported only once the guard has restored the undo depth.
bool ScriptPanel::callScript(const std::string& function, const std::vector<std::string>& args,
                             const std::string& group, std::string* answer) {
  script::RunResult result;
  {
    // Taken before the group opens, so a call stopped inside a group of the
    // script's own leaves no level open.
    script::UndoDepthGuard guard(&context_.doc());
    if (!group.empty() && context_.doc().groupDepth() == 0) context_.doc().beginUndoGroup(group);
    // Recorded after the group opens, so that group counts as part of the base: from depth 0 the
    // base is 1 with a group name and 0 without.
    api_->undoBaseDepth = context_.doc().groupDepth();
    result = engine_->call(function, args, answer, limits_.callSeconds);
  }
  if (!result.ok) fail(result.message);
  return result.ok;
}

void ScriptPanel::tickTimers() {
  sendAppEvents();
  if (timersDue_ <= 0 || !engineStarted()) return;
  if (timersDue_ > millisecondsSince1970()) return;
  // Cleared before the call, so a next due time set while the script runs is kept; clearing it
  // afterwards would wipe that out.
  timersDue_ = 0;
  callScript("__tarn_timers_tick", {}, manifest_.name);
  needsRender_ = true;
}

std::vector<std::pair<std::string, std::string>> ScriptPanel::registeredCommands() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Command& c : commands_)
    out.emplace_back(c.id, c.name);
  return out;
}

// An id not found in commands_ is still passed to the script, with the extension's own name as the
// undo step.
void ScriptPanel::runCommand(const std::string& id) {
  if (!engineStarted()) {
    std::string text = manifest_.name + " isn't running";
    if (!stopMessage_.empty()) text += ": " + stopMessage_;
    context_.status().setStatus(text);
    return;
  }
  std::string step = manifest_.name;
  for (const Command& c : commands_)
    if (c.id == id) {
      // Copied, because the command may add or remove entries of commands_ while it runs, and `c`
      // would then dangle.
      step = c.name;
      break;
    }
  callScript("__tarn_command", {id}, step);
  needsRender_ = true;
}

} // namespace tarn::app
