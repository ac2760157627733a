#pragma once
// The record plan of an entity: the attribute list that writer and reader share (the entity's own explicit
// attributes, then those of each supertype and its ancestors, one path after another), with what each attribute
// needs looked up once per entity instead of once per value.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"

// How restoration stores a value read for an attribute: straight into the instance's slot, for the kinds whose slot
// holds the value itself (or a block of the model's arena) and whose check the plan settles once per entity, or
// through a value handle and PutAttr for the rest (attributes that the entity redeclares as derived). The members
// of an aggregate are stored by the same kinds.
enum class ZemSdaiRollStore : std::uint8_t {
  kByHandle,
  kInteger,
  kReal,
  kBoolean,
  kLogical,
  kString,
  kBinary,
  kEnumeration,  // finalType is the enumeration type
  kInstance,     // finalType is the entity that the instance must be of (or of a subtype)
  kSelect,       // finalType is the select type
  kAggregate,    // finalType is the aggregate type
};

struct ZemSdaiRollPlanItem {
  const SdaiAttr* attribute = nullptr;
  // The attribute's value slot in the entity's instances, or -1 when they have none.
  std::int32_t slot = -1;
  // The value type code of the attribute's domain (0 when the runtime cannot tell it).
  SdaiPrimitiveType code = sdaiNO_VALUE;
  // The domain behind its defined types: the enumeration or select type that values of codes 7 and 8 are made of.
  const SdaiAbstractType* finalType = nullptr;
  ZemSdaiRollStore store = ZemSdaiRollStore::kByHandle;
  // For kEnumeration: the number of enumerators, the highest position a value may have.
  std::int32_t enumerators = 0;
  // A later item of the record has the same slot (an attribute inherited along two paths), so that this value is
  // replaced: a restorer keeps its aggregate off the model's arena, where the replaced one would stay unused.
  bool replaced = false;
};

// The store of a value of final type `type` whose value type code is `code` (kByHandle when the two disagree).
ZemSdaiRollStore ZemSdaiRollStoreOf(const SdaiAbstractType* type, SdaiPrimitiveType code);

struct ZemSdaiRollPlan {
  const SdaiEntity* entity = nullptr;
  // The string value that opens the entity's records (25, length, the name's UTF-8 bytes, 0), then zeros up to a
  // multiple of 16 bytes and at least 32, so that it is copied in whole blocks of 16, the first two at once;
  // nameValueSize is its own length.
  std::string nameValue;
  std::size_t nameValueSize = 0;
  // Bytes enough for the padded name and the fixed part of every attribute record (the tag and a value of fixed
  // size, or the head of a string, binary or aggregate): writing tests this room once per record, and only what
  // strings, binaries and members add beyond it value by value.
  std::int64_t recordBound = 0;
  ZemListPtrSdaiAttr attributes;
  std::vector<ZemSdaiRollPlanItem> items;  // one for each attribute of the list, in list order
};

// The plans of one schema's entities, shared by every roll area that rolls or restores models of the schema: kept in
// the schema's cache (SdaiSchema::Cache), stamped with the dictionary's count of changes, and made entity by entity
// on first use, so that the first roll of a large schema makes only the plans it needs. Several threads may find and
// make plans at once: a plan, once made, stays where it is, unchanged, until the set goes, and is found without a
// lock by the entity's position in its schema (records in the order of instance names change entity at almost
// every record), checked against the entity itself.
class ZemSdaiRollPlans {
 public:
  ZemSdaiRollPlans(const SdaiSchema* schema, std::uint64_t stamp) : schema_(schema), stamp_(stamp) {}
  ~ZemSdaiRollPlans();
  ZemSdaiRollPlans(const ZemSdaiRollPlans&) = delete;
  ZemSdaiRollPlans& operator=(const ZemSdaiRollPlans&) = delete;

  // The set of `schema` made at the dictionary's current count of changes, from the schema's cache.
  static std::shared_ptr<ZemSdaiRollPlans> Of(const SdaiSchema* schema);

  const SdaiSchema* Schema() const { return schema_; }
  bool Current() const { return stamp_ == ZemSdaiDictionaryChanges::Count(); }

  // The plan of `entity` if it was made; null otherwise, and for an entity placed beyond the positions of the
  // table (Plan finds those).
  const ZemSdaiRollPlan* Find(const SdaiEntity* entity) const {
    const auto position = static_cast<std::size_t>(entity->Index());
    if (position >= kMostPositions) return nullptr;
    const Row* row = rows_[position / kRowSize].load(std::memory_order_acquire);
    if (row == nullptr) return nullptr;
    const ZemSdaiRollPlan* plan = row->plans[position % kRowSize].load(std::memory_order_acquire);
    return plan != nullptr && plan->entity == entity ? plan : nullptr;
  }
  // The plan of `entity`, an entity of the set's schema: found, or made now.
  const ZemSdaiRollPlan& Plan(const SdaiEntity* entity);

  // A name that restorations of the schema's models met, with what the schema tells of it: for an entity name its
  // entity, for the name of a defined type the named type and the type behind it (null: none).
  struct MetName {
    std::string name;
    const SdaiEntity* entity = nullptr;
    const SdaiNamedType* named = nullptr;
    const SdaiAbstractType* finalType = nullptr;
  };
  // The entity names and the type names met so far; each stays where it is, unchanged, while the set lives.
  void NamesMet(std::vector<const MetName*>& entities, std::vector<const MetName*>& types);
  // The type names met so far, as NamesMet gives them.
  void TypeNamesMet(std::vector<const MetName*>& types);
  // Adds the names of `entities` and `types` that were not met yet and that the schema knows.
  void AddNamesMet(std::vector<MetName>& entities, std::vector<MetName>& types);

 private:
  // Schemas have some thousands of entities at most; a position beyond is found by the entity, under the lock.
  static constexpr std::size_t kRowSize = 256;
  static constexpr std::size_t kMostPositions = std::size_t{1} << 16;
  struct Row {
    std::array<std::atomic<const ZemSdaiRollPlan*>, kRowSize> plans{};
  };

  const SdaiSchema* const schema_;
  const std::uint64_t stamp_;
  // Rows of plans by entity position, made as positions are met; written under the lock, read without it.
  std::array<std::atomic<Row*>, kMostPositions / kRowSize> rows_{};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Row>> ownedRows_;
  std::vector<std::unique_ptr<ZemSdaiRollPlan>> ownedPlans_;
  std::unordered_map<const SdaiEntity*, const ZemSdaiRollPlan*> beyond_;
  std::vector<std::unique_ptr<MetName>> entityNames_;
  std::vector<std::unique_ptr<MetName>> typeNames_;
};

// Records come in runs of one entity, or, in the order of names, change entity at almost every record: a plan is
// found inline either way, and only made out of line.
inline const ZemSdaiRollPlan& ZemSdaiRollArea::PlanFor(SdaiEntity* entity) {
  if (cachedPlan_ != nullptr && entity == cachedEntity_) return *cachedPlan_;
  const ZemSdaiRollPlan* plan = plans_ != nullptr ? plans_->Find(entity) : nullptr;
  if (plan == nullptr) return MakePlan(entity);
  cachedPlan_ = plan;
  cachedEntity_ = entity;
  attributeList_ = &plan->attributes;
  return *plan;
}
