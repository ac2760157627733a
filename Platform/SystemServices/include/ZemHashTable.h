#pragma once
// A hash table of untyped elements with open addressing (linear probing on a power-of-two table whose slots hold
// the element and its hash). The caller supplies the hash of an element and the comparison of two elements (0 when
// equal); equal elements must have equal hashes. Several equal elements may be inserted: lookups find the one
// inserted first. Elements are never removed. The table grows past its initial capacity as needed.

#include <cstddef>
#include <memory>

using ZemHashFunction = unsigned (*)(const void* element);
using ZemCompareFunction = int (*)(const void* first, const void* second);

class ZemHashTable {
 public:
  // `capacity`: the number of elements expected; that many fit before the table first grows.
  ZemHashTable(ZemHashFunction hash, ZemCompareFunction compare, unsigned capacity);

  // Inserts `element` (not null), even when an equal one is already there. Returns false, inserting nothing, for a
  // null element or when the table could not be allocated or grown.
  bool Insert(void* element);
  // The first inserted element equal to `element` (compare() == 0), or null.
  void* Locate(const void* element) const;
  // The first inserted element whose hash is `hash`, or null.
  void* KeyLocate(unsigned hash) const;
  unsigned Count() const { return count_; }
  // False when the initial table could not be allocated; such a table holds nothing and refuses every Insert.
  bool IsAllocated() const { return slots_ != nullptr; }

 private:
  struct Slot {
    void* element = nullptr;  // null marks a free slot
    unsigned hash = 0;
  };
  std::size_t Home(unsigned hash) const;
  bool Resize(std::size_t slotCount);

  ZemHashFunction hash_;
  ZemCompareFunction compare_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;   // slot count - 1; the slot count is a power of two
  unsigned shift_ = 64;    // 64 - log2(slot count), for the multiplicative home
  std::size_t limit_ = 0;  // the element count at which the table grows
  unsigned count_ = 0;
};
