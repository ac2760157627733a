// Enumeration values, the value handle and its conversions, select values, and the runtime's constants.

#include <cstddef>
#include <string_view>

#include "SdaiDictionary.h"
#include "SdaiValues.h"
#include "ValuesInternal.h"

// ---- SdaiEnum

bool SdaiEnum::set(std::string_view enumeratorName) {
  // Position 0 means not found, as positions count from 1. Without a type every name is refused,
  // and a refused name leaves the current value as it was.
  const int position = type_ != nullptr ? type_->Position(enumeratorName) : 0;
  if (position == 0) return false;
  position_ = position;
  return true;
}

std::string_view SdaiEnum::Name() const {
  // With three elements, positions 1 to 3 have a name, while 0 and 4 give an empty view instead of
  // an index outside the list.
  if (type_ == nullptr || position_ < 1 || position_ > type_->Elements().Size()) return {};
  return type_->Elements()[position_].View();
}

// ---- ZemSdaiBox

template <typename T>
ZemSdaiBox<T>::ZemSdaiBox(const T& value) : value_(new T(value)) {}

// Copies the held value itself, so two boxes never share one; an empty box gives an empty box.
template <typename T>
ZemSdaiBox<T>::ZemSdaiBox(const ZemSdaiBox& other) : value_(other.value_ != nullptr ? new T(*other.value_) : nullptr) {}

template <typename T>
ZemSdaiBox<T>& ZemSdaiBox<T>::operator=(const ZemSdaiBox& other) {
  if (this != &other) {
    // The copy is made before the old value is deleted: if it throws, this box is unchanged, and
    // `other` may itself lie inside the old value, as a select can hold a handle with a further
    // box.
    T* copy = other.value_ != nullptr ? new T(*other.value_) : nullptr;
    delete value_;
    value_ = copy;
  }
  return *this;
}

template <typename T>
ZemSdaiBox<T>::~ZemSdaiBox() {
  delete value_;
}

// The member templates are defined in this source file, so other files can link only to the
// instantiation made here; a box of another type would need its own line.
template class ZemSdaiBox<SdaiSelectH>;

// ---- SdaiPrimitiveH

SdaiPrimitiveH::SdaiPrimitiveH(const SdaiSelectH& value) : value_(std::in_place_type<ZemSdaiBox<SdaiSelectH>>, value) {}

SdaiPrimitiveH::operator const SdaiString&() const {
  // The conversion returns a reference, so the fallback must outlive the call; one static object
  // serves every handle.
  static const SdaiString noString;
  return HeldOr<SdaiString>(noString);
}

SdaiPrimitiveH::operator const SdaiBinary&() const {
  static const SdaiBinary noBinary;
  return HeldOr<SdaiBinary>(noBinary);
}

SdaiPrimitiveH::operator const SdaiSelectH&() const {
  static const SdaiSelectH noSelect;
  const auto* box = std::get_if<ZemSdaiBox<SdaiSelectH>>(&value_);
  // Both a handle that holds something else and a box that is empty give the shared empty select.
  return box != nullptr && *box ? box->get() : noSelect;
}

// The type codes must agree before any value is read, so integer 1 and real 1.0 are unequal. Two
// handles without a value are equal.
bool operator==(const SdaiPrimitiveH& first, const SdaiPrimitiveH& second) {
  const SdaiPrimitiveType code = first.UnderlyingTypeCode();
  if (code != second.UnderlyingTypeCode()) return false;
  switch (code) {
    case sdaiNO_VALUE:
      return true;
    case sdaiINTEGER:
      return first.operator int() == second.operator int();
    case sdaiREAL:
      return first.operator double() == second.operator double();
    case sdaiBOOLEAN:
      return first.operator const SdaiBoolean&() == second.operator const SdaiBoolean&();
    case sdaiLOGICAL:
      return first.operator const SdaiLogical&() == second.operator const SdaiLogical&();
    case sdaiSTRING:
      return first.operator const SdaiString&() == second.operator const SdaiString&();
    case sdaiBINARY:
      return first.operator const SdaiBinary&() == second.operator const SdaiBinary&();
    case sdaiENUMERATION:
      return first.operator const SdaiEnum&() == second.operator const SdaiEnum&();
    case sdaiSELECT:
      // Recurses through the comparison of selects, which compares their inner handles in turn,
      // one level of nesting at a time.
      return first.operator const SdaiSelectH&() == second.operator const SdaiSelectH&();
    case sdaiINSTANCE:
      return first.operator SdaiAppInstance*() == second.operator SdaiAppInstance*();
    case sdaiAGGR:
      // Aggregates, like instances, are compared by address: two separate aggregates with the same
      // members are unequal.
      return first.operator SdaiAggrInstance*() == second.operator SdaiAggrInstance*();
  }
  return false;
}

// ---- SdaiSelectH

std::string_view SdaiSelectH::TypeNameView() const {
  // The holder wins over the stored name, and only when both are missing is a name derived from
  // the enumeration or nested select held. The result is empty if that type is missing or no
  // defined type defines it.
  if (holder_ != nullptr) return holder_->Name().View();
  if (!typeName_.IsEmpty()) return typeName_.View();
  const SdaiDefinedType* holder = nullptr;
  switch (value_.UnderlyingTypeCode()) {
    case sdaiENUMERATION:
      if (const SdaiEnumerationType* type = value_.operator const SdaiEnum&().Type()) holder = type->DefinedBy();
      break;
    case sdaiSELECT:
      if (const SdaiSelectType* type = value_.operator const SdaiSelectH&().Type()) holder = type->DefinedBy();
      break;
    default:
      break;
  }
  return holder != nullptr ? holder->Name().View() : std::string_view();
}

SdaiString SdaiSelectH::UnderlyingTypeName() const { return SdaiString(TypeNameView()); }

bool operator==(const SdaiSelectH& first, const SdaiSelectH& second) {
  // Equal values are not enough: integer 5 under two different type names makes two unequal
  // selects, while 5 without a name on either side compares equal.
  if (!(first.value_ == second.value_)) return false;
  // Only enumerations and nested selects have a name to derive; for the rest the explicit names decide.
  return ZemSdaiNameEqual{}(first.TypeNameView(), second.TypeNameView());
}

// ---- ZemSdaiStaticGlobalData

const SdaiLogical& ZemSdaiStaticGlobalData::THEsdaiTRUE() {
  // Built on the first call, so it can be used even while other static objects are being
  // initialised; each call returns the same object.
  static const SdaiLogical value(SdaiLogical::True);
  return value;
}

const SdaiLogical& ZemSdaiStaticGlobalData::THEsdaiFALSE() {
  static const SdaiLogical value(SdaiLogical::False);
  return value;
}

const SdaiLogical& ZemSdaiStaticGlobalData::THEsdaiUNKNOWN() {
  static const SdaiLogical value(SdaiLogical::Unknown);
  return value;
}

const SdaiPrimitiveH& ZemSdaiStaticGlobalData::TheNO_VALUE() {
  static const SdaiPrimitiveH value;
  return value;
}
