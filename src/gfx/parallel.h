#pragma once
// Where row-parallel work runs. The library splits large draws and filters
// into row ranges and hands them to the row runner; the program plugs its
// thread pool in once at start-up, and until then rows run on the caller's
// thread. Every row is independent, so the pixels do not depend on how
// the rows are split.
#include <functional>

namespace tarn::gfx {

using RowRange = std::function<void(int begin, int end)>;
// Must call body over [0, count) in disjoint ranges and return when all are done.
using RowRunner = std::function<void(int count, const RowRange& body)>;

// An empty runner restores the serial one. Safe while other threads draw.
void setRowRunner(RowRunner runner);
// Draws of fewer pixels than this run on the caller: waking the runner's
// threads costs more than they would save, and on a busy machine the caller
// would wait for a band a thread took and then lost its processor.
inline constexpr long long kSerialPixels = 1 << 16;

// Runs body over [0, count); serially when count is small.
void forRows(int count, const RowRange& body);
// The same, serially also when the rows hold fewer than kSerialPixels
// pixels in all.
void forRows(int count, long long pixels, const RowRange& body);

} // namespace tarn::gfx
