#pragma once
// Where this clone keeps the tests' checked-in fixtures (tests/data). The
// path is compiled into one small source only, so the test files themselves
// compile to the same objects in every clone and share the compiler cache.
namespace tarn::testing {

const char* testDataDir();

} // namespace tarn::testing
