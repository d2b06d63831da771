#pragma once
// The user's Scripts folder: the script files the Tools menu lists and runs,
// and the API's type definitions with an editor configuration beside them.
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {
class Document;
}

namespace tarn::app {

class StatusCommands;
class FileDialogCommands;
class ScriptCommands;

// The dialog kind of "Run Script File…".
inline constexpr int kDialogScriptFile = 12;
// How long one script file may run.
inline constexpr double kScriptFileSeconds = 60;

// The editor configuration written once beside the type definitions.
inline constexpr std::string_view kJsconfigText =
    "{\n"
    "  \"compilerOptions\": { \"target\": \"ES2020\", \"checkJs\": false },\n"
    "  \"include\": [\"*.js\", \"tarn.d.ts\"]\n"
    "}\n";

// The user's product folder + "Scripts/"; creates nothing.
std::string scriptsFolder();
// The ".js" files directly inside the folder, as full paths in byte order.
// A folder that cannot be opened lists nothing; one whose listing fails part
// way lists what was found before.
std::vector<std::string> listScripts(const std::string& folder = scriptsFolder());
// Writes the bytes unless the file already holds exactly them; false when a
// write was needed and failed.
bool writeFileIfChanged(const std::string& path, std::string_view bytes);

// Running the user's script files and keeping the Scripts folder's type
// definitions current. A script runs on the host `hosts` makes, so it sees
// the same project, playhead and selection as every panel's scripts.
class ScriptFiles {
public:
  ScriptFiles(core::Document& doc, StatusCommands& status, FileDialogCommands& dialogs,
              ScriptCommands& hosts)
      : doc_(doc), status_(status), dialogs_(dialogs), hosts_(hosts) {}

  // Runs the file as one undo step "Script: " + its name without extension;
  // the outcome goes to the status line and the log.
  void runScriptFile(const std::string& path);
  // The open dialog for one script; its answer comes back to runScriptFile.
  void chooseAndRunScript();
  // "tarn.d.ts" (when changed) and, when missing, "jsconfig.json" in the
  // Scripts folder; file errors leave the old files.
  void writeScriptTypes();

private:
  core::Document& doc_;
  StatusCommands& status_;
  FileDialogCommands& dialogs_;
  ScriptCommands& hosts_;
};

} // namespace tarn::app
