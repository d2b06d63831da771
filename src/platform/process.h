#pragma once
// Child processes started from an argument vector, never through a shell.
#include <atomic>
#include <cstdint>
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

// How a child run with a time limit ended.
struct TimedChildResult {
  bool started = false;
  bool timedOut = false;  // ended by this layer when the limit passed
  std::uint32_t code = 0; // its exit status; for a death by signal the fault
                          // guard's code (SIGSEGV: 0xC0000005), else 128 + signal
};

// Runs the program at argv[0] (a path: no PATH search, no shell) with the
// open descriptors of this process left behind, standard input from
// /dev/null. Waits at most `seconds`, then kills it; the child is always
// collected before this returns.
TimedChildResult runChildWithin(const std::vector<std::string>& argv, double seconds);

// Starts `argv` without waiting for it; false when it could not start.
// The child is collected by a thread of this layer soon after it ends.
bool launchChild(const std::vector<std::string>& argv);

} // namespace tarn::platform
