// Replaces the global allocation functions of the test program that links
// it, to count allocations and their bytes per thread. A library of its own,
// so that the compiler never sees these beside their callers.
#include "alloc_watch.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool watching = false;
thread_local tarn::testing::AllocationCounts counts;
} // namespace

namespace tarn::testing {

AllocationCounts threadAllocations() {
  return counts;
}

void setWatchingAllocations(bool on) {
  watching = on;
}

} // namespace tarn::testing

void* operator new(std::size_t size) {
  if (watching) {
    ++counts.allocations;
    counts.bytes += size;
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

// The no-throw forms too: a library's own would allocate elsewhere while
// the deletes below free with malloc's.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
