#pragma once
// Counts the bytes the current thread asks of operator new while a watch is
// alive: growth that copies what it already holds shows as bytes asked for.
#include <cstddef>

namespace tarn::q3d::alloc_test {

std::size_t threadBytes();
void setWatching(bool on);

class ByteWatch {
public:
  ByteWatch() : start_(threadBytes()) { setWatching(true); }
  ~ByteWatch() { setWatching(false); }
  ByteWatch(const ByteWatch&) = delete;
  ByteWatch& operator=(const ByteWatch&) = delete;
  std::size_t bytes() const { return threadBytes() - start_; }

private:
  std::size_t start_;
};

} // namespace tarn::q3d::alloc_test
