#pragma once
// The user's Scripts folder: the script files the Tools menu lists and runs,
// and the API's type definitions with an editor configuration beside them.
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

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

} // namespace tarn::app
