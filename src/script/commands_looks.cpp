// looks.* and layerSets.*: saved looks and layer sets in the host's folders.
#include "core/base/atomic_file.h"
#include "core/document/document.h"
#include "core/scene/layer_sets.h"
#include "script/commands_orrery.h"
#include "script/file_access.h"
#include "script/host.h"
#include "script/preset_files.h"
#include "script/readers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarn::script::detail {

namespace fs = std::filesystem;

namespace {

// No other file type names a look, so the extension is this module's choice.
constexpr std::string_view kLookExtension = ".qcc";
constexpr std::string_view kLayerSetExtension = ".qlayers";

// Holds what differs between looks and layer sets, so the helpers below serve both. The two
// constants fill it by position, so a change in the order of the fields must be made there too.
struct Vault {
  std::string_view extension;
  const char* what;    // for indexOfName
  const char* refusal; // when the host keeps no folder
  // Points to the Host method that gives the folder; folderOf calls it on the current host.
  std::string (Host::*folder)();
};

const Vault kLooks{kLookExtension, "look", "Looks are saved in the app", &Host::looksFolder};
const Vault kLayerSets{kLayerSetExtension, "layer set", "Layer sets are saved in the app",
                       &Host::layerSetsFolder};

// Lists the names without their extension. A folder that is unset, missing or unreadable gives an
// empty list, not an error.
std::vector<std::string> listNames(const std::string& folder, std::string_view extension) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure partway keeps the names found so far.
    if (ec) break;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError) continue;
    std::string file = it->path().filename().string();
    // The size test leaves out a file that is nothing but the extension. Warm.qcc has 8
    // characters, 4 of them extension, and gives Warm; the comparison is exact, so Warm.QCC is not
    // listed.
    if (file.size() <= extension.size() ||
        file.compare(file.size() - extension.size(), extension.size(), extension))
      continue;
    names.push_back(file.substr(0, file.size() - extension.size()));
  }
  // A directory is read in no particular order, so the names are sorted by their bytes, which puts
  // capitals before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

std::string folderOf(Api& api, const Vault& vault) {
  std::string folder = (host(api).*vault.folder)();
  // Saving, applying and inserting need a real folder, so here an empty one is an error, unlike in
  // the list commands.
  if (folder.empty()) throw Error(vault.refusal);
  return folder;
}

std::string pathOf(const std::string& folder, const std::string& name, const Vault& vault) {
  // The extension is appended to the name, because replacing it would cut a name with a dot: v1.2
  // must become v1.2.qcc, not v1.qcc.
  return (fs::path(folder) / fs::path(name + std::string(vault.extension))).string();
}

// The listed name equal to the argument, else one equal ignoring case.
std::string resolveName(const std::string& folder, const std::string& name, const Vault& vault) {
  std::vector<std::string> names = listNames(folder, vault.extension);
  // The exact match goes first, so Warm and warm can both be reached where the file system keeps
  // them apart.
  if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  // The result is used as an index without a check, so this relies on indexOfName to throw when
  // nothing matches.
  return names[static_cast<std::size_t>(indexOfName(names, name, vault.what))];
}

// The whole file is written beside the target and renamed over it, so a
// failed save never leaves half a file under the name.
void saveText(const std::string& folder, const std::string& path, const std::string& text) {
  std::error_code ec;
  // The error code is not looked at: if the folder couldn't be made, the write below fails and
  // reports it.
  fs::create_directories(fs::path(folder), ec);
  if (!core::writeFileAtomically(fs::path(path), text)) throw Error("can't write " + path);
}

std::string readText(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::path(path);
  // Folders and devices are refused before they are opened.
  if (!fs::is_regular_file(p, ec) || ec) throw Error("can't read " + path);
  auto size = fs::file_size(p, ec);
  // The size is tested before reading, so a file over the limit is never loaded into memory.
  if (ec || size > kMaxScriptFileBytes) throw Error("can't read " + path);
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("can't read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error counts. An empty file sets the fail bit on the output stream, not on this
  // one, and comes back as an empty string.
  if (in.bad()) throw Error("can't read " + path);
  return text.str();
}

std::string nameArg(const json& args) {
  std::string name = textArg(args, "name");
  // Throws on a name that can't be a file name, so one with a slash or the name ".." doesn't get
  // as far as a path, whether for saving or for looking up.
  vaultFileName(name);
  return name;
}

} // namespace

// Returns normally when the name can be used and throws otherwise. The rules are those of Windows
// and apply on every platform, so a saved file can be copied between systems.
void vaultFileName(const std::string& name) {
  auto refuse = [&] { throw Error("\"" + name + "\" can't be used as a file name"); };
  // The limit counts bytes, not characters, so an accented letter in UTF-8 uses up two or more.
  // The extension is not included.
  if (name.empty() || name.size() > 120) refuse();
  // The loop variable must be unsigned: as negative chars, the bytes of UTF-8 letters would fall
  // below 0x20 and be refused. A zero byte is caught by that first test, before strchr could match
  // it to the end of its string.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c)) refuse();
  // Windows drops a dot or space at the end, so the file would get another name than the one asked
  // for. back() needs the empty name to be refused above.
  if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') refuse();
  // Windows reserves the device names with an extension too, so only the part before the first dot
  // is compared: nul.old becomes NUL and is refused.
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") refuse();
  // Refuses COM1 to COM9 and LPT1 to LPT9, while COM10 passes because it has five characters.
  if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
      base[3] >= '1' && base[3] <= '9')
    refuse();
}

json looksList(Api& api, const json&) {
  return listNames(host(api).looksFolder(), kLookExtension);
}

json looksSave(Api& api, const json& args) {
  const core::Project& project = document(api).project;
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId layerId = idArg(args, "layer");
  requireLayer(project, comp, layerId);
  std::string name = nameArg(args);
  std::string folder = folderOf(api, kLooks);
  // The host call above may have changed the project: look the layer up again.
  core::ColorPreset preset =
      core::makeColorPreset(requireLayer(document(api).project, comp, layerId));
  // The look's text is built before saveText starts, so an error in building it leaves the folder
  // and any older file untouched.
  saveText(folder, pathOf(folder, name, kLooks), lookText(LookParts{preset.grade, preset.effects}));
  return nullptr;
}

json looksApply(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  requireComp(doc.project, comp);
  std::vector<core::ObjectId> layers = layersArg(doc.project, comp, args);
  std::string name = nameArg(args);
  std::string folder = folderOf(api, kLooks);
  // The file is read and parsed completely before the document is edited, so an unreadable look
  // changes no layer.
  LookParts look =
      lookFromText(readText(pathOf(folder, resolveName(folder, name, kLooks), kLooks)));
  core::ColorPreset preset;
  preset.grade = std::move(look.grade);
  preset.effects = std::move(look.effects);
  return document(api).applyColorPreset(comp, layers, preset);
}

json layerSetsList(Api& api, const json&) {
  return listNames(host(api).layerSetsFolder(), kLayerSetExtension);
}

json layerSetsSave(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  requireComp(document(api).project, comp);
  std::vector<core::ObjectId> layers = layersArg(document(api).project, comp, args);
  std::string name = nameArg(args);
  std::string folder = folderOf(api, kLayerSets);
  core::LayerSet set = core::makeLayerSet(document(api).project, comp, layers);
  // A LayerSet is a Project with a comp added; the cast picks out the Project part.
  LayerSetParts parts{static_cast<const core::Project&>(set), set.comp};
  saveText(folder, pathOf(folder, name, kLayerSets), layerSetText(parts));
  return nullptr;
}

json layerSetsInsert(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  requireComp(document(api).project, comp);
  std::string name = nameArg(args);
  double wanted = numberArgOr(args, "index", 0);
  std::string folder = folderOf(api, kLayerSets);
  LayerSetParts parts =
      layerSetFromText(readText(pathOf(folder, resolveName(folder, name, kLayerSets), kLayerSets)));
  core::Document& doc = document(api);
  // Looked up only now, after the host call and the file reading, so the layer count is the one
  // the insertion will meet.
  const core::CompData& data = requireComp(doc.project, comp);
  double count = static_cast<double>(data.layers.size());
  // Unlike in layer.set, an index out of range is pulled in. With three layers, 2.9 gives 2, 99
  // gives 3, which is after the last layer, and -1 gives 0. NaN and infinities give 0, because
  // they can't be cast to int.
  double index = std::isfinite(wanted) ? std::clamp(std::trunc(wanted), 0.0, count) : 0.0;
  core::LayerSet set;
  // Assigns the Project part alone, so comp has to be set separately.
  static_cast<core::Project&>(set) = std::move(parts.project);
  set.comp = parts.comp;
  std::vector<core::ObjectId> ids = doc.insertLayerSet(comp, set, static_cast<int>(index));
  if (ids.empty()) throw Error("couldn't insert the layer set");
  return ids;
}

} // namespace tarn::script::detail
