// The attribute list of an entity's records, which writer and reader build alike, and the plan made from it.
//
// A record holds one attribute record per attribute of the list: the entity's own explicit attributes in their
// order, then, for each supertype in order, that supertype's list. A supertype reached along two paths of the
// supertype graph contributes its attributes once per path.

#include <algorithm>
#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"

namespace {

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

// The attributes that `entity` or one of its ancestors redeclares as derived: its instances refuse a value for
// them. Each ancestor is visited once, in one walk for the whole plan.
std::vector<const SdaiAttr*> RedeclaredAsDerived(const SdaiEntity* entity) {
  std::vector<const SdaiAttr*> redeclared;
  std::vector<const SdaiEntity*> pending{entity};
  std::vector<const SdaiEntity*> seen;
  while (!pending.empty()) {
    const SdaiEntity* current = pending.back();
    pending.pop_back();
    if (current == nullptr || std::find(seen.begin(), seen.end(), current) != seen.end()) continue;
    seen.push_back(current);
    const ZemListPtrSdaiAttr& own = current->Attributes();
    for (int position = 1; position <= own.Count(); ++position) {
      const SdaiAttr* member = own[position];
      if (member == nullptr || !member->IsDerived()) continue;
      if (const SdaiAttr* original = static_cast<const SdaiDerivedAttr*>(member)->Redeclares()) {
        redeclared.push_back(original);
      }
    }
    for (const SdaiEntity* supertype : current->Supertypes()) pending.push_back(supertype);
  }
  return redeclared;
}

// The store of a plan item: direct only where the runtime's PutAttr would take every value of the item's kind that
// passes the checks the restorer makes (the enumerator range, the entity of an instance, the choices of a select).
ZemSdaiRollStore StoreOf(const std::vector<const SdaiAttr*>& redeclared, const ZemSdaiRollPlanItem& item) {
  if (item.slot < 0 || std::find(redeclared.begin(), redeclared.end(), item.attribute) != redeclared.end()) {
    return ZemSdaiRollStore::kByHandle;
  }
  return ZemSdaiRollStoreOf(item.finalType, item.code);
}

// The bytes of a value of kind `code` that do not depend on the value: all of a number, an enumeration or a
// reference, the tag, length and closing zero of a string or binary, an aggregate's head, a select's first tag.
std::int64_t FixedValueSize(SdaiPrimitiveType code) {
  switch (code) {
    case sdaiINTEGER:
    case sdaiENUMERATION:
    case sdaiINSTANCE:
      return ZemSdaiRollEncoding::kNumberSize;
    case sdaiREAL:
      return ZemSdaiRollEncoding::kRealSize;
    case sdaiSTRING:
      return ZemSdaiRollEncoding::TextSize({});
    case sdaiBINARY:
      return ZemSdaiRollEncoding::BytesSize({});
    case sdaiAGGR:
      return 1 + 6 + 5;
    default:
      return 1;
  }
}

}  // namespace

ZemSdaiRollStore ZemSdaiRollStoreOf(const SdaiAbstractType* type, SdaiPrimitiveType code) {
  if (type == nullptr) return ZemSdaiRollStore::kByHandle;
  switch (type->Kind()) {
    case ZemSdaiTypeKind::Simple:
      if (static_cast<const SdaiSimpleType*>(type)->Code() != code) return ZemSdaiRollStore::kByHandle;
      switch (code) {
        case sdaiINTEGER:
          return ZemSdaiRollStore::kInteger;
        case sdaiREAL:
          return ZemSdaiRollStore::kReal;
        case sdaiBOOLEAN:
          return ZemSdaiRollStore::kBoolean;
        case sdaiLOGICAL:
          return ZemSdaiRollStore::kLogical;
        case sdaiSTRING:
          return ZemSdaiRollStore::kString;
        case sdaiBINARY:
          return ZemSdaiRollStore::kBinary;
        default:
          return ZemSdaiRollStore::kByHandle;
      }
    case ZemSdaiTypeKind::Enumeration:
      return code == sdaiENUMERATION ? ZemSdaiRollStore::kEnumeration : ZemSdaiRollStore::kByHandle;
    case ZemSdaiTypeKind::Entity:
      return code == sdaiINSTANCE ? ZemSdaiRollStore::kInstance : ZemSdaiRollStore::kByHandle;
    case ZemSdaiTypeKind::Select:
      return code == sdaiSELECT ? ZemSdaiRollStore::kSelect : ZemSdaiRollStore::kByHandle;
    case ZemSdaiTypeKind::Aggregate:
      return code == sdaiAGGR ? ZemSdaiRollStore::kAggregate : ZemSdaiRollStore::kByHandle;
    default:
      return ZemSdaiRollStore::kByHandle;
  }
}

namespace {

// Depth first, without recursion: an entity's own attributes, then each supertype's whole list in turn.
void AppendRecordAttributes(const SdaiEntity* entity, ZemListPtrSdaiAttr& list) {
  std::vector<const SdaiEntity*> pending{entity};
  while (!pending.empty()) {
    const SdaiEntity* next = pending.back();
    pending.pop_back();
    const ZemListPtrSdaiAttr& own = next->Attributes();
    for (int position = 1; position <= own.Count(); ++position) {
      SdaiAttr* attribute = own[position];
      if (attribute != nullptr && attribute->IsExplicit()) list.Append(attribute);
    }
    const std::vector<SdaiEntity*>& supertypes = next->Supertypes();
    for (auto supertype = supertypes.rbegin(); supertype != supertypes.rend(); ++supertype) {
      if (*supertype != nullptr) pending.push_back(*supertype);
    }
  }
}

std::unique_ptr<ZemSdaiRollPlan> MakeRollPlan(const SdaiEntity* entity) {
  auto made = std::make_unique<ZemSdaiRollPlan>();
  made->entity = entity;
  const std::string_view name = entity->Name().View();
  made->nameValueSize = static_cast<std::size_t>(ZemSdaiRollEncoding::TextSize(name));
  made->nameValue.assign(std::max<std::size_t>(32, (made->nameValueSize + 15) / 16 * 16), '\0');
  ZemSdaiRollEncoding::StoreText(reinterpret_cast<std::uint8_t*>(made->nameValue.data()), name);
  AppendRecordAttributes(entity, made->attributes);
  made->items.reserve(static_cast<std::size_t>(made->attributes.Count()));
  const std::vector<const SdaiAttr*> redeclared = RedeclaredAsDerived(entity);
  for (int position = 1; position <= made->attributes.Count(); ++position) {
    const SdaiAttr* attribute = made->attributes[position];
    ZemSdaiRollPlanItem item;
    item.attribute = attribute;
    item.slot = entity->SlotOf(attribute);
    item.code = attribute->ValueTypeCode();
    item.finalType = FinalType(attribute->Domain());
    item.store = StoreOf(redeclared, item);
    if (item.store == ZemSdaiRollStore::kEnumeration) {
      item.enumerators = static_cast<const SdaiEnumerationType*>(item.finalType)->Elements().Size();
    }
    made->recordBound += 1 + FixedValueSize(item.code);
    made->items.push_back(item);
  }
  made->recordBound += static_cast<std::int64_t>(made->nameValue.size());
  for (std::size_t at = 0; at < made->items.size(); ++at) {
    ZemSdaiRollPlanItem& item = made->items[at];
    item.replaced = item.slot >= 0 && std::any_of(made->items.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                                  made->items.end(),
                                                  [&](const ZemSdaiRollPlanItem& later) { return later.slot == item.slot; });
  }
  return made;
}

}  // namespace

ZemSdaiRollPlans::~ZemSdaiRollPlans() = default;

std::shared_ptr<ZemSdaiRollPlans> ZemSdaiRollPlans::Of(const SdaiSchema* schema) {
  // An entity without a schema has plans of its own roll area only.
  if (schema == nullptr) return std::make_shared<ZemSdaiRollPlans>(nullptr, ZemSdaiDictionaryChanges::Count());
  return schema->Cache().Current<ZemSdaiRollPlans>(ZemSdaiSchemaCache::Use::kRollAreas, [schema](std::uint64_t stamp) {
    return std::make_shared<ZemSdaiRollPlans>(schema, stamp);
  });
}

void ZemSdaiRollPlans::NamesMet(std::vector<const MetName*>& entities, std::vector<const MetName*>& types) {
  std::lock_guard<std::mutex> lock(mutex_);
  entities.clear();
  types.clear();
  for (const std::unique_ptr<MetName>& met : entityNames_) entities.push_back(met.get());
  for (const std::unique_ptr<MetName>& met : typeNames_) types.push_back(met.get());
}

void ZemSdaiRollPlans::TypeNamesMet(std::vector<const MetName*>& types) {
  std::lock_guard<std::mutex> lock(mutex_);
  types.clear();
  for (const std::unique_ptr<MetName>& met : typeNames_) types.push_back(met.get());
}

void ZemSdaiRollPlans::AddNamesMet(std::vector<MetName>& entities, std::vector<MetName>& types) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only names that the schema knows are kept: they are at most as many as its entities and types. A name it does
  // not know (a damaged record's) is looked up again by the next restoration that meets it, so that no run of
  // damaged inputs can make the set grow.
  auto add = [](std::vector<std::unique_ptr<MetName>>& known, std::vector<MetName>& met) {
    for (MetName& name : met) {
      if (name.entity == nullptr && name.named == nullptr) continue;
      const bool held = std::any_of(known.begin(), known.end(),
                                    [&name](const std::unique_ptr<MetName>& kept) { return kept->name == name.name; });
      if (!held) known.push_back(std::make_unique<MetName>(std::move(name)));
    }
  };
  add(entityNames_, entities);
  add(typeNames_, types);
}

const ZemSdaiRollPlan& ZemSdaiRollPlans::Plan(const SdaiEntity* entity) {
  if (const ZemSdaiRollPlan* found = Find(entity)) return *found;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have made it since.
  if (const ZemSdaiRollPlan* found = Find(entity)) return *found;
  const auto position = static_cast<std::size_t>(entity->Index());
  if (position >= kMostPositions) {
    if (const auto known = beyond_.find(entity); known != beyond_.end()) return *known->second;
  }
  ownedPlans_.push_back(MakeRollPlan(entity));
  const ZemSdaiRollPlan* made = ownedPlans_.back().get();
  if (position >= kMostPositions) {
    beyond_.emplace(entity, made);
    return *made;
  }
  std::atomic<Row*>& row = rows_[position / kRowSize];
  if (row.load(std::memory_order_relaxed) == nullptr) {
    ownedRows_.push_back(std::make_unique<Row>());
    row.store(ownedRows_.back().get(), std::memory_order_release);
  }
  row.load(std::memory_order_relaxed)->plans[position % kRowSize].store(made, std::memory_order_release);
  return *made;
}

void ZemSdaiRollArea::GetAttrList(SdaiEntity* entity, ZemListPtrSdaiAttr* list) {
  if (list == nullptr) {
    I_Broke_It();
    ZemSdaiRollMessage::Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kAttrListMissing);
    return;
  }
  if (entity != nullptr) AppendRecordAttributes(entity, *list);
}

void ZemSdaiRollArea::UsePlansOf(const SdaiSchema* schema) {
  cachedPlan_ = nullptr;
  cachedEntity_ = nullptr;
  attributeList_ = nullptr;
  otherPlans_.clear();
  if (plans_ == nullptr || plans_->Schema() != schema || !plans_->Current()) plans_ = ZemSdaiRollPlans::Of(schema);
}

const ZemSdaiRollPlan& ZemSdaiRollArea::MakePlan(SdaiEntity* entity) {
  const SdaiSchema* schema = entity->Schema();
  if (plans_ == nullptr) {
    plans_ = ZemSdaiRollPlans::Of(schema);
  } else if (plans_->Schema() != schema) {
    // Instances of another schema's entities: the plans found so far stay with the roll area until the operation
    // ends, as its frames may hold them.
    const auto kept = std::find_if(otherPlans_.begin(), otherPlans_.end(),
                                   [schema](const auto& other) { return other->Schema() == schema; });
    if (kept != otherPlans_.end()) {
      std::swap(*kept, plans_);
    } else {
      otherPlans_.push_back(std::move(plans_));
      plans_ = ZemSdaiRollPlans::Of(schema);
    }
  }
  const ZemSdaiRollPlan& plan = plans_->Plan(entity);
  cachedPlan_ = &plan;
  cachedEntity_ = entity;
  attributeList_ = &plan.attributes;
  return plan;
}
