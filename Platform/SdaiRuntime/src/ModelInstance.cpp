// Application instances: attribute access through the entity's slot layout, the kind check that guards every
// stored value, and instance creation.

#include <string>

#include "ModelInternal.h"
#include "ValuesArena.h"
#include "SdaiModel.h"
#include "ZemSdaiError.h"

namespace {

constexpr const char* kModule = "Platform/SdaiRuntime/Model";

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type == nullptr || type->Kind() != ZemSdaiTypeKind::Defined) return type;
  // Most defined types name their final type directly; longer chains (which may loop) take the careful walk.
  const auto* defined = static_cast<const SdaiDefinedType*>(type);
  const SdaiAbstractType* underlying = defined->UnderlyingType();
  if (underlying != nullptr && underlying->Kind() != ZemSdaiTypeKind::Defined) return underlying;
  return defined->GetFinalType();
}

std::string AttrName(const SdaiAttr* attribute) { return std::string(attribute->Name().View()); }

std::string EntityName(const SdaiEntity* entity) {
  return entity != nullptr ? std::string(entity->Name().View()) : std::string("?");
}

// Whether `entity` or one of its ancestors redeclares `attribute` as derived, so that its instances do not store it.
bool RedeclaredAsDerived(const SdaiEntity* entity, const SdaiAttr* attribute) {
  return ZemSdaiModelDetail::AnyInLineage(entity, [attribute](const SdaiEntity* member) {
    return ZemSdaiModelDetail::AnyOwnDerived(
        member, [attribute](const SdaiDerivedAttr* derived) { return derived->Redeclares() == attribute; });
  });
}

int Refuse(int line, const std::string& message) {
  ZemSdaiTraceRaise(kModule, line, sdaiFN_NAVL, message);
  return 1;
}

// The kind check of PutAttr, with the kinds of most stored values (simple values and enumerations) decided inline;
// everything else goes to the shared check.
bool DomainAdmits(const SdaiAbstractType* domain, const SdaiPrimitiveH& value, SdaiPrimitiveType code) {
  switch (domain->Kind()) {
    case ZemSdaiTypeKind::Simple:
      return code == static_cast<const SdaiSimpleType*>(domain)->Code();
    case ZemSdaiTypeKind::Enumeration: {
      if (code != sdaiENUMERATION) return false;
      const SdaiEnum& enumeration = value;
      const int position = enumeration;
      return enumeration.Type() == domain && position >= 1 &&
             position <= static_cast<const SdaiEnumerationType*>(domain)->Elements().Size();
    }
    case ZemSdaiTypeKind::Aggregate:
      // A null aggregate is the value that a deleted aggregate leaves; it may be put back on its attribute.
      if (code == sdaiAGGR && static_cast<SdaiAggrInstance*>(value) == nullptr) return true;
      return ZemSdaiTypeAdmits(domain, value);
    default:
      return ZemSdaiTypeAdmits(domain, value);
  }
}

// The uncommon ends of PutAttr stay out of its body, so that the common path keeps a small frame.
[[gnu::cold, gnu::noinline]] int RefuseMissingSlot(const SdaiAttr* attribute, const SdaiEntity* entity) {
  if (attribute == nullptr) return Refuse(__LINE__, "PutAttr: no attribute given");
  return Refuse(__LINE__, "PutAttr: " + AttrName(attribute) + " is not a stored attribute of " + EntityName(entity));
}

[[gnu::cold, gnu::noinline]] int RefuseDerived(const SdaiAttr* attribute, const SdaiEntity* entity) {
  return Refuse(__LINE__, "PutAttr: " + AttrName(attribute) + " is derived in " + EntityName(entity));
}

[[gnu::cold, gnu::noinline]] int RefuseKind(const SdaiAttr* attribute, const SdaiEntity* entity,
                                            SdaiPrimitiveType code) {
  return Refuse(__LINE__, "PutAttr: a value of kind " + std::to_string(code) + " does not fit attribute " +
                              AttrName(attribute) + " of " + EntityName(entity));
}

[[gnu::cold, gnu::noinline]] int RefuseAggregate(const SdaiAttr* attribute) {
  return Refuse(__LINE__, "PutAttr: the aggregate given to " + AttrName(attribute) + " belongs elsewhere");
}

// A select attribute holds a select of its own type: any other value is wrapped in one.
[[gnu::noinline]] bool AssignWrapped(SdaiValueSlot& slot, const SdaiSelectType* select, const SdaiPrimitiveH& value,
                                     ZemSdaiArena* arena) {
  SdaiSelectH wrapped(select);
  wrapped.set(value);
  return ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(wrapped), arena);
}

}  // namespace

int SdaiAppInstance::PutAttrChecked(const SdaiAttr* attribute, const SdaiPrimitiveH& value) {
  SdaiValueSlot* slot = SlotFor(attribute);
  if (slot == nullptr) return RefuseMissingSlot(attribute, GetEntity());
  if (value.IsNoValue()) {
    ZemSdaiSlot::Clear(*slot, Arena());
    return 0;
  }
  if (HasRedeclared() && RedeclaredAsDerived(GetEntity(), attribute)) {
    return RefuseDerived(attribute, GetEntity());
  }
  // A slot belongs to an explicit attribute only, so the domain is read without a virtual call.
  const SdaiAbstractType* domain = FinalType(static_cast<const SdaiExplicitAttr*>(attribute)->Domain());
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  if (domain == nullptr || !DomainAdmits(domain, value, code)) return RefuseKind(attribute, GetEntity(), code);
  const bool stored = domain->Kind() == ZemSdaiTypeKind::Select &&
                              (code != sdaiSELECT || static_cast<const SdaiSelectH&>(value).Type() != domain)
                          ? AssignWrapped(*slot, static_cast<const SdaiSelectType*>(domain), value, Arena())
                          : ZemSdaiSlot::Assign(*slot, value, Arena());
  return stored ? 0 : RefuseAggregate(attribute);
}

int SdaiAppInstance::PutAttrText(const SdaiAttr* attribute, std::string_view utf8) {
  SdaiValueSlot* slot = SlotFor(attribute);
  if (slot != nullptr && !HasRedeclared()) {
    const SdaiAbstractType* domain = FinalType(static_cast<const SdaiExplicitAttr*>(attribute)->Domain());
    if (domain != nullptr && domain->Kind() == ZemSdaiTypeKind::Simple &&
        static_cast<const SdaiSimpleType*>(domain)->Code() == sdaiSTRING) {
      ZemSdaiSlot::AssignText(*slot, utf8, Arena());
      return 0;
    }
  }
  return PutAttrChecked(attribute, SdaiPrimitiveH(SdaiString(utf8)));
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
  const SdaiAttr* attribute = GetEntity() != nullptr ? GetEntity()->FindAttr(attributeName) : nullptr;
  return attribute != nullptr ? FastGetAttr(attribute, 0) : SdaiPrimitiveH();
}

void SdaiAppInstance::UnsetAttr(const SdaiAttr* attribute) {
  if (SdaiValueSlot* slot = SlotFor(attribute)) ZemSdaiSlot::Clear(*slot, Arena());
}

SdaiAggrInstance* SdaiAppInstance::CreateAggrAttr(const SdaiAttr* attribute) {
  SdaiValueSlot* slot = SlotFor(attribute);
  if (slot == nullptr) return nullptr;
  const SdaiAbstractType* domain = FinalType(attribute->Domain());
  if (domain == nullptr || domain->Kind() != ZemSdaiTypeKind::Aggregate) {
    Refuse(__LINE__, "CreateAggrAttr: attribute " + AttrName(attribute) + " is not of an aggregate type");
    return nullptr;
  }
  return ZemSdaiSlot::CreateAggregate(*slot, static_cast<const SdaiAggrType*>(domain), Arena());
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
