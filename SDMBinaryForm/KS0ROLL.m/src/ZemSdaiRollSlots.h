#pragma once
// Reading the values that instances and value aggregates keep in their 16-byte slots (SdaiValueSlot), so that
// rolling copies no value out of the model. A slot's code is the value type code of what it holds: integers and
// reals are in the payload, Booleans and logicals in `aux`, an enumeration keeps its type in the payload pointer and
// its position in `aux`, an instance or an aggregate is the payload pointer, and strings, binaries and selects are
// heap objects of their own types that the slot owns.

#include "ZemSdai.h"

namespace ZemSdaiRollSlots {

inline int Integer(const SdaiValueSlot& slot) { return static_cast<int>(slot.payload.integer); }
inline double Real(const SdaiValueSlot& slot) { return slot.payload.real; }
inline bool Boolean(const SdaiValueSlot& slot) { return slot.aux != 0; }
inline SdaiLogical Logical(const SdaiValueSlot& slot) { return SdaiLogical(static_cast<int>(slot.aux)); }
inline const SdaiString& String(const SdaiValueSlot& slot) { return *static_cast<const SdaiString*>(slot.payload.pointer); }
inline const SdaiBinary& Binary(const SdaiValueSlot& slot) { return *static_cast<const SdaiBinary*>(slot.payload.pointer); }
inline int EnumerationPosition(const SdaiValueSlot& slot) { return slot.aux; }
inline const SdaiSelectH& Select(const SdaiValueSlot& slot) {
  return *static_cast<const SdaiSelectH*>(slot.payload.pointer);
}
inline SdaiAppInstance* Instance(const SdaiValueSlot& slot) { return static_cast<SdaiAppInstance*>(slot.payload.pointer); }
inline SdaiAggrInstance* Aggregate(const SdaiValueSlot& slot) {
  return static_cast<SdaiAggrInstance*>(slot.payload.pointer);
}

}  // namespace ZemSdaiRollSlots
