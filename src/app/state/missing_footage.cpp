// Which footage files were absent when the state last looked, and the ways
// to point footage at files again: relink one item (the others that moved
// the same way follow), search a folder, replace one item's file. The look
// runs on a thread of its own so a sleeping drive never stalls the window.
#include "app/state/footage_files.h"

#include "core/io/relink.h"
#include "media/footage_analysis.h"
#include "platform/window.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// A kind goes out with its dialog and comes back to answerDialog, so these must differ from each
// other and from the kinds in lifecycle_rules.h.
constexpr int kDialogRelinkFile = 10;
constexpr int kDialogReplaceFile = 11;
constexpr int kDialogRelinkFolder = 15;

// Null both for an unknown id and for an item that is not footage. The pointer leads into the
// project, so copy what is needed before changing the item.
const core::FootageData* footageOf(const core::Project& project, core::ObjectId item) {
  const core::Item* found = project.findItem(item);
  return found ? found->footage() : nullptr;
}

bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec); // follows links; unreadable counts as absent
}

// The path's folders, "/" and "\\" alike, as separate names after the root.
fs::path folderOf(const std::string& path) {
  // Where "\\" is no separator, a stored "C:\\a\\b.mov" would count as one single name and have no
  // parent folder.
  std::string generic = path;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  return fs::path(generic).parent_path();
}

} // namespace

const std::vector<platform::FileFilter>& mediaFileFilters() {
  static const std::vector<platform::FileFilter> filters{
      {"Videos, sound and images", "mp4;mov;m4v;mkv;webm;avi;mxf;mts;m2ts;mpg;wmv;wav;mp3;aac;m4a;"
                                   "flac;ogg;aif;aiff;png;jpg;jpeg;bmp;tga;gif;psd;svg"}};
  return filters;
}

void FootageFiles::requestMissingCheck(bool announce) {
  check_.request(announce);
}

// Takes in a finished look first, then starts the next one if it is due. An empty optional means
// no look has finished; an empty list means one finished and no file came back.
void FootageFiles::pollMissingFootage() {
  if (const std::optional<std::vector<std::string>> back = check_.takeFinished()) {
    for (const std::string& path : *back) {
      status_.log("footage back: " + path);
      ai::forgetFootageAnalysis(path);
    }
    if (!back->empty()) {
      // What was cached while a file was absent may lack its picture or sound, so the engines and
      // the preview both start afresh.
      engines_.clearCaches();
      if (Preview* preview = engines_.preview()) preview->clearCaches(false);
    }
    // Asked only once a look has finished, so the announced count rests on its result.
    if (check_.takeAnnouncement()) {
      const std::size_t n = missingFootage().size();
      if (n >= 1) {
        status_.setStatus(std::to_string(n) + (n == 1 ? " file is missing" : " files are missing") +
                          " - right-click a red item in the Project panel to relink");
        status_.log("missing footage: " + std::to_string(n));
      }
    }
  }
  if (check_.startDue()) {
    // The paths are copied out here, so the look on its own thread need not read the document
    // while it is being edited.
    std::vector<std::string> paths;
    for (const core::Item& item : doc_.project.items)
      if (const core::FootageData* f = item.footage()) paths.push_back(f->path);
    check_.start(std::move(paths));
  }
}

bool FootageFiles::isFootageMissing(core::ObjectId item) const {
  const core::FootageData* f = footageOf(doc_.project, item);
  if (!f) return false;
  return check_.isMissing(f->path);
}

// Keeps the project's order, which chooseMissingFile relies on to pick the first missing item.
// Each id returned belongs to an item with footage.
std::vector<core::ObjectId> FootageFiles::missingFootage() const {
  std::vector<core::ObjectId> out;
  for (const core::Item& item : doc_.project.items)
    if (isFootageMissing(item.id)) out.push_back(item.id);
  return out;
}

// Probes each new file and swaps it in, all within one undo group, and returns how many were
// replaced. A pair that fails is skipped and the rest go on. The error text is written only when
// nothing was relinked, and then names the last failure.
int FootageFiles::relinkFootage(const std::vector<std::pair<core::ObjectId, std::string>>& pairs,
                                std::string* error) {
  int count = 0;
  std::string lastError;
  doc_.beginUndoGroup("Relink Footage");
  try {
    for (const auto& [item, newPath] : pairs) {
      const core::Item* found = doc_.project.findItem(item);
      const core::FootageData* old = found ? found->footage() : nullptr;
      if (!old) continue;
      std::string probeError;
      std::optional<core::FootageData> probed = probeFootage(newPath, &probeError);
      if (!probed) {
        lastError = fileNameOf(newPath) + ": " + probeError;
        continue;
      }
      if (probed->audioOnly != old->audioOnly) {
        lastError = fileNameOf(newPath) + ": not the same kind of file";
        continue;
      }
      // `old` points into the item that replaceFootage is about to change, so the old path is
      // copied first.
      const std::string oldPath = old->path;
      // Only an item still named after its file takes the new file's name: "a.mov" relinked to
      // "b.mov" becomes "b.mov", while one named "Intro" passes no new name.
      const std::string newName =
          found->name == fileNameOf(oldPath) ? fileNameOf(newPath) : std::string();
      check_.forget(oldPath);
      if (doc_.replaceFootage(item, std::move(*probed), newName)) ++count;
    }
  } catch (...) {
    // The undo group must be closed on this way out too, or later edits would fall into it.
    doc_.endUndoGroup();
    throw;
  }
  doc_.endUndoGroup();
  requestMissingCheck(false);
  engines_.clearCaches();
  const std::size_t m = missingFootage().size();
  if (count >= 1) {
    std::string text = "Relinked " + std::to_string(count) + (count == 1 ? " file" : " files");
    if (m >= 1) text += " · " + std::to_string(m) + " still missing";
    status_.setStatus(text);
  } else {
    status_.setStatus("Cannot relink " + lastError);
    if (error) *error = "Cannot relink " + lastError;
  }
  status_.log("relink: " + std::to_string(count) + " files, " + std::to_string(m) +
              " still missing");
  return count;
}

int FootageFiles::relinkToFile(core::ObjectId item, const std::string& path, std::string* error) {
  const core::FootageData* f = footageOf(doc_.project, item);
  if (!f) return 0;
  // Strip the folder names the old and new places share at their ends: what
  // remains is the part of the tree that moved.
  fs::path oldBase = folderOf(f->path);
  fs::path newBase = folderOf(path);
  // The has_relative_path tests end the loop at the root, whose parent is itself; two equal roots
  // would otherwise be compared forever.
  while (oldBase.has_relative_path() && newBase.has_relative_path() &&
         oldBase.filename() == newBase.filename()) {
    oldBase = oldBase.parent_path();
    newBase = newBase.parent_path();
  }
  // The chosen file goes in without a disk test, since relinkFootage probes it anyway.
  std::vector<std::pair<core::ObjectId, std::string>> pairs{{item, path}};
  const fs::path newFolder = folderOf(path);
  for (core::ObjectId other : missingFootage()) {
    if (other == item) continue;
    const std::string otherPath = footageOf(doc_.project, other)->path;
    std::string generic = otherPath;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    std::vector<fs::path> candidates;
    // Compares names only, without touching the disk. The result is empty when no relative path
    // exists and starts with ".." when the file lay outside the moved tree; neither gives a
    // candidate.
    const fs::path relative = fs::path(generic).lexically_relative(oldBase);
    if (!relative.empty() && !relative.string().starts_with(".."))
      candidates.push_back(newBase / relative);
    candidates.push_back(newFolder / fileNameOf(otherPath));
    // The first candidate that exists wins, so the matching place in the moved tree goes before a
    // file that merely has the same name in the chosen folder.
    for (const fs::path& candidate : candidates) {
      if (!isRegularFile(candidate)) continue;
      pairs.emplace_back(other, candidate.lexically_normal().generic_string());
      break;
    }
  }
  return relinkFootage(pairs, error);
}

void FootageFiles::relinkFromFolder(const std::string& folder) {
  std::vector<std::string> paths;
  std::map<std::string, core::ObjectId> byPath;
  for (core::ObjectId item : missingFootage()) {
    const std::string& path = footageOf(doc_.project, item)->path;
    paths.push_back(path);
    byPath[path] = item;
  }
  // The result maps old paths to new ones, so byPath is needed to get from an old path back to its
  // item.
  const std::map<std::string, std::string> found = core::relinkSearch(paths, folder, 200000);
  std::vector<std::pair<core::ObjectId, std::string>> pairs;
  for (const auto& [oldPath, newPath] : found) {
    const auto item = byPath.find(oldPath);
    if (item != byPath.end()) pairs.emplace_back(item->second, newPath);
  }
  // Returning here keeps an empty undo group and a needless cache clearing from happening.
  if (pairs.empty()) {
    status_.setStatus("None of the missing files is in " + fileNameOf(folder) + " or its folders");
    return;
  }
  relinkFootage(pairs);
}

// Swaps one item's file whether or not the old one is missing. A file that cannot be read or is of
// the other kind leaves the document as it was, with the reason in the status line and in `error`.
// An item without footage returns false with no message.
bool FootageFiles::replaceFootage(core::ObjectId item, const std::string& path,
                                  std::string* error) {
  const core::Item* found = doc_.project.findItem(item);
  const core::FootageData* old = found ? found->footage() : nullptr;
  if (!old) return false;
  const auto refuse = [&](std::string message) {
    // The status line gets the message before it is moved into `error`.
    status_.setStatus(message);
    if (error) *error = std::move(message);
    return false;
  };
  std::string probeError;
  std::optional<core::FootageData> probed = probeFootage(path, &probeError);
  if (!probed) return refuse("Cannot use " + fileNameOf(path) + ": " + probeError);
  if (probed->audioOnly != old->audioOnly)
    return refuse(old->audioOnly ? "A sound item needs a sound file"
                                 : "This item needs a video or an image, not a sound file");
  // Both the old path and the name test need the item as it was, so they are worked out before the
  // document changes.
  const std::string oldPath = old->path;
  const std::string newName = found->name == fileNameOf(oldPath) ? fileNameOf(path) : std::string();
  doc_.replaceFootage(item, std::move(*probed), newName);
  check_.forget(oldPath);
  requestMissingCheck(false);
  engines_.clearCaches();
  status_.setStatus("Replaced " + fileNameOf(oldPath) + " with " + fileNameOf(path));
  return true;
}

void FootageFiles::findMissingFootage() {
  if (missingFootage().empty()) {
    status_.setStatus("No footage is missing");
    return;
  }
  status_.setStatus(
      "Choose the folder the missing files are in now - its folders are searched too");
  showFolderDialog(kDialogRelinkFolder);
}

// A lent dialog owner goes before the window's own dialog. With neither, nothing opens and no
// answer comes.
void FootageFiles::showFolderDialog(int kind) {
  if (folderDialogs_.lent())
    folderDialogs_.get().openFolder(kind);
  else if (startUp_.get().window)
    startUp_.get().window->showFolderDialog(kind);
}

void FootageFiles::chooseMissingFile(core::ObjectId item) {
  // Id 0 stands for the first missing item in project order.
  if (item == 0) {
    const std::vector<core::ObjectId> missing = missingFootage();
    if (missing.empty()) {
      status_.setStatus("No footage is missing");
      return;
    }
    item = missing.front();
  }
  const core::FootageData* f = footageOf(doc_.project, item);
  if (!f) return;
  // The dialog's answer carries only a kind and a path, so the item is kept here for answerDialog.
  // Both file dialogs share this one field, and the latest request sets it.
  dialogItem_ = item;
  std::vector<platform::FileFilter> filters;
  const std::string name = fileNameOf(f->path);
  const std::size_t dot = name.rfind('.');
  // "clip.mov" gives a first filter "Find clip.mov" for "mov". A name such as ".mov" or "clip."
  // has no usable extension and gets only the general filters.
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size())
    filters.push_back({"Find " + name, name.substr(dot + 1)});
  for (const platform::FileFilter& filter : mediaFileFilters())
    filters.push_back(filter);
  dialogs_.showOpenFileDialog(kDialogRelinkFile, false, filters);
}

void FootageFiles::chooseReplacementFile(core::ObjectId item) {
  if (!footageOf(doc_.project, item)) return;
  dialogItem_ = item;
  dialogs_.showOpenFileDialog(kDialogReplaceFile, false, mediaFileFilters());
}

// Returns true when the kind is one of this class's own, even if the relink or replacement itself
// failed; false leaves the answer to someone else.
bool FootageFiles::answerDialog(int kind, const std::string& path) {
  switch (kind) {
  case kDialogRelinkFile:
    relinkToFile(dialogItem_, path);
    return true;
  case kDialogReplaceFile:
    replaceFootage(dialogItem_, path);
    return true;
  case kDialogRelinkFolder:
    relinkFromFolder(path);
    return true;
  default:
    return false;
  }
}

} // namespace tarn::app
