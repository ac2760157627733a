// Reading select values back into a model: into the select that an attribute's slot or an aggregate's member slot
// holds, or into a select handle.
//
//   select value  first byte: 23..31 a plain value, 34 an entity reference, 33 + type name + enumeration value,
//                 35 + type name + nested select value, 36 a select holding nothing; 32 + type name (a select
//                 holding an aggregate) is refused; from format version 4, 37 + type name + a plain value (23..31)
//                 held through that defined type
//
// The markers and type names before the value, its opening, mostly repeat: what reading an opening made is kept for
// the restoration (ZemSdaiRollSelectOpenings), and the same bytes after it take that.

#include <array>
#include <cstring>
#include <new>
#include <span>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"
#include "ZemSdaiRollRestoration.h"

using namespace ZemSdaiRollFormat;
namespace Message = ZemSdaiRollMessage;

namespace {

bool HoldsNoInstance(const SdaiPrimitiveH& value) {
  return value.UnderlyingTypeCode() == sdaiINSTANCE && static_cast<SdaiAppInstance*>(value) == nullptr;
}

// Makes `slot` hold a new empty select of `type` that it owns, as ZemSdaiSlot::CreateSelect does: for a slot that
// holds nothing, with the block taken inline from `room` (of the arena `arena`) when it holds it.
ZemSdaiStoredSelect& NewSelect(SdaiValueSlot& slot, const SdaiSelectType* type, ZemSdaiArenaRoom* room,
                               ZemSdaiArena* arena) {
  if (slot.code == 0 && room != nullptr) {
    if (void* block = room->Take(sizeof(ZemSdaiStoredSelect))) {
      // Its bytes, written a word at a time: the type, then the value slot, unset (all zero bytes). Made in place,
      // it would be cleared by a string store.
      const auto word = reinterpret_cast<std::uintptr_t>(type);
      const std::uint64_t unset = 0;
      std::memcpy(block, &word, sizeof word);
      std::memcpy(static_cast<std::byte*>(block) + 8, &unset, sizeof unset);
      std::memcpy(static_cast<std::byte*>(block) + 16, &unset, sizeof unset);
      slot.payload.pointer = block;
      slot.aux = 0;
      slot.code = sdaiSELECT;
      slot.flags = ZemSdaiSlot::kInArena;
      slot.spare = 0;
      return *std::launder(static_cast<ZemSdaiStoredSelect*>(block));
    }
  }
  return *ZemSdaiSlot::CreateSelect(slot, type, arena);
}

}  // namespace

// The type behind the defined type `name` of the destination model's schema, or null; `named`, when given, receives
// the schema's named type of that name (null: none). During a restoration the names are remembered: select values
// name a handful of defined types (enumerations, measures and the selects of a measure or a value) again and again.
const SdaiAbstractType* ZemSdaiRollArea::NamedFinalType(std::string_view name, const SdaiNamedType** named) {
  if (restoration_ != nullptr) {
    if (const ZemSdaiRollTypeNames::Known* known = restoration_->typeByName.Find(name)) {
      if (named != nullptr) *named = known->named;
      return known->finalType;
    }
  }
  SdaiSchema* schema = model_ != nullptr ? model_->Underlying_schema() : nullptr;
  SdaiNamedType* found = schema != nullptr ? schema->Type(name) : nullptr;
  const SdaiAbstractType* type = found != nullptr && found->Kind() == ZemSdaiTypeKind::Defined
                                     ? static_cast<SdaiDefinedType*>(found)->GetFinalType()
                                     : nullptr;
  if (restoration_ != nullptr) {
    restoration_->typeByName.Keep(name, false, found, type);
    restoration_->typeNamesLookedUp.push_back({std::string(name), nullptr, found, type});
  }
  if (named != nullptr) *named = found;
  return type;
}

// The type named after the select marker at the read position, read with its name, when it is of `kind`; null after
// a failure raised with `refusal` and the name. A name that cannot be read stays empty, and names no type.
const SdaiAbstractType* ZemSdaiRollArea::MarkedType(ZemSdaiTypeKind kind, std::string_view refusal) {
  ++readPosition_;
  std::string_view name;
  ReadText(name);
  const SdaiAbstractType* type = NamedFinalType(name, nullptr);
  if (type == nullptr || type->Kind() != kind || header_->invalid != 0) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, refusal, name);
    return nullptr;
  }
  return type;
}

// Reads a select value into the stored select that `target` holds (new, holding nothing), its nested selects and
// strings in `arena`. On a failure the select may hold part of what was read: the caller clears it.
void ZemSdaiRollArea::ReadSelect(SdaiValueSlot& target, ZemSdaiArena* arena, Created& created) {
  if (failureFlag_ != 0) return;
  // The slot of the select read into: the target, then the value slot of each nested select made on the way down.
  SdaiValueSlot* current = &target;
  for (int depth = 0;; ++depth) {
    std::uint8_t tag = 0;
    if (!ReadCursor().Peek(tag)) {
      Fail(__LINE__, Message::kCorrupted);
      return;
    }
    switch (tag) {
      case kEmptySelect:
        // Written for a select that holds nothing: it reads back as one.
        ++readPosition_;
        return;
      case kEnumeration: {
        const SdaiAbstractType* type = MarkedType(ZemSdaiTypeKind::Enumeration, Message::kEnumOfType);
        if (type == nullptr) return;
        // The value of the enumeration type, as CreateEnum makes it, on the stack.
        SdaiEnum value(static_cast<const SdaiEnumerationType*>(type), 0);
        *this >> value;
        ZemSdaiSlot::SetSelectValue(ZemSdaiSlot::StoredSelect(*current), SdaiPrimitiveH(value), arena);
        return;
      }
      case kNestedSelect: {
        const SdaiAbstractType* type = MarkedType(ZemSdaiTypeKind::Select, Message::kSelectOfType);
        if (type == nullptr) return;
        if (depth + 1 >= kMaxSelectNesting) {
          Fail(__LINE__, Message::kCorrupted);
          return;
        }
        SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(*current).value;
        ZemSdaiSlot::CreateSelect(held, static_cast<const SdaiSelectType*>(type), arena);
        current = &held;
        continue;
      }
      case kSelectAggregate: {
        ++readPosition_;
        std::string_view name;
        ReadText(name);  // a name that cannot be read stays empty, and names no type
        failureFlag_ = 1;
        Message::Raise(__LINE__, sdaiSY_ERR, Message::kSelectOfAggregate, name);
        return;
      }
      case kTypedValue:
        ReadTypedValue(*current, arena, created);
        return;
      case kInteger:
      case kReal:
      case kString:
      case kBinary:
      case kFalse:
      case kTrue:
      case kUnknown:
      case kLogicalFalse:
      case kLogicalTrue:
      case kReference:
        ReadSelectPlainValue(ZemSdaiSlot::StoredSelect(*current), tag, arena, created);
        return;
      default:
        Fail(__LINE__, Message::kSelectValue);
        return;
    }
  }
}

// A plain value or a reference, held by `select`: strings and binaries are copied once, from where they lie in the
// block. A reference to no instance leaves the select empty; a value that cannot be read leaves the empty value of
// its kind in it.
void ZemSdaiRollArea::ReadSelectPlainValue(ZemSdaiStoredSelect& select, std::uint8_t tag, ZemSdaiArena* arena,
                                           Created& created) {
  // A real, an integer, a Boolean, a logical and a reference, the most of what selects hold beside strings, go
  // straight into the value slot, which is unset: the select was made just now.
  const std::int32_t position = readPosition_;
  const std::int32_t left = ReadLimit() - position;
  SdaiValueSlot& held = select.value;
  if (failureFlag_ == 0 && position >= 0 && held.code == 0) {
    if (tag == kReal && left >= 9) {
      held.payload.real = LoadReal(buffer_ + position + 1, Reversed());
      held.code = sdaiREAL;
      readPosition_ = position + 9;
      return;
    }
    if (tag == kInteger && left >= 5) {
      held.payload.integer = LoadNumber(buffer_ + position + 1, Reversed());
      held.code = sdaiINTEGER;
      readPosition_ = position + 5;
      return;
    }
    if (tag >= kFalse && tag <= kLogicalTrue && left >= 1) {
      if (tag <= kTrue) {
        held.aux = tag == kTrue ? 1 : 0;
        held.code = sdaiBOOLEAN;
      } else {
        held.aux = tag == kLogicalTrue ? SdaiLogical::True : tag == kLogicalFalse ? SdaiLogical::False : SdaiLogical::Unknown;
        held.code = sdaiLOGICAL;
      }
      readPosition_ = position + 1;
      return;
    }
    if (tag == kReference && left >= 5) {
      readPosition_ = position + 5;
      if (SdaiAppInstance* instance = ResolveReference(LoadToken(buffer_ + position + 1), created)) {
        held.payload.pointer = instance;
        held.code = sdaiINSTANCE;
      }
      return;
    }
    if (tag == kString && left >= 5) {
      // Checked where it lies in the block and copied once, as ZemSdaiSlot::AssignText stores it in an unset slot:
      // a short one into the value slot itself, any other into the arena, inline while its room holds it. Bytes
      // that fail a check take the decoder below, which refuses them.
      const std::int32_t length = LoadNumber(buffer_ + position + 1, Reversed());
      const std::string_view text =
          length >= 1 && length <= left - 5
              ? std::string_view(reinterpret_cast<const char*>(buffer_ + position + 5), static_cast<std::size_t>(length - 1))
              : std::string_view();
      if (text.data() != nullptr && IsValidText(text)) {
        const std::size_t size = text.size();
        ZemSdaiArenaRoom* room = nullptr;
        if (size <= static_cast<std::size_t>(ZemSdaiSlot::kInSlotBytes)) {
          char bytes[ZemSdaiSlot::kInSlotBytes] = {};
          ZemSdaiRollEncoding::CopyBytes(reinterpret_cast<std::uint8_t*>(bytes), text.data(), size);
          std::memcpy(static_cast<void*>(&held), bytes, sizeof bytes);
          held.code = sdaiSTRING;
          held.flags = ZemSdaiSlot::kInSlot;
          held.spare = static_cast<std::uint16_t>(size);
        } else if (auto* block = arena != nullptr && (room = ArenaRoom()) != nullptr
                                     ? static_cast<std::uint8_t*>(room->Take(size + 1))
                                     : nullptr) {
          ZemSdaiRollEncoding::CopyBytes(block, text.data(), size);
          block[size] = 0;
          held.payload.pointer = block;
          held.aux = static_cast<std::int32_t>(size);
          held.code = sdaiSTRING;
          held.flags = ZemSdaiSlot::kInArena;
        } else {
          ZemSdaiSlot::AssignText(held, text, arena);
        }
        readPosition_ = position + 5 + length;
        return;
      }
    }
  }
  ReadSelectOtherValue(select, tag, arena, created);
}

// ReadSelectPlainValue for a value that its inline ways do not take: read by the decoders, which refuse what they
// do not read.
[[gnu::noinline]] void ZemSdaiRollArea::ReadSelectOtherValue(ZemSdaiStoredSelect& select, std::uint8_t tag,
                                                             ZemSdaiArena* arena, Created& created) {
  const SdaiPrimitiveType kind = KindOfPlainTag(tag);
  if (kind == sdaiSTRING) {
    std::string_view text;
    ReadText(text);
    ZemSdaiSlot::AssignText(select.value, text, arena);
    return;
  }
  if (kind == sdaiBINARY) {
    std::span<const std::uint8_t> bytes;
    ReadBytes(bytes);
    ZemSdaiSlot::AssignBytes(select.value, bytes.data(), static_cast<int>(bytes.size()), arena);
    return;
  }
  SdaiPrimitiveH value;
  ReadValue(kind, nullptr, nullptr, value, created);
  if (!HoldsNoInstance(value)) ZemSdaiSlot::SetSelectValue(select, value, arena);
}

// The defined type must be one of the destination schema's, and the value one of the plain kinds: a select holds a
// reference, an enumeration or a nested select without this marker.
void ZemSdaiRollArea::ReadTypedValue(SdaiValueSlot& select, ZemSdaiArena* arena, Created& created) {
  if (header_->formatVersion < kTypedSelectFormatVersion) {
    Fail(__LINE__, Message::kSelectValue);
    return;
  }
  ++readPosition_;
  std::string_view name;
  if (!ReadText(name)) return;
  const SdaiNamedType* named = nullptr;
  NamedFinalType(name, &named);
  if (named == nullptr || named->Kind() != ZemSdaiTypeKind::Defined) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kValueOfType, name);
    return;
  }
  std::uint8_t tag = 0;
  if (!ReadCursor().Peek(tag) || !IsTypedValueTag(tag)) {
    Fail(__LINE__, Message::kSelectValue);
    return;
  }
  // Named first: a name that no defined type has byte for byte makes the select's block larger.
  ZemSdaiSlot::SetSelectHolder(select, name, named, arena);
  ReadSelectPlainValue(ZemSdaiSlot::StoredSelect(select), tag, arena, created);
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiSelectH& value) {
  Created created;
  ReadSelectValue(value, created);
  if (created.instance != nullptr) RestoreOnFrames(created);
  return *this;
}

// Reads a select value into `select` (of its own type), through a stored select on the heap. After a failure it
// holds the plain value read at its own level, if any, and nothing when the failure was in a nested select.
void ZemSdaiRollArea::ReadSelectValue(SdaiSelectH& select, Created& created) {
  if (failureFlag_ != 0) return;
  const std::int32_t position = readPosition_;
  if (position >= 0 && position < ReadLimit() && KindOfPlainTag(buffer_[position]) != sdaiNO_VALUE) {
    // A plain value or a reference of the select's own, read as into the value slot of a stored select, which it
    // would hold by no defined type: the select takes it as loaded from there.
    ZemSdaiStoredSelect held{select.Type(), {}};
    ReadSelectPlainValue(held, buffer_[position], nullptr, created);
    select.set(ZemSdaiSlot::Load(held.value));
    ZemSdaiSlot::Clear(held.value);
    return;
  }
  SdaiValueSlot stored;
  ZemSdaiSlot::CreateSelect(stored, select.Type());
  ReadSelect(stored, nullptr, created);
  if (failureFlag_ != 0 && ZemSdaiSlot::StoredSelect(stored).value.code == sdaiSELECT) {
    select.nullify();
  } else {
    select = ZemSdaiSlot::LoadSelect(stored);
  }
  ZemSdaiSlot::Clear(stored);
}

// ---- selects of attributes and member slots

// Reads a select value into a new select that `slot` (unset, or a member slot just appended) holds, which the slot
// keeps when the select's choices admit what it holds. Otherwise the slot is cleared again: when the select holds
// nothing, when reading failed, and when the select holds an instance made now or a select of its own type; in the
// last two cases `value` is the select read, which the caller assigns once that instance is restored, or through
// the runtime's own check. With `keepPending` the slot keeps the select that holds an instance made now (kPending,
// `value` untouched): the caller settles it by SettleRead once that instance is restored. A value whose opening was read and admitted before under the same select type takes
// what that reading made (ZemSdaiRollSelectOpenings).
ZemSdaiRollArea::SelectRead ZemSdaiRollArea::ReadSelectInto(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot,
                                                           Created& created, SdaiPrimitiveH& value, bool keepPending) {
  const auto* type = static_cast<const SdaiSelectType*>(item.finalType);
  ZemSdaiArena* arena = Arena();
  const std::int32_t start = readPosition_;
  std::int32_t opened = -1;  // where the value after the opening lies (-1: no opening)
  std::uint8_t last = 0;
  int markers = 0;
  const std::int32_t limit = ReadLimit();
  if (failureFlag_ == 0 && start >= 0 && start < limit) {
    const std::uint8_t tag = buffer_[start];
    if (KindOfPlainTag(tag) != sdaiNO_VALUE) {
      if (tag == kReference && limit - start >= 5 && slot.code == 0) {
        // A reference to an instance restored before, of the entity that the select type admitted last: nothing to
        // check, and nothing that the reading below could refuse.
        const std::uint32_t token = LoadToken(buffer_ + start + 1);
        const std::int32_t entry = token != 0 ? restoration_->entries.Find(token) : 0;
        SdaiAppInstance* instance =
            entry != 0 && instanceSlots_ != nullptr ? instanceSlots_[static_cast<std::size_t>(entry - 1)] : nullptr;
        if (instance != nullptr && restoration_->selectOpenings.AdmittedEntity(type) == instance->GetEntity()) {
          SdaiValueSlot& held = NewSelect(slot, type, ArenaRoom(), arena).value;
          held.payload.pointer = instance;
          held.code = sdaiINSTANCE;
          readPosition_ = start + 5;
          return SelectRead::kStored;
        }
      }
      // A plain value or a reference of the select's own, as ReadSelect reads it.
      ReadSelectPlainValue(NewSelect(slot, type, ArenaRoom(), arena), tag, arena, created);
      return SettleRead(type, slot, arena, created, value, false, keepPending);
    }
    if (header_->invalid == 0) {
      ZemSdaiRollSelectOpenings& openings = restoration_->selectOpenings;
      const std::int32_t reading = OpeningReading();
      std::int32_t position = 0;
      const ZemSdaiRollSelectOpenings::Known* known =
          openings.Recent(type, buffer_ + start, static_cast<std::size_t>(limit - start), reading);
      if (known != nullptr && !KnownValueFits(*known, start + static_cast<std::int32_t>(known->bytes.size()), position)) {
        known = nullptr;
      }
      if (known != nullptr) {
        opened = start + static_cast<std::int32_t>(known->bytes.size());
      } else {
        opened = SelectOpening(start, last, markers);
        if (opened >= 0) {
          known = openings.Find(type, buffer_ + start, static_cast<std::size_t>(opened - start), reading);
          if (known != nullptr && !KnownValueFits(*known, opened, position)) known = nullptr;
          if (known != nullptr) openings.MakeRecent(known);
        }
      }
      if (known != nullptr) {
        const bool reference = ReadKnownSelect(*known, slot, arena, opened, position, created);
        if (!reference && failureFlag_ == 0 && ZemSdaiSlot::StoredSelect(slot).value.IsSet()) return SelectRead::kStored;
        return SettleRead(type, slot, arena, created, value, !reference, keepPending);
      }
    }
  }
  ZemSdaiSlot::CreateSelect(slot, type, arena);
  ReadSelect(slot, arena, created);
  const SelectRead outcome = SettleRead(type, slot, arena, created, value, false, keepPending);
  if (outcome == SelectRead::kStored && opened >= 0) KeepOpening(type, slot, start, opened, last, markers);
  return outcome;
}

// The select that attribute `item` of `self` was read into holds a reference to the instance made now, `made`: the
// select waits in a slot of its own while that instance is restored (the attribute is unset meanwhile, as for a
// value that waits by handle), and the attribute takes it as it was read once the runtime's check admits what it
// holds. Any other is given by handle, which raises what the runtime finds. False when the record's reading ends.
bool ZemSdaiRollArea::RestorePendingSelect(const Created& self, const ZemSdaiRollPlanItem& item, const Created& made) {
  SdaiValueSlot& slot = self.instance->Slots()[item.slot];
  SdaiValueSlot own = slot;  // a stored select: nothing points back to the slot that holds it
  slot = SdaiValueSlot{};
  ZemSdaiArena* const arena = Arena();
  if (!RestoreMadeNow(made)) {
    ZemSdaiSlot::Clear(own, arena);
    return false;
  }
  const auto* type = static_cast<const SdaiSelectType*>(item.finalType);
  const SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(own).value;
  const bool admitted = held.code == sdaiINSTANCE ? AdmitsInstance(type, held)
                        : held.code == sdaiSELECT && ZemSdaiSlot::StoredSelect(held).type != type
                            ? SelectAdmits(type, held)
                            : false;
  if (admitted && slot.code == 0) {
    slot = own;
    return true;
  }
  const SdaiPrimitiveH value = ZemSdaiSlot::Load(own);
  ZemSdaiSlot::Clear(own, arena);
  return AssignValue(*self.instance, item, value);
}

// The outcome of a select value just read into the select that `slot` holds, under `type`, as ReadSelectInto tells
// it; the slot is cleared for any but kStored, and kept for kPending with `keepPending`. `admitted`: the runtime's
// check is known to admit what it holds.
ZemSdaiRollArea::SelectRead ZemSdaiRollArea::SettleRead(const SdaiSelectType* type, SdaiValueSlot& slot,
                                                       ZemSdaiArena* arena, const Created& created,
                                                       SdaiPrimitiveH& value, bool admitted, bool keepPending) {
  SelectRead outcome = SelectRead::kStored;
  const SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(slot).value;
  if (failureFlag_ != 0) {
    outcome = SelectRead::kFailed;
  } else if (created.instance != nullptr) {
    if (keepPending) return SelectRead::kPending;
    value = ZemSdaiSlot::Load(slot);
    outcome = SelectRead::kPending;
  } else if (!held.IsSet()) {
    outcome = SelectRead::kAbsent;
  } else if (admitted) {
    return SelectRead::kStored;
  } else if (held.code == sdaiINSTANCE) {
    if (!AdmitsInstance(type, held)) outcome = SelectRead::kRefused;
  } else if (held.code == sdaiSELECT && ZemSdaiSlot::StoredSelect(held).type == type) {
    value = ZemSdaiSlot::Load(slot);
    outcome = SelectRead::kByHandle;
  } else if (!SelectAdmits(type, held)) {
    outcome = SelectRead::kRefused;
  }
  if (outcome != SelectRead::kStored) ZemSdaiSlot::Clear(slot, arena);
  return outcome;
}

// The runtime's check of the instance that `held`, the value slot of a stored select of `type`, holds directly: the
// entity admitted last under the select type needs no check.
bool ZemSdaiRollArea::AdmitsInstance(const SdaiSelectType* type, const SdaiValueSlot& held) {
  const SdaiEntity* entity = static_cast<const SdaiAppInstance*>(held.payload.pointer)->GetEntity();
  ZemSdaiRollSelectOpenings& openings = restoration_->selectOpenings;
  if (openings.AdmittedEntity(type) == entity) return true;
  if (!SelectAdmits(type, held)) return false;
  openings.KeepAdmittedEntity(type, entity);
  return true;
}

// The end of the opening of the select value at `start`: its nested select markers (35) with their type names, up
// to a value of its own, or to the marker of a typed value (37) or an enumeration value (33) and its name; `last`
// receives the last marker, `markers` the count of nested select markers. -1 when the value has no opening, or one
// of more nested selects than are kept, or one that the bytes left do not hold with at least a tag after it. Only
// the sizes are read: the bytes are compared with openings read before, or read as any select value.
std::int32_t ZemSdaiRollArea::SelectOpening(std::int32_t start, std::uint8_t& last, int& markers) const {
  const std::int32_t limit = ReadLimit();
  std::int32_t at = start;
  for (int level = 0;; ++level) {
    if (at < 0 || at >= limit) return -1;
    const std::uint8_t tag = buffer_[at];
    if (tag != kNestedSelect && tag != kTypedValue && tag != kEnumeration) {
      if (level == 0) return -1;
      last = kNestedSelect;
      markers = level;
      break;
    }
    if (level == ZemSdaiRollSelectOpenings::kMostLevels) return -1;
    // The marker, the name's string tag and length, and at least its closing zero byte.
    if (limit - at < 7 || buffer_[at + 1] != kString) return -1;
    const std::int32_t length = LoadNumber(buffer_ + at + 2, Reversed());
    if (length < 1 || length >= limit - at - 6) return -1;
    at += 6 + length;
    if (tag != kNestedSelect) {
      last = tag;
      markers = level;
      break;
    }
  }
  return at - start >= 8 && at < limit ? at : -1;
}

// What tells the readings of one opening's bytes apart: the format version and the byte order.
std::int32_t ZemSdaiRollArea::OpeningReading() const {
  return header_->formatVersion * 2 + (Reversed() ? 1 : 0);
}

// Whether the value at `at`, after an opening known as `known`, is one that was admitted after it; an enumeration
// value's position, within its type's, goes to `position`.
bool ZemSdaiRollArea::KnownValueFits(const ZemSdaiRollSelectOpenings::Known& known, std::int32_t at,
                                     std::int32_t& position) const {
  const std::uint8_t tag = buffer_[at];  // before the limit: the opening was found with a byte after it
  if (tag < kInteger || tag > kTypedValue || (known.admitted >> (tag - kInteger) & 1) == 0) return false;
  if (known.last != kEnumeration) return true;
  if (ReadLimit() - at < 5) return false;
  position = LoadNumber(buffer_ + at + 1, Reversed());
  return position >= 1 && position <= known.enumerators;
}

// Reads the select value at `at` (that KnownValueFits), after an opening known as `known`, into `slot` as the
// reading of the opening did. True when it holds a reference, whose instance the runtime's check is still to
// admit; any other value that it reads is one that was admitted after the opening.
bool ZemSdaiRollArea::ReadKnownSelect(const ZemSdaiRollSelectOpenings::Known& known, SdaiValueSlot& slot,
                                      ZemSdaiArena* arena, std::int32_t at, std::int32_t position, Created& created) {
  // The selects, as ZemSdaiSlot::CreateSelects makes them: inline while the room of the arena holds them all.
  const int count = known.levels + 1;
  SdaiValueSlot* holding = &slot;  // then the slot that holds the innermost select
  ZemSdaiArenaRoom* room = slot.code == 0 ? ArenaRoom() : nullptr;
  if (room != nullptr && room->free >= static_cast<std::size_t>(count) * sizeof(ZemSdaiStoredSelect)) {
    for (int level = 0;; ++level) {
      ZemSdaiStoredSelect& made = NewSelect(*holding, known.chain[static_cast<std::size_t>(level)], room, arena);
      if (level + 1 == count) break;
      holding = &made.value;
    }
  } else {
    holding = &ZemSdaiSlot::CreateSelects(slot, known.chain.data(), count, arena);
  }
  SdaiValueSlot& innermost = *holding;
  SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(innermost).value;
  if (known.last == kEnumeration) {
    // As the enumeration value read would be stored in the new select's value slot.
    held.payload.pointer = const_cast<SdaiEnumerationType*>(known.enumeration);
    held.aux = position;
    held.code = sdaiENUMERATION;
    readPosition_ = at + 5;
    return false;
  }
  // A typed value's holder, a choice of the innermost select, by its number (the select's block has no tail).
  if (known.last == kTypedValue) innermost.spare = known.holder;
  readPosition_ = at;
  const std::uint8_t tag = buffer_[at];
  ReadSelectPlainValue(ZemSdaiSlot::StoredSelect(innermost), tag, arena, created);
  return tag == kReference;
}

// Keeps what reading the opening from `start` to `end` made in `slot` under `type`, which admitted the value after
// it: the select types nested, and the holder's number or the enumeration type, when the selects' blocks hold no
// name or holder of their own after them.
void ZemSdaiRollArea::KeepOpening(const SdaiSelectType* type, const SdaiValueSlot& slot, std::int32_t start,
                                  std::int32_t end, std::uint8_t last, int markers) {
  const std::uint8_t tag = buffer_[end];
  ZemSdaiRollSelectOpenings& openings = restoration_->selectOpenings;
  const auto size = static_cast<std::size_t>(end - start);
  const std::int32_t reading = OpeningReading();
  // A reference after nested selects is kept too: its instance is checked each time.
  const bool reference = tag == kReference && last == kNestedSelect;
  if (last == kEnumeration ? tag != kEnumeration : !IsTypedValueTag(tag) && !reference) return;
  const auto bit = static_cast<std::uint16_t>(1u << (tag - kInteger));
  if (const ZemSdaiRollSelectOpenings::Known* known = openings.Find(type, buffer_ + start, size, reading)) {
    const_cast<ZemSdaiRollSelectOpenings::Known*>(known)->admitted |= bit;
    openings.MakeRecent(known);
    return;
  }
  std::array<const SdaiSelectType*, ZemSdaiRollSelectOpenings::kMostLevels + 1> chain{type};
  const SdaiValueSlot* current = &slot;
  int level = 0;
  for (; ZemSdaiSlot::StoredSelect(*current).value.code == sdaiSELECT; ++level) {
    if (level >= markers || current->aux != 0 || current->spare != 0) return;
    const SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(*current).value;
    chain[static_cast<std::size_t>(level) + 1] = ZemSdaiSlot::StoredSelect(held).type;
    current = &held;
  }
  if (level != markers || current->aux != 0) return;
  const SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(*current).value;
  const SdaiEnumerationType* enumeration = nullptr;
  std::int32_t enumerators = 0;
  if (last != kEnumeration) {
    // A plain value, held through a defined type after a typed value's marker, else by the innermost select alone.
    if (held.code != KindOfPlainTag(tag) || current->spare == ZemSdaiSlot::kHolderAfter ||
        (last == kNestedSelect && current->spare != 0)) {
      return;
    }
  } else {
    enumeration = static_cast<const SdaiEnumerationType*>(held.payload.pointer);
    if (tag != kEnumeration || held.code != sdaiENUMERATION || current->spare != 0 || enumeration == nullptr) return;
    enumerators = enumeration->Elements().Size();
    if (held.aux < 1 || held.aux > enumerators) return;
  }
  ZemSdaiRollSelectOpenings::Known& known = openings.Keep(type, buffer_ + start, size, reading);
  openings.MakeRecent(&known);
  known.last = last;
  known.levels = static_cast<std::uint8_t>(level);
  known.holder = current->spare;
  known.admitted = bit;
  known.enumerators = enumerators;
  known.enumeration = enumeration;
  known.chain = chain;
}

// The runtime's check of the value `held` by a stored select of `type`, remembered by the value's shape (see
// ZemSdaiRollSelectAdmits); a value inside two selects is checked each time.
bool ZemSdaiRollArea::SelectAdmits(const SdaiSelectType* type, const SdaiValueSlot& held) {
  ZemSdaiRollSelectAdmits::Shape shape;
  shape.type = type;
  const SdaiValueSlot* value = &held;
  if (held.code == sdaiSELECT) {
    const ZemSdaiStoredSelect& inner = ZemSdaiSlot::StoredSelect(held);
    shape.inner = inner.type;
    value = &inner.value;
  }
  shape.code = value->code;
  switch (shape.code) {
    case sdaiSELECT:
      return ZemSdaiTypeAdmits(type, ZemSdaiSlot::Load(held));
    case sdaiINSTANCE: {
      const auto* instance = static_cast<const SdaiAppInstance*>(value->payload.pointer);
      shape.of = instance != nullptr ? instance->GetEntity() : nullptr;
      break;
    }
    case sdaiENUMERATION: {
      const auto* enumeration = static_cast<const SdaiEnumerationType*>(value->payload.pointer);
      if (enumeration == nullptr || value->aux < 1 || value->aux > enumeration->Elements().Size()) {
        return ZemSdaiTypeAdmits(type, ZemSdaiSlot::Load(held));
      }
      shape.of = enumeration;
      break;
    }
    default:
      break;
  }
  ZemSdaiRollSelectAdmits& admits = restoration_->selectAdmits;
  const int known = admits.Find(shape);
  if (known >= 0) return known == 1;
  const bool admitted = ZemSdaiTypeAdmits(type, ZemSdaiSlot::Load(held));
  admits.Keep(shape, admitted);
  return admitted;
}
