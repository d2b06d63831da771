#pragma once
// The 3D code's loop over rows, tiles, blocks and parts, on the process-wide
// pool: the caller takes part, a call from inside a task runs inline on that
// task's thread, and no thread is started per call.
#include <cstdint>
#include <functional>

namespace tarn::q3d {

// Calls fn(i) once for every i in [0, count) and returns when all have
// returned; calls for different indices may run at once and in any order.
// threads 1 runs every index on the calling thread in increasing order; any
// other value shares the work with the pool (whose size the program sets).
// When a call throws, indices not yet begun are skipped and the first
// exception is rethrown here: every index runs, or the call fails as a whole.
void parallelFor(std::int32_t count, const std::function<void(std::int32_t)>& fn,
                 std::int32_t threads = 0);

} // namespace tarn::q3d
