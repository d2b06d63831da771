#pragma once
// Counts the allocations, and the bytes they ask for, that the current thread
// makes while a watch is alive. A test program that links this replaces the
// global allocation functions; everything else passes straight to malloc.
#include <cstddef>

namespace tarn::testing {

struct AllocationCounts {
  long allocations = 0;
  std::size_t bytes = 0;
};

AllocationCounts threadAllocations();
void setWatchingAllocations(bool on);

class AllocationWatch {
public:
  AllocationWatch() : start_(threadAllocations()) { setWatchingAllocations(true); }
  ~AllocationWatch() { setWatchingAllocations(false); }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
  long count() const { return threadAllocations().allocations - start_.allocations; }
  // Growth that copies what it already holds shows as bytes asked for.
  std::size_t bytes() const { return threadAllocations().bytes - start_.bytes; }

private:
  AllocationCounts start_;
};

} // namespace tarn::testing
