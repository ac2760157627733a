// The schema saver: writes a schema as the creation and update records of its text form (SaveFormLines.h).

#include <string>

#include "SaveFormLines.h"
#include "ZemSdaiError.h"
#include "ZemSdaiSaveSch.h"

using namespace ZemSdaiSaveForm;

namespace {

// Follows the chain of element types from the outermost aggregate inwards, so LIST [0:3] OF ARRAY
// [-1:2] OF INTEGER gives false on the first pass and true on the second. A null type gives false;
// WriteType reports it later. The walk stops at a named type, whose own underlying type FormatFor
// looks at separately.
bool HasNegativeBound(const SdaiAbstractType* type) {
  for (; type != nullptr && type->Kind() == ZemSdaiTypeKind::Aggregate;
       type = static_cast<const SdaiAggrType*>(type)->Element_type()) {
    if (static_cast<const SdaiAggrType*>(type)->Bounds().HasNegative()) return true;
  }
  return false;
}

// Format 1 unless an aggregate type of the schema has a negative bound, which only format 2 tells from an absent
// one (SaveFormLines.h).
int FormatFor(const SdaiSchema& schema) {
  for (const SdaiDefinedType* defined : schema.DefinedTypes()) {
    if (HasNegativeBound(defined->UnderlyingType())) return kFormatNegativeBounds;
  }
  for (const SdaiEntity* entity : schema.Entities()) {
    const ZemListPtrSdaiAttr& attributes = entity->Attributes();
    for (int at = 1; at <= attributes.Count(); ++at) {
      // Inverse attributes are left out because WriteAttributes writes their cardinalities as
      // plain numbers, not through Bound, so the format makes no difference to them.
      if (!attributes[at]->IsInverse() && HasNegativeBound(attributes[at]->Domain())) return kFormatNegativeBounds;
    }
  }
  return kFormat;
}

// Turns one schema into two lists of records. The creation list gets the header and the bare names
// of all entities and defined types; the update list gets supertypes, attributes and underlying
// types, which refer to those names. Each record is built in a RecordWriter and appended only once
// it is complete, and the first failure ends the whole write with false.
class SchemaWriter {
 public:
  // The format is settled by a scan of the whole schema before anything is written, since the
  // header carries it and every aggregate bound is written according to it.
  SchemaWriter(const SdaiSchema& schema, ZemListValZemUnicodeString& creation, ZemListValZemUnicodeString& update)
      : schema_(schema), creation_(creation), update_(update), format_(FormatFor(schema)) {}

  // On false the two lists may already hold records; SaveSchema throws them away.
  bool Write() {
    RecordWriter header(Keyword::kSchema);
    header.Number(format_).Name(schema_.Name().View()).Number(schema_.Version()).Number(schema_.Release());
    AppendRecord(creation_, header.Text());
    // Every name goes into the creation list before any update record is made, so an update record
    // may refer to an entity or type that comes later in the schema, or to one that refers back to
    // it.
    for (const SdaiEntity* entity : schema_.Entities()) {
      AppendRecord(creation_, RecordWriter(Keyword::kEntity).Name(entity->Name().View()).Flag(entity->Flag()).Text());
    }
    for (const SdaiDefinedType* defined : schema_.DefinedTypes()) {
      AppendRecord(creation_, RecordWriter(Keyword::kType).Name(defined->Name().View()).Text());
    }
    for (const SdaiEntity* entity : schema_.Entities()) {
      if (!WriteSupertypes(*entity) || !WriteAttributes(*entity)) return false;
    }
    for (const SdaiDefinedType* defined : schema_.DefinedTypes()) {
      RecordWriter record(Keyword::kUnderlying);
      record.Name(defined->Name().View());
      // WriteType would refuse a null type as well; testing here gives a message that says it is
      // the defined type that lacks one.
      if (defined->UnderlyingType() == nullptr)
        return Fail(__LINE__, "defined type", defined->Name().View(), "has no underlying type");
      if (!WriteType(record, defined->UnderlyingType(), defined->Name().View())) return false;
      AppendRecord(update_, record.Text());
    }
    return true;
  }

 private:
  // Returns false in every case so that a caller can report and leave in one statement; callers
  // pass their own __LINE__, so the trace points at the check that failed.
  bool Fail(int line, std::string_view what, std::string_view name, std::string_view why) {
    ZemSdaiTraceRaise(kModule, line, sdaiFN_NAVL,
                      "SaveSchema: schema '" + std::string(schema_.Name().View()) + "': " + std::string(what) + " '" +
                          std::string(name) + "' " + std::string(why));
    return false;
  }

  // Whether `type` is a named type of this schema, which the text form can name.
  bool IsOwnNamed(const SdaiNamedType* type) const {
    // A null type is refused too. The lookup must lead back to this very object: a type that
    // claims this schema but whose name finds nothing, or finds another object, could not be
    // recovered from its name alone.
    return type != nullptr && type->Schema() == &schema_ && schema_.Type(type->Name().View()) == type;
  }

  // An entity without supertypes gets no record at all. Otherwise the count precedes the names, so
  // supertypes A and B are written as the entity's name, 2, A, B.
  bool WriteSupertypes(const SdaiEntity& entity) {
    if (entity.Supertypes().empty()) return true;
    RecordWriter record(Keyword::kSuper);
    record.Name(entity.Name().View()).Number(static_cast<long long>(entity.Supertypes().size()));
    for (const SdaiEntity* supertype : entity.Supertypes()) {
      if (!IsOwnNamed(supertype))
        return Fail(__LINE__, "entity", entity.Name().View(), "has a supertype of another schema");
      record.Name(supertype->Name().View());
    }
    AppendRecord(update_, record.Text());
    return true;
  }

  // Writes an explicit attribute as its entity's name and its own name, or none.
  bool WriteAttrRef(RecordWriter& record, const SdaiExplicitAttr* attribute, std::string_view owner) {
    // Null is a valid case and not a failure: a derived attribute that redeclares nothing gets the
    // none mark in this place, so the fields after it keep their position.
    if (attribute == nullptr) {
      record.None();
      return true;
    }
    if (!IsOwnNamed(attribute->Entity())) {
      return Fail(__LINE__, "attribute", owner, "refers to an attribute of another schema");
    }
    record.Name(attribute->Entity()->Name().View()).Name(attribute->Name().View());
    return true;
  }

  // Writes one record per attribute, in list order. All three kinds begin with the entity's name
  // and the attribute's name; what follows depends on the kind. The list counts from 1.
  bool WriteAttributes(const SdaiEntity& entity) {
    const ZemListPtrSdaiAttr& attributes = entity.Attributes();
    for (int at = 1; at <= attributes.Count(); ++at) {
      const SdaiAttr* attribute = attributes[at];
      const std::string_view name = attribute->Name().View();
      std::string_view keyword;
      switch (attribute->AttrKind()) {
        case ZemSdaiAttrKind::Explicit:
          keyword = Keyword::kExplicit;
          break;
        case ZemSdaiAttrKind::Derived:
          keyword = Keyword::kDerived;
          break;
        case ZemSdaiAttrKind::Inverse:
          keyword = Keyword::kInverse;
          break;
      }
      RecordWriter record(keyword);
      record.Name(entity.Name().View()).Name(name);
      bool written = true;
      switch (attribute->AttrKind()) {
        case ZemSdaiAttrKind::Explicit: {
          const auto* explicitAttr = static_cast<const SdaiExplicitAttr*>(attribute);
          record.Flag(explicitAttr->Optional_flag());
          written = WriteType(record, explicitAttr->Domain(), name);
          break;
        }
        case ZemSdaiAttrKind::Derived: {
          const auto* derived = static_cast<const SdaiDerivedAttr*>(attribute);
          // The redeclared attribute comes before the type, and a failure there skips the type, so
          // only one error is raised.
          written = WriteAttrRef(record, derived->Redeclares(), name) && WriteType(record, derived->Domain(), name);
          break;
        }
        case ZemSdaiAttrKind::Inverse: {
          const auto* inverse = static_cast<const SdaiInverseAttr*>(attribute);
          // This also catches a null domain entity, which the next statement would otherwise
          // dereference.
          if (!IsOwnNamed(inverse->DomainEntity())) {
            return Fail(__LINE__, "inverse attribute", name, "has no domain entity of the schema");
          }
          record.Name(inverse->DomainEntity()->Name().View());
          // A failure here is acted on only after the switch; the flags and numbers added
          // meanwhile are dropped with the record.
          written = WriteAttrRef(record, inverse->Inverted_attr(), name);
          record.Flag(inverse->Aggregate()).Flag(inverse->Duplicates());
          record.Number(inverse->Min_cardinality()).Number(inverse->Max_cardinality());
          break;
        }
      }
      if (!written) return false;
      AppendRecord(update_, record.Text());
    }
    return true;
  }

  // Writes `type` in prefix form; aggregates are followed down their chain of element types.
  bool WriteType(RecordWriter& record, const SdaiAbstractType* type, std::string_view user) {
    // One pass per aggregate level. LIST [0:3] OF SET [1:2] OF INTEGER gives the list word, 0, 3
    // and the unique flag, then the set word, 1 and 2, then the integer word.
    for (;;) {
      if (type == nullptr) return Fail(__LINE__, "type of", user, "is missing");
      if (type->Kind() != ZemSdaiTypeKind::Aggregate) return WriteLeafType(record, *type, user);
      const auto* aggregate = static_cast<const SdaiAggrType*>(type);
      switch (aggregate->GetAggrKind()) {
        case SdaiAggrType::AggrKind::Array:
          record.Word(Keyword::kArray);
          break;
        case SdaiAggrType::AggrKind::List:
          record.Word(Keyword::kList);
          break;
        case SdaiAggrType::AggrKind::Bag:
          record.Word(Keyword::kBag);
          break;
        case SdaiAggrType::AggrKind::Set:
          record.Word(Keyword::kSet);
          break;
      }
      record.Bound(aggregate->Bounds().lower, format_).Bound(aggregate->Bounds().upper, format_);
      // The number of flags depends on the word just written: two for an array, one for a list,
      // none for a bag or a set. Whatever reads the record has to follow the same rule.
      if (aggregate->GetAggrKind() == SdaiAggrType::AggrKind::Array) {
        record.Flag(aggregate->Unique()).Flag(aggregate->Sparse());
      } else if (aggregate->GetAggrKind() == SdaiAggrType::AggrKind::List) {
        record.Flag(aggregate->Unique());
      }
      // A defined type is not of kind Aggregate, so the walk ends at its name and never enters its
      // definition; types that refer to each other cannot make it run on.
      type = aggregate->Element_type();
    }
  }

  bool WriteLeafType(RecordWriter& record, const SdaiAbstractType& type, std::string_view user) {
    switch (type.Kind()) {
      case ZemSdaiTypeKind::Simple:
        return WriteSimpleType(record, type, user);
      case ZemSdaiTypeKind::Entity:
      case ZemSdaiTypeKind::Defined: {
        const auto& named = static_cast<const SdaiNamedType&>(type);
        if (!IsOwnNamed(&named)) return Fail(__LINE__, "type of", user, "is a named type of another schema");
        // Just the name is written, since the type's content has records of its own.
        record.Word(Keyword::kNamed).Name(named.Name().View());
        return true;
      }
      case ZemSdaiTypeKind::Enumeration: {
        const ZemListValZemUnicodeString& elements = static_cast<const SdaiEnumerationType&>(type).Elements();
        // The count comes first because the names that follow have no end mark of their own here.
        record.Word(Keyword::kEnumeration).Number(elements.Size());
        for (int position = 1; position <= elements.Size(); ++position) record.Name(elements[position].View());
        return true;
      }
      case ZemSdaiTypeKind::Select: {
        const std::vector<SdaiNamedType*>& choices = static_cast<const SdaiSelectType&>(type).Selections();
        record.Word(Keyword::kSelect).Number(static_cast<long long>(choices.size()));
        for (const SdaiNamedType* choice : choices) {
          // A null choice fails this test as well and is reported with the same message.
          if (!IsOwnNamed(choice)) return Fail(__LINE__, "select type of", user, "has a choice of another schema");
          record.Name(choice->Name().View());
        }
        return true;
      }
      // WriteType handles aggregates before calling this method, so one that arrives here is
      // treated as an error.
      case ZemSdaiTypeKind::Aggregate:
        break;
    }
    return Fail(__LINE__, "type of", user, "is of an unknown kind");
  }

  bool WriteSimpleType(RecordWriter& record, const SdaiAbstractType& type, std::string_view user) {
    switch (type.ValueTypeCode()) {
      case sdaiINTEGER:
        record.Word(Keyword::kInteger);
        return true;
      case sdaiREAL:
        record.Word(Keyword::kReal);
        return true;
      case sdaiBOOLEAN:
        record.Word(Keyword::kBoolean);
        return true;
      case sdaiLOGICAL:
        record.Word(Keyword::kLogical);
        return true;
      case sdaiSTRING: {
        // The value type code alone does not prove the class, so the cast is checked; a mismatch
        // leaves the switch and is reported as an unknown code.
        const auto* string = dynamic_cast<const SdaiStringType*>(&type);
        if (string == nullptr) break;
        // An unset width is written as -1, so a string of width 10 gives 10 and one without a
        // width gives -1, each followed by the fixed flag.
        record.Word(Keyword::kString).Number(string->TestWidth() ? string->Width() : -1).Flag(string->Fixed());
        return true;
      }
      case sdaiBINARY: {
        const auto* binary = dynamic_cast<const SdaiBinaryType*>(&type);
        if (binary == nullptr) break;
        record.Word(Keyword::kBinary).Number(binary->TestWidth() ? binary->Width() : -1).Flag(binary->Fixed());
        return true;
      }
      default:
        break;
    }
    return Fail(__LINE__, "type of", user, "is a simple type of an unknown code");
  }

  // The schema and both lists are held by reference and must outlive the writer; SaveSchema uses
  // it as a temporary within one statement.
  const SdaiSchema& schema_;
  ZemListValZemUnicodeString& creation_;
  ZemListValZemUnicodeString& update_;
  int format_;
};

}  // namespace

// Both lists exist, empty, even before the first save.
ZemSdaiSaveSch::ZemSdaiSaveSch()
    : creation_(std::make_unique<ZemListValZemUnicodeString>()),
      update_(std::make_unique<ZemListValZemUnicodeString>()) {}

ZemSdaiSaveSch::~ZemSdaiSaveSch() = default;

// Returns 0 on success and 1 on failure. The lock is held throughout, so the scan for the format
// and the writing of the records see the same schema.
int ZemSdaiSaveSch::SaveSchema(const SdaiSchema& schema) {
  // A schema of the dictionary may gain entities on another thread meanwhile.
  ZemSdaiRuntimeLock lock;
  // New lists replace those of an earlier save at once, so the earlier result is gone even if this
  // save fails.
  creation_ = std::make_unique<ZemListValZemUnicodeString>();
  update_ = std::make_unique<ZemListValZemUnicodeString>();
  if (SchemaWriter(schema, *creation_, *update_).Write()) return 0;
  // No half-written form: the lists stay empty.
  creation_ = std::make_unique<ZemListValZemUnicodeString>();
  update_ = std::make_unique<ZemListValZemUnicodeString>();
  return 1;
}
