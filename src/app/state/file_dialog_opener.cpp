/*
 * Routes each open-file request by what the slots hold at that moment, so dialogs lent later take
 * over from the window.
 */
#include "app/state/file_dialog_opener.h"

#include "platform/window.h"

namespace tarn::app {

void FileDialogOpener::showOpenFileDialog(int kind, bool allowMany,
                                          const std::vector<platform::FileFilter>& filters) {
  if (dialogs_.lent())
    dialogs_.get().openFile(kind, allowMany, filters);
  else if (platform::Window* window = startUp_.get().window)
    window->showOpenDialog(kind, allowMany, filters);
}

} // namespace tarn::app
