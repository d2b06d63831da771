#include "platform/process.h"

#include "core/base/clock.h"
#include "platform/fault_guard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarn::platform {

namespace {

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& arg : argv)
    raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  return raw;
}

int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Children started without waiting are collected by one thread as soon as
// they end: left until the next start, each stayed a zombie for as long as
// the user started nothing else. The thread sleeps while there is none.
class Reaper {
public:
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(pid_t child) {
    std::lock_guard lock(mutex_);
    children_.push_back(child);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      std::erase_if(children_, [](pid_t child) {
        int status = 0;
        return ::waitpid(child, &status, WNOHANG) != 0;
      });
      // There is no wait on several given children at once without taking
      // others' (runChild waits for its own): a short poll while any runs.
      if (children_.empty())
        wake_.wait(lock, [this] { return stop_ || !children_.empty(); });
      else
        wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> children_;
  bool stop_ = false;
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper instance;
  return instance;
}

} // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::atomic<bool>& stop) {
  ChildResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto raw = argvOf(argv);
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  result.started = true;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    if (stop.load() && !killed) {
      ::kill(pid, SIGTERM);
      killed = true;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; // the child closed its output
    // A dialog prints a few paths; anything past 1 MiB is not an answer.
    if (result.output.size() < (1u << 20)) result.output.append(buffer, std::size_t(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = exitCodeOf(status);
  return result;
}

namespace {

std::uint32_t codeOfSignal(int signal) {
  switch (signal) {
  case SIGSEGV:
  case SIGBUS:
    return kFaultAccessViolation;
  case SIGFPE:
    return kFaultDivideByZero;
  case SIGILL:
    return kFaultIllegalInstruction;
  default:
    return 128u + std::uint32_t(signal);
  }
}

// Waits for the child until the deadline (process clock seconds); true
// once it has ended.
bool waitUntil(pid_t pid, double deadline, int& status) {
  double pause = 0.001;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true; // nothing left to wait for
    const double now = core::processClock().now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(pause, deadline - now)));
    pause = std::min(pause * 2, 0.02);
  }
}

} // namespace

TimedChildResult runChildWithin(const std::vector<std::string>& argv, double seconds) {
  TimedChildResult result;
  if (argv.empty()) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child gets no descriptor of ours but the standard three.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  auto raw = argvOf(argv);
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  result.started = true;
  const double limit = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e6) : 1e6;
  const double deadline = core::processClock().now() + limit;
  int status = 0;
  if (!waitUntil(pid, deadline, status)) {
    ::kill(pid, SIGKILL);
    result.timedOut = true;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
  }
  if (WIFEXITED(status))
    result.code = std::uint32_t(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    result.code = codeOfSignal(WTERMSIG(status));
  return result;
}

bool launchChild(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto raw = argvOf(argv);
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  reaper().add(pid);
  return true;
}

} // namespace tarn::platform
