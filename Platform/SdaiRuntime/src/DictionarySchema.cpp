// Schemas: name lookups, ownership of anonymous types, and making a schema ready, which checks it and computes
// every entity's instance layout.
//
// Layout of an entity's instances: its ancestors are put in an order in which every ancestor comes after its own
// supertypes (the entity last), each ancestor once however many paths reach it; the slots are the own explicit
// attributes of each ancestor in that order, in the order of their ranks. So the own explicit attributes of any
// ancestor A lie side by side from a base slot, and the slot of A's attribute of rank r is base(A) + r. The entity
// keeps base(A) in a table indexed by A's position in the schema's entity list: SlotOf is one table read.
//
// Threads: once a schema is in the dictionary its first name table is never written again, so lookups read it
// without a lock; the names it gains then (the combined entities of complex instances, mostly) go to a second table
// that is read and written under the runtime lock, as are the entity list and making the schema ready.

#include <algorithm>
#include <string>
#include <vector>

#include "DictionaryInternal.h"
#include "SdaiDictionary.h"

using ZemSdaiDictionaryDetail::NameKey;
using ZemSdaiDictionaryDetail::Quoted;
using ZemSdaiDictionaryDetail::Refuse;

SdaiSchema* SdaiSchema::Create(const char* name) {
  return new SdaiSchema(name != nullptr ? std::string_view(name) : std::string_view());
}

// Counted as a change, so that nothing worked out from this schema's entities and types is taken for those of a
// schema made later at their addresses.
SdaiSchema::~SdaiSchema() { ZemSdaiDictionaryChanges::Counted(); }

SdaiNamedType* SdaiSchema::Type(std::string_view name) const {
  const auto found = typesByName_.find(name);
  if (found != typesByName_.end()) return found->second;
  if (lateCount_.load(std::memory_order_acquire) == 0) return nullptr;
  ZemSdaiRuntimeLock lock;
  const auto late = lateTypesByName_.find(name);
  return late != lateTypesByName_.end() ? late->second : nullptr;
}

void SdaiSchema::AddName(SdaiNamedType* type) {
  std::string key = NameKey(type->Name().View());
  if (!inDictionary_.load(std::memory_order_acquire)) {
    typesByName_.emplace(std::move(key), type);
    return;
  }
  ZemSdaiRuntimeLock lock;
  lateTypesByName_.emplace(std::move(key), type);
  lateCount_.store(lateTypesByName_.size(), std::memory_order_release);
}

SdaiEntity* SdaiSchema::CombinedEntity(std::string_view name, const std::vector<SdaiEntity*>& leaves) {
  if (SdaiEntity* found = EntityDefinition(name)) return found;
  ZemSdaiRuntimeLock lock;
  // Another thread may have made it since the lookup above.
  if (SdaiEntity* found = EntityDefinition(name)) return found;
  ZemSdaiDictionaryUnlock unlock;
  SDMDicoBuild build(this);
  SdaiEntity* made = build.CreateEntity(this, std::string(name).c_str(), nullptr);
  if (made == nullptr) return nullptr;
  for (SdaiEntity* leaf : leaves) made->AddSuper(leaf);
  // Ready entities keep their layouts, so the instances that models already hold stay valid.
  return build.MakeSchemaReady(this) == 0 ? made : nullptr;
}

SdaiEntity* SdaiSchema::EntityDefinition(std::string_view name) const {
  SdaiNamedType* type = Type(name);
  return type != nullptr && type->Kind() == ZemSdaiTypeKind::Entity ? static_cast<SdaiEntity*>(type) : nullptr;
}

SdaiDefinedType* SdaiSchema::DefinedTypeDefinition(std::string_view name) const {
  SdaiNamedType* type = Type(name);
  return type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined ? static_cast<SdaiDefinedType*>(type) : nullptr;
}

SdaiAbstractType* SdaiSchema::Own(std::unique_ptr<SdaiAbstractType> type) {
  if (type == nullptr) return nullptr;
  ownedTypes_.push_back(std::move(type));
  return ownedTypes_.back().get();
}

namespace {

// The layout tables of all entities together may hold at most this many entries. A schema read from outside can
// make them grow with the square of its size (a long chain of subtypes, or many entities whose ancestors lie far
// apart in the entity list); real schemas stay far below.
constexpr std::size_t kMaxLayoutEntries = std::size_t{1} << 25;

// The computed layout of one entity, committed only once the whole schema has passed its checks.
struct Layout {
  std::vector<std::int32_t> ancestors;  // 0-based entity positions, supertypes before subtypes, the entity last
  std::vector<SdaiExplicitAttr*> slots;
  std::vector<std::int32_t> slotBase;
  int indexBase = 0;
  bool redeclares = false;  // the entity or an ancestor redeclares an attribute as derived
};

// The entity positions (0-based) in an order where every entity follows all its supertypes; false on a cycle,
// with `cycleAt` one entity of the cycle. Depth first without recursion.
bool SupertypesFirst(const std::vector<SdaiEntity*>& entities, std::vector<std::int32_t>& order, std::size_t& cycleAt) {
  enum : char { kNew, kOpen, kDone };
  std::vector<char> state(entities.size(), kNew);
  struct Frame {
    std::size_t entity;
    std::size_t nextSuper;
  };
  std::vector<Frame> stack;
  order.reserve(entities.size());
  for (std::size_t root = 0; root < entities.size(); ++root) {
    if (state[root] != kNew) continue;
    state[root] = kOpen;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const std::vector<SdaiEntity*>& supertypes = entities[frame.entity]->Supertypes();
      if (frame.nextSuper == supertypes.size()) {
        state[frame.entity] = kDone;
        order.push_back(static_cast<std::int32_t>(frame.entity));
        stack.pop_back();
        continue;
      }
      const auto super = static_cast<std::size_t>(supertypes[frame.nextSuper++]->Index() - 1);
      if (state[super] == kOpen) {
        cycleAt = super;
        return false;
      }
      if (state[super] == kNew) {
        state[super] = kOpen;
        stack.push_back({super, 0});
      }
    }
  }
  return true;
}

}  // namespace

bool SdaiSchema::BuildHashStructures() {
  ZemSdaiRuntimeLock lock;
  const std::string schemaName(name_.View());
  for (const SdaiDefinedType* defined : definedTypes_) {
    if (defined->GetFinalType() == nullptr) {
      Refuse(__LINE__, "BuildHashStructures: schema " + Quoted(schemaName) + ": defined type " +
                           Quoted(defined->Name().View()) +
                           (defined->UnderlyingType() == nullptr ? " has no underlying type"
                                                                 : " is defined through a loop of defined types"));
      return false;
    }
  }

  std::vector<std::int32_t> order;
  std::size_t cycleAt = 0;
  if (!SupertypesFirst(entities_, order, cycleAt)) {
    Refuse(__LINE__, "BuildHashStructures: schema " + Quoted(schemaName) + ": entity " +
                         Quoted(entities_[cycleAt]->Name().View()) + " is its own supertype through a cycle");
    return false;
  }

  std::vector<Layout> layouts(entities_.size());
  // stamp[p] == e: entity position p is already among the ancestors of entity position e.
  std::vector<std::int32_t> stamp(entities_.size(), -1);
  std::size_t entries = 0;
  for (const std::int32_t position : order) {
    const SdaiEntity* entity = entities_[static_cast<std::size_t>(position)];
    Layout& layout = layouts[static_cast<std::size_t>(position)];
    for (const SdaiEntity* supertype : entity->supertypes_) {
      for (const std::int32_t ancestor : layouts[static_cast<std::size_t>(supertype->Index() - 1)].ancestors) {
        if (stamp[static_cast<std::size_t>(ancestor)] == position) continue;
        stamp[static_cast<std::size_t>(ancestor)] = position;
        layout.ancestors.push_back(ancestor);
      }
    }
    layout.ancestors.push_back(position);
    for (const SdaiEntity* supertype : entity->supertypes_) {
      layout.redeclares = layout.redeclares || layouts[static_cast<std::size_t>(supertype->Index() - 1)].redeclares;
    }

    // A derived attribute may only redeclare an explicit attribute of a proper ancestor.
    for (int at = 1; at <= entity->attributes_.Count(); ++at) {
      const SdaiAttr* attribute = entity->attributes_[at];
      if (!attribute->IsDerived()) continue;
      const SdaiExplicitAttr* redeclared = static_cast<const SdaiDerivedAttr*>(attribute)->Redeclares();
      if (redeclared == nullptr) continue;
      layout.redeclares = true;
      const SdaiEntity* owner = redeclared->Entity();
      if (owner == nullptr || owner->Schema() != this || owner == entity ||
          stamp[static_cast<std::size_t>(owner->Index() - 1)] != position) {
        Refuse(__LINE__, "BuildHashStructures: schema " + Quoted(schemaName) + ": derived attribute " +
                             Quoted(attribute->Name().View()) + " of " + Quoted(entity->Name().View()) +
                             " redeclares an attribute of an entity that is not its supertype");
        return false;
      }
    }

    const auto [lowest, highest] = std::minmax_element(layout.ancestors.begin(), layout.ancestors.end());
    const auto span = static_cast<std::size_t>(*highest - *lowest + 1);
    layout.indexBase = *lowest + 1;
    layout.slotBase.assign(span, -1);
    for (const std::int32_t ancestor : layout.ancestors) {
      const SdaiEntity* contributor = entities_[static_cast<std::size_t>(ancestor)];
      layout.slotBase[static_cast<std::size_t>(ancestor - *lowest)] = static_cast<std::int32_t>(layout.slots.size());
      for (int at = 1; at <= contributor->attributes_.Count(); ++at) {
        SdaiAttr* attribute = contributor->attributes_[at];
        if (attribute->IsExplicit()) layout.slots.push_back(static_cast<SdaiExplicitAttr*>(attribute));
      }
    }
    entries += layout.ancestors.size() + span + layout.slots.size();
    if (entries > kMaxLayoutEntries) {
      Refuse(__LINE__, "BuildHashStructures: schema " + Quoted(schemaName) +
                           ": the instance layouts of its entities are too large");
      return false;
    }
  }

  // Entities that are ready keep their layout: instances may exist, and nothing that shapes it can have changed.
  for (std::size_t position = 0; position < entities_.size(); ++position) {
    SdaiEntity* entity = entities_[position];
    if (entity->ready_) continue;
    Layout& layout = layouts[position];
    entity->layout_ = std::move(layout.slots);
    entity->ancestorSlotBase_ = std::move(layout.slotBase);
    entity->ancestorIndexBase_ = layout.indexBase;
    entity->redeclares_ = layout.redeclares;
    entity->ready_ = true;
  }
  ready_ = true;
  ZemSdaiDictionaryChanges::Counted();
  return true;
}
