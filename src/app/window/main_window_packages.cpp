// The main window's prompts and actions that put extension and plug-in
// packages into use and take extensions out again, over the package seam.
#include "app/window/main_window.h"

#include "app/state/app_state.h"
#include "app/window/dialogs.h"
#include "app/window/package_install.h"
#include "core/base/atomic_file.h"
#include "core/base/own_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

// Gives the last path component alone for the status line: "/a/b/glow.tarnx" becomes "glow.tarnx".
// The path is taken as UTF-8, as the other paths here are.
std::string packageFileName(const std::string& path) {
  return fs::u8path(path).filename().string();
}

// The number comes in as an argument, so errno is read at the failing call, before a closing
// descriptor on the way out can change it.
std::string systemMessage(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Puts the package in place whole or not at all, readable by its owner
// alone whatever mode the source had, in a folder made private when it is
// missing. The reason when it cannot; empty on success.
std::string installCopy(const fs::path& from, const fs::path& to) {
  // Each failure comes back as its reason, which the caller puts after "Couldn't install ...: ",
  // so the text has to read well there.
  std::error_code folderError;
  if (!core::createPrivateFolders(to.parent_path(), folderError)) return folderError.message();
  // Not blocking: a pipe given as the package must not hold the window.
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return systemMessage(errno);
  // Closes the descriptor on every way out below, the early returns and the exception from the
  // copy included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor and not the path, so the answer is about the very file that is read
  // below. A pipe or a device opened above without waiting is turned away here.
  if (::fstat(fd, &info) != 0) return systemMessage(errno);
  if (!S_ISREG(info.st_mode)) return "it is not a file";
  // Feeds the file to the writer in blocks of at most 65536 bytes: 150000 bytes may arrive as
  // 65536, 65536 and 18928, then a read of 0 ends it. A shorter read is no problem, as only the n
  // bytes read are passed on.
  const auto copy = [fd](const core::ByteSink& sink) {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A signal may interrupt a read before it delivers anything; nothing is lost, so the same
      // read is tried again.
      if (n < 0 && errno == EINTR) continue;
      // The lambda returns nothing, and a plain return means the end of the file. A failed read
      // therefore has to throw, or a truncated copy would pass for a whole one.
      if (n < 0) throw std::system_error(errno, std::generic_category());
      if (n == 0) return;
      sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  };
  core::WriteOptions options;
  options.ownerOnly = true;
  std::string error;
  try {
    if (core::writeFileAtomically(to, copy, options, &error) != core::WriteOutcome::Written)
      return error;
  } catch (const std::system_error& failure) {
    // A read error thrown by the lambda ends here, so callers get a reason as text in this case
    // too.
    return failure.code().message();
  }
  return {};
}

} // namespace

// The list of panel ids decides what is running, not the manifest map: removeExtension takes the
// id off the list but leaves its manifest entry. The pointer leads into the map, so use it before
// that entry is assigned again.
const ExtensionManifest* MainWindow::runningExtension(const std::string& id) const {
  for (const std::string& panelId : extensionPanelIds_) {
    const auto found = extensionManifests_.find(panelId);
    if (found != extensionManifests_.end() && found->second.id == id) return &found->second;
  }
  return nullptr;
}

std::vector<std::string> MainWindow::otherDeveloperLines(const ExtensionManifest& incoming) const {
  // The installed package and a running one (which may have come from
  // another file) both speak for the publisher the id belongs to.
  std::vector<ExtensionManifest> holders;
  // The same name installExtension copies to: an id of "glow" lives in "glow.tarnx" in the
  // extensions folder, so there is one installed file for each id.
  const fs::path destination = fs::u8path(packages_->extensionsFolder()) / (incoming.id + ".tarnx");
  std::error_code missing;
  if (fs::exists(destination, missing)) {
    ExtensionManifest installed;
    std::string ignored;
    if (packages_->readExtensionPackage(destination.generic_string(), installed, ignored) &&
        installed.id == incoming.id)
      holders.push_back(std::move(installed));
  }
  if (const ExtensionManifest* running = runningExtension(incoming.id)) holders.push_back(*running);
  // An unsigned copy may be replaced by anyone; a signed one only by a
  // package signed with its key.
  for (const ExtensionManifest& holder : holders) {
    // With a holder signed by key K1, an incoming K1 passes, while K2 or no key at all is refused.
    // One holder that objects is enough, even if the other would agree.
    if (holder.signerKey.empty() || holder.signerKey == incoming.signerKey) continue;
    // The order of the lines matters: the prompt shows all of them, but installExtension puts only
    // the last one in the status line, so that one must make sense alone.
    return {
        incoming.name + " is signed by " +
            (incoming.signer.empty() ? std::string("nobody") : incoming.signer) + ",",
        "the installed version by " +
            (holder.signer.empty() ? std::string("a publisher without a name") : holder.signer) +
            ".",
        "Updates must come from the same developer."};
  }
  return {};
}

ExtensionRunner* MainWindow::extensionRunner(const std::string& panelId) const {
  const auto found = extensionRunners_.find(panelId);
  return found == extensionRunners_.end() ? nullptr : found->second;
}

ui::Panel* MainWindow::extensionPanel(const std::string& panelId) const {
  const auto found = extensionPanels_.find(panelId);
  return found == extensionPanels_.end() ? nullptr : found->second;
}

void MainWindow::tickExtensionPanels() {
  // By copy: a panel's timer may install or uninstall an extension.
  const std::vector<std::string> ids = extensionPanelIds_;
  // The runner is looked up afresh for each id, so a panel that an earlier timer removed in this
  // pass gives null and is skipped. One added during the pass gets its first tick on the next
  // frame.
  for (const std::string& id : ids)
    if (ExtensionRunner* runner = extensionRunner(id)) runner->tickTimers();
}

void MainWindow::runExtensionCommand(const std::string& fullId) {
  for (const std::string& panelId : extensionPanelIds_) {
    ExtensionRunner* runner = extensionRunner(panelId);
    const auto manifest = extensionManifests_.find(panelId);
    // A panel may be docked without a runner; it has no commands to offer.
    if (!runner || manifest == extensionManifests_.end()) continue;
    // The full id is built and compared whole, never split, so dots inside either part do no harm:
    // extension "com.glow" with command "bake" answers to "ext.com.glow.bake". Should two pairs
    // build the same text, the panel created first wins.
    for (const auto& [id, title] : runner->registeredCommands())
      if ("ext." + manifest->second.id + "." + id == fullId) {
        runner->runCommand(id);
        // Leaves at once, because the command may have changed the panel list or the command list
        // these loops walk.
        return;
      }
  }
}

void MainWindow::extensionFileChosen(int request, const std::string& path) {
  // By copy: the answer's callback may install or uninstall an extension.
  const std::vector<std::string> ids = extensionPanelIds_;
  // Each id is looked up again at its turn, so an extension removed by an earlier answer is passed
  // over.
  for (const std::string& id : ids)
    if (ExtensionRunner* runner = extensionRunner(id)) runner->fileChosen(request, path);
}

void MainWindow::askInstallExtension(const std::string& path) {
  if (isPluginPackage(path)) {
    askInstallPlugin(path);
    return;
  }
  // The plug-in prompt makes this check for itself, so it comes only after the hand-over above.
  if (!host()) return;
  ExtensionManifest manifest;
  std::string error;
  if (!packages_->readExtensionPackage(path, manifest, error)) {
    pushDialog(std::make_unique<ConfirmDialog>(
        "Can't Install Extension",
        std::vector<std::string>{error, "Ask its publisher for a new copy."}, "OK", nullptr));
    return;
  }
  // Refused before the publisher check, so without Developer Mode an unsigned package gets this
  // explanation and not the one about another developer.
  if (manifest.signer.empty() && !developerMode_) {
    pushDialog(std::make_unique<ConfirmDialog>(
        "Unsigned Extension",
        std::vector<std::string>{manifest.name + " isn't signed, so nobody vouches for it.",
                                 "Unsigned extensions only run in Developer Mode",
                                 "(Developer \u25b8 Developer Mode)."},
        "OK", nullptr));
    return;
  }
  if (std::vector<std::string> refusal = otherDeveloperLines(manifest); !refusal.empty()) {
    pushDialog(std::make_unique<ConfirmDialog>("Can't Install Extension", std::move(refusal), "OK",
                                               nullptr));
    return;
  }
  std::vector<std::string> lines = {
      manifest.name + " " + manifest.version,
      manifest.signer.empty() ? std::string("Unsigned (Developer Mode)")
                              : "Signed by " + manifest.signer,
      std::find(manifest.permissions.begin(), manifest.permissions.end(), "files") !=
              manifest.permissions.end()
          ? "It may read and write files on this computer."
          : "It works in Tarn Orrery only (files: just those you pick).",
  };
  // Only a running extension gets this line: installExtension leaves its panel on the old code
  // until the next start, whereas one that isn't running starts straight away.
  for (const std::string& panelId : extensionPanelIds_) {
    const auto found = extensionManifests_.find(panelId);
    if (found != extensionManifests_.end() && found->second.id == manifest.id)
      lines.push_back("It replaces the version installed now (after a restart).");
  }
  // The dialog outlives this call, so path and manifest are captured by value. The manifest is
  // also the record of what was agreed to, which installExtension compares with the package as it
  // is then.
  pushDialog(std::make_unique<ConfirmDialog>(
      "Install Extension?", std::move(lines), "Install",
      [this, path, manifest] { installExtension(path, manifest); }));
}

void MainWindow::installExtension(const std::string& path, const ExtensionManifest& manifest) {
  // Checked again: the package or the installed copy may have changed while
  // the prompt was open.
  ExtensionManifest now;
  std::string unreadable;
  if (!packages_->readExtensionPackage(path, now, unreadable)) {
    state_.setStatus("Couldn't install " + manifest.name + ": " + unreadable);
    return;
  }
  // If the prompt showed id "glow" with key K1 and the file now holds "glow" with key K2, the
  // answer given no longer covers it and nothing is copied.
  if (now.id != manifest.id || now.signerKey != manifest.signerKey) {
    state_.setStatus("Couldn't install " + manifest.name +
                     ": the package changed after it was shown");
    return;
  }
  if (const std::vector<std::string> refusal = otherDeveloperLines(now); !refusal.empty()) {
    state_.setStatus("Couldn't install " + manifest.name + ": " + refusal.back());
    return;
  }
  const fs::path destination = fs::u8path(packages_->extensionsFolder()) / (manifest.id + ".tarnx");
  if (const std::string error = installCopy(fs::u8path(path), destination); !error.empty()) {
    state_.setStatus("Couldn't install " + manifest.name + ": " + error);
    return;
  }
  state_.log("extension installed: " + manifest.id + " " + manifest.version);
  // Asked after the copy: the new file is already in place, and only the start of its panel is put
  // off, since a second panel beside the running one would share its id.
  if (runningExtension(manifest.id)) {
    // The running panel keeps the code it started with.
    state_.setStatus(manifest.name + " " + manifest.version +
                     " installed - it starts with the next start of Tarn Orrery");
    return;
  }
  ExtensionManifest started = manifest;
  // From here on the extension belongs to the installed copy. removeExtension deletes the file
  // named here, so it must not be the package the user picked.
  started.packagePath = destination.generic_string();
  ui::Panel* panel = addExtensionPanel(std::move(started));
  // Panels are placed by a click only in the Custom workspace; in the others the new panel stays
  // docked without a place until it is opened.
  if (workspace_ == Custom) {
    placePanel(panel);
    state_.setStatus(manifest.name + " installed - click where its panel goes");
  } else {
    state_.setStatus(manifest.name + " installed - switch to the Custom workspace and open it from "
                                     "Developer \u25b8 Extensions");
  }
}

// Makes the panel through the package services, hands it to the dock, then files it under its id
// in the list and the three maps the look-ups read. The dock owns the panel, and the maps hold
// plain pointers that removeExtension must drop before the panel goes.
ui::Panel* MainWindow::addExtensionPanel(ExtensionManifest manifest) {
  const std::string how = manifest.packagePath.empty() ? " (folder)"
                          : manifest.signer.empty()    ? " (unsigned)"
                                                       : " by " + manifest.signer;
  state_.log("extension: " + manifest.id + " " + manifest.version + how);
  ExtensionPanel made = packages_->makePanel(state_, manifest);
  // Nothing has been recorded yet, so a failure leaves only the log line behind.
  if (!made.panel) return nullptr;
  ui::Panel* panel = dock_->addPanel(std::move(made.panel));
  extensionPanelIds_.push_back(panel->id);
  extensionPanels_[panel->id] = panel;
  if (made.runner) {
    // A runner made after the last switch of Developer Mode has not been told of it, so it gets
    // the current value here.
    made.runner->setDeveloperMode(developerMode_);
    extensionRunners_[panel->id] = made.runner;
  } else
    extensionRunners_.erase(panel->id);
  extensionManifests_[panel->id] = std::move(manifest);
  return panel;
}

void MainWindow::askInstallPlugin(const std::string& path) {
  if (!host()) return;
  const bool developer = developerMode_;
  // The developer flag goes along with the package, so whether an unsigned one is acceptable is
  // settled by the package services and comes back in info.error.
  const PluginPackageInfo info = packages_->inspectPackage(path, developer);
  if (!info.error.empty()) {
    const std::string what = info.name.empty() ? std::string("The package") : info.name;
    const std::string why = info.error.empty() ? std::string("can't be read") : info.error;
    pushDialog(std::make_unique<ConfirmDialog>(
        "Can't Install Plug-in", std::vector<std::string>{what + " " + why + "."}, "OK", nullptr));
    return;
  }
  const PluginPackageInfo old = packages_->inspectInstalled(packages_->pluginsFolder(), info.id);
  // An empty error means a readable copy with this id is in the plug-ins folder; it decides
  // between the update and the install wording below.
  const bool installed = old.error.empty();
  // An update must come from the key the installed copy was signed with.
  if (installed && !old.signerKey.empty() && info.signerKey != old.signerKey) {
    pushDialog(std::make_unique<ConfirmDialog>(
        "Can't Install Plug-in",
        std::vector<std::string>{info.name + " is signed by " +
                                     (info.signer.empty() ? "nobody" : info.signer) + ",",
                                 "the installed version by " + old.signer + ".",
                                 "Updates must come from the same developer."},
        "OK", nullptr));
    return;
  }
  // The last line depends on what is there: nothing installed gives the restart line, 1.2 over 1.2
  // says "the installed copy of 1.2", and 1.3 over 1.2 says "the installed version 1.2".
  std::vector<std::string> lines = {
      info.name + " " + info.version,
      info.signer.empty() ? std::string("Unsigned (Developer Mode)") : "Signed by " + info.signer,
      "A native plug-in: it runs inside Tarn Orrery.",
      !installed ? std::string("It's there after a restart of Tarn Orrery.")
      : old.version == info.version
          ? "It replaces the installed copy of " + old.version + " (after a restart)."
          : "It replaces the installed version " + old.version + " (after a restart).",
  };
  pushDialog(std::make_unique<ConfirmDialog>(
      installed ? "Update Plug-in?" : "Install Plug-in?", std::move(lines),
      installed ? "Update" : "Install",
      [this, path, info, installed, old] { installPlugin(path, info, installed, old); }));
}

void MainWindow::installPlugin(const std::string& path, const PluginPackageInfo& info,
                               bool installed, const PluginPackageInfo& old) {
  // Unlike the reason from installCopy, a text returned here is shown as the whole status line,
  // with nothing put in front.
  const std::string error =
      packages_->installPlugin(path, packages_->pluginsFolder(), developerMode_);
  if (!error.empty()) {
    state_.setStatus(error);
    return;
  }
  // The old version is named only for an update, as in "plug-in installed: glow 1.3 (was 1.2)".
  state_.log("plug-in installed: " + info.id + " " + info.version +
             (installed ? " (was " + old.version + ")" : std::string()));
  // Native plug-ins load at start-up only.
  state_.setStatus(info.name + " " + info.version +
                   (installed ? " installed over " + old.version : std::string(" installed")) +
                   " - restart Tarn Orrery to use it");
}

void MainWindow::uninstallExtension(const std::string& panelId) {
  const auto found = extensionManifests_.find(panelId);
  if (found == extensionManifests_.end()) return;
  // A copy, because the answer comes later and the map entry may have been assigned again by then.
  const ExtensionManifest manifest = found->second;
  confirmAction(
      "Uninstall " + manifest.name + "?",
      {"Its panel goes now, its file at once.", "Its settings stay, in case you install it again."},
      "Uninstall", [this, panelId, manifest] { removeExtension(panelId, manifest); });
}

void MainWindow::removeExtension(const std::string& panelId, const ExtensionManifest& manifest) {
  // Fetched before the maps are cleared, as the pointer is still needed to take the panel out of
  // the dock at the end.
  ui::Panel* panel = extensionPanel(panelId);
  // A panel that was never placed has no node in the layout, so there is nothing to close.
  if (panel && dock_->nodeOf(panel)) dock_->closeNode(panel);
  std::error_code error;
  // An empty path means the extension was run from a folder, which is left alone. A file that is
  // already gone sets no error, so the uninstall still counts as done.
  if (!manifest.packagePath.empty()) fs::remove(fs::u8path(manifest.packagePath), error);
  // Its commands and timers stop with the id, whatever became of the file.
  std::erase(extensionPanelIds_, panelId);
  // A runner lives only as long as its panel, so its pointer has to go before removePanel below;
  // otherwise a tick or a command could still reach it.
  extensionRunners_.erase(panelId);
  extensionPanels_.erase(panelId);
  // The stopped panel leaves the dock: an install of the same extension in
  // this run docks a new one under the same id, and every look-up by that id
  // must find the new one.
  if (panel) dock_->removePanel(panel);
  // The extension's stored settings stay for a later install.
  if (error) {
    // A file left behind would bring the extension back at the next start.
    state_.log("extension uninstall: couldn't remove " + manifest.packagePath + ": " +
               error.message());
    state_.setStatus("Couldn't remove " + packageFileName(manifest.packagePath) + ": " +
                     error.message());
    // Only the message differs on this path: the panel is gone and its commands have stopped
    // either way.
    return;
  }
  state_.log("extension uninstalled: " + manifest.id);
  state_.setStatus(manifest.name + " uninstalled");
}

} // namespace tarn::app
