#pragma once
// Child processes started from an argument vector, never through a shell.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tarn::platform {

struct ChildResult {
  bool started = false;
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string output; // what it wrote to its standard output
};

// Runs `argv` (the program found on PATH), collects its standard output and
// waits for it. Setting `stop` ends the child early.
ChildResult runChild(const std::vector<std::string>& argv, const std::atomic<bool>& stop);
using ChildRunner =
    std::function<ChildResult(const std::vector<std::string>& argv, const std::atomic<bool>& stop)>;

// Starts `argv` without waiting for it; false when it could not start.
// The child is collected by a thread of this layer soon after it ends.
bool launchChild(const std::vector<std::string>& argv);

} // namespace tarn::platform
