#pragma once
// Reading the values that instances and value aggregates keep in their 16-byte slots (SdaiValueSlot), so that
// rolling copies no value out of the model. A slot's code is the value type code of what it holds: integers and
// reals are in the payload, Booleans and logicals in `aux`, an enumeration keeps its type in the payload pointer and
// its position in `aux`, an instance or an aggregate is the payload pointer, strings and binaries are blocks of
// bytes read through the runtime's slot accessors, and a select is a stored select that the slot owns, read through
// ZemSdaiSlot::StoredSelect and SelectTypeName.

#include <cstdint>
#include <span>
#include <string_view>

#include "ZemSdai.h"

namespace ZemSdaiRollSlots {

inline int Integer(const SdaiValueSlot& slot) { return static_cast<int>(slot.payload.integer); }
inline double Real(const SdaiValueSlot& slot) { return slot.payload.real; }
inline bool Boolean(const SdaiValueSlot& slot) { return slot.aux != 0; }
inline SdaiLogical Logical(const SdaiValueSlot& slot) { return SdaiLogical(static_cast<int>(slot.aux)); }
inline std::string_view String(const SdaiValueSlot& slot) { return ZemSdaiSlot::Text(slot); }
inline std::span<const std::uint8_t> Binary(const SdaiValueSlot& slot) {
  return {ZemSdaiSlot::Bytes(slot), static_cast<std::size_t>(ZemSdaiSlot::ByteCount(slot))};
}
inline int EnumerationPosition(const SdaiValueSlot& slot) { return slot.aux; }
inline SdaiAppInstance* Instance(const SdaiValueSlot& slot) { return static_cast<SdaiAppInstance*>(slot.payload.pointer); }
inline SdaiAggrInstance* Aggregate(const SdaiValueSlot& slot) {
  return static_cast<SdaiAggrInstance*>(slot.payload.pointer);
}

}  // namespace ZemSdaiRollSlots
