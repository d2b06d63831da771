#pragma once
// A test program that runs the program's describe children as itself: run
// with "--ofx-describe", it does the child's work and ends before GoogleTest
// starts, as the application's main does. With TARN_TEST_DESCRIBE_TRACE set,
// each child adds its binary to that file, so tests can count children.
#include "plugins/ofx/discovery.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarn::ofx::testing {

// Called from a static initializer; returns only when not a describe child.
inline bool runDescribeChildIfAsked() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');)
    args.push_back(arg);
  if (args.size() < 4 || args[1] != "--ofx-describe") return false;
  if (const char* trace = std::getenv("TARN_TEST_DESCRIBE_TRACE"))
    std::ofstream(trace, std::ios::app) << args[2] << "\n";
  std::_Exit(describeToFile(args[2], args[3]));
}

} // namespace tarn::ofx::testing
