// Value aggregates: ARRAY, LIST, BAG and SET of values in 16-byte member slots or 8-byte member words, nested to any
// depth.
//
// A nested aggregate belongs to the member slot that holds it; its Owner() points at that slot, so the pointers
// are renewed whenever the member storage moves. In a model's arena an aggregate and its member slots are one
// block as long as the slots can grow where they lie (the block is the arena's last); when they cannot, they move
// to a block of their own, headed by the arena and the duplicate lookup (a block outgrown in the arena is left to
// it, which counts it). Outside an arena the members always have a block of their own, on the heap. Deleting an
// aggregate deletes its nest with an explicit work list: a chain of any length is deleted without deep recursion.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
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

// Half a billion members (8 GiB of slots).
constexpr std::size_t kMaxMembers = (std::size_t{1} << 29) - 1;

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

// An open-addressed table of member indexes: each entry is a 32-bit tag of the member's hash (its upper half)
// beside its index plus one (0: an empty entry), 8 bytes, found by linear probing from the tag. Members are only
// ever added, and the table is at most half full.
struct ZemSdaiMemberIndex {
  std::vector<std::uint64_t> entries;
  std::size_t count = 0;

  // The hash scrambled to 32 bits (Fibonacci hashing: every bit of the hash moves the tag).
  static std::uint32_t Tag(std::size_t hash) {
    return static_cast<std::uint32_t>((std::uint64_t{hash} * 0x9e3779b97f4a7c15ULL) >> 32);
  }
  void Add(std::size_t hash, std::uint32_t index) {
    if ((count + 1) * 2 > entries.size()) Grow();
    Place((std::uint64_t{Tag(hash)} << 32) | (std::uint64_t{index} + 1));
    ++count;
  }
  // Whether `equal` holds for the index of a member of that hash.
  template <typename Equal>
  bool Find(std::size_t hash, Equal equal) const {
    if (entries.empty()) return false;
    const std::uint32_t tag = Tag(hash);
    const std::size_t mask = entries.size() - 1;
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
      const std::uint64_t entry = entries[at];
      if (entry == 0) return false;
      if (static_cast<std::uint32_t>(entry >> 32) == tag && equal(static_cast<std::uint32_t>(entry) - 1)) return true;
    }
  }

 private:
  void Place(std::uint64_t entry) {
    const std::size_t mask = entries.size() - 1;
    std::size_t at = static_cast<std::size_t>(entry >> 32) & mask;
    while (entries[at] != 0) at = (at + 1) & mask;
    entries[at] = entry;
  }
  void Grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(entries.size() * 2, 64), 0);
    old.swap(entries);
    for (const std::uint64_t entry : old) {
      if (entry != 0) Place(entry);
    }
  }
};

// ---- SdaiAggrInstance

SdaiAggrInstance::~SdaiAggrInstance() {
  // The owning slot keeps a set value without an aggregate.
  if (owner_ != nullptr) owner_->payload.pointer = nullptr;
}

int SdaiAggrInstance::AddMember(const SdaiPrimitiveH& /*value*/, int /*context*/) { return 1; }

void SdaiAggrInstance::DeleteAggr(SdaiAggrInstance* aggregate, int /*context*/) { delete aggregate; }

void SdaiAggrInstance::operator delete(SdaiAggrInstance* aggregate, std::destroying_delete_t) {
  aggregate->DestroyInPlace();
}

void SdaiAggrInstance::DestroyInPlace() {
  this->~SdaiAggrInstance();
  ::operator delete(this);
}

SdaiAggrInstance* SdaiAggrInstance::Create(const SdaiAggrType* type) { return ZemSdaiValueAggr::CreateIn(type, nullptr); }

template <typename T>
ZemSdaiValueAggr* ZemSdaiValueAggr::Make(void* block, std::size_t inlineCapacity, const SdaiAggrType* type,
                                         ZemSdaiArena* arena) {
  static_assert(sizeof(T) == sizeof(ZemSdaiValueAggr), "every value aggregate takes a block of one size");
  if (block == nullptr) return new T(type, arena);
  return new (block) T(type, arena, ArenaBlock{static_cast<std::uint32_t>(inlineCapacity)});
}

ZemSdaiValueAggr* ZemSdaiValueAggr::CreateIn(const SdaiAggrType* type, ZemSdaiArena* arena) {
  if (type == nullptr) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL, "Cannot create an aggregate without an aggregate type");
    return nullptr;
  }
  if (type->GetAggrKind() == AggrKind::Array && ArrayPositions(*type) > kMaxArrayPositions) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR, "Cannot create an array of so many positions");
    return nullptr;
  }
  // An array's positions are one block with it, unless they are too many to follow it.
  std::size_t positions =
      type->GetAggrKind() == AggrKind::Array ? static_cast<std::size_t>(ArrayPositions(*type)) : 0;
  if (positions > kMaxInlineCapacity) positions = 0;
  // An arena without a number cannot be named by its aggregates: they go to the heap.
  if (arena != nullptr && arena->Number() == 0) arena = nullptr;
  void* block = arena != nullptr ? arena->Take(sizeof(ZemSdaiValueAggr) + positions * sizeof(SdaiValueSlot)) : nullptr;
  switch (type->GetAggrKind()) {
    case AggrKind::Array:
      return Make<SdaiArrayInstance>(block, positions, type, arena);
    case AggrKind::List:
      return Make<SdaiListInstance>(block, positions, type, arena);
    case AggrKind::Bag:
      return Make<SdaiBagInstance>(block, positions, type, arena);
    case AggrKind::Set:
      return Make<SdaiSetInstance>(block, positions, type, arena);
  }
  return nullptr;
}

ZemSdaiValueAggr* ZemSdaiValueAggr::CreateIn(const SdaiAggrType* type, ZemSdaiArena* arena, std::size_t members) {
  // An array's room is its positions; a large set's members go to a block of their own, with room for its
  // duplicate lookup, and so do members too many to follow the aggregate (ReserveMembers); an arena without a
  // number cannot be named by its aggregates.
  const bool oneBlock = type != nullptr && arena != nullptr && arena->Number() != 0 && members > 0 &&
                        members <= kMaxInlineCapacity &&
                        (type->GetAggrKind() == AggrKind::List || type->GetAggrKind() == AggrKind::Bag ||
                         (type->GetAggrKind() == AggrKind::Set && members < kIndexedFrom));
  void* block = oneBlock ? arena->Take(sizeof(ZemSdaiValueAggr) + members * MemberSizeOf(type)) : nullptr;
  if (block == nullptr) {
    ZemSdaiValueAggr* made = CreateIn(type, arena);
    if (made != nullptr) made->ReserveMembers(members);
    return made;
  }
  switch (type->GetAggrKind()) {
    case AggrKind::List:
      return Make<SdaiListInstance>(block, members, type, arena);
    case AggrKind::Bag:
      return Make<SdaiBagInstance>(block, members, type, arena);
    default:
      return Make<SdaiSetInstance>(block, members, type, arena);
  }
}

ZemSdaiValueAggr::Recipe ZemSdaiValueAggr::RecipeFor(const SdaiAggrType* type) {
  Recipe recipe;
  if (type == nullptr || type->GetAggrKind() == AggrKind::Array) return recipe;
  recipe.type = type;
  recipe.bits = TypeFlags(type);
  recipe.kind = static_cast<std::uint8_t>(static_cast<int>(type->GetAggrKind()) + 1);
  recipe.memberSize = static_cast<std::uint8_t>(MemberSizeOf(type));
  // A set that large takes a block of members of its own, with room for its duplicate lookup.
  recipe.mostInBlock =
      static_cast<std::uint16_t>(type->GetAggrKind() == AggrKind::Set ? kIndexedFrom - 1 : kMaxInlineCapacity);
  return recipe;
}

[[gnu::always_inline]] inline ZemSdaiValueAggr* ZemSdaiValueAggr::MakeInSlot(SdaiValueSlot& slot,
                                                                             const Recipe& recipe,
                                                                             ZemSdaiArena* arena,
                                                                             std::size_t members) {
  // The cases where CreateIn makes the aggregate and its members in one block of the arena, as it makes them.
  if (members - 1 >= recipe.mostInBlock || arena == nullptr) return nullptr;
  const std::uint16_t number = arena->Number();
  if (number == 0) return nullptr;
  void* block = arena->Take(sizeof(ZemSdaiValueAggr) + members * recipe.memberSize);
  if (block == nullptr) return nullptr;
  const auto capacity = static_cast<std::uint32_t>(members);
  ZemSdaiValueAggr* made;
  switch (recipe.kind) {
    case static_cast<int>(AggrKind::List) + 1:
      made = new (block) SdaiListInstance(recipe, number, capacity);
      break;
    case static_cast<int>(AggrKind::Bag) + 1:
      made = new (block) SdaiBagInstance(recipe, number, capacity);
      break;
    default:
      made = new (block) SdaiSetInstance(recipe, number, capacity);
      break;
  }
  if (slot.code != 0) ZemSdaiSlot::Clear(slot, arena);
  slot.payload.pointer = made;
  slot.aux = 0;
  slot.code = sdaiAGGR;
  slot.flags = 0;
  ZemSdaiOwnerLink::Set(*made, &slot);
  return made;
}

SdaiAggrInstance* ZemSdaiValueAggr::CreateInSlot(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArena* arena,
                                                 std::size_t members) {
  return MakeInSlot(slot, recipe, arena, members);
}

ZemSdaiMemberWord* ZemSdaiValueAggr::CreateWordsInSlot(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArena* arena,
                                                       std::uint32_t members) {
  if (arena != nullptr) {
    if (ZemSdaiMemberWord* words = CreateWordsInRoom(slot, recipe, arena->Room(), arena->Number(), members)) {
      return words;
    }
  }
  return CreateWordsElsewhere(slot, recipe, arena, members);
}

ZemSdaiMemberWord* ZemSdaiValueAggr::CreateWordsElsewhere(SdaiValueSlot& slot, const Recipe& recipe,
                                                          ZemSdaiArena* arena, std::uint32_t members) {
  if (!recipe.KeepsWords() || members == 0) return nullptr;
  ZemSdaiValueAggr* made = MakeInSlot(slot, recipe, arena, members);
  if (made == nullptr) {
    made = static_cast<ZemSdaiValueAggr*>(ZemSdaiSlot::CreateAggregate(slot, recipe.type, arena, members));
    if (made == nullptr) return nullptr;
  }
  // The room for `members` is there, and no duplicate lookup yet.
  made->memberCount_ = members;
  return made->MemberWords();
}

SdaiAggrInstance* SdaiAggrInstance::CreateNestedAggrInstance(SdaiIterInstance& iterator) {
  auto* self = dynamic_cast<ZemSdaiValueAggr*>(this);
  if (self == nullptr || iterator.Subject() != this) return nullptr;
  const SdaiAggrType* nestedType = self->NestedType();
  if (nestedType == nullptr) return nullptr;
  const int index = iterator.CurrentIndex();
  const int count = self->GetMemberCount(0);
  switch (self->Type()->GetAggrKind()) {
    case AggrKind::Array:
      if (index < 0 || index >= count) return nullptr;
      return ZemSdaiSlot::CreateAggregate(self->MemberSlots()[index], nestedType, self->Arena());
    case AggrKind::List:
      if (index == count) return self->AddNestedAggr();
      if (index < 0 || index > count) return nullptr;
      return ZemSdaiSlot::CreateAggregate(self->MemberSlots()[index], nestedType, self->Arena());
    case AggrKind::Bag:
    case AggrKind::Set:
      return self->AddNestedAggr();
  }
  return nullptr;
}

// ---- ZemSdaiValueAggr


ZemSdaiValueAggr::ZemSdaiValueAggr(const SdaiAggrType* type, ZemSdaiArena* arena)
    : type_(type), bits_(TypeFlags(type)), arena_(arena != nullptr ? arena->Number() : 0) {
  MakePositions();
}

ZemSdaiValueAggr::ZemSdaiValueAggr(const SdaiAggrType* type, ZemSdaiArena* arena, ArenaBlock block)
    : type_(type), bits_(static_cast<std::uint16_t>(kObjectInArena | TypeFlags(type))), arena_(arena->Number()) {
  SetCapacity(block.inlineCapacity);
  MakePositions();
}

void ZemSdaiValueAggr::MakePositions() {
  // Every position of an array exists from the start, unset.
  // Made by the constructors, whose members have not moved yet.
  if ((bits_ & kArray) == 0) return;
  const auto positions = static_cast<std::size_t>(ArrayPositions(*type_));
  if (positions == 0) return;
  if (positions > Capacity()) GrowMembers(positions);
  std::memset(static_cast<void*>(MemberSlots()), 0, positions * sizeof(SdaiValueSlot));
  memberCount_ = static_cast<std::uint32_t>(positions);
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
  if ((bits_ & kWords) == 0) {
    ZemSdaiArena* arena = Arena();
    SdaiValueSlot* members = MemberSlots();
    for (std::uint32_t member = 0; member < memberCount_; ++member) {
      if (ZemSdaiSlot::OwnsPayload(members[member].code)) ZemSdaiSlot::Clear(members[member], arena);
    }
  }
  if ((bits_ & kMovedOut) != 0) ReleaseMovedMembers();
}

void ZemSdaiValueAggr::DestroyInPlace() {
  // Members that follow the aggregate go with its block.
  const bool inArena = (bits_ & kObjectInArena) != 0;
  ZemSdaiArena* arena = Arena();
  const std::size_t bytes = sizeof(ZemSdaiValueAggr) + ((bits_ & kMovedOut) != 0 ? 0 : Capacity() * MemberSize());
  this->~ZemSdaiValueAggr();
  if (!inArena) {
    ::operator delete(this);
  } else if (arena != nullptr) {
    arena->Abandon(bytes);
  }
}

void ZemSdaiValueAggr::ReleaseMovedMembers() {
  MovedMembers* moved = moved_;
  delete moved->index;
  if (moved->arena == nullptr) {
    ::operator delete(moved);
  } else {
    moved->arena->Abandon(sizeof(MovedMembers) + Capacity() * MemberSize());
  }
}

inline bool ZemSdaiValueAggr::GrowInPlace(std::size_t capacity) {
  // The block the members end: the aggregate's own while they follow it, else theirs.
  const std::size_t held = std::size_t{Capacity()} * MemberSize();
  ZemSdaiArena* arena = nullptr;
  const void* block = nullptr;
  std::size_t bytes = held;
  if ((bits_ & kMovedOut) != 0) {
    arena = moved_->arena;
    block = moved_;
    bytes += sizeof(MovedMembers);
  } else if ((bits_ & kObjectInArena) != 0) {
    if (capacity > kMaxInlineCapacity) return false;
    arena = Arena();
    block = this;
    bytes += sizeof(ZemSdaiValueAggr);
  }
  if (arena == nullptr || !arena->Extend(block, bytes, capacity * MemberSize() - held)) return false;
  SetCapacity(capacity);
  return true;
}

void ZemSdaiValueAggr::GrowMembers(std::size_t capacity) {
  if (capacity > kMaxMembers) throw std::length_error("too many aggregate members");
  if (!GrowInPlace(capacity)) MoveMembers(capacity);
}

void ZemSdaiValueAggr::MoveMembers(std::size_t capacity) {
  if (capacity > kMaxMembers) throw std::length_error("too many aggregate members");
  ZemSdaiArena* arena = Arena();
  const std::size_t bytes = sizeof(MovedMembers) + capacity * MemberSize();
  void* block = arena != nullptr ? arena->Take(bytes) : nullptr;
  const bool inArena = block != nullptr;
  if (!inArena) block = ::operator new(bytes);
  auto* moved = static_cast<MovedMembers*>(block);
  moved->arena = inArena ? arena : nullptr;
  moved->index = Index();
  moved->type = Type();
  moved->capacity = 0;
  moved->unused = 0;
  if (memberCount_ > 0) {
    std::memcpy(static_cast<void*>(moved + 1), static_cast<const void*>(MemberBytes()), memberCount_ * MemberSize());
  }
  if ((bits_ & kMovedOut) != 0) {
    moved_->index = nullptr;  // carried over
    ReleaseMovedMembers();
  } else if (Capacity() > 0 && arena != nullptr) {
    arena->Abandon(Capacity() * MemberSize());  // the members behind the aggregate, left in its block
  }
  moved_ = moved;
  bits_ = static_cast<std::uint16_t>((bits_ | kMovedOut) & ((1u << kFlagBits) - 1));
  arena_ = 0;
  SetCapacity(capacity);
  RelinkNested();
}

void ZemSdaiValueAggr::DetachNested(std::vector<ZemSdaiValueAggr*>& into) {
  if (memberCount_ == 0 || (bits_ & kNested) == 0) return;
  for (SdaiValueSlot& slot : std::span<SdaiValueSlot>(MemberSlots(), memberCount_)) {
    if (slot.code != sdaiAGGR || slot.payload.pointer == nullptr) continue;
    SdaiAggrInstance* nested = ZemSdaiSlot::HeldAggregate(slot);
    ZemSdaiOwnerLink::Set(*nested, nullptr);
    slot.payload.pointer = nullptr;
    into.push_back(static_cast<ZemSdaiValueAggr*>(nested));
  }
}

SdaiPrimitiveType ZemSdaiValueAggr::GetAggrElementsType() const { return Type()->ElementValueTypeCode(); }

const SdaiAbstractType* ZemSdaiValueAggr::ElementFinalType() const { return FinalType(Type()->Element_type()); }

SdaiString ZemSdaiValueAggr::GetAggrTypeName() const {
  switch (Type()->GetAggrKind()) {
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

bool ZemSdaiValueAggr::KeepsUnique() const { return (bits_ & kUnique) != 0; }

const SdaiPrimitiveH* ZemSdaiValueAggr::Admit(const SdaiPrimitiveH& value, SdaiPrimitiveH& wrapped) const {
  const SdaiAbstractType* elementType = ElementFinalType();
  if (!ZemSdaiTypeAdmits(elementType, value)) return nullptr;
  if (elementType->Kind() != ZemSdaiTypeKind::Select) return &value;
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
  if ((bits_ & kWords) != 0) {
    // A word equals a value of its kind with the same payload: an instance by identity, a real by value (0.0 and
    // -0.0 alike), an integer by value.
    if (value.UnderlyingTypeCode() != WordKind()) return false;
    const ZemSdaiMemberWord* words = MemberWords();
    const auto equal = [&](std::uint32_t member) { return ZemSdaiSlot::Equals(MemberAt(member), value); };
    if (const ZemSdaiMemberIndex* index = Index()) return index->Find(ZemSdaiSlot::Hash(value), equal);
    if (WordKind() == sdaiINSTANCE) {
      const SdaiAppInstance* instance = value;
      for (std::uint32_t member = 0; member < memberCount_; ++member) {
        if (words[member].instance == instance) return true;
      }
      return false;
    }
    for (std::uint32_t member = 0; member < memberCount_; ++member) {
      if (equal(member)) return true;
    }
    return false;
  }
  if (const ZemSdaiMemberIndex* index = Index()) {
    const SdaiValueSlot* members = MemberSlots();
    return index->Find(ZemSdaiSlot::Hash(value),
                       [&](std::uint32_t member) { return ZemSdaiSlot::Equals(members[member], value); });
  }
  for (const SdaiValueSlot& slot : Members().Slots()) {
    if (ZemSdaiSlot::Equals(slot, value)) return true;
  }
  return false;
}

void ZemSdaiValueAggr::IndexLastMember() {
  if (!KeepsUnique() || (bits_ & kNested) != 0) return;
  if (ZemSdaiMemberIndex* index = Index()) {
    index->Add(ZemSdaiSlot::Hash(MemberAt(memberCount_ - 1)), memberCount_ - 1);
    return;
  }
  if (memberCount_ < kIndexedFrom) return;
  // The lookup is kept in the head of a block of members of their own.
  if ((bits_ & kMovedOut) == 0) MoveMembers(Capacity());
  auto made = std::make_unique<ZemSdaiMemberIndex>();
  const ZemSdaiMembers members = Members();
  for (std::uint32_t i = 0; i < memberCount_; ++i) {
    const SdaiValueSlot member = members[i];
    if (member.code == sdaiAGGR) continue;
    made->Add(ZemSdaiSlot::Hash(member), i);
  }
  moved_->index = made.release();
  bits_ |= kIndexed;
}

void ZemSdaiValueAggr::GrowForOneMore() {
  // Members that come one by one mostly follow their storage in the arena, which then grows where it lies by one
  // member at a time; elsewhere it doubles (in the arena starting from one member, so small aggregates waste little).
  const std::uint32_t capacity = Capacity();
  if (!GrowInPlace(std::size_t{capacity} + 1)) {
    const std::size_t first = Arena() != nullptr ? 1 : 4;
    MoveMembers(capacity == 0 ? first : std::size_t{capacity} * 2);
  }
}

void ZemSdaiValueAggr::StoreWord(ZemSdaiMemberWord& word, const SdaiPrimitiveH& value) {
  switch (value.UnderlyingTypeCode()) {
    case sdaiINTEGER:
      word.integer = value.operator int();
      return;
    case sdaiREAL:
      word.real = value.operator double();
      return;
    default:
      word.instance = value.operator SdaiAppInstance*();
      return;
  }
}

void ZemSdaiValueAggr::DropLastMember() {
  if (memberCount_ == 0) return;
  if ((bits_ & kWords) == 0) ZemSdaiSlot::Clear(MemberSlots()[memberCount_ - 1], Arena());
  DropLastSlot();
}

int ZemSdaiValueAggr::AddSlotMember(SdaiValueSlot& member) {
  if ((bits_ & (kArray | kWords)) != 0 || member.code == sdaiAGGR) return 1;
  if ((bits_ & kUnique) != 0) {
    // Contains, for the value that the slot holds.
    const SdaiValueSlot* members = MemberSlots();
    if (const ZemSdaiMemberIndex* index = Index()) {
      if (index->Find(ZemSdaiSlot::Hash(member),
                      [&](std::uint32_t at) { return ZemSdaiSlot::Equals(members[at], member); })) {
        return 1;
      }
    } else {
      // The scan passes over a member of another code, and over a select that holds another instance than the
      // member's, without a call.
      const SdaiValueSlot* instance =
          member.code == sdaiSELECT && ZemSdaiSlot::StoredSelect(member).value.code == sdaiINSTANCE
              ? &ZemSdaiSlot::StoredSelect(member).value
              : nullptr;
      for (std::uint32_t at = 0; at < memberCount_; ++at) {
        const SdaiValueSlot& held = members[at];
        if (held.code != member.code) continue;
        if (instance != nullptr) {
          const SdaiValueSlot& value = ZemSdaiSlot::StoredSelect(held).value;
          if (value.code != sdaiINSTANCE || value.payload.pointer != instance->payload.pointer) continue;
        }
        if (ZemSdaiSlot::Equals(held, member)) return 1;
      }
    }
  }
  std::memcpy(AppendRoom(), &member, sizeof member);
  member = SdaiValueSlot{};
  IndexLastMember();
  return 0;
}

void ZemSdaiValueAggr::ReleaseLookup() {
  if ((bits_ & kIndexed) == 0) return;
  delete moved_->index;
  moved_->index = nullptr;
  bits_ = static_cast<std::uint16_t>(bits_ & ~kIndexed);
}

bool ZemSdaiValueAggr::AppendPlainMembers(std::span<const SdaiValueSlot> slots) {
  if ((bits_ & (kArray | kUnique)) != 0) return false;
  if (slots.empty()) return true;
  if (Capacity() - memberCount_ < slots.size()) ReserveMembers(std::size_t{memberCount_} + slots.size());
  if ((bits_ & kWords) != 0) {
    ZemSdaiMemberWord* words = MemberWords() + memberCount_;
    for (const SdaiValueSlot& slot : slots) (words++)->integer = slot.payload.integer;
  } else {
    std::copy(slots.begin(), slots.end(), MemberSlots() + memberCount_);
  }
  memberCount_ += static_cast<std::uint32_t>(slots.size());
  return true;
}

void ZemSdaiValueAggr::ReserveMembers(std::size_t count) {
  if (count <= Capacity()) return;
  if (count > kMaxMembers) throw std::length_error("too many aggregate members");
  // A set that large may need its duplicate lookup, whose place is in the head of members of their own: they go
  // there at once rather than after the first members.
  const bool largeSet = count >= kIndexedFrom && (bits_ & kMovedOut) == 0 && KeepsUnique();
  if (largeSet || !GrowInPlace(count)) MoveMembers(count);
}

void ZemSdaiValueAggr::RelinkNested() {
  if (memberCount_ == 0 || (bits_ & kNested) == 0) return;
  for (SdaiValueSlot& slot : std::span<SdaiValueSlot>(MemberSlots(), memberCount_)) {
    if (slot.code == sdaiAGGR && slot.payload.pointer != nullptr) {
      ZemSdaiOwnerLink::Set(*ZemSdaiSlot::HeldAggregate(slot), &slot);
    }
  }
}

int ZemSdaiValueAggr::AddMember(const SdaiPrimitiveH& value, int /*context*/) {
  if ((bits_ & kArray) != 0) return 1;
  SdaiPrimitiveH wrapped;
  const SdaiPrimitiveH* member = Admit(value, wrapped);
  if (member == nullptr || !MayHold(nullptr, *member)) return 1;
  if (KeepsUnique() && Contains(*member)) return 1;
  if ((bits_ & kWords) != 0) {
    StoreWord(*static_cast<ZemSdaiMemberWord*>(AppendRoom()), *member);
  } else if (!ZemSdaiSlot::Assign(*static_cast<SdaiValueSlot*>(AppendRoom()), *member, Arena())) {
    DropLastSlot();
    return 1;
  }
  IndexLastMember();
  return 0;
}

int ZemSdaiValueAggr::AddRealMember(double value) {
  // What AddMember checks, settled for a real: a REAL element type admits it unwrapped, and without uniqueness
  // there is no duplicate test and no index to keep.
  if (Type()->ElementValueTypeCode() != sdaiREAL) return 1;
  const SdaiAbstractType* elementType = ElementFinalType();
  if (elementType == nullptr || elementType->Kind() != ZemSdaiTypeKind::Simple ||
      (bits_ & (kArray | kUnique)) != 0) {
    return 1;
  }
  if ((bits_ & kWords) != 0) {
    static_cast<ZemSdaiMemberWord*>(AppendRoom())->real = value;
    return 0;
  }
  auto& slot = *static_cast<SdaiValueSlot*>(AppendRoom());
  slot.payload.real = value;
  slot.code = sdaiREAL;
  return 0;
}

int ZemSdaiValueAggr::AddInstanceMember(SdaiAppInstance* instance) {
  // The entity check of AddMember, without the handle: an instance of the element entity or of a subtype.
  if (Type()->ElementValueTypeCode() != sdaiINSTANCE) return 1;
  const SdaiAbstractType* elementType = ElementFinalType();
  if (elementType == nullptr || elementType->Kind() != ZemSdaiTypeKind::Entity ||
      (bits_ & (kArray | kUnique)) != 0 || instance == nullptr ||
      instance->GetEntity() == nullptr || !instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(elementType))) {
    return 1;
  }
  if ((bits_ & kWords) != 0) {
    static_cast<ZemSdaiMemberWord*>(AppendRoom())->instance = instance;
    return 0;
  }
  auto& slot = *static_cast<SdaiValueSlot*>(AppendRoom());
  slot.payload.pointer = instance;
  slot.code = sdaiINSTANCE;
  return 0;
}

SdaiPrimitiveH ZemSdaiValueAggr::GetByIndex(int index) const {
  if (index < 0 || index >= GetMemberCount(0)) return SdaiPrimitiveH();
  return ZemSdaiSlot::Load(MemberAt(static_cast<std::uint32_t>(index)));
}

bool ZemSdaiValueAggr::TestByIndex(int index) const {
  return index >= 0 && index < GetMemberCount(0) && ((bits_ & kWords) != 0 || MemberSlots()[index].IsSet());
}

int ZemSdaiValueAggr::PutByIndex(int index, const SdaiPrimitiveH& value) {
  const AggrKind kind = Type()->GetAggrKind();
  if (kind == AggrKind::Bag || kind == AggrKind::Set) return 1;
  if (index < 0 || index >= GetMemberCount(0)) return 1;
  if ((bits_ & kWords) != 0) {
    // A list of words: a member of the element kind replaces the word.
    SdaiPrimitiveH wrapped;
    const SdaiPrimitiveH* member = value.IsNoValue() ? nullptr : Admit(value, wrapped);
    if (member == nullptr) return 1;
    StoreWord(MemberWords()[index], *member);
    return 0;
  }
  SdaiValueSlot& slot = MemberSlots()[index];
  if (value.IsNoValue()) {
    if (kind != AggrKind::Array) return 1;  // a list has no holes
    ZemSdaiSlot::Clear(slot, Arena());
    return 0;
  }
  SdaiPrimitiveH wrapped;
  const SdaiPrimitiveH* member = Admit(value, wrapped);
  if (member == nullptr || !MayHold(&slot, *member)) return 1;
  return ZemSdaiSlot::Assign(slot, *member, Arena()) ? 0 : 1;
}

SdaiAggrInstance* ZemSdaiValueAggr::AddNestedAggr() {
  const SdaiAggrType* nestedType = NestedType();
  if (nestedType == nullptr || Type()->GetAggrKind() == AggrKind::Array) return nullptr;
  auto& slot = *static_cast<SdaiValueSlot*>(AppendRoom());
  SdaiAggrInstance* nested = ZemSdaiSlot::CreateAggregate(slot, nestedType, Arena());
  if (nested == nullptr) DropLastSlot();
  return nested;
}

// ---- SdaiArrayInstance

SdaiArrayInstance::SdaiArrayInstance(const SdaiAggrType* type, ZemSdaiArena* arena) : ZemSdaiValueAggr(type, arena) {}

int SdaiArrayInstance::Lower() const { return Domain()->Lower(); }

int SdaiArrayInstance::Upper() const { return Domain()->Upper(); }
