#pragma once
// Files becoming project content and the footage files the project points
// at: the import command with its probe, items and files dropped on the
// panels, whether footage files are there, and relinking and replacing them.
// Built over the document and the parts it changes, so whoever holds those
// answers the item and footage commands with it, the state and the panels'
// tests alike.
#include "app/state/lent.h"
#include "app/state/outside_links.h"
#include "app/state/panel_context.h"
#include "app/state/state_owners.h"
#include "app/state/state_parts.h"
#include "core/document/document.h"
#include "gfx/types.h"
#include "platform/events.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app {

class FootageFiles final : public ItemCommands, public FootageCommands {
public:
  // `status` shows the outcomes, logs and reaches the window; `dialogs`
  // opens the file dialogs and `folderDialogs`, or the window `startUp`
  // lends, the folder dialog. `engines` makes the proxies of large imports
  // and drops the caches of files relinked or back.
  FootageFiles(core::Document& doc, const Navigation& navigation, Selection& selection,
               const TimeCommands& time, const Preferences& preferences, Engines& engines,
               StatusCommands& status, FileDialogCommands& dialogs,
               const LinkSlot<FileDialogs>& folderDialogs, const LinkSlot<StartUp>& startUp)
      : doc_(doc), navigation_(navigation), selection_(selection), time_(time),
        preferences_(preferences), engines_(engines), status_(status), dialogs_(dialogs),
        folderDialogs_(folderDialogs), startUp_(startUp) {}

  // ---- import and drops ----
  // One undo step: each file becomes an item and a layer of the active
  // composition (a 3D model only a layer). When none is imported, the last
  // refusal shows with its file and reason.
  void importFiles(const std::vector<std::string>& paths);
  // What a file holds as footage; none with the reason in `error` for a file
  // that is no footage the program reads.
  std::optional<core::FootageData> probeFootage(const std::string& path,
                                                std::string* error = nullptr) const;
  void showImportDialog() override;
  void dropItem(core::ObjectId item, gfx::Point point) override;
  // A file dropped at (x, y) on a file-path property row; false when no row
  // takes drops there.
  bool dropFileOnPathTarget(float x, float y, const std::string& path);
  // Where files may be dropped on property rows; the rows add them.
  PathDrops& pathDrops() { return pathDrops_; }

  // ---- missing footage ----
  // Asks for a look at the footage files; `announce` tells the user what is
  // missing once it is done.
  void requestMissingCheck(bool announce);
  // Takes a finished look in and starts the one asked for; the tick calls it.
  void pollMissingFootage();
  bool isFootageMissing(core::ObjectId item) const override;
  std::vector<core::ObjectId> missingFootage() const override;
  // Whether the project's footage files are there (requestMissingCheck).
  const FootageCheck& footageCheck() const { return check_; }
  FootageCheck& footageCheck() { return check_; }

  // ---- relink and replace ----
  // Points each item at its new file, as one undo step; the count relinked.
  int relinkFootage(const std::vector<std::pair<core::ObjectId, std::string>>& pairs,
                    std::string* error = nullptr);
  // Relinks the item, and the missing items found moved the same way.
  int relinkToFile(core::ObjectId item, const std::string& path, std::string* error = nullptr);
  // Relinks the missing items found in the folder or below it.
  void relinkFromFolder(const std::string& folder);
  bool replaceFootage(core::ObjectId item, const std::string& path, std::string* error = nullptr);
  void findMissingFootage() override;
  void chooseMissingFile(core::ObjectId item) override;
  void chooseReplacementFile(core::ObjectId item) override;
  // The footage item the relink and replace dialogs answer for.
  core::ObjectId footageDialogItem() const { return dialogItem_; }
  // The lent file dialogs' folder dialog; the window's own when none is
  // lent, nothing without either.
  void showFolderDialog(int kind);
  // The answer of a relink, replace or relink-folder dialog; false for a
  // dialog of another kind.
  bool answerDialog(int kind, const std::string& path);

private:
  core::Document& doc_;
  const Navigation& navigation_;
  Selection& selection_;
  const TimeCommands& time_;
  const Preferences& preferences_;
  Engines& engines_;
  StatusCommands& status_;
  FileDialogCommands& dialogs_;
  const LinkSlot<FileDialogs>& folderDialogs_;
  const LinkSlot<StartUp>& startUp_;
  PathDrops pathDrops_;
  FootageCheck check_;
  core::ObjectId dialogItem_ = 0;
};

// The open-dialog filter of media files.
const std::vector<platform::FileFilter>& mediaFileFilters();

} // namespace tarn::app
