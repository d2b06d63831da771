#pragma once
// The program's entry: the describe child, the hand-over to a running
// instance, the start-up in its fixed order, the main loop and the tear-down.
// `main` calls runProgram; tests call it with their own options.
#include "app/shell/main_loop.h"
#include "app/shell/shell_host.h"
#include "app/shell/update_check.h"
#include "app/state/library_store.h" // fileStem

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::media {
class VideoReader;
}
namespace tarn::platform {
class Window;
}
namespace tarn::ui {
class Host;
}

namespace tarn::app {

class AppState;
class ProgramWindow;

// The process's arguments as UTF-8, the program itself first.
std::vector<std::string> commandLineUtf8();
// The running executable's full path.
std::string executablePath();
// executablePath up to, not including, its last '/' or '\'; empty without one.
std::string executableFolder();

// The describe child: "--ofx-describe", a binary and a JSON file.
bool isDescribeChild(const std::vector<std::string>& args);

// The project the command line's files open: a single ".tarn" file (its
// path), else none (empty).
std::string startProject(const std::vector<std::string>& files);

// The command line's files after start-up took them: a project opened, a
// package or a layer file kept for the third frame, the rest imported.
struct StartFiles {
  std::vector<std::string> files; // stays as given unless it was held back
  std::string pendingPackage;
  std::string pendingLayerFile;
};
// `readAhead` is the project already read when it is the one file given.
StartFiles openStartFiles(ShellHost& state, std::vector<std::string> files,
                          ReadAhead readAhead = {});

// What one frame of the running program offers the per-frame seam.
struct ProgramFrame {
  std::uint64_t index = 0; // 0 for the first iteration of the main loop
  bool painted = false;    // this iteration painted and presented
  platform::Window& window;
  ProgramWindow& loopWindow;
  AppState& state;
  ShellHost& shell; // the state as the loop and the key commands see it
  ui::Host& host;
  // What the main loop has done so far.
  const MainLoop::Counters& loop;
};

struct ProgramOptions {
  // The single-instance channel's name; the executable's stem when empty.
  std::string instanceStem;
  // Where the interface fonts are; platform::basePath() + "assets/fonts/" when empty.
  std::string fontsDir;
  // The describe child's work (binary, JSON file) → exit code
  // (ofx::describeToFile); 2 when unset.
  std::function<int(const std::string&, const std::string&)> describeOfx;
  // The fatal start-up errors' box: title, text.
  std::function<void(const std::string&, const std::string&)> errorBox;
  // Called at the end of every iteration of the main loop, painted or not:
  // the window shows the last frame presented.
  std::function<void(ProgramFrame&)> afterIteration;
  // What the update checks run on their worker; the update server's answer
  // when empty.
  UpdateFetcher updateFetcher;
  // Opens the footage readers of the saves' thumbnails, the project panel's
  // pictures and the viewer's pictures drawn on the window's thread; media's
  // reader when empty.
  std::function<std::unique_ptr<media::VideoReader>(const std::string& path)> openVideo;
};

// The whole run; the exit code.
int runProgram(const std::vector<std::string>& args, ProgramOptions options);

} // namespace tarn::app
