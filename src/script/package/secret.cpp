/*
 * Keeps key bytes in a heap buffer with one owner and zeroes them through sodium_memzero, which
 * the optimiser may not drop as it may a plain memset, before the memory is freed.
 */
#include "script/package/secret.h"

#include <sodium.h>

#include <cstring>

namespace tarn::pkg {

Secret::Secret(std::size_t n) : bytes_(n ? new unsigned char[n]() : nullptr), size_(n) {}

Secret::Secret(const void* bytes, std::size_t n) : Secret(n) {
  if (n) std::memcpy(bytes_.get(), bytes, n);
}

Secret::~Secret() {
  clear();
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) {
  // Moving the pointer leaves the size behind; without this the emptied object would report bytes
  // it no longer has.
  other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void Secret::clear() {
  if (bytes_) sodium_memzero(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

void wipe(void* bytes, std::size_t n) {
  if (bytes && n) sodium_memzero(bytes, n);
}

void wipe(std::string& text) {
  // The whole capacity: a shorter text may have left older bytes behind it.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

} // namespace tarn::pkg
