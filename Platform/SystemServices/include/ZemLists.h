#pragma once
// Growable lists with 1-based access, as the platform's callers count positions. A capacity given at construction
// is a hint: callers pass counts read from files, so only a bounded part of it is reserved ahead.

#include <cstddef>
#include <utility>
#include <vector>

#include "ZemUnicodeString.h"

// A list of untyped pointers. Positions run from 1 to Count(); 0 means "absent".
class ZemRawCollPV {
 public:
  explicit ZemRawCollPV(int capacity = 0);

  void Append(void* pointer) { items_.push_back(pointer); }
  // The position of the first occurrence of `pointer` at or after position `start` (1 when start < 1), 0 if none.
  int Locate(const void* pointer, int start = 1) const;
  // The pointer at 1-based `position`; null outside 1..Count().
  void* operator[](int position) const;
  int Count() const { return static_cast<int>(items_.size()); }
  int Size() const { return Count(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<void*> items_;
};

// A list of Unicode strings held by value.
class ZemListValZemUnicodeString {
 public:
  explicit ZemListValZemUnicodeString(int capacity = 0);

  void Append(const ZemUnicodeString& text) { items_.push_back(text); }
  void Append(ZemUnicodeString&& text) { items_.push_back(std::move(text)); }
  int Size() const { return static_cast<int>(items_.size()); }
  // The string at 1-based `position`; positions outside 1..Size() give an empty string.
  const ZemUnicodeString& operator[](int position) const;

 private:
  std::vector<ZemUnicodeString> items_;
};
