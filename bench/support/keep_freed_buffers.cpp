// Every benchmark runs with the allocator set as the program sets it at
// start-up, so timed paths meet the same fresh-memory costs as in use.
#include "core/base/memory_reuse.h"

namespace {
const bool kSet = tarn::core::keepFreedBuffers();
} // namespace
