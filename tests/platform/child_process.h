#pragma once
// Runs the platform tests' second process and waits for it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace tarn::platform::testing {

struct Ended {
  bool exited = false;
  int code = -1;  // exit code when it exited
  int signal = 0; // the signal that ended it otherwise
};

// The built second program's path, from a source generated beside the build.
const char* childProgram();

inline Ended runChildProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {childProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv)
    raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  Ended ended;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
    ADD_FAILURE() << "the child program did not start";
    return ended;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ended.exited = WIFEXITED(status);
  ended.code = ended.exited ? WEXITSTATUS(status) : -1;
  ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ended;
}

} // namespace tarn::platform::testing
