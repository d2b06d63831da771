#pragma once
// A hash table in one array, open addressing with linear probing: for
// tables of thousands of small entries filled or read many times a frame,
// where a node per entry would cost an allocation on every insertion and a
// cache miss on every lookup.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarn::core {

template <class K, class V, class Hash> class FlatTable {
public:
  struct Slot {
    K first{};
    V second{};
    bool used = false;
  };

  // The entry of `key`, made with a default value when there is none.
  V& operator[](const K& key) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    Slot& s = slots_[probe(key)];
    if (!s.used) {
      s.used = true;
      s.first = key;
      ++used_;
    }
    return s.second;
  }
  void insert(const K& key) { (*this)[key]; }
  // The entry of `key`, or end() (null) when there is none.
  const Slot* find(const K& key) const {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[probe(key)];
    return s.used ? &s : nullptr;
  }
  Slot* find(const K& key) { return const_cast<Slot*>(std::as_const(*this).find(key)); }
  const Slot* end() const { return nullptr; }
  std::size_t count(const K& key) const { return find(key) ? 1 : 0; }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  // Room for `n` entries, laid out once: growing by doubling would make
  // and fill every smaller array on the way.
  void reserve(std::size_t n) {
    std::size_t size = slots_.size();
    while (n * 4 > size * 3)
      size = std::max<std::size_t>(16, size * 2);
    if (size > slots_.size()) relayout(size);
  }
  // Empties the table and keeps its room.
  void clear() {
    for (Slot& s : slots_)
      s = Slot{};
    used_ = 0;
  }
  // Drops every entry `drop(key, value)` names. Probing leaves no holes to
  // mark: the table is laid out again from the entries kept.
  template <class Drop> void eraseIf(Drop drop) {
    std::vector<Slot> old(slots_.size());
    old.swap(slots_);
    used_ = 0;
    for (Slot& s : old)
      if (s.used && !drop(std::as_const(s.first), std::as_const(s.second))) {
        slots_[probe(s.first)] = std::move(s);
        ++used_;
      }
  }
  // Calls `visit(key, value)` for every entry, in no particular order.
  template <class Visit> void forEach(Visit visit) const {
    for (const Slot& s : slots_)
      if (s.used) visit(s.first, s.second);
  }

private:
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t probe(const K& key) const {
    const std::uint64_t h = static_cast<std::uint64_t>(Hash()(key));
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[i].used && !(slots_[i].first == key))
      i = (i + 1) & mask;
    return i;
  }
  void grow() { relayout(std::max<std::size_t>(16, slots_.size() * 2)); }
  void relayout(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (Slot& s : old)
      if (s.used) slots_[probe(s.first)] = std::move(s);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

} // namespace tarn::core
