/*
 * Works out the program's folders from environment variables and the file system anew on each
 * call, keeping no result between calls. The data and documents lookups each walk a chain of
 * candidates and fall back on the executable's folder, which comes from the /proc/self/exe link.
 * Only the data lookup creates folders.
 */
#include "platform/folders.h"

#include "core/base/own_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tarn::platform {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// An empty folder stays empty: adding the slash would turn "not known" into the root folder.
std::string withSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The documents entry of the user-dirs file: XDG_DOCUMENTS_DIR="$HOME/…" or
// an absolute path in double quotes.
std::string documentsFromUserDirs(const std::string& home) {
  std::string config = environment("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (config.empty()) return {};
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(file, line)) {
    // The key must open the line, so an entry that is commented out or indented is passed over.
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::size_t close = line.find('"', key.size());
    if (close == std::string::npos) return {};
    std::string value = line.substr(key.size(), close - key.size());
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs": the five characters of "$HOME" go
    // and the slash stays.
    if (value.compare(0, 5, "$HOME") == 0) {
      if (home.empty()) return {};
      value = home + value.substr(5);
    }
    // The first matching line decides; a relative value counts as no entry, and documentsDir()
    // then tries ~/Documents.
    return value.empty() || value[0] != '/' ? std::string() : value;
  }
  return {};
}

} // namespace

std::string basePath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return withSeparator(self.parent_path().string());
}

std::string appDataDir() {
  std::string base = environment("LOCALAPPDATA");
  if (base.empty()) base = environment("XDG_DATA_HOME");
  if (base.empty() && !environment("HOME").empty()) base = environment("HOME") + "/.local/share";
  if (base.empty()) return basePath();
  const std::string folder = withSeparator(base) + "Tarn Works/Tarn Orrery Lite/";
  // It holds settings, journals, caches and extension storage: the user's
  // alone, also when an earlier version made it readable by others.
  std::error_code error;
  if (!core::createPrivateFolders(folder, error)) return basePath();
  core::narrowToOwner(folder);
  return folder;
}

std::string documentsDir() {
  const std::string home = environment("HOME");
  std::string documents = documentsFromUserDirs(home);
  if (documents.empty() && !home.empty()) documents = home + "/Documents";
  if (documents.empty()) return basePath();
  return withSeparator(documents);
}

std::string userProductDir() {
  return documentsDir() + "Tarn Orrery Lite/";
}

} // namespace tarn::platform
