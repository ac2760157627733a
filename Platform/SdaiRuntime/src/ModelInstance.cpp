// Application instances: attribute access through the entity's slot layout, the kind check that guards every
// stored value, and instance creation.

#include <string>

#include "SdaiModel.h"
#include "ZemSdaiError.h"

namespace {

constexpr const char* kModule = "Platform/SdaiRuntime/Model";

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
  if (simple ? code != domain->ValueTypeCode() : !ZemSdaiTypeAdmits(domain, value)) {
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
