// This test program is also the describe child of the program it runs in
// process: run with "--ofx-describe", it does the child's work before
// GoogleTest starts, as the application's main does. With
// TARN_TEST_DESCRIBE_TRACE set, each child adds the binary to that file.
#include "plugins/ofx/discovery.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');)
    args.push_back(arg);
  return args;
}

const bool kDescribeChild = [] {
  const std::vector<std::string> args = ownArguments();
  if (args.size() < 4 || args[1] != "--ofx-describe") return false;
  if (const char* trace = std::getenv("TARN_TEST_DESCRIBE_TRACE"))
    std::ofstream(trace, std::ios::app) << args[2] << "\n";
  std::_Exit(tarn::ofx::describeToFile(args[2], args[3]));
}();

} // namespace
