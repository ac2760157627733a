// Application instances: attribute access through the entity's slot layout, the kind check that guards every
// stored value, and instance creation.

#include <string>

#include "SdaiModel.h"
#include "ZemSdaiError.h"

namespace {

constexpr const char* kModule = "Platform/SdaiRuntime/Model";

// Selects may name defined types whose final type is a select again; a schema can make that chain loop, so the
// check of a value against nested selects stops at this depth.
constexpr int kMaxSelectDepth = 64;

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

std::string AttrName(const SdaiAttr* attribute) { return std::string(attribute->Name().View()); }

std::string EntityName(const SdaiEntity* entity) {
  return entity != nullptr ? std::string(entity->Name().View()) : std::string("?");
}

bool AggregateFits(const SdaiAggrInstance* aggregate, const SdaiAggrType* type) {
  const SdaiAggrType* domain = aggregate->Domain();
  if (domain == type) return true;
  if (domain == nullptr || domain->GetAggrKind() != type->GetAggrKind()) return false;
  const SdaiAbstractType* element = domain->Element_type();
  const SdaiAbstractType* wanted = type->Element_type();
  return element != nullptr && wanted != nullptr && element->ValueTypeCode() == wanted->ValueTypeCode();
}

bool Admits(const SdaiAbstractType* type, const SdaiPrimitiveH& value, int depth);

// Whether one of the select's choices takes `value` (a plain value, or a select of a nested select type).
bool SelectionAdmits(const SdaiSelectType* select, const SdaiPrimitiveH& value, int depth) {
  if (depth > kMaxSelectDepth || value.IsNoValue()) return false;
  for (const SdaiNamedType* choice : select->Selections()) {
    if (Admits(choice, value, depth)) return true;
  }
  return false;
}

// Whether a value of `type` may be `value`. `depth` counts the selects passed through.
bool Admits(const SdaiAbstractType* declared, const SdaiPrimitiveH& value, int depth) {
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
      const SdaiAppInstance* instance = static_cast<SdaiAppInstance*>(value);
      return instance != nullptr && instance->GetEntity() != nullptr &&
             instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(type));
    }
    case ZemSdaiTypeKind::Aggregate: {
      if (code != sdaiAGGR) return false;
      const SdaiAggrInstance* aggregate = static_cast<SdaiAggrInstance*>(value);
      return aggregate != nullptr && AggregateFits(aggregate, static_cast<const SdaiAggrType*>(type));
    }
    case ZemSdaiTypeKind::Select: {
      const auto* select = static_cast<const SdaiSelectType*>(type);
      if (code == sdaiSELECT) {
        const SdaiSelectH& held = value;
        if (held.Type() == select) return SelectionAdmits(select, held.getValue(), depth + 1);
      }
      return SelectionAdmits(select, value, depth + 1);
    }
    case ZemSdaiTypeKind::Defined:
      return false;
  }
  return false;
}

// Whether `entity` or one of its ancestors redeclares `attribute` as derived, so that its instances do not store it.
bool RedeclaredAsDerived(const SdaiEntity* entity, const SdaiAttr* attribute) {
  const ZemListPtrSdaiAttr& attributes = entity->Attributes();
  for (int position = 1; position <= attributes.Count(); ++position) {
    const SdaiAttr* own = attributes[position];
    if (own != nullptr && own->IsDerived() && static_cast<const SdaiDerivedAttr*>(own)->Redeclares() == attribute) {
      return true;
    }
  }
  for (const SdaiEntity* supertype : entity->Supertypes()) {
    if (RedeclaredAsDerived(supertype, attribute)) return true;
  }
  return false;
}

int Refuse(int line, const std::string& message) {
  ZemSdaiTraceRaise(kModule, line, sdaiFN_NAVL, message);
  return 1;
}

}  // namespace

int SdaiAppInstance::PutAttr(const SdaiAttr* attribute, const SdaiPrimitiveH& value) {
  if (attribute == nullptr) return Refuse(__LINE__, "PutAttr: no attribute given");
  SdaiValueSlot* slot = SlotFor(attribute);
  if (slot == nullptr) {
    return Refuse(__LINE__, "PutAttr: " + AttrName(attribute) + " is not a stored attribute of " + EntityName(entity_));
  }
  if (value.IsNoValue()) {
    ZemSdaiSlot::Clear(*slot);
    return 0;
  }
  if ((flags_ & kHasRedeclared) != 0 && RedeclaredAsDerived(entity_, attribute)) {
    return Refuse(__LINE__, "PutAttr: " + AttrName(attribute) + " is derived in " + EntityName(entity_));
  }
  const SdaiAbstractType* domain = FinalType(attribute->Domain());
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  // Fast path for the kinds that need no look at the value itself.
  const bool simple = domain != nullptr && domain->Kind() == ZemSdaiTypeKind::Simple;
  if (simple ? code != domain->ValueTypeCode() : !Admits(domain, value, 0)) {
    // A null aggregate is the value that a deleted aggregate leaves; it may be put back on its attribute.
    const bool nullAggregate = domain != nullptr && domain->Kind() == ZemSdaiTypeKind::Aggregate && code == sdaiAGGR &&
                               static_cast<SdaiAggrInstance*>(value) == nullptr;
    if (!nullAggregate) {
      return Refuse(__LINE__, "PutAttr: a value of kind " + std::to_string(code) + " does not fit attribute " +
                                  AttrName(attribute) + " of " + EntityName(entity_));
    }
  }
  bool stored = false;
  if (domain->Kind() == ZemSdaiTypeKind::Select &&
      (code != sdaiSELECT || static_cast<const SdaiSelectH&>(value).Type() != domain)) {
    SdaiSelectH wrapped(static_cast<const SdaiSelectType*>(domain));
    wrapped.set(value);
    stored = ZemSdaiSlot::Assign(*slot, SdaiPrimitiveH(wrapped));
  } else {
    stored = ZemSdaiSlot::Assign(*slot, value);
  }
  if (!stored) {
    return Refuse(__LINE__, "PutAttr: the aggregate given to " + AttrName(attribute) + " belongs elsewhere");
  }
  return 0;
}

bool SdaiAppInstance::FastTestAttr(const SdaiAttr* attribute) const {
  const SdaiValueSlot* slot = SlotFor(attribute);
  return slot != nullptr && slot->IsSet();
}

SdaiPrimitiveH SdaiAppInstance::FastGetAttr(const SdaiAttr* attribute, int /*context*/) const {
  const SdaiValueSlot* slot = SlotFor(attribute);
  return slot != nullptr ? ZemSdaiSlot::Load(*slot) : SdaiPrimitiveH();
}

SdaiPrimitiveH SdaiAppInstance::GetAttr(std::string_view attributeName) const {
  const SdaiAttr* attribute = entity_ != nullptr ? entity_->FindAttr(attributeName) : nullptr;
  return attribute != nullptr ? FastGetAttr(attribute, 0) : SdaiPrimitiveH();
}

void SdaiAppInstance::UnsetAttr(const SdaiAttr* attribute) {
  if (SdaiValueSlot* slot = SlotFor(attribute)) ZemSdaiSlot::Clear(*slot);
}

SdaiAggrInstance* SdaiAppInstance::CreateAggrAttr(const SdaiAttr* attribute) {
  SdaiValueSlot* slot = SlotFor(attribute);
  if (slot == nullptr) return nullptr;
  const SdaiAbstractType* domain = FinalType(attribute->Domain());
  if (domain == nullptr || domain->Kind() != ZemSdaiTypeKind::Aggregate) {
    Refuse(__LINE__, "CreateAggrAttr: attribute " + AttrName(attribute) + " is not of an aggregate type");
    return nullptr;
  }
  return ZemSdaiSlot::CreateAggregate(*slot, static_cast<const SdaiAggrType*>(domain));
}

ZemSdaiAttrBuffer::ZemSdaiAttrBuffer(SdaiAppInstance* instance, const SdaiAttr* attribute)
    : slot_(instance != nullptr ? instance->SlotFor(attribute) : nullptr),
      code_(slot_ != nullptr ? attribute->ValueTypeCode() : sdaiNO_VALUE) {}

SdaiAppInstance* SdaiEntity::CreateEntityInstance(SdaiModel* model) {
  if (model == nullptr) {
    Refuse(__LINE__, "CreateEntityInstance: no model given for " + EntityName(this));
    return nullptr;
  }
  if (model->Underlying_schema() != Schema()) {
    Refuse(__LINE__, "CreateEntityInstance: " + EntityName(this) + " is not an entity of the schema of model " +
                         std::string(model->Name().View()));
    return nullptr;
  }
  if (model->Mode() != 1) {
    Refuse(__LINE__, "CreateEntityInstance: model " + std::string(model->Name().View()) + " is read-only");
    return nullptr;
  }
  if (!IsReady()) {
    Refuse(__LINE__, "CreateEntityInstance: the schema of " + EntityName(this) + " is not ready");
    return nullptr;
  }
  if (Abstract()) {
    Refuse(__LINE__, "CreateEntityInstance: " + EntityName(this) + " is abstract");
    return nullptr;
  }
  return model->CreateContents()->CreateInstance(this);
}
