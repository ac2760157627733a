// The 16-byte value slot: storing, loading and releasing values, and comparing stored values with handles.
//
// Slot contents by code:
//   0 unset            1 integer: payload.integer   2 real: payload.real
//   3 Boolean: aux 0/1 4 logical: aux 0 false, 1 true, 2 unknown
//   5 string: payload.pointer to the UTF-8 bytes and a closing zero byte, aux the length in bytes; or, flag
//      kInSlot, at most 12 bytes in the slot itself from its first byte on, spare the length
//   6 binary: payload.pointer to the bytes, aux the length; or in the slot itself, as a string
//   8 select: payload.pointer to a ZemSdaiStoredSelect the slot owns (select type, value slot); spare the number
//      of the holding defined type among the select type's choices (0 none, kHolderAfter: its pointer follows the
//      record in the block); aux the length of the holder's name that follows it instead when no defined type is
//      named so
//   flags kInArena: the block or object of a string, binary, select or aggregate lies in the model's arena, which
//      frees it with all others; otherwise it is on the heap
//   7 enumeration: payload.pointer the enumeration type, aux the position
//   9 instance: payload.pointer, referenced only
//   10 aggregate: payload.pointer to a value aggregate the slot owns, whose Owner() is the slot (null: a set value
//      without an aggregate)

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiValues.h"
#include "ValuesArena.h"
#include "ValuesInternal.h"

namespace {

template <typename T>
T* Held(const SdaiValueSlot& slot) {
  return static_cast<T*>(slot.payload.pointer);
}

void Unset(SdaiValueSlot& slot) {
  slot.payload.integer = 0;
  slot.aux = 0;
  slot.code = 0;
  slot.flags = 0;
}

// The size of the block of a string or binary of `length` bytes (a string's closing zero included).
std::size_t BlockSize(int code, int length) {
  return static_cast<std::size_t>(length) + (code == sdaiSTRING ? 1 : 0);
}

// Frees a block of `bytes` bytes: one on the heap is deleted, one in the arena is left to it (counted when `arena`
// is given).
void FreeBlock(void* block, std::size_t bytes, bool inArena, ZemSdaiArena* arena) {
  if (!inArena) {
    ::operator delete(block);
  } else if (arena != nullptr) {
    arena->Abandon(bytes);
  }
}

// The bytes that follow the stored select of a slot in its block: the holder's name and a closing zero, or the
// holder itself when it is no choice of the select type.
std::size_t SelectTailSize(const SdaiValueSlot& slot) {
  if (slot.aux > 0) return static_cast<std::size_t>(slot.aux) + 1;
  return slot.spare == ZemSdaiSlot::kHolderAfter ? sizeof(const SdaiDefinedType*) : 0;
}

// The bytes of the block of the stored select of a slot: the record, and what follows it.
std::size_t SelectBlockSize(const SdaiValueSlot& slot) { return sizeof(ZemSdaiStoredSelect) + SelectTailSize(slot); }

// The number of `holder` among the choices of `type` (1 for the first), 0 when it is none of them or lies past
// what a slot's `spare` numbers.
std::uint16_t HolderNumber(const SdaiSelectType* type, const SdaiDefinedType* holder) {
  if (type == nullptr || holder == nullptr) return 0;
  const std::vector<SdaiNamedType*>& choices = type->Selections();
  const std::size_t count = std::min<std::size_t>(choices.size(), ZemSdaiSlot::kHolderAfter - 1);
  for (std::size_t at = 0; at < count; ++at) {
    if (choices[at] == holder) return static_cast<std::uint16_t>(at + 1);
  }
  return 0;
}

// Frees the block of the stored select of `slot` and those of the selects nested in it, without recursion, with
// the string or binary block of the innermost value; an aggregate held is only referenced. Leaves `slot` as it is.
void ReleaseSelect(const SdaiValueSlot& slot, ZemSdaiArena* arena) {
  SdaiValueSlot at = slot;
  for (;;) {
    auto* stored = static_cast<ZemSdaiStoredSelect*>(at.payload.pointer);
    const SdaiValueSlot held = stored->value;
    FreeBlock(stored, SelectBlockSize(at), (at.flags & ZemSdaiSlot::kInArena) != 0, arena);
    if (held.code != sdaiSELECT) {
      if ((held.code == sdaiSTRING || held.code == sdaiBINARY) && (held.flags & ZemSdaiSlot::kInSlot) == 0) {
        FreeBlock(held.payload.pointer, BlockSize(held.code, held.aux), (held.flags & ZemSdaiSlot::kInArena) != 0,
                  arena);
      }
      return;
    }
    at = held;
  }
}

// Releases what the slot owns and unsets it; a block in the arena is left to it, counted when `arena` is given.
void Release(SdaiValueSlot& slot, ZemSdaiArena* arena) {
  const bool inArena = (slot.flags & ZemSdaiSlot::kInArena) != 0;
  switch (slot.code) {
    case sdaiSTRING:
    case sdaiBINARY:
      if ((slot.flags & ZemSdaiSlot::kInSlot) != 0) break;
      if (!inArena) {
        ::operator delete(slot.payload.pointer);
      } else if (arena != nullptr) {
        arena->Abandon(BlockSize(slot.code, slot.aux));
      }
      break;
    case sdaiSELECT:
      ReleaseSelect(slot, arena);
      break;
    case sdaiAGGR:
      if (SdaiAggrInstance* aggregate = ZemSdaiSlot::HeldAggregate(slot)) {
        ZemSdaiOwnerLink::Set(*aggregate, nullptr);
        delete aggregate;  // an aggregate in the arena is only destroyed (SdaiAggrInstance's operator delete)
      }
      break;
    default:
      break;
  }
  Unset(slot);
}

// A block of `bytes` bytes, in the arena when there is one that takes it, else on the heap; `inArena` tells which.
void* TakeBlock(std::size_t bytes, ZemSdaiArena* arena, bool& inArena) {
  if (arena != nullptr) {
    if (void* block = arena->Take(bytes)) {
      inArena = true;
      return block;
    }
  }
  inArena = false;
  return ::operator new(bytes);
}

// Copies `count` bytes that do not overlap `to`: up to 32 by two moves of a fixed size that overlap, inline, rather
// than by a call.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, std::size_t count) {
  if (count > 32) {
    std::memcpy(to, from, count);
  } else if (count >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    // One to three bytes: the first, the middle and the last cover them (a loop would become a call).
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// Stores a string or binary of `length` bytes: in the slot itself when it is short enough, else in a block, reusing
// the slot's block when it holds one of that size.
void StoreBytes(SdaiValueSlot& slot, std::int8_t code, const void* bytes, int length, ZemSdaiArena* arena) {
  if (length < 0) length = 0;
  if (length <= ZemSdaiSlot::kInSlotBytes) {
    // Copied out first: the bytes may be the slot's own.
    char held[ZemSdaiSlot::kInSlotBytes] = {};
    if (length > 0) std::memcpy(held, bytes, static_cast<std::size_t>(length));
    if (ZemSdaiSlot::OwnsPayload(slot.code)) Release(slot, arena);
    std::memcpy(static_cast<void*>(&slot), held, sizeof(held));
    slot.code = code;
    slot.flags = ZemSdaiSlot::kInSlot;
    slot.spare = static_cast<std::uint16_t>(length);
    return;
  }
  const std::size_t size = BlockSize(code, length);
  const bool sameBlock = slot.code == code && (slot.flags & ZemSdaiSlot::kInSlot) == 0 &&
                         ((slot.flags & ZemSdaiSlot::kInArena) != 0
                                                   ? ZemSdaiArena::RoundUp(BlockSize(code, slot.aux)) == ZemSdaiArena::RoundUp(size)
                                                   : BlockSize(code, slot.aux) == size);
  char* block = nullptr;
  if (sameBlock) {
    block = static_cast<char*>(slot.payload.pointer);
  } else {
    bool inArena = false;
    block = static_cast<char*>(TakeBlock(size, arena, inArena));
    // The fields are all set below: only a payload that the slot owns needs releasing.
    if (ZemSdaiSlot::OwnsPayload(slot.code)) Release(slot, arena);
    slot.payload.pointer = block;
    slot.code = code;
    slot.flags = inArena ? ZemSdaiSlot::kInArena : 0;
  }
  if (length > 0) std::memmove(block, bytes, static_cast<std::size_t>(length));  // the bytes may be the block's own
  if (code == sdaiSTRING) block[length] = 0;
  slot.aux = length;
}

// StoreBytes for a string, off the way of AssignText's usual case.
[[gnu::noinline]] void StoreText(SdaiValueSlot& slot, std::string_view text, ZemSdaiArena* arena) {
  StoreBytes(slot, sdaiSTRING, text.data(), static_cast<int>(text.size()), arena);
}

// Releases the value that a stored select holds: as any slot's, except that an aggregate is only referenced.
void ReleaseSelectValue(SdaiValueSlot& held, ZemSdaiArena* arena) {
  if (held.code == sdaiAGGR) {
    Unset(held);
  } else {
    Release(held, arena);
  }
}

// Gives the stored select of `slot` a block with room for `tail` bytes after the record, moving the record when
// its block has another size, and sets what tells the holder (`aux`, `spare`) to `nameLength` and `number`; returns
// the record. The caller fills the tail.
ZemSdaiStoredSelect& SizeSelectBlock(SdaiValueSlot& slot, std::size_t tail, std::size_t nameLength,
                                     std::uint16_t number, ZemSdaiArena* arena) {
  auto* stored = &ZemSdaiSlot::StoredSelect(slot);
  if (SelectTailSize(slot) != tail) {
    bool inArena = false;
    void* block = TakeBlock(sizeof(ZemSdaiStoredSelect) + tail, arena, inArena);
    auto* moved = new (block) ZemSdaiStoredSelect(*stored);  // the value slot moves with it: nothing points back to it
    FreeBlock(stored, SelectBlockSize(slot), (slot.flags & ZemSdaiSlot::kInArena) != 0, arena);
    slot.payload.pointer = moved;
    slot.flags = inArena ? ZemSdaiSlot::kInArena : 0;
    stored = moved;
  }
  slot.aux = static_cast<std::int32_t>(nameLength);
  slot.spare = number;
  return *stored;
}

// The defined type called `name` byte for byte: `named` when given (the schema's type of that name in any letter
// case), else the one that the schema of the select type has.
const SdaiDefinedType* HolderNamed(const SdaiSelectType* type, std::string_view name, const SdaiNamedType* named) {
  if (named == nullptr && type != nullptr && type->DefinedBy() != nullptr) {
    if (const SdaiSchema* schema = type->DefinedBy()->Schema()) named = schema->Type(name);
  }
  if (named == nullptr || named->Kind() != ZemSdaiTypeKind::Defined || named->Name().View() != name) return nullptr;
  return static_cast<const SdaiDefinedType*>(named);
}

// Stores the select `value` in `slot` as a stored select, with the selects nested in it, without recursion. A slot
// that holds a stored select without a name after it keeps that block.
void StoreSelect(SdaiValueSlot& slot, const SdaiSelectH& value, ZemSdaiArena* arena) {
  SdaiValueSlot* at = &slot;
  const SdaiSelectH* select = &value;
  for (;;) {
    if (at->code == sdaiSELECT && SelectTailSize(*at) == 0) {
      ZemSdaiStoredSelect& reused = ZemSdaiSlot::StoredSelect(*at);
      ReleaseSelectValue(reused.value, arena);
      reused.type = select->Type();
      at->spare = 0;
    } else {
      ZemSdaiSlot::CreateSelect(*at, select->Type(), arena);
    }
    if (select->Holder() != nullptr) {
      ZemSdaiSlot::SetSelectHolder(*at, select->Holder(), arena);
    } else if (const SdaiString& name = ZemSdaiSelectAccess::GivenName(*select); !name.IsEmpty()) {
      ZemSdaiSlot::SetSelectHolder(*at, name.View(), nullptr, arena);
    }
    ZemSdaiStoredSelect& stored = ZemSdaiSlot::StoredSelect(*at);
    const SdaiPrimitiveH& held = select->getValue();
    if (held.UnderlyingTypeCode() != sdaiSELECT) {
      ZemSdaiSlot::SetSelectValue(stored, held, arena);
      return;
    }
    at = &stored.value;  // unset: released above, or new
    select = &held.operator const SdaiSelectH&();
  }
}

bool AssignAggregate(SdaiValueSlot& slot, SdaiAggrInstance* aggregate, ZemSdaiArena* arena) {
  if (aggregate == nullptr) {
    Release(slot, arena);
    slot.code = sdaiAGGR;
    return true;
  }
  if (aggregate->Owner() == &slot) return true;
  // A collection (model set, string set...) is not a value and is never owned by a slot.
  if (aggregate->Owner() != nullptr || dynamic_cast<ZemSdaiValueAggr*>(aggregate) == nullptr) return false;
  Release(slot, arena);
  slot.payload.pointer = aggregate;
  slot.code = sdaiAGGR;
  ZemSdaiOwnerLink::Set(*aggregate, &slot);
  return true;
}

std::size_t Mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t HashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::size_t HashBytes(const std::uint8_t* bytes, int length) {
  return HashText(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
}

std::size_t HashBytes(const SdaiBinary& binary) { return HashBytes(binary.data(), binary.length()); }

std::size_t HashReal(double real) {
  // 0.0 and -0.0 are equal, so they must hash alike.
  return std::hash<std::uint64_t>{}(real == 0.0 ? 0 : std::bit_cast<std::uint64_t>(real));
}

std::size_t HashPointer(const void* pointer) { return std::hash<const void*>{}(pointer); }

// The hash of a type name without regard to letter case, as the names of selects compare.
std::size_t HashTypeName(std::string_view name) { return ZemSdaiNameHash{}(name); }

std::size_t HashSelect(const SdaiSelectH& select) {
  return Mix(HashTypeName(ZemSdaiSelectAccess::TypeName(select)), ZemSdaiSlot::Hash(select.getValue()));
}

std::size_t HashStoredSelect(const SdaiValueSlot& slot) {
  return Mix(HashTypeName(ZemSdaiSlot::SelectTypeName(slot)), ZemSdaiSlot::Hash(ZemSdaiSlot::StoredSelect(slot).value));
}

// Whether the select of `slot` equals `select` as SdaiSelectH equality says.
bool StoredSelectEquals(const SdaiValueSlot& slot, const SdaiSelectH& select) {
  return ZemSdaiSlot::Equals(ZemSdaiSlot::StoredSelect(slot).value, select.getValue()) &&
         ZemSdaiNameEqual{}(ZemSdaiSlot::SelectTypeName(slot), ZemSdaiSelectAccess::TypeName(select));
}

}  // namespace

namespace ZemSdaiSlot {

bool AssignOwned(SdaiValueSlot& slot, const SdaiPrimitiveH& value, ZemSdaiArena* arena) {
  switch (value.UnderlyingTypeCode()) {
    case sdaiSTRING: {
      const std::string_view text = value.operator const SdaiString&().View();
      StoreBytes(slot, sdaiSTRING, text.data(), static_cast<int>(text.size()), arena);
      return true;
    }
    case sdaiBINARY: {
      const SdaiBinary& binary = value;
      StoreBytes(slot, sdaiBINARY, binary.data(), binary.length(), arena);
      return true;
    }
    case sdaiSELECT:
      StoreSelect(slot, value, arena);
      return true;
    case sdaiAGGR:
      return AssignAggregate(slot, value, arena);
    default:
      // A simple value over an owned payload: release it, then store as for any simple value.
      Release(slot, arena);
      return Assign(slot, value);
  }
}

void AssignText(SdaiValueSlot& slot, std::string_view text, ZemSdaiArena* arena) {
  const std::size_t length = text.size();
  if (slot.code == 0 && length <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    // An unset slot, as the readers of a model fill them: nothing to release, and bytes that cannot be the slot's
    // own. A short string goes into the slot, a longer one into a block of the arena, each copied by moves of a
    // fixed size where it is short; StoreBytes stores the same.
    if (length <= static_cast<std::size_t>(ZemSdaiSlot::kInSlotBytes)) {
      char held[ZemSdaiSlot::kInSlotBytes] = {};
      CopyShort(held, text.data(), length);
      std::memcpy(static_cast<void*>(&slot), held, sizeof held);
      slot.code = sdaiSTRING;
      slot.flags = ZemSdaiSlot::kInSlot;
      slot.spare = static_cast<std::uint16_t>(length);
      return;
    }
    if (arena != nullptr) {
      if (auto* block = static_cast<char*>(arena->Take(length + 1))) {
        CopyShort(block, text.data(), length);
        block[length] = 0;
        slot.payload.pointer = block;
        slot.aux = static_cast<std::int32_t>(length);
        slot.code = sdaiSTRING;
        slot.flags = ZemSdaiSlot::kInArena;
        return;
      }
    }
  }
  StoreText(slot, text, arena);
}

void AssignBytes(SdaiValueSlot& slot, const std::uint8_t* bytes, int length, ZemSdaiArena* arena) {
  StoreBytes(slot, sdaiBINARY, bytes, length, arena);
}

SdaiPrimitiveH Load(const SdaiValueSlot& slot) {
  switch (slot.code) {
    case sdaiINTEGER:
      return SdaiPrimitiveH(static_cast<int>(slot.payload.integer));
    case sdaiREAL:
      return SdaiPrimitiveH(slot.payload.real);
    case sdaiBOOLEAN:
      return SdaiPrimitiveH(SdaiBoolean(slot.aux != 0));
    case sdaiLOGICAL:
      return SdaiPrimitiveH(SdaiLogical(static_cast<int>(slot.aux)));
    case sdaiSTRING:
      return SdaiPrimitiveH(SdaiString(Text(slot)));
    case sdaiBINARY:
      return SdaiPrimitiveH(SdaiBinary(Bytes(slot), ByteCount(slot)));
    case sdaiENUMERATION:
      return SdaiPrimitiveH(SdaiEnum(Held<const SdaiEnumerationType>(slot), slot.aux));
    case sdaiSELECT:
      return SdaiPrimitiveH(LoadSelect(slot));
    case sdaiINSTANCE:
      return SdaiPrimitiveH(Held<SdaiAppInstance>(slot));
    case sdaiAGGR:
      return SdaiPrimitiveH(HeldAggregate(slot));
    default:
      return SdaiPrimitiveH();
  }
}

void Clear(SdaiValueSlot& slot, ZemSdaiArena* arena) { Release(slot, arena); }

namespace {

// Makes `slot` the owner of `made` (new, owned by nobody), releasing what the slot held; null stays null.
SdaiAggrInstance* AdoptAggregate(SdaiValueSlot& slot, SdaiAggrInstance* made, ZemSdaiArena* arena) {
  std::unique_ptr<SdaiAggrInstance> aggregate(made);
  if (aggregate == nullptr) return nullptr;
  Release(slot, arena);
  slot.payload.pointer = aggregate.get();
  slot.code = sdaiAGGR;
  ZemSdaiOwnerLink::Set(*aggregate, &slot);
  return aggregate.release();
}

}  // namespace

SdaiAggrInstance* CreateAggregate(SdaiValueSlot& slot, const SdaiAggrType* type, ZemSdaiArena* arena) {
  return AdoptAggregate(slot, ZemSdaiValueAggr::CreateIn(type, arena), arena);
}

SdaiAggrInstance* CreateAggregate(SdaiValueSlot& slot, const SdaiAggrType* type, ZemSdaiArena* arena,
                                  std::size_t members) {
  return AdoptAggregate(slot, ZemSdaiValueAggr::CreateIn(type, arena, members), arena);
}

ZemSdaiStoredSelect* CreateSelect(SdaiValueSlot& slot, const SdaiSelectType* type, ZemSdaiArena* arena) {
  bool inArena = false;
  void* block = TakeBlock(sizeof(ZemSdaiStoredSelect), arena, inArena);
  auto* made = new (block) ZemSdaiStoredSelect{type, {}};
  Release(slot, arena);
  slot.payload.pointer = made;
  slot.code = sdaiSELECT;
  slot.flags = inArena ? ZemSdaiSlot::kInArena : 0;
  slot.spare = 0;
  return made;
}

SdaiValueSlot& CreateSelects(SdaiValueSlot& slot, const SdaiSelectType* const* types, int count, ZemSdaiArena* arena) {
  // What CreateSelect does at each level, the slot's value released first; below the first level, the value slot
  // of a select made just now is unset.
  if (slot.code != 0) Release(slot, arena);
  SdaiValueSlot* at = &slot;
  for (int level = 0;; ++level) {
    bool inArena = false;
    void* block = TakeBlock(sizeof(ZemSdaiStoredSelect), arena, inArena);
    auto* made = new (block) ZemSdaiStoredSelect{types[level], {}};
    at->payload.pointer = made;
    at->aux = 0;
    at->code = sdaiSELECT;
    at->flags = inArena ? ZemSdaiSlot::kInArena : 0;
    at->spare = 0;
    if (level + 1 >= count) return *at;
    at = &made->value;
  }
}

const SdaiDefinedType* SelectHolder(const SdaiValueSlot& slot) {
  if (slot.spare == 0) return nullptr;
  const ZemSdaiStoredSelect& stored = StoredSelect(slot);
  if (slot.spare == kHolderAfter) {
    const SdaiDefinedType* holder = nullptr;
    std::memcpy(static_cast<void*>(&holder), &stored + 1, sizeof(holder));
    return holder;
  }
  return static_cast<const SdaiDefinedType*>(stored.type->Selections()[slot.spare - 1]);
}

void SetSelectHolder(SdaiValueSlot& slot, const SdaiDefinedType* holder, ZemSdaiArena* arena) {
  const std::uint16_t number = HolderNumber(StoredSelect(slot).type, holder);
  if (holder == nullptr || number != 0) {
    SizeSelectBlock(slot, 0, 0, number, arena);
    return;
  }
  ZemSdaiStoredSelect& stored = SizeSelectBlock(slot, sizeof(holder), 0, kHolderAfter, arena);
  std::memcpy(static_cast<void*>(&stored + 1), static_cast<const void*>(&holder), sizeof(holder));
}

std::string_view SelectTypeName(const SdaiValueSlot& slot) {
  const ZemSdaiStoredSelect& stored = StoredSelect(slot);
  if (const SdaiDefinedType* holder = SelectHolder(slot)) return holder->Name().View();
  if (slot.aux > 0) return std::string_view(reinterpret_cast<const char*>(&stored + 1), static_cast<std::size_t>(slot.aux));
  const SdaiDefinedType* holder = nullptr;
  switch (stored.value.code) {
    case sdaiENUMERATION:
      if (const auto* type = Held<const SdaiEnumerationType>(stored.value)) holder = type->DefinedBy();
      break;
    case sdaiSELECT:
      if (const SdaiSelectType* type = StoredSelect(stored.value).type) holder = type->DefinedBy();
      break;
    default:
      break;
  }
  return holder != nullptr ? holder->Name().View() : std::string_view();
}

void SetSelectHolder(SdaiValueSlot& slot, std::string_view name, const SdaiNamedType* named, ZemSdaiArena* arena) {
  const SdaiDefinedType* holder = name.empty() ? nullptr : HolderNamed(StoredSelect(slot).type, name, named);
  if (holder != nullptr || name.empty()) {
    SetSelectHolder(slot, holder, arena);
    return;
  }
  const std::size_t nameLength = name.size();
  ZemSdaiStoredSelect& stored = SizeSelectBlock(slot, nameLength + 1, nameLength, 0, arena);
  char* text = reinterpret_cast<char*>(&stored + 1);
  std::memcpy(text, name.data(), nameLength);
  text[nameLength] = 0;
}

void SetSelectValue(ZemSdaiStoredSelect& select, const SdaiPrimitiveH& value, ZemSdaiArena* arena) {
  SdaiValueSlot& held = select.value;
  switch (value.UnderlyingTypeCode()) {
    case sdaiSELECT:
      if (held.code == sdaiAGGR) Unset(held);
      StoreSelect(held, value, arena);
      return;
    case sdaiAGGR:
      ReleaseSelectValue(held, arena);
      held.payload.pointer = value.operator SdaiAggrInstance*();
      held.code = sdaiAGGR;
      return;
    default:
      if (held.code == sdaiAGGR) Unset(held);
      Assign(held, value, arena);
      return;
  }
}

SdaiSelectH LoadSelect(const SdaiValueSlot& slot) {
  const ZemSdaiStoredSelect& stored = StoredSelect(slot);
  SdaiSelectH made(stored.type);
  const SdaiPrimitiveH held =
      stored.value.code == sdaiSELECT ? SdaiPrimitiveH(LoadSelect(stored.value)) : Load(stored.value);
  if (const SdaiDefinedType* holder = SelectHolder(slot)) {
    made.set(held, holder);
  } else if (slot.aux > 0) {
    made.set(held, SdaiString(SelectTypeName(slot)));
  } else {
    made.set(held);
  }
  return made;
}

bool Equals(const SdaiValueSlot& slot, const SdaiPrimitiveH& value) {
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  if (code == sdaiNO_VALUE) return slot.code == 0;
  if (slot.code != code) return false;
  switch (code) {
    case sdaiINTEGER:
      return slot.payload.integer == value.operator int();
    case sdaiREAL:
      return slot.payload.real == value.operator double();
    case sdaiBOOLEAN:
      return (slot.aux != 0) == value.operator const SdaiBoolean&().value();
    case sdaiLOGICAL:
      return slot.aux == value.operator const SdaiLogical&().value();
    case sdaiSTRING:
      return Text(slot) == value.operator const SdaiString&().View();
    case sdaiBINARY: {
      const SdaiBinary& binary = value;
      return ByteCount(slot) == binary.length() &&
             (binary.length() == 0 || std::memcmp(Bytes(slot), binary.data(), static_cast<std::size_t>(binary.length())) == 0);
    }
    case sdaiENUMERATION: {
      const SdaiEnum& enumeration = value;
      return Held<const SdaiEnumerationType>(slot) == enumeration.Type() && slot.aux == static_cast<int>(enumeration);
    }
    case sdaiSELECT:
      return StoredSelectEquals(slot, value.operator const SdaiSelectH&());
    case sdaiINSTANCE:
      return Held<SdaiAppInstance>(slot) == value.operator SdaiAppInstance*();
    case sdaiAGGR:
      return HeldAggregate(slot) == value.operator SdaiAggrInstance*();
    default:
      return false;
  }
}

bool Equals(const SdaiValueSlot& slot, const SdaiValueSlot& other) {
  // Each case compares as Equals does with the handle that Load makes of `other`.
  if (other.code <= 0 || other.code > sdaiAGGR) return slot.code == 0;
  if (slot.code != other.code) return false;
  switch (other.code) {
    case sdaiINTEGER:
      return slot.payload.integer == static_cast<int>(other.payload.integer);
    case sdaiREAL:
      return slot.payload.real == other.payload.real;
    case sdaiBOOLEAN:
      return (slot.aux != 0) == (other.aux != 0);
    case sdaiLOGICAL:
      return slot.aux == static_cast<int>(SdaiLogical(static_cast<int>(other.aux)).value());
    case sdaiSTRING:
      return Text(slot) == Text(other);
    case sdaiBINARY:
      return ByteCount(slot) == ByteCount(other) &&
             (ByteCount(other) == 0 ||
              std::memcmp(Bytes(slot), Bytes(other), static_cast<std::size_t>(ByteCount(other))) == 0);
    case sdaiENUMERATION:
      return slot.payload.pointer == other.payload.pointer && slot.aux == other.aux;
    case sdaiSELECT: {
      const SdaiValueSlot& held = StoredSelect(slot).value;
      const SdaiValueSlot& otherHeld = StoredSelect(other).value;
      // Instances, what selects mostly hold, are told apart before the names of the holders are looked at.
      if (otherHeld.code == sdaiINSTANCE &&
          (held.code != sdaiINSTANCE || held.payload.pointer != otherHeld.payload.pointer)) {
        return false;
      }
      return Equals(held, otherHeld) && ZemSdaiNameEqual{}(SelectTypeName(slot), SelectTypeName(other));
    }
    default:  // an instance or an aggregate, by identity
      return slot.payload.pointer == other.payload.pointer;
  }
}

std::size_t Hash(const SdaiValueSlot& slot) {
  std::size_t content = 0;
  switch (slot.code) {
    case sdaiINTEGER:
      content = std::hash<std::int64_t>{}(slot.payload.integer);
      break;
    case sdaiREAL:
      content = HashReal(slot.payload.real);
      break;
    case sdaiBOOLEAN:
      content = slot.aux != 0 ? 1 : 0;
      break;
    case sdaiLOGICAL:
      content = static_cast<std::size_t>(slot.aux);
      break;
    case sdaiSTRING:
      content = HashText(Text(slot));
      break;
    case sdaiBINARY:
      content = HashBytes(Bytes(slot), ByteCount(slot));
      break;
    case sdaiENUMERATION:
      content = Mix(HashPointer(slot.payload.pointer), static_cast<std::size_t>(slot.aux));
      break;
    case sdaiSELECT:
      content = HashStoredSelect(slot);
      break;
    case sdaiINSTANCE:
    case sdaiAGGR:
      content = HashPointer(slot.payload.pointer);
      break;
    default:
      break;
  }
  return Mix(static_cast<std::size_t>(slot.code), content);
}

std::size_t Hash(const SdaiPrimitiveH& value) {
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  std::size_t content = 0;
  switch (code) {
    case sdaiINTEGER:
      content = std::hash<std::int64_t>{}(value.operator int());
      break;
    case sdaiREAL:
      content = HashReal(value.operator double());
      break;
    case sdaiBOOLEAN:
      content = value.operator const SdaiBoolean&().value() ? 1 : 0;
      break;
    case sdaiLOGICAL:
      content = static_cast<std::size_t>(value.operator const SdaiLogical&().value());
      break;
    case sdaiSTRING:
      content = HashText(value.operator const SdaiString&().View());
      break;
    case sdaiBINARY:
      content = HashBytes(value.operator const SdaiBinary&());
      break;
    case sdaiENUMERATION: {
      const SdaiEnum& enumeration = value;
      content = Mix(HashPointer(enumeration.Type()), static_cast<std::size_t>(static_cast<int>(enumeration)));
      break;
    }
    case sdaiSELECT:
      content = HashSelect(value.operator const SdaiSelectH&());
      break;
    case sdaiINSTANCE:
      content = HashPointer(value.operator SdaiAppInstance*());
      break;
    case sdaiAGGR:
      content = HashPointer(value.operator SdaiAggrInstance*());
      break;
    default:
      break;
  }
  // An empty handle matches an unset slot (code 0).
  return Mix(static_cast<std::size_t>(code == sdaiNO_VALUE ? 0 : code), content);
}

}  // namespace ZemSdaiSlot
