// This test program is also the describe child of the program it runs in
// process.
#include "plugins/ofx/describe_child.h"

namespace {
const bool kDescribeChild = tarn::ofx::testing::runDescribeChildIfAsked();
} // namespace
