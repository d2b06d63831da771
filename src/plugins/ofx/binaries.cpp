#include "plugins/ofx/binaries.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <dlfcn.h>

namespace tarn::ofx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBinaryFolder = "Linux-x86-64";
constexpr int kMaxDepth = 4;

bool isBundleName(const std::string& name) {
  static const std::string kSuffix = ".ofx.bundle";
  return name.size() >= 12 && name.ends_with(kSuffix);
}

void scan(const fs::path& folder, int depth, std::vector<std::string>& found) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end;) {
    const fs::path entry = it->path();
    std::error_code statError;
    if (fs::is_directory(entry, statError)) {
      if (isBundleName(entry.filename().string())) {
        const std::string binary = bundleBinary(entry.string());
        if (!binary.empty() && std::find(found.begin(), found.end(), binary) == found.end())
          found.push_back(binary);
      } else if (depth < kMaxDepth) {
        scan(entry, depth + 1, found);
      }
    }
    it.increment(error);
    if (error) return; // what was found so far stays
  }
}

std::mutex& binariesMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::unique_ptr<Binary>>& registry() {
  static std::map<std::string, std::unique_ptr<Binary>> r;
  return r;
}

} // namespace

std::vector<std::string> searchBinaries(const std::vector<std::string>& folders) {
  std::vector<std::string> found;
  for (const std::string& folder : folders) {
    std::error_code error;
    if (fs::is_directory(folder, error)) scan(folder, 0, found);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> installedBinaries() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("OFX_PLUGIN_PATH")) {
    const std::string text = path;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(';', start), text.size());
      if (end > start) folders.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  folders.emplace_back(kCommonPluginFolder);
  return searchBinaries(folders);
}

std::string bundleBinary(const std::string& path) {
  std::error_code error;
  const fs::path p(path);
  if (fs::is_regular_file(p, error) && p.extension() == ".ofx") return path;
  const fs::path folder = p / "Contents" / kBinaryFolder;
  if (!fs::is_directory(folder, error)) return {};
  fs::directory_iterator it(folder, error);
  if (error) return {};
  for (const fs::directory_iterator end; it != end;) {
    if (it->path().extension() == ".ofx") return it->path().string();
    it.increment(error);
    if (error) return {};
  }
  return {};
}

Binary& loadBinary(const std::string& path) {
  std::lock_guard lock(binariesMutex());
  std::unique_ptr<Binary>& slot = registry()[path];
  if (slot) return *slot;
  slot = std::make_unique<Binary>();
  Binary& binary = *slot;
  binary.module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!binary.module) {
    const char* reason = ::dlerror();
    binary.error = std::string("cannot load (") + (reason ? reason : "") + ")";
    return binary;
  }
  const auto count =
      reinterpret_cast<OfxGetNumberOfPluginsFn>(::dlsym(binary.module, "OfxGetNumberOfPlugins"));
  const auto get = reinterpret_cast<OfxGetPluginFn>(::dlsym(binary.module, "OfxGetPlugin"));
  if (!count || !get) {
    binary.error = "not an OFX binary";
    return binary;
  }
  const int n = count();
  for (int i = 0; i < n; ++i) {
    auto plugin = std::make_unique<Plugin>();
    plugin->record = get(i);
    binary.plugins.push_back(std::move(plugin));
  }
  return binary;
}

} // namespace tarn::ofx
