// Value aggregates: ARRAY, LIST, BAG and SET of values in 16-byte member slots, nested to any depth.
//
// A nested aggregate belongs to the member slot that holds it; its Owner() points at that slot, so the pointers
// are renewed whenever the member storage moves. The member storage is one block of slots, in the aggregate's
// arena when it has one (a block outgrown there is left to the arena, which counts it), else on the heap. Deleting an aggregate deletes its nest with an explicit work list:
// a chain of any length is deleted without deep recursion.

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiModel.h"
#include "ValuesArena.h"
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
  if (type == nullptr || type->Kind() != ZemSdaiTypeKind::Defined) return type;
  // Most defined types name their final type directly; longer chains (which may loop) take the careful walk.
  const auto* defined = static_cast<const SdaiDefinedType*>(type);
  const SdaiAbstractType* underlying = defined->UnderlyingType();
  if (underlying != nullptr && underlying->Kind() != ZemSdaiTypeKind::Defined) return underlying;
  return defined->GetFinalType();
}

// An array whose bounds cannot both be told (a bound the schema gives by an expression) has no positions.
std::int64_t ArrayPositions(const SdaiAggrType& type) {
  const SdaiAggrBounds& bounds = type.Bounds();
  if (!bounds.lower || !bounds.upper) return 0;
  const std::int64_t count = std::int64_t{*bounds.upper} - std::int64_t{*bounds.lower} + 1;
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

void SdaiAggrInstance::operator delete(SdaiAggrInstance* aggregate, std::destroying_delete_t) {
  if (!aggregate->inArena_) {
    aggregate->~SdaiAggrInstance();
    ::operator delete(aggregate);
    return;
  }
  // Only value aggregates are made in an arena.
  ZemSdaiArena* arena = static_cast<ZemSdaiValueAggr*>(aggregate)->Arena();
  aggregate->~SdaiAggrInstance();
  if (arena != nullptr) arena->Abandon(sizeof(ZemSdaiValueAggr));
}

SdaiAggrInstance* SdaiAggrInstance::Create(const SdaiAggrType* type) { return ZemSdaiValueAggr::CreateIn(type, nullptr); }

namespace {

// Makes an aggregate of kind T in `block` (from the arena) or on the heap.
template <typename T>
ZemSdaiValueAggr* Make(void* block, const SdaiAggrType* type, ZemSdaiArena* arena) {
  static_assert(sizeof(T) == sizeof(ZemSdaiValueAggr), "every value aggregate takes a block of one size");
  return block != nullptr ? new (block) T(type, arena) : new T(type, arena);
}

}  // namespace

ZemSdaiValueAggr* ZemSdaiValueAggr::CreateIn(const SdaiAggrType* type, ZemSdaiArena* arena) {
  if (type == nullptr) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL, "Cannot create an aggregate without an aggregate type");
    return nullptr;
  }
  if (type->GetAggrKind() == AggrKind::Array && ArrayPositions(*type) > kMaxArrayPositions) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR, "Cannot create an array of so many positions");
    return nullptr;
  }
  void* block = arena != nullptr ? arena->Take(sizeof(ZemSdaiValueAggr)) : nullptr;
  ZemSdaiValueAggr* made = nullptr;
  switch (type->GetAggrKind()) {
    case AggrKind::Array:
      made = Make<SdaiArrayInstance>(block, type, arena);
      break;
    case AggrKind::List:
      made = Make<SdaiListInstance>(block, type, arena);
      break;
    case AggrKind::Bag:
      made = Make<SdaiBagInstance>(block, type, arena);
      break;
    case AggrKind::Set:
      made = Make<SdaiSetInstance>(block, type, arena);
      break;
  }
  if (made != nullptr && block != nullptr) made->inArena_ = true;
  return made;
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
      return ZemSdaiSlot::CreateAggregate(self->members_[index], nestedType, self->arena_);
    case AggrKind::List:
      if (index == count) return self->AddNestedAggr();
      if (index < 0 || index > count) return nullptr;
      return ZemSdaiSlot::CreateAggregate(self->members_[index], nestedType, self->arena_);
    case AggrKind::Bag:
    case AggrKind::Set:
      return self->AddNestedAggr();
  }
  return nullptr;
}

// ---- ZemSdaiValueAggr

ZemSdaiValueAggr::ZemSdaiValueAggr(const SdaiAggrType* type, ZemSdaiArena* arena) : type_(type), arena_(arena) {
  const SdaiAbstractType* elementType = ElementFinalType();
  elementCode_ = static_cast<std::int8_t>(elementType != nullptr ? elementType->ValueTypeCode() : 0);
  // Every position of an array exists from the start, unset.
  if (type->GetAggrKind() == AggrKind::Array) {
    const auto positions = static_cast<std::size_t>(ArrayPositions(*type));
    if (positions > 0) {
      GrowMembers(positions);
      std::memset(static_cast<void*>(members_), 0, positions * sizeof(SdaiValueSlot));
      memberCount_ = static_cast<std::uint32_t>(positions);
    }
  }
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
  for (std::uint32_t member = 0; member < memberCount_; ++member) {
    if (ZemSdaiSlot::OwnsPayload(members_[member].code)) ZemSdaiSlot::Clear(members_[member], arena_);
  }
  ReleaseMemberStorage();
}

void ZemSdaiValueAggr::ReleaseMemberStorage() {
  if (members_ == nullptr) return;
  if (!membersInArena_) {
    ::operator delete(members_);
  } else if (arena_ != nullptr) {
    arena_->Abandon(memberCapacity_ * sizeof(SdaiValueSlot));
  }
  members_ = nullptr;
  memberCapacity_ = 0;
}

void ZemSdaiValueAggr::GrowMembers(std::size_t capacity) {
  if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many aggregate members");
  const std::size_t bytes = capacity * sizeof(SdaiValueSlot);
  void* block = arena_ != nullptr ? arena_->Take(bytes) : nullptr;
  const bool inArena = block != nullptr;
  if (!inArena) block = ::operator new(bytes);
  if (memberCount_ > 0) std::memcpy(block, static_cast<const void*>(members_), memberCount_ * sizeof(SdaiValueSlot));
  ReleaseMemberStorage();
  members_ = static_cast<SdaiValueSlot*>(block);
  memberCapacity_ = static_cast<std::uint32_t>(capacity);
  membersInArena_ = inArena;
  RelinkNested();
}

void ZemSdaiValueAggr::DetachNested(std::vector<ZemSdaiValueAggr*>& into) {
  if (elementCode_ != sdaiAGGR) return;
  for (SdaiValueSlot& slot : std::span<SdaiValueSlot>(members_, memberCount_)) {
    if (slot.code != sdaiAGGR || slot.payload.pointer == nullptr) continue;
    SdaiAggrInstance* nested = ZemSdaiSlot::HeldAggregate(slot);
    ZemSdaiOwnerLink::Set(*nested, nullptr);
    slot.payload.pointer = nullptr;
    into.push_back(static_cast<ZemSdaiValueAggr*>(nested));
  }
}

SdaiPrimitiveType ZemSdaiValueAggr::GetAggrElementsType() const { return static_cast<SdaiPrimitiveType>(elementCode_); }

const SdaiAbstractType* ZemSdaiValueAggr::ElementFinalType() const { return FinalType(type_->Element_type()); }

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
  const SdaiAbstractType* elementType = ElementFinalType();
  if (elementType == nullptr || elementType->Kind() != ZemSdaiTypeKind::Aggregate) return nullptr;
  return static_cast<const SdaiAggrType*>(elementType);
}

bool ZemSdaiValueAggr::KeepsUnique() const { return type_->GetAggrKind() == AggrKind::Set; }

const SdaiPrimitiveH* ZemSdaiValueAggr::Admit(const SdaiPrimitiveH& value, SdaiPrimitiveH& wrapped) const {
  const SdaiAbstractType* elementType = ElementFinalType();
  if (!ZemSdaiTypeAdmits(elementType, value)) return nullptr;
  if (elementCode_ != sdaiSELECT) return &value;
  const auto* selectType = static_cast<const SdaiSelectType*>(elementType);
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
      if (ZemSdaiSlot::Equals(members_[entry->second], value)) return true;
    }
    return false;
  }
  for (const SdaiValueSlot& slot : Members()) {
    if (ZemSdaiSlot::Equals(slot, value)) return true;
  }
  return false;
}

void ZemSdaiValueAggr::IndexLastMember() {
  const SdaiValueSlot& last = members_[memberCount_ - 1];
  if (!KeepsUnique() || last.code == sdaiAGGR) return;
  if (memberIndex_ == nullptr) {
    if (memberCount_ < kIndexedFrom) return;
    memberIndex_ = std::make_unique<ZemSdaiMemberIndex>();
    memberIndex_->byHash.reserve(memberCount_ * 2);
    for (std::uint32_t i = 0; i < memberCount_; ++i) {
      if (members_[i].code == sdaiAGGR) continue;
      memberIndex_->byHash.emplace(ZemSdaiSlot::Hash(members_[i]), static_cast<std::int32_t>(i));
    }
    return;
  }
  memberIndex_->byHash.emplace(ZemSdaiSlot::Hash(last), static_cast<std::int32_t>(memberCount_ - 1));
}

SdaiValueSlot& ZemSdaiValueAggr::AppendSlot() {
  if (memberCount_ == memberCapacity_) {
    // Members that come one by one mostly follow their storage in the arena, which then grows where it lies by one
    // slot at a time; elsewhere it doubles (in the arena starting from one slot, so small aggregates waste little).
    if (membersInArena_ && arena_->Extend(members_, std::size_t{memberCapacity_} * sizeof(SdaiValueSlot), sizeof(SdaiValueSlot))) {
      ++memberCapacity_;
    } else {
      const std::size_t first = arena_ != nullptr ? 1 : 4;
      GrowMembers(memberCapacity_ == 0 ? first : std::size_t{memberCapacity_} * 2);
    }
  }
  SdaiValueSlot& slot = members_[memberCount_++];
  slot = SdaiValueSlot{};
  return slot;
}

void ZemSdaiValueAggr::DropLastMember() {
  if (memberCount_ == 0) return;
  ZemSdaiSlot::Clear(members_[memberCount_ - 1], arena_);
  DropLastSlot();
}

void ZemSdaiValueAggr::ReserveMembers(std::size_t count) {
  if (count > memberCapacity_) GrowMembers(count);
}

void ZemSdaiValueAggr::RelinkNested() {
  if (elementCode_ != sdaiAGGR) return;
  for (SdaiValueSlot& slot : std::span<SdaiValueSlot>(members_, memberCount_)) {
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
  if (!ZemSdaiSlot::Assign(slot, *member, arena_)) {
    DropLastSlot();
    return 1;
  }
  IndexLastMember();
  return 0;
}

int ZemSdaiValueAggr::AddRealMember(double value) {
  // What AddMember checks, settled for a real: a REAL element type admits it unwrapped, and without uniqueness
  // there is no duplicate test and no index to keep.
  if (elementCode_ != sdaiREAL) return 1;
  const SdaiAbstractType* elementType = ElementFinalType();
  if (elementType == nullptr || elementType->Kind() != ZemSdaiTypeKind::Simple ||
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
  if (elementCode_ != sdaiINSTANCE) return 1;
  const SdaiAbstractType* elementType = ElementFinalType();
  if (elementType == nullptr || elementType->Kind() != ZemSdaiTypeKind::Entity ||
      type_->GetAggrKind() == AggrKind::Array || KeepsUnique() || instance == nullptr ||
      instance->GetEntity() == nullptr || !instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(elementType))) {
    return 1;
  }
  SdaiValueSlot& slot = AppendSlot();
  slot.payload.pointer = instance;
  slot.code = sdaiINSTANCE;
  return 0;
}

SdaiPrimitiveH ZemSdaiValueAggr::GetByIndex(int index) const {
  if (index < 0 || index >= GetMemberCount(0)) return SdaiPrimitiveH();
  return ZemSdaiSlot::Load(members_[index]);
}

bool ZemSdaiValueAggr::TestByIndex(int index) const {
  return index >= 0 && index < GetMemberCount(0) && members_[index].IsSet();
}

int ZemSdaiValueAggr::PutByIndex(int index, const SdaiPrimitiveH& value) {
  const AggrKind kind = type_->GetAggrKind();
  if (kind == AggrKind::Bag || kind == AggrKind::Set) return 1;
  if (index < 0 || index >= GetMemberCount(0)) return 1;
  SdaiValueSlot& slot = members_[index];
  if (value.IsNoValue()) {
    if (kind != AggrKind::Array) return 1;  // a list has no holes
    ZemSdaiSlot::Clear(slot, arena_);
    return 0;
  }
  SdaiPrimitiveH wrapped;
  const SdaiPrimitiveH* member = Admit(value, wrapped);
  if (member == nullptr || !MayHold(&slot, *member)) return 1;
  return ZemSdaiSlot::Assign(slot, *member, arena_) ? 0 : 1;
}

SdaiAggrInstance* ZemSdaiValueAggr::AddNestedAggr() {
  const SdaiAggrType* nestedType = NestedType();
  if (nestedType == nullptr || type_->GetAggrKind() == AggrKind::Array) return nullptr;
  SdaiValueSlot& slot = AppendSlot();
  SdaiAggrInstance* nested = ZemSdaiSlot::CreateAggregate(slot, nestedType, arena_);
  if (nested == nullptr) DropLastSlot();
  return nested;
}

// ---- SdaiArrayInstance

SdaiArrayInstance::SdaiArrayInstance(const SdaiAggrType* type, ZemSdaiArena* arena) : ZemSdaiValueAggr(type, arena) {}

int SdaiArrayInstance::Lower() const { return Domain()->Lower(); }

int SdaiArrayInstance::Upper() const { return Domain()->Upper(); }
