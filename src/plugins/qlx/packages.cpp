/*
 * Checks plug-in packages, installs and uninstalls them, and prepares their libraries for loading.
 * Package bytes pass through checkBytes(), whose result counts as good when its error is empty. An
 * installed package lies in a folder named after its id; scanInstalled() unpacks each library
 * beside its package and returns the candidates to load. Separately, loadableCopies() copies given
 * libraries into a private folder and notes their write times, which rebuiltLibraries() later
 * compares with the files on disk.
 */
#include "plugins/qlx/packages.h"

#include "core/base/own_files.h"
#include "plugins/qlx/settings.h"
#include "script/package/format.h"
#include "script/package/format_json.h"
#include "script/package/reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>

namespace tarn::qlx {

namespace fs = std::filesystem;

namespace {

constexpr int kMostCopyNumbers = 100;
constexpr int kRemoveTries = 10;

struct CopiedLibrary {
  std::string path;
  // In the file clock's own ticks; used only to test for equality.
  std::int64_t writeTime = 0;
};

struct CopiedList {
  std::mutex mutex;
  std::vector<CopiedLibrary> records;
};

CopiedList& copiedList() {
  static auto* list = new CopiedList;
  return *list;
}

std::int64_t writeTimeOf(const fs::path& path, bool* ok = nullptr) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  if (ok) *ok = !error;
  if (error) return LLONG_MIN;
  return static_cast<std::int64_t>(time.time_since_epoch().count());
}

// 64-bit FNV-1a of the text's bytes.
std::uint64_t fnv1a(const std::string& text) {
  // The result names a folder that must be found again in the next run, which std::hash doesn't
  // promise.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// A member that must be text when present.
std::string textOr(const pkg::json& object, const char* key, const std::string& fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  return found->get<std::string>(); // throws for another type
}

// The id com.vendor.name gives com.vendor.name/com.vendor.name.qlx in the plug-ins folder. Since
// the id becomes part of a path, callers validate it first.
fs::path packageFile(const std::string& pluginsFolder, const std::string& id) {
  return fs::path(pluginsFolder) / id / (id + ".qlx");
}

// The checks of a package's bytes; `package` receives the reader's result.
PackageInfo checkBytes(const std::string& bytes, bool allowUnsigned, pkg::Package& package) {
  PackageInfo info;
  if (bytes.empty()) {
    info.error = "can't be read";
    return info;
  }
  package = pkg::readPackage(bytes);
  if (package.status == pkg::Package::Error) {
    info.error = package.message.empty() ? "is damaged" : package.message;
    return info;
  }
  std::string type;
  try {
    const pkg::json manifest = pkg::parseBounded(package.manifest);
    if (!manifest.is_object()) throw std::runtime_error("not an object");
    info.id = textOr(manifest, "id", "");
    // Falls back to the id, so that later messages have something to call the plug-in.
    info.name = textOr(manifest, "name", info.id);
    info.version = textOr(manifest, "version", "");
    type = textOr(manifest, "type", "");
    const auto libraries = manifest.find("libraries");
    if (libraries != manifest.end() && libraries->is_object())
      info.library = textOr(*libraries, "linux64", "");
  } catch (...) {
    // Drops the fields read before the exception, so a damaged manifest never yields half an
    // identity.
    info = PackageInfo{};
    info.error = "its manifest is damaged";
    return info;
  }
  // The signer is filled in for signed packages only; installPackage() relies on an empty key
  // meaning that there is no signer.
  if (package.status == pkg::Package::Signed) {
    info.signerName = package.signerName;
    info.signerKey = package.signerPublicKey;
  }
  // Only the first failing check is reported, and from here on the id and name stay filled in
  // beside the error.
  if (type != "plugin") {
    info.error = "isn't a plug-in (an extension? those are .tarnx)";
  } else if (!pkg::isValidExtensionId(info.id)) {
    info.error = "has no valid id (com.vendor.name)";
  } else if (info.library.empty() || !package.files.contains(info.library) ||
             !pkg::isOneFileName(fs::path(info.library).filename().string())) {
    // Unpacked under its file name beside the package, so that name must
    // stay one file of the plug-in's folder.
    info.error = "has no library for Linux";
  } else if (package.status == pkg::Package::Unsigned && !allowUnsigned) {
    info.error = "isn't signed - unsigned plug-ins only load in Developer Mode";
  }
  return info;
}

bool sameBytes(const fs::path& path, const std::string& content) {
  std::error_code error;
  // A link is never the unpacked library, whatever it leads to: it is
  // replaced by the file itself.
  if (!fs::is_regular_file(fs::symlink_status(path, error)) ||
      fs::file_size(path, error) != content.size() || error)
    return false;
  // Reached only when the sizes match, so a library of another size is told apart without reading
  // it.
  return fileBytes(path.string()) == content;
}

// Tries again at once, up to ten times, for errors that can pass, such as a folder not yet empty
// or busy; any other error ends it. A folder already gone counts as removed.
bool removeRetried(const fs::path& folder) {
  for (int i = 0; i < kRemoveTries; ++i) {
    std::error_code error;
    if (fs::remove(folder, error) || !error) return true;
    const int code = error.value();
    if (code != ENOTEMPTY && code != EEXIST && code != EACCES && code != EPERM && code != EBUSY)
      return false;
  }
  return false;
}

// The copies folder, made and kept to its owner alone; false when it is no
// folder of this user's.
bool privateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  struct stat info {};
  // The create error is ignored because this decides. lstat doesn't follow links, so a link to a
  // folder is refused, as is a folder owned by another user.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return false;
  return (info.st_mode & 0777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

} // namespace

PackageInfo readPackage(const std::string& path, bool allowUnsigned, pkg::Package& package) {
  return checkBytes(fileBytes(path), allowUnsigned, package);
}

PackageInfo checkPackage(const std::string& path, bool allowUnsigned) {
  pkg::Package package;
  return readPackage(path, allowUnsigned, package);
}

PackageInfo installedPackage(const std::string& pluginsFolder, const std::string& id) {
  std::error_code error;
  // An invalid id never becomes a path; it gives an empty one and is reported as not installed.
  const fs::path file = pkg::isValidExtensionId(id) ? packageFile(pluginsFolder, id) : fs::path();
  if (file.empty() || !fs::is_regular_file(file, error)) {
    PackageInfo info;
    info.error = "isn't installed";
    return info;
  }
  // Unsigned is accepted because this describes what is installed, not whether it may load.
  return checkPackage(file.string(), true);
}

std::string installPackage(const std::string& packagePath, const std::string& pluginsFolder,
                           bool allowUnsigned) {
  // The bytes checked are the bytes installed.
  const std::string bytes = fileBytes(packagePath);
  pkg::Package package;
  const PackageInfo info = checkBytes(bytes, allowUnsigned, package);
  if (!info.error.empty())
    return info.name.empty() ? "The package " + info.error : info.name + " " + info.error;
  const fs::path destination = packageFile(pluginsFolder, info.id);
  std::error_code error;
  if (fs::exists(fs::symlink_status(destination, error))) {
    const PackageInfo installed = checkPackage(destination.string(), true);
    // A signed package gives way only to one with the same key, so an unsigned one can't replace
    // it either: its empty key differs. An installed package without a signer's key can be
    // replaced by any that passed the checks.
    if (!installed.signerKey.empty() && info.signerKey != installed.signerKey)
      return info.name + " is signed by someone else than the version installed (" +
             installed.signerName + ")";
  }
  core::createPrivateFolders(destination.parent_path(), error);
  // The package given is the installed file itself, so there is nothing to write.
  if (fs::equivalent(packagePath, destination, error)) return {};
  // A failed write leaves the installed package as it was. Names code to
  // load: the user's alone.
  std::string why;
  if (!core::writePrivateFile(destination, bytes, &why))
    return "Couldn't install " + info.name + ": " + why;
  return {};
}

std::string uninstallPackage(const std::string& pluginsFolder, const std::string& id) {
  // A valid id is one name directly inside the plug-ins folder; a link there
  // is not a plug-in's folder, and nothing is removed through it.
  const fs::path folder = fs::path(pluginsFolder) / id;
  std::error_code error;
  if (!pkg::isValidExtensionId(id) || fs::is_symlink(folder, error)) return "no such plug-in";
  // The package file goes first: without it scanInstalled() skips the folder, even if the rest
  // can't be removed. False without an error means that the file wasn't there.
  if (!fs::remove(folder / (id + ".qlx"), error)) {
    if (error) return "Couldn't uninstall: " + error.message();
    return id + " isn't installed";
  }
  fs::remove(folder, error);
  // POSIX allows either code for a folder that isn't empty, which is usual here because the
  // unpacked library lies beside the package.
  if (error.value() == ENOTEMPTY || error.value() == EEXIST) {
    bool allGone = true;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // Kept apart from error, which belongs to the iteration and is tested by the loop and after
      // it.
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);
      if (removeError) {
        allGone = false;
        break;
      }
    }
    // A library still in use may stay; without its package it never loads.
    if (allGone && !error) removeRetried(folder);
  }
  return {};
}

std::vector<Candidate> scanInstalled(const std::string& pluginsFolder, bool allowUnsigned,
                                     std::vector<std::string>& leftOut) {
  std::vector<Candidate> candidates;
  std::error_code error;
  if (!fs::is_directory(pluginsFolder, error)) return candidates;
  for (fs::directory_iterator it(pluginsFolder, error), end; !error && it != end;
       it.increment(error)) {
    // A separate code, so one entry that can't be examined is skipped without ending the scan.
    std::error_code typeError;
    // Follows links, so a link to a folder gets as far as the link check below and is reported,
    // while plain files are passed over silently.
    if (!it->is_directory(typeError)) continue;
    const std::string folderName = it->path().filename().string();
    // A link would have the library unpacked wherever it leads, outside the
    // data folder; uninstalling refuses links too.
    if (it->is_symlink(typeError)) {
      leftOut.push_back(folderName + " is a link, not a plug-in's own folder");
      continue;
    }
    const fs::path file = it->path() / (folderName + ".qlx");
    if (!fs::is_regular_file(file, typeError)) continue;
    pkg::Package package;
    const PackageInfo info = readPackage(file.string(), allowUnsigned, package);
    if (!info.error.empty()) {
      leftOut.push_back(folderName + " " + info.error);
      continue;
    }
    // uninstallPackage() builds its path from the id, so a package in a folder of another name
    // couldn't be removed by its id.
    if (folderName != info.id) {
      leftOut.push_back(folderName + " holds the package of " + info.id);
      continue;
    }
    const std::string libraryName = fs::path(info.library).filename().string();
    const fs::path destination = it->path() / libraryName;
    // Can't throw: checkBytes() reports an error for a package whose files lack the library.
    const std::string& content = package.files.at(info.library);
    // Replaced whole, never rewritten in place: a running copy may map it.
    if (!sameBytes(destination, content) && !core::writePrivateFile(destination, content)) {
      leftOut.push_back(info.name + ": can't unpack " + libraryName + " (is it in use?)");
      continue;
    }
    candidates.push_back(
        {destination.string(), info.id, info.name, info.version, info.signerName, false});
  }
  // Directory order is unspecified; sorting gives the same order in each run.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.library < b.library; });
  return candidates;
}

std::vector<std::string> loadableCopies(const std::vector<std::string>& libraries,
                                        const std::string& copiesFolder) {
  // Without a private folder the originals are returned. They aren't recorded, so
  // rebuiltLibraries() won't report them.
  if (!privateFolder(copiesFolder)) return libraries;
  CopiedList& list = copiedList();
  std::lock_guard lock(list.mutex);
  std::vector<std::string> out;
  for (const std::string& library : libraries) {
    const fs::path folder = fs::path(copiesFolder) / std::to_string(fnv1a(library) % 1000000007ull);
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string fileName = fs::path(library).filename().string();
    fs::path copy;
    // A copy still loaded by a running program can't go: take the next number.
    for (int k = 0; k < kMostCopyNumbers; ++k) {
      // Normally the name is "0-" plus the file name; if an old copy with that name can't be
      // removed, "1-" is tried next.
      copy = folder / (std::to_string(k) + "-" + fileName);
      fs::remove(copy, error);
      const auto status = fs::symlink_status(copy, error);
      if (error || !fs::exists(status)) break;
    }
    // Read before copying: if a build replaces the library during the copy, its new time differs
    // from this one and rebuiltLibraries() reports it. Read afterwards, that change would go
    // unnoticed.
    const std::int64_t writeTime = writeTimeOf(library);
    if (!fs::copy_file(library, copy, fs::copy_options::overwrite_existing, error) || error) {
      // The original stands in for the failed copy, so the result keeps one path per library, in
      // the same order.
      out.push_back(library);
      continue;
    }
    list.records.push_back({library, writeTime});
    out.push_back(copy.string());
  }
  return out;
}

std::vector<std::string> rebuiltLibraries() {
  CopiedList& list = copiedList();
  std::lock_guard lock(list.mutex);
  std::vector<std::string> out;
  for (const CopiedLibrary& record : list.records) {
    bool ok = false;
    const std::int64_t now = writeTimeOf(record.path, &ok);
    // A library that is missing, perhaps in the middle of a build, isn't reported. Any difference
    // counts, so putting back an older file is noticed too.
    if (ok && now != record.writeTime) out.push_back(record.path);
  }
  return out;
}

} // namespace tarn::qlx
