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
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A table keyed by the exact bytes of a name, looked up with a view of the bytes where they lie in the block.
struct ZemSdaiRollNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
template <typename T>
using ZemSdaiRollNameTable = std::unordered_map<std::string, T, ZemSdaiRollNameHash, std::equal_to<>>;

class ZemSdaiRollRestoration {
 public:
  ZemSdaiRollEntryIndex entries;
  std::vector<ZemSdaiRollInstanceFrame> instances;
  std::vector<ZemSdaiRollAggregateFrame> aggregates;
  // The entity of the last entity name read: consecutive records are mostly of one entity.
  std::string lastEntityName;
  SdaiEntity* lastEntity = nullptr;
  // Every entity name met so far, by its bytes: a record of an entity met before takes neither the string decoder
  // nor the schema's lookup.
  ZemSdaiRollNameTable<SdaiEntity*> entityByName;
};
