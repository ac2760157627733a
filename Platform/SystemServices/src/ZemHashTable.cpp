#include "ZemHashTable.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <new>
#include <random>
#include <utility>

namespace {

constexpr std::size_t kMinimumSlots = 16;
// Enough for UINT_MAX elements; Count() cannot go further.
constexpr std::size_t kMaximumSlots = std::size_t{1} << (sizeof(std::size_t) >= 8 ? 33 : 28);

// The table stays at most 7/10 full: beyond that linear probing clusters quickly.
std::size_t LimitFor(std::size_t slotCount) { return slotCount / 10 * 7; }

std::size_t SlotsFor(unsigned capacity) {
  std::size_t slots = kMinimumSlots;
  while (slots < kMaximumSlots && LimitFor(slots) < capacity) slots *= 2;
  return slots;
}

unsigned ShiftFor(std::size_t slotCount) { return 64 - static_cast<unsigned>(std::countr_zero(slotCount)); }

}  // namespace

ZemHashTable::ZemHashTable(ZemHashFunction hash, ZemCompareFunction compare, unsigned capacity)
    : hash_(hash), compare_(compare) {
  (void)Resize(SlotsFor(capacity));
}

// Callers' hashes are often regular (keys of aligned addresses, small counters), so the home slot takes the top
// bits of a mix rather than the low bits of the hash itself. Hashes can also come from outside input (keys read from
// a file), so the mix is keyed with a random number of the process: input cannot be made to pile its keys into one
// run of slots and turn every insertion into a walk over all of them.
std::size_t ZemHashTable::Home(unsigned hash) const {
  static const std::uint64_t processKey = [] {
    std::random_device source;
    return (std::uint64_t{source()} << 32) ^ source();
  }();
  std::uint64_t mixed = (std::uint64_t{hash} ^ processKey) * 0x9E3779B97F4A7C15ull;
  mixed ^= mixed >> 29;
  mixed *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(mixed >> shift_);
}

// Moves every element into a table of `slotCount` slots; on an allocation failure the table stays as it was.
// The old table is walked cyclically from a free slot, so every run of occupied slots is visited from its start
// and the elements of one hash keep their probe order, which is their insertion order.
bool ZemHashTable::Resize(std::size_t slotCount) {
  std::unique_ptr<Slot[]> fresh(new (std::nothrow) Slot[slotCount]);
  if (!fresh) return false;
  std::unique_ptr<Slot[]> old = std::exchange(slots_, std::move(fresh));
  const std::size_t oldCount = old ? mask_ + 1 : 0;
  mask_ = slotCount - 1;
  shift_ = ShiftFor(slotCount);
  limit_ = LimitFor(slotCount);
  if (oldCount == 0) return true;
  std::size_t start = 0;
  while (old[start].element != nullptr) ++start;
  for (std::size_t step = 1; step <= oldCount; ++step) {
    const Slot& slot = old[(start + step) & (oldCount - 1)];
    if (slot.element == nullptr) continue;
    std::size_t index = Home(slot.hash);
    while (slots_[index].element != nullptr) index = (index + 1) & mask_;
    slots_[index] = slot;
  }
  return true;
}

bool ZemHashTable::Insert(void* element) {
  if (element == nullptr || !slots_ || count_ == UINT_MAX) return false;
  if (count_ >= limit_ && (mask_ + 1 >= kMaximumSlots || !Resize((mask_ + 1) * 2))) return false;
  const unsigned hash = hash_(element);
  std::size_t index = Home(hash);
  while (slots_[index].element != nullptr) index = (index + 1) & mask_;
  slots_[index] = Slot{element, hash};
  ++count_;
  return true;
}

void* ZemHashTable::Locate(const void* element) const {
  if (element == nullptr || !slots_) return nullptr;
  const unsigned hash = hash_(element);
  for (std::size_t index = Home(hash); slots_[index].element != nullptr; index = (index + 1) & mask_) {
    const Slot& slot = slots_[index];
    if (slot.hash == hash && compare_(slot.element, element) == 0) return slot.element;
  }
  return nullptr;
}

void* ZemHashTable::KeyLocate(unsigned hash) const {
  if (!slots_) return nullptr;
  for (std::size_t index = Home(hash); slots_[index].element != nullptr; index = (index + 1) & mask_)
    if (slots_[index].hash == hash) return slots_[index].element;
  return nullptr;
}
