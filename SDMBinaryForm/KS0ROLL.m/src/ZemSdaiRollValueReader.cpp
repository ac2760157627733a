// Reading attribute records, select values and aggregate values back into a model, on the explicit stack of
// restoration frames (ZemSdaiRollRestoration.h).
//
//   attribute record  presence flag (Boolean), then, when true, the value by the attribute's value type code
//   select value      first byte: 23..31 a plain value, 34 an entity reference, 33 + type name + enumeration
//                     value, 35 + type name + nested select value, 36 a select holding nothing; 32 + type name (a
//                     select holding an aggregate) is refused; from format version 4, 37 + type name + a plain
//                     value (23..31) held through that defined type
//   aggregate value   null flag (Boolean), type name (string), member count (integer), then the members by the
//                     destination aggregate's element kind
//
// The bytes carry neither the kind of an aggregate nor its element type: both come from the destination. Nesting
// is bounded: selects nest at most kMaxSelectNesting deep and aggregates kMaxAggregateNesting deep, and a member
// count must fit in the bytes that are left, so no input can make the reader allocate or loop beyond its size.

#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"
#include "ZemSdaiRollRestoration.h"
#include "ZemSystem.h"

using namespace ZemSdaiRollFormat;
namespace Message = ZemSdaiRollMessage;

namespace {

// A set of instances up to this count tells a duplicate by a scan of the members before; a larger one through a
// table (ZemSdaiRollInstanceSet).
constexpr std::int32_t kDirectSetMembers = 32;

// The most references that ReadFlatAggregate reads whole; a set of more is told apart by a table.
constexpr std::int32_t kFlatInstances = kDirectSetMembers;

// Whether `instance` is of `entity` or of a subtype of it; mostly of the entity itself, told without a call.
bool IsOfEntity(const SdaiAppInstance* instance, const SdaiEntity* entity) {
  const SdaiEntity* own = instance->GetEntity();
  return own == entity || own->IsSubtypeOf(entity);
}

// Whether the members of a list, bag or set stored as `store` says are read straight into member slots
// (ReadSlotMembers): the simple values that are not numbers, which lists and bags keep as member words, enumerations
// and selects.
bool SlotMembers(ZemSdaiRollStore store) {
  switch (store) {
    case ZemSdaiRollStore::kBoolean:
    case ZemSdaiRollStore::kLogical:
    case ZemSdaiRollStore::kString:
    case ZemSdaiRollStore::kBinary:
    case ZemSdaiRollStore::kEnumeration:
    case ZemSdaiRollStore::kSelect:
      return true;
    default:
      return false;
  }
}

bool HoldsNoInstance(const SdaiPrimitiveH& value) {
  return value.UnderlyingTypeCode() == sdaiINSTANCE && static_cast<SdaiAppInstance*>(value) == nullptr;
}

// A reference to no instance (key 0) and a select holding nothing are values the runtime does not hold: an
// attribute or an array position that receives one stays unset, and no other aggregate gets a member for it.
bool IsAbsent(const SdaiPrimitiveH& value) {
  return HoldsNoInstance(value) ||
         (value.UnderlyingTypeCode() == sdaiSELECT && static_cast<const SdaiSelectH&>(value).getValue().IsNoValue());
}

// Reals and integers as members of a list or bag: each one of a fixed size, its tag and its value.
struct RealMembers {
  static constexpr std::uint8_t kTag = kReal;
  static constexpr std::int32_t kSize = 9;
  static constexpr SdaiPrimitiveType kCode = sdaiREAL;
  static void Load(ZemSdaiMemberWord& word, const std::uint8_t* at, bool reversed) {
    word.real = LoadReal(at, reversed);
  }
  static void Load(SdaiValueSlot& slot, const std::uint8_t* at, bool reversed) {
    slot.payload.real = LoadReal(at, reversed);
  }
};
struct IntegerMembers {
  static constexpr std::uint8_t kTag = kInteger;
  static constexpr std::int32_t kSize = 5;
  static constexpr SdaiPrimitiveType kCode = sdaiINTEGER;
  static void Load(ZemSdaiMemberWord& word, const std::uint8_t* at, bool reversed) {
    word.integer = LoadNumber(at, reversed);
  }
  static void Load(SdaiValueSlot& slot, const std::uint8_t* at, bool reversed) {
    slot.payload.integer = LoadNumber(at, reversed);
  }
};

// Reads members `index` on of a list or bag of numbers of `Kind` from `position` in `buffer` (readable below
// `limit`) into `values`: the run of those whose tag is right is appended at once, as words or slots, and a member
// by member loop takes the rest. False at a member of another kind (position at it); true after the last member, or
// at one that cannot be appended directly (index at it), which is left to the member-by-member way.
template <typename Kind>
bool ReadNumberMembers(ZemSdaiValueAggr& values, const std::uint8_t* buffer, std::int32_t limit, bool reversed,
                       std::int32_t& position, std::int32_t& index, std::int32_t count) {
  constexpr std::int64_t size = Kind::kSize;
  std::int64_t run = 0;
  const std::int64_t wanted = count - index;
  while (run < wanted && position >= 0 && static_cast<std::int64_t>(limit) - position - size * run >= size &&
         buffer[position + size * run] == Kind::kTag) {
    ++run;
  }
  if (ZemSdaiMemberWord* words = run > 0 ? values.AppendMemberWords(static_cast<std::uint32_t>(run)) : nullptr) {
    for (std::int64_t at = 0; at < run; ++at) Kind::Load(words[at], buffer + position + size * at + 1, reversed);
    position += static_cast<std::int32_t>(size * run);
    index += static_cast<std::int32_t>(run);
  } else if (SdaiValueSlot* slots = run > 0 ? values.AppendMemberSlots(static_cast<std::uint32_t>(run)) : nullptr) {
    for (std::int64_t at = 0; at < run; ++at) {
      slots[at] = SdaiValueSlot{};
      Kind::Load(slots[at], buffer + position + size * at + 1, reversed);
      slots[at].code = Kind::kCode;
    }
    position += static_cast<std::int32_t>(size * run);
    index += static_cast<std::int32_t>(run);
  }
  for (; index < count; ++index) {
    if (position < 0 || limit - position < size || buffer[position] != Kind::kTag) return false;
    SdaiValueSlot* slot = values.AppendMemberSlot();
    if (slot == nullptr) break;
    Kind::Load(*slot, buffer + position + 1, reversed);
    slot->code = Kind::kCode;
    position += static_cast<std::int32_t>(size);
  }
  return true;
}

}  // namespace

// ---- values of kinds 1 to 9

void ZemSdaiRollArea::ReadValue(SdaiPrimitiveType kind, SdaiEnum* enumeration, SdaiSelectH* select,
                                SdaiPrimitiveH& value, Created& created) {
  switch (kind) {
    case sdaiINTEGER: {
      int read = 0;
      *this >> read;
      value = read;
      return;
    }
    case sdaiREAL: {
      double read = 0.0;
      *this >> read;
      value = read;
      return;
    }
    case sdaiBOOLEAN: {
      SdaiBoolean read;
      *this >> read;
      value = read;
      return;
    }
    case sdaiLOGICAL: {
      SdaiLogical read;
      *this >> read;
      value = read;
      return;
    }
    case sdaiSTRING: {
      SdaiString read;
      *this >> read;
      value = std::move(read);
      return;
    }
    case sdaiBINARY: {
      SdaiBinary read;
      *this >> read;
      value = std::move(read);
      return;
    }
    case sdaiENUMERATION:
      *this >> *enumeration;
      value = *enumeration;
      return;
    case sdaiSELECT:
      ReadSelectValue(*select, created);
      value = *select;
      return;
    case sdaiINSTANCE: {
      std::uint32_t token = 0;
      SdaiAppInstance* instance = ReadToken(token) ? ResolveReference(token, created) : nullptr;
      value = instance;
      return;
    }
    default:
      Fail(__LINE__, Message::kCorrupted);
      return;
  }
}

// ---- aggregates

// Appends `instance`, a member read by ReadPlainMembers, to `values`: a set passes over a member it holds already (by
// a scan of those before, or by `held` for a large set) and one of another entity, any other aggregate fails at the
// latter. When no member can be appended directly the instance is left in `waiting`. False after a failure.
[[gnu::always_inline]] inline bool ZemSdaiRollArea::PutPlainMember(ZemSdaiValueAggr& values, SdaiAppInstance* instance,
                                                                  const SdaiEntity* entity, bool isSet,
                                                                  ZemSdaiRollInstanceSet* held,
                                                                  SdaiAppInstance*& waiting) {
  if (!IsOfEntity(instance, entity)) {
    if (isSet) return true;
    Fail(__LINE__, Message::kCorrupted);
    return false;
  }
  if (held != nullptr) {
    if (!held->Insert(instance)) return true;
  } else if (isSet) {
    const ZemSdaiMembers members = values.Members();
    bool before = false;
    for (const ZemSdaiMemberWord& word : members.Words()) before = before || word.instance == instance;
    for (const SdaiValueSlot& slot : members.Slots()) before = before || slot.payload.pointer == instance;
    if (before) return true;
  }
  if (ZemSdaiMemberWord* word = values.AppendMemberWords(1)) {
    word->instance = instance;
    return true;
  }
  SdaiValueSlot* slot = values.AppendMemberSlot();
  if (slot == nullptr) {
    waiting = instance;
    return true;
  }
  slot->payload.pointer = instance;
  slot->code = sdaiINSTANCE;
  return true;
}

// Reads the members of a list or bag of reals or integers, or of an aggregate of instances (PlainMembers), from member
// `index` on, each straight into a member word or slot appended to `aggregate`. A set passes over a member it holds
// already (told by a scan of the members before, or by `held`, given for a set of more than kDirectSetMembers) and,
// as adding it would, one of another entity. A reference to an instance made now is, with `restoreNow` (for
// RestoreRecord), restored at once by RestoreMadeNow and appended then, the loop going on after it; without it the
// loop ends there (the instance named by `created`, its member index passed, which the caller adds once that
// instance is restored). The loop ends too after the last member; at a member it cannot append, which is left to the
// member-by-member way (index at it, or, for an instance read already, the instance in `waiting` and the index
// passed); or at a failure (false).
bool ZemSdaiRollArea::ReadPlainMembers(SdaiAggrInstance* aggregate, const ZemSdaiRollPlanItem& member, bool isSet,
                                       ZemSdaiRollInstanceSet* held, std::int32_t& index, std::int32_t count,
                                       Created& created, SdaiAppInstance*& waiting, bool restoreNow) {
  auto& values = static_cast<ZemSdaiValueAggr&>(*aggregate);
  const bool reversed = Reversed();
  const std::int32_t limit = ReadLimit();
  const std::uint8_t* const buffer = buffer_;
  if (member.store == ZemSdaiRollStore::kReal || member.store == ZemSdaiRollStore::kInteger) {
    std::int32_t position = readPosition_;
    const bool read = member.store == ZemSdaiRollStore::kReal
                          ? ReadNumberMembers<RealMembers>(values, buffer, limit, reversed, position, index, count)
                          : ReadNumberMembers<IntegerMembers>(values, buffer, limit, reversed, position, index, count);
    readPosition_ = position;
    if (!read) {
      Fail(__LINE__, Message::kCorrupted);
      return false;
    }
    return true;
  }
  const auto* entity = static_cast<const SdaiEntity*>(member.finalType);
  while (index < count) {
    const std::int32_t position = readPosition_;
    if (position < 0 || limit - position < 5 || !AcceptsTag(buffer[position], kReference)) {
      Fail(__LINE__, Message::kCorrupted);
      return false;
    }
    readPosition_ = position + 5;
    ++index;
    SdaiAppInstance* instance = ResolveReference(LoadToken(buffer + position + 1), created);
    if (failureFlag_ != 0) return false;
    if (created.instance != nullptr) [[unlikely]] {
      if (!restoreNow) return true;
      // The record of the instance made now is read before the member goes in; the read position comes back after
      // the reference.
      const Created made = created;
      created = Created{};
      if (!RestoreMadeNow(made)) return false;
      instance = made.instance;
    }
    if (instance == nullptr) continue;  // a reference to no instance
    if (!PutPlainMember(values, instance, entity, isSet, held, waiting)) return false;
    if (waiting != nullptr) return true;
  }
  return true;
}

// How the members of a value aggregate of type `domain` (not an array) whose element kind is `kind` are stored:
// directly for the kinds that attributes store directly, an enumeration or select element type only when it is a
// defined type (as the temporary value of a member read by handle must be); a set's members when they are instances,
// whose duplicates are told by identity, or members of slots (SlotMembers), each compared with those before it.
ZemSdaiRollPlanItem ZemSdaiRollArea::MemberPlanFor(const SdaiAggrType* domain, SdaiPrimitiveType kind) {
  if (domain == nullptr) return {};
  ZemSdaiRollPlanItem member;
  member.code = kind;
  const SdaiAbstractType* element = domain->Element_type();
  const bool defined = element != nullptr && element->Kind() == ZemSdaiTypeKind::Defined;
  member.finalType = defined ? static_cast<const SdaiDefinedType*>(element)->GetFinalType() : element;
  member.store = ZemSdaiRollStoreOf(member.finalType, kind);
  switch (member.store) {
    case ZemSdaiRollStore::kEnumeration:
      member.enumerators = static_cast<const SdaiEnumerationType*>(member.finalType)->Elements().Size();
      [[fallthrough]];
    case ZemSdaiRollStore::kSelect:
      if (!defined) member.store = ZemSdaiRollStore::kByHandle;
      break;
    case ZemSdaiRollStore::kAggregate:
      member.store = ZemSdaiRollStore::kByHandle;  // nested aggregates are made at their member index
      break;
    default:
      break;
  }
  if (domain->GetAggrKind() == SdaiAggrType::AggrKind::Set && member.store != ZemSdaiRollStore::kInstance &&
      !SlotMembers(member.store)) {
    member.store = ZemSdaiRollStore::kByHandle;
  }
  return member;
}

// Reads one member into `slot`, just appended to the frame's aggregate, as the frame's member plan says. A member
// that is absent, or that a set refuses (a duplicate, or a value of another entity), takes its slot away again, as
// does a failure; so does a reference to an instance made now and a select of its own type, whose value then waits
// in `value` for the way by handle.
ZemSdaiRollArea::MemberRead ZemSdaiRollArea::ReadMember(const ZemSdaiRollAggregateFrame& frame, SdaiValueSlot& slot,
                                                       Created& created, SdaiPrimitiveH& value) {
  auto& values = static_cast<ZemSdaiValueAggr&>(*frame.aggregate);
  switch (frame.member.store) {
    case ZemSdaiRollStore::kSelect: {
      const SelectRead read = ReadSelectInto(frame.member, slot, created, value);
      if (read == SelectRead::kStored) return MemberRead::kStored;
      values.DropLastMember();
      switch (read) {
        case SelectRead::kAbsent:
          return MemberRead::kStored;
        case SelectRead::kRefused:
          if (frame.isSet) return MemberRead::kStored;
          Fail(__LINE__, Message::kCorrupted);
          return MemberRead::kFailed;
        case SelectRead::kPending:
          return MemberRead::kPending;
        case SelectRead::kByHandle:
          return MemberRead::kByHandle;
        default:
          return MemberRead::kFailed;
      }
    }
    case ZemSdaiRollStore::kInstance: {
      std::uint32_t token = 0;
      SdaiAppInstance* instance = ReadToken(token) ? ResolveReference(token, created) : nullptr;
      if (failureFlag_ != 0 || instance == nullptr || created.instance != nullptr) {
        values.DropLastMember();
        if (failureFlag_ != 0) return MemberRead::kFailed;
        if (created.instance == nullptr) return MemberRead::kStored;  // a reference to no instance
        value = created.instance;
        return MemberRead::kPending;
      }
      bool refused = !IsOfEntity(instance, static_cast<const SdaiEntity*>(frame.member.finalType));
      if (!refused && frame.held != nullptr) {
        refused = !frame.held->Insert(instance);
      } else if (!refused && frame.isSet) {
        const ZemSdaiMembers members = values.Members();
        for (const SdaiValueSlot held : members.first(members.size() - 1)) {
          refused = refused || held.payload.pointer == instance;
        }
      }
      if (refused) {
        values.DropLastMember();
        if (frame.isSet) return MemberRead::kStored;
        Fail(__LINE__, Message::kCorrupted);
        return MemberRead::kFailed;
      }
      slot.payload.pointer = instance;
      slot.code = sdaiINSTANCE;
      return MemberRead::kStored;
    }
    default:
      if (StoreDirect(frame.member, slot, created)) return MemberRead::kStored;
      values.DropLastMember();
      return MemberRead::kFailed;
  }
}

// Reads one member of an aggregate of instances that keeps member words (a set: lists and bags take
// ReadPlainMembers), as ReadMember reads one into a slot: a member that is absent, or that a set refuses, is passed
// over; a reference to an instance made now waits in `value`, and so does a member of a set that keeps its duplicate
// lookup already, for the way by handle.
ZemSdaiRollArea::MemberRead ZemSdaiRollArea::ReadInstanceWord(const ZemSdaiRollAggregateFrame& frame, Created& created,
                                                             SdaiPrimitiveH& value) {
  auto& values = static_cast<ZemSdaiValueAggr&>(*frame.aggregate);
  std::uint32_t token = 0;
  SdaiAppInstance* instance = ReadToken(token) ? ResolveReference(token, created) : nullptr;
  if (failureFlag_ != 0) return MemberRead::kFailed;
  if (created.instance != nullptr) {
    value = created.instance;
    return MemberRead::kPending;
  }
  if (instance == nullptr) return MemberRead::kStored;  // a reference to no instance
  bool refused = !IsOfEntity(instance, static_cast<const SdaiEntity*>(frame.member.finalType));
  if (!refused && frame.held != nullptr) {
    refused = !frame.held->Insert(instance);
  } else if (!refused && frame.isSet) {
    for (const ZemSdaiMemberWord& held : values.Members().Words()) refused = refused || held.instance == instance;
  }
  if (refused) {
    if (frame.isSet) return MemberRead::kStored;
    Fail(__LINE__, Message::kCorrupted);
    return MemberRead::kFailed;
  }
  ZemSdaiMemberWord* word = values.AppendMemberWords(1);
  if (word == nullptr) {
    value = instance;
    return MemberRead::kByHandle;
  }
  word->instance = instance;
  return MemberRead::kStored;
}

// Reads members `index` on of a list, bag or set whose members are slots stored directly (SlotMembers), each straight
// into a member slot (a set's first into a slot of its own, which AddSlotMember then moves in unless it is a
// duplicate), in one loop without a frame. A set passes over a member equal to one it holds and one that its element
// type does not admit, as AddMember would; a list or bag fails at the latter. A member that refers to an instance
// made now is kept in a slot of its own while that instance is restored (RestoreMadeNow) and added after it, with
// `restoreNow`; without it the loop ends there (kPending, the instance named by `created`, the member waiting in
// `value` and its index passed) and the caller adds the member by handle once that instance is restored. kStored
// after the last member, kFailed after a failure.
ZemSdaiRollArea::MemberRead ZemSdaiRollArea::ReadSlotMembers(ZemSdaiValueAggr& values, const ZemSdaiRollPlanItem& member,
                                                            bool isSet, std::int32_t& index, std::int32_t count,
                                                            bool restoreNow, Created& created, SdaiPrimitiveH& value) {
  ZemSdaiArena* const arena = Arena();
  SdaiValueSlot own;
  while (index < count) {
    ++index;
    SdaiValueSlot* slot = isSet ? &own : values.AppendMemberSlot();
    if (slot == nullptr) {
      Fail(__LINE__, Message::kCorrupted);  // not of a list or bag of slots
      return MemberRead::kFailed;
    }
    if (member.store == ZemSdaiRollStore::kSelect) {
      SelectRead read = ReadSelectInto(member, *slot, created, value, restoreNow);
      if (read == SelectRead::kPending && restoreNow) {
        // The member goes in once the instance it refers to is restored, and as the runtime's check of it then says.
        if (slot != &own) {
          own = *slot;
          *slot = SdaiValueSlot{};
          values.DropLastMember();
          slot = &own;
        }
        const Created made = created;
        created = Created{};
        if (!RestoreMadeNow(made)) {
          ZemSdaiSlot::Clear(own, arena);
          return MemberRead::kFailed;
        }
        read = SettleRead(static_cast<const SdaiSelectType*>(member.finalType), own, arena, created, value, false);
      }
      if (read != SelectRead::kStored) {
        if (slot == &own) {
          ZemSdaiSlot::Clear(own, arena);
        } else {
          values.DropLastMember();
        }
        switch (read) {
          case SelectRead::kAbsent:
            continue;
          case SelectRead::kRefused:
            if (isSet) continue;
            Fail(__LINE__, Message::kCorrupted);
            return MemberRead::kFailed;
          case SelectRead::kPending:
            return MemberRead::kPending;
          case SelectRead::kByHandle:
            // A select of its own type: AddMember decides, as for a member read by handle.
            if (!AddMemberByHandle(values, isSet, value)) return MemberRead::kFailed;
            continue;
          default:
            return MemberRead::kFailed;
        }
      }
    } else if (member.store == ZemSdaiRollStore::kEnumeration && isSet) {
      // A position outside the enumeration is a value that the set does not admit: passed over.
      SdaiEnum read(static_cast<const SdaiEnumerationType*>(member.finalType), 0);
      *this >> read;
      if (failureFlag_ != 0) return MemberRead::kFailed;
      const int position = read;
      if (position < 1 || position > member.enumerators) continue;
      own.payload.pointer = const_cast<SdaiAbstractType*>(member.finalType);
      own.aux = position;
      own.code = sdaiENUMERATION;
    } else if (!StoreDirect(member, *slot, created)) {
      if (slot == &own) {
        ZemSdaiSlot::Clear(own, arena);
      } else {
        values.DropLastMember();
      }
      return MemberRead::kFailed;
    }
    if (slot == &own && values.AddSlotMember(own) != 0) ZemSdaiSlot::Clear(own, arena);
  }
  return MemberRead::kStored;
}

// Adds `value`, a member read by handle, to the list, bag or set `values` as the frames add one: AddMember decides,
// and a set passes over what it refuses. False after a failure.
bool ZemSdaiRollArea::AddMemberByHandle(ZemSdaiValueAggr& values, bool isSet, const SdaiPrimitiveH& value) {
  if (IsAbsent(value) || values.AddMember(value, 0) == 0 || isSet) return true;
  Fail(__LINE__, Message::kCorrupted);
  return false;
}

// What a value aggregate of `domain` is, the same for every aggregate of the type: remembered for the restoration
// (and kept with the entity names for the next one of the schema), and found by a small table first, as a model's
// aggregates are of a few types, which alternate.
[[gnu::always_inline]] inline const ZemSdaiRollAggregateShape& ZemSdaiRollArea::ShapeOf(const SdaiAggrType* domain) {
  if (restoration_ != nullptr) {
    const ZemSdaiRollAggregateShape* recent =
        restoration_->shapes.recent[(reinterpret_cast<std::uintptr_t>(domain) >> 4) % kRecentShapes];
    if (recent != nullptr && recent->domain == domain) return *recent;
  }
  return MakeShape(domain);
}

// The shape of `domain` when the small table does not hold it: found among those made, or made.
const ZemSdaiRollAggregateShape& ZemSdaiRollArea::MakeShape(const SdaiAggrType* domain) {
  ZemSdaiRollRestoration& restoration = Restoration();
  ZemSdaiRollAggregateShape*& recent =
      restoration.shapes.recent[(reinterpret_cast<std::uintptr_t>(domain) >> 4) % kRecentShapes];
  const auto [place, made] = restoration.shapes.byType.try_emplace(domain);
  ZemSdaiRollAggregateShape& shape = place->second;
  recent = &shape;
  if (!made) return shape;
  shape.domain = domain;
  shape.kind = domain->ElementValueTypeCode();  // a value aggregate's element kind is its type's
  shape.isArray = domain->GetAggrKind() == SdaiAggrType::AggrKind::Array;
  shape.isSet = domain->GetAggrKind() == SdaiAggrType::AggrKind::Set;
  shape.member = shape.isArray ? ZemSdaiRollPlanItem{} : MemberPlanFor(domain, shape.kind);
  shape.recipe = ZemSdaiValueAggr::RecipeFor(domain);
  if (!shape.isArray && shape.recipe.KeepsWords()) {
    switch (shape.member.store) {
      case ZemSdaiRollStore::kInstance:
        shape.flat = ZemSdaiRollFlat::kInstances;
        shape.memberBytes = 5;
        shape.admitted = static_cast<const SdaiEntity*>(shape.member.finalType);
        break;
      case ZemSdaiRollStore::kReal:
        if (!shape.isSet) shape.flat = ZemSdaiRollFlat::kReals;
        shape.memberBytes = 9;
        break;
      case ZemSdaiRollStore::kInteger:
        if (!shape.isSet) shape.flat = ZemSdaiRollFlat::kIntegers;
        shape.memberBytes = 5;
        break;
      default:
        break;
    }
  }
  return shape;
}

bool ZemSdaiRollArea::BeginAggregate(SdaiAggrInstance*& aggregate) {
  ZemSdaiRollAggregateHead head;
  if (!ReadAggregateHead(aggregate, head)) return false;
  PushAggregate(aggregate, head);
  return true;
}

// Reads the head of an aggregate value into `aggregate` and settles how its members are read: true when there are
// members to read (the member storage then made at their count), false when there is nothing more to do or after a
// failure.
bool ZemSdaiRollArea::ReadAggregateHead(SdaiAggrInstance*& aggregate, ZemSdaiRollAggregateHead& head) {
  if (failureFlag_ != 0) return false;
  SdaiBoolean isNull(false);
  std::string_view name;  // checked where it lies in the block
  int count = 0;
  // The head that this writer always writes (not null, the empty name, the count) is taken in one step; any other
  // goes through the decoders.
  const std::int32_t position = readPosition_;
  if (position >= 0 && position <= ReadLimit() - 12 && buffer_[position] == kFalse &&
      buffer_[position + 1] == kString && LoadNumber(buffer_ + position + 2, Reversed()) == 1 &&
      buffer_[position + 6] == 0 && buffer_[position + 7] == kInteger) {
    count = LoadNumber(buffer_ + position + 8, Reversed());
    readPosition_ = position + 12;
  } else {
    *this >> isNull;
    ReadText(name);
    *this >> count;
  }
  if (failureFlag_ != 0 || isNull.value()) {
    SdaiAggrInstance::DeleteAggr(aggregate, 0);
    aggregate = nullptr;
    return false;
  }
  if (count == 0) return false;
  if (aggregate == nullptr) {
    Fail(__LINE__, Message::kNullAggregate);
    return false;
  }
  if (count < 0) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiFN_NAVL, Message::kAggregateWrongType);
    return false;
  }
  const SdaiAggrType* domain = aggregate->Domain();
  // A value aggregate tells its kind by its type, without making its type name; a collection of the runtime by name.
  const ZemSdaiRollAggregateShape* shape = domain != nullptr ? &ShapeOf(domain) : nullptr;
  const SdaiPrimitiveType kind = shape != nullptr ? shape->kind : aggregate->GetAggrElementsType();
  if (!ZemSdaiIsValueTypeCode(kind)) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiVA_NSET, Message::kAggregatesOf, name);
    return false;
  }
  bool isArray = false;
  bool isSet = false;
  if (shape != nullptr) {
    isArray = shape->isArray;
    isSet = shape->isSet;
  } else {
    const SdaiString typeName = aggregate->GetAggrTypeName();
    isArray = typeName == "ARRAY";
    isSet = typeName == "SET";
  }
  if (isArray && count > aggregate->GetMemberCount(0)) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiAI_NEXS, Message::kArrayTooSmall);
    return false;
  }
  // Members by handle need nothing of the member plan.
  static const ZemSdaiRollPlanItem kByHandle;
  const ZemSdaiRollPlanItem* member = !isArray && shape != nullptr ? &shape->member : &kByHandle;
  std::unique_ptr<SdaiEnum> enumeration;
  std::unique_ptr<SdaiSelectH> select;
  if ((kind == sdaiENUMERATION || kind == sdaiSELECT) && member->store == ZemSdaiRollStore::kByHandle) {
    const SdaiAbstractType* element = domain != nullptr ? domain->Element_type() : nullptr;
    const SdaiAbstractType* type = element != nullptr && element->Kind() == ZemSdaiTypeKind::Defined
                                       ? static_cast<const SdaiDefinedType*>(element)->GetFinalType()
                                       : nullptr;
    if (kind == sdaiENUMERATION) {
      enumeration = ZemSdaiNewEnumOf(type);
    } else {
      select = ZemSdaiNewSelectOf(type);
    }
    if (enumeration == nullptr && select == nullptr) {
      failureFlag_ = 1;
      Message::Raise(__LINE__, sdaiSY_ERR, Message::kValueOfType, name);
      return false;
    }
  }
  // A count that the bytes left cannot hold is corruption, found before anything is made for it.
  const ZemSdaiRollRestoration& restoration = restoration_ != nullptr ? *restoration_ : Restoration();
  if (static_cast<std::int64_t>(count) * kSmallestValue[kind] > ReadCursor().Remaining() ||
      restoration.AggregatesNestedFull()) {
    Fail(__LINE__, Message::kCorrupted);
    return false;
  }
  // The count is bounded by the bytes left (above): the member storage is made once, at its size.
  if (domain != nullptr) static_cast<ZemSdaiValueAggr*>(aggregate)->ReserveMembers(static_cast<std::size_t>(count));
  head.kind = kind;
  head.count = count;
  head.isArray = isArray;
  head.isSet = isSet;
  head.member = member;
  head.enumeration = std::move(enumeration);
  head.select = std::move(select);
  return true;
}

// Makes the aggregate value of attribute `item` in `slot` and reads its head, as ReadAggregateHead does for an
// aggregate made before. The head that this writer writes, of members that need no temporary value, is read first,
// so that the aggregate is made with room for its members in one block; any other takes ReadAggregateHead.
bool ZemSdaiRollArea::ReadAttributeAggregate(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot,
                                             SdaiAggrInstance*& aggregate, ZemSdaiRollAggregateHead& head) {
  const auto* type = static_cast<const SdaiAggrType*>(item.finalType);
  const std::int32_t position = readPosition_;
  const std::int32_t limit = ReadLimit();
  // An aggregate that a later record of the same slot replaces lies on the heap, which takes it back then.
  ZemSdaiArena* const arena = item.replaced ? nullptr : Arena();
  if (type != nullptr && failureFlag_ == 0 && position >= 0 && position <= limit - 12 && buffer_[position] == kFalse &&
      buffer_[position + 1] == kString && LoadNumber(buffer_ + position + 2, Reversed()) == 1 &&
      buffer_[position + 6] == 0 && buffer_[position + 7] == kInteger) {
    const std::int32_t count = LoadNumber(buffer_ + position + 8, Reversed());
    const ZemSdaiRollAggregateShape& shape = ShapeOf(type);
    const SdaiPrimitiveType kind = shape.kind;
    const bool temporary =
        (kind == sdaiENUMERATION || kind == sdaiSELECT) && shape.member.store == ZemSdaiRollStore::kByHandle;
    if (count > 0 && !shape.isArray && ZemSdaiIsValueTypeCode(kind) && !temporary &&
        static_cast<std::int64_t>(count) * kSmallestValue[kind] <= limit - (position + 12) &&
        !restoration_->AggregatesNestedFull()) {
      const auto members = static_cast<std::size_t>(count);
      aggregate = ZemSdaiValueAggr::CreateInSlot(slot, shape.recipe, arena, members);
      if (aggregate == nullptr) aggregate = ZemSdaiSlot::CreateAggregate(slot, type, arena, members);
      readPosition_ = position + 12;
      if (aggregate == nullptr) {
        Fail(__LINE__, Message::kNullAggregate);
        return false;
      }
      head.kind = kind;
      head.count = count;
      head.isArray = false;
      head.isSet = shape.isSet;
      head.member = &shape.member;
      return true;
    }
  }
  aggregate = ZemSdaiSlot::CreateAggregate(slot, type, arena);
  return ReadAggregateHead(aggregate, head);
}

// The first 8 bytes of the head that this writer always writes: not null, the empty name (its length 1 and its
// closing byte), and the tag of the count, for numbers in this host's order or reversed.
static std::uint64_t WrittenHead(bool reversed) {
  std::array<std::uint8_t, 8> bytes{kFalse, kString, 0, 0, 0, 0, 0, kInteger};
  const std::uint32_t one = reversed ? 0x01000000u : 1u;  // reads as 1 once reversed
  std::memcpy(bytes.data() + 2, &one, sizeof one);
  return std::bit_cast<std::uint64_t>(bytes);
}

// Reads the aggregate value of attribute `item` at `position` in `bytes` (the block as RestoreRecord reads it) into
// `slot` whole, `position` then after it, when its type is of a flat shape
// (ZemSdaiRollFlat), its head the one this writer writes and its members all well formed: numbers, or at most
// kFlatInstances references to instances restored already, each of the member entity (and, in a set, no two the
// same), which ReadPlainMembers would simply append; or no members. Every member is checked before anything is
// made; the aggregate is then made at its count, mostly in one block of the arena, and its member words stored in
// one loop. At a member that refers to an instance not restored yet, the members before it all passed, the
// aggregate is read by ReadInstanceMembers. False for any other value, with nothing read or made.
bool ZemSdaiRollArea::ReadFlatAggregate(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot,
                                        const ZemSdaiRollRecordBytes& bytes, std::int32_t& position) {
  const auto* type = static_cast<const SdaiAggrType*>(item.finalType);
  const std::int32_t start = position;
  // The limit is at most the area's size, an int32_t.
  const auto limit = static_cast<std::int32_t>(bytes.limit);
  if (type == nullptr || failureFlag_ != 0 || start < 0 || start > limit - 12) return false;
  const std::uint8_t* const head = bytes.buffer + start;
  const bool reversed = bytes.reversed;
  std::uint64_t opening;
  std::memcpy(&opening, head, sizeof opening);
  if (opening != WrittenHead(reversed)) return false;
  const std::int32_t count = LoadNumber(head + 8, reversed);
  const ZemSdaiRollAggregateShape& shape = ShapeOf(type);
  // An aggregate that a later record of the same slot replaces lies on the heap, which takes it back then.
  ZemSdaiArena* const arena = item.replaced ? nullptr : Arena();
  if (count == 0 && !shape.isArray) {
    // An empty list, bag or set, made as for any head: nothing more is read.
    if (ZemSdaiSlot::CreateAggregate(slot, type, arena) == nullptr) return false;
    position = start + 12;
    return true;
  }
  if (shape.flat == ZemSdaiRollFlat::kNone || count <= 0) return false;
  // The members' bytes lie within the block: one test for all of them.
  const std::int64_t size = std::int64_t{count} * shape.memberBytes;
  if (size > limit - (start + 12)) return false;
  ZemSdaiRollRestoration& restoration = *restoration_;
  if (restoration.AggregatesNestedFull()) return false;
  const std::uint8_t* const at = head + 12;
  const auto members = static_cast<std::size_t>(count);
  std::array<SdaiAppInstance*, kFlatInstances> instances;
  if (shape.flat == ZemSdaiRollFlat::kInstances) {
    SdaiAppInstance* const* const restored = instanceSlots_.get();
    const ZemSdaiRollEntryIndex& entries = restoration.entries;
    if (count > kFlatInstances || restored == nullptr) return false;
    const std::uint8_t referenceTag = bytes.referenceTag;  // the integer tag too, below format version 3
    const auto* const entity = static_cast<const SdaiEntity*>(shape.member.finalType);
    const SdaiEntity* admitted = shape.admitted;
    const std::uint32_t direct = bytes.directEntries;
    for (std::size_t member = 0; member < members; ++member) {
      const std::uint8_t* const reference = at + member * 5;
      if (reference[0] != kReference && reference[0] != referenceTag) return false;
      const std::uint32_t token = LoadToken(reference + 1);
      const std::int32_t entry = entries.FindFrom(direct, token);
      if (entry == 0) return false;
      SdaiAppInstance* const instance = restored[entry - 1];
      if (instance == nullptr) {
        return ReadInstanceMembers(slot, shape, arena, position, std::span(instances.data(), member));
      }
      // The members of one aggregate type are mostly of one entity: the one that passed last needs no check.
      const SdaiEntity* const own = instance->GetEntity();
      if (own != admitted) {
        if (!own->IsSubtypeOf(entity)) return false;
        admitted = own;
      }
      if (shape.isSet) {
        for (std::size_t before = 0; before < member; ++before) {
          if (instances[before] == instance) return false;
        }
      }
      instances[member] = instance;
    }
    shape.admitted = admitted;
  } else {
    const std::uint8_t tag = shape.flat == ZemSdaiRollFlat::kReals ? kReal : kInteger;
    const auto step = static_cast<std::size_t>(shape.memberBytes);
    for (std::size_t member = 0; member < members; ++member) {
      if (at[member * step] != tag) return false;
    }
  }
  ZemSdaiMemberWord* words = nullptr;
  if (arena != nullptr) {
    if (restoration.arenaRoom == nullptr) {
      restoration.arenaRoom = &ZemSdaiArenaTable::RoomOf(arena);
      restoration.arenaNumber = ZemSdaiArenaTable::NumberOf(arena);
    }
    words = ZemSdaiValueAggr::CreateWordsInRoom(slot, shape.recipe, *restoration.arenaRoom, restoration.arenaNumber,
                                                static_cast<std::uint32_t>(count));
  }
  if (words == nullptr) {
    words = ZemSdaiValueAggr::CreateWordsInSlot(slot, shape.recipe, arena, static_cast<std::uint32_t>(count));
    if (words == nullptr) return false;
  }
  switch (shape.flat) {
    case ZemSdaiRollFlat::kInstances:
      // Most hold a few members: stored one by one, rather than by a call that copies any count.
      switch (members) {
        case 4:
          words[3].instance = instances[3];
          [[fallthrough]];
        case 3:
          words[2].instance = instances[2];
          [[fallthrough]];
        case 2:
          words[1].instance = instances[1];
          [[fallthrough]];
        case 1:
          words[0].instance = instances[0];
          break;
        default:
          for (std::size_t member = 0; member < members; ++member) words[member].instance = instances[member];
          break;
      }
      break;
    case ZemSdaiRollFlat::kReals:
      for (std::size_t member = 0; member < members; ++member) {
        words[member].real = LoadReal(at + member * 9 + 1, reversed);
      }
      break;
    default:
      for (std::size_t member = 0; member < members; ++member) {
        words[member].integer = LoadNumber(at + member * 5 + 1, reversed);
      }
      break;
  }
  position = start + 12 + static_cast<std::int32_t>(size);
  return true;
}

// The aggregate value of attribute `item` of the record RestoreRecord reads, at the read position, into `slot`, when
// its head is the one this writer writes and its type's shape is kInstances, but ReadFlatAggregate did not take it
// whole (there are more than kFlatInstances members): read by ReadInstanceMembers, the read position then after it.
// False, with nothing read or made, for any other value; true when it was read, or after a failure (failureFlag_).
bool ZemSdaiRollArea::ReadInstanceAggregate(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot) {
  const auto* type = static_cast<const SdaiAggrType*>(item.finalType);
  const ZemSdaiRollRecordBytes bytes = RecordBytes();
  std::int32_t position = readPosition_;
  // The limit is at most the area's size, an int32_t.
  const auto limit = static_cast<std::int32_t>(bytes.limit);
  if (type == nullptr || failureFlag_ != 0 || position < 0 || position > limit - 12) return false;
  std::uint64_t opening;
  std::memcpy(&opening, bytes.buffer + position, sizeof opening);
  if (opening != WrittenHead(bytes.reversed)) return false;
  const std::int32_t count = LoadNumber(bytes.buffer + position + 8, bytes.reversed);
  const ZemSdaiRollAggregateShape& shape = ShapeOf(type);
  if (shape.flat != ZemSdaiRollFlat::kInstances || count <= 0 || std::int64_t{count} * 5 > limit - (position + 12)) {
    return false;
  }
  if (restoration_->AggregatesNestedFull()) return false;
  // An aggregate that a later record of the same slot replaces lies on the heap, which takes it back then.
  ReadInstanceMembers(slot, shape, item.replaced ? nullptr : Arena(), position, {});
  readPosition_ = position;
  return true;
}

// Reads into `slot` the aggregate of instances whose head, the one this writer writes, lies at `position` in the
// records' bytes, its type's shape `shape` (kInstances), its members' bytes within the block, in `arena`: for
// ReadFlatAggregate, whose check of the members found one that refers to an instance not restored yet after
// `checked`, those before it, restored instances that pass; and for ReadInstanceAggregate. The aggregate is made at
// its count, as ReadAttributeAggregate makes it, and takes the members in turn in one loop straight from the block,
// without the head read again: an instance not restored yet is restored at once (RestoreMadeNow) and the loop goes
// on after it. Members are told as ReadPlainMembers tells them: a reference to no instance is passed over, and a set
// passes over a duplicate (told by a scan of those before, or by a table for a large set) and an instance of another
// entity, at which any other aggregate fails. `position` then lies after the aggregate; after a failure
// (failureFlag_) the aggregate holds the members before it. True.
[[gnu::noinline]] bool ZemSdaiRollArea::ReadInstanceMembers(SdaiValueSlot& slot, const ZemSdaiRollAggregateShape& shape,
                                                            ZemSdaiArena* arena, std::int32_t& position,
                                                            std::span<SdaiAppInstance* const> checked) {
  const ZemSdaiRollRecordBytes bytes = RecordBytes();
  const std::int32_t count = LoadNumber(bytes.buffer + position + 8, bytes.reversed);
  const std::int32_t start = position + 12;  // the first member
  const auto members = static_cast<std::size_t>(count);
  SdaiAggrInstance* aggregate = ZemSdaiValueAggr::CreateInSlot(slot, shape.recipe, arena, members);
  if (aggregate == nullptr) aggregate = ZemSdaiSlot::CreateAggregate(slot, shape.domain, arena, members);
  if (aggregate == nullptr) {
    FailAt(start, __LINE__, Message::kNullAggregate);
    return true;
  }
  auto& values = static_cast<ZemSdaiValueAggr&>(*aggregate);
  const bool isSet = shape.isSet;
  // A set's members appended so far, for the scan for a duplicate; a larger set's in a table.
  std::array<SdaiAppInstance*, kDirectSetMembers> appended;
  std::size_t kept = 0;
  std::unique_ptr<ZemSdaiRollInstanceSet> held;
  if (isSet && count > kDirectSetMembers) held = std::make_unique<ZemSdaiRollInstanceSet>(members);
  // Those checked go in as they are (at most kFlatInstances, no two the same); the aggregate takes words.
  for (SdaiAppInstance* instance : checked) {
    if (isSet) appended[kept++] = instance;
    if (ZemSdaiMemberWord* word = values.AppendMemberWords(1)) {
      word->instance = instance;
    } else if (!AddMemberByHandle(values, isSet, SdaiPrimitiveH(instance))) {
      return true;
    }
  }
  const std::uint8_t* const at = bytes.buffer + start;
  const std::uint8_t referenceTag = bytes.referenceTag;  // the integer tag too, below format version 3
  const ZemSdaiRollEntryIndex& entries = restoration_->entries;
  const auto* const entity = static_cast<const SdaiEntity*>(shape.member.finalType);
  const SdaiEntity* admitted = shape.admitted;
  for (std::size_t member = checked.size(); member < members; ++member) {
    const std::uint8_t* const reference = at + member * 5;
    const auto after = static_cast<std::int32_t>(start + 5 * (member + 1));
    if (reference[0] != kReference && reference[0] != referenceTag) {
      FailAt(after - 5, __LINE__, Message::kCorrupted);
      return true;
    }
    const std::uint32_t token = LoadToken(reference + 1);
    if (token == 0) continue;  // a reference to no instance
    const std::int32_t entry = entries.Find(token);
    if (entry == 0 || instanceSlots_ == nullptr) {
      FailAt(after, __LINE__, Message::kCorruptedInstanceId);
      return true;
    }
    SdaiAppInstance* instance = instanceSlots_[static_cast<std::size_t>(entry - 1)];
    if (instance == nullptr) {
      // Made now, and restored before it goes in; the reading comes back after the reference.
      readPosition_ = after;
      Created made;
      instance = CreateFromEntry(entry, made);
      if (failureFlag_ != 0) return true;
      if (instance == nullptr) continue;
      if (!RestoreMadeNow(made)) return true;
    }
    // The members of one aggregate type are mostly of one entity: the one that passed last needs no check.
    const SdaiEntity* const own = instance->GetEntity();
    if (own != admitted) {
      if (own != entity && !own->IsSubtypeOf(entity)) {
        if (isSet) continue;
        FailAt(after, __LINE__, Message::kCorrupted);
        return true;
      }
      admitted = own;
    }
    if (held != nullptr) {
      if (!held->Insert(instance)) continue;
    } else if (isSet) {
      bool before = false;
      for (std::size_t earlier = 0; earlier < kept; ++earlier) before = before || appended[earlier] == instance;
      if (before) continue;
      appended[kept++] = instance;
    }
    if (ZemSdaiMemberWord* word = values.AppendMemberWords(1)) {
      word->instance = instance;
    } else if (!AddMemberByHandle(values, isSet, SdaiPrimitiveH(instance))) {
      return true;  // an aggregate that takes no words: as the frames add a member
    }
  }
  shape.admitted = admitted;
  position = start + 5 * count;
  return true;
}

ZemSdaiRollAggregateFrame& ZemSdaiRollArea::PushAggregate(SdaiAggrInstance* aggregate, ZemSdaiRollAggregateHead& head) {
  ZemSdaiRollAggregateFrame& frame = restoration_->aggregates.emplace_back();
  frame.aggregate = aggregate;
  frame.kind = head.kind;
  frame.count = head.count;
  frame.isArray = head.isArray;
  frame.isSet = head.isSet;
  frame.enumeration = std::move(head.enumeration);
  frame.select = std::move(head.select);
  frame.member = *head.member;
  if (head.isSet && head.member->store == ZemSdaiRollStore::kInstance && head.count > kDirectSetMembers) {
    frame.held = std::make_unique<ZemSdaiRollInstanceSet>(static_cast<std::size_t>(head.count));
  }
  if (head.isArray) {
    frame.iterator.Subject(aggregate);
    frame.iterator.Beginning();
  }
  return frame;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiAggrInstance*& aggregate) {
  ZemSdaiRollRestoration& restoration = Restoration();
  const std::size_t instanceBase = restoration.instances.size();
  const std::size_t aggregateBase = restoration.aggregates.size();
  if (BeginAggregate(aggregate)) RunRestoration(instanceBase, aggregateBase);
  return *this;
}

// ---- the frames

void ZemSdaiRollArea::BytesToAttr(const ZemSdaiRollPlan& plan, SdaiAppInstance* instance) {
  if (instance == nullptr) return;
  ZemSdaiRollRestoration& restoration = Restoration();
  const std::size_t instanceBase = restoration.instances.size();
  const std::size_t aggregateBase = restoration.aggregates.size();
  ZemSdaiRollInstanceFrame& frame = restoration.instances.emplace_back();
  frame.instance = instance;
  frame.plan = &plan;
  frame.aggregateBase = aggregateBase;
  ++nestingDepth_;
  RunRestoration(instanceBase, aggregateBase);
}

void ZemSdaiRollArea::RunRestoration(std::size_t instanceBase, std::size_t aggregateBase) {
  ZemSdaiRollRestoration& restoration = *restoration_;
  while (failureFlag_ == 0) {
    const bool instanceAbove = restoration.instances.size() > instanceBase;
    const std::size_t floor = instanceAbove ? restoration.instances.back().aggregateBase : aggregateBase;
    if (restoration.aggregates.size() > floor) {
      StepAggregate();
    } else if (instanceAbove) {
      StepInstance();
    } else {
      return;
    }
  }
  Unwind(instanceBase, aggregateBase);
}

// After a failure: the frames above the given depths end as their readings would have. An aggregate of aggregates
// still receives a new nested aggregate at each remaining member index, whose reading returns at once.
void ZemSdaiRollArea::Unwind(std::size_t instanceBase, std::size_t aggregateBase) {
  ZemSdaiRollRestoration& restoration = *restoration_;
  for (std::size_t level = restoration.aggregates.size(); level-- > aggregateBase;) {
    ZemSdaiRollAggregateFrame& frame = restoration.aggregates[level];
    if (frame.kind != sdaiAGGR) continue;
    SdaiIterInstance position;
    for (std::int32_t index = frame.index; index < frame.count; ++index) {
      position.Subject(frame.aggregate);
      position.Position(index);
      frame.aggregate->CreateNestedAggrInstance(position);
    }
  }
  restoration.aggregates.erase(restoration.aggregates.begin() + static_cast<std::ptrdiff_t>(aggregateBase),
                               restoration.aggregates.end());
  if (restoration.instances.size() > instanceBase) {
    const std::int32_t resumePosition = restoration.instances[instanceBase].resumePosition;
    if (resumePosition >= 0) readPosition_ = resumePosition;
    nestingDepth_ -= static_cast<std::int32_t>(restoration.instances.size() - instanceBase);
    restoration.instances.erase(restoration.instances.begin() + static_cast<std::ptrdiff_t>(instanceBase),
                                restoration.instances.end());
  }
}

[[gnu::cold, gnu::noinline]] bool ZemSdaiRollArea::FailAt(std::int32_t position, int line, std::string_view message) {
  readPosition_ = position;
  Fail(line, message);
  return false;
}

// The value of a direct store but kInstance, read as its decoder reads it (ZemSdaiRollCodecs.h), with the same
// checks and failures, from bytes whose limit and order the caller took once: `position` lies before the limit.
[[gnu::always_inline]] inline bool ZemSdaiRollArea::ReadDirectValue(const ZemSdaiRollPlanItem& item,
                                                                   SdaiValueSlot& slot,
                                                                   const ZemSdaiRollRecordBytes& bytes,
                                                                   std::int32_t& position) {
  const std::uint8_t* const at = bytes.buffer + position;
  const std::uint32_t left = bytes.limit - static_cast<std::uint32_t>(position);
  const std::uint8_t tag = at[0];
  switch (item.store) {
    case ZemSdaiRollStore::kInteger:
      if (left < 5 || tag != kInteger) return FailAt(position, __LINE__, Message::kCorrupted);
      slot.payload.integer = LoadNumber(at + 1, bytes.reversed);
      slot.code = sdaiINTEGER;
      position += 5;
      return true;
    case ZemSdaiRollStore::kReal:
      if (left < 9 || tag != kReal) return FailAt(position, __LINE__, Message::kCorrupted);
      slot.payload.real = LoadReal(at + 1, bytes.reversed);
      slot.code = sdaiREAL;
      position += 9;
      return true;
    case ZemSdaiRollStore::kBoolean:
      if (tag != kTrue && tag != kFalse) return FailAt(position, __LINE__, Message::kCorrupted);
      slot.aux = tag == kTrue ? 1 : 0;
      slot.code = sdaiBOOLEAN;
      position += 1;
      return true;
    case ZemSdaiRollStore::kLogical:
      switch (tag) {
        case kFalse:
        case kLogicalFalse:
          slot.aux = SdaiLogical::False;
          break;
        case kTrue:
        case kLogicalTrue:
          slot.aux = SdaiLogical::True;
          break;
        case kUnknown:
          slot.aux = SdaiLogical::Unknown;
          break;
        default:
          return FailAt(position, __LINE__, Message::kCorrupted);
      }
      slot.code = sdaiLOGICAL;
      position += 1;
      return true;
    case ZemSdaiRollStore::kString: {
      // Checked where it lies in the block and copied once: a short one into the slot itself, any other into the
      // model's arena. The length counts the closing zero byte, so it is at least 1.
      if (left < 5 || tag != kString) return FailAt(position, __LINE__, Message::kCorrupted);
      const std::int32_t length = LoadNumber(at + 1, bytes.reversed);
      if (length < 1 || static_cast<std::uint32_t>(length) > left - 5) {
        return FailAt(position, __LINE__, Message::kCorrupted);
      }
      const std::string_view text(reinterpret_cast<const char*>(at + 5), static_cast<std::size_t>(length - 1));
      if (!IsValidText(text)) return FailAt(position, __LINE__, Message::kCorrupted);
      if (text.size() <= static_cast<std::size_t>(ZemSdaiSlot::kInSlotBytes) && !ZemSdaiSlot::OwnsPayload(slot.code)) {
        // As the runtime stores a short string: its bytes from the slot's first byte on, zeros after them.
        char held[ZemSdaiSlot::kInSlotBytes] = {};
        ZemSdaiRollEncoding::CopyBytes(reinterpret_cast<std::uint8_t*>(held), text.data(), text.size());
        std::memcpy(static_cast<void*>(&slot), held, sizeof held);
        slot.code = sdaiSTRING;
        slot.flags = ZemSdaiSlot::kInSlot;
        slot.spare = static_cast<std::uint16_t>(text.size());
      } else {
        ZemSdaiSlot::AssignText(slot, text, Arena());
      }
      position += 5 + length;
      return true;
    }
    case ZemSdaiRollStore::kBinary: {
      if (bytes.version == 1) return FailAt(position, __LINE__, Message::kVersion1Binary);
      if (left < 5 || tag != kBinary) return FailAt(position, __LINE__, Message::kCorrupted);
      const std::int32_t length = LoadNumber(at + 1, bytes.reversed);
      if (length < 0 || static_cast<std::uint32_t>(length) > left - 5) {
        return FailAt(position, __LINE__, Message::kCorrupted);
      }
      ZemSdaiSlot::AssignBytes(slot, at + 5, length, Arena());
      position += 5 + length;
      return true;
    }
    case ZemSdaiRollStore::kEnumeration: {
      if (left < 5 || (tag != kEnumeration && (tag != kInteger || bytes.version >= 3))) {
        return FailAt(position, __LINE__, Message::kCorrupted);
      }
      const std::int32_t enumerator = LoadNumber(at + 1, bytes.reversed);
      if (enumerator < 1 || enumerator > item.enumerators) {
        // The value was read: the read position is past it.
        return FailAt(position + 5, __LINE__, Message::kCorrupted);
      }
      slot.payload.pointer = const_cast<SdaiAbstractType*>(item.finalType);
      slot.aux = enumerator;
      slot.code = sdaiENUMERATION;
      position += 5;
      return true;
    }
    default:
      return FailAt(position, __LINE__, Message::kCorrupted);
  }
}

// Reads one attribute value of a direct store straight into `slot`: true when it is stored or absent (a reference to
// no instance), or when it is a reference to an instance created now, which `created` then names and which the
// caller restores before the attribute takes it. False after a failure.
bool ZemSdaiRollArea::StoreDirect(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, Created& created) {
  switch (item.store) {
    case ZemSdaiRollStore::kInteger:
    case ZemSdaiRollStore::kReal:
    case ZemSdaiRollStore::kBoolean:
    case ZemSdaiRollStore::kLogical:
    case ZemSdaiRollStore::kString:
    case ZemSdaiRollStore::kBinary:
    case ZemSdaiRollStore::kEnumeration: {
      if (failureFlag_ != 0) return false;
      const ZemSdaiRollRecordBytes bytes = RecordBytes();
      std::int32_t position = readPosition_;
      if (position < 0 || static_cast<std::uint32_t>(position) >= bytes.limit) {
        // Nothing to read: the tag test of each value fails alike.
        return FailAt(position, __LINE__,
                      item.store == ZemSdaiRollStore::kBinary && bytes.version == 1 ? Message::kVersion1Binary
                                                                                     : Message::kCorrupted);
      }
      if (!ReadDirectValue(item, slot, bytes, position)) return false;
      readPosition_ = position;
      return true;
    }
    case ZemSdaiRollStore::kInstance: {
      std::uint32_t token = 0;
      SdaiAppInstance* instance = ReadToken(token) ? ResolveReference(token, created) : nullptr;
      if (failureFlag_ != 0) return false;
      if (instance == nullptr || created.instance != nullptr) return true;
      return StoreInstance(item, slot, instance);
    }
    default:
      Fail(__LINE__, Message::kCorrupted);
      return false;
  }
}

// An attribute of an entity type holds an instance of that entity or of a subtype.
bool ZemSdaiRollArea::StoreInstance(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, SdaiAppInstance* instance) {
  if (!IsOfEntity(instance, static_cast<const SdaiEntity*>(item.finalType))) {
    Fail(__LINE__, Message::kCorrupted);
    return false;
  }
  slot.payload.pointer = instance;
  slot.code = sdaiINSTANCE;
  return true;
}

// Whether the members of an aggregate are read in one loop (ReadPlainMembers): a list or bag of reals or of
// integers, or an aggregate of instances.
static bool PlainMembers(ZemSdaiRollStore store, bool isSet) {
  return ((store == ZemSdaiRollStore::kReal || store == ZemSdaiRollStore::kInteger) && !isSet) ||
         store == ZemSdaiRollStore::kInstance;
}

// PlainMembers, for a set only when its duplicates are told by a scan of the members before (no table).
static bool ScannedMembers(const ZemSdaiRollAggregateHead& head) {
  return PlainMembers(head.member->store, head.isSet) && (!head.isSet || head.count <= kDirectSetMembers);
}

void ZemSdaiRollArea::StepInstance() {
  ZemSdaiRollRestoration& restoration = *restoration_;
  const std::size_t self = restoration.instances.size() - 1;
  if (restoration.instances[self].fresh && recordDepth_ < kDirectRecordDepth) {
    // An instance made now, whose record nothing has read: read without frames as far as it can be, as the walk of
    // the table reads one. Its frame stays while it is read, the base of the aggregates and frames that reading
    // makes, and goes once the reading is done; the frame below then takes the instance when it steps again.
    ZemSdaiRollInstanceFrame& top = restoration.instances[self];
    top.fresh = false;
    const Created made{top.instance, top.resumePosition, top.plan};
    RestoreRecord(made);
    if (failureFlag_ != 0) return;
    restoration.instances.pop_back();
    --nestingDepth_;
    return;
  }
  if (restoration.instances[self].hasPending && !AssignPending(restoration.instances[self])) return;
  for (;;) {
    // Taken anew on every turn: pushing a frame may move the frames.
    ZemSdaiRollInstanceFrame& frame = restoration.instances[self];
    if (frame.next >= static_cast<std::int32_t>(frame.plan->items.size())) break;
    const ZemSdaiRollPlanItem* item = &frame.plan->items[static_cast<std::size_t>(frame.next++)];
    // The presence flag, a Boolean: most attributes of a record are unset, so it is read here without the
    // decoder's cursor.
    const std::int32_t position = readPosition_;
    const std::uint8_t flag = position >= 0 && position < ReadLimit() ? buffer_[position] : 0;
    if (flag != kFalse && flag != kTrue) {
      Fail(__LINE__, Message::kCorrupted);
      return;
    }
    readPosition_ = position + 1;
    if (flag == kFalse) continue;
    if (item->slot < 0) ZemFatalError(Message::kFatalType, nullptr, nullptr, nullptr, Message::kModule, __LINE__);

    Created created;
    switch (item->store) {
      case ZemSdaiRollStore::kByHandle:
        if (!ReadByHandle(self, *item)) return;
        continue;
      case ZemSdaiRollStore::kSelect: {
        SdaiValueSlot& slot = frame.instance->Slots()[item->slot];
        if (slot.code != 0) {
          // A value there already: PutAttr replaces it
          if (!ReadByHandle(self, *item)) return;
          continue;
        }
        SdaiPrimitiveH value;
        const SelectRead read = ReadSelectInto(*item, slot, created, value);
        if (read == SelectRead::kPending) {
          // A reference to an instance made now: the attribute takes the select once that one is restored.
          frame.pending = std::move(value);
          frame.hasPending = true;
          PushInstance(created);
          return;
        }
        if (!SettleSelect(read, *frame.instance, *item, value)) return;
        continue;
      }
      case ZemSdaiRollStore::kAggregate: {
        SdaiAggrInstance* aggregate = nullptr;
        ZemSdaiRollAggregateHead head;
        const bool hasMembers = ReadAttributeAggregate(*item, frame.instance->Slots()[item->slot], aggregate, head);
        if (failureFlag_ != 0) return;
        if (!hasMembers) {
          // The attribute holds the aggregate already; a null aggregate value (or one that could not be made)
          // leaves it a set value without an aggregate.
          if (aggregate == nullptr) frame.instance->PutAttr(item->attribute, SdaiPrimitiveH(aggregate));
          continue;
        }
        // The members of a list of reals or of instances are read here, without a frame, as long as no reference
        // makes an instance; the frame takes over from the member where that happens.
        std::int32_t index = 0;
        SdaiAppInstance* waiting = nullptr;
        if (ScannedMembers(head)) {
          if (!ReadPlainMembers(aggregate, *head.member, head.isSet, nullptr, index, head.count, created, waiting)) {
            return;
          }
          if (index == head.count && created.instance == nullptr && waiting == nullptr) continue;
        }
        ZemSdaiRollAggregateFrame& members = PushAggregate(aggregate, head);
        members.index = index;
        if (waiting != nullptr || created.instance != nullptr) {
          members.pending = waiting != nullptr ? waiting : created.instance;
          members.hasPending = true;
        }
        frame.pending = aggregate;
        frame.hasPending = true;
        if (created.instance != nullptr) {
          PushInstance(created);
          return;
        }
        // The aggregate's frame is on top now. Its members are read at once, as the next step would: when that
        // ends the aggregate with nothing pushed above this instance, this turn goes on with the next attribute.
        StepAggregate();
        if (failureFlag_ != 0 || restoration.instances.size() != self + 1 ||
            restoration.aggregates.size() != restoration.instances[self].aggregateBase) {
          return;
        }
        continue;
      }
      default: {
        if (!StoreDirect(*item, frame.instance->Slots()[item->slot], created)) return;
        if (created.instance == nullptr) continue;
        // A reference to an instance made now: the attribute takes it once that instance is restored.
        frame.pending = created.instance;
        frame.hasPending = true;
        PushInstance(created);
        return;
      }
    }
  }
  ZemSdaiRollInstanceFrame& done = restoration.instances.back();
  if (done.resumePosition >= 0) readPosition_ = done.resumePosition;
  restoration.instances.pop_back();
  --nestingDepth_;
}

// Reads the attribute records of `self`, an instance whose record nothing has read yet (made by the walk of the
// table, by a reference, or pushed on the frames), as StepInstance would on a frame of its own. An instance that a
// reference makes is restored at once by a call of this function, before the value that refers to it is assigned. A
// frame is only made where a value needs it: at an aggregate whose members go by frame, at a value read by handle,
// and at a reference that makes an instance deeper than kDirectRecordDepth calls. The frames then take the rest of
// the record, above those there were.
void ZemSdaiRollArea::RestoreRecord(const Created& self) {
  struct Depth {
    std::int32_t& depth;
    ~Depth() { --depth; }
  } const nested{++recordDepth_};
  const ZemSdaiRollPlan& plan = *self.plan;
  const ZemSdaiRollPlanItem* const first = plan.items.data();
  const ZemSdaiRollPlanItem* const last = first + plan.items.size();
  // What the values are read from, held here for the whole record: the stores into slots would make every member
  // be loaded again. The read position too is held here, and only given to readPosition_ before a call that reads
  // on its own (a select, an aggregate, an instance made now) and taken back after it.
  const ZemSdaiRollRestoration& restoration = *restoration_;
  // Taken where they lie, field by field as they are needed, rather than copied for a record of few values.
  const ZemSdaiRollRecordBytes* kept = &restoration.recordBytes;
  ZemSdaiRollRecordBytes taken;
  if (kept->buffer == nullptr) [[unlikely]] {
    taken = RecordBytes();
    kept = &taken;
  }
  const ZemSdaiRollRecordBytes& bytes = *kept;
  const ZemSdaiRollEntryIndex& entries = restoration.entries;
  SdaiValueSlot* const slots = self.instance->Slots();
  std::int32_t position = readPosition_;
  for (const ZemSdaiRollPlanItem* at = first; at != last; ++at) {
    const ZemSdaiRollPlanItem& item = *at;
    const std::uint8_t* const buffer = bytes.buffer;
    const std::uint32_t limit = bytes.limit;
    // The read position lies in [0, limit) for a presence flag to be read: one unsigned comparison tells both.
    const std::uint8_t flag = static_cast<std::uint32_t>(position) < limit ? buffer[position] : 0;
    if (flag == kFalse) {
      ++position;
      continue;
    }
    if (flag != kTrue) {
      FailAt(position, __LINE__, Message::kCorrupted);
      return;
    }
    // The value's tag lies at `position` + 1, the flag's place being before the limit.
    switch (item.store) {
      case ZemSdaiRollStore::kInteger:
      case ZemSdaiRollStore::kReal:
      case ZemSdaiRollStore::kBoolean:
      case ZemSdaiRollStore::kLogical:
      case ZemSdaiRollStore::kString:
      case ZemSdaiRollStore::kBinary:
      case ZemSdaiRollStore::kEnumeration: {
        std::int32_t value = position + 1;
        if (static_cast<std::uint32_t>(value) >= limit) {
          // Nothing to read: the tag test of each value fails alike.
          FailAt(value, __LINE__,
                 item.store == ZemSdaiRollStore::kBinary && bytes.version == 1 ? Message::kVersion1Binary
                                                                                : Message::kCorrupted);
          return;
        }
        if (!ReadDirectValue(item, slots[item.slot], bytes, value)) return;
        position = value;
        continue;
      }
      case ZemSdaiRollStore::kInstance: {
        const std::int32_t tagAt = position + 1;
        if (limit - static_cast<std::uint32_t>(tagAt) < 5 || (buffer[tagAt] != kReference && buffer[tagAt] != bytes.referenceTag)) {
          FailAt(tagAt, __LINE__, Message::kCorrupted);
          return;
        }
        const std::uint32_t token = LoadToken(buffer + tagAt + 1);
        position = tagAt + 5;
        if (token == 0) continue;  // a reference to no instance
        const std::int32_t entry = entries.FindFrom(bytes.directEntries, token);
        SdaiAppInstance* const* const restored = instanceSlots_.get();
        if (entry == 0 || restored == nullptr) {
          FailAt(position, __LINE__, Message::kCorruptedInstanceId);
          return;
        }
        SdaiAppInstance* instance = restored[static_cast<std::size_t>(entry - 1)];
        if (instance == nullptr) {
          // A reference to an instance made now: the attribute takes it once that instance is restored.
          readPosition_ = position;
          Created created;
          instance = CreateFromEntry(entry, created);
          if (failureFlag_ != 0) return;
          if (instance != nullptr && !RestoreMadeNow(created)) return;
          position = readPosition_;
          if (instance == nullptr) continue;
        }
        const SdaiEntity* own = instance->GetEntity();
        const auto* entity = static_cast<const SdaiEntity*>(item.finalType);
        if (own != entity && !own->IsSubtypeOf(entity)) {
          FailAt(position, __LINE__, Message::kCorrupted);
          return;
        }
        SdaiValueSlot& slot = slots[item.slot];
        slot.payload.pointer = instance;
        slot.code = sdaiINSTANCE;
        continue;
      }
      case ZemSdaiRollStore::kSelect:
        if (slots[item.slot].code != 0) break;  // a value there already: PutAttr replaces it, on the frame
        readPosition_ = position + 1;
        if (!RestoreSelectAttribute(self, item)) return;
        position = readPosition_;
        continue;
      case ZemSdaiRollStore::kAggregate: {
        // Most aggregates are read whole, in one step; the others take the head and then the members' loops.
        std::int32_t value = position + 1;
        if (ReadFlatAggregate(item, slots[item.slot], bytes, value)) {
          if (failureFlag_ != 0) [[unlikely]] return;  // while its members were read
          position = value;
          continue;
        }
        readPosition_ = position + 1;
        if (!RestoreAggregateAttribute(self, static_cast<std::int32_t>(at - first))) return;
        position = readPosition_;
        continue;
      }
      default:
        break;
    }
    // A value read by handle (kByHandle, which an attribute without a slot has too, or a select over a value): the
    // frame reads the rest of the record from this presence flag on.
    readPosition_ = position;
    const std::size_t instanceBase = restoration_->instances.size();
    const std::size_t aggregateBase = restoration_->aggregates.size();
    OpenFrame(self, static_cast<std::int32_t>(at - first));
    RunRestoration(instanceBase, aggregateBase);
    return;
  }
  readPosition_ = self.resumePosition >= 0 ? self.resumePosition : position;
}

// The select value of attribute `item` of the record RestoreRecord reads for `self`, at the read position, into its
// slot, which holds no value. False when the record's reading ends here: after a failure.
[[gnu::noinline]] bool ZemSdaiRollArea::RestoreSelectAttribute(const Created& self, const ZemSdaiRollPlanItem& item) {
  Created created;
  SdaiPrimitiveH value;
  const SelectRead read = ReadSelectInto(item, self.instance->Slots()[item.slot], created, value, true);
  if (read == SelectRead::kPending) return RestorePendingSelect(self, item, created);
  return SettleSelect(read, *self.instance, item, value);
}

// The aggregate value of attribute `next` of the record RestoreRecord reads for `self`, at the read position. False
// when the record's reading ends here: after a failure, or when the frames took the rest of the record.
[[gnu::noinline]] bool ZemSdaiRollArea::RestoreAggregateAttribute(const Created& self, std::int32_t next) {
  const ZemSdaiRollPlanItem& item = self.plan->items[static_cast<std::size_t>(next)];
  if (ReadInstanceAggregate(item, self.instance->Slots()[item.slot])) return failureFlag_ == 0;
  SdaiAggrInstance* aggregate = nullptr;
  ZemSdaiRollAggregateHead head;
  const bool hasMembers = ReadAttributeAggregate(item, self.instance->Slots()[item.slot], aggregate, head);
  if (failureFlag_ != 0) return false;
  if (!hasMembers) {
    if (aggregate == nullptr) self.instance->PutAttr(item.attribute, SdaiPrimitiveH(aggregate));
    return true;
  }
  std::int32_t index = 0;
  SdaiAppInstance* waiting = nullptr;
  Created created;
  if (ScannedMembers(head)) {
    if (!ReadPlainMembers(aggregate, *head.member, head.isSet, nullptr, index, head.count, created, waiting, true)) {
      return false;
    }
    if (index == head.count && waiting == nullptr) return true;
  } else if (head.member->store == ZemSdaiRollStore::kInstance) {
    return RestoreLargeSet(self, next, aggregate, head);
  } else if (SlotMembers(head.member->store)) {
    return RestoreSlotMembers(static_cast<ZemSdaiValueAggr&>(*aggregate), head);
  } else if (head.kind == sdaiAGGR) {
    return RestoreNestedMembers(self, next, aggregate, head);
  }
  MembersOnFrames(self, next, aggregate, head, index, waiting, nullptr);
  return false;
}

// The members of a set of more than kDirectSetMembers instances, attribute `next` of the record RestoreRecord reads
// for `self`: read in one loop too, duplicates told by a table. True when the record goes on; false after a failure,
// or when the frames took the rest of the record.
[[gnu::noinline]] bool ZemSdaiRollArea::RestoreLargeSet(const Created& self, std::int32_t next,
                                                        SdaiAggrInstance* aggregate, ZemSdaiRollAggregateHead& head) {
  auto held = std::make_unique<ZemSdaiRollInstanceSet>(static_cast<std::size_t>(head.count));
  std::int32_t index = 0;
  SdaiAppInstance* waiting = nullptr;
  Created created;
  if (!ReadPlainMembers(aggregate, *head.member, true, held.get(), index, head.count, created, waiting, true)) {
    return false;
  }
  if (index == head.count && waiting == nullptr) return true;
  MembersOnFrames(self, next, aggregate, head, index, waiting, std::move(held));
  return false;
}

// The members of an aggregate whose members are slots stored directly (SlotMembers), for RestoreRecord: read in one
// loop, an instance that a member's reference makes restored at once (ReadSlotMembers). False after a failure.
[[gnu::noinline]] bool ZemSdaiRollArea::RestoreSlotMembers(ZemSdaiValueAggr& values, const ZemSdaiRollAggregateHead& head) {
  std::int32_t index = 0;
  Created created;
  SdaiPrimitiveH value;
  if (ReadSlotMembers(values, *head.member, head.isSet, index, head.count, true, created, value) != MemberRead::kStored) {
    return false;
  }
  // A set read whole keeps no duplicate lookup, as on the frames.
  if (head.isSet) values.ReleaseLookup();
  return true;
}

// The members of an aggregate of aggregates, attribute `next` of the record RestoreRecord reads for `self`: each nested
// aggregate made at its member index, as on the frames, and its members read by the loops that take them without a
// frame (numbers and instances, or slots). A nested aggregate whose members take the frames (aggregates again, an
// array, members by handle), or that its loop leaves to the member by member way, hands the rest of the record over
// to the frames, with the frames of both aggregates. After a failure the member indexes left receive a new nested
// aggregate each, as they do on the frames. True when the record goes on; false after a failure, or when the frames
// took the rest of the record.
[[gnu::noinline]] bool ZemSdaiRollArea::RestoreNestedMembers(const Created& self, std::int32_t next,
                                                             SdaiAggrInstance* aggregate,
                                                             ZemSdaiRollAggregateHead& head) {
  auto& values = static_cast<ZemSdaiValueAggr&>(*aggregate);
  for (std::int32_t index = 0; index < head.count; ++index) {
    // A list, bag or set made at its member index appends the nested aggregate, as AddNestedAggr does.
    SdaiIterInstance position;
    SdaiAggrInstance* nested = nullptr;
    if (!head.isArray && index == values.GetMemberCount(0)) {
      nested = values.AddNestedAggr();
    } else {
      position.Subject(aggregate);
      position.Position(index);
      nested = aggregate->CreateNestedAggrInstance(position);
    }
    SdaiValueSlot* held = nested != nullptr ? nested->Owner() : nullptr;
    ZemSdaiRollAggregateHead inner;
    const bool hasMembers = ReadAggregateHead(nested, inner);
    bool read = failureFlag_ == 0;
    std::int32_t member = 0;
    SdaiAppInstance* waiting = nullptr;
    if (read && !hasMembers) {
      // A null aggregate at an array position is how an unset position was written (see StepAggregate).
      if (nested == nullptr && head.isArray && held != nullptr) ZemSdaiSlot::Clear(*held, Arena());
      continue;
    }
    if (read && !inner.isArray && inner.kind != sdaiAGGR) {
      if (ScannedMembers(inner)) {
        Created created;
        read = ReadPlainMembers(nested, *inner.member, inner.isSet, nullptr, member, inner.count, created, waiting,
                                true);
        if (read && member == inner.count && waiting == nullptr) continue;
      } else if (SlotMembers(inner.member->store)) {
        read = RestoreSlotMembers(static_cast<ZemSdaiValueAggr&>(*nested), inner);
        if (read) continue;
      }
    }
    if (!read) {
      for (std::int32_t rest = index + 1; rest < head.count; ++rest) {
        position.Subject(aggregate);
        position.Position(rest);
        aggregate->CreateNestedAggrInstance(position);
      }
      return false;
    }
    // The frames take the rest: this instance's, the outer aggregate's from the next member on, the nested one's.
    const std::size_t instanceBase = restoration_->instances.size();
    const std::size_t aggregateBase = restoration_->aggregates.size();
    ZemSdaiRollInstanceFrame& frame = OpenFrame(self, next + 1);
    frame.pending = aggregate;
    frame.hasPending = true;
    PushAggregate(aggregate, head).index = index + 1;
    ZemSdaiRollAggregateFrame& members = PushAggregate(nested, inner);
    members.index = member;
    if (waiting != nullptr) {
      members.pending = waiting;
      members.hasPending = true;
    }
    RunRestoration(instanceBase, aggregateBase);
    return false;
  }
  return true;
}

// Hands the record RestoreRecord reads for `self` over to the frames from the members of attribute `next`'s
// aggregate on: the instance's frame first, holding the aggregate as its pending value, then the aggregate's above
// it, at member `index` (and `waiting`, a member read that the loop could not append), with its duplicate table.
[[gnu::noinline]] void ZemSdaiRollArea::MembersOnFrames(const Created& self, std::int32_t next,
                                                        SdaiAggrInstance* aggregate, ZemSdaiRollAggregateHead& head,
                                                        std::int32_t index, SdaiAppInstance* waiting,
                                                        std::unique_ptr<ZemSdaiRollInstanceSet> held) {
  const std::size_t instanceBase = restoration_->instances.size();
  const std::size_t aggregateBase = restoration_->aggregates.size();
  ZemSdaiRollInstanceFrame& frame = OpenFrame(self, next + 1);
  frame.pending = aggregate;
  frame.hasPending = true;
  ZemSdaiRollAggregateFrame& members = PushAggregate(aggregate, head);
  members.index = index;
  if (held != nullptr) members.held = std::move(held);
  if (waiting != nullptr) {
    members.pending = waiting;
    members.hasPending = true;
  }
  RunRestoration(instanceBase, aggregateBase);
}

// Restores the instance that `made` names on a frame of its own, above the frames there are.
void ZemSdaiRollArea::RestoreOnFrames(const Created& made) {
  ZemSdaiRollRestoration& restoration = Restoration();
  const std::size_t instanceBase = restoration.instances.size();
  const std::size_t aggregateBase = restoration.aggregates.size();
  PushInstance(made);
  RunRestoration(instanceBase, aggregateBase);
}

// What is left to do for an attribute's select that ReadSelectInto read with an outcome other than kPending: a
// select of its own type goes to `instance` by handle; false after a failure.
bool ZemSdaiRollArea::SettleSelect(SelectRead read, SdaiAppInstance& instance, const ZemSdaiRollPlanItem& item,
                                   const SdaiPrimitiveH& value) {
  switch (read) {
    case SelectRead::kStored:
    case SelectRead::kAbsent:
      return true;
    case SelectRead::kByHandle:
      if (instance.PutAttr(item.attribute, value) == 0) return true;
      Fail(__LINE__, Message::kCorrupted);
      return false;
    case SelectRead::kRefused:
      Fail(__LINE__, Message::kCorrupted);
      return false;
    default:
      return false;
  }
}

// The frame of an instance read by RestoreRecord, made when the reading needs one, with plan item `next` read next.
ZemSdaiRollInstanceFrame& ZemSdaiRollArea::OpenFrame(const Created& self, std::int32_t next) {
  PushInstance(self);
  ZemSdaiRollInstanceFrame& frame = restoration_->instances.back();
  frame.fresh = false;
  frame.next = next;
  return frame;
}

// Gives the frame's attribute whose value waited for the instance pushed above the frame that value; false after a
// failure.
bool ZemSdaiRollArea::AssignPending(ZemSdaiRollInstanceFrame& frame) {
  frame.hasPending = false;
  const SdaiPrimitiveH value = std::move(frame.pending);
  frame.pending.Clear();
  const ZemSdaiRollPlanItem& item = frame.plan->items[static_cast<std::size_t>(frame.next - 1)];
  if (item.store == ZemSdaiRollStore::kInstance) {
    // The instance that a reference read made, restored now.
    return StoreInstance(item, frame.instance->Slots()[item.slot], value);
  }
  return AssignValue(*frame.instance, item, value);
}

// Gives attribute `item` of `instance` a value read by handle; false after a failure.
bool ZemSdaiRollArea::AssignValue(SdaiAppInstance& instance, const ZemSdaiRollPlanItem& item,
                                  const SdaiPrimitiveH& value) {
  if (IsAbsent(value)) return true;
  // An aggregate read in place is held by its slot already.
  const SdaiValueSlot& slot = instance.Slots()[item.slot];
  if (value.UnderlyingTypeCode() == sdaiAGGR && slot.code == sdaiAGGR &&
      slot.payload.pointer == static_cast<SdaiAggrInstance*>(value)) {
    return true;
  }
  if (instance.PutAttr(item.attribute, value) != 0) {
    Fail(__LINE__, Message::kCorrupted);
    return false;
  }
  return true;
}

// Reads attribute `item` of the instance of frame `self` into a value handle and assigns it with PutAttr. False when
// this step of the frame ends here: after a failure, or with a frame pushed above it whose end the value waits for.
bool ZemSdaiRollArea::ReadByHandle(std::size_t self, const ZemSdaiRollPlanItem& item) {
  ZemSdaiRollInstanceFrame& frame = restoration_->instances[self];
  SdaiPrimitiveH value;
  Created created;
  switch (item.code) {
    // The temporary value that an enumeration or select is read into lives on the stack: it is copied into
    // `value`, and the heap copy that CreateEnum or CreateSelect would make is not needed.
    case sdaiENUMERATION: {
      if (item.finalType == nullptr || item.finalType->Kind() != ZemSdaiTypeKind::Enumeration) {
        Fail(__LINE__, Message::kCorrupted);
        return false;
      }
      SdaiEnum enumeration(static_cast<const SdaiEnumerationType*>(item.finalType), 0);
      ReadValue(sdaiENUMERATION, &enumeration, nullptr, value, created);
      break;
    }
    case sdaiSELECT: {
      if (item.finalType == nullptr || item.finalType->Kind() != ZemSdaiTypeKind::Select) {
        Fail(__LINE__, Message::kCorrupted);
        return false;
      }
      SdaiSelectH select(static_cast<const SdaiSelectType*>(item.finalType));
      ReadValue(sdaiSELECT, nullptr, &select, value, created);
      break;
    }
    case sdaiAGGR: {
      SdaiAggrInstance* aggregate = frame.instance->CreateAggrAttr(item.attribute);
      const bool pushed = BeginAggregate(aggregate);
      if (failureFlag_ != 0) return false;
      value = aggregate;
      if (pushed) {
        frame.pending = std::move(value);
        frame.hasPending = true;
        return false;
      }
      break;
    }
    case sdaiINTEGER:
    case sdaiREAL:
    case sdaiBOOLEAN:
    case sdaiLOGICAL:
    case sdaiSTRING:
    case sdaiBINARY:
    case sdaiINSTANCE:
      ReadValue(item.code, nullptr, nullptr, value, created);
      break;
    default:
      failureFlag_ = 1;
      Message::Raise(__LINE__, sdaiFN_NAVL, Message::kAttributeType);
      return false;
  }
  if (failureFlag_ != 0) return false;
  if (created.instance != nullptr) {
    frame.pending = std::move(value);
    frame.hasPending = true;
    PushInstance(created);
    return false;
  }
  return AssignValue(*frame.instance, item, value);
}

void ZemSdaiRollArea::StepAggregate() {
  ZemSdaiRollRestoration& restoration = *restoration_;
  const std::size_t self = restoration.aggregates.size() - 1;
  for (;;) {
    ZemSdaiRollAggregateFrame& frame = restoration.aggregates[self];
    SdaiPrimitiveH value;
    if (frame.hasPending) {
      frame.hasPending = false;
      value = std::move(frame.pending);
      frame.pending.Clear();
    } else {
      if (frame.index >= frame.count) break;
      const std::int32_t index = frame.index++;
      if (frame.kind == sdaiAGGR) {
        // A nested aggregate is made in place, at its member index, and read on its own frame.
        SdaiIterInstance position;
        position.Subject(frame.aggregate);
        position.Position(index);
        SdaiAggrInstance* nested = frame.aggregate->CreateNestedAggrInstance(position);
        SdaiValueSlot* held = nested != nullptr ? nested->Owner() : nullptr;
        if (BeginAggregate(nested) || failureFlag_ != 0) return;
        // A null aggregate at an array position is how an unset position was written: the position is unset again
        // (the head is the same for a position whose aggregate was deleted, which is told no other way).
        if (nested == nullptr && frame.isArray && held != nullptr) ZemSdaiSlot::Clear(*held, Arena());
        continue;
      }
      if (PlainMembers(frame.member.store, frame.isSet)) {
        // The members of a list or bag of reals, or of an aggregate of instances, read in one loop from this one on.
        --frame.index;
        Created created;
        SdaiAppInstance* waiting = nullptr;
        if (!ReadPlainMembers(frame.aggregate, frame.member, frame.isSet, frame.held.get(), frame.index, frame.count,
                              created, waiting)) {
          return;
        }
        if (waiting != nullptr) {
          // Left to the way by handle, which takes the instance as a pending member.
          frame.pending = waiting;
          frame.hasPending = true;
        }
        if (created.instance != nullptr) {
          frame.pending = created.instance;
          frame.hasPending = true;
          PushInstance(created);
          return;
        }
        if (frame.hasPending) continue;
        if (frame.index >= frame.count) break;
        ++frame.index;  // a member the loop leaves to the way below
      } else if (SlotMembers(frame.member.store)) {
        // Members kept in slots, read in one loop from this one on; a member that refers to an instance made now
        // waits for it on this frame, and is added by handle below.
        --frame.index;
        Created created;
        const MemberRead read = ReadSlotMembers(static_cast<ZemSdaiValueAggr&>(*frame.aggregate), frame.member,
                                                frame.isSet, frame.index, frame.count, false, created, value);
        if (read == MemberRead::kFailed) return;
        if (read == MemberRead::kPending) {
          frame.pending = std::move(value);
          frame.hasPending = true;
          PushInstance(created);
          return;
        }
        break;
      }
      SdaiValueSlot* slot = frame.member.store != ZemSdaiRollStore::kByHandle
                                ? static_cast<ZemSdaiValueAggr*>(frame.aggregate)->AppendMemberSlot()
                                : nullptr;
      auto* words = slot == nullptr && frame.member.store != ZemSdaiRollStore::kByHandle
                        ? static_cast<ZemSdaiValueAggr*>(frame.aggregate)
                        : nullptr;
      if (words != nullptr && words->KeepsWords() && frame.member.store != ZemSdaiRollStore::kInstance) {
        // An integer or real of a list or bag, read as it would be into a slot and appended as a word.
        SdaiValueSlot read;
        Created created;
        if (!StoreDirect(frame.member, read, created)) return;
        words->AppendPlainMembers(std::span<const SdaiValueSlot>(&read, 1));
        continue;
      }
      if (slot != nullptr || (words != nullptr && words->KeepsWords())) {
        // A member slot, or an instance of a list, bag or set kept as words.
        Created created;
        const MemberRead read =
            slot != nullptr ? ReadMember(frame, *slot, created, value) : ReadInstanceWord(frame, created, value);
        switch (read) {
          case MemberRead::kStored:
            continue;
          case MemberRead::kFailed:
            return;
          case MemberRead::kPending:
            frame.pending = std::move(value);
            frame.hasPending = true;
            PushInstance(created);
            return;
          case MemberRead::kByHandle:
            break;
        }
      } else if (frame.kind == sdaiREAL && !frame.isArray && !frame.isSet && frame.aggregate->Domain() != nullptr) {
        // Reals go straight into a list or bag of REAL; any other aggregate of reals takes the general way below.
        double real = 0.0;
        *this >> real;
        if (failureFlag_ != 0) return;
        if (static_cast<ZemSdaiValueAggr*>(frame.aggregate)->AddRealMember(real) == 0) continue;
        value = real;
      } else {
        Created created;
        ReadValue(frame.kind, frame.enumeration.get(), frame.select.get(), value, created);
        if (failureFlag_ != 0) return;
        if (created.instance != nullptr) {
          frame.pending = std::move(value);
          frame.hasPending = true;
          PushInstance(created);
          return;
        }
      }
    }
    // An array takes the members at its first positions, in order; any other aggregate adds them, and a set keeps
    // one of equal members.
    int refused = 0;
    if (frame.isArray) {
      frame.iterator.Next();
      refused = frame.iterator.PutCurrentValue(IsAbsent(value) ? SdaiPrimitiveH() : value);
    } else if (!IsAbsent(value)) {
      // An instance goes straight into a list or bag of its entity; whatever that does not take, AddMember decides.
      const bool added = value.UnderlyingTypeCode() == sdaiINSTANCE && !frame.isSet &&
                         frame.aggregate->Domain() != nullptr &&
                         static_cast<ZemSdaiValueAggr*>(frame.aggregate)->AddInstanceMember(value) == 0;
      if (!added) {
        const int result = frame.aggregate->AddMember(value, 0);
        // A member added by handle counts for the test of the members that follow directly.
        if (result == 0 && frame.held != nullptr && value.UnderlyingTypeCode() == sdaiINSTANCE) {
          frame.held->Insert(static_cast<SdaiAppInstance*>(value));
        }
        refused = result != 0 && !frame.isSet;
      }
    }
    if (refused != 0) {
      Fail(__LINE__, Message::kCorrupted);
      return;
    }
  }
  // A set read whole keeps no duplicate lookup: it is made again if members are added later.
  const ZemSdaiRollAggregateFrame& done = restoration.aggregates[self];
  if (done.isSet && done.aggregate->Domain() != nullptr) static_cast<ZemSdaiValueAggr*>(done.aggregate)->ReleaseLookup();
  restoration.aggregates.pop_back();
}
