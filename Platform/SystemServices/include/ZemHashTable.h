#pragma once
// A hash table of untyped elements with open addressing. The caller supplies the hash of an element and the
// comparison of two elements (0 when equal). Several equal elements may be inserted; lookups find the first.
// The table grows past its initial capacity as needed.

#include <cstddef>
#include <vector>

using ZemHashFunction = unsigned (*)(const void* element);
using ZemCompareFunction = int (*)(const void* first, const void* second);

class ZemHashTable {
 public:
  ZemHashTable(ZemHashFunction hash, ZemCompareFunction compare, unsigned capacity);

  // Inserts `element` (not null). Returns false only for a null element.
  bool Insert(void* element);
  // An inserted element equal to `element` (compare() == 0), or null.
  void* Locate(const void* element) const;
  // An inserted element whose hash is `hash`, or null.
  void* KeyLocate(unsigned hash) const;
  unsigned Count() const { return count_; }

 private:
  struct Slot {
    void* element = nullptr;
    unsigned hash = 0;
  };
  std::size_t Home(unsigned hash) const;
  void Grow();

  ZemHashFunction hash_;
  ZemCompareFunction compare_;
  std::vector<Slot> slots_;  // size is a power of two
  unsigned count_ = 0;
};
