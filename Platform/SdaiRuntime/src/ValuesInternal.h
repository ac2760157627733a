#pragma once
// Runtime-internal helpers shared by the value and aggregate sources: the owner link between an aggregate and the
// slot that holds it, and the comparison and hashing of stored members against value handles.

#include <cstddef>
#include <string_view>

#include "SdaiAggregates.h"
#include "SdaiValues.h"

class ZemSdaiOwnerLink {
 public:
  static void Set(SdaiAggrInstance& aggregate, SdaiValueSlot* slot) { aggregate.owner_ = slot; }
};

// The parts of a select value that its stored form is made from.
class ZemSdaiSelectAccess {
 public:
  // The name given with the value, when it was given as a name.
  static const SdaiString& GivenName(const SdaiSelectH& select) { return select.typeName_; }
  static std::string_view TypeName(const SdaiSelectH& select) { return select.TypeNameView(); }
};


namespace ZemSdaiSlot {
// The aggregate a slot of code 10 holds (possibly null).
inline SdaiAggrInstance* HeldAggregate(const SdaiValueSlot& slot) {
  return static_cast<SdaiAggrInstance*>(slot.payload.pointer);
}
// Whether the slot holds a value equal to `value` (as SdaiPrimitiveH equality says), without copying it out.
bool Equals(const SdaiValueSlot& slot, const SdaiPrimitiveH& value);
// The same for the value that `other` holds, without loading it into a handle: Equals(slot, Load(other)).
bool Equals(const SdaiValueSlot& slot, const SdaiValueSlot& other);
// Hashes consistent with Equals: a slot and a handle that are equal hash alike.
std::size_t Hash(const SdaiValueSlot& slot);
std::size_t Hash(const SdaiPrimitiveH& value);
}  // namespace ZemSdaiSlot
