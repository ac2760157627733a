#pragma once
// The roll area's two lookups of instance keys.
//
// Writing gives every instance that a roll area meets a key of its own, a running number from 1 (0 is the absent
// instance): registered instances get the next key and the next table entry, so that entry k carries key k, and the
// same model rolls to the same bytes every time. Instances are found by identity, never by a part of their address,
// so two instances are never taken for one another.
//
// Reading accepts any 32-bit keys, as other writers made them: a key is an opaque token, compared as stored. When
// the table is numbered as this writer numbers it, a key names its entry directly; otherwise a hash table over the
// entries finds the first entry that carries it.

#include <cstdint>
#include <memory>
#include <vector>

#include "ZemHashTable.h"
#include "ZemSdai.h"

class ZemSdaiRollInstanceKeys {
 public:
  struct Found {
    std::uint32_t key = 0;     // 0 when the instance has no key
    bool registered = false;   // whether a table entry carries the key
  };

  // Room for about `count` instances named up to `highestName`, so that the lookups need not grow.
  void Expect(std::size_t count, std::size_t highestName);
  // Forgets every instance and key, keeping the storage for the next roll: the slots by name are not written again,
  // those of earlier rolls are free by their stamp or by the entries of this one.
  void Clear();
  // The bytes of storage held.
  std::size_t StorageBytes() const {
    return byName_.capacity() * sizeof(std::uint32_t) + others_.capacity() * sizeof(Slot) +
           entries_.capacity() * sizeof(SdaiAppInstance*) + entryKeys_.capacity() * sizeof(std::uint32_t);
  }
  // Inline for the usual case, an instance registered at its name: every registration and every reference asks.
  Found Find(const SdaiAppInstance* instance) const {
    const std::uint32_t entry = EntryByName(instance);
    if (entry != 0) return Found{KeyOfEntry(entry), true};
    const Slot* slot = othersCount_ != 0 ? LocateOther(instance) : nullptr;
    return slot != nullptr ? Found{slot->key & kKeyBits, (slot->key & kRegistered) != 0} : Found{};
  }
  // The usual registration, inline: an instance whose name's slot is free by its stamp, while no instance is kept
  // with the others (one of them might be this one), gets the next key and entry there, while the entries have
  // room. Returns the key, or 0 when the instance is not such a one and the caller takes Find and the general way.
  std::uint32_t RegisterAtFreeName(SdaiAppInstance* instance) {
    const std::size_t name = instance->InstanceName();
    if (othersCount_ != 0 || name == 0 || name >= byName_.size() || (byName_[name] & kStampMask) == stamp_ ||
        entries_.size() == entries_.capacity() || entries_.size() >= kMostByName) {
      return 0;
    }
    entries_.push_back(instance);
    byName_[name] = static_cast<std::uint32_t>(entries_.size()) << kStampBits | stamp_;
    return nextKey_++;
  }
  // Gives `instance`, which has no key, the next key; returns it.
  std::uint32_t AddKey(SdaiAppInstance* instance);
  // Records that the next table entry carries the key of `instance`, which has one and is not registered.
  void Register(SdaiAppInstance* instance);
  // AddKey and Register in one, for an instance that has no key: the usual registration, with one lookup.
  std::uint32_t AddRegistered(SdaiAppInstance* instance);
  // The key that table entry `entry` (from 1) carries: the entry's number, while no instance was given a key without
  // an entry.
  std::uint32_t KeyOfEntry(std::int64_t entry) const {
    return keysApart_ == 0 ? static_cast<std::uint32_t>(entry) : entryKeys_[static_cast<std::size_t>(entry - 1)];
  }
  // The number of registered instances.
  std::size_t EntryCount() const { return entries_.size(); }
  // The instance of table entry `entry` (from 1), or null. Inline: the serializer asks for two entries a record.
  SdaiAppInstance* InstanceOfEntry(std::int64_t entry) const {
    return entry >= 1 && entry <= static_cast<std::int64_t>(entries_.size()) ? entries_[static_cast<std::size_t>(entry - 1)]
                                                                             : nullptr;
  }

 private:
  // 16 bytes: an instance kept with the others, its key and whether a table entry carries it.
  struct Slot {
    SdaiAppInstance* instance = nullptr;
    std::uint32_t key = 0;  // with kRegistered when a table entry carries it
    std::uint32_t unused = 0;
  };
  // Keys stay below 2^31: each takes a table entry or a reference in a block of less than 2 GiB.
  static constexpr std::uint32_t kRegistered = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kKeyBits = kRegistered - 1;
  // A slot by name is 4 bytes: the entry of the instance registered at that name above the stamp of the roll that
  // registered it. Its entry tells the instance, so that the slot needs no pointer of its own: the slots of a large
  // model take a quarter of the room, which registering writes and every reference reads. A stamp of another roll
  // frees the slot at once; one alike, of a roll 31 rolls before or more, is told apart by the entry, which this
  // roll has not made or gave to an instance of another name. An entry too large for a slot (2^27 and more, which
  // a block of less than 2 GiB never holds) keeps its instance with the others.
  static constexpr unsigned kStampBits = 5;
  static constexpr std::uint32_t kStampMask = (std::uint32_t{1} << kStampBits) - 1;
  static constexpr std::uint32_t kMostByName = (std::uint32_t{1} << (32 - kStampBits)) - 1;
  // The entry of `instance` when it is registered at its name; 0 otherwise.
  std::uint32_t EntryByName(const SdaiAppInstance* instance) const {
    const unsigned name = instance->InstanceName();
    if (name >= byName_.size()) return 0;
    const std::uint32_t slot = byName_[name];
    const std::uint32_t entry = slot >> kStampBits;
    return (slot & kStampMask) == stamp_ && std::size_t{entry} - 1 < entries_.size() && entries_[entry - 1] == instance ? entry : 0;
  }
  // Whether the slot of `name` (< byName_.size()) holds an entry of this roll made at that name.
  bool NameTaken(std::size_t name) const;
  // The slot of an instance kept with the others, or null.
  const Slot* LocateOther(const SdaiAppInstance* instance) const;
  // A new slot for `instance`, which is not kept with the others.
  Slot* PlaceOther(SdaiAppInstance* instance);
  std::size_t Home(const SdaiAppInstance* instance) const;
  Slot* Probe(const SdaiAppInstance* instance);
  void GrowOthers();
  // Makes the slots by name large enough for `name` when it lies within the bound that growth keeps to.
  void RoomForName(std::size_t name);
  // The next entry carries `key`, for `instance`.
  void AddEntry(SdaiAppInstance* instance, std::uint32_t key);

  // Most instances are found at their name: the names of a model are mostly dense, and consecutive instances of an
  // extent, and the instances a record refers to, have names near each other, so this table is walked almost in
  // order. An instance whose name is 0, too large, or taken by another instance is kept in `others_` instead, and
  // so is an instance given a key without an entry.
  std::vector<std::uint32_t> byName_;
  // The stamp of this roll's slots by name, from 1 to kStampMask; slots made since carry 0, the stamp of no roll.
  std::uint32_t stamp_ = 1;
  // Open addressing by address, linear probing, a power-of-two size at most half full.
  std::vector<Slot> others_;
  unsigned shift_ = 64;
  std::size_t othersCount_ = 0;
  std::uint32_t nextKey_ = 1;
  std::size_t keysApart_ = 0;  // keys given by AddKey
  std::vector<SdaiAppInstance*> entries_;  // the instance of entry k at k - 1
  // The key of entry k at k - 1, once an instance was given a key without an entry (until then entry k carries k).
  std::vector<std::uint32_t> entryKeys_;
};

class ZemSdaiRollEntryIndex {
 public:
  // Indexes the `count` entries of the table of `block` (area size `areaSize`), clearing the key high half of every
  // entry. False when the index cannot be allocated.
  bool Build(std::uint8_t* block, std::int32_t areaSize, std::int32_t count, bool reversed);
  // The entry (from 1) of the first entry whose key is `token`, or 0. Inline for a table numbered as this writer
  // numbers it, where the key is the entry: every reference read asks.
  std::int32_t Find(std::uint32_t token) const {
    if (numbered_ && !reversed_ && token != 0) {
      return token <= static_cast<std::uint32_t>(count_) ? static_cast<std::int32_t>(token) : 0;
    }
    return FindElsewhere(token);
  }
  // The entry count while a key is its entry, as Find takes it inline; 0 otherwise. A key k with k - 1 below it is
  // entry k, for a loop that tests this once.
  std::uint32_t DirectCount() const {
    return numbered_ && !reversed_ ? static_cast<std::uint32_t>(count_) : 0;
  }
  // Find for a loop that took DirectCount() once, as `direct`: a key k with k - 1 below it is entry k without a
  // test of the index's own, any other key takes Find.
  std::int32_t FindFrom(std::uint32_t direct, std::uint32_t token) const {
    return token - 1 < direct ? static_cast<std::int32_t>(token) : Find(token);
  }

 private:
  std::int32_t FindElsewhere(std::uint32_t token) const;

  const std::uint8_t* block_ = nullptr;
  std::int32_t areaSize_ = 0;
  std::int32_t count_ = 0;
  bool reversed_ = false;
  bool numbered_ = false;  // entry k carries key k
  std::unique_ptr<ZemHashTable> table_;
};
