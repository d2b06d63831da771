#pragma once
// Native plug-in packages (".qlx"): extension packages of type "plugin"
// that carry the plug-in's library. Reading and checking them, installing
// them into the data folder's "Plug-ins" (one folder per id), removing them,
// the start-up's scan that unpacks each installed library beside its
// package, and the loadable copies of libraries in development that tell
// when they were built again. Changes take effect at the next start.
#include "plugins/qlx/bundle.h"

#include <string>
#include <vector>

namespace tarn::pkg {
struct Package;
}

namespace tarn::qlx {

struct PackageInfo {
  std::string id;
  std::string name; // the id when the manifest names none
  std::string version;
  std::string signerName; // signed packages only
  std::string signerKey;
  std::string library; // the path inside the package of the Linux library
  std::string error;   // why the package can't be used; empty when it can
};

// Reads and checks a package file; `package` receives what the package
// reader made of it.
PackageInfo readPackage(const std::string& path, bool allowUnsigned, pkg::Package& package);
PackageInfo checkPackage(const std::string& path, bool allowUnsigned);
// The installed package of the id, or only the error "isn't installed".
PackageInfo installedPackage(const std::string& pluginsFolder, const std::string& id);

// Empty when done, else the message to show.
std::string installPackage(const std::string& packagePath, const std::string& pluginsFolder,
                           bool allowUnsigned);
std::string uninstallPackage(const std::string& pluginsFolder, const std::string& id);

// The start-up scan: one candidate per usable installed package, its
// library unpacked beside it, sorted by library path; one message per
// package left out.
std::vector<Candidate> scanInstalled(const std::string& pluginsFolder, bool allowUnsigned,
                                     std::vector<std::string>& leftOut);

// One path to load per library in development, in the same order: a copy
// in a numbered folder of `copiesFolder`, or the library itself when it
// can't be copied. The copies folder is made private to the user; one that
// another user owns is not used.
std::vector<std::string> loadableCopies(const std::vector<std::string>& libraries,
                                        const std::string& copiesFolder);
// The copied libraries whose last-write time changed since they were copied.
std::vector<std::string> rebuiltLibraries();

} // namespace tarn::qlx
