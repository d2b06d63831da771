// app.* and undo.* commands, and undo from scripts.
#include "core/document/document.h"
#include "script/command.h"
#include "script/host.h"
#include "script/readers.h"

#include <algorithm>

namespace tarn::script {

using namespace detail;

bool undoFromScript(Api& api, bool redo) {
  core::Document& doc = document(api);
  if (doc.groupDepth() > 0) {
    // Only the run's own group (one level, held by the run) may be closed
    // for the undo; anything opened inside it or by someone else may not.
    bool runGroupOnly = !api.undoGroupName.empty() && doc.groupDepth() == 1 && api.undoBaseDepth == 1;
    if (!runGroupOnly) {
      if (!api.undoGroupName.empty()) throw Error("undo isn't possible inside tarn.undoGroup");
      throw Error("undo isn't possible while an undo group is open");
    }
    if (api.beforeHistoryMove) api.beforeHistoryMove();
    doc.endUndoGroup();
    bool done = redo ? doc.redo() : doc.undo();
    doc.beginUndoGroup(api.undoGroupName);
    return done;
  }
  return redo ? doc.redo() : doc.undo();
}

namespace {

// Line breaks would forge lines in the session log.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

json appInfo(Api& api, const json&) { return json{{"projectPath", host(api).projectPath()}, {"version", "1.0.6"}}; }

json appLog(Api& api, const json& args) {
  std::string text = oneLine(textArg(args, "text"));
  if (api.log) api.log(text);
  else host(api).log(text);
  return nullptr;
}

json appAlert(Api& api, const json& args) {
  host(api).alert(oneLine(textArg(args, "text")));
  return nullptr;
}

json undoBegin(Api& api, const json& args) {
  std::string name = textArgOr(args, "name", "Script");
  core::Document& doc = document(api);
  // Levels below the base that are gone went with a Document replaced by an
  // opened project: the level opened now is the script's own to close.
  if (doc.groupDepth() < api.undoBaseDepth) {
    api.undoBaseDepth = std::max(0, doc.groupDepth());
    api.undoLevelsLost = true;
  }
  doc.beginUndoGroup(std::move(name));
  return nullptr;
}

json undoEnd(Api& api, const json&) {
  core::Document& doc = document(api);
  // Only levels the script opened itself: never the run's group or a
  // group held by whoever started the script.
  if (doc.groupDepth() <= 0 || doc.groupDepth() <= api.undoBaseDepth) throw Error("no undo group is open");
  doc.endUndoGroup();
  return nullptr;
}

json undoUndo(Api& api, const json&) { return undoFromScript(api, false); }
json undoRedo(Api& api, const json&) { return undoFromScript(api, true); }

} // namespace

namespace detail {

void registerAppCommands(CommandTable& t) {
  t["app.info"] = appInfo;
  t["app.log"] = appLog;
  t["app.alert"] = appAlert;
  t["undo.begin"] = undoBegin;
  t["undo.end"] = undoEnd;
  t["undo.undo"] = undoUndo;
  t["undo.redo"] = undoRedo;
}

} // namespace detail

} // namespace tarn::script
