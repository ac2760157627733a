/*
 * Turns 1-based positions into vector indexes and answers those out of range with null or an empty
 * string instead of failing.
 */
#include "ZemLists.h"

#include <algorithm>

namespace {

// Beyond this many items a list grows as items arrive, whatever capacity it was given.
constexpr int kMaximumReserve = 4096;

// A negative capacity reserves nothing, and 1000000 reserves 4096.
std::size_t ReserveFor(int capacity) { return static_cast<std::size_t>(std::clamp(capacity, 0, kMaximumReserve)); }

}  // namespace

ZemRawCollPV::ZemRawCollPV(int capacity) { items_.reserve(ReserveFor(capacity)); }

int ZemRawCollPV::Locate(const void* pointer, int start) const {
  // A start beyond Count() skips the loop and gives 0.
  const int first = std::max(start, 1);
  for (int position = first; position <= Count(); ++position)
    if (items_[static_cast<std::size_t>(position - 1)] == pointer) return position;
  return 0;
}

void* ZemRawCollPV::operator[](int position) const {
  if (position < 1 || position > Count()) return nullptr;
  return items_[static_cast<std::size_t>(position - 1)];
}

ZemListValZemUnicodeString::ZemListValZemUnicodeString(int capacity) { items_.reserve(ReserveFor(capacity)); }

const ZemUnicodeString& ZemListValZemUnicodeString::operator[](int position) const {
  // Returned by reference, so it has to outlive the call; all lists share it.
  static const ZemUnicodeString empty;
  if (position < 1 || position > Size()) return empty;
  return items_[static_cast<std::size_t>(position - 1)];
}
