// The EXPRESS parser: recursive descent over the tokens of one schema, keeping the declarations that shape the
// dictionary and passing over the rest (rules, algorithms, expressions) by their closing keywords. Type expressions
// are the only construct parsed by recursion, and their nesting is capped.

#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>

#include "ExpressMessages.h"
#include "ExpressSyntax.h"
#include "SdaiDictionary.h"

namespace ZemExpress {

namespace {

// LIST OF LIST OF ... deeper than this is refused: it bounds the recursion, and it is the depth of aggregates that
// the roll area and the dictionary stream hold.
constexpr int kMaxTypeDepth = 64;

// Each method starts at the current token, consumes what it recognises and returns false once
// error_ is set. Callers return at once on false, so the first error is the one kept. Declarations
// read before an error stay in syntax_, which is therefore incomplete whenever Run returns false.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, Syntax& syntax, ParseError& error)
      : tokens_(tokens), syntax_(syntax), error_(error) {}

  bool Run() {
    if (!IsKeyword(Current(), "SCHEMA")) {
      // A text of nothing but blanks and remarks has only the End token, and gets a message of its
      // own instead of "expected SCHEMA".
      return Current().kind == TokenKind::End ? Fail(std::string(Message::kNoSchema), Current())
                                              : FailExpected("SCHEMA");
    }
    // Kept so that a missing END_SCHEMA is reported where the schema opens, not at the end of the
    // text. The token list does not change while parsing, so the reference stays valid.
    const Token& schemaToken = Current();
    Next();
    if (!ExpectIdentifier(syntax_.schema)) return false;
    if (Current().kind == TokenKind::String) Next();  // a schema version identifier
    if (!ExpectSymbol(";")) return false;
    // Declaration either consumes at least one token or fails, so the loop comes to an end.
    while (!IsKeyword(Current(), "END_SCHEMA")) {
      if (Current().kind == TokenKind::End) return Fail(Message::With(Message::kUnclosedBlock, "SCHEMA"), schemaToken);
      if (!Declaration()) return false;
    }
    Next();
    if (!ExpectSymbol(";")) return false;
    if (IsKeyword(Current(), "SCHEMA")) return Fail(std::string(Message::kSecondSchema), Current());
    if (Current().kind != TokenKind::End) return FailExpected("the end of the text after END_SCHEMA");
    return true;
  }

 private:
  // The index needs no check because Next does not step past the End token. This holds only for a
  // list that ends with one, as a successful Lex returns.
  const Token& Current() const { return tokens_[at_]; }
  // Looking past the end gives the last token, End, which matches no keyword or symbol.
  const Token& Ahead(std::size_t count) const {
    return at_ + count < tokens_.size() ? tokens_[at_ + count] : tokens_.back();
  }
  // Staying on End lets every skipping loop test for it as often as it likes.
  void Next() {
    if (Current().kind != TokenKind::End) ++at_;
  }
  static Position At(const Token& token) { return {token.line, token.column}; }

  bool Fail(std::string message, const Token& token) {
    error_.message = std::move(message);
    error_.at = At(token);
    return false;
  }
  bool FailExpected(std::string_view what) { return Fail(Message::Expected(what, Current().text), Current()); }

  // The Accept methods leave the position alone when they do not match, so alternatives can be
  // tried one after another. The Expect methods turn the same mismatch into an error.
  bool Accept(std::string_view keyword) {
    if (!IsKeyword(Current(), keyword)) return false;
    Next();
    return true;
  }
  bool AcceptSymbol(std::string_view symbol) {
    if (!IsSymbol(Current(), symbol)) return false;
    Next();
    return true;
  }
  bool ExpectKeyword(std::string_view keyword) { return Accept(keyword) || FailExpected(keyword); }
  bool ExpectSymbol(std::string_view symbol) { return AcceptSymbol(symbol) || FailExpected(symbol); }
  // Keywords are identifiers to the lexer, so this takes them as names too. Callers that must tell
  // them apart test for the keyword first.
  bool ExpectIdentifier(NameAt& name) {
    if (Current().kind != TokenKind::Identifier) return FailExpected("a name");
    name = {Current().text, At(Current())};
    Next();
    return true;
  }
  bool AtAnyKeyword(std::initializer_list<std::string_view> keywords) const {
    for (std::string_view keyword : keywords) {
      if (IsKeyword(Current(), keyword)) return true;
    }
    return false;
  }

  bool Declaration() {
    if (IsKeyword(Current(), "TYPE")) return TypeDeclarationBody();
    if (IsKeyword(Current(), "ENTITY")) return EntityDeclarationBody();
    if (IsKeyword(Current(), "FUNCTION") || IsKeyword(Current(), "PROCEDURE")) return SkipAlgorithm();
    if (IsKeyword(Current(), "RULE")) return SkipBlock("END_RULE");
    if (IsKeyword(Current(), "CONSTANT")) return SkipBlock("END_CONSTANT");
    if (IsKeyword(Current(), "SUBTYPE_CONSTRAINT")) return SkipBlock("END_SUBTYPE_CONSTRAINT");
    if (IsKeyword(Current(), "USE") || IsKeyword(Current(), "REFERENCE")) {
      return Fail(std::string(Message::kInterface), Current());
    }
    return FailExpected("a declaration (TYPE, ENTITY, FUNCTION, PROCEDURE, RULE, CONSTANT) or END_SCHEMA");
  }

  // Passes over everything up to `endKeyword` and its semicolon.
  bool SkipBlock(std::string_view endKeyword) {
    // The loop passes over the opening keyword like any other token. An end keyword inside a
    // string or a remark cannot stop it, as the lexer has made the one a String token and dropped
    // the other.
    const Token& opening = Current();
    while (!IsKeyword(Current(), endKeyword)) {
      if (Current().kind == TokenKind::End) return Fail(Message::With(Message::kUnclosedBlock, opening.text), opening);
      Next();
    }
    Next();
    return ExpectSymbol(";");
  }

  // FUNCTION and PROCEDURE blocks may hold further ones; a depth count finds the end of the outermost.
  bool SkipAlgorithm() {
    const Token& opening = Current();
    // The first round meets the opening keyword, which Declaration has already tested, and makes
    // the depth 1, so the decrement below cannot wrap. A function within a function runs through
    // 1, 2, 1, 0.
    std::size_t depth = 0;
    while (true) {
      if (Current().kind == TokenKind::End) return Fail(Message::With(Message::kUnclosedBlock, opening.text), opening);
      if (IsKeyword(Current(), "FUNCTION") || IsKeyword(Current(), "PROCEDURE")) {
        ++depth;
      } else if (IsKeyword(Current(), "END_FUNCTION") || IsKeyword(Current(), "END_PROCEDURE")) {
        if (--depth == 0) {
          Next();
          return ExpectSymbol(";");
        }
      }
      Next();
    }
  }

  // Passes over a parenthesised expression, nested parentheses included.
  bool SkipParenthesised() {
    const Token& opening = Current();
    if (!ExpectSymbol("(")) return false;
    // The opening parenthesis is already consumed, hence 1. The round that brings the depth to 0
    // also steps past the closing one.
    std::size_t depth = 1;
    while (depth > 0) {
      if (Current().kind == TokenKind::End) return Fail(Message::With(Message::kUnclosedBlock, "("), opening);
      if (IsSymbol(Current(), "(")) ++depth;
      if (IsSymbol(Current(), ")")) --depth;
      Next();
    }
    return true;
  }

  // At least one name is required: "()" fails at the closing parenthesis.
  bool NameList(std::vector<NameAt>& names) {
    if (!ExpectSymbol("(")) return false;
    do {
      NameAt name;
      if (!ExpectIdentifier(name)) return false;
      names.push_back(name);
    } while (AcceptSymbol(","));
    return ExpectSymbol(")");
  }

  bool Integer(int& value) {
    const Token& token = Current();
    bool negative = false;
    if (IsSymbol(token, "-") || IsSymbol(token, "+")) {
      negative = token.text == "-";
      Next();
    }
    if (Current().kind != TokenKind::Integer) return Fail(Message::With(Message::kBadBound, Current().text), Current());
    long long parsed = 0;
    const std::string_view text = Current().text;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The digits are read without their sign, so the limit depends on it: 2147483648 is accepted
    // after a minus, giving the smallest int, while without one 2147483647 is the largest. Digits
    // too many for a long long are caught by from_chars.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    if (problem != std::errc() || parsed > limit) return Fail(Message::With(Message::kBadBound, text), Current());
    // Negated while still a long long, because 2147483648 does not fit an int before the sign is
    // applied.
    value = static_cast<int>(negative ? -parsed : parsed);
    Next();
    return true;
  }

  // A bound: an integer (negative ones too), ? (absent), or an expression, which this reader does not evaluate: it
  // is taken as absent, with a warning. `closing` is the token that may follow the bound besides ':'.
  bool Bound(std::optional<int>& bound, std::string_view closing) {
    bound.reset();
    if (AcceptSymbol("?")) return true;
    const std::size_t start = at_;
    const bool sign = IsSymbol(Current(), "-") || IsSymbol(Current(), "+");
    // An integer counts as the bound only when the bound ends right after it. In [-5:3] the sign
    // moves the tests on by one, to 5 and ":", and the lower bound is -5. In [2*n:3] the token
    // after 2 is "*", so the whole is skipped as an expression.
    if (Ahead(sign ? 1 : 0).kind == TokenKind::Integer &&
        (IsSymbol(Ahead(sign ? 2 : 1), ":") || IsSymbol(Ahead(sign ? 2 : 1), closing))) {
      int value = 0;
      if (!Integer(value)) return false;
      bound = value;
      return true;
    }
    std::size_t depth = 0;
    // A ':' or closing token ends the expression only at depth 0, so those inside f(x) or a[1:2]
    // are passed over. The token that ends it is left for the caller to check.
    while (depth > 0 || !(IsSymbol(Current(), ":") || IsSymbol(Current(), closing))) {
      if (Current().kind == TokenKind::End) return FailExpected(closing);
      if (IsSymbol(Current(), "(") || IsSymbol(Current(), "[")) ++depth;
      if ((IsSymbol(Current(), ")") || IsSymbol(Current(), "]")) && depth > 0) --depth;
      Next();
    }
    // Placed at the first token of the expression, since the loop has moved on to its end.
    syntax_.warnings.push_back({std::string(Message::kBoundNotEvaluated), At(tokens_[start])});
    return true;
  }

  bool Bounds(SdaiAggrBounds& bounds) {
    return ExpectSymbol("[") && Bound(bounds.lower, "]") && ExpectSymbol(":") && Bound(bounds.upper, "]") &&
           ExpectSymbol("]");
  }

  // Returns the node's index, not a pointer, because the vector may move its nodes as it grows. An
  // element is added before the aggregate around it, so LIST OF REAL puts the REAL at 0 and the
  // LIST, whose element is 0, at 1.
  int AddType(TypeNode node) {
    syntax_.types.push_back(std::move(node));
    return static_cast<int>(syntax_.types.size()) - 1;
  }

  // Cannot fail. It returns true so that TypeExpression can assign its result like the others'.
  bool SimpleType(TypeNode& node, int kind) {
    node.kind = TypeNode::Kind::Simple;
    node.simpleKind = kind;
    Next();
    return true;
  }

  // STRING and BINARY: an optional width and FIXED.
  bool SizedType(TypeNode& node, int kind) {
    SimpleType(node, kind);
    if (!AcceptSymbol("(")) return true;
    std::optional<int> width;
    if (!Bound(width, ")") || !ExpectSymbol(")")) return false;
    // A width of ? or an unevaluated one becomes -1. Without parentheses the node keeps its
    // default width, and FIXED is not looked for.
    node.width = width.value_or(-1);
    node.fixed = Accept("FIXED");
    return true;
  }

  bool AggregateType(TypeNode& node, SdaiAggrType::AggrKind kind, int depth) {
    node.kind = TypeNode::Kind::Aggregate;
    node.aggrKind = kind;
    Next();
    if (IsSymbol(Current(), "[")) {
      // LIST, BAG and SET may leave out their bounds, which then keep the node's defaults. An
      // ARRAY may not.
      if (!Bounds(node.bounds)) return false;
    } else if (kind == SdaiAggrType::AggrKind::Array) {
      return FailExpected("the bounds of the ARRAY");
    }
    if (!ExpectKeyword("OF")) return false;
    // OPTIONAL is accepted only before UNIQUE. In the other order it would be read as the name of
    // the element type.
    node.optional = Accept("OPTIONAL");
    node.unique = Accept("UNIQUE");
    // The element is parsed in full and stored before this node is, and the added depth is what
    // the nesting cap counts.
    return TypeExpression(node.element, depth + 1);
  }

  // A type as attributes and aggregates use it: simple, aggregate or named.
  bool TypeExpression(int& type, int depth) {
    // The outermost type is at depth 0, so 64 aggregates around a simple type pass and a 65th is
    // refused. `type` is set only on success.
    if (depth > kMaxTypeDepth) return Fail(std::string(Message::kTooDeep), Current());
    TypeNode node;
    node.at = At(Current());
    bool done = false;
    using Kind = SdaiAggrType::AggrKind;
    if (IsKeyword(Current(), "INTEGER")) {
      done = SimpleType(node, SDMDicoBuild::Integer);
    } else if (IsKeyword(Current(), "REAL") || IsKeyword(Current(), "NUMBER")) {
      // Read before SimpleType moves past the keyword. NUMBER is stored as a real but takes no
      // precision.
      const bool real = IsKeyword(Current(), "REAL");
      done = SimpleType(node, SDMDicoBuild::Real);
      // The precision is passed over and not kept.
      if (real && IsSymbol(Current(), "(")) done = SkipParenthesised();  // the precision
    } else if (IsKeyword(Current(), "BOOLEAN")) {
      done = SimpleType(node, SDMDicoBuild::Boolean);
    } else if (IsKeyword(Current(), "LOGICAL")) {
      done = SimpleType(node, SDMDicoBuild::Logical);
    } else if (IsKeyword(Current(), "STRING")) {
      done = SizedType(node, SDMDicoBuild::String);
    } else if (IsKeyword(Current(), "BINARY")) {
      done = SizedType(node, SDMDicoBuild::Binary);
    } else if (IsKeyword(Current(), "ARRAY")) {
      done = AggregateType(node, Kind::Array, depth);
    } else if (IsKeyword(Current(), "LIST")) {
      done = AggregateType(node, Kind::List, depth);
    } else if (IsKeyword(Current(), "BAG")) {
      done = AggregateType(node, Kind::Bag, depth);
    } else if (IsKeyword(Current(), "SET")) {
      done = AggregateType(node, Kind::Set, depth);
    } else if (IsKeyword(Current(), "GENERIC") || IsKeyword(Current(), "GENERIC_ENTITY") ||
               IsKeyword(Current(), "AGGREGATE")) {
      return Fail(std::string(Message::kGenericType), Current());
    } else if (Current().kind == TokenKind::Identifier) {
      // Comes after all the built-in keywords, which are identifiers as well. The name is only
      // recorded here, not looked up, so a type may be used before it is declared.
      node.kind = TypeNode::Kind::Named;
      done = ExpectIdentifier(node.name);
    } else {
      return FailExpected("a type");
    }
    if (!done) return false;
    type = AddType(std::move(node));
    return true;
  }

  bool TypeDeclarationBody() {
    Next();
    TypeDeclaration declaration;
    if (!ExpectIdentifier(declaration.name) || !ExpectSymbol("=")) return false;
    if (IsKeyword(Current(), "EXTENSIBLE") || IsKeyword(Current(), "GENERIC_ENTITY")) {
      return Fail(std::string(Message::kUnsupportedSelect), Current());
    }
    // Enumerations and selects are read here and not in TypeExpression, so they occur only as the
    // whole of a TYPE, not inside an aggregate or an attribute.
    if (IsKeyword(Current(), "ENUMERATION") || IsKeyword(Current(), "SELECT")) {
      TypeNode node;
      node.at = At(Current());
      const bool enumeration = IsKeyword(Current(), "ENUMERATION");
      node.kind = enumeration ? TypeNode::Kind::Enumeration : TypeNode::Kind::Select;
      Next();
      if (enumeration && !ExpectKeyword("OF")) return false;
      if (!NameList(node.items)) return false;
      if (IsKeyword(Current(), "BASED_ON")) return Fail(std::string(Message::kUnsupportedSelect), Current());
      // The node holds the item names in the order written.
      declaration.type = AddType(std::move(node));
    } else if (!TypeExpression(declaration.type, 0)) {
      return false;
    }
    if (!ExpectSymbol(";")) return false;
    syntax_.definedTypes.push_back(declaration);
    if (IsKeyword(Current(), "WHERE")) {
      // The rules are passed over token by token, and the END_TYPE that stops the loop is left for
      // the check below.
      while (!IsKeyword(Current(), "END_TYPE")) {
        if (Current().kind == TokenKind::End) return FailExpected("END_TYPE");
        Next();
      }
    }
    return ExpectKeyword("END_TYPE") && ExpectSymbol(";");
  }

  bool EntityHead(EntityDeclaration& entity) {
    // The clauses may come in any order, and the semicolon that ends the head is consumed by the
    // loop's own test.
    while (!AcceptSymbol(";")) {
      if (Accept("ABSTRACT")) {
        entity.abstract = true;
        // ABSTRACT SUPERTYPE may stand without OF, and only after OF must a parenthesised
        // expression follow. That expression is dropped, so subtype constraints do not reach the
        // syntax.
        if (Accept("SUPERTYPE") && Accept("OF") && !SkipParenthesised()) return false;
      } else if (Accept("SUPERTYPE")) {
        if (!ExpectKeyword("OF") || !SkipParenthesised()) return false;
      } else if (Accept("SUBTYPE")) {
        if (!ExpectKeyword("OF") || !NameList(entity.supertypes)) return false;
      } else {
        return FailExpected("SUBTYPE OF, SUPERTYPE OF, ABSTRACT or ;");
      }
    }
    return true;
  }

  // An attribute name, or a redeclaration SELF\entity.attribute [RENAMED name]: then `redeclared` is set and
  // `name` is the name the attribute has in this entity.
  bool AttributeName(NameAt& name, NameAt* redeclaredEntity, NameAt* redeclaredAttribute, bool& redeclared) {
    redeclared = false;
    // The backslash is checked as well, because SELF alone does not make a redeclaration.
    if (!(IsKeyword(Current(), "SELF") && IsSymbol(Ahead(1), "\\"))) return ExpectIdentifier(name);
    Next();
    Next();
    NameAt entity;
    NameAt attribute;
    if (!ExpectIdentifier(entity) || !ExpectSymbol(".") || !ExpectIdentifier(attribute)) return false;
    redeclared = true;
    // Without RENAMED the attribute keeps its inherited name. For SELF\shape.area RENAMED size,
    // the name is size, while the redeclared entity and attribute are shape and area.
    name = attribute;
    if (Accept("RENAMED") && !ExpectIdentifier(name)) return false;
    // A caller that has no use for the inherited names passes null. Both are written only once the
    // whole form has been read.
    if (redeclaredEntity != nullptr) *redeclaredEntity = entity;
    if (redeclaredAttribute != nullptr) *redeclaredAttribute = attribute;
    return true;
  }

  // name {, name} : [OPTIONAL] type ;  An explicit redeclaration only narrows an inherited attribute, which keeps
  // its place in the instances: it makes no attribute.
  bool ExplicitAttributes(EntityDeclaration& entity) {
    // The names come before their type, so they are gathered first and share one type node: "x, y
    // : REAL" makes two attributes with the same type index.
    std::vector<NameAt> names;
    do {
      NameAt name;
      bool redeclared = false;
      if (!AttributeName(name, nullptr, nullptr, redeclared)) return false;
      // The type of a redeclaration is still parsed, to reach the semicolon and to catch errors,
      // but when all the names are redeclared no attribute refers to its node.
      if (!redeclared) names.push_back(name);
    } while (AcceptSymbol(","));
    if (!ExpectSymbol(":")) return false;
    const bool optional = Accept("OPTIONAL");
    int type = -1;
    if (!TypeExpression(type, 0) || !ExpectSymbol(";")) return false;
    for (const NameAt& name : names) entity.explicitAttributes.push_back({name, optional, type});
    return true;
  }

  // name : type := expression ;
  bool DerivedAttribute(EntityDeclaration& entity) {
    DerivedDeclaration derived;
    bool redeclared = false;
    if (!AttributeName(derived.name, &derived.redeclaredEntity, &derived.redeclaredAttribute, redeclared) ||
        !ExpectSymbol(":") || !TypeExpression(derived.type, 0) || !ExpectSymbol(":=")) {
      return false;
    }
    // The expression is dropped up to the first semicolon. One inside a string is part of that
    // token and does not stop the loop.
    while (!AcceptSymbol(";")) {
      if (Current().kind == TokenKind::End) return FailExpected(";");
      Next();
    }
    // Redeclarations are kept here, unlike explicit ones, together with the entity and attribute
    // they derive.
    entity.derivedAttributes.push_back(derived);
    return true;
  }

  // name : [SET|BAG [bounds] OF] entity FOR [entity.]attribute ;  A redeclared inverse keeps the inherited one.
  bool InverseAttribute(EntityDeclaration& entity) {
    InverseDeclaration inverse;
    bool redeclared = false;
    if (!AttributeName(inverse.name, nullptr, nullptr, redeclared) || !ExpectSymbol(":")) return false;
    if (IsKeyword(Current(), "SET") || IsKeyword(Current(), "BAG")) {
      // 1 stands for SET and 2 for BAG. An inverse that names its entity directly keeps the
      // default.
      inverse.aggregate = IsKeyword(Current(), "SET") ? 1 : 2;
      Next();
      if (IsSymbol(Current(), "[") && !Bounds(inverse.bounds)) return false;
      if (!ExpectKeyword("OF")) return false;
    }
    if (!ExpectIdentifier(inverse.entity) || !ExpectKeyword("FOR") || !ExpectIdentifier(inverse.forAttribute)) {
      return false;
    }
    // Whether the first name is the attribute or its entity shows only at the period. In "FOR
    // part.owner" part is read as the attribute, then moved to forEntity, and owner takes its
    // place.
    if (AcceptSymbol(".")) {
      inverse.forEntity = inverse.forAttribute;
      if (!ExpectIdentifier(inverse.forAttribute)) return false;
    }
    if (!ExpectSymbol(";")) return false;
    if (!redeclared) entity.inverseAttributes.push_back(inverse);
    return true;
  }

  // Stops on the keyword without consuming it. At the end of the text the error names the first
  // keyword of the list, so callers put END_ENTITY first.
  bool SkipUntilAny(std::initializer_list<std::string_view> keywords) {
    while (!AtAnyKeyword(keywords)) {
      if (Current().kind == TokenKind::End) return FailExpected(*keywords.begin());
      Next();
    }
    return true;
  }

  bool EntityDeclarationBody() {
    Next();
    EntityDeclaration entity;
    if (!ExpectIdentifier(entity.name) || !EntityHead(entity)) return false;
    // The sections come in the fixed order DERIVE, INVERSE, UNIQUE, WHERE, and each loop stops
    // only at keywords that can still follow. At the end of the text the attribute methods fail
    // for want of a name, which ends these loops.
    while (!AtAnyKeyword({"DERIVE", "INVERSE", "UNIQUE", "WHERE", "END_ENTITY"})) {
      if (!ExplicitAttributes(entity)) return false;
    }
    if (Accept("DERIVE")) {
      while (!AtAnyKeyword({"INVERSE", "UNIQUE", "WHERE", "END_ENTITY"})) {
        if (!DerivedAttribute(entity)) return false;
      }
    }
    if (Accept("INVERSE")) {
      while (!AtAnyKeyword({"UNIQUE", "WHERE", "END_ENTITY"})) {
        if (!InverseAttribute(entity)) return false;
      }
    }
    // Uniqueness and domain rules are passed over and leave nothing in the syntax.
    if (Accept("UNIQUE") && !SkipUntilAny({"END_ENTITY", "WHERE"})) return false;
    if (Accept("WHERE") && !SkipUntilAny({"END_ENTITY"})) return false;
    if (!ExpectKeyword("END_ENTITY") || !ExpectSymbol(";")) return false;
    // Added only after END_ENTITY and its semicolon, so a half-read entity does not reach the
    // syntax.
    syntax_.entities.push_back(std::move(entity));
    return true;
  }

  const std::vector<Token>& tokens_;
  Syntax& syntax_;
  ParseError& error_;
  std::size_t at_ = 0;
};

}  // namespace

bool Parse(const std::vector<Token>& tokens, Syntax& syntax, ParseError& error) {
  // The parser reads the first token without a check, so an empty list must be turned away here.
  // This error carries no position, as there is no token to take one from.
  if (tokens.empty()) {
    error.message = std::string(Message::kNoSchema);
    return false;
  }
  return Parser(tokens, syntax, error).Run();
}

}  // namespace ZemExpress
