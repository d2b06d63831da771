#include "plugins/ofx/binaries.h"

#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::ofx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBinaryFolder = "Linux-x86-64";
constexpr int kMaxDepth = 4;

bool isBundleName(const std::string& name) {
  static const std::string kSuffix = ".ofx.bundle";
  return name.size() >= 12 && name.ends_with(kSuffix);
}

// Each text logged once per run: the search runs again for the settings
// stamp, and its findings do not change.
void logOnce(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  std::lock_guard lock(mutex);
  if (logged.insert(line).second) platform::log(line);
}

// Why another account could change what `real` names: the file itself
// (`file`, its status), then every folder above it. `real` holds no links,
// so the folders checked are the ones the file really lies in.
std::string unsafeChain(const fs::path& real, const struct stat& file) {
  const uid_t self = ::geteuid();
  const auto why = [&](const fs::path& at, const struct stat& info, bool isFile) -> std::string {
    if (info.st_uid != self && info.st_uid != 0)
      return at.string() + " is owned by another account";
    // A sticky folder (the system's temporary folder) lets others add
    // entries of their own, never replace ours.
    const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (shared && (isFile || (info.st_mode & S_ISVTX) == 0))
      return at.string() + " is writable by other accounts";
    return {};
  };
  if (std::string reason = why(real, file, true); !reason.empty()) return reason;
  for (fs::path at = real.parent_path();; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0) return at.string() + " cannot be checked";
    if (std::string reason = why(at, info, false); !reason.empty()) return reason;
    if (!at.has_relative_path()) return {};
  }
}

} // namespace

std::string unsafeReason(const std::string& path) {
  // Where the file really lies: a link anywhere on the way (a bundle linked
  // into a search folder) leads into folders the path as written never names.
  std::error_code error;
  const fs::path real = fs::canonical(fs::path(path), error);
  struct stat info {};
  if (error || ::stat(real.c_str(), &info) != 0) return path + " cannot be checked";
  return unsafeChain(real, info);
}

namespace {

// A binary opened for loading and checked as opened: `real` is where it
// really lies, empty with the reason in `error` when it must not be loaded.
// The descriptor stays open until the load is done.
struct CheckedFile {
  int fd = -1;
  std::string real;
  std::string error;
  CheckedFile() = default;
  CheckedFile(CheckedFile&& other) noexcept
      : fd(std::exchange(other.fd, -1)), real(std::move(other.real)),
        error(std::move(other.error)) {}
  CheckedFile& operator=(CheckedFile&&) = delete;
  ~CheckedFile() {
    if (fd >= 0) ::close(fd);
  }
};

CheckedFile openChecked(const std::string& path) {
  CheckedFile checked;
  // Not blocking: a pipe put in the binary's place must not stall the load.
  checked.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (checked.fd < 0) {
    checked.error = path + " cannot be opened: " + std::strerror(errno);
    return checked;
  }
  struct stat info {};
  if (::fstat(checked.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    checked.error = path + " is not a file";
    return checked;
  }
  // The file as opened (its owner and mode from the descriptor), then the
  // folders it really lies in, wherever the links on the way led.
  std::error_code error;
  const fs::path real = fs::canonical(fs::path(path), error);
  if (error) {
    checked.error = path + " cannot be checked";
    return checked;
  }
  if (std::string why = unsafeChain(real, info); !why.empty()) {
    checked.error = std::move(why);
    return checked;
  }
  // The resolved name must lead to the file opened: a link changed between
  // the open and the resolving is caught here. From now on only this account
  // or the system's could put another file under that name, as every folder
  // above it is theirs, so loading by it loads exactly what was checked.
  struct stat named {};
  if (::stat(real.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
      named.st_ino != info.st_ino) {
    checked.error = path + " changed while it was checked";
    return checked;
  }
  checked.real = real.string();
  return checked;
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
        if (binary.empty() || std::find(found.begin(), found.end(), binary) != found.end()) {
          // nothing to add
        } else if (const std::string why = unsafeReason(binary); !why.empty()) {
          logOnce("OFX: skipped " + binary + ": " + why);
        } else {
          found.push_back(binary);
        }
      } else if (depth < kMaxDepth) {
        scan(entry, depth + 1, found);
      }
    }
    it.increment(error);
    if (error) return; // what was found so far stays
  }
}

// The library the loader could not find, when that is why loading failed:
// the text before ": cannot open shared object file".
std::string missingLibrary(const std::string& reason) {
  const std::size_t cut = reason.find(": cannot open shared object file");
  return cut == std::string::npos ? std::string() : reason.substr(0, cut);
}

// Opens a library that openChecked has checked (`real`, where it really
// lies); the libraries it needs that sit in `folder` (a bundle's binary
// folder) are checked and opened first from there, as the loader looks only
// in the system's folders and the library's own run path. Each found that
// way is known to the loader by its name from then on.
void* openWithOwnFolder(const std::string& real, const fs::path& folder, std::string& reason,
                        int depth) {
  constexpr int kMostNeeded = 32, kMostDepth = 4;
  for (int attempt = 0; attempt < kMostNeeded; ++attempt) {
    if (void* module = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* text = ::dlerror();
    reason = text ? text : "";
    const std::string missing = missingLibrary(reason);
    if (missing.empty() || missing.find('/') != std::string::npos || depth >= kMostDepth)
      return nullptr;
    const fs::path beside = folder / missing;
    std::error_code error;
    if (!fs::is_regular_file(beside, error)) return nullptr;
    const CheckedFile needed = openChecked(beside.string());
    if (!needed.error.empty()) {
      reason = needed.error;
      return nullptr;
    }
    std::string inner;
    if (!openWithOwnFolder(needed.real, folder, inner, depth + 1)) {
      reason = inner;
      return nullptr;
    }
  }
  return nullptr;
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

std::vector<std::string> searchBinaries(const std::vector<std::string>& folders,
                                        std::size_t named) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::error_code error;
    if (fs::is_directory(folders[i], error))
      scan(folders[i], 0, found);
    else if (i < named)
      logOnce("OFX: plug-in folder " + folders[i] +
              (fs::exists(folders[i], error) ? " is not a folder" : " does not exist"));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> searchPathFolders(std::string_view text) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(":;", start), text.size());
    if (end > start) folders.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::vector<std::string> installedBinaries() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("OFX_PLUGIN_PATH")) folders = searchPathFolders(path);
  const std::size_t named = folders.size();
  folders.emplace_back(kCommonPluginFolder);
  return searchBinaries(folders, named);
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
  // Checked here as well as by the search: the describe child and a later
  // run load what the cache names, and folders change meanwhile.
  const CheckedFile checked = openChecked(path);
  if (!checked.error.empty()) {
    binary.error = "cannot load (" + checked.error + ")";
    return binary;
  }
  std::string reason;
  binary.module = openWithOwnFolder(checked.real, fs::path(checked.real).parent_path(), reason, 0);
  if (!binary.module) {
    binary.error = "cannot load (" + reason + ")";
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
