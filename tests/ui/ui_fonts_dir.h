#pragma once
// Where the build put the interface's font files (ends with a separator).
namespace tarn::testing {
const char* uiFontsDir();
}
