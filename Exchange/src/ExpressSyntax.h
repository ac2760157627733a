#pragma once
// What the EXPRESS parser keeps of a schema: the declarations that shape the dictionary, with the position of
// every name, so that the builder's errors point into the text. Names point into the text, which outlives this.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ExpressLexer.h"
#include "SdaiDictionary.h"

namespace ZemExpress {

struct Position {
  int line = 0;
  int column = 0;
};

struct NameAt {
  std::string_view name;
  Position at;
};

// One type expression. Aggregates refer to their element by index into Syntax::types.
struct TypeNode {
  enum class Kind : std::uint8_t { Simple, Named, Aggregate, Enumeration, Select };
  Kind kind = Kind::Simple;
  Position at;
  // Simple: an SDMDicoBuild::SimpleKind, the width (-1: none) and FIXED.
  int simpleKind = 0;
  int width = -1;
  bool fixed = false;
  // Named.
  NameAt name;
  // Aggregate: a bound is absent for "?", for an expression, and when no bounds are given.
  SdaiAggrType::AggrKind aggrKind = SdaiAggrType::AggrKind::List;
  SdaiAggrBounds bounds;
  bool unique = false;
  bool optional = false;
  int element = -1;
  // Enumeration items, or the named types a select chooses from.
  std::vector<NameAt> items;
};

struct TypeDeclaration {
  NameAt name;
  int type = -1;
};

struct ExplicitDeclaration {
  NameAt name;
  bool optional = false;
  int type = -1;
};

// A derived attribute; `redeclaredEntity` is empty unless it redeclares SELF\entity.attribute.
struct DerivedDeclaration {
  NameAt name;
  NameAt redeclaredEntity;
  NameAt redeclaredAttribute;
  int type = -1;
};

struct InverseDeclaration {
  NameAt name;
  // 0 a single instance, 1 SET, 2 BAG.
  int aggregate = 0;
  SdaiAggrBounds bounds;
  NameAt entity;
  // FOR entity.attribute names the entity again; empty otherwise.
  NameAt forEntity;
  NameAt forAttribute;
};

struct EntityDeclaration {
  NameAt name;
  bool abstract = false;
  std::vector<NameAt> supertypes;
  std::vector<ExplicitDeclaration> explicitAttributes;
  std::vector<DerivedDeclaration> derivedAttributes;
  std::vector<InverseDeclaration> inverseAttributes;
};

struct ParseError {
  std::string message;
  Position at;
};

struct Syntax {
  NameAt schema;
  std::vector<TypeNode> types;
  std::vector<TypeDeclaration> definedTypes;
  std::vector<EntityDeclaration> entities;
  // What the parser accepted with a doubt.
  std::vector<ParseError> warnings;
};

// Parses the tokens of one schema. Returns false with `error` set when the text is not EXPRESS this reader knows.
bool Parse(const std::vector<Token>& tokens, Syntax& syntax, ParseError& error);

}  // namespace ZemExpress
