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
  // those of earlier rolls are free by their stamp.
  void Clear();
  // The bytes of storage held.
  std::size_t StorageBytes() const {
    return (byName_.capacity() + others_.capacity()) * sizeof(Slot) + entries_.capacity() * sizeof(SdaiAppInstance*);
  }
  // Inline for the usual case, an instance found at its name: every registration and every reference asks.
  Found Find(const SdaiAppInstance* instance) const {
    const Slot* slot = ByName(instance);
    if (slot == nullptr && othersCount_ != 0) slot = LocateOther(instance);
    return slot != nullptr ? Found{slot->key & kKeyBits, (slot->key & kRegistered) != 0} : Found{};
  }
  // The usual registration, inline: an instance whose name's slot is free, while no instance is kept with the
  // others (one of them might be this one), gets the next key and entry there, while the entries have room. Returns
  // the key, or 0 when the instance is not such a one and the caller takes Find and the general way.
  std::uint32_t RegisterAtFreeName(SdaiAppInstance* instance) {
    const std::size_t name = instance->InstanceName();
    if (othersCount_ != 0 || name == 0 || name >= byName_.size() || byName_[name].stamp == stamp_ ||
        entries_.size() == entries_.capacity()) {
      return 0;
    }
    const std::uint32_t key = nextKey_++;
    byName_[name] = Slot{instance, key | kRegistered, stamp_};
    entries_.push_back(instance);
    return key;
  }
  // Gives `instance`, which has no key, the next key; returns it.
  std::uint32_t AddKey(SdaiAppInstance* instance);
  // Records that the next table entry carries the key of `instance`, which has one and is not registered.
  void Register(SdaiAppInstance* instance);
  // AddKey and Register in one, for an instance that has no key: the usual registration, with one lookup.
  std::uint32_t AddRegistered(SdaiAppInstance* instance) {
    const std::size_t name = instance->InstanceName();
    Slot* slot = name != 0 && name < byName_.size() && byName_[name].stamp != stamp_ ? &byName_[name] : Place(instance);
    const std::uint32_t key = nextKey_++;
    *slot = Slot{instance, key | kRegistered, stamp_};
    entries_.push_back(instance);
    return key;
  }
  // The key that table entry `entry` (from 1) carries: the entry's number, while no instance was given a key without
  // an entry.
  std::uint32_t KeyOfEntry(std::int64_t entry) const {
    if (keysApart_ == 0) return static_cast<std::uint32_t>(entry);
    const SdaiAppInstance* instance = InstanceOfEntry(entry);
    return instance != nullptr ? Find(instance).key : 0;
  }
  // The number of registered instances.
  std::size_t EntryCount() const { return entries_.size(); }
  // The instance of table entry `entry` (from 1), or null. Inline: the serializer asks for four entries a record.
  SdaiAppInstance* InstanceOfEntry(std::int64_t entry) const {
    return entry >= 1 && entry <= static_cast<std::int64_t>(entries_.size()) ? entries_[static_cast<std::size_t>(entry - 1)]
                                                                             : nullptr;
  }

 private:
  // 16 bytes. A slot by name is taken when its stamp is the lookup's; one of the others when it has an instance.
  struct Slot {
    SdaiAppInstance* instance = nullptr;
    std::uint32_t key = 0;  // with kRegistered when a table entry carries it
    std::uint32_t stamp = 0;
  };
  // Keys stay below 2^31: each takes a table entry or a reference in a block of less than 2 GiB.
  static constexpr std::uint32_t kRegistered = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kKeyBits = kRegistered - 1;
  // The slot of `instance` at its name, or null.
  const Slot* ByName(const SdaiAppInstance* instance) const {
    const unsigned name = instance->InstanceName();
    return name < byName_.size() && byName_[name].instance == instance && byName_[name].stamp == stamp_ ? &byName_[name]
                                                                                                      : nullptr;
  }
  // The slot of an instance kept with the others, or null.
  const Slot* LocateOther(const SdaiAppInstance* instance) const;
  const Slot* Locate(const SdaiAppInstance* instance) const {
    const Slot* slot = ByName(instance);
    return slot != nullptr ? slot : LocateOther(instance);
  }
  Slot* Place(SdaiAppInstance* instance);
  std::size_t Home(const SdaiAppInstance* instance) const;
  Slot* Probe(const SdaiAppInstance* instance);
  void GrowOthers();

  // Most instances are found at their name: the names of a model are mostly dense, and consecutive instances of an
  // extent, and the instances a record refers to, have names near each other, so this table is walked almost in
  // order. An instance whose name is 0, too large, or taken by another instance is kept in `others_` instead.
  std::vector<Slot> byName_;
  // The stamp of this roll's slots by name; slots made since carry 0, the stamp of no roll.
  std::uint32_t stamp_ = 1;
  // Open addressing by address, linear probing, a power-of-two size at most half full.
  std::vector<Slot> others_;
  unsigned shift_ = 64;
  std::size_t othersCount_ = 0;
  std::uint32_t nextKey_ = 1;
  std::size_t keysApart_ = 0;  // keys given by AddKey
  std::vector<SdaiAppInstance*> entries_;  // the instance of entry k at k - 1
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

 private:
  std::int32_t FindElsewhere(std::uint32_t token) const;

  const std::uint8_t* block_ = nullptr;
  std::int32_t areaSize_ = 0;
  std::int32_t count_ = 0;
  bool reversed_ = false;
  bool numbered_ = false;  // entry k carries key k
  std::unique_ptr<ZemHashTable> table_;
};
