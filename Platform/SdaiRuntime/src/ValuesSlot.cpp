// The 16-byte value slot: storing, loading and releasing values, and comparing stored values with handles.
//
// Slot contents by code:
//   0 unset            1 integer: payload.integer   2 real: payload.real
//   3 Boolean: aux 0/1 4 logical: aux 0 false, 1 true, 2 unknown
//   5 string, 6 binary, 8 select: payload.pointer to a heap object the slot owns
//   7 enumeration: payload.pointer the enumeration type, aux the position
//   9 instance: payload.pointer, referenced only
//   10 aggregate: payload.pointer to a value aggregate the slot owns, whose Owner() is the slot (null: a set value
//      without an aggregate)

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "SdaiAggregates.h"
#include "SdaiValues.h"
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
}

// Releases what the slot owns and unsets it.
void Release(SdaiValueSlot& slot) {
  switch (slot.code) {
    case sdaiSTRING:
      delete Held<SdaiString>(slot);
      break;
    case sdaiBINARY:
      delete Held<SdaiBinary>(slot);
      break;
    case sdaiSELECT:
      delete Held<SdaiSelectH>(slot);
      break;
    case sdaiAGGR:
      if (SdaiAggrInstance* aggregate = ZemSdaiSlot::HeldAggregate(slot)) {
        ZemSdaiOwnerLink::Set(*aggregate, nullptr);
        delete aggregate;
      }
      break;
    default:
      break;
  }
  Unset(slot);
}

// Stores a heap copy of `value`, reusing the slot's object when it already holds one of that kind.
template <typename T>
void StoreOwned(SdaiValueSlot& slot, std::int8_t code, const T& value) {
  if (slot.code == code) {
    *Held<T>(slot) = value;
    return;
  }
  auto copy = std::make_unique<T>(value);
  Release(slot);
  slot.payload.pointer = copy.release();
  slot.code = code;
}

bool AssignAggregate(SdaiValueSlot& slot, SdaiAggrInstance* aggregate) {
  if (aggregate == nullptr) {
    Release(slot);
    slot.code = sdaiAGGR;
    return true;
  }
  if (aggregate->Owner() == &slot) return true;
  // A collection (model set, string set...) is not a value and is never owned by a slot.
  if (aggregate->Owner() != nullptr || dynamic_cast<ZemSdaiValueAggr*>(aggregate) == nullptr) return false;
  Release(slot);
  slot.payload.pointer = aggregate;
  slot.code = sdaiAGGR;
  ZemSdaiOwnerLink::Set(*aggregate, &slot);
  return true;
}

std::size_t Mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t HashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::size_t HashBytes(const SdaiBinary& binary) {
  return HashText(std::string_view(reinterpret_cast<const char*>(binary.data()),
                                   static_cast<std::size_t>(binary.length())));
}

std::size_t HashReal(double real) {
  // 0.0 and -0.0 are equal, so they must hash alike.
  return std::hash<std::uint64_t>{}(real == 0.0 ? 0 : std::bit_cast<std::uint64_t>(real));
}

std::size_t HashPointer(const void* pointer) { return std::hash<const void*>{}(pointer); }

std::size_t HashSelect(const SdaiSelectH& select) {
  std::string upper(select.UnderlyingTypeName().View());
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Mix(HashText(upper), ZemSdaiSlot::Hash(select.getValue()));
}

}  // namespace

namespace ZemSdaiSlot {

bool AssignOwned(SdaiValueSlot& slot, const SdaiPrimitiveH& value) {
  switch (value.UnderlyingTypeCode()) {
    case sdaiSTRING:
      StoreOwned<SdaiString>(slot, sdaiSTRING, value);
      return true;
    case sdaiBINARY:
      StoreOwned<SdaiBinary>(slot, sdaiBINARY, value);
      return true;
    case sdaiSELECT:
      StoreOwned<SdaiSelectH>(slot, sdaiSELECT, value);
      return true;
    case sdaiAGGR:
      return AssignAggregate(slot, value);
    default:
      // A simple value over an owned payload: release it, then store as for any simple value.
      Release(slot);
      return Assign(slot, value);
  }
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
      return SdaiPrimitiveH(*Held<const SdaiString>(slot));
    case sdaiBINARY:
      return SdaiPrimitiveH(*Held<const SdaiBinary>(slot));
    case sdaiENUMERATION:
      return SdaiPrimitiveH(SdaiEnum(Held<const SdaiEnumerationType>(slot), slot.aux));
    case sdaiSELECT:
      return SdaiPrimitiveH(*Held<const SdaiSelectH>(slot));
    case sdaiINSTANCE:
      return SdaiPrimitiveH(Held<SdaiAppInstance>(slot));
    case sdaiAGGR:
      return SdaiPrimitiveH(HeldAggregate(slot));
    default:
      return SdaiPrimitiveH();
  }
}

void Clear(SdaiValueSlot& slot) { Release(slot); }

SdaiAggrInstance* CreateAggregate(SdaiValueSlot& slot, const SdaiAggrType* type) {
  std::unique_ptr<SdaiAggrInstance> aggregate(SdaiAggrInstance::Create(type));
  if (aggregate == nullptr) return nullptr;
  Release(slot);
  slot.payload.pointer = aggregate.get();
  slot.code = sdaiAGGR;
  ZemSdaiOwnerLink::Set(*aggregate, &slot);
  return aggregate.release();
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
      return *Held<const SdaiString>(slot) == value.operator const SdaiString&();
    case sdaiBINARY:
      return *Held<const SdaiBinary>(slot) == value.operator const SdaiBinary&();
    case sdaiENUMERATION: {
      const SdaiEnum& enumeration = value;
      return Held<const SdaiEnumerationType>(slot) == enumeration.Type() && slot.aux == static_cast<int>(enumeration);
    }
    case sdaiSELECT:
      return *Held<const SdaiSelectH>(slot) == value.operator const SdaiSelectH&();
    case sdaiINSTANCE:
      return Held<SdaiAppInstance>(slot) == value.operator SdaiAppInstance*();
    case sdaiAGGR:
      return HeldAggregate(slot) == value.operator SdaiAggrInstance*();
    default:
      return false;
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
      content = HashText(Held<const SdaiString>(slot)->View());
      break;
    case sdaiBINARY:
      content = HashBytes(*Held<const SdaiBinary>(slot));
      break;
    case sdaiENUMERATION:
      content = Mix(HashPointer(slot.payload.pointer), static_cast<std::size_t>(slot.aux));
      break;
    case sdaiSELECT:
      content = HashSelect(*Held<const SdaiSelectH>(slot));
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
