/*
 * Lists the scripts of a folder, runs one against the open document and keeps the editor's support
 * files beside them. A run first loads the whole file as text, then passes it to the script engine
 * with a host made for that run alone. Paths are kept as UTF-8 strings and become filesystem paths
 * where they are used. A missing script, a failed run and a finished one each end in a status line
 * message.
 */
#include "app/state/script_files.h"

#include "app/state/panel_context.h"
#include "core/base/atomic_file.h"
#include "platform/events.h"
#include "platform/folders.h"
#include "script/api.h"
#include "script/engine.h"
#include "script/host.h"
#include "script/type_definitions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so callers test
// for the file first.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::string scriptsFolder() {
  return platform::userProductDir() + "Scripts/";
}

std::vector<std::string> listScripts(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code error;
  fs::directory_iterator it(fs::u8path(folder), error);
  // Stepping can fail after the folder opened: the list ends with what was found.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // Kept apart from `error`, which would end the loop: an entry whose kind cannot be read is
    // only skipped. The extension test is case-sensitive, so "a.JS" is not listed.
    std::error_code kindError;
    if (!it->is_regular_file(kindError) || it->path().extension() != ".js") continue;
    out.push_back(it->path().generic_string());
  }
  // A directory iterator gives entries in no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

bool writeFileIfChanged(const std::string& path, std::string_view bytes) {
  const fs::path file = fs::u8path(path);
  std::error_code error;
  // The size goes first, so a file of another length is never read for the comparison. Any error
  // along the way leads to a write.
  if (fs::is_regular_file(file, error) && fs::file_size(file, error) == bytes.size() && !error &&
      readWhole(file) == bytes)
    return true;
  return core::writeFileAtomically(file, bytes);
}

void ScriptFiles::runScriptFile(const std::string& path) {
  const fs::path file = fs::u8path(path);
  std::error_code error;
  if (!fs::exists(file, error)) {
    status_.setStatus("No script at " + toNativeSeparators(path));
    return;
  }
  const std::string name = file.filename().generic_string();
  const std::string title = "Script: " + file.stem().generic_string();
  const std::string text = readWhole(file);

  // The api below takes only a bare pointer, so this owner has to live until the script has
  // returned.
  const std::unique_ptr<script::Host> host = hosts_.makeScriptHost();
  status_.log("script: run " + path);
  script::Api api;
  api.document = &doc_;
  api.host = host.get();
  // A file the user chose to run may use any file, as the journal's replay
  // must (it opens its snapshot).
  api.filesAllowed = true;
  const script::RunResult result =
      script::runScript(api, text, name, title, kScriptFileSeconds, false);
  if (result.ok) {
    status_.setStatus("Ran " + name);
    return;
  }
  status_.log("script: " + name + " stopped: " + result.message);
  status_.setStatus(name + ": " + result.message);
}

void ScriptFiles::chooseAndRunScript() {
  dialogs_.showOpenFileDialog(kDialogScriptFile, false, {platform::FileFilter{"Scripts", "js"}});
}

void ScriptFiles::writeScriptTypes() {
  const std::string folder = status_.productDir() + "Scripts/";
  std::error_code ignored;
  fs::create_directories(fs::u8path(folder), ignored);
  writeFileIfChanged(folder + "tarn.d.ts", script::typeDefinitionsText());
  // The user's own edits of the configuration are kept, whatever they hold.
  core::WriteOptions keep;
  keep.replace = false;
  core::writeFileAtomically(fs::u8path(folder + "jsconfig.json"), kJsconfigText, keep);
}

} // namespace tarn::app
