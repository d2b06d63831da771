// Which project the application holds and where it lives on disk: open,
// open in place, create, close, save and save as, and the side files every
// save refreshes.
#include "app/state/app_state.h"
#include "app/state/footage_shapes.h"
#include "app/state/library_store.h"
#include "app/state/lifecycle_rules.h"
#include "app/state/thumbnail_writer.h"

#include "core/io/project_file.h"
#include "core/scene/scene_frame.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

void makeParentFolders(const std::string& path) {
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
}

core::ObjectId firstComp(const core::Project& project) {
  for (const core::Item& item : project.items)
    if (item.comp()) return item.id;
  return 0;
}

core::ObjectId createMainComp(core::Document& doc) {
  return doc.createComp(kMainCompName, 1920, 1080, core::Rational{30, 1},
                        core::kDefaultCompDuration, core::Color{0, 0, 0, 1}, 0, false);
}

} // namespace

bool AppState::saveIfModified() {
  if (!hasUnsavedChanges()) return true;
  if (file_.path().empty()) {
    const std::string name = store_->uniqueProjectName(kUntitledProjectName);
    file_.aimAt(store_->libraryProjectPath(name));
    makeParentFolders(file_.path());
  }
  return save();
}

void AppState::resetToMainComp() {
  saveTabs();
  if (ProxyManager* proxies = engines_.proxies()) {
    if (!file_.path().empty() && !hasUnsavedChanges()) proxies->deleteUnusedProxies();
    proxies->cancelAllProxies();
  }
  replaceProject(core::Project{});
  const core::ObjectId comp = createMainComp(doc_);
  // Made through the document so it is built like any other, then taken out
  // of the history: a fresh project has nothing to undo.
  replaceProject(core::Project(doc_.project));
  nav_.restart(comp);
  file_.replaced();
  selection_.clearLayers();
  selection_.setSelectedItem(comp);
  playback_.showFrame(0);
  file_.keep({}, doc_.revision());
  updateWindowTitle();
}

void AppState::openPath(const std::string& path, const std::string& projectPathArg) {
  openFrom(path, projectPathArg, std::nullopt);
}

void AppState::openReadAhead(ReadAhead ahead) {
  const std::string path = ahead.path;
  openFrom(path, {}, std::move(ahead));
}

void AppState::openFrom(const std::string& path, const std::string& projectPathArg,
                        std::optional<ReadAhead> ahead) {
  // A journal's snapshot (a replay opens one) is the program's own copy in
  // the logs folder: it opens as a new project without a file, so a save
  // asks where and nothing of it joins the recent list.
  const bool snapshot = projectPathArg.empty() && isInFolder(path, logFolder());
  const std::string effective = snapshot                 ? std::string()
                                : projectPathArg.empty() ? path
                                                         : projectPathArg;
  if (!dialogs_.projectClosed() && !snapshot && projectPathArg.empty() && path == file_.path() &&
      hasUnsavedChanges()) {
    // The project is open already (a second start hands its path over):
    // reading the file again would drop the edits made since the last save.
    setStatus(fileStem(path) + " is open already - its unsaved changes are kept");
    return;
  }
  if (!dialogs_.projectClosed() && (snapshot || effective != file_.path()) && !saveIfModified())
    return;

  core::Project loaded;
  std::string error;
  bool read = false;
  if (ahead) {
    read = ahead->ok;
    loaded = std::move(ahead->project);
    error = std::move(ahead->error);
  } else {
    read = core::loadProject(path, loaded, &error);
  }
  if (!read) {
    setStatus("Open failed: " + error);
    return;
  }
  log("opened " + path);

  // Older projects did not record the picture's range and depth: ask the file.
  for (core::Item& item : loaded.items) {
    core::FootageData* footage = item.footage();
    if (!footage || !footage->video || footage->bitDepth != 0) continue;
    footage->bitDepth = 8;
    if (std::optional<VideoProbe> probe = probeVideo_(footage->path)) {
      footage->legalRange = !probe->fullRange;
      footage->bitDepth = probe->bitDepth;
      footage->colorProfile = probe->colorProfile;
    }
  }

  // Older projects stored a phone's turned picture and an anamorphic clip's
  // squeezed picture at the size the file lays them out; the pictures now
  // come turned and stretched as they are shown.
  for (core::ObjectId id : core::adoptShownFootageSizes(loaded, describeFootageShapes(loaded))) {
    const core::Item* item = loaded.findItem(id);
    const core::FootageData* f = item->footage();
    log("footage " + item->name + " takes its shown size " + std::to_string(f->width) + " x " +
        std::to_string(f->height));
  }

  saveTabs();
  if (ProxyManager* proxies = engines_.proxies()) {
    if (!file_.path().empty() && !hasUnsavedChanges()) proxies->deleteUnusedProxies();
    proxies->cancelAllProxies();
  }

  replaceProject(std::move(loaded));
  file_.replaced();
  nav_.restart(firstComp(doc_.project));
  selection_.setLayerSelection(selection_.selectedLayer(), {});
  std::optional<StoredTabs> tabs;
  if (!effective.empty()) tabs = store_->loadTabs(effective);
  if (tabs) {
    std::vector<core::ObjectId> opened;
    for (core::ObjectId id : tabs->comps)
      if (doc_.project.findComp(id) && std::find(opened.begin(), opened.end(), id) == opened.end())
        opened.push_back(id);
    nav_.setOpenedComps(std::move(opened));
    if (doc_.project.findComp(tabs->active)) nav_.setActiveComp(tabs->active);
  }
  if (nav_.activeComp() == 0) {
    // A file without a composition keeps its items: the composition is added
    // beside them, outside the history, so saving never loses what was read.
    nav_.setActiveComp(createMainComp(doc_));
    doc_.clearHistory();
  }

  selection_.showItem(nav_.activeComp());
  playback_.showFrame(0);
  file_.keep(effective, doc_.revision());
  if (!projectPathArg.empty() || snapshot) file_.openedAsCopy();
  file_.restartAutosave(clock_->now());
  dialogs_.setProjectClosed(false);
  if (!snapshot) store_->addRecent(effective);

  updateWindowTitle();
  if (ProxyManager* proxies = engines_.proxies()) proxies->noteOpenedProxies();
  clearRenderCaches();
  if (Preview* preview = engines_.preview()) preview->clearCaches(true);
  footage_.footageCheck().forgetAll();
  footage_.requestMissingCheck(true);

  if (snapshot) {
    setStatus("Opened " + toNativeSeparators(path) + " as a new project - Save asks where");
  } else if (projectPathArg.empty()) {
    setStatus("Opened " + toNativeSeparators(path));
    const std::vector<AutosaveEntry> autosaves = listAutosaves(effective);
    const std::optional<std::int64_t> written = fileWriteSeconds(path);
    if (!autosaves.empty() && written && *written + 1 < autosaves.front().time)
      windowServices().askRestoreAutosave(autosaves.front().path);
  } else {
    setStatus("Restored the autosave of " + restoreLabel(path) + " - Save keeps it");
  }
}

void AppState::openInPlace(const std::string& path) {
  if (file_.path().empty()) return;
  if (doc_.revision() != file_.autosavedRevision() && !writeAutosave()) return;
  openPath(path, file_.path());
}

bool AppState::writeAutosave() {
  const std::string target = autosavePath(file_.path(), wallNow());
  makeParentFolders(target);
  std::string error;
  if (!core::saveProject(doc_.project, target, &error)) {
    setStatus("Autosave failed: " + error);
    return false;
  }
  file_.autosaved(doc_.revision());
  return true;
}

void AppState::createProject(const std::string& name, const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec) || ec) {
    setStatus("Couldn't create the project: a file with that name exists");
    return;
  }
  if (!dialogs_.projectClosed() && !saveIfModified()) return;
  resetToMainComp();
  if (Preview* preview = engines_.preview()) preview->clearCaches(true);
  clearRenderCaches();
  file_.aimAt(path);
  file_.restartAutosave(clock_->now());
  makeParentFolders(path);
  std::string error;
  if (!core::saveProject(doc_.project, path, &error)) {
    setStatus("Couldn't create the project: " + error);
    file_.forget();
    return;
  }
  file_.saved(doc_.revision());
  store_->addRecent(path);
  log("new project " + path);
  dialogs_.setProjectClosed(false);
  updateWindowTitle();
  setStatus("New project \"" + name + "\"");
  windowServices().showPanel("@compsettings");
}

bool AppState::closeProject() {
  if (exports_.isRendering()) {
    setStatus(kRenderRunningMessage);
    return false;
  }
  playback_.setPlaying(false);
  if (audio::Player* player = engines_.player()) player->pause();
  if (!saveIfModified()) return false;
  resetToMainComp();
  clearRenderCaches();
  if (Preview* preview = engines_.preview()) preview->clearCaches(true);
  dialogs_.setProjectClosed(true);
  updateWindowTitle();
  return true;
}

bool AppState::save() {
  if (file_.path().empty()) {
    showSaveDialog();
    return false;
  }
  std::string error;
  if (!core::saveProject(doc_.project, file_.path(), &error)) {
    setStatus("Save failed: " + error);
    return false;
  }
  file_.saved(doc_.revision());
  store_->addRecent(file_.path());
  saveTabs();
  saveThumbnail();
  updateWindowTitle();
  setStatus("Saved " + toNativeSeparators(file_.path()));
  if (ProxyManager* proxies = engines_.proxies()) proxies->deleteUnusedProxies();
  return true;
}

bool AppState::saveAs(const std::string& path) {
  file_.aimAt(withProjectExtension(path));
  return save();
}

void AppState::showOpenDialog() {
  windowServices().openProjectDialog(kDialogOpenProject);
}

void AppState::showSaveDialog() {
  const std::string folder = productDir();
  fs::create_directories(folder); // a failure reaches the caller
  const std::string initial = file_.path().empty() ? folder + kUntitledFileName : file_.path();
  windowServices().saveProjectDialog(kDialogSaveProject, initial);
}

void AppState::saveTabs() {
  if (file_.path().empty() || dialogs_.projectClosed()) return;
  std::vector<core::ObjectId> list;
  for (core::ObjectId id : nav_.openedComps())
    if (doc_.project.findComp(id)) list.push_back(id);
  if (nav_.activeComp() != 0 &&
      std::find(list.begin(), list.end(), nav_.activeComp()) == list.end())
    list.push_back(nav_.activeComp());
  store_->saveTabs(file_.path(), list, nav_.activeComp());
}

// The scene is built here, from the project as saved; drawing it (footage
// may take long to decode) and writing the file happen on the writer's
// thread, so the save never waits for either.
void AppState::saveThumbnail() {
  const core::CompData* comp = time_.activeCompData();
  if (!gpu() || !comp || file_.path().empty()) return;
  // A store that keeps no thumbnails gives no place to write one.
  const std::string target = store_->thumbnailPath(file_.path());
  if (target.empty()) return;
  const ThumbnailSize size = thumbnailSize(comp->width, comp->height);
  core::SceneFrame scene = core::sceneFrame(doc_.project, nav_.activeComp(), time_.currentTime());
  render::View view;
  view.width = size.width;
  view.height = size.height;
  view.transform = core::Affine2D{size.scale, 0, 0, size.scale, 0, 0};
  view.scale = size.levelOfDetail;
  view.background = true;
  view.useProxies = false;
  if (!thumbnails_ || thumbnailGpu_ != gpu()) {
    thumbnails_.reset();
    thumbnailGpu_ = gpu();
    thumbnails_ = std::make_unique<ThumbnailWriter>(*thumbnailGpu_, thumbnailVideo_);
  }
  thumbnails_->write(std::move(scene), view, target);
}

void AppState::flushThumbnail() {
  if (!thumbnails_) return;
  thumbnails_->flush();
  logThumbnailFailures();
}

void AppState::logThumbnailFailures() {
  if (!thumbnails_) return;
  for (const std::string& line : thumbnails_->takeLogLines())
    log(line);
}

void AppState::clearRenderCaches() {
  engines_.clearCaches();
}

} // namespace tarn::app
