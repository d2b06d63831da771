#include "q3d/parallel.h"

#include "core/base/thread_pool.h"

namespace tarn::q3d {

void parallelFor(std::int32_t count, const std::function<void(std::int32_t)>& fn,
                 std::int32_t threads) {
  if (count <= 0) return;
  if (threads == 1 || count == 1) {
    for (std::int32_t i = 0; i < count; ++i)
      fn(i);
    return;
  }
  // One index per claim: callers make an index a whole row, tile or block.
  core::parallelFor(count, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i)
      fn(static_cast<std::int32_t>(i));
  });
}

} // namespace tarn::q3d
