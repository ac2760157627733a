// The schema builder: makes entities, defined types, attributes and anonymous types, and decides who owns each
// anonymous type (see SdaiDictionary.h).

#include <string>

#include "DictionaryInternal.h"
#include "SdaiDictionary.h"

using ZemSdaiDictionaryDetail::NameKey;
using ZemSdaiDictionaryDetail::Quoted;
using ZemSdaiDictionaryDetail::Refuse;

// Each call checks its arguments before it changes anything, and a call that does not pass reports
// through Refuse and gives up. Entities and defined types go straight into the schema passed in.
// Simple, aggregate, enumeration and select types go through Keep, which hands them to schema_ or
// parks them in pending_ while no schema is known. Adopt links the two: calls that reach a schema
// through their arguments run it, and it moves the parked types across. A schema passed to the
// constructor fixes the owner from the start, so nothing is parked. MakeSchemaReady comes after
// the types and attributes are in place.
SDMDicoBuild::SDMDicoBuild(SdaiSchema* schema) : schema_(schema), schemaGiven_(schema != nullptr) {}

// Anonymous types still in pending_ die with the builder, so pointers to them must not outlive it
// unless a schema has taken them over.
SDMDicoBuild::~SDMDicoBuild() = default;

void SDMDicoBuild::Adopt(SdaiSchema* schema) {
  // A schema given to the constructor keeps every anonymous type; otherwise the latest schema named takes them.
  if (schema == nullptr || schemaGiven_) return;
  // From here on Keep gives new anonymous types to this schema directly, until a call names
  // another one.
  schema_ = schema;
  // Only ownership moves; the objects stay where they are, so pointers that Keep returned earlier
  // remain valid.
  for (std::unique_ptr<SdaiAbstractType>& type : pending_) schema->Own(std::move(type));
  // The loop leaves empty pointers behind, and without this the next Adopt would hand them to a
  // schema as types.
  pending_.clear();
}

SdaiAbstractType* SDMDicoBuild::Keep(std::unique_ptr<SdaiAbstractType> type) {
  if (schema_ != nullptr) return schema_->Own(std::move(type));
  pending_.push_back(std::move(type));
  return pending_.back().get();
}

namespace {

// Building a std::string from a null pointer is undefined, and the messages below may need the
// name before it has been checked for null.
std::string NameOf(const char* name) { return name != nullptr ? std::string(name) : std::string(); }

// Checks what every named thing needs: a schema, a name, and a name that the schema does not use yet.
bool CanName(const SdaiSchema* schema, const char* name, const char* operation, int line) {
  // This test comes first because the later messages read the schema's name. The line number is
  // passed in so that a report points at the calling creator.
  if (schema == nullptr) {
    Refuse(line, std::string(operation) + ": no schema given for " + Quoted(NameOf(name)));
    return false;
  }
  if (name == nullptr || *name == '\0') {
    Refuse(line, std::string(operation) + ": an empty name in schema " + Quoted(schema->Name().View()));
    return false;
  }
  if (!ZemUnicodeString::IsValidUTF8(name)) {
    Refuse(line, std::string(operation) + ": a name that is not UTF-8 in schema " + Quoted(schema->Name().View()));
    return false;
  }
  // Entities and defined types share one set of names, so an entity cannot take the name of a
  // defined type in the same schema.
  if (schema->Type(name) != nullptr) {
    Refuse(line, std::string(operation) + ": schema " + Quoted(schema->Name().View()) + " already names a type " +
                     Quoted(name));
    return false;
  }
  return true;
}

// Checks that an attribute may be added to `entity` under `name`.
bool CanAddAttr(const SdaiEntity* entity, const char* name, const SdaiAbstractType* type, const char* operation,
                int line) {
  if (entity == nullptr) {
    Refuse(line, std::string(operation) + ": no entity given for attribute " + Quoted(NameOf(name)));
    return false;
  }
  const std::string where = " in entity " + Quoted(entity->Name().View());
  if (name == nullptr || *name == '\0') {
    Refuse(line, std::string(operation) + ": an empty attribute name" + where);
    return false;
  }
  if (!ZemUnicodeString::IsValidUTF8(name)) {
    Refuse(line, std::string(operation) + ": an attribute name that is not UTF-8" + where);
    return false;
  }
  if (type == nullptr) {
    Refuse(line, std::string(operation) + ": attribute " + Quoted(name) + " has no type" + where);
    return false;
  }
  if (entity->IsReady()) {
    Refuse(line, std::string(operation) + ": attribute " + Quoted(name) + where + ", which is ready");
    return false;
  }
  // A duplicate name is not looked for here; Attach finds it when it inserts the attribute.
  return true;
}

}  // namespace

SdaiEntity* SDMDicoBuild::CreateEntity(SdaiSchema* schema, const char* name, SdaiEntity* supertype) {
  // A schema of the dictionary may be walked and looked up on other threads.
  ZemSdaiRuntimeLock lock;
  if (!CanName(schema, name, "CreateEntity", __LINE__)) return nullptr;
  // Runs only after the checks, so a refused call leaves the parked types and the current owner as
  // they were.
  Adopt(schema);
  auto entity = std::make_unique<SdaiEntity>(schema, name);
  // The plain pointer is taken before the move, which empties the unique_ptr.
  SdaiEntity* made = entity.get();
  schema->ownedNamedTypes_.push_back(std::move(entity));
  schema->entities_.push_back(made);
  // Read after the push, so indexes start at 1: the first entity gets 1, the third gets 3.
  made->index_ = static_cast<int>(schema->entities_.size());
  schema->AddName(made);
  // A new type makes the schema unready again, so MakeSchemaReady has to follow.
  schema->ready_ = false;
  if (supertype != nullptr) made->AddSuper(supertype);
  ZemSdaiDictionaryChanges::Counted();
  return made;
}

SdaiDefinedType* SDMDicoBuild::CreateDefinedType(SdaiSchema* schema, const char* name) {
  ZemSdaiRuntimeLock lock;
  if (!CanName(schema, name, "CreateDefinedType", __LINE__)) return nullptr;
  Adopt(schema);
  auto defined = std::make_unique<SdaiDefinedType>(schema, name);
  SdaiDefinedType* made = defined.get();
  schema->ownedNamedTypes_.push_back(std::move(defined));
  schema->definedTypes_.push_back(made);
  schema->AddName(made);
  schema->ready_ = false;
  ZemSdaiDictionaryChanges::Counted();
  return made;
}

// Expects an attribute whose entity is not null, which CanAddAttr has ensured for the three
// creators below.
SdaiAttr* SDMDicoBuild::Attach(std::unique_ptr<SdaiAttr> attribute) {
  SdaiEntity* entity = attribute->Entity();
  // One emplace both tests and records the name. On a duplicate the entity is unchanged, and the
  // new attribute is destroyed on return.
  if (!entity->attributesByName_.emplace(NameKey(attribute->Name().View()), attribute.get()).second) {
    Refuse(__LINE__, "SDMDicoBuild: entity " + Quoted(entity->Name().View()) + " already has an attribute " +
                         Quoted(attribute->Name().View()));
    return nullptr;
  }
  // Explicit attributes alone are ranked. With a count of 2 the new one gets rank 2 and the count
  // becomes 3; a derived or inverse attribute in between leaves no gap.
  if (attribute->IsExplicit()) static_cast<SdaiExplicitAttr*>(attribute.get())->rank_ = entity->explicitCount_++;
  entity->attributes_.Append(attribute.get());
  entity->ownedAttributes_.push_back(std::move(attribute));
  ZemSdaiDictionaryChanges::Counted();
  return entity->ownedAttributes_.back().get();
}

SdaiExplicitAttr* SDMDicoBuild::CreateAttr(SdaiEntity* entity, const char* name, SdaiAbstractType* type, int optional) {
  if (!CanAddAttr(entity, name, type, "CreateAttr", __LINE__)) return nullptr;
  Adopt(entity->Schema());
  // Attach returns either null or the very object made here, so the cast back to the explicit type
  // holds.
  return static_cast<SdaiExplicitAttr*>(Attach(std::make_unique<SdaiExplicitAttr>(entity, name, type, optional != 0)));
}

SdaiDerivedAttr* SDMDicoBuild::CreateDerivedAttr(SdaiEntity* entity, const char* name, SdaiAbstractType* type,
                                                 SdaiExplicitAttr* redeclared) {
  if (!CanAddAttr(entity, name, type, "CreateDerivedAttr", __LINE__)) return nullptr;
  Adopt(entity->Schema());
  return static_cast<SdaiDerivedAttr*>(Attach(std::make_unique<SdaiDerivedAttr>(entity, name, type, redeclared)));
}

SdaiInverseAttr* SDMDicoBuild::CreateInverseAttr(SdaiEntity* entity, const char* name, SdaiEntity* domain,
                                                 SdaiExplicitAttr* inverted, int aggregate, int duplicates, int minimum,
                                                 int maximum) {
  // The domain entity serves as the attribute's type, so a null domain is refused with the "has no
  // type" message.
  if (!CanAddAttr(entity, name, domain, "CreateInverseAttr", __LINE__)) return nullptr;
  Adopt(entity->Schema());
  return static_cast<SdaiInverseAttr*>(Attach(std::make_unique<SdaiInverseAttr>(
      entity, name, domain, inverted, aggregate != 0, duplicates != 0, minimum, maximum)));
}

SdaiSimpleType* SDMDicoBuild::CreateSimpleType(int kind, int width, int fixed) {
  // -1 and 0 both mean "no width"; the types keep -1 for it.
  const int keptWidth = width > 0 ? width : -1;
  std::unique_ptr<SdaiSimpleType> type;
  switch (kind) {
    case Boolean:
      type = std::make_unique<SdaiSimpleType>(sdaiBOOLEAN);
      break;
    case Logical:
      type = std::make_unique<SdaiSimpleType>(sdaiLOGICAL);
      break;
    case Integer:
      type = std::make_unique<SdaiSimpleType>(sdaiINTEGER);
      break;
    case Real:
      type = std::make_unique<SdaiSimpleType>(sdaiREAL);
      break;
    case String:
      type = std::make_unique<SdaiStringType>(keptWidth, fixed != 0);
      break;
    case Binary:
      type = std::make_unique<SdaiBinaryType>(keptWidth, fixed != 0);
      break;
    default:
      Refuse(__LINE__, "CreateSimpleType: unknown simple type kind " + std::to_string(kind));
      return nullptr;
  }
  return static_cast<SdaiSimpleType*>(Keep(std::move(type)));
}

namespace {

std::string BoundText(const std::optional<int>& bound) { return bound ? std::to_string(*bound) : std::string("?"); }

// A present upper bound is not below a present lower bound; a LIST, BAG or SET has no negative bound.
bool BoundsFit(const SdaiAggrBounds& bounds, bool mayBeNegative, const char* operation, int line) {
  // An absent bound is never compared: [3:?] passes this test, [2:2] passes and [5:2] is refused.
  // [-2:3] passes for an array only.
  if ((bounds.HasNegative() && !mayBeNegative) || (bounds.lower && bounds.upper && *bounds.upper < *bounds.lower)) {
    Refuse(line, std::string(operation) + ": bounds [" + BoundText(bounds.lower) + ":" + BoundText(bounds.upper) +
                     "] do not fit");
    return false;
  }
  return true;
}

}  // namespace

SdaiAggrType* SDMDicoBuild::CreateArrayType(SdaiAbstractType* element, SdaiAggrBounds bounds, int unique,
                                            int sparse) {
  if (element == nullptr) {
    Refuse(__LINE__, "CreateArrayType: no element type given");
    return nullptr;
  }
  if (!BoundsFit(bounds, true, "CreateArrayType", __LINE__)) return nullptr;
  return static_cast<SdaiAggrType*>(Keep(
      std::make_unique<SdaiAggrType>(SdaiAggrType::AggrKind::Array, element, bounds, unique != 0, sparse != 0)));
}

SdaiAggrType* SDMDicoBuild::CreateVarSizeAggrType(SdaiAbstractType* element, int list, int unique,
                                                  SdaiAggrBounds bounds) {
  if (element == nullptr) {
    Refuse(__LINE__, "CreateVarSizeAggrType: no element type given");
    return nullptr;
  }
  if (!BoundsFit(bounds, false, "CreateVarSizeAggrType", __LINE__)) return nullptr;
  // Only a list value of exactly 1 gives a LIST; for any other value unique decides. So list 0
  // with unique 1 is a SET, and list 0 with unique 0 is a BAG.
  const SdaiAggrType::AggrKind kind = list == 1     ? SdaiAggrType::AggrKind::List
                                      : unique != 0 ? SdaiAggrType::AggrKind::Set
                                                    : SdaiAggrType::AggrKind::Bag;
  // A LIST may be unique or not, a SET always is and a BAG never is. The final false below is the
  // sparse flag, which only arrays can set.
  const bool uniqueMembers =
      kind == SdaiAggrType::AggrKind::Set || (kind == SdaiAggrType::AggrKind::List && unique != 0);
  return static_cast<SdaiAggrType*>(
      Keep(std::make_unique<SdaiAggrType>(kind, element, bounds, uniqueMembers, false)));
}

SdaiAggrType* SDMDicoBuild::CreateArrayType(SdaiAbstractType* element, int lower, int upper, int unique, int sparse) {
  // Since -1 stands for an absent bound here, an array that really starts or ends at -1 needs the
  // overload taking SdaiAggrBounds.
  return CreateArrayType(
      element, SdaiAggrBounds{SdaiAggrType::AbsentAtMinusOne(lower), SdaiAggrType::AbsentAtMinusOne(upper)}, unique,
      sparse);
}

SdaiAggrType* SDMDicoBuild::CreateVarSizeAggrType(SdaiAbstractType* element, int list, int unique, int lower,
                                                  int upper) {
  return CreateVarSizeAggrType(
      element, list, unique,
      SdaiAggrBounds{SdaiAggrType::AbsentAtMinusOne(lower), SdaiAggrType::AbsentAtMinusOne(upper)});
}

SdaiEnumerationType* SDMDicoBuild::CreateEnumerationType(const ZemListValZemUnicodeString& names) {
  std::unique_ptr<SdaiEnumerationType> type = SdaiEnumerationType::Create(names);
  // Stops a failed creation from being stored by Keep as an empty entry.
  if (type == nullptr) return nullptr;
  return static_cast<SdaiEnumerationType*>(Keep(std::move(type)));
}

SdaiSelectType* SDMDicoBuild::CreateSelectType() {
  return static_cast<SdaiSelectType*>(Keep(std::make_unique<SdaiSelectType>()));
}

void SDMDicoBuild::AddTypeToSelect(SdaiSelectType* select, SdaiNamedType* type) {
  if (select == nullptr || type == nullptr) {
    Refuse(__LINE__, "AddTypeToSelect: no select type or no named type given");
    return;
  }
  // If the select is still parked, this gives it, with everything else parked, to the schema of
  // the member type.
  Adopt(type->Schema());
  select->AddSelection(type);
}

void SDMDicoBuild::SetUnderlyingType(SdaiDefinedType* definedType, SdaiAbstractType* type) {
  if (definedType == nullptr || type == nullptr) {
    Refuse(__LINE__, "SetUnderlyingType: no defined type or no type given");
    return;
  }
  SdaiSchema* schema = definedType->Schema();
  // Tested before Adopt, so a refusal moves no parked types. A defined type without a schema
  // passes, and Adopt then does nothing.
  if (schema != nullptr && schema->IsReady()) {
    Refuse(__LINE__,
           "SetUnderlyingType: defined type " + Quoted(definedType->Name().View()) + " belongs to a ready schema");
    return;
  }
  Adopt(schema);
  definedType->underlying_ = type;
  ZemSdaiDictionaryChanges::Counted();
  if (type->Kind() == ZemSdaiTypeKind::Enumeration) {
    auto* enumeration = static_cast<SdaiEnumerationType*>(type);
    // The first defined type wins. If A and then B are given the same enumeration, both have it as
    // underlying type but definedBy_ stays A; selects follow the same rule.
    if (enumeration->definedBy_ == nullptr) enumeration->definedBy_ = definedType;
  } else if (type->Kind() == ZemSdaiTypeKind::Select) {
    auto* select = static_cast<SdaiSelectType*>(type);
    if (select->definedBy_ == nullptr) select->definedBy_ = definedType;
  }
}

int SDMDicoBuild::MakeSchemaReady(SdaiSchema* schema) {
  if (schema == nullptr) {
    Refuse(__LINE__, "MakeSchemaReady: no schema given");
    return 1;
  }
  // Types still parked must belong to the schema before its structures are built.
  Adopt(schema);
  // The result is turned round for callers: 0 means success and 1 failure, as for a null schema
  // above.
  return schema->BuildHashStructures() ? 0 : 1;
}
