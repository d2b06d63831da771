#pragma once
// Where this clone keeps the tests' checked-in fixtures (tests/data), and
// reading a file the code under test wrote. The path is compiled into one
// small source only, so the test files themselves compile to the same
// objects in every clone and share the compiler cache.
#include <filesystem>
#include <string>

namespace tarn::testing {

const char* testDataDir();

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

} // namespace tarn::testing
