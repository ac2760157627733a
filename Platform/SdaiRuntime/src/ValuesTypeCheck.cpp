// Whether a value fits a type: the kind check of aggregate members (and of any caller that stores typed values).

#include "SdaiDictionary.h"
#include "SdaiModel.h"
#include "SdaiValues.h"

namespace {

// A schema can make selects name each other in a loop; the check stops at this depth of nested selects.
constexpr int kMaxSelectDepth = 64;

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

bool AdmitsAt(const SdaiAbstractType* declared, const SdaiPrimitiveH& value, int depth);

bool ChoiceAdmits(const SdaiSelectType* select, const SdaiPrimitiveH& value, int depth) {
  if (depth > kMaxSelectDepth || value.IsNoValue()) return false;
  for (const SdaiNamedType* choice : select->Selections()) {
    if (AdmitsAt(choice, value, depth)) return true;
  }
  return false;
}

bool AggregateFits(const SdaiAggrInstance* aggregate, const SdaiAggrType* type) {
  const SdaiAggrType* domain = aggregate->Domain();
  if (domain == type) return true;
  if (domain == nullptr || domain->GetAggrKind() != type->GetAggrKind()) return false;
  const SdaiAbstractType* element = domain->Element_type();
  const SdaiAbstractType* wanted = type->Element_type();
  return element != nullptr && wanted != nullptr && element->ValueTypeCode() == wanted->ValueTypeCode();
}

bool AdmitsAt(const SdaiAbstractType* declared, const SdaiPrimitiveH& value, int depth) {
  const SdaiAbstractType* type = FinalType(declared);
  if (type == nullptr) return false;
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  switch (type->Kind()) {
    case ZemSdaiTypeKind::Simple:
      return code == type->ValueTypeCode();
    case ZemSdaiTypeKind::Enumeration: {
      if (code != sdaiENUMERATION) return false;
      const SdaiEnum& enumeration = value;
      const auto* enumerationType = static_cast<const SdaiEnumerationType*>(type);
      const int position = enumeration;
      return enumeration.Type() == enumerationType && position >= 1 && position <= enumerationType->Elements().Size();
    }
    case ZemSdaiTypeKind::Entity: {
      if (code != sdaiINSTANCE) return false;
      const SdaiAppInstance* instance = value;
      return instance != nullptr && instance->GetEntity() != nullptr &&
             instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(type));
    }
    case ZemSdaiTypeKind::Aggregate: {
      if (code != sdaiAGGR) return false;
      const SdaiAggrInstance* aggregate = value;
      return aggregate != nullptr && AggregateFits(aggregate, static_cast<const SdaiAggrType*>(type));
    }
    case ZemSdaiTypeKind::Select: {
      const auto* select = static_cast<const SdaiSelectType*>(type);
      if (code == sdaiSELECT) {
        const SdaiSelectH& held = value;
        if (held.Type() == select) return ChoiceAdmits(select, held.getValue(), depth + 1);
      }
      return ChoiceAdmits(select, value, depth + 1);
    }
    case ZemSdaiTypeKind::Defined:
      return false;
  }
  return false;
}

}  // namespace

bool ZemSdaiTypeAdmits(const SdaiAbstractType* type, const SdaiPrimitiveH& value) { return AdmitsAt(type, value, 0); }
