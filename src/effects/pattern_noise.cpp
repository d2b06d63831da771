#include "effects/pattern_noise.h"

#include "core/base/isa.h"

#include <algorithm>

namespace tarn::effects::pattern {

namespace {

struct CubeKey {
  std::uint32_t bits[4];
  bool operator==(const CubeKey&) const = default;
};

CubeKey keyOf(float i, float j, float k, float seed) {
  CubeKey key;
  std::memcpy(&key.bits[0], &i, 4);
  std::memcpy(&key.bits[1], &j, 4);
  std::memcpy(&key.bits[2], &k, 4);
  std::memcpy(&key.bits[3], &seed, 4);
  return key;
}

// The lattice cubes used last on this thread, a few per seed: a row of
// points crosses a cube every few dozen points, and the fields ask for
// several seeds in turn. Each gradient is the hash's own pick.
template <class Cube> const Cube& cubeOf(float i, float j, float k, float seed) {
  struct Entry {
    CubeKey key{};
    bool used = false;
    Cube cube;
  };
  constexpr int kEntries = 16;
  thread_local Entry entries[kEntries];
  thread_local int next = 0;
  const CubeKey key = keyOf(i, j, k, seed);
  for (Entry& e : entries)
    if (e.used && e.key == key) return e.cube;
  Entry& e = entries[next];
  next = (next + 1) % kEntries;
  e.key = key;
  e.used = true;
  for (int c = 0; c < 8; ++c) {
    const float* g = kEdges[gradientIndex(i + float((c >> 2) & 1), j + float((c >> 1) & 1),
                                          k + float(c & 1), seed)];
    e.cube.ex[c] = g[0];
    e.cube.ey[c] = g[1];
    e.cube.ez[c] = g[2];
  }
  return e.cube;
}

namespace plain {
constexpr int kLanes = 4;
typedef float F __attribute__((vector_size(16)));
typedef std::int32_t I __attribute__((vector_size(16)));
#include "effects/pattern_noise_row.inc"
} // namespace plain

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
constexpr int kLanes = 8;
typedef float F __attribute__((vector_size(32)));
typedef std::int32_t I __attribute__((vector_size(32)));
#include "effects/pattern_noise_row.inc"
} // namespace wide
#pragma GCC pop_options

bool hasWide() {
  return core::isa() >= core::Isa::Avx2;
}
#endif

} // namespace

void simplexRow(const float* x, float y, float z, float seed, int n, float* out) {
  if (n <= 0) return;
#if defined(__x86_64__)
  if (hasWide()) {
    wide::simplexRowLanes(x, y, z, seed, n, out);
    return;
  }
#endif
  plain::simplexRowLanes(x, y, z, seed, n, out);
}

} // namespace tarn::effects::pattern
