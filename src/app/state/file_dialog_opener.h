#pragma once
// The open-file dialog over what is lent: the outside file dialogs when
// lent, the window's own when only a window is, nothing without either. The
// state owns one; the commands that ask for a file share it.
#include "app/state/lent.h"
#include "app/state/outside_links.h"
#include "app/state/panel_context.h"

#include <vector>

namespace tarn::app {

class FileDialogOpener final : public FileDialogCommands {
public:
  FileDialogOpener(const LinkSlot<FileDialogs>& dialogs, const LinkSlot<StartUp>& startUp)
      : dialogs_(dialogs), startUp_(startUp) {}

  void showOpenFileDialog(int kind, bool allowMany,
                          const std::vector<platform::FileFilter>& filters) override;

private:
  const LinkSlot<FileDialogs>& dialogs_;
  const LinkSlot<StartUp>& startUp_;
};

} // namespace tarn::app
