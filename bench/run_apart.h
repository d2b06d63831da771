#pragma once
// Runs one benchmark of this program again in a process of its own, so that
// what an anchor maps (a decoder's frame pools and thread heaps, a second
// renderer's buffers) never counts in the resident memory of the process
// that measures the program. The child finds its order in an environment
// variable and writes one number to the order's path + ".out".
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tarn::bench {

// Runs the benchmark named `benchmark` of this program with `envName` set
// to `order`; answers the number it wrote, or a negative number with
// `error` set. Its report goes nowhere: it is not this program's.
inline double runApart(const std::string& benchmark, const std::string& envName,
                       const std::string& order, std::string& error) {
  const std::string result = order + ".out";
  std::remove(result.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind(envName + "=", 0) != 0) env.emplace_back(*e);
  env.push_back(envName + "=" + order);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--benchmark_filter=^" + benchmark + "/";
  std::string quiet = "--benchmark_format=json", out = "--benchmark_out=/dev/null";
  char* argv[] = {self.data(), filter.data(), out.data(), quiet.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error = benchmark + ": its process did not start";
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) break;
  std::ifstream in(result);
  double value = -1;
  if (!(in >> value) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = benchmark + ": its process gave no figure";
    return -1;
  }
  return value;
}

// In the child: writes the figure where runApart reads it.
inline bool writeApartResult(const std::string& order, double value) {
  std::ofstream out(order + ".out");
  out.precision(17);
  out << value << '\n';
  return bool(out);
}

} // namespace tarn::bench
