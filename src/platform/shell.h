#pragma once
// Hand-offs to the desktop: opening files, folders and addresses with
// xdg-open, showing a file's folder, and the freedesktop.org trash.
#include "core/base/hook.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::platform {

// Starts a helper program without waiting; false when it cannot start.
using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
// The launcher the shell calls; empty means launchChild (process.h).
core::Hook<Launcher>& shellLauncher();

// Each hands xdg-open the path or address as one argument; results are not
// examined.
void openPath(const std::string& path);
void openInShell(const std::string& path);
void shellOpen(const std::string& text);
// Opens the folder that holds `path`.
void revealInExplorer(const std::string& path);
// Moves a file or folder into the trash of its drive; false when it is
// missing or cannot be moved.
bool moveToRecycleBin(const std::string& path);

} // namespace tarn::platform
