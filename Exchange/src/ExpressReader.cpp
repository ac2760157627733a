// The EXPRESS schema reader: lexes and parses the text, then builds the schema aside with the builder, in steps
// that let every declaration refer to any other whatever their order in the text: first every named type and
// entity, then the underlying types, the supertypes, the explicit, derived and inverse attributes, and last the
// readiness check. Only a complete, ready schema is added to the dictionary.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExchangeFiles.h"
#include "ExchangeReportInternal.h"
#include "ExpressLexer.h"
#include "ExpressMessages.h"
#include "ExpressSyntax.h"
#include "SdaiDictionary.h"
#include "ZemExpressReader.h"
#include "ZemSdaiError.h"

namespace {

using namespace ZemExpress;

// Builds one schema per object: Run is called once, and the steps behind it share the maps from
// syntax to runtime objects (entities_ by entity position, resolved_ by type index). A step that
// fails has already put its error in the report and returns false or null, so callers pass the
// failure on and add nothing. Until the dictionary accepts the schema, schema_ owns it, and an
// early return destroys the half-built schema.
class SchemaBuilder {
 public:
  SchemaBuilder(const Syntax& syntax, std::string_view fileName, ZemExchangeReport& report)
      : syntax_(syntax), fileName_(fileName), report_(report), resolved_(syntax.types.size(), nullptr) {}

  SdaiSchema* Run() {
    const std::string schemaName(syntax_.schema.name);
    // Checked before anything is created, so that a schema already present costs no build and is
    // reported at the name in the text.
    if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(schemaName) != nullptr) {
      return Fail(Message::With(Message::kSchemaPresent, schemaName), syntax_.schema.at);
    }
    schema_.reset(SdaiSchema::Create(schemaName.c_str()));
    build_ = std::make_unique<SDMDicoBuild>(schema_.get());
    // The order matters: names must exist before types refer to them, and supertypes must be
    // linked before attributes, because the attribute lookups for derived and inverse attributes
    // search ancestors. The first step to fail ends the chain and has reported its error.
    if (!NameEverything() || !FillDefinedTypes() || !LinkSupertypes() || !AddAttributes()) return nullptr;
    if (build_->MakeSchemaReady(schema_.get()) != 0) return Fail(RaisedOr(Message::kSchemaNotReady), syntax_.schema.at);
    // The builder works on the raw schema pointer, so it is ended before the schema is handed
    // over.
    build_.reset();
    // Stays in scope until the return, so it covers the Add below.
    ZemSdaiDictionaryUnlock unlock;
    if (SdaiDictionaryRepo::TheOne()->Add(schema_.get()) != 0) {
      return Fail(Message::With(Message::kSchemaPresent, schemaName), syntax_.schema.at);
    }
    // The dictionary holds the schema from here on; without the release, schema_ would delete it
    // while the dictionary and the caller still point to it.
    return schema_.release();
  }

 private:
  // Returning nullptr_t lets a function with any pointer result write "return Fail(...)"; FailAt
  // does the same for steps that return bool.
  std::nullptr_t Fail(std::string message, Position at) {
    ZemExchangeDetail::AddError(report_, ZemExchangeDetail::kExpressModule, __LINE__,
                                {std::string(fileName_), at.line, at.column, 0, std::move(message)});
    return nullptr;
  }
  bool FailAt(std::string message, Position at) {
    Fail(std::move(message), at);
    return false;
  }
  // `prefix`, then the message of the runtime's latest raise when it raised since the builder started.
  std::string RaisedOr(std::string_view prefix) const {
    std::string text(prefix);
    // The log is compared by size: with 3 entries at the start and 4 now, the last message is
    // appended; with 3 still, the prefix stands alone, so an older raise is not blamed on this
    // schema.
    if (ZemSdaiRaiseLog().size() > raisedBefore_) text += ZemSdaiRaiseLog().back().message;
    return text;
  }

  // Types and entities are named in the order of the text, so that a second declaration of a name is the one
  // reported; each list keeps the order of the text.
  bool NameEverything() {
    // Entry i belongs to syntax_.entities[i]; the later passes rely on this to reach an entity
    // without looking it up by name.
    entities_.resize(syntax_.entities.size(), nullptr);
    std::size_t nextType = 0;
    std::size_t nextEntity = 0;
    auto before = [](const Position& first, const Position& second) {
      return first.line < second.line || (first.line == second.line && first.column < second.column);
    };
    while (nextType < syntax_.definedTypes.size() || nextEntity < syntax_.entities.size()) {
      // The tests run in this order so that no list is read past its end: with the entities used
      // up the type is taken at once, and with the types used up the comparison is skipped.
      const bool typeFirst = nextEntity == syntax_.entities.size() ||
                             (nextType < syntax_.definedTypes.size() &&
                              before(syntax_.definedTypes[nextType].name.at, syntax_.entities[nextEntity].name.at));
      const NameAt& declared = typeFirst ? syntax_.definedTypes[nextType].name : syntax_.entities[nextEntity].name;
      const std::string name(declared.name);
      // Types and entities share one set of names, so an entity named like an earlier type is
      // refused as well.
      if (schema_->Type(name) != nullptr) return FailAt(Message::With(Message::kDuplicateName, name), declared.at);
      if (typeFirst) {
        if (build_->CreateDefinedType(schema_.get(), name.c_str()) == nullptr) {
          return FailAt(Message::With(Message::kDuplicateName, name), declared.at);
        }
        ++nextType;
        continue;
      }
      SdaiEntity* entity = build_->CreateEntity(schema_.get(), name.c_str(), nullptr);
      if (entity == nullptr) return FailAt(Message::With(Message::kDuplicateName, name), declared.at);
      entity->SetFlag(syntax_.entities[nextEntity].abstract);
      entities_[nextEntity++] = entity;
    }
    return true;
  }

  // Finds a type or entity by name, and reports an unknown one at the place where it is used. It
  // relies on NameEverything having run, which is why a use may come before the declaration.
  SdaiNamedType* Named(const NameAt& name) {
    SdaiNamedType* type = schema_->Type(name.name);
    if (type == nullptr) Fail(Message::With(Message::kUnknownType, name.name), name.at);
    return type;
  }
  SdaiEntity* EntityNamed(const NameAt& name) {
    SdaiNamedType* type = Named(name);
    if (type == nullptr) return nullptr;
    // The cast below is valid only for an entity; a defined type under this name is reported
    // instead.
    if (type->Kind() != ZemSdaiTypeKind::Entity) {
      Fail(Message::With(Message::kNotEntity, name.name), name.at);
      return nullptr;
    }
    return static_cast<SdaiEntity*>(type);
  }

  // The runtime type of a type expression, made once per expression (attributes declared together share it), and
  // simple types shared across the schema. The parser capped the nesting, so the recursion is bounded.
  SdaiAbstractType* Resolve(int index) {
    // Null means not made yet. A failed expression leaves null too, but the build stops at its
    // first failure, so it is not tried again. The index must be a valid one into syntax_.types.
    if (resolved_[static_cast<std::size_t>(index)] != nullptr) return resolved_[static_cast<std::size_t>(index)];
    const TypeNode& node = syntax_.types[static_cast<std::size_t>(index)];
    SdaiAbstractType* type = nullptr;
    switch (node.kind) {
      case TypeNode::Kind::Simple:
        type = SimpleType(node);
        break;
      case TypeNode::Kind::Named:
        type = Named(node.name);
        break;
      case TypeNode::Kind::Aggregate: {
        // The element is made first, so ARRAY OF LIST OF REAL makes REAL, then the list, then the
        // array.
        SdaiAbstractType* element = Resolve(node.element);
        if (element == nullptr) return nullptr;
        // Only an array takes the OPTIONAL flag. For the others the first number is 1 for a list
        // and 0 for a bag or a set, and a set is unique whatever the text says: LIST OF UNIQUE
        // gives 1 and true, SET gives 0 and true, a plain BAG gives 0 and false.
        type = node.aggrKind == SdaiAggrType::AggrKind::Array
                   ? build_->CreateArrayType(element, node.bounds, node.unique, node.optional)
                   : build_->CreateVarSizeAggrType(element, node.aggrKind == SdaiAggrType::AggrKind::List ? 1 : 0,
                                                   node.aggrKind == SdaiAggrType::AggrKind::Set || node.unique,
                                                   node.bounds);
        if (type == nullptr) Fail(RaisedOr(""), node.at);
        break;
      }
      case TypeNode::Kind::Enumeration: {
        ZemListValZemUnicodeString names;
        for (const NameAt& item : node.items) names.Append(ZemUnicodeString(item.name));
        type = build_->CreateEnumerationType(names);
        if (type == nullptr) Fail(RaisedOr(""), node.at);
        break;
      }
      case TypeNode::Kind::Select: {
        SdaiSelectType* select = build_->CreateSelectType();
        // Choices are looked up by name and not resolved, so a select may name a type whose
        // underlying type is not set yet, even the one being declared, without endless recursion.
        for (const NameAt& item : node.items) {
          SdaiNamedType* choice = Named(item);
          if (choice == nullptr) return nullptr;
          build_->AddTypeToSelect(select, choice);
        }
        type = select;
        break;
      }
    }
    resolved_[static_cast<std::size_t>(index)] = type;
    return type;
  }

  SdaiAbstractType* SimpleType(const TypeNode& node) {
    // The kind moves up one bit and FIXED takes the lowest: kind 3 gives 6, or 7 when fixed. The
    // width stays apart in the pair, so types that differ only in width are not shared.
    const int key = (node.simpleKind << 1 | (node.fixed ? 1 : 0));
    const std::pair<int, int> cacheKey{key, node.width};
    auto found = simpleTypes_.find(cacheKey);
    if (found != simpleTypes_.end()) return found->second;
    SdaiAbstractType* type = build_->CreateSimpleType(node.simpleKind, node.width, node.fixed ? 1 : 0);
    if (type == nullptr) {
      Fail(RaisedOr(""), node.at);
      return nullptr;
    }
    simpleTypes_.emplace(cacheKey, type);
    return type;
  }

  // The standard library has no hash for a pair. The two halves are packed into 64 bits, and the
  // cast to unsigned keeps a width of -1 from spreading its sign over the upper half: (6, -1)
  // becomes 0x6FFFFFFFF.
  struct PairHash {
    std::size_t operator()(const std::pair<int, int>& key) const {
      return std::hash<long long>{}((static_cast<long long>(key.first) << 32) ^ static_cast<unsigned>(key.second));
    }
  };

  // Gives each defined type its underlying type. One that names another defined type gets that
  // type itself, whether or not it has been filled yet.
  bool FillDefinedTypes() {
    for (const TypeDeclaration& declaration : syntax_.definedTypes) {
      SdaiAbstractType* underlying = Resolve(declaration.type);
      if (underlying == nullptr) return false;
      build_->SetUnderlyingType(schema_->DefinedTypeDefinition(declaration.name.name), underlying);
    }
    return true;
  }

  // Links supertypes in the order they are listed; a supertype may be declared later in the text,
  // since all entities exist by now.
  bool LinkSupertypes() {
    for (std::size_t at = 0; at < syntax_.entities.size(); ++at) {
      for (const NameAt& name : syntax_.entities[at].supertypes) {
        SdaiEntity* supertype = EntityNamed(name);
        if (supertype == nullptr) return false;
        entities_[at]->AddSuper(supertype);
      }
    }
    return true;
  }

  // Explicit attributes of every entity first: derived and inverse attributes refer to them across entities.
  bool AddAttributes() {
    for (std::size_t at = 0; at < syntax_.entities.size(); ++at) {
      for (const ExplicitDeclaration& attribute : syntax_.entities[at].explicitAttributes) {
        SdaiAbstractType* type = Resolve(attribute.type);
        if (type == nullptr) return false;
        const std::string name(attribute.name.name);
        if (build_->CreateAttr(entities_[at], name.c_str(), type, attribute.optional ? 1 : 0) == nullptr) {
          return FailAt(Message::With(Message::kAttributeRefused, name), attribute.name.at);
        }
      }
    }
    // A separate pass, because an inverse attribute may invert an explicit attribute of an entity
    // declared further down.
    for (std::size_t at = 0; at < syntax_.entities.size(); ++at) {
      for (const DerivedDeclaration& attribute : syntax_.entities[at].derivedAttributes) {
        if (!AddDerived(entities_[at], attribute)) return false;
      }
      for (const InverseDeclaration& attribute : syntax_.entities[at].inverseAttributes) {
        if (!AddInverse(entities_[at], attribute)) return false;
      }
    }
    return true;
  }

  // The explicit attribute that `name` finds in `entity` or its ancestors; a derived redeclaration found on the
  // way stands for the explicit attribute it redeclares.
  SdaiExplicitAttr* ExplicitNamed(const SdaiEntity* entity, const NameAt& name) {
    SdaiAttr* attribute = entity->FindAttr(name.name);
    if (attribute == nullptr) {
      Fail(Message::With(Message::kUnknownAttribute, std::string(entity->Name().View()) + "." + std::string(name.name)),
           name.at);
      return nullptr;
    }
    // Tested before IsExplicit, since a derived attribute is not explicit itself. One that
    // redeclares nothing falls through and is reported as not explicit.
    if (attribute->IsDerived() && static_cast<SdaiDerivedAttr*>(attribute)->Redeclares() != nullptr) {
      return static_cast<SdaiDerivedAttr*>(attribute)->Redeclares();
    }
    if (!attribute->IsExplicit()) {
      Fail(Message::With(Message::kNotExplicit, std::string(entity->Name().View()) + "." + std::string(name.name)),
           name.at);
      return nullptr;
    }
    return static_cast<SdaiExplicitAttr*>(attribute);
  }

  bool AddDerived(SdaiEntity* entity, const DerivedDeclaration& attribute) {
    SdaiExplicitAttr* redeclared = nullptr;
    // Without a redeclared entity this is a plain derived attribute, and redeclared stays null.
    if (!attribute.redeclaredEntity.name.empty()) {
      SdaiEntity* owner = EntityNamed(attribute.redeclaredEntity);
      if (owner == nullptr) return false;
      // The search starts at the entity named after SELF, not at the one being filled.
      SdaiAttr* found = owner->FindAttr(attribute.redeclaredAttribute.name);
      if (found == nullptr) {
        return FailAt(Message::With(Message::kUnknownAttribute, std::string(owner->Name().View()) + "." +
                                                                    std::string(attribute.redeclaredAttribute.name)),
                      attribute.redeclaredAttribute.at);
      }
      // A derived attribute redeclared again keeps pointing at the explicit one it stands for; one that was never
      // explicit stores nothing either way.
      if (found->IsExplicit()) {
        redeclared = static_cast<SdaiExplicitAttr*>(found);
      } else if (found->IsDerived()) {
        redeclared = static_cast<SdaiDerivedAttr*>(found)->Redeclares();
      }
    }
    SdaiAbstractType* type = Resolve(attribute.type);
    if (type == nullptr) return false;
    const std::string name(attribute.name.name);
    if (build_->CreateDerivedAttr(entity, name.c_str(), type, redeclared) == nullptr) {
      return FailAt(Message::With(Message::kAttributeRefused, name), attribute.name.at);
    }
    return true;
  }

  bool AddInverse(SdaiEntity* entity, const InverseDeclaration& attribute) {
    SdaiEntity* domain = EntityNamed(attribute.entity);
    if (domain == nullptr) return false;
    // The owner only tells where to look for the inverted attribute: the entity after FOR when one
    // is given, else the domain. The domain itself is passed on unchanged.
    const SdaiEntity* owner = domain;
    if (!attribute.forEntity.name.empty()) {
      owner = EntityNamed(attribute.forEntity);
      if (owner == nullptr) return false;
    }
    SdaiExplicitAttr* inverted = ExplicitNamed(owner, attribute.forAttribute);
    if (inverted == nullptr) return false;
    const std::string name(attribute.name.name);
    // The two flags say whether there is an aggregate and whether it is a BAG: a single instance
    // gives 0 and 0, SET 1 and 0, BAG 1 and 1. An absent bound becomes -1, so [1:?] is passed as 1
    // and -1.
    if (build_->CreateInverseAttr(entity, name.c_str(), domain, inverted, attribute.aggregate != 0 ? 1 : 0,
                                  attribute.aggregate == 2 ? 1 : 0, attribute.bounds.lower.value_or(-1),
                                  attribute.bounds.upper.value_or(-1)) == nullptr) {
      return FailAt(Message::With(Message::kAttributeRefused, name), attribute.name.at);
    }
    return true;
  }

  // The syntax, the file name and the report are borrowed and must outlive the builder.
  const Syntax& syntax_;
  std::string_view fileName_;
  ZemExchangeReport& report_;
  // Taken at construction, before any builder call can raise.
  const std::size_t raisedBefore_ = ZemSdaiRaiseLog().size();
  // Declared before build_, so that on an early return the builder is destroyed first and the
  // schema it points to after it.
  std::unique_ptr<SdaiSchema> schema_;
  std::unique_ptr<SDMDicoBuild> build_;
  std::vector<SdaiEntity*> entities_;
  std::vector<SdaiAbstractType*> resolved_;
  std::unordered_map<std::pair<int, int>, SdaiAbstractType*, PairHash> simpleTypes_;
};

}  // namespace

// Lexes, parses and builds, stopping at the first stage that fails with its error in the report
// and null returned. Tokens and syntax hold views into the text, so it must stay alive for the
// whole call.
SdaiSchema* ZemReadExpressText(std::string_view text, std::string_view fileName, ZemExchangeReport& report) {
  const LexResult lexed = Lex(ZemExchangeDetail::WithoutByteOrderMark(text));
  if (!lexed.error.empty()) {
    ZemExchangeDetail::AddError(report, ZemExchangeDetail::kExpressModule, __LINE__,
                                {std::string(fileName), lexed.errorLine, lexed.errorColumn, 0, lexed.error});
    return nullptr;
  }
  Syntax syntax;
  ParseError error;
  if (!Parse(lexed.tokens, syntax, error)) {
    ZemExchangeDetail::AddError(report, ZemExchangeDetail::kExpressModule, __LINE__,
                                {std::string(fileName), error.at.line, error.at.column, 0, error.message});
    return nullptr;
  }
  // Warnings are passed on before the build, so they reach the report even when the build then
  // fails; after a parse error they are not reported.
  for (const ParseError& warning : syntax.warnings) {
    report.warnings.push_back({std::string(fileName), warning.at.line, warning.at.column, 0, warning.message});
  }
  return SchemaBuilder(syntax, fileName, report).Run();
}

SdaiSchema* ZemReadExpressFile(const std::string& path, ZemExchangeReport& report) {
  std::string text;
  const std::string problem = ZemExchangeDetail::ReadWholeFile(path, text);
  if (!problem.empty()) {
    // There is no text to point into, so line and column are 0.
    ZemExchangeDetail::AddError(report, ZemExchangeDetail::kExpressModule, __LINE__,
                                {path, 0, 0, 0, std::string(Message::kCannotRead) + ": " + problem});
    return nullptr;
  }
  // The path serves as the file name in the messages, and the local text outlives the build that
  // reads from it.
  return ZemReadExpressText(text, path, report);
}
