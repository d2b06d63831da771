#include "app/extensions/discovery.h"

#include "app/extensions/folder_file.h"
#include "platform/folders.h"
#include "script/package/format.h"
#include "script/package/reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The JSON library copies and frees nested values recursively, so deeper
// text is refused before it is parsed.
constexpr int kMaxManifestDepth = 256;

std::string textOr(const json& object, const char* key, const char* fallback) {
  const auto found = object.find(key);
  return found == object.end() ? std::string(fallback) : found->get<std::string>();
}

// The JSON library would read a boolean as 0 or 1; a width must be a number.
float widthOf(const json& panel) {
  const auto found = panel.find("width");
  if (found == panel.end()) return 320;
  if (!found->is_number())
    throw json::type_error::create(
        302, std::string("type must be number, but is ") + found->type_name(), nullptr);
  const double width = found->get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(width, -kMax, kMax));
}

std::string fileNameOf(const fs::path& path) {
  return path.filename().string();
}

// ".tarnx" exactly, after a name of at least one character.
bool isPackageName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot, std::string::npos, ".tarnx") == 0;
}

// A folder's entries in byte order of their names, so that a scan does not
// depend on the file system's order. A folder that cannot be opened has
// none; a listing that fails part-way ends with what it found, and says so.
std::vector<fs::path> entriesOf(const std::string& folder, std::vector<std::string>* skipped) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(fs::u8path(folder), error);
  if (error) return entries;
  for (const fs::directory_iterator end; it != end;) {
    entries.push_back(it->path());
    it.increment(error);
    if (error) {
      if (skipped)
        skipped->push_back(fileNameOf(fs::u8path(folder).parent_path()) +
                           ": the listing stopped early: " + error.message());
      break;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return entries;
}

} // namespace

std::string extensionsFolder() {
  return platform::appDataDir() + "Extensions/";
}

std::string developerExtensionsFolder() {
  return platform::userProductDir() + "Extensions/";
}

std::string readFile(const std::string& path) {
  // Never waiting: a pipe named like a package or a manifest must not hold
  // the start.
  FileRead file = readRegularFile(path);
  return file.status == FileRead::Read ? std::move(file.bytes) : std::string();
}

ExtensionManifest parseManifest(const std::string& text) {
  if (!pkg::nestingWithin(text, kMaxManifestDepth))
    throw std::runtime_error("the manifest is nested more than " +
                             std::to_string(kMaxManifestDepth) + " levels deep");
  const json root = json::parse(text);
  const std::string id = root.at("id").get<std::string>();
  if (id.empty()) throw std::runtime_error("an empty id");
  // The id names the extension's storage file and its installed package.
  if (!pkg::isValidExtensionId(id))
    throw std::runtime_error("the id \"" + id +
                             "\" may hold only letters, digits, \".\", \"_\" and \"-\", "
                             "beginning with a letter or digit, with no empty part between dots");
  ExtensionManifest m;
  m.id = id;
  m.name = textOr(root, "name", id.c_str());
  m.version = textOr(root, "version", "1.0.0");
  m.main = textOr(root, "main", "main.js");
  if (const auto panel = root.find("panel"); panel != root.end()) {
    if (!panel->is_object())
      throw json::type_error::create(
          306, std::string("cannot use value() with ") + panel->type_name(), nullptr);
    m.panelWidth = widthOf(*panel);
    m.panelWidthGiven = panel->contains("width");
  }
  // A single string counts as one permission, an object gives its string
  // values, anything else that is not a string gives nothing.
  if (const auto permissions = root.find("permissions"); permissions != root.end())
    for (const json& element : *permissions)
      if (element.is_string()) m.permissions.push_back(element.get<std::string>());
  return m;
}

bool loadExtensionPackage(const std::string& path, ExtensionManifest& manifest,
                          std::string& message) {
  const pkg::Package package = pkg::readPackage(readFile(path));
  if (package.status == pkg::Package::Error) {
    message = package.message;
    return false;
  }
  ExtensionManifest read;
  try {
    read = parseManifest(package.manifest);
  } catch (const std::exception& error) {
    message = std::string("its manifest: ") + error.what();
    return false;
  }
  read.packagePath = path;
  if (package.status == pkg::Package::Signed) {
    read.signer = package.signerName;
    read.signerKey = package.signerPublicKey;
    const std::string& organization = package.signerOrganization;
    if (!organization.empty() && organization != package.signerName)
      read.signer += " (" + organization + ")";
  }
  manifest = std::move(read);
  return true;
}

std::vector<ExtensionManifest> scanExtensions(bool developerMode,
                                              std::vector<std::string>* skipped) {
  std::vector<ExtensionManifest> found;
  const auto skip = [skipped](std::string message) {
    if (skipped) skipped->push_back(std::move(message));
  };

  // Two packages with one id would share a panel id and a storage file: the
  // first in byte order stays.
  std::map<std::string, std::string> packageOfId;
  for (const fs::path& entry : entriesOf(extensionsFolder(), skipped)) {
    const std::string name = fileNameOf(entry);
    if (!isPackageName(name)) continue;
    ExtensionManifest manifest;
    std::string message;
    if (!loadExtensionPackage(entry.generic_string(), manifest, message)) {
      skip(name + ": " + message);
      continue;
    }
    if (manifest.signer.empty() && !developerMode) {
      skip(name + ": unsigned (only in Developer Mode)");
      continue;
    }
    if (const auto first = packageOfId.find(manifest.id); first != packageOfId.end()) {
      skip(name + ": the extension " + manifest.id + " is already installed as " + first->second);
      continue;
    }
    packageOfId.emplace(manifest.id, name);
    found.push_back(std::move(manifest));
  }

  if (developerMode) {
    for (const fs::path& entry : entriesOf(developerExtensionsFolder(), skipped)) {
      std::error_code error;
      if (!fs::is_directory(entry, error)) continue;
      const fs::path manifestPath = entry / "manifest.json";
      if (!fs::exists(manifestPath, error)) continue;
      const std::string name = fileNameOf(entry);
      ExtensionManifest manifest;
      try {
        manifest = parseManifest(readFile(manifestPath.string()));
      } catch (const std::exception& failure) {
        skip(name + ": manifest.json - " + failure.what());
        continue;
      }
      manifest.folder = entry.generic_string() + "/";
      // A folder in development takes the place of the installed package of
      // the same extension, and of an earlier folder.
      std::erase_if(found, [&](const ExtensionManifest& m) { return m.id == manifest.id; });
      found.push_back(std::move(manifest));
    }
  }

  std::stable_sort(
      found.begin(), found.end(),
      [](const ExtensionManifest& a, const ExtensionManifest& b) { return a.name < b.name; });
  return found;
}

} // namespace tarn::app
