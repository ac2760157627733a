// The exchange-file reader. Two passes over the text in memory:
//   1. the header, then an index of the data section: each instance's name, line, entity (for a complex instance,
//      the combined entity of its partial records) and where its record starts, found by passing over the record
//      to its semicolon without reading its values; every instance is then made, so that references in any
//      direction resolve in the second pass;
//   2. each record read value by value, guided by the attribute types, straight into the instances.
// Values nest (aggregates, typed parameters, selects) at most kMaxNesting deep, which bounds the recursion.

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExchangeFiles.h"
#include "ExchangeLexer.h"
#include "ExchangeMessages.h"
#include "ExchangePlan.h"
#include "ExchangeReportInternal.h"
#include "ExchangeText.h"
#include "ZemExchangeFile.h"
#include "ZemSdaiError.h"

namespace {

using namespace ZemExchangeDetail;

// Aggregates, typed parameters and selects nested deeper than this are refused: no schema needs it, and it bounds
// the reader's recursion whatever the text holds.
constexpr int kMaxNesting = 64;
// A text may break one rule in every instance: only this many warnings are kept.
constexpr std::size_t kMaxWarnings = 1000;
// The index of the data section is reserved for one record per this many bytes of text.
constexpr std::size_t kBytesPerRecordReserved = 48;
// The instance table is a vector indexed by name while the names are at most this many times the count.
constexpr std::uint64_t kDenseNameFactor = 4;

struct PendingInstance {
  std::uint32_t name = 0;
  int line = 0;
  // Where the record's parameter list starts (simple instance), or its first partial record (complex one).
  std::size_t offset = 0;
  SdaiEntity* entity = nullptr;
  SdaiAppInstance* instance = nullptr;
  std::uint32_t firstPartial = 0;
  std::uint32_t partialCount = 0;
};

struct PendingPartial {
  const SdaiEntity* entity = nullptr;
  std::size_t offset = 0;
  int line = 0;
};

// Where a value goes: an attribute of an instance, a position of an array, or the end of a list, bag or set.
struct Target {
  SdaiAppInstance* instance = nullptr;
  const SdaiAttr* attribute = nullptr;
  ZemSdaiValueAggr* aggregate = nullptr;
  int position = -1;

  int Put(const SdaiPrimitiveH& value) const {
    if (instance != nullptr) return instance->PutAttr(attribute, value);
    if (position >= 0) return aggregate->PutByIndex(position, value);
    return aggregate->AddMember(value, 0);
  }
  ZemSdaiValueAggr* MakeAggregate() const {
    SdaiAggrInstance* made = nullptr;
    if (instance != nullptr) {
      made = instance->CreateAggrAttr(attribute);
    } else if (position >= 0) {
      SdaiIterInstance iterator(aggregate);
      iterator.Position(position);
      made = aggregate->CreateNestedAggrInstance(iterator);
    } else {
      made = aggregate->AddNestedAggr();
    }
    return dynamic_cast<ZemSdaiValueAggr*>(made);
  }
  bool IsSetMember() const {
    return instance == nullptr && position < 0 && aggregate->Domain()->GetAggrKind() == SdaiAggrType::AggrKind::Set;
  }
};

// Where a record starts: the lexer can go back there.
struct TextPosition {
  std::size_t offset = 0;
  int line = 0;
};

// A value that does not fit where it stands: where, and the message saying why.
struct Misfit {
  int line = 0;
  std::string message;
};

struct HeaderParameter {
  std::vector<std::string> strings;
  bool list = false;
};

std::string Describe(const SdaiAbstractType* type) {
  if (type == nullptr) return "?";
  switch (type->Kind()) {
    case ZemSdaiTypeKind::Entity:
    case ZemSdaiTypeKind::Defined:
      return std::string(static_cast<const SdaiNamedType*>(type)->Name().View());
    case ZemSdaiTypeKind::Aggregate:
      return static_cast<const SdaiAggrType*>(type)->AggrTypeName();
    case ZemSdaiTypeKind::Enumeration:
      return "an enumeration";
    case ZemSdaiTypeKind::Select:
      return "a select";
    case ZemSdaiTypeKind::Simple:
      break;
  }
  switch (type->ValueTypeCode()) {
    case sdaiINTEGER: return "INTEGER";
    case sdaiREAL: return "REAL";
    case sdaiBOOLEAN: return "BOOLEAN";
    case sdaiLOGICAL: return "LOGICAL";
    case sdaiSTRING: return "STRING";
    case sdaiBINARY: return "BINARY";
    default: return "?";
  }
}

bool SameLetters(std::string_view text, std::string_view upper) {
  return std::equal(text.begin(), text.end(), upper.begin(), upper.end(),
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; });
}

// Whether `defined` is `type` or a link of its chain of defined types.
bool InDefinedChain(const SdaiAbstractType* type, const SdaiDefinedType* defined) {
  for (int link = 0; link < kMaxNesting && type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined; ++link) {
    if (type == defined) return true;
    type = static_cast<const SdaiDefinedType*>(type)->UnderlyingType();
  }
  return false;
}

class Reader {
 public:
  Reader(std::string_view text, std::string_view fileName, SdaiVolatileModelRepo& repository,
         const std::string& modelName, ZemExchangeReadResult& result, const ZemExchangeReadOptions& options)
      : text_(text), fileName_(fileName), repository_(repository), modelName_(modelName), result_(result),
        options_(options), lexer_(text) {}

  SdaiModel* Run() {
    const bool read = Header() && OpenModel() && IndexData() && EndOfFile() && MakeInstances() && FillInstances();
    if (!read) {
      if (model_ != nullptr) repository_.DeleteModel(model_);
      return nullptr;
    }
    result_.instanceCount = pending_.size();
    return model_;
  }

 private:
  // ---- Diagnostics

  bool Fail(int line, std::string message) {
    AddError(result_.report, kReaderModule, __LINE__, {std::string(fileName_), line, 0, current_, std::move(message)});
    return false;
  }
  bool FailToken(const Token& token, std::string_view expected) {
    if (token.kind == TokenKind::Bad) return Fail(token.line, std::string(lexer_.Problem()));
    std::string message(ExchangeMessage::kExpected);
    message += expected;
    message += ExchangeMessage::kFound;
    message += token.kind == TokenKind::End ? ExchangeMessage::kEndOfText : TokenText(token);
    return Fail(token.line, std::move(message));
  }
  void Warn(int line, std::string message) {
    std::vector<ZemExchangeDiagnostic>& warnings = result_.report.warnings;
    if (warnings.size() > kMaxWarnings) return;
    if (warnings.size() == kMaxWarnings) message = std::string(ExchangeMessage::kWarningsCut);
    warnings.push_back({std::string(fileName_), line, 0, current_, std::move(message)});
  }
  static std::string TokenText(const Token& token) {
    switch (token.kind) {
      case TokenKind::String: return "'" + std::string(token.text) + "'";
      case TokenKind::Binary: return "\"" + std::string(token.text) + "\"";
      case TokenKind::Enumeration: return "." + std::string(token.text) + ".";
      default: return std::string(token.text);
    }
  }
  // The message of the runtime's latest raise, when it raised since the log held `before` entries.
  std::string RaisedSince(std::size_t before) const {
    return raiseLog_.size() > before ? raiseLog_.back().message : std::string();
  }

  TextPosition Here() const { return {lexer_.Offset(), lexer_.Line()}; }

  bool Expect(TokenKind kind, std::string_view what, Token* into = nullptr) {
    const Token token = lexer_.Next();
    if (token.kind != kind) return FailToken(token, what);
    if (into != nullptr) *into = token;
    return true;
  }
  bool ExpectKeyword(std::string_view keyword) {
    const Token token = lexer_.Next();
    return (token.kind == TokenKind::Keyword && SameLetters(token.text, keyword)) || FailToken(token, keyword);
  }

  // ---- Header section

  bool Header() {
    if (!lexer_.Match("ISO-10303-21")) return Fail(lexer_.Line(), std::string(ExchangeMessage::kNoMagic));
    if (!Expect(TokenKind::Semicolon, ";") || !ExpectKeyword("HEADER") || !Expect(TokenKind::Semicolon, ";")) {
      return false;
    }
    while (true) {
      const Token token = lexer_.Next();
      if (token.kind == TokenKind::Keyword && SameLetters(token.text, "ENDSEC")) break;
      if (token.kind != TokenKind::Keyword) return FailToken(token, "a header entity or ENDSEC");
      std::vector<HeaderParameter> parameters;
      if (!HeaderParameters(parameters) || !Expect(TokenKind::Semicolon, ";")) return false;
      KeepHeader(token.text, parameters);
    }
    if (!Expect(TokenKind::Semicolon, ";") || !ExpectKeyword("DATA")) return false;
    Token token = lexer_.Next();
    if (token.kind == TokenKind::Open) {  // the data section's name and schemas, which this reader does not use
      if (!SkipParameters(token.line)) return false;
      token = lexer_.Next();
    }
    return token.kind == TokenKind::Semicolon || FailToken(token, ";");
  }

  // ( parameter, ... ): strings and lists of strings kept, anything else passed over.
  bool HeaderParameters(std::vector<HeaderParameter>& parameters) {
    if (!Expect(TokenKind::Open, "(")) return false;
    Token token = lexer_.Next();
    if (token.kind == TokenKind::Close) return true;
    while (true) {
      HeaderParameter parameter;
      if (token.kind == TokenKind::String) {
        parameter.strings.emplace_back();
        if (!Decode(token, parameter.strings.back())) return false;
      } else if (token.kind == TokenKind::Open) {
        parameter.list = true;
        for (token = lexer_.Next(); token.kind != TokenKind::Close; token = lexer_.Next()) {
          if (token.kind == TokenKind::String) {
            parameter.strings.emplace_back();
            if (!Decode(token, parameter.strings.back())) return false;
          } else if (token.kind == TokenKind::Open) {
            if (!SkipParameters(token.line)) return false;
          } else if (token.kind == TokenKind::End || token.kind == TokenKind::Bad) {
            return FailToken(token, ")");
          }
        }
      } else if (token.kind == TokenKind::End || token.kind == TokenKind::Bad || token.kind == TokenKind::Semicolon) {
        return FailToken(token, "a header parameter");
      }
      parameters.push_back(std::move(parameter));
      token = lexer_.Next();
      if (token.kind == TokenKind::Close) return true;
      if (token.kind != TokenKind::Comma) return FailToken(token, ", or )");
      token = lexer_.Next();
    }
  }

  void KeepHeader(std::string_view entity, std::vector<HeaderParameter>& parameters) {
    ZemExchangeHeader& header = result_.header;
    auto list = [&](std::size_t at) -> std::vector<std::string> {
      return at < parameters.size() ? std::move(parameters[at].strings) : std::vector<std::string>();
    };
    auto text = [&](std::size_t at) -> std::string {
      return at < parameters.size() && !parameters[at].list && !parameters[at].strings.empty()
                 ? std::move(parameters[at].strings.front())
                 : std::string();
    };
    if (SameLetters(entity, "FILE_DESCRIPTION")) {
      header.description = list(0);
      header.implementationLevel = text(1);
    } else if (SameLetters(entity, "FILE_NAME")) {
      header.name = text(0);
      header.timeStamp = text(1);
      header.author = list(2);
      header.organization = list(3);
      header.preprocessorVersion = text(4);
      header.originatingSystem = text(5);
      header.authorization = text(6);
    } else if (SameLetters(entity, "FILE_SCHEMA")) {
      header.schemaIdentifiers = list(0);
    }
  }

  // Passes over the rest of a parenthesised list whose opening parenthesis was read.
  bool SkipParameters(int openedAt) {
    std::size_t depth = 1;
    while (depth > 0) {
      const Token token = lexer_.Next();
      if (token.kind == TokenKind::Open) ++depth;
      if (token.kind == TokenKind::Close) --depth;
      if (token.kind == TokenKind::End) return Fail(openedAt, std::string(ExchangeMessage::kEndsInsideInstance));
      if (token.kind == TokenKind::Bad) return FailToken(token, ")");
    }
    return true;
  }

  bool OpenModel() {
    if (result_.header.schemaIdentifiers.empty()) return Fail(lexer_.Line(), std::string(ExchangeMessage::kNoFileSchema));
    std::string_view identifier = result_.header.schemaIdentifiers.front();
    identifier = identifier.substr(0, identifier.find_first_of(" {"));
    const std::string schemaName(identifier);
    SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(schemaName);
    if (schema == nullptr) return Fail(0, std::string(ExchangeMessage::kSchemaNotInDictionary) + schemaName);
    const std::size_t raised = raiseLog_.size();
    model_ = repository_.CreateModel(modelName_.c_str(), schemaName.c_str());
    if (model_ == nullptr) return Fail(0, std::string(ExchangeMessage::kModelRefused) + RaisedSince(raised));
    plan_ = BorrowSchemaPlan(schema);
    return true;
  }

  // ---- Pass 1: the index of the data section

  bool IndexData() {
    // Records of real files take some 50 to 65 bytes each: room for one per 48 bytes of text spares the growing
    // of the index in most files, and takes little more than the index grown would.
    pending_.reserve(text_.size() / kBytesPerRecordReserved);
    while (true) {
      current_ = 0;
      // Blanks passed over first (again by Next where they end in an unterminated comment): the record's name and
      // its entity's keyword are then mostly taken inline.
      lexer_.SkipBlanks();
      Token token = lexer_.NextValue();
      if (token.kind == TokenKind::Keyword && SameLetters(token.text, "ENDSEC")) return Expect(TokenKind::Semicolon, ";");
      if (token.kind == TokenKind::End) return Fail(token.line, std::string(ExchangeMessage::kNoEndOfData));
      if (token.kind != TokenKind::Instance) return FailToken(token, "an instance #N= or ENDSEC");
      PendingInstance pending;
      pending.name = token.instance;
      pending.line = token.line;
      current_ = pending.name;
      lexer_.SkipBlanks();
      if (!Expect(TokenKind::Equals, "=")) return false;
      lexer_.SkipBlanks();
      token = lexer_.NextName();
      if (token.kind == TokenKind::Keyword) {
        pending.entity = plan_->EntityOf(token.text);
        if (pending.entity == nullptr) {
          return Fail(token.line, std::string(ExchangeMessage::kUnknownEntity) + std::string(token.text));
        }
        pending.offset = lexer_.Offset();
        if (!lexer_.SkipToSemicolon()) return Fail(pending.line, std::string(lexer_.Problem()));
      } else if (token.kind == TokenKind::Open) {
        if (!IndexComplex(pending)) return false;
      } else {
        return FailToken(token, "an entity name or ( for a complex instance");
      }
      pending_.push_back(pending);
    }
  }

  // ( A(...) B(...) ... ) ;  The partial records are only located here.
  bool IndexComplex(PendingInstance& pending) {
    pending.firstPartial = static_cast<std::uint32_t>(partials_.size());
    std::vector<SdaiEntity*>& listed = listed_;
    listed.clear();
    while (true) {
      lexer_.SkipBlanks();
      const Token token = lexer_.NextName();
      if (token.kind == TokenKind::Close && !listed.empty()) break;
      if (token.kind != TokenKind::Keyword) {
        return token.kind == TokenKind::End ? Fail(pending.line, std::string(ExchangeMessage::kEndsInsideInstance))
                                            : FailToken(token, listed.empty() ? "a partial record" : "a partial record or )");
      }
      SdaiEntity* entity = plan_->EntityOf(token.text);
      if (entity == nullptr) return Fail(token.line, std::string(ExchangeMessage::kUnknownEntity) + std::string(token.text));
      listed.push_back(entity);
      partials_.push_back({entity, lexer_.Offset(), lexer_.Line()});
      Token open;
      if (!Expect(TokenKind::Open, "(", &open) || !SkipParameters(open.line)) return false;
    }
    pending.partialCount = static_cast<std::uint32_t>(listed.size());
    std::string problem;
    pending.entity = plan_->ComplexEntity(listed, problem);
    if (pending.entity == nullptr) return Fail(pending.line, problem);
    const Token token = lexer_.Next();
    return token.kind == TokenKind::Semicolon || FailToken(token, ";");
  }

  bool EndOfFile() {
    current_ = 0;
    if (lexer_.Match("END-ISO-10303-21")) return Expect(TokenKind::Semicolon, ";");
    const Token token = lexer_.Next();
    if (token.kind == TokenKind::Keyword && SameLetters(token.text, "DATA")) {
      return Fail(token.line, std::string(ExchangeMessage::kSecondDataSection));
    }
    return Fail(token.line, std::string(ExchangeMessage::kNoEndOfFile));
  }

  bool MakeInstances() {
    std::uint32_t highest = 0;
    for (PendingInstance& pending : pending_) {
      current_ = pending.name;
      if (pending.entity->Abstract()) {
        return Fail(pending.line, std::string(ExchangeMessage::kAbstractEntity) + Keyword(pending.entity->Name().View()));
      }
      const std::size_t raised = raiseLog_.size();
      pending.instance = pending.entity->CreateEntityInstance(model_);
      if (pending.instance == nullptr) {
        return Fail(pending.line, std::string(ExchangeMessage::kInstanceRefused) + RaisedSince(raised));
      }
      pending.instance->SetInstanceName(pending.name);
      highest = std::max(highest, pending.name);
    }
    dense_ = highest <= kDenseNameFactor * pending_.size() + 1024;
    if (dense_) byName_.assign(std::size_t{highest} + 1, nullptr);
    for (const PendingInstance& pending : pending_) {
      current_ = pending.name;
      SdaiAppInstance*& entry = dense_ ? byName_[pending.name] : sparse_[pending.name];
      if (entry != nullptr) return Fail(pending.line, std::string(ExchangeMessage::kDuplicateInstance));
      entry = pending.instance;
    }
    if (model_->TestContents()) {
      if (model_->Contents()->GetInstanceCount() < highest) model_->Contents()->SetInstanceCount(highest);
      arena_ = model_->Contents()->Arena();
    }
    return true;
  }

  SdaiAppInstance* Resolve(std::uint32_t name) const {
    if (dense_) return name < byName_.size() ? byName_[name] : nullptr;
    auto found = sparse_.find(name);
    return found != sparse_.end() ? found->second : nullptr;
  }

  // ---- Pass 2: the values

  bool FillInstances() {
    for (const PendingInstance& pending : pending_) {
      current_ = pending.name;
      if (pending.partialCount == 0) {
        const EntityPlan& plan = plan_->Plan(pending.entity);
        lexer_.Seek(pending.offset, pending.line);
        if (!ReadRecord(plan.simple, pending.instance) || !Expect(TokenKind::Semicolon, ";")) return false;
        continue;
      }
      const EntityPlan& plan = plan_->PlanWithPartials(pending.entity);
      for (std::uint32_t at = 0; at < pending.partialCount; ++at) {
        const PendingPartial& partial = partials_[pending.firstPartial + at];
        const auto record = std::find_if(plan.partials.begin(), plan.partials.end(),
                                         [&](const RecordPlan& candidate) { return candidate.entity == partial.entity; });
        lexer_.Seek(partial.offset, partial.line);
        if (record == plan.partials.end() || !ReadRecord(*record, pending.instance)) return false;
      }
    }
    return true;
  }

  // ( value, ... ) with exactly the record's attributes.
  bool ReadRecord(const RecordPlan& record, SdaiAppInstance* instance) {
    const TextPosition start = Here();
    if (!Expect(TokenKind::Open, "(")) return false;
    const std::size_t count = record.attributes.size();
    for (std::size_t at = 0;; ++at) {
      if (at == count || !TakeReal(record.attributes[at], instance)) {
        const Token token = lexer_.NextValue();
        if (at == 0 && token.kind == TokenKind::Close) return count == 0 || TooFew(record, 0, token.line);
        if (at == count) return CountTheRest(record, token, count);
        if (!ReadAttribute(record, record.attributes[at], instance, token) &&
            !(misfit_.has_value() && LeaveUnset(record, at, instance, start))) {
          return false;
        }
      }
      const TokenKind separator = Separator();
      if (separator == TokenKind::Close) return at + 1 == count || TooFew(record, at + 1, lexer_.Line());
      if (separator != TokenKind::Comma) return false;
    }
  }

  // The , or ) after a value, passed over: Comma or Close; Bad, with an error, for anything else.
  TokenKind Separator() {
    const TokenKind taken = lexer_.TakeSeparator();
    if (taken != TokenKind::End) return taken;
    const Token token = lexer_.Next();
    if (token.kind == TokenKind::Close || token.kind == TokenKind::Comma) return token.kind;
    FailToken(token, ", or )");
    return TokenKind::Bad;
  }

  // A real attribute whose value is a real of the common forms, taken straight from the text into its slot; false,
  // with nothing read, for any other attribute or value.
  bool TakeReal(const AttributePlan& planned, SdaiAppInstance* instance) {
    double real = 0;
    if (planned.store != ValueStore::kReal || !lexer_.TakeReal(real)) return false;
    SdaiValueSlot& slot = instance->Slots()[planned.slot];
    slot.payload.real = real;
    slot.code = sdaiREAL;
    return true;
  }

  std::string CountMessage(std::string_view problem, const RecordPlan& record, std::size_t given) const {
    std::string message(problem);
    message += record.keyword;
    message += ExchangeMessage::kTakes;
    message += std::to_string(record.attributes.size()) + ", the record gives " + std::to_string(given);
    return message;
  }

  // A record that ends early leaves its last attributes unset: accepted with a warning, as a $ for each.
  bool TooFew(const RecordPlan& record, std::size_t given, int line) {
    Warn(line, CountMessage(ExchangeMessage::kTooFewAttributes, record, given) +
                   std::string(ExchangeMessage::kRestUnset));
    return true;
  }

  // The record goes on past its last attribute: counts what it gives, for the message.
  bool CountTheRest(const RecordPlan& record, Token token, std::size_t given) {
    const int line = token.line;
    while (true) {
      ++given;
      if (token.kind == TokenKind::Open && !SkipParameters(token.line)) return false;
      if (token.kind == TokenKind::Keyword) {
        token = lexer_.Next();
        if (token.kind != TokenKind::Open) return FailToken(token, "(");
        if (!SkipParameters(token.line)) return false;
      }
      if (token.kind == TokenKind::End || token.kind == TokenKind::Bad) return FailToken(token, ")");
      token = lexer_.Next();
      if (token.kind == TokenKind::Close) {
        return Fail(line, CountMessage(ExchangeMessage::kTooManyAttributes, record, given));
      }
      if (token.kind != TokenKind::Comma) return FailToken(token, ", or )");
      token = lexer_.Next();
    }
  }

  bool ReadAttribute(const RecordPlan& record, const AttributePlan& planned, SdaiAppInstance* instance,
                     const Token& token) {
    const SdaiExplicitAttr* attribute = planned.attribute;
    if (planned.derived) {
      if (token.kind == TokenKind::Star) return true;
      if (token.kind == TokenKind::Dollar) {
        Warn(token.line, std::string(ExchangeMessage::kDerivedUnset) + AttributeName(record, attribute));
        return true;
      }
      if (token.kind == TokenKind::Bad) return FailToken(token, "");
      // Older writers give a value where the schema has since made the attribute derived; it is passed over
      // unread, and the writer writes * there.
      if (options_.strict || !IsValueToken(token.kind)) {
        return Fail(token.line, std::string(ExchangeMessage::kDerivedExpected) + AttributeName(record, attribute));
      }
      Warn(token.line, std::string(ExchangeMessage::kDerivedValueDropped) + AttributeName(record, attribute));
      return SkipValue(token);
    }
    if (token.kind == TokenKind::Star) {
      return Fail(token.line, std::string(ExchangeMessage::kStarNotDerived) + AttributeName(record, attribute));
    }
    if (token.kind == TokenKind::Dollar) {
      if (!attribute->Optional_flag()) {
        Warn(token.line, std::string(ExchangeMessage::kRequiredUnset) + AttributeName(record, attribute));
      }
      return true;
    }
    if (planned.store != ValueStore::kByHandle) {
      SdaiValueSlot& slot = instance->Slots()[planned.slot];
      if (planned.store == ValueStore::kAggregate) {
        if (token.kind == TokenKind::Open) {
          const auto* type = static_cast<const SdaiAggrType*>(planned.finalType);
          // The slot's aggregate is always a value aggregate, made by CreateIn.
          auto* aggregate = static_cast<ZemSdaiValueAggr*>(ZemSdaiSlot::CreateAggregate(slot, type, arena_));
          if (aggregate != nullptr) return ReadMembers(type, aggregate, token, 0);
        }
      } else if (StoreDirect(planned.store, planned.finalType, token, slot, arena_)) {
        return true;
      }
    } else if (planned.slot >= 0 && planned.finalType != nullptr &&
               planned.finalType->Kind() == ZemSdaiTypeKind::Select) {
      bool stored = false;
      return StoreSelect(static_cast<const SdaiSelectType*>(planned.finalType), token,
                         instance->Slots()[planned.slot], arena_, 0, stored);
    }
    return ReadInto(attribute->Domain(), Target{instance, attribute, nullptr, -1}, token, 0);
  }

  // Stores the value of `token` straight into `slot` when it is a value of the kind `store` that `type` (the final
  // type) takes as it stands; false, with the slot unchanged, for anything else, which the handle path then reads
  // with its messages.
  bool StoreDirect(ValueStore store, const SdaiAbstractType* type, const Token& token, SdaiValueSlot& slot,
                   ZemSdaiArena* arena) {
    switch (store) {
      case ValueStore::kInteger: {
        int integer = 0;
        if (token.kind != TokenKind::Integer || !ParseInteger(token.text, integer)) return false;
        slot.payload.integer = integer;
        slot.code = sdaiINTEGER;
        return true;
      }
      case ValueStore::kReal: {
        double real = 0;
        if ((token.kind != TokenKind::Real && token.kind != TokenKind::Integer) || !ParseReal(token.text, real)) {
          return false;
        }
        slot.payload.real = real;
        slot.code = sdaiREAL;
        return true;
      }
      case ValueStore::kBoolean:
        if (token.kind != TokenKind::Enumeration || token.text.size() != 1) return false;
        if (SameLetters(token.text, "T") || SameLetters(token.text, "F")) {
          slot.aux = SameLetters(token.text, "T") ? 1 : 0;
          slot.code = sdaiBOOLEAN;
          return true;
        }
        return false;
      case ValueStore::kLogical: {
        if (token.kind != TokenKind::Enumeration || token.text.size() != 1) return false;
        int logical = -1;
        if (SameLetters(token.text, "T")) logical = SdaiLogical::True;
        if (SameLetters(token.text, "F")) logical = SdaiLogical::False;
        if (SameLetters(token.text, "U")) logical = SdaiLogical::Unknown;
        if (logical < 0) return false;
        slot.aux = logical;
        slot.code = sdaiLOGICAL;
        return true;
      }
      case ValueStore::kString:
        if (token.kind != TokenKind::String) return false;
        if (!token.escaped) {  // ASCII only, with nothing to decode
          ZemSdaiSlot::AssignText(slot, token.text, arena);
          return true;
        }
        {
          std::string problem;
          decoded_.clear();
          if (!DecodeString(token.text, decoded_, problem)) return false;
        }
        ZemSdaiSlot::AssignText(slot, decoded_, arena);  // the decoder gives UTF-8 only
        return true;
      case ValueStore::kEnumeration: {
        if (token.kind != TokenKind::Enumeration) return false;
        const int position = static_cast<const SdaiEnumerationType*>(type)->Position(token.text);
        if (position == 0) return false;
        slot.payload.pointer = const_cast<SdaiAbstractType*>(type);
        slot.aux = position;
        slot.code = sdaiENUMERATION;
        return true;
      }
      case ValueStore::kInstance: {
        if (token.kind != TokenKind::Instance) return false;
        SdaiAppInstance* instance = Resolve(token.instance);
        if (instance == nullptr || !IsOf(instance, static_cast<const SdaiEntity*>(type))) return false;
        slot.payload.pointer = instance;
        slot.code = sdaiINSTANCE;
        return true;
      }
      default:
        return false;
    }
  }

  static bool IsOf(const SdaiAppInstance* instance, const SdaiEntity* entity) {
    return instance->GetEntity() == entity || instance->GetEntity()->IsSubtypeOf(entity);
  }

  // Adds the member `token` straight to a list or bag of strings, or to a set of instances, when it is a value of
  // the element kind `store` that the element type takes as it stands and, in a set, no duplicate; false, with
  // nothing added, for anything else. (Lists and bags of the other kinds gather their members, see Gather.)
  bool AddDirect(ValueStore store, const SdaiAbstractType* element, bool set, const Token& token,
                 ZemSdaiValueAggr& aggregate) {
    // A set checks its members one by one while it is small; from this size the runtime's duplicate lookup does.
    constexpr std::size_t kSetSearchedUpTo = 16;
    switch (store) {
      case ValueStore::kInstance: {
        if (!set || token.kind != TokenKind::Instance) return false;
        SdaiAppInstance* instance = Resolve(token.instance);
        if (instance == nullptr || aggregate.Members().size() >= kSetSearchedUpTo ||
            !IsOf(instance, static_cast<const SdaiEntity*>(element))) {
          return false;
        }
        const ZemSdaiMembers members = aggregate.Members();
        if (members.WordKind() == sdaiINSTANCE) {
          for (const ZemSdaiMemberWord& held : members.Words()) {
            if (held.instance == instance) return false;
          }
          ZemSdaiMemberWord* word = aggregate.AppendMemberWords(1);
          if (word == nullptr) return false;
          word->instance = instance;
          return true;
        }
        for (const SdaiValueSlot& held : members.Slots()) {
          if (held.code == sdaiINSTANCE && held.payload.pointer == instance) return false;
        }
        SdaiValueSlot* slot = aggregate.AppendMemberSlot();
        if (slot == nullptr) return false;
        slot->payload.pointer = instance;
        slot->code = sdaiINSTANCE;
        return true;
      }
      case ValueStore::kString: {
        if (set) return false;
        SdaiValueSlot* slot = aggregate.AppendMemberSlot();
        if (slot == nullptr) return false;
        if (StoreDirect(store, element, token, *slot, aggregate.Arena())) return true;
        aggregate.DropLastMember();
        return false;
      }
      default:
        return false;
    }
  }

  // The value of the record's attribute `at` held a value that does not fit where it stands (misfit_ says which and
  // where). A strict reader refuses the text; otherwise the attribute is left unset, whatever of its value was
  // stored is released, and the record, which starts at `start`, is read on after that value. Where the value
  // starts is found again only here, by passing over the values before it, which read already.
  bool LeaveUnset(const RecordPlan& record, std::size_t at, SdaiAppInstance* instance, TextPosition start) {
    Misfit misfit = std::move(*misfit_);
    misfit_.reset();
    if (options_.strict) return Fail(misfit.line, std::move(misfit.message));
    const SdaiExplicitAttr* attribute = record.attributes[at].attribute;
    instance->UnsetAttr(attribute);
    Warn(misfit.line, AttributeName(record, attribute) + ": " + misfit.message +
                          std::string(ExchangeMessage::kAttributeLeftUnset));
    lexer_.Seek(start.offset, start.line);
    if (!Expect(TokenKind::Open, "(")) return false;
    for (std::size_t before = 0; before < at; ++before) {
      if (!SkipValue(lexer_.Next()) || !Expect(TokenKind::Comma, ",")) return false;
    }
    return SkipValue(lexer_.Next());
  }

  // Passes over one value, whose first token is `token`, without reading it.
  bool SkipValue(const Token& token) {
    if (!IsValueToken(token.kind)) return FailToken(token, "a value");
    if (token.kind == TokenKind::Open) return SkipParameters(token.line);
    if (token.kind == TokenKind::Keyword || token.kind == TokenKind::UserKeyword) {
      Token open;
      return Expect(TokenKind::Open, "(", &open) && SkipParameters(open.line);
    }
    return true;
  }

  // The tokens that open a value: the others, where a value should stand, break the record's syntax.
  static bool IsValueToken(TokenKind kind) {
    switch (kind) {
      case TokenKind::Bad:
      case TokenKind::End:
      case TokenKind::Comma:
      case TokenKind::Close:
      case TokenKind::Semicolon:
      case TokenKind::Equals:
        return false;
      default:
        return true;
    }
  }

  // A value of the wrong form or type for where it stands: the message waits in misfit_ for ReadAttribute, which
  // decides what becomes of the attribute. Where no value stands at all, the record's syntax is broken: an error.
  bool MisfitValue(const Token& token, std::string message) {
    if (token.kind == TokenKind::Bad) return FailToken(token, "");
    if (!IsValueToken(token.kind)) return Fail(token.line, std::move(message));
    misfit_ = Misfit{token.line, std::move(message)};
    return false;
  }

  static std::string AttributeName(const RecordPlan& record, const SdaiExplicitAttr* attribute) {
    return record.keyword + "." + std::string(attribute->Name().View());
  }

  // ---- Values

  bool Decode(const Token& token, std::string& text) {
    if (!token.escaped) {
      text.assign(token.text);
      return true;
    }
    std::string problem;
    return DecodeString(token.text, text, problem) || Fail(token.line, std::move(problem));
  }

  bool WrongValue(const SdaiAbstractType* type, const Token& token) {
    std::string message(ExchangeMessage::kWrongValue);
    message += Describe(type);
    message += ExchangeMessage::kFound;
    message += token.kind == TokenKind::End ? ExchangeMessage::kEndOfText : TokenText(token);
    return MisfitValue(token, std::move(message));
  }

  // A typed parameter where the attribute's own type is a defined type: TYPE(value), naming that type or one of
  // its chain. The defined type comes back in `defined`.
  bool TypedParameter(const SdaiAbstractType* declared, const Token& token, const SdaiDefinedType*& defined) {
    defined = plan_->DefinedTypeOf(token.text);
    if (defined == nullptr || !InDefinedChain(declared, defined)) return WrongValue(declared, token);
    return Expect(TokenKind::Open, "(");
  }

  bool ReadInto(const SdaiAbstractType* declared, const Target& target, const Token& token, int depth) {
    if (depth > kMaxNesting) return Fail(token.line, std::string(ExchangeMessage::kTooDeep));
    const SdaiAbstractType* final = FinalType(declared);
    if (final != nullptr && final->Kind() == ZemSdaiTypeKind::Aggregate) {
      if (token.kind == TokenKind::Keyword) {
        const SdaiDefinedType* defined = nullptr;
        if (!TypedParameter(declared, token, defined)) return false;
        return ReadInto(defined->UnderlyingType(), target, lexer_.Next(), depth + 1) && Expect(TokenKind::Close, ")");
      }
      return ReadAggregate(static_cast<const SdaiAggrType*>(final), target, token, depth);
    }
    SdaiPrimitiveH value;
    if (!ReadPlain(declared, token, value, depth)) return false;
    if (value.IsNoValue()) return true;  // a dangling reference: the attribute stays unset, the member is left out
    const std::size_t raised = raiseLog_.size();
    if (target.Put(value) == 0) return true;
    if (target.IsSetMember()) {
      Warn(token.line, std::string(ExchangeMessage::kDuplicateDropped));
      return true;
    }
    return Fail(token.line, std::string(ExchangeMessage::kRuntimeRefused) + RaisedSince(raised));
  }

  bool ReadAggregate(const SdaiAggrType* type, const Target& target, const Token& token, int depth) {
    if (token.kind != TokenKind::Open) {
      if (token.kind == TokenKind::Bad) return FailToken(token, "");
      return MisfitValue(token, std::string(ExchangeMessage::kNotAnAggregate) + Describe(type) +
                                    std::string(ExchangeMessage::kFound) + TokenText(token));
    }
    const std::size_t raised = raiseLog_.size();
    ZemSdaiValueAggr* aggregate = target.MakeAggregate();
    if (aggregate == nullptr) return Fail(token.line, std::string(ExchangeMessage::kRuntimeRefused) + RaisedSince(raised));
    return ReadMembers(type, aggregate, token, depth);
  }

  // The members of an aggregate value whose ( is `token`, into `aggregate`, made for it.
  bool ReadMembers(const SdaiAggrType* type, ZemSdaiValueAggr* aggregate, const Token& token, int depth) {
    const bool array = type->GetAggrKind() == SdaiAggrType::AggrKind::Array;
    const int positions = array ? aggregate->GetMemberCount(0) : 0;
    const SdaiAbstractType* element = FinalType(type->Element_type());
    const ValueStore store = array ? ValueStore::kByHandle : StoreOf(element);
    const bool set = type->GetAggrKind() == SdaiAggrType::AggrKind::Set;
    // A list or bag of selects takes its members into member slots; an array and a set through the handle path.
    const bool selects = !array && !set && element != nullptr && element->Kind() == ZemSdaiTypeKind::Select;
    // A list or bag of values that own nothing (reals, instances, integers, enumerations, logicals) gathers the
    // members that fit as they stand in gathered_, from `first` on, and appends them at once, before any other
    // member and at the end; reals of the common forms are taken straight from the text.
    const bool gathers = !set && Gathers(store);
    const bool reals = gathers && store == ValueStore::kReal;
    const GatheredMembers gathering{gathered_, gathered_.size()};
    const std::size_t first = gathering.from;
    int count = 0;
    double real = 0;
    bool taken = reals && lexer_.TakeReal(real);
    Token member = taken ? Token{} : lexer_.NextValue();
    if (taken || member.kind != TokenKind::Close) {
      while (true) {
        if (array && count >= positions) break;
        if (taken) {
          gathered_.emplace_back().payload.real = real;
          gathered_.back().code = sdaiREAL;
        } else if (gathers && Gather(store, element, member)) {
          // appended with the members gathered after it
        } else if (gathers && gathered_.size() > first && !AppendGathered(*aggregate, first, member.line)) {
          return false;
        } else if (member.kind == TokenKind::Dollar) {
          if (!array) return MisfitValue(member, std::string(ExchangeMessage::kUnsetMember));
          if (!type->Sparse()) Warn(member.line, std::string(ExchangeMessage::kRequiredPositionUnset));
        } else if (selects) {
          if (!AddSelect(type, member, *aggregate, depth + 1)) return false;
        } else if (!(store != ValueStore::kByHandle && AddDirect(store, element, set, member, *aggregate)) &&
                   !ReadInto(type->Element_type(), Target{nullptr, nullptr, aggregate, array ? count : -1}, member,
                             depth + 1)) {
          return false;
        }
        ++count;
        const TokenKind separator = Separator();
        if (separator == TokenKind::Close) {
          member.kind = TokenKind::Close;
          break;
        }
        if (separator != TokenKind::Comma) return false;
        taken = reals && lexer_.TakeReal(real);
        if (!taken) member = lexer_.NextValue();
      }
    }
    if (gathers && gathered_.size() > first && !AppendGathered(*aggregate, first, lexer_.Line())) return false;
    // A set read whole keeps no duplicate lookup: it is made again if members are added later.
    if (set) aggregate->ReleaseLookup();
    if (array && (count != positions || member.kind != TokenKind::Close)) {
      return MisfitValue(token, std::string(ExchangeMessage::kArraySize) + std::to_string(positions) +
                                    ", the value gives " + (count < positions ? std::to_string(count) : "more"));
    }
    const SdaiAggrBounds& bounds = type->Bounds();
    if (!array && ((bounds.lower && count < *bounds.lower) || (bounds.upper && count > *bounds.upper))) {
      Warn(token.line, std::string(ExchangeMessage::kOutsideBounds) + "[" +
                           (bounds.lower ? std::to_string(*bounds.lower) : std::string("?")) + ":" +
                           (bounds.upper ? std::to_string(*bounds.upper) : std::string("?")) + "] holding " +
                           std::to_string(count));
    }
    return true;
  }

  // The members of one list or bag gathered in gathered_ from `from` on (see ReadMembers), taken away again however
  // the read of the list ends.
  struct GatheredMembers {
    std::vector<SdaiValueSlot>& members;
    std::size_t from;
    ~GatheredMembers() { members.resize(from); }
  };

  // The stores whose values own nothing, and so can be gathered before their aggregate takes them.
  static bool Gathers(ValueStore store) {
    switch (store) {
      case ValueStore::kInteger:
      case ValueStore::kReal:
      case ValueStore::kBoolean:
      case ValueStore::kLogical:
      case ValueStore::kEnumeration:
      case ValueStore::kInstance:
        return true;
      default:
        return false;
    }
  }

  // Gathers the member `token` when it is a value of the element kind `store` that the element type takes as it
  // stands; false, with nothing gathered, for anything else.
  bool Gather(ValueStore store, const SdaiAbstractType* element, const Token& token) {
    SdaiValueSlot slot;
    if (!StoreDirect(store, element, token, slot, nullptr)) return false;
    gathered_.push_back(slot);
    return true;
  }

  // Appends the members gathered in gathered_ from `first` on to a list or bag, in one step, and takes them from
  // gathered_. False, with an error at `line`, where the aggregate gives no room for them, which a list or bag does.
  bool AppendGathered(ZemSdaiValueAggr& aggregate, std::size_t first, int line) {
    const std::span<const SdaiValueSlot> members(gathered_.data() + first, gathered_.size() - first);
    if (!aggregate.AppendPlainMembers(members)) {
      return Fail(line, std::string(ExchangeMessage::kRuntimeRefused) + "no room for the members");
    }
    gathered_.resize(first);
    return true;
  }

  // Real files refer now and then to instances they do not hold; the reference is read as no value, with a
  // warning.
  bool Dangling(const Token& token) {
    Warn(token.line, std::string(ExchangeMessage::kDanglingReference) + std::to_string(token.instance));
    return true;
  }

  // A value that is no aggregate, as a handle; no value for a dangling reference.
  bool ReadPlain(const SdaiAbstractType* declared, const Token& token, SdaiPrimitiveH& value, int depth) {
    if (depth > kMaxNesting) return Fail(token.line, std::string(ExchangeMessage::kTooDeep));
    const SdaiAbstractType* final = FinalType(declared);
    if (final == nullptr) return WrongValue(declared, token);
    if (final->Kind() == ZemSdaiTypeKind::Select) {
      return ReadSelect(static_cast<const SdaiSelectType*>(final), token, value, depth);
    }
    if (token.kind == TokenKind::Keyword) {
      const SdaiDefinedType* defined = nullptr;
      return TypedParameter(declared, token, defined) &&
             ReadPlain(defined->UnderlyingType(), lexer_.Next(), value, depth + 1) && Expect(TokenKind::Close, ")");
    }
    switch (final->Kind()) {
      case ZemSdaiTypeKind::Simple:
        return ReadSimple(declared, final, token, value);
      case ZemSdaiTypeKind::Enumeration: {
        if (token.kind != TokenKind::Enumeration) return WrongValue(declared, token);
        const auto* enumeration = static_cast<const SdaiEnumerationType*>(final);
        const int position = enumeration->Position(token.text);
        if (position == 0) {
          return MisfitValue(token, std::string(ExchangeMessage::kUnknownEnumerator) + TokenText(token) + " of " +
                                        Describe(declared));
        }
        value = SdaiEnum(enumeration, position);
        return true;
      }
      case ZemSdaiTypeKind::Entity: {
        if (token.kind != TokenKind::Instance) return WrongValue(declared, token);
        SdaiAppInstance* instance = Resolve(token.instance);
        if (instance == nullptr) return Dangling(token);
        if (!instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(final))) {
          return MisfitValue(token, std::string(ExchangeMessage::kWrongEntity) + TokenText(token) + " is a " +
                                        Keyword(instance->GetEntity()->Name().View()) + ", not a " + Describe(final));
        }
        value = instance;
        return true;
      }
      default:
        return WrongValue(declared, token);
    }
  }

  // `declared` names the type in messages; `simple` is its final type.
  bool ReadSimple(const SdaiAbstractType* declared, const SdaiAbstractType* simple, const Token& token,
                  SdaiPrimitiveH& value) {
    const SdaiAbstractType* type = declared;
    switch (simple->ValueTypeCode()) {
      case sdaiINTEGER: {
        if (token.kind != TokenKind::Integer) return WrongValue(type, token);
        int integer = 0;
        if (!ParseInteger(token.text, integer)) return Fail(token.line, std::string(ExchangeMessage::kIntegerRange) + TokenText(token));
        value = integer;
        return true;
      }
      case sdaiREAL: {
        if (token.kind != TokenKind::Real && token.kind != TokenKind::Integer) return WrongValue(type, token);
        double real = 0;
        if (!ParseReal(token.text, real)) return Fail(token.line, std::string(ExchangeMessage::kRealRange) + TokenText(token));
        value = real;
        return true;
      }
      case sdaiBOOLEAN:
        if (token.kind == TokenKind::Enumeration && (SameLetters(token.text, "T") || SameLetters(token.text, "F"))) {
          value = SdaiBoolean(SameLetters(token.text, "T"));
          return true;
        }
        return WrongValue(type, token);
      case sdaiLOGICAL:
        if (token.kind == TokenKind::Enumeration) {
          if (SameLetters(token.text, "T")) value = SdaiLogical(SdaiLogical::True);
          if (SameLetters(token.text, "F")) value = SdaiLogical(SdaiLogical::False);
          if (SameLetters(token.text, "U")) value = SdaiLogical(SdaiLogical::Unknown);
          if (!value.IsNoValue()) return true;
        }
        return WrongValue(type, token);
      case sdaiSTRING: {
        if (token.kind != TokenKind::String) return WrongValue(type, token);
        if (!token.escaped) {  // the text as it stands, with no copy between
          value = SdaiString(token.text);
          return true;
        }
        std::string text;
        if (!Decode(token, text)) return false;
        value = SdaiString(std::string_view(text));
        return true;
      }
      case sdaiBINARY: {
        if (token.kind != TokenKind::Binary) return WrongValue(type, token);
        SdaiBinary binary;
        std::string problem;
        if (!DecodeBinary(token.text, binary, problem)) return Fail(token.line, std::move(problem));
        value = std::move(binary);
        return true;
      }
      default:
        return WrongValue(type, token);
    }
  }

  // What a select value of the text is made of: the path of selects from the attribute's select down to the one
  // that chooses the value's type, the value held there, and the defined type that the text named for a plain value.
  struct SelectValue {
    const SelectPath* path = nullptr;  // null for a dangling reference: no value
    SelectPath enumeratorPath;
    SdaiPrimitiveH held;
    const SdaiDefinedType* holder = nullptr;
    // Where the value is stored instead of `held` when `direct` says so: a typed value whose type settles its kind,
    // read straight from its token (a string into the arena the select's slot stores in).
    SdaiValueSlot stored;
    bool direct = false;
  };

  // A select value, held by a select of each select on its path from `select` to the one that chooses its type.
  bool ReadSelect(const SdaiSelectType* select, const Token& token, SdaiPrimitiveH& value, int depth) {
    SelectValue read;
    if (!ReadSelectValue(select, token, read, depth)) return false;
    if (read.path == nullptr) return true;
    const SelectPath& path = *read.path;
    SdaiSelectH inner(path.back());
    inner.set(read.held, read.holder);
    for (std::size_t at = path.size() - 1; at-- > 0;) {
      SdaiSelectH outer(path[at]);
      outer.set(SdaiPrimitiveH(inner));
      inner = std::move(outer);
    }
    value = inner;
    return true;
  }

  // The same, stored straight into `slot`, the slot of an attribute or the member slot of a list or bag whose final
  // type is `select`: the path that the value was read through is a chain of choices that the runtime's check of it
  // would walk. `stored` tells whether a value was stored (none for a dangling reference).
  // Out of line: the readers of records and members that call it stay small.
  [[gnu::noinline]] bool StoreSelect(const SdaiSelectType* select, const Token& token, SdaiValueSlot& slot,
                                     ZemSdaiArena* arena, int depth, bool& stored) {
    SelectValue read;
    stored = false;
    if (!ReadSelectValue(select, token, read, depth, arena, true)) return false;
    if (read.path == nullptr) return true;
    SdaiValueSlot* innerSlot = &slot;
    ZemSdaiStoredSelect* inner = ZemSdaiSlot::CreateSelect(slot, read.path->front(), arena);
    for (std::size_t level = 1; level < read.path->size(); ++level) {
      innerSlot = &inner->value;
      inner = ZemSdaiSlot::CreateSelect(*innerSlot, (*read.path)[level], arena);
    }
    if (read.holder != nullptr) {
      ZemSdaiSlot::SetSelectHolder(*innerSlot, read.holder, arena);
      inner = &ZemSdaiSlot::StoredSelect(*innerSlot);  // a holder that is no choice moves the record
    }
    if (read.direct) {
      inner->value = read.stored;  // the new select's value slot is empty: the value moves into it
    } else {
      ZemSdaiSlot::SetSelectValue(*inner, read.held, arena);
    }
    stored = true;
    return true;
  }

  // A member of a list or bag of selects, read into a member slot appended to `aggregate` (which is taken away
  // again when it receives no value); the handle path reads it where the aggregate gives no such slot.
  bool AddSelect(const SdaiAggrType* type, const Token& token, ZemSdaiValueAggr& aggregate, int depth) {
    SdaiValueSlot* slot = aggregate.AppendMemberSlot();
    if (slot == nullptr) return ReadInto(type->Element_type(), Target{nullptr, nullptr, &aggregate, -1}, token, depth);
    const auto* select = static_cast<const SdaiSelectType*>(FinalType(type->Element_type()));
    bool stored = false;
    const bool read = StoreSelect(select, token, *slot, aggregate.Arena(), depth, stored);
    if (!stored) aggregate.DropLastMember();
    return read;
  }

  // `direct`: a typed value whose type settles its kind may be stored in read.stored (strings in `arena`).
  bool ReadSelectValue(const SdaiSelectType* select, const Token& token, SelectValue& read, int depth,
                       ZemSdaiArena* arena = nullptr, bool direct = false) {
    if (depth > kMaxNesting) return Fail(token.line, std::string(ExchangeMessage::kTooDeep));
    switch (token.kind) {
      case TokenKind::Instance: {
        SdaiAppInstance* instance = Resolve(token.instance);
        if (instance == nullptr) return Dangling(token);
        read.path = plan_->PathToEntity(select, instance->GetEntity());
        if (read.path == nullptr) {
          return MisfitValue(token, std::string(ExchangeMessage::kWrongEntity) + TokenText(token) + " is a " +
                                        Keyword(instance->GetEntity()->Name().View()));
        }
        read.held = instance;
        return true;
      }
      case TokenKind::Keyword: {
        const SdaiDefinedType* defined = plan_->DefinedTypeOf(token.text);
        if (defined == nullptr) return MisfitValue(token, std::string(ExchangeMessage::kUnknownTypeName) + std::string(token.text));
        const SelectPath* path = plan_->PathToDefinedType(select, defined);
        if (path == nullptr) return MisfitValue(token, std::string(ExchangeMessage::kNotAChoice) + std::string(token.text));
        const SdaiAbstractType* final = FinalType(defined);
        if (final != nullptr && final->Kind() == ZemSdaiTypeKind::Aggregate) {
          return Fail(token.line, std::string(ExchangeMessage::kSelectAggregate));
        }
        if (!Expect(TokenKind::Open, "(")) return false;
        const Token value = lexer_.NextValue();
        const ValueStore store = direct ? StoreOf(final) : ValueStore::kByHandle;
        read.direct = store != ValueStore::kByHandle && store != ValueStore::kAggregate &&
                      StoreDirect(store, final, value, read.stored, arena);
        if ((!read.direct && !ReadPlain(defined, value, read.held, depth + 1)) || !Expect(TokenKind::Close, ")")) {
          if (read.direct) ZemSdaiSlot::Clear(read.stored, arena);
          return false;
        }
        read.path = path;
        // A nested select tells its own type name; a plain value needs the one the file gave.
        if (final == nullptr || final->Kind() != ZemSdaiTypeKind::Select) read.holder = defined;
        return true;
      }
      case TokenKind::Enumeration: {
        const SdaiEnumerationType* enumeration = nullptr;
        if (!plan_->PathToEnumerator(select, token.text, read.enumeratorPath, enumeration)) {
          return MisfitValue(token, std::string(ExchangeMessage::kUnknownEnumerator) + TokenText(token));
        }
        read.path = &read.enumeratorPath;
        read.held = SdaiEnum(enumeration, enumeration->Position(token.text));
        return true;
      }
      case TokenKind::Bad:
        return FailToken(token, "");
      default:
        return MisfitValue(token, std::string(ExchangeMessage::kUntypedSelectValue) + std::string(ExchangeMessage::kFound) +
                                      (token.kind == TokenKind::End ? std::string(ExchangeMessage::kEndOfText) : TokenText(token)));
    }
  }

  std::string_view text_;
  std::string_view fileName_;
  SdaiVolatileModelRepo& repository_;
  const std::string& modelName_;
  ZemExchangeReadResult& result_;
  const ZemExchangeReadOptions options_;
  Lexer lexer_;
  // The runtime's raise log of this thread, looked up once: every stored value checks it for a refusal.
  const std::vector<ZemSdaiRaise>& raiseLog_ = ZemSdaiRaiseLog();
  SdaiModel* model_ = nullptr;
  // The model's arena, where the values stored straight into slots go (null: the heap).
  ZemSdaiArena* arena_ = nullptr;
  // Members of lists and bags read but not yet appended (see ReadMembers).
  std::vector<SdaiValueSlot> gathered_;
  // The decoded text of the latest escaped string stored straight into a slot.
  std::string decoded_;
  LentSchemaPlan plan_;
  std::vector<PendingInstance> pending_;
  std::vector<PendingPartial> partials_;
  // The entities of the partial records of the complex instance being indexed.
  std::vector<SdaiEntity*> listed_;
  bool dense_ = true;
  std::vector<SdaiAppInstance*> byName_;
  std::unordered_map<std::uint32_t, SdaiAppInstance*> sparse_;
  // The instance being read, which every diagnostic names; 0 outside the data section.
  std::uint32_t current_ = 0;
  // Set while a value that does not fit is handed up to its attribute.
  std::optional<Misfit> misfit_;
};

}  // namespace

SdaiModel* ZemReadExchangeText(std::string_view text, std::string_view fileName, SdaiVolatileModelRepo& repository,
                               const std::string& modelName, ZemExchangeReadResult& result,
                               const ZemExchangeReadOptions& options) {
  return Reader(WithoutByteOrderMark(text), fileName, repository, modelName, result, options).Run();
}

SdaiModel* ZemReadExchangeFile(const std::string& path, SdaiVolatileModelRepo& repository,
                               const std::string& modelName, ZemExchangeReadResult& result,
                               const ZemExchangeReadOptions& options) {
  std::string text;
  const std::string problem = ReadWholeFile(path, text);
  if (!problem.empty()) {
    AddError(result.report, kReaderModule, __LINE__,
             {path, 0, 0, 0, std::string(ExchangeMessage::kCannotRead) + ": " + problem});
    return nullptr;
  }
  return ZemReadExchangeText(text, path, repository, modelName, result, options);
}
