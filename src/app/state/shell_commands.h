#pragma once
// The state's commands that only the program's entry, its main loop and the
// key-command dispatcher run: no panel asks for them. The state implements
// it beside the panels' command interfaces.
#include "app/state/read_ahead.h"

#include <string>

namespace tarn::app {

class ShellCommands {
public:
  // ---- the project ----
  // A fresh project holding one composition "Main Comp".
  virtual void resetToMainComp() = 0;
  // Opens a project file read beforehand as opening its path would.
  virtual void openReadAhead(ReadAhead ahead) = 0;
  // False when nothing was written.
  virtual bool save() = 0;
  virtual void showSaveDialog() = 0;
  virtual void updateWindowTitle() = 0;
  virtual void saveTabs() = 0;
  virtual std::string redoLabel() const = 0;
  virtual void requestQuit() = 0;

  // ---- what the main loop feeds and calls every frame ----
  // An asynchronous file dialog's answer, with the number of the request it
  // answers.
  virtual void onDialogResult(int kind, const std::string& path, int request) = 0;
  virtual void tick(double now) = 0;
  virtual void watchGpuMemory() = 0;

protected:
  ~ShellCommands() = default;
};

} // namespace tarn::app
