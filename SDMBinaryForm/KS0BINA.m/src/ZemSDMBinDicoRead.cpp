// Reader of the schema dictionary stream (layout: ZemSDMBinDicoFormat.h).
//
// One parser serves both the rebuilding reader (Restore, RestoreType) and the pass-over (Skip): it reads and checks
// the bytes and hands what it found to a sink, which builds the schema through the runtime's builder or does
// nothing. Both therefore refuse every stream whose bytes are wrong, with the same messages, and leave the input
// at the same place; only the rebuilding reader also refuses what the builder refuses (names used twice, a schema
// that cannot be made ready), which the bytes alone do not show.
//
// Nothing is sized from a number in the stream alone: every loop reads at least one byte per round, and is bounded
// by the record counts or by the round limit; nested aggregate tags are held in a fixed array of the depth limit,
// without recursion. An index is checked against the counts before it names anything.

#include <array>
#include <climits>
#include <cstdint>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZemSDMBinDico.h"
#include "ZemSDMBinDicoFormat.h"
#include "ZemSdaiError.h"
#include "ZemSdaiThreads.h"
#include "ZemUnicodeString.h"

using namespace ZemSDMBinDicoFormat;

namespace {

// Reads bytes straight from the stream's buffer. The first read that fails marks the stream failed (with eofbit
// at the end of the input), and every later read then fails at once.
class ByteReader {
 public:
  explicit ByteReader(std::istream& in) : in_(in) {
    if (in.good()) buffer_ = in.rdbuf();
    if (buffer_ == nullptr) in.setstate(std::ios::failbit);
  }

  bool Failed() const { return buffer_ == nullptr; }

  bool Byte(unsigned& value) {
    if (buffer_ == nullptr) return false;
    const std::streambuf::int_type byte = buffer_->sbumpc();
    if (std::streambuf::traits_type::eq_int_type(byte, std::streambuf::traits_type::eof())) {
      Fail(std::ios::eofbit | std::ios::failbit);
      return false;
    }
    value = static_cast<unsigned char>(std::streambuf::traits_type::to_char_type(byte));
    return true;
  }

  bool Index(unsigned& value) {
    unsigned first = 0;
    if (!Byte(first)) return false;
    if (first <= kOneByteMaximum) {
      value = first;
      return true;
    }
    if (first < kFourByteMark) {
      unsigned second = 0;
      if (!Byte(second)) return false;
      value = (first - kTwoByteBase) * 256u + second;
      return true;
    }
    value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      unsigned byte = 0;
      if (!Byte(byte)) return false;
      value |= byte << shift;
    }
    return true;
  }

  // A bound: the index read back as the 32-bit two's complement it was written from. In the base tags' form the
  // index of -1 is an absent bound.
  bool Bound(std::optional<int>& bound, bool minusOneIsAbsent) {
    unsigned raw = 0;
    if (!Index(raw)) return false;
    if (minusOneIsAbsent && raw == kAbsentBound) {
      bound.reset();
    } else {
      bound = static_cast<int>(raw);
    }
    return true;
  }

  // A name up to its zero byte, as into a 200-byte buffer: a name without its zero byte within 200 bytes fails.
  bool Name(std::string& name) {
    name.clear();
    for (;;) {
      unsigned byte = 0;
      if (!Byte(byte)) return false;
      if (byte == 0) return true;
      if (name.size() == kNameMaximum) {
        Fail(std::ios::failbit);
        return false;
      }
      name.push_back(static_cast<char>(byte));
    }
  }

  bool Bytes(std::vector<std::uint8_t>& bytes, std::size_t count) {
    bytes.resize(count);
    for (std::uint8_t& byte : bytes) {
      unsigned value = 0;
      if (!Byte(value)) return false;
      byte = static_cast<std::uint8_t>(value);
    }
    return true;
  }

 private:
  void Fail(std::ios::iostate state) {
    buffer_ = nullptr;
    in_.setstate(state);
  }

  std::istream& in_;
  std::streambuf* buffer_ = nullptr;
};

void RaiseCorrupted(int line) { ZemSdaiTraceRaise(kModule, line, kErrorOther, kCorruptedStream); }

bool IsEntityName(const std::string& name) { return !name.empty() && ZemUnicodeString::IsValidUTF8(name); }

// One aggregate tag of a chain, with its bounds and flags.
struct AggregateLayer {
  bool array = false;
  bool list = false;
  bool unique = false;
  bool sparse = false;
  SdaiAggrBounds bounds;
};

struct InverseRecord {
  unsigned entity = 0;
  unsigned domain = 0;
  unsigned position = 0;
  bool aggregate = false;
  bool duplicates = false;
  int minimum = 1;
  int maximum = 1;
};

enum class Outcome { Done, StreamFailed, Refused };

// Parses the stream and hands it to `Sink`. A sink's type handle is null (false) when no type was built.
template <class Sink>
class StreamParser {
 public:
  using Type = typename Sink::Type;

  StreamParser(ByteReader& reader, Sink& sink, unsigned entityCount, unsigned typeCount)
      : reader_(reader), sink_(sink), entityCount_(entityCount),
        namedCount_(static_cast<std::uint64_t>(entityCount) + typeCount), typeCount_(typeCount) {
    name_.reserve(kNameBufferSize);
    enumerator_.reserve(kNameBufferSize);
  }

  // 0 success, 1 the stream failed, 2 a corrupted stream or a type that cannot be built.
  int Run() {
    Outcome outcome = EntityNames();
    if (outcome == Outcome::Done) outcome = Supertypes();
    if (outcome == Outcome::StreamFailed) return IstreamFailed(__LINE__);
    if (outcome == Outcome::Refused) return 2;

    outcome = DefinedTypeNames();
    if (outcome == Outcome::Done) outcome = ExplicitAttributes();
    if (outcome == Outcome::StreamFailed) return IstreamFailed(__LINE__);
    if (outcome == Outcome::Refused) return 2;

    outcome = InverseAttributes();
    if (outcome == Outcome::Done) outcome = UnderlyingTypes();
    if (outcome == Outcome::StreamFailed) return IstreamFailed(__LINE__);
    if (outcome == Outcome::Refused) return 2;

    if (!sink_.Finish()) {
      RaiseCorrupted(__LINE__);
      return 2;
    }
    return 0;
  }

  // One type encoding, with its chain of aggregate tags; null when no type was built (the reason is reported).
  Type ParseType() {
    std::array<AggregateLayer, kAggregateDepthLimit> layers{};
    int depth = 0;
    Type type{};
    for (;;) {
      unsigned tag = 0;
      if (!reader_.Byte(tag)) return NoType();
      if (tag < static_cast<unsigned>(kTagFirst) || tag > static_cast<unsigned>(kTagLast)) {
        RaiseCorrupted(__LINE__);
        return Type{};
      }
      if (tag < static_cast<unsigned>(kTagArray)) {
        type = ParseLeaf(tag);
        break;
      }
      if (depth == kAggregateDepthLimit) {
        RaiseCorrupted(__LINE__);
        return Type{};
      }
      if (!ParseAggregate(tag, layers[static_cast<std::size_t>(depth++)])) return NoType();
    }
    if (!type) return type;
    while (depth > 0) {
      type = sink_.Aggregate(layers[static_cast<std::size_t>(--depth)], type);
      if (!type) return NoType();
    }
    return type;
  }

 private:
  static int IstreamFailed(int line) {
    std::cerr << kIstreamFailed << line << '\n';
    return 1;
  }
  static Outcome Corrupted(int line) {
    RaiseCorrupted(line);
    return Outcome::Refused;
  }
  static Type NoType() {
    std::cerr << kRestoreTypeError << '\n';
    return Type{};
  }
  bool IsEntity(unsigned index) const { return index >= 1 && index <= entityCount_; }
  bool IsNamed(unsigned index) const { return index >= 1 && index <= namedCount_; }
  Outcome TypeOutcome() const { return reader_.Failed() ? Outcome::StreamFailed : Outcome::Refused; }

  Outcome EntityNames() {
    for (unsigned i = 0; i < entityCount_; ++i) {
      if (!reader_.Name(name_)) return Outcome::StreamFailed;
      if (!IsEntityName(name_) || !sink_.Entity(name_)) return Corrupted(__LINE__);
    }
    return Outcome::Done;
  }

  Outcome Supertypes() {
    for (unsigned round = 0; round < kRoundLimit; ++round) {
      unsigned entity = 0;
      unsigned count = 0;
      if (!reader_.Index(entity)) return Outcome::StreamFailed;
      if (entity == 0) return Outcome::Done;
      if (!IsEntity(entity)) return Corrupted(__LINE__);
      if (!reader_.Index(count)) return Outcome::StreamFailed;
      for (unsigned j = 0; j < count; ++j) {
        unsigned supertype = 0;
        if (!reader_.Index(supertype)) return Outcome::StreamFailed;
        if (!IsEntity(supertype)) return Corrupted(__LINE__);
        sink_.AddSuper(entity, supertype);
      }
    }
    return Corrupted(__LINE__);
  }

  Outcome DefinedTypeNames() {
    for (unsigned j = 0; j < typeCount_; ++j) {
      if (!reader_.Name(name_)) return Outcome::StreamFailed;
      if (!IsEntityName(name_) || !sink_.DefinedType(name_)) return Corrupted(__LINE__);
    }
    return Outcome::Done;
  }

  Outcome ExplicitAttributes() {
    for (unsigned entity = 1; entity <= entityCount_; ++entity) {
      unsigned count = 0;
      for (unsigned round = 0;; ++round) {
        if (round == kRoundLimit) return Corrupted(__LINE__);
        if (!reader_.Name(name_)) return Outcome::StreamFailed;
        if (name_.empty()) break;
        if (!ZemUnicodeString::IsValidUTF8(name_)) return Corrupted(__LINE__);
        const Type type = ParseType();  // reads enumerator names into a buffer of its own
        if (!type) return TypeOutcome();
        if (!sink_.Attr(entity, name_, type)) return Corrupted(__LINE__);
        ++count;
      }
      unsigned bitCount = 0;
      if (!reader_.Index(bitCount)) return Outcome::StreamFailed;
      if (bitCount != count + 1) return Corrupted(__LINE__);
      if (!reader_.Bytes(bits_, (static_cast<std::size_t>(bitCount) + 7) / 8)) return Outcome::StreamFailed;
      sink_.Flags(entity, std::span<const std::uint8_t>(bits_));
      explicitCounts_.push_back(count);
    }
    return Outcome::Done;
  }

  Outcome InverseAttributes() {
    for (unsigned round = 0; round < kRoundLimit; ++round) {
      InverseRecord record;
      if (!reader_.Index(record.entity)) return Outcome::StreamFailed;
      if (record.entity == 0) return Outcome::Done;
      if (!IsEntity(record.entity)) return Corrupted(__LINE__);
      if (!reader_.Name(name_)) return Outcome::StreamFailed;
      if (!IsEntityName(name_)) return Corrupted(__LINE__);
      if (!reader_.Index(record.domain)) return Outcome::StreamFailed;
      // A domain of 0 names no entity, and a position of 0 no attribute: neither can be built.
      if (!IsEntity(record.domain)) return Corrupted(__LINE__);
      if (!reader_.Index(record.position)) return Outcome::StreamFailed;
      if (record.position == 0 || record.position > explicitCounts_[record.domain - 1]) return Corrupted(__LINE__);
      const Outcome cardinality = Cardinality(record);
      if (cardinality != Outcome::Done) return cardinality;
      if (!sink_.Inverse(record, name_)) return Corrupted(__LINE__);
    }
    return Corrupted(__LINE__);
  }

  Outcome Cardinality(InverseRecord& record) {
    unsigned code = 0;
    if (!reader_.Index(code)) return Outcome::StreamFailed;
    if (code == kCodeSingle) return Outcome::Done;  // minimum 1, maximum 1, no duplicates
    if (code < kCodeUnbounded) return Corrupted(__LINE__);
    record.aggregate = true;
    if (code < kCodeBounded) {
      record.duplicates = code - kCodeUnbounded == 1;
      record.minimum = -1;
      record.maximum = -1;
      return Outcome::Done;
    }
    const unsigned rest = code - kCodeBounded;
    record.duplicates = (rest & 1u) != 0;
    record.maximum = static_cast<int>(rest >> 2);
    record.minimum = -1;
    if ((rest & kCodeMinimumFollows) != 0) {
      unsigned minimum = 0;
      if (!reader_.Index(minimum)) return Outcome::StreamFailed;
      if (minimum > static_cast<unsigned>(INT_MAX)) return Corrupted(__LINE__);
      record.minimum = static_cast<int>(minimum);
      // Maximum 0 under a minimum of 1 or more is how SET [n:?] OF is written.
      if (record.maximum == 0 && record.minimum >= 1) record.maximum = -1;
    }
    return Outcome::Done;
  }

  Outcome UnderlyingTypes() {
    for (unsigned j = 1; j <= typeCount_; ++j) {
      const Type type = ParseType();
      if (!type) return TypeOutcome();
      if (!sink_.Underlying(j, type)) return Corrupted(__LINE__);
    }
    return Outcome::Done;
  }

  // The bounds and flags of one aggregate tag (131 to 165). False when the stream failed or, with the corruption
  // raised, for an array tag of a bound of -1 whose index names bounds that none follow.
  bool ParseAggregate(unsigned tag, AggregateLayer& layer) {
    if (tag >= static_cast<unsigned>(kTagArrayMinusOne)) {
      const unsigned form = tag - static_cast<unsigned>(kTagArrayMinusOne);
      layer.array = true;
      layer.sparse = (form & 1u) != 0;
      layer.unique = (form & 2u) != 0;
      unsigned follow = 0;
      if (!reader_.Index(follow)) return false;
      if ((follow & ~(kLowerFollows | kUpperFollows)) != 0) {
        RaiseCorrupted(__LINE__);
        return false;
      }
      if ((follow & kLowerFollows) != 0 && !reader_.Bound(layer.bounds.lower, false)) return false;
      return (follow & kUpperFollows) == 0 || reader_.Bound(layer.bounds.upper, false);
    }
    if (tag < static_cast<unsigned>(kTagVarSize)) {
      const unsigned form = tag - static_cast<unsigned>(kTagArray);
      layer.array = true;
      layer.sparse = (form & 1u) != 0;
      layer.unique = (form & 2u) != 0;
      layer.bounds.lower = static_cast<int>(form >> 2);
      if ((form >> 2) == 2 && !reader_.Bound(layer.bounds.lower, true)) return false;
      return reader_.Bound(layer.bounds.upper, true);
    }
    const unsigned form = tag - static_cast<unsigned>(kTagVarSize);
    layer.array = false;
    layer.unique = (form & 1u) != 0;
    layer.list = (form & 2u) != 0;
    if (form >= 4 && !reader_.Bound(layer.bounds.lower, true)) return false;
    return (form >> 2) != 2 || reader_.Bound(layer.bounds.upper, true);
  }

  // A type that is not an aggregate (tags 121 to 130).
  Type ParseLeaf(unsigned tag) {
    switch (static_cast<int>(tag)) {
      case kTagInteger: return Built(sink_.Simple(SDMDicoBuild::Integer, 0));
      case kTagReal: return Built(sink_.Simple(SDMDicoBuild::Real, 0));
      case kTagBoolean: return Built(sink_.Simple(SDMDicoBuild::Boolean, 0));
      case kTagLogical: return Built(sink_.Simple(SDMDicoBuild::Logical, 0));
      case kTagString:
      case kTagBinary: {
        unsigned width = 0;
        if (!reader_.Index(width) || width > static_cast<unsigned>(INT_MAX)) return NoType();
        const int kind = static_cast<int>(tag) == kTagString ? SDMDicoBuild::String : SDMDicoBuild::Binary;
        return Built(sink_.Simple(kind, static_cast<int>(width)));
      }
      case kTagEnumeration: return ParseEnumeration();
      case kTagSelect: return ParseSelect();
      case kTagNamed: {
        unsigned index = 0;
        if (!reader_.Index(index) || !IsNamed(index)) return NoType();
        return Built(sink_.Named(index));
      }
      default: return NoType();  // 121 names no type
    }
  }

  Type Built(Type type) { return type ? type : NoType(); }

  Type ParseEnumeration() {
    unsigned count = 0;
    if (!reader_.Index(count)) return NoType();
    sink_.EnumerationBegin();
    for (unsigned i = 0; i < count; ++i) {
      if (!reader_.Name(enumerator_) || !ZemUnicodeString::IsValidUTF8(enumerator_)) return NoType();
      sink_.Enumerator(enumerator_);
    }
    return Built(sink_.EnumerationEnd());
  }

  Type ParseSelect() {
    const Type select = sink_.SelectBegin();
    if (!select) return NoType();
    for (unsigned round = 0; round < kRoundLimit; ++round) {
      unsigned index = 0;
      if (!reader_.Index(index)) return NoType();
      if (index == 0) return select;
      if (!IsNamed(index) || !sink_.SelectAdd(select, index)) return NoType();
    }
    RaiseCorrupted(__LINE__);
    return Type{};
  }

  ByteReader& reader_;
  Sink& sink_;
  unsigned entityCount_;
  std::uint64_t namedCount_;
  unsigned typeCount_;
  std::string name_;
  std::string enumerator_;
  std::vector<std::uint8_t> bits_;
  std::vector<unsigned> explicitCounts_;
};

// Builds the schema through the runtime's builder. Indexes reach it checked against the counts; the sink still
// checks what they name, for RestoreType on lists that someone else filled.
class SchemaSink {
 public:
  using Type = SdaiAbstractType*;

  SchemaSink(const ZemSDMBinDico& dico, SDMDicoBuild& build, SdaiSchema* schema)
      : dico_(dico), build_(build), schema_(schema) {}

  bool Entity(const std::string& name) { return build_.CreateEntity(schema_, name.c_str(), nullptr) != nullptr; }
  bool DefinedType(const std::string& name) { return build_.CreateDefinedType(schema_, name.c_str()) != nullptr; }

  void AddSuper(unsigned entity, unsigned supertype) {
    SdaiEntity* subtype = EntityAt(entity);
    if (subtype != nullptr) subtype->AddSuper(EntityAt(supertype));
  }

  bool Attr(unsigned entity, const std::string& name, Type type) {
    SdaiEntity* owner = EntityAt(entity);
    SdaiExplicitAttr* attribute = owner != nullptr ? build_.CreateAttr(owner, name.c_str(), type, 0) : nullptr;
    if (attribute == nullptr) return false;
    attributes_.push_back(attribute);
    return true;
  }

  void Flags(unsigned entity, std::span<const std::uint8_t> bits) {
    auto bit = [bits](std::size_t b) { return ((bits[b / 8] >> (b % 8)) & 1u) != 0; };
    if (SdaiEntity* owner = EntityAt(entity)) owner->SetFlag(bit(0));
    for (std::size_t b = 1; b <= attributes_.size(); ++b) attributes_[b - 1]->Optional_flag(bit(b));
    attributes_.clear();
  }

  bool Inverse(const InverseRecord& record, const std::string& name) {
    SdaiEntity* owner = EntityAt(record.entity);
    SdaiEntity* domain = EntityAt(record.domain);
    if (owner == nullptr || domain == nullptr) return false;
    SdaiAttr* inverted = domain->Attributes()[static_cast<int>(record.position)];
    if (inverted == nullptr || !inverted->IsExplicit()) return false;
    return build_.CreateInverseAttr(owner, name.c_str(), domain, static_cast<SdaiExplicitAttr*>(inverted),
                                    record.aggregate ? 1 : 0, record.duplicates ? 1 : 0, record.minimum,
                                    record.maximum) != nullptr;
  }

  bool Underlying(unsigned position, Type type) {
    const std::vector<SdaiDefinedType*>& defined = schema_->DefinedTypes();
    if (position == 0 || position > defined.size()) return false;
    build_.SetUnderlyingType(defined[position - 1], type);
    return true;
  }

  bool Finish() { return build_.MakeSchemaReady(schema_) == 0; }

  Type Simple(int kind, int width) { return build_.CreateSimpleType(kind, width, 0); }
  void EnumerationBegin() { enumerators_ = ZemListValZemUnicodeString(); }
  void Enumerator(const std::string& name) { enumerators_.Append(ZemUnicodeString(std::string_view(name))); }
  Type EnumerationEnd() { return build_.CreateEnumerationType(enumerators_); }
  Type SelectBegin() { return build_.CreateSelectType(); }
  bool SelectAdd(Type select, unsigned index) {
    SdaiNamedType* member = dico_.TypeAt(static_cast<int>(index));
    if (member == nullptr) return false;
    build_.AddTypeToSelect(static_cast<SdaiSelectType*>(select), member);
    return true;
  }
  Type Named(unsigned index) { return dico_.TypeAt(static_cast<int>(index)); }
  Type Aggregate(const AggregateLayer& layer, Type element) {
    if (layer.array) {
      return build_.CreateArrayType(element, layer.bounds, layer.unique ? 1 : 0, layer.sparse ? 1 : 0);
    }
    return build_.CreateVarSizeAggrType(element, layer.list ? 1 : 0, layer.unique ? 1 : 0, layer.bounds);
  }

 private:
  SdaiEntity* EntityAt(unsigned index) const {
    SdaiNamedType* type = dico_.TypeAt(static_cast<int>(index));
    return type != nullptr && type->Kind() == ZemSdaiTypeKind::Entity ? static_cast<SdaiEntity*>(type) : nullptr;
  }

  const ZemSDMBinDico& dico_;
  SDMDicoBuild& build_;
  SdaiSchema* schema_;
  std::vector<SdaiExplicitAttr*> attributes_;
  ZemListValZemUnicodeString enumerators_;
};

// Builds nothing: the pass-over.
class PassOverSink {
 public:
  using Type = bool;

  bool Entity(const std::string&) { return true; }
  bool DefinedType(const std::string&) { return true; }
  void AddSuper(unsigned, unsigned) {}
  bool Attr(unsigned, const std::string&, Type) { return true; }
  void Flags(unsigned, std::span<const std::uint8_t>) {}
  bool Inverse(const InverseRecord&, const std::string&) { return true; }
  bool Underlying(unsigned, Type) { return true; }
  bool Finish() { return true; }

  Type Simple(int, int) { return true; }
  void EnumerationBegin() {}
  void Enumerator(const std::string&) {}
  Type EnumerationEnd() { return true; }
  Type SelectBegin() { return true; }
  bool SelectAdd(Type, unsigned) { return true; }
  Type Named(unsigned) { return true; }
  Type Aggregate(const AggregateLayer&, Type) { return true; }
};

}  // namespace

int ZemSDMBinDico::Restore(std::istream& in, const SdaiString& schemaName, int entityCount, int typeCount) {
  if (entityCount < 0 || typeCount < 0) {
    RaiseCorrupted(__LINE__);
    return 2;
  }
  // Built apart from the dictionary: a failed restore leaves nothing half-built there for later readers to find.
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create(schemaName.CastToCharPtr()));
  if (schema == nullptr) return 2;
  TakeLists(schema.get());
  int result = 0;
  {
    SDMDicoBuild build(schema.get());
    ByteReader reader(in);
    SchemaSink sink(*this, build, schema.get());
    result = StreamParser<SchemaSink>(reader, sink, static_cast<unsigned>(entityCount),
                                      static_cast<unsigned>(typeCount)).Run();
  }
  if (result == 0) {
    SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
    // A schema of that name already there stays; the one rebuilt here only served to read past the stream. Another
    // thread reading the same schema adds its copy before the test or after this addition, not between.
    ZemSdaiRuntimeLock lock;
    if (dictionary->GetSchemaDefinition(schemaName.View()) == nullptr) {
      ZemSdaiDictionaryUnlock unlock;
      if (dictionary->Add(schema.get()) == 0) {
        schema.release();  // NOLINT(bugprone-unused-return-value): the dictionary owns it now
        return 0;
      }
    }
    if (dictionary->GetSchemaDefinition(schemaName.View()) == nullptr) result = 2;
  }
  TakeLists(nullptr);
  return result;
}

SdaiAbstractType* ZemSDMBinDico::RestoreType(std::istream& in) {
  ByteReader reader(in);
  const unsigned entityCount = entities_ != nullptr ? static_cast<unsigned>(entities_->size()) : 0u;
  const unsigned typeCount = definedTypes_ != nullptr ? static_cast<unsigned>(definedTypes_->size()) : 0u;
  if (schema_ != nullptr) {
    SDMDicoBuild build(schema_);
    SchemaSink sink(*this, build, schema_);
    return StreamParser<SchemaSink>(reader, sink, entityCount, typeCount).ParseType();
  }
  if (looseBuild_ == nullptr) looseBuild_ = std::make_unique<SDMDicoBuild>();
  SchemaSink sink(*this, *looseBuild_, nullptr);
  return StreamParser<SchemaSink>(reader, sink, entityCount, typeCount).ParseType();
}

unsigned ZemSDMBinDico::ReadIndex(std::istream& in) {
  ByteReader reader(in);
  unsigned value = 0;
  return reader.Index(value) ? value : 0u;
}

int ZemSDMBinDico::Skip(std::istream& in, int entityCount, int typeCount) {
  if (entityCount < 0 || typeCount < 0) {
    RaiseCorrupted(__LINE__);
    return 2;
  }
  ByteReader reader(in);
  PassOverSink sink;
  return StreamParser<PassOverSink>(reader, sink, static_cast<unsigned>(entityCount),
                                    static_cast<unsigned>(typeCount)).Run();
}
