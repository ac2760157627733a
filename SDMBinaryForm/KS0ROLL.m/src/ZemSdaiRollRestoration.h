#pragma once
// The state of one restoration: the lookup of table entries by key and the explicit stack of restoration frames.
//
// References are resolved depth first: when a reference to an instance that is not restored yet is read, that
// instance is created at once and its attributes are restored before the referring value is assigned. A chain of
// forward references is as long as the model, so the frames live here, on the heap, never on the thread's stack:
// an instance frame reads the attribute records of one instance, an aggregate frame the members of one aggregate
// value. A frame that meets such a reference keeps the value it read as pending, and assigns it once the frames
// pushed above it are done.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollIndex.h"

struct ZemSdaiRollPlan;

struct ZemSdaiRollInstanceFrame {
  SdaiAppInstance* instance = nullptr;
  const ZemSdaiRollPlan* plan = nullptr;
  std::int32_t next = 0;             // the plan item whose attribute record is read next
  std::int32_t resumePosition = -1;  // where the reading goes on once this instance is done; -1: it stays
  std::size_t aggregateBase = 0;     // the aggregate frames below this count belong to outer frames
  bool hasPending = false;
  SdaiPrimitiveH pending;            // the value of plan item next - 1, waiting for a referenced instance
};

struct ZemSdaiRollAggregateFrame {
  SdaiAggrInstance* aggregate = nullptr;
  SdaiPrimitiveType kind = sdaiNO_VALUE;  // the element kind
  bool isArray = false;
  bool isSet = false;
  std::int32_t count = 0;
  std::int32_t index = 0;  // the member read next
  SdaiIterInstance iterator;
  // The temporary values that every enumeration or select member is read into.
  std::unique_ptr<SdaiEnum> enumeration;
  std::unique_ptr<SdaiSelectH> select;
  bool hasPending = false;
  SdaiPrimitiveH pending;  // the member index - 1, waiting for a referenced instance
};

// An entity met in the records, by the exact bytes of its name, with what creating and filling its instances needs.
struct ZemSdaiRollEntityEntry {
  std::string name;
  SdaiEntity* entity = nullptr;
  // The entity is of the destination model's schema, ready and not abstract: its instances are made through the
  // contents without the checks of CreateEntityInstance, which would only repeat these.
  bool creatable = false;
  const ZemSdaiRollPlan* plan = nullptr;  // made on its first instance
};

// The entities by name. A schema has a few hundred entities at most and a record names one of them: an open
// addressing table of a cheap hash of the name's length and first and last bytes, compared byte for byte.
class ZemSdaiRollEntityNames {
 public:
  ZemSdaiRollEntityEntry* Find(std::string_view name) const {
    if (table_.empty()) return nullptr;
    for (std::size_t place = Hash(name) & mask_;; place = (place + 1) & mask_) {
      const std::int32_t index = table_[place];
      if (index < 0) return nullptr;
      ZemSdaiRollEntityEntry& entry = *entries_[static_cast<std::size_t>(index)];
      if (entry.name == name) return &entry;
    }
  }
  // Adds the entry of a name that Find does not know.
  ZemSdaiRollEntityEntry& Add(std::string_view name) {
    if ((entries_.size() + 1) * 2 > table_.size()) Grow();
    entries_.push_back(std::make_unique<ZemSdaiRollEntityEntry>());
    entries_.back()->name.assign(name);
    Place(static_cast<std::int32_t>(entries_.size() - 1));
    return *entries_.back();
  }

 private:
  static std::size_t Hash(std::string_view name) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (name.size() >= 8) {
      std::memcpy(&first, name.data(), 8);
      std::memcpy(&last, name.data() + name.size() - 8, 8);
    } else {
      std::memcpy(&first, name.data(), name.size());
    }
    const std::uint64_t mixed = (first * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full) ^ name.size();
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
  }
  void Place(std::int32_t index) {
    std::size_t place = Hash(entries_[static_cast<std::size_t>(index)]->name) & mask_;
    while (table_[place] >= 0) place = (place + 1) & mask_;
    table_[place] = index;
  }
  void Grow() {
    table_.assign(table_.empty() ? 64 : table_.size() * 2, -1);
    mask_ = table_.size() - 1;
    for (std::size_t index = 0; index < entries_.size(); ++index) Place(static_cast<std::int32_t>(index));
  }

  std::vector<std::unique_ptr<ZemSdaiRollEntityEntry>> entries_;
  std::vector<std::int32_t> table_;  // an index into entries_, or -1
  std::size_t mask_ = 0;
};

class ZemSdaiRollRestoration {
 public:
  ZemSdaiRollEntryIndex entries;
  std::vector<ZemSdaiRollInstanceFrame> instances;
  std::vector<ZemSdaiRollAggregateFrame> aggregates;
  // The entity of the last record read: consecutive records are mostly of one entity.
  ZemSdaiRollEntityEntry* lastEntity = nullptr;
  // Every entity name met so far: a record of an entity met before takes neither the string decoder nor the
  // schema's lookup.
  ZemSdaiRollEntityNames entityByName;
  // The arena of the destination model, where strings and binaries read go (null until the model has contents).
  ZemSdaiArena* arena = nullptr;
};
