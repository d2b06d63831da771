#pragma once
// Runs a piece of work in a child process with a cap on its address space,
// so that work which would grow without end fails there instead of taking
// the machine with it. The time limit is only a guard against a hang.
#include <csignal>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::testing {

struct ChildOutcome {
  bool exited = false;  // ended by itself (no signal, no guard)
  int code = -1;        // its exit code when it did
  std::string describe; // for failure messages
};

// `work` returns the child's exit code (0 for success). The child never
// returns into the test: it leaves with _exit.
inline ChildOutcome runBounded(const std::function<int()>& work, std::size_t memoryBytes,
                               unsigned guardSeconds = 60) {
  const pid_t pid = fork();
  if (pid < 0) return {false, -1, "fork failed"};
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers reserve terabytes of shadow memory up front.
    const rlimit cap{memoryBytes, memoryBytes};
    setrlimit(RLIMIT_AS, &cap);
#endif
    alarm(guardSeconds);
    int code = 3;
    try {
      code = work();
    } catch (...) {
      code = 4;
    }
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ChildOutcome out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
    out.describe = "exit code " + std::to_string(out.code);
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    out.describe = sig == SIGALRM ? "still working after the guard time"
                                  : "killed by signal " + std::to_string(sig);
  }
  return out;
}

} // namespace tarn::testing
