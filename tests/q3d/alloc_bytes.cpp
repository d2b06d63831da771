// Replaces the global allocation functions of the test program to count
// the bytes asked for per thread; everything else passes straight to malloc.
#include "alloc_bytes.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool watching = false;
thread_local std::size_t asked = 0;
} // namespace

namespace tarn::q3d::alloc_test {

std::size_t threadBytes() {
  return asked;
}

void setWatching(bool on) {
  watching = on;
}

} // namespace tarn::q3d::alloc_test

void* operator new(std::size_t size) {
  if (watching) asked += size;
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
