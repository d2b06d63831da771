#pragma once
// Counts the allocations the current thread makes while a watch is alive.

namespace tarn::audio::test {

long threadAllocations();
void setWatching(bool on);

class AllocationWatch {
public:
  AllocationWatch() : start_(threadAllocations()) { setWatching(true); }
  ~AllocationWatch() { setWatching(false); }
  long count() const { return threadAllocations() - start_; }

private:
  long start_;
};

} // namespace tarn::audio::test
