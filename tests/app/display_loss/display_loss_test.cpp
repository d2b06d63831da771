// The real program on a private X server that goes away under it: the run
// must end by itself with the display-lost status, not abort while its
// render threads still run.
#include "platform/window.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (Bool, Status, True) must not reach the other headers.
#include <X11/Xlib.h>

namespace {

// Starts Xvfb on a free display; returns its pid and the display number.
pid_t startServer(int* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buffer[32] = {};
  std::size_t got = 0;
  while (got < sizeof buffer - 1) {
    const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (buffer[got - 1] == '\n') break;
  }
  close(fds[0]);
  if (got == 0) return -1;
  *display = std::atoi(buffer);
  return pid;
}

// Waits up to `seconds` for `pid`; true with its status when it ended.
bool waitFor(pid_t pid, int seconds, int* status) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    usleep(50000);
  }
  return false;
}

// Waits up to `seconds` for a window of `program` to appear on the server:
// under a loaded machine the program can take far longer than usual to
// start, and pulling the display before it connected tests nothing.
bool waitForWindow(int display, pid_t program, int seconds) {
  Display* connection = XOpenDisplay((":" + std::to_string(display)).c_str());
  if (!connection) return false;
  bool shown = false;
  for (int i = 0; i < seconds * 10 && !shown; ++i) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count))
      shown = count > 0;
    if (children) XFree(children);
    if (!shown) {
      if (waitpid(program, nullptr, WNOHANG) == program) break;
      usleep(100000);
    }
  }
  XCloseDisplay(connection);
  return shown;
}

TEST(DisplayLoss, TheProgramEndsWithItsOwnStatusWhenTheServerGoesAway) {
  tarn::testing::TempDir dir;
  int display = -1;
  const pid_t server = startServer(&display);
  ASSERT_GT(server, 0) << "Xvfb did not start";

  const pid_t program = fork();
  if (program == 0) {
    const std::string home = dir.str();
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    execl(TARN_PROGRAM, TARN_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(program, 0);

  // Let it open its window and start drawing, then pull the display away.
  const bool shown = waitForWindow(display, program, 90);
  int status = 0;
  const bool endedEarly = waitFor(program, 3, &status);
  kill(server, SIGTERM);
  int serverStatus = 0;
  waitFor(server, 10, &serverStatus);
  ASSERT_FALSE(endedEarly) << "the program ended before the display went away, status " << status;
  ASSERT_TRUE(shown) << "the program showed no window";

  const bool ended = waitFor(program, 30, &status);
  if (!ended) {
    kill(program, SIGKILL);
    waitpid(program, &status, 0);
  }
  ASSERT_TRUE(ended) << "the program kept running without a display";
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), tarn::platform::kDisplayLostExitCode);
}

} // namespace
