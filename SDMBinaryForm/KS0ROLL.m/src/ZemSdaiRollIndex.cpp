// The lookups of instance keys: by instance while writing, by key while reading.
//
// Table entry (16 bytes, entry k at area size - 16 k): 0 instance key | 4 record offset | 8 key high half (this writer
// writes 0) | 12 instance name.

#include "ZemSdaiRollIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <new>

#include "ZemSdai.h"
#include "ZemSdaiRollFormat.h"

using namespace ZemSdaiRollFormat;

// ---- writing

namespace {

// Names beyond this many slots per instance expected are kept with the others, so that a few large names cannot
// make the table by name large.
constexpr std::size_t kNameSpread = 4;
constexpr std::size_t kFewNames = 4096;

}  // namespace

void ZemSdaiRollInstanceKeys::Expect(std::size_t count, std::size_t highestName) {
  // Names up to the highest one have their place from the start, within the bound that growth keeps to.
  const std::size_t names = std::max(count, std::min(highestName, kNameSpread * count + kFewNames));
  if (names + 1 > byName_.size()) byName_.resize(names + 1);
  entries_.reserve(count);
}

void ZemSdaiRollInstanceKeys::Clear() {
  // The stamps begin again after kStampMask rolls: a slot of a roll as many rolls before is told apart by its entry.
  stamp_ = stamp_ == kStampMask ? 1 : stamp_ + 1;
  others_.clear();
  shift_ = 64;
  othersCount_ = 0;
  nextKey_ = 1;
  keysApart_ = 0;
  entries_.clear();
  entryKeys_.clear();
}

bool ZemSdaiRollInstanceKeys::NameTaken(std::size_t name) const {
  const std::uint32_t slot = byName_[name];
  const std::uint32_t entry = slot >> kStampBits;
  return (slot & kStampMask) == stamp_ && std::size_t{entry} - 1 < entries_.size() && entries_[entry - 1]->InstanceName() == name;
}

std::size_t ZemSdaiRollInstanceKeys::Home(const SdaiAppInstance* instance) const {
  // Instances lie at regular strides in their blocks: a multiplicative hash spreads them over the table.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance));
  return static_cast<std::size_t>(((bits >> 3) * 0x9E3779B97F4A7C15ull) >> shift_);
}

ZemSdaiRollInstanceKeys::Slot* ZemSdaiRollInstanceKeys::Probe(const SdaiAppInstance* instance) {
  const std::size_t mask = others_.size() - 1;
  for (std::size_t at = Home(instance);; at = (at + 1) & mask) {
    Slot& slot = others_[at];
    if (slot.instance == instance || slot.instance == nullptr) return &slot;
  }
}

const ZemSdaiRollInstanceKeys::Slot* ZemSdaiRollInstanceKeys::LocateOther(const SdaiAppInstance* instance) const {
  if (othersCount_ == 0) return nullptr;
  const Slot* slot = const_cast<ZemSdaiRollInstanceKeys*>(this)->Probe(instance);
  return slot->instance != nullptr ? slot : nullptr;
}

void ZemSdaiRollInstanceKeys::GrowOthers() {
  std::vector<Slot> old = std::move(others_);
  const std::size_t size = old.empty() ? 1024 : old.size() * 2;
  others_.assign(size, Slot{});
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const Slot& slot : old) {
    if (slot.instance != nullptr) *Probe(slot.instance) = slot;
  }
}

ZemSdaiRollInstanceKeys::Slot* ZemSdaiRollInstanceKeys::PlaceOther(SdaiAppInstance* instance) {
  if ((othersCount_ + 1) * 2 > others_.size()) GrowOthers();
  ++othersCount_;
  return Probe(instance);
}

void ZemSdaiRollInstanceKeys::RoomForName(std::size_t name) {
  const std::size_t keys = nextKey_;
  if (name != 0 && name >= byName_.size() && name < kNameSpread * keys + kFewNames) {
    byName_.resize(std::max(name + 1, 2 * byName_.size()));
  }
}

void ZemSdaiRollInstanceKeys::AddEntry(SdaiAppInstance* instance, std::uint32_t key) {
  entries_.push_back(instance);
  if (keysApart_ != 0) entryKeys_.push_back(key);
}

std::uint32_t ZemSdaiRollInstanceKeys::AddKey(SdaiAppInstance* instance) {
  // From the first key without an entry on, entries carry keys other than their numbers.
  if (keysApart_ == 0) {
    entryKeys_.resize(entries_.size());
    for (std::size_t entry = 0; entry < entryKeys_.size(); ++entry) entryKeys_[entry] = static_cast<std::uint32_t>(entry + 1);
  }
  const std::uint32_t key = nextKey_++;
  *PlaceOther(instance) = Slot{instance, key, 0};
  ++keysApart_;
  return key;
}

void ZemSdaiRollInstanceKeys::Register(SdaiAppInstance* instance) {
  // An instance with a key and no entry is kept with the others.
  auto* slot = const_cast<Slot*>(LocateOther(instance));
  slot->key |= kRegistered;
  AddEntry(instance, slot->key & kKeyBits);
}

std::uint32_t ZemSdaiRollInstanceKeys::AddRegistered(SdaiAppInstance* instance) {
  const std::size_t name = instance->InstanceName();
  RoomForName(name);
  const std::uint32_t key = nextKey_++;
  if (name != 0 && name < byName_.size() && entries_.size() < kMostByName && !NameTaken(name)) {
    AddEntry(instance, key);
    byName_[name] = static_cast<std::uint32_t>(entries_.size()) << kStampBits | stamp_;
    return key;
  }
  *PlaceOther(instance) = Slot{instance, key | kRegistered, 0};
  AddEntry(instance, key);
  return key;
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
  // Only the first entry of a key is ever found, so later entries with the same key (or key 0, which names no
  // instance) stay out of the table: a block of one repeated key would otherwise make every insertion walk them all.
  for (std::int32_t k = 1; k <= count; ++k) {
    std::uint8_t* entry = block + (areaSize - static_cast<std::int64_t>(kEntrySize) * k);
    if (LoadToken(entry) == 0 || table_->Locate(entry) != nullptr) continue;
    if (!table_->Insert(entry)) return false;
  }
  return true;
}

std::int32_t ZemSdaiRollEntryIndex::FindElsewhere(std::uint32_t token) const {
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
