// The restore form: rebuilds a schema from the records of its text form (SaveFormLines.h). The schema is built
// aside, checked and made ready, and only then added to the dictionary, so that a form that fails leaves nothing
// behind. Every record is read once and every name is found through the schema's lookup tables: the work grows
// with the size of the form.

#include <string>
#include <vector>

#include "SaveFormLines.h"
#include "ZemSdaiError.h"
#include "ZemSdaiSaveSch.h"

using namespace ZemSdaiSaveForm;

namespace {

// A reference to an explicit attribute, resolved once every attribute exists (a record may name an attribute
// that a later record makes).
struct PendingLink {
  // Not owned. It is a derived or an inverse attribute, the two kinds that get a link.
  SdaiAttr* attribute;
  std::string owner;
  std::string name;
  // Points into the caller's vector of update records, which must stay unchanged until the links
  // are resolved. It supplies the line number if the target is not found.
  const Record* record;
};

// Fills one schema from its records, in a fixed order. ReadHeader makes the schema and yields the
// format, ReadCreation makes the entities and defined types, and ReadUpdate adds what refers to
// them by name. References between attributes are collected on the way in links_, and the caller
// resolves them last. Each step stops at its first bad record after raising its line, and leaves a
// half-filled schema for the caller to drop.
class SchemaReader {
 public:
  // Reads the SCHEMA record; null (with a raise) when it is missing or malformed.
  static std::unique_ptr<SdaiSchema> ReadHeader(const std::vector<Record>& creation, int& format) {
    if (creation.empty()) {
      ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR, "RestoreSchema: no creation lines");
      return nullptr;
    }
    const Record& record = creation.front();
    RecordReader reader(record.text);
    std::string_view keyword;
    format = 0;
    std::string name;
    int version = 0;
    int release = 0;
    // The order of the tests is the order of the tokens. A name with a zero byte, possible through
    // the escape \x00, is refused because Create takes zero-terminated text and would see only the
    // part before it.
    if (!reader.Word(keyword) || keyword != Keyword::kSchema || !reader.Number(format) ||
        (format != kFormat && format != kFormatNegativeBounds) ||
        !reader.Name(name) || !reader.Number(version) || !reader.Number(release) || !reader.AtEnd() ||
        name.find('\0') != std::string::npos) {
      ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR,
                        "RestoreSchema: creation line " + std::to_string(record.line) +
                            ": not a SCHEMA line of format " + std::to_string(kFormat) + " or " +
                            std::to_string(kFormatNegativeBounds));
      return nullptr;
    }
    // Owned here until RestoreSchema hands it over, so that every early return frees it.
    std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create(name.c_str()));
    schema->SetVersion(version);
    schema->SetRelease(release);
    return schema;
  }

  // The schema is not owned and must outlive the reader. `format` must be the value ReadHeader
  // gave for the same records.
  SchemaReader(SdaiSchema* schema, int format) : schema_(schema), build_(schema), format_(format) {}

  bool ReadCreation(const std::vector<Record>& creation) {
    where_ = "creation";
    // Starts at 1, as record 0 is the SCHEMA record that ReadHeader has read. A further SCHEMA
    // record ends as an unknown creation record.
    for (std::size_t at = 1; at < creation.size(); ++at) {
      if (!ReadCreationRecord(creation[at])) return false;
    }
    return true;
  }

  bool ReadUpdate(const std::vector<Record>& update) {
    where_ = "update";
    for (const Record& record : update) {
      if (!ReadUpdateRecord(record)) return false;
    }
    return true;
  }

  // Complete only after ReadUpdate has succeeded.
  const std::vector<PendingLink>& Links() const { return links_; }

  // The explicit attribute that `link` names; null, with a raise, when there is none.
  SdaiExplicitAttr* Resolve(const PendingLink& link) {
    SdaiEntity* owner = schema_->EntityDefinition(link.owner);
    SdaiAttr* attribute = owner != nullptr ? owner->FindAttr(link.name) : nullptr;
    // The attribute must belong to the named entity itself; one that the lookup finds in another
    // entity is refused. The explicit test is also what permits the cast below.
    if (attribute == nullptr || attribute->Entity() != owner || !attribute->IsExplicit()) {
      Malformed(*link.record, "names no explicit attribute '" + link.name + "' of an entity '" + link.owner + "'");
      return nullptr;
    }
    return static_cast<SdaiExplicitAttr*>(attribute);
  }

 private:
  // Its result is always false, so a caller can raise and fail in one return statement.
  bool Malformed(const Record& record, const std::string& why) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR,
                      "RestoreSchema: " + where_ + " line " + std::to_string(record.line) + ": " + why);
    return false;
  }
  bool Malformed(const Record& record) { return Malformed(record, "malformed"); }

  // A name for a thing of the schema: the builder takes it as a zero-terminated text.
  static bool Usable(const std::string& name) { return !name.empty() && name.find('\0') == std::string::npos; }

  bool ReadCreationRecord(const Record& record) {
    RecordReader reader(record.text);
    std::string_view keyword;
    std::string name;
    // Both kinds of creation record have a name right after the keyword, so it is read before the
    // kinds are told apart.
    if (!reader.Word(keyword) || !reader.Name(name) || !Usable(name)) return Malformed(record);
    if (keyword == Keyword::kEntity) {
      bool abstract = false;
      // The record is checked to its end before anything is created, so a malformed one adds no
      // entity.
      if (!reader.Flag(abstract) || !reader.AtEnd()) return Malformed(record);
      SdaiEntity* entity = build_.CreateEntity(schema_, name.c_str(), nullptr);
      if (entity == nullptr) return Malformed(record, "entity '" + name + "' refused");
      entity->SetFlag(abstract);
      return true;
    }
    if (keyword == Keyword::kType) {
      if (!reader.AtEnd()) return Malformed(record);
      if (build_.CreateDefinedType(schema_, name.c_str()) == nullptr) {
        return Malformed(record, "defined type '" + name + "' refused");
      }
      return true;
    }
    return Malformed(record, "unknown creation record");
  }

  bool ReadUpdateRecord(const Record& record) {
    RecordReader reader(record.text);
    std::string_view keyword;
    std::string name;
    if (!reader.Word(keyword) || !reader.Name(name)) return Malformed(record);
    // Must come before the entity lookup: the name in this record is that of a defined type, while
    // the other update records start with an entity.
    if (keyword == Keyword::kUnderlying) return ReadUnderlying(record, reader, name);
    SdaiEntity* entity = schema_->EntityDefinition(name);
    if (entity == nullptr) return Malformed(record, "no entity '" + name + "'");
    if (keyword == Keyword::kSuper) return ReadSupertypes(record, reader, entity);
    if (keyword == Keyword::kExplicit) return ReadExplicit(record, reader, entity);
    if (keyword == Keyword::kDerived) return ReadDerived(record, reader, entity);
    if (keyword == Keyword::kInverse) return ReadInverse(record, reader, entity);
    return Malformed(record, "unknown update record");
  }

  bool ReadSupertypes(const Record& record, RecordReader& reader, SdaiEntity* entity) {
    int count = 0;
    // A second record would add to the first one's list, so an entity with supertypes already is
    // refused.
    if (!entity->Supertypes().empty()) return Malformed(record, "a second SUPER line for an entity");
    if (!reader.Number(count) || count < 1) return Malformed(record);
    std::string name;
    for (int at = 0; at < count; ++at) {
      if (!reader.Name(name)) return Malformed(record);
      SdaiEntity* supertype = schema_->EntityDefinition(name);
      // Supertypes may stand anywhere in the entity list, even after this entity, as the creation
      // records have made all of them by now.
      if (supertype == nullptr || supertype == entity) return Malformed(record, "no supertype entity '" + name + "'");
      // Repetition is detected by size: if the same name comes twice, the list holds 1 supertype
      // before the second AddSuper and still 1 after it.
      const std::size_t before = entity->Supertypes().size();
      entity->AddSuper(supertype);
      if (entity->Supertypes().size() == before) return Malformed(record, "supertype '" + name + "' named twice");
    }
    // Catches names beyond the count: with a count of 2 and three names, one token is left over.
    return reader.AtEnd() || Malformed(record);
  }

  bool ReadExplicit(const Record& record, RecordReader& reader, SdaiEntity* entity) {
    std::string name;
    bool optional = false;
    if (!reader.Name(name) || !Usable(name) || !reader.Flag(optional)) return Malformed(record);
    SdaiAbstractType* type = ReadType(record, reader);
    // ReadType has raised the reason already, so no second raise here. The other callers of
    // ReadType do the same.
    if (type == nullptr) return false;
    // Tested before the attribute is made, since a type that parses may still be followed by stray
    // tokens.
    if (!reader.AtEnd()) return Malformed(record);
    if (build_.CreateAttr(entity, name.c_str(), type, optional ? 1 : 0) == nullptr) {
      return Malformed(record, "attribute '" + name + "' refused");
    }
    return true;
  }

  // Reads an attribute reference: an entity and an attribute name, or none.
  bool ReadAttrRef(RecordReader& reader, std::string& owner, std::string& name, bool& none) {
    // Takes one token for none and two for a reference, so the caller's next read starts at the
    // right token either way. With none, `name` is left as it was.
    if (!reader.Name(owner, none)) return false;
    if (none) return true;
    return reader.Name(name);
  }

  bool ReadDerived(const Record& record, RecordReader& reader, SdaiEntity* entity) {
    std::string name;
    std::string owner;
    std::string redeclared;
    bool none = false;
    if (!reader.Name(name) || !Usable(name) || !ReadAttrRef(reader, owner, redeclared, none)) return Malformed(record);
    SdaiAbstractType* type = ReadType(record, reader);
    if (type == nullptr) return false;
    if (!reader.AtEnd()) return Malformed(record);
    // Made without its redeclared attribute, because that one may come from a later record.
    // RestoreSchema fills it in through the link.
    SdaiDerivedAttr* attribute = build_.CreateDerivedAttr(entity, name.c_str(), type, nullptr);
    if (attribute == nullptr) return Malformed(record, "attribute '" + name + "' refused");
    // `record` is a reference to the element of the caller's vector, so its address outlasts this
    // call.
    if (!none) links_.push_back(PendingLink{attribute, std::move(owner), std::move(redeclared), &record});
    return true;
  }

  bool ReadInverse(const Record& record, RecordReader& reader, SdaiEntity* entity) {
    std::string name;
    std::string domainName;
    std::string owner;
    std::string inverted;
    bool none = false;
    bool aggregate = false;
    bool duplicates = false;
    int minimum = 0;
    int maximum = 0;
    // The bounds are read with Number and not with Bound: here -1 is passed on as it stands,
    // whichever format the form has.
    if (!reader.Name(name) || !Usable(name) || !reader.Name(domainName) ||
        !ReadAttrRef(reader, owner, inverted, none) || !reader.Flag(aggregate) || !reader.Flag(duplicates) ||
        !reader.Number(minimum) || !reader.Number(maximum) || !reader.AtEnd()) {
      return Malformed(record);
    }
    SdaiEntity* domain = schema_->EntityDefinition(domainName);
    if (domain == nullptr) return Malformed(record, "no domain entity '" + domainName + "'");
    // The null is the place of the inverted attribute, set later through the link in the same way
    // as for derived attributes.
    SdaiInverseAttr* attribute = build_.CreateInverseAttr(entity, name.c_str(), domain, nullptr, aggregate ? 1 : 0,
                                                          duplicates ? 1 : 0, minimum, maximum);
    if (attribute == nullptr) return Malformed(record, "attribute '" + name + "' refused");
    if (!none) links_.push_back(PendingLink{attribute, std::move(owner), std::move(inverted), &record});
    return true;
  }

  bool ReadUnderlying(const Record& record, RecordReader& reader, const std::string& name) {
    SdaiDefinedType* defined = schema_->DefinedTypeDefinition(name);
    if (defined == nullptr) return Malformed(record, "no defined type '" + name + "'");
    // Refused before the type is read, so that a repeated record cannot replace the first type.
    if (defined->UnderlyingType() != nullptr) return Malformed(record, "a second underlying type for '" + name + "'");
    SdaiAbstractType* type = ReadType(record, reader);
    if (type == nullptr) return false;
    if (!reader.AtEnd()) return Malformed(record);
    build_.SetUnderlyingType(defined, type);
    return true;
  }

  // The fields of one aggregate level, kept until its element type is made.
  struct AggregateLevel {
    // A view into the record's text, valid as long as the record is.
    std::string_view keyword;
    SdaiAggrBounds bounds;
    bool unique = false;
    bool sparse = false;
  };

  // Reads a type in prefix form. Nested aggregates are read in a loop and made from the inside out, so that no
  // depth of nesting in the input deepens the call stack. Null, with a raise, when malformed.
  SdaiAbstractType* ReadType(const Record& record, RecordReader& reader) {
    // Outermost level first. In format 2, "LIST 0 ? 1 SET 1 5 INTEGER" leaves LIST and SET here
    // and INTEGER as the leaf. Walking back, the SET of INTEGER is made first and then the LIST of
    // that SET.
    std::vector<AggregateLevel> levels;
    std::string_view keyword;
    for (;;) {
      if (!reader.Word(keyword)) return Refused(record, "a type is missing");
      AggregateLevel level{keyword, {}};
      if (keyword == Keyword::kArray) {
        if (!ReadBounds(reader, level) || !reader.Flag(level.unique) || !reader.Flag(level.sparse)) {
          return Refused(record, "malformed ARRAY");
        }
      } else if (keyword == Keyword::kList) {
        if (!ReadBounds(reader, level) || !reader.Flag(level.unique)) {
          return Refused(record, "malformed LIST");
        }
      } else if (keyword == Keyword::kBag || keyword == Keyword::kSet) {
        if (!ReadBounds(reader, level)) return Refused(record, "malformed BAG or SET");
        // Neither record has a unique flag. The keyword decides it: true for SET, false for BAG.
        level.unique = keyword == Keyword::kSet;
      } else {
        // Any other keyword ends the nesting and stays in `keyword` for the leaf. Unknown words
        // are refused there.
        break;
      }
      levels.push_back(level);
    }
    SdaiAbstractType* type = ReadLeafType(record, reader, keyword);
    // A null leaf has been raised already, and the loop condition then skips the aggregates.
    for (auto level = levels.rbegin(); type != nullptr && level != levels.rend(); ++level) {
      // BAG, LIST and SET share one call. The 1 marks a LIST, and BAG and SET are told apart by
      // `unique` alone.
      type = level->keyword == Keyword::kArray
                 ? build_.CreateArrayType(type, level->bounds, level->unique, level->sparse)
                 : build_.CreateVarSizeAggrType(type, level->keyword == Keyword::kList ? 1 : 0, level->unique,
                                                level->bounds);
      if (type == nullptr) return Refused(record, "aggregate type refused");
    }
    return type;
  }

  // The only place where the format matters after the header. It decides how an absent bound is
  // spelled.
  bool ReadBounds(RecordReader& reader, AggregateLevel& level) const {
    return reader.Bound(level.bounds.lower, format_) && reader.Bound(level.bounds.upper, format_);
  }

  // The counterpart of Malformed for functions that return a type: raises and gives null.
  SdaiAbstractType* Refused(const Record& record, const std::string& why) {
    Malformed(record, why);
    return nullptr;
  }

  // The default width of -1 means none, and serves the kinds that are written without a width.
  SdaiAbstractType* Simple(const Record& record, int kind, int width = -1, bool fixed = false) {
    SdaiSimpleType* type = build_.CreateSimpleType(kind, width, fixed ? 1 : 0);
    return type != nullptr ? type : Refused(record, "simple type refused");
  }

  SdaiAbstractType* ReadLeafType(const Record& record, RecordReader& reader, std::string_view keyword) {
    if (keyword == Keyword::kInteger) return Simple(record, SDMDicoBuild::Integer);
    if (keyword == Keyword::kReal) return Simple(record, SDMDicoBuild::Real);
    if (keyword == Keyword::kBoolean) return Simple(record, SDMDicoBuild::Boolean);
    if (keyword == Keyword::kLogical) return Simple(record, SDMDicoBuild::Logical);
    if (keyword == Keyword::kString || keyword == Keyword::kBinary) {
      int width = 0;
      bool fixed = false;
      // Accepts -1 for no width, or a positive width; 0 and -2 are both refused.
      if (!reader.Number(width) || width == 0 || width < -1 || !reader.Flag(fixed)) {
        return Refused(record, "malformed width");
      }
      return Simple(record, keyword == Keyword::kString ? SDMDicoBuild::String : SDMDicoBuild::Binary, width, fixed);
    }
    if (keyword == Keyword::kEnumeration) return ReadEnumeration(record, reader);
    if (keyword == Keyword::kSelect) return ReadSelect(record, reader);
    if (keyword == Keyword::kNamed) {
      std::string name;
      if (!reader.Name(name)) return Refused(record, "malformed NAMED");
      // Finds an existing type and makes none. Entities and defined types are all there by now,
      // though a defined type may still lack its underlying type.
      SdaiNamedType* named = schema_->Type(name);
      return named != nullptr ? named : Refused(record, "no named type '" + name + "'");
    }
    return Refused(record, "unknown type '" + std::string(keyword) + "'");
  }

  SdaiAbstractType* ReadEnumeration(const Record& record, RecordReader& reader) {
    int count = 0;
    // A count of 0 is accepted and gives an empty list of names.
    if (!reader.Number(count) || count < 0) return Refused(record, "malformed ENUMERATION");
    ZemListValZemUnicodeString names(count);
    std::string name;
    for (int at = 0; at < count; ++at) {
      // This form of Name also fails on the token for none, so an enumerator cannot be absent.
      if (!reader.Name(name)) return Refused(record, "malformed ENUMERATION");
      names.Append(ZemUnicodeString(std::string_view(name)));
    }
    SdaiEnumerationType* type = build_.CreateEnumerationType(names);
    return type != nullptr ? type : Refused(record, "enumeration refused");
  }

  SdaiAbstractType* ReadSelect(const Record& record, RecordReader& reader) {
    int count = 0;
    if (!reader.Number(count) || count < 0) return Refused(record, "malformed SELECT");
    SdaiSelectType* select = build_.CreateSelectType();
    std::string name;
    for (int at = 0; at < count; ++at) {
      if (!reader.Name(name)) return Refused(record, "malformed SELECT");
      SdaiNamedType* choice = schema_->Type(name);
      if (choice == nullptr) return Refused(record, "no named type '" + name + "'");
      // The same growth test as for supertypes: a choice that leaves the size unchanged was there
      // before.
      const std::size_t before = select->Selections().size();
      build_.AddTypeToSelect(select, choice);
      if (select->Selections().size() == before) return Refused(record, "choice '" + name + "' named twice");
    }
    // Tokens left after the last choice are not looked at here. The record's own reader tests for
    // the end once the whole type is read.
    return select;
  }

  SdaiSchema* schema_;
  SDMDicoBuild build_;
  int format_;
  // "creation" or "update", set on entry to each pass. Line numbers count separately in the two
  // lists, so a raise has to say which one it means.
  std::string where_;
  // One entry for each derived or inverse attribute whose reference is not none, in record order.
  std::vector<PendingLink> links_;
};

}  // namespace

// Both lists start empty. Restoring without setting the creation lines therefore fails with the
// raise for no creation lines.
ZemSdaiRestoreSaveForm::ZemSdaiRestoreSaveForm()
    : creation_(std::make_unique<ZemListValZemUnicodeString>()),
      update_(std::make_unique<ZemListValZemUnicodeString>()) {}

ZemSdaiRestoreSaveForm::~ZemSdaiRestoreSaveForm() = default;

// Takes ownership and deletes the list held before, so `lines` must come from new and the caller
// must not delete it. Null is allowed and counts as an empty list when restoring. SetUpdateLines
// follows the same rules.
void ZemSdaiRestoreSaveForm::SetCreationLines(ZemListValZemUnicodeString* lines) { creation_.reset(lines); }

void ZemSdaiRestoreSaveForm::SetUpdateLines(ZemListValZemUnicodeString* lines) { update_.reset(lines); }

// Returns the schema once the dictionary has it, or null. Until then the unique_ptr holds the
// schema, so a return on any failed step destroys it with everything read so far. The two record
// vectors live to the end of the call because the reader's links point into them.
SdaiSchema* ZemSdaiRestoreSaveForm::RestoreSchema(SdaiDictionaryRepo& dictionary) {
  const ZemListValZemUnicodeString empty;
  std::vector<Record> creation;
  std::vector<Record> update;
  int badLine = 0;
  if (!AssembleRecords(creation_ != nullptr ? *creation_ : empty, creation, badLine)) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR,
                      "RestoreSchema: creation line " + std::to_string(badLine) + ": not a line of the text form");
    return nullptr;
  }
  if (!AssembleRecords(update_ != nullptr ? *update_ : empty, update, badLine)) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR,
                      "RestoreSchema: update line " + std::to_string(badLine) + ": not a line of the text form");
    return nullptr;
  }
  int format = 0;
  std::unique_ptr<SdaiSchema> schema = SchemaReader::ReadHeader(creation, format);
  if (schema == nullptr) return nullptr;
  // Needs the header alone, so a name already taken is refused before the rest of the form is
  // built.
  if (dictionary.GetSchemaDefinition(schema->Name().View()) != nullptr) {
    ZemSdaiTraceRaise(
        kModule, __LINE__, sdaiFN_NAVL,
        "RestoreSchema: the dictionary holds a schema named '" + std::string(schema->Name().View()) + "'");
    return nullptr;
  }
  {
    SchemaReader reader(schema.get(), format);
    if (!reader.ReadCreation(creation) || !reader.ReadUpdate(update)) return nullptr;
    // Runs after the last update record, when every attribute a link can name exists. The first
    // link that names no explicit attribute fails the whole restore.
    for (const PendingLink& link : reader.Links()) {
      SdaiExplicitAttr* target = reader.Resolve(link);
      if (target == nullptr) return nullptr;
      // Links are made for derived and inverse attributes only, so one that is not derived is
      // inverse and the second cast holds.
      if (link.attribute->IsDerived()) {
        static_cast<SdaiDerivedAttr*>(link.attribute)->redeclared_ = target;
      } else {
        static_cast<SdaiInverseAttr*>(link.attribute)->inverted_ = target;
      }
    }
  }
  // Comes after the links are set, so the schema is complete at this point, and before Add, so the
  // dictionary does not receive one that could not be made ready.
  if (!schema->BuildHashStructures()) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR,
                      "RestoreSchema: schema '" + std::string(schema->Name().View()) + "' cannot be made ready");
    return nullptr;
  }
  // A nonzero result means refused: the unique_ptr still owns the schema and frees it. Ownership
  // is given up only after Add returned 0; releasing earlier would leak a refused schema.
  if (dictionary.Add(schema.get()) != 0) return nullptr;
  return schema.release();
}
