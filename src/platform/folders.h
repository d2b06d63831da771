#pragma once
// The folders the program works in, each as UTF-8 text ending in "/".
#include <string>

namespace tarn::platform {

// The running executable's folder; empty when it cannot be told.
std::string basePath();
// The per-user data folder: LOCALAPPDATA, else XDG_DATA_HOME, else
// ~/.local/share, then "Tarn Works/Tarn Orrery Lite/"; made when missing.
// The executable's folder when none of them can be had.
std::string appDataDir();
// The user's documents folder from the XDG user-dirs file, else ~/Documents;
// the executable's folder when there is no home.
std::string documentsDir();
// documentsDir() + "Tarn Orrery Lite/".
std::string userProductDir();

} // namespace tarn::platform
