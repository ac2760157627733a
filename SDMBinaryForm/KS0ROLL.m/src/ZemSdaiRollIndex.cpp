// The lookups of instance keys: by instance while writing, by key while reading.
//
// Table entry (16 bytes, entry k at area size - 16 k): 0 instance key | 4 record offset | 8 key high half (this writer
// writes 0) | 12 instance name.

#include "ZemSdaiRollIndex.h"

#include <array>
#include <bit>
#include <cstdint>
#include <new>

#include "ZemSdaiRollFormat.h"

using namespace ZemSdaiRollFormat;

// ---- writing

std::size_t ZemSdaiRollInstanceKeys::Home(const SdaiAppInstance* instance) const {
  // Instances lie at regular strides in their blocks: a multiplicative hash spreads them over the table.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance));
  return static_cast<std::size_t>(((bits >> 3) * 0x9E3779B97F4A7C15ull) >> shift_);
}

ZemSdaiRollInstanceKeys::Slot* ZemSdaiRollInstanceKeys::Locate(const SdaiAppInstance* instance) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = Home(instance);; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.instance == instance || slot.instance == nullptr) return &slot;
  }
}

ZemSdaiRollInstanceKeys::Found ZemSdaiRollInstanceKeys::Find(const SdaiAppInstance* instance) const {
  const Slot* slot = const_cast<ZemSdaiRollInstanceKeys*>(this)->Locate(instance);
  if (slot == nullptr || slot->instance == nullptr) return {};
  return {slot->key, slot->registered != 0};
}

void ZemSdaiRollInstanceKeys::Grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::size_t size = old.empty() ? 4096 : old.size() * 2;
  slots_.assign(size, Slot{});
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const Slot& slot : old) {
    if (slot.instance != nullptr) *Locate(slot.instance) = slot;
  }
}

std::uint32_t ZemSdaiRollInstanceKeys::AddKey(SdaiAppInstance* instance) {
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  Slot* slot = Locate(instance);
  slot->instance = instance;
  slot->key = nextKey_++;
  slot->registered = 0;
  ++count_;
  return slot->key;
}

void ZemSdaiRollInstanceKeys::Register(SdaiAppInstance* instance) {
  Slot* slot = Locate(instance);
  slot->registered = 1;
  entries_.push_back(instance);
}

SdaiAppInstance* ZemSdaiRollInstanceKeys::InstanceOfEntry(std::int64_t entry) const {
  return entry >= 1 && entry <= static_cast<std::int64_t>(entries_.size()) ? entries_[static_cast<std::size_t>(entry - 1)]
                                                                           : nullptr;
}

// ---- reading

namespace {

// Entries are hashed and compared by their key as stored.
unsigned HashEntry(const void* entry) { return LoadToken(static_cast<const std::uint8_t*>(entry)); }
int CompareEntries(const void* first, const void* second) {
  return LoadToken(static_cast<const std::uint8_t*>(first)) == LoadToken(static_cast<const std::uint8_t*>(second))
             ? 0
             : 1;
}

}  // namespace

bool ZemSdaiRollEntryIndex::Build(std::uint8_t* block, std::int32_t areaSize, std::int32_t count, bool reversed) {
  block_ = block;
  areaSize_ = areaSize;
  count_ = count;
  reversed_ = reversed;
  numbered_ = true;
  for (std::int32_t k = 1; k <= count; ++k) {
    std::uint8_t* entry = block + (areaSize - static_cast<std::int64_t>(kEntrySize) * k);
    StoreNumber(entry + kEntryKeyHighAt, 0);
    if (LoadNumber(entry + kEntryKeyAt, reversed) != k) numbered_ = false;
  }
  if (numbered_) return true;
  table_.reset(new (std::nothrow) ZemHashTable(HashEntry, CompareEntries, static_cast<unsigned>(count)));
  if (table_ == nullptr || !table_->IsAllocated()) return false;
  for (std::int32_t k = 1; k <= count; ++k) {
    if (!table_->Insert(block + (areaSize - static_cast<std::int64_t>(kEntrySize) * k))) return false;
  }
  return true;
}

std::int32_t ZemSdaiRollEntryIndex::Find(std::uint32_t token) const {
  if (token == 0 || count_ == 0) return 0;
  if (numbered_) {
    std::array<std::uint8_t, 4> bytes{};
    StoreToken(bytes.data(), token);
    const std::int32_t entry = LoadNumber(bytes.data(), reversed_);
    return entry >= 1 && entry <= count_ ? entry : 0;
  }
  if (table_ == nullptr) return 0;
  std::array<std::uint8_t, 4> probe{};
  StoreToken(probe.data(), token);
  const void* found = table_->Locate(probe.data());
  if (found == nullptr) return 0;
  return static_cast<std::int32_t>((areaSize_ - (static_cast<const std::uint8_t*>(found) - block_)) / kEntrySize);
}
