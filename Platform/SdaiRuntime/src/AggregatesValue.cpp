// Value aggregates: ARRAY, LIST, BAG and SET of values in 16-byte member slots, nested to any depth.
//
// A nested aggregate belongs to the member slot that holds it; its Owner() points at that slot, so the pointers
// are renewed whenever the member vector moves. Deleting an aggregate deletes its nest with an explicit work list:
// a chain of any length is deleted without deep recursion.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiModel.h"
#include "ValuesInternal.h"
#include "ZemSdaiError.h"

namespace {

constexpr const char* kModule = "Platform/SdaiRuntime/Aggregates";

// An array's positions are allocated at creation, so bounds from a damaged dictionary must not allocate without
// limit: 16M positions (256 MiB of slots) is far beyond any real schema.
constexpr std::int64_t kMaxArrayPositions = std::int64_t{1} << 24;

// Unique aggregates below this size test duplicates by a scan; from it on, by the hash lookup.
constexpr std::size_t kIndexedFrom = 16;

using AggrKind = SdaiAggrType::AggrKind;

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

std::int64_t ArrayPositions(const SdaiAggrType& type) {
  const std::int64_t count = std::int64_t{type.Upper()} - std::int64_t{type.Lower()} + 1;
  return count > 0 ? count : 0;
}

// Whether `target` is `root` or nested in it, searched without recursion.
bool Encloses(const SdaiAggrInstance* root, const SdaiAggrInstance* target) {
  std::vector<const SdaiAggrInstance*> pending{root};
  while (!pending.empty()) {
    const SdaiAggrInstance* aggregate = pending.back();
    pending.pop_back();
    if (aggregate == target) return true;
    const auto* values = dynamic_cast<const ZemSdaiValueAggr*>(aggregate);
    if (values == nullptr || values->GetAggrElementsType() != sdaiAGGR) continue;
    for (const SdaiValueSlot& slot : values->Members()) {
      if (slot.code == sdaiAGGR && slot.payload.pointer != nullptr) pending.push_back(ZemSdaiSlot::HeldAggregate(slot));
    }
  }
  return false;
}

}  // namespace

struct ZemSdaiMemberIndex {
  std::unordered_multimap<std::size_t, std::int32_t> byHash;  // member hash -> member index
};

// ---- SdaiAggrInstance

SdaiAggrInstance::~SdaiAggrInstance() {
  // The owning slot keeps a set value without an aggregate.
  if (owner_ != nullptr) owner_->payload.pointer = nullptr;
}

int SdaiAggrInstance::AddMember(const SdaiPrimitiveH& /*value*/, int /*context*/) { return 1; }

void SdaiAggrInstance::DeleteAggr(SdaiAggrInstance* aggregate, int /*context*/) { delete aggregate; }

SdaiAggrInstance* SdaiAggrInstance::Create(const SdaiAggrType* type) {
  if (type == nullptr) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL, "Cannot create an aggregate without an aggregate type");
    return nullptr;
  }
  switch (type->GetAggrKind()) {
    case AggrKind::Array:
      if (ArrayPositions(*type) > kMaxArrayPositions) {
        ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR, "Cannot create an array of so many positions");
        return nullptr;
      }
      return new SdaiArrayInstance(type);
    case AggrKind::List:
      return new SdaiListInstance(type);
    case AggrKind::Bag:
      return new SdaiBagInstance(type);
    case AggrKind::Set:
      return new SdaiSetInstance(type);
  }
  return nullptr;
}

SdaiAggrInstance* SdaiAggrInstance::CreateNestedAggrInstance(SdaiIterInstance& iterator) {
  auto* self = dynamic_cast<ZemSdaiValueAggr*>(this);
  if (self == nullptr || iterator.Subject() != this) return nullptr;
  const SdaiAggrType* nestedType = self->NestedType();
  if (nestedType == nullptr) return nullptr;
  const int index = iterator.CurrentIndex();
  const int count = self->GetMemberCount(0);
  switch (self->type_->GetAggrKind()) {
    case AggrKind::Array:
      if (index < 0 || index >= count) return nullptr;
      return ZemSdaiSlot::CreateAggregate(self->members_[static_cast<std::size_t>(index)], nestedType);
    case AggrKind::List:
      if (index == count) return self->AddNestedAggr();
      if (index < 0 || index > count) return nullptr;
      return ZemSdaiSlot::CreateAggregate(self->members_[static_cast<std::size_t>(index)], nestedType);
    case AggrKind::Bag:
    case AggrKind::Set:
      return self->AddNestedAggr();
  }
  return nullptr;
}

// ---- ZemSdaiValueAggr

ZemSdaiValueAggr::ZemSdaiValueAggr(const SdaiAggrType* type) : type_(type) {
  elementType_ = FinalType(type->Element_type());
  elementCode_ = elementType_ != nullptr ? elementType_->ValueTypeCode() : static_cast<SdaiPrimitiveType>(0);
  // Every position of an array exists from the start, unset.
  if (type->GetAggrKind() == AggrKind::Array) members_.resize(static_cast<std::size_t>(ArrayPositions(*type)));
}

ZemSdaiValueAggr::~ZemSdaiValueAggr() {
  std::vector<ZemSdaiValueAggr*> pending;
  DetachNested(pending);
  while (!pending.empty()) {
    ZemSdaiValueAggr* nested = pending.back();
    pending.pop_back();
    nested->DetachNested(pending);
    delete nested;  // holds no nested aggregate any more: its destructor does not come back here
  }
  for (SdaiValueSlot& slot : members_) ZemSdaiSlot::Clear(slot);
}

void ZemSdaiValueAggr::DetachNested(std::vector<ZemSdaiValueAggr*>& into) {
  if (elementCode_ != sdaiAGGR) return;
  for (SdaiValueSlot& slot : members_) {
    if (slot.code != sdaiAGGR || slot.payload.pointer == nullptr) continue;
    SdaiAggrInstance* nested = ZemSdaiSlot::HeldAggregate(slot);
    ZemSdaiOwnerLink::Set(*nested, nullptr);
    slot.payload.pointer = nullptr;
    into.push_back(static_cast<ZemSdaiValueAggr*>(nested));
  }
}

SdaiPrimitiveType ZemSdaiValueAggr::GetAggrElementsType() const { return elementCode_; }

SdaiString ZemSdaiValueAggr::GetAggrTypeName() const {
  switch (type_->GetAggrKind()) {
    case AggrKind::Array:
      return SdaiString("ARRAY");
    case AggrKind::List:
      return SdaiString("LIST");
    case AggrKind::Bag:
      return SdaiString("BAG");
    case AggrKind::Set:
      return SdaiString("SET");
  }
  return SdaiString();
}

const SdaiAggrType* ZemSdaiValueAggr::NestedType() const {
  if (elementType_ == nullptr || elementType_->Kind() != ZemSdaiTypeKind::Aggregate) return nullptr;
  return static_cast<const SdaiAggrType*>(elementType_);
}

bool ZemSdaiValueAggr::KeepsUnique() const { return type_->GetAggrKind() == AggrKind::Set; }

const SdaiPrimitiveH* ZemSdaiValueAggr::Admit(const SdaiPrimitiveH& value, SdaiPrimitiveH& wrapped) const {
  if (!ZemSdaiTypeAdmits(elementType_, value)) return nullptr;
  if (elementCode_ != sdaiSELECT) return &value;
  const auto* selectType = static_cast<const SdaiSelectType*>(elementType_);
  switch (value.UnderlyingTypeCode()) {
    case sdaiAGGR:
      return nullptr;  // a select member does not own an aggregate, so it cannot keep one alive
    case sdaiSELECT:
      if (value.operator const SdaiSelectH&().Type() == selectType) return &value;
      break;
    default:
      break;
  }
  // A plain value, or a select of a nested select type, is held by a select of the element type.
  SdaiSelectH holder(selectType);
  holder.set(value);
  wrapped = holder;
  return &wrapped;
}

bool ZemSdaiValueAggr::MayHold(const SdaiValueSlot* slot, const SdaiPrimitiveH& member) const {
  if (member.UnderlyingTypeCode() != sdaiAGGR) return true;
  const SdaiAggrInstance* aggregate = member;
  if (aggregate->Owner() != nullptr) return aggregate->Owner() == slot;
  return !Encloses(aggregate, this);
}

bool ZemSdaiValueAggr::Contains(const SdaiPrimitiveH& value) const {
  // Every nested aggregate has its own slot, so an aggregate member is never a duplicate.
  if (value.UnderlyingTypeCode() == sdaiAGGR) return false;
  if (memberIndex_ != nullptr) {
    auto [first, last] = memberIndex_->byHash.equal_range(ZemSdaiSlot::Hash(value));
    for (auto entry = first; entry != last; ++entry) {
      if (ZemSdaiSlot::Equals(members_[static_cast<std::size_t>(entry->second)], value)) return true;
    }
    return false;
  }
  for (const SdaiValueSlot& slot : members_) {
    if (ZemSdaiSlot::Equals(slot, value)) return true;
  }
  return false;
}

void ZemSdaiValueAggr::IndexLastMember() {
  if (!KeepsUnique() || members_.back().code == sdaiAGGR) return;
  if (memberIndex_ == nullptr) {
    if (members_.size() < kIndexedFrom) return;
    memberIndex_ = std::make_unique<ZemSdaiMemberIndex>();
    memberIndex_->byHash.reserve(members_.size() * 2);
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].code == sdaiAGGR) continue;
      memberIndex_->byHash.emplace(ZemSdaiSlot::Hash(members_[i]), static_cast<std::int32_t>(i));
    }
    return;
  }
  memberIndex_->byHash.emplace(ZemSdaiSlot::Hash(members_.back()), static_cast<std::int32_t>(members_.size() - 1));
}

SdaiValueSlot& ZemSdaiValueAggr::AppendSlot() {
  const SdaiValueSlot* before = members_.data();
  members_.emplace_back();
  if (members_.data() != before) RelinkNested();
  return members_.back();
}

void ZemSdaiValueAggr::ReserveMembers(std::size_t count) {
  if (count <= members_.capacity()) return;
  const SdaiValueSlot* before = members_.data();
  members_.reserve(count);
  if (members_.data() != before) RelinkNested();
}

void ZemSdaiValueAggr::RelinkNested() {
  if (elementCode_ != sdaiAGGR) return;
  for (SdaiValueSlot& slot : members_) {
    if (slot.code == sdaiAGGR && slot.payload.pointer != nullptr) {
      ZemSdaiOwnerLink::Set(*ZemSdaiSlot::HeldAggregate(slot), &slot);
    }
  }
}

int ZemSdaiValueAggr::AddMember(const SdaiPrimitiveH& value, int /*context*/) {
  if (type_->GetAggrKind() == AggrKind::Array) return 1;
  SdaiPrimitiveH wrapped;
  const SdaiPrimitiveH* member = Admit(value, wrapped);
  if (member == nullptr || !MayHold(nullptr, *member)) return 1;
  if (KeepsUnique() && Contains(*member)) return 1;
  SdaiValueSlot& slot = AppendSlot();
  if (!ZemSdaiSlot::Assign(slot, *member)) {
    members_.pop_back();
    return 1;
  }
  IndexLastMember();
  return 0;
}

int ZemSdaiValueAggr::AddRealMember(double value) {
  // What AddMember checks, settled for a real: a REAL element type admits it unwrapped, and without uniqueness
  // there is no duplicate test and no index to keep.
  if (elementCode_ != sdaiREAL || elementType_ == nullptr || elementType_->Kind() != ZemSdaiTypeKind::Simple ||
      type_->GetAggrKind() == AggrKind::Array || KeepsUnique()) {
    return 1;
  }
  SdaiValueSlot& slot = AppendSlot();
  slot.payload.real = value;
  slot.code = sdaiREAL;
  return 0;
}

int ZemSdaiValueAggr::AddInstanceMember(SdaiAppInstance* instance) {
  // The entity check of AddMember, without the handle: an instance of the element entity or of a subtype.
  if (elementCode_ != sdaiINSTANCE || elementType_ == nullptr || elementType_->Kind() != ZemSdaiTypeKind::Entity ||
      type_->GetAggrKind() == AggrKind::Array || KeepsUnique() || instance == nullptr ||
      instance->GetEntity() == nullptr || !instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(elementType_))) {
    return 1;
  }
  SdaiValueSlot& slot = AppendSlot();
  slot.payload.pointer = instance;
  slot.code = sdaiINSTANCE;
  return 0;
}

SdaiPrimitiveH ZemSdaiValueAggr::GetByIndex(int index) const {
  if (index < 0 || index >= GetMemberCount(0)) return SdaiPrimitiveH();
  return ZemSdaiSlot::Load(members_[static_cast<std::size_t>(index)]);
}

bool ZemSdaiValueAggr::TestByIndex(int index) const {
  return index >= 0 && index < GetMemberCount(0) && members_[static_cast<std::size_t>(index)].IsSet();
}

int ZemSdaiValueAggr::PutByIndex(int index, const SdaiPrimitiveH& value) {
  const AggrKind kind = type_->GetAggrKind();
  if (kind == AggrKind::Bag || kind == AggrKind::Set) return 1;
  if (index < 0 || index >= GetMemberCount(0)) return 1;
  SdaiValueSlot& slot = members_[static_cast<std::size_t>(index)];
  if (value.IsNoValue()) {
    if (kind != AggrKind::Array) return 1;  // a list has no holes
    ZemSdaiSlot::Clear(slot);
    return 0;
  }
  SdaiPrimitiveH wrapped;
  const SdaiPrimitiveH* member = Admit(value, wrapped);
  if (member == nullptr || !MayHold(&slot, *member)) return 1;
  return ZemSdaiSlot::Assign(slot, *member) ? 0 : 1;
}

SdaiAggrInstance* ZemSdaiValueAggr::AddNestedAggr() {
  const SdaiAggrType* nestedType = NestedType();
  if (nestedType == nullptr || type_->GetAggrKind() == AggrKind::Array) return nullptr;
  SdaiValueSlot& slot = AppendSlot();
  SdaiAggrInstance* nested = ZemSdaiSlot::CreateAggregate(slot, nestedType);
  if (nested == nullptr) members_.pop_back();
  return nested;
}

// ---- SdaiArrayInstance

SdaiArrayInstance::SdaiArrayInstance(const SdaiAggrType* type) : ZemSdaiValueAggr(type) {}

int SdaiArrayInstance::Lower() const { return Domain()->Lower(); }

int SdaiArrayInstance::Upper() const { return Domain()->Upper(); }
