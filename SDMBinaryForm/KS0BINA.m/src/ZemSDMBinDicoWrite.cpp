// Writer of the schema dictionary stream (layout: ZemSDMBinDicoFormat.h), and the combined index shared with the
// reader.
//
// Save first checks that everything the stream will say can be read back as it is, and writes nothing otherwise:
// a reader finds the end of this stream only by parsing it, so a stream that reads back wrong would also throw the
// rest of its file out of step. The sections are then encoded into one byte string and handed to the output
// section by section, where the output's state is checked.

#include <array>
#include <bit>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ZemSDMBinDico.h"
#include "ZemSDMBinDicoFormat.h"
#include "ZemSdaiError.h"
#include "ZemSdaiThreads.h"

using namespace ZemSDMBinDicoFormat;

namespace {

// Takes the shortest of three forms, and the two longer ones differ in byte order. The two-byte
// form puts the high byte first, raised by kTwoByteBase; the four-byte form puts the low byte
// first, so 0x01020304 becomes the mark and then 04 03 02 01.
void AppendIndex(std::string& bytes, unsigned value) {
  if (value <= kOneByteMaximum) {
    bytes.push_back(static_cast<char>(value));
  } else if (value <= kTwoByteMaximum) {
    bytes.push_back(static_cast<char>((value >> 8) + kTwoByteBase));
    bytes.push_back(static_cast<char>(value & 0xFFu));
  } else {
    bytes.push_back(static_cast<char>(kFourByteMark));
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFFu));
  }
}

void AppendByte(std::string& bytes, int byte) { bytes.push_back(static_cast<char>(byte)); }

// Bounds may be negative: they travel as their 32-bit two's complement.
void AppendBound(std::string& bytes, int bound) { AppendIndex(bytes, static_cast<unsigned>(bound)); }
// The base tags' form of a bound: an absent one as -1.
void AppendBaseBound(std::string& bytes, const std::optional<int>& bound) {
  // After this a real bound of -1 and an absent one look the same, so a caller that may hold -1
  // has to choose another form first, as AppendArray does.
  AppendIndex(bytes, bound ? static_cast<unsigned>(*bound) : kAbsentBound);
}

// Writes only the head of an array, its tag and bounds; AppendType goes on with the element type.
// An absent bound compares unequal to any number, so the tests below need no separate check for
// presence.
void AppendArray(std::string& bytes, const SdaiAggrType& array) {
  const int unique = array.Unique() ? 1 : 0;
  const int sparse = array.Sparse() ? 1 : 0;
  const SdaiAggrBounds& bounds = array.Bounds();
  if (bounds.lower == -1 || bounds.upper == -1) {
    // The base tags would write -1 as an absent bound.
    AppendByte(bytes, kTagArrayMinusOne + 2 * unique + sparse);
    // This form says in a mask which bounds follow, so here -1 is a plain value. ARRAY [-1:?]
    // gives a mask of kLowerFollows alone and then one bound.
    AppendIndex(bytes, (bounds.lower ? kLowerFollows : 0u) | (bounds.upper ? kUpperFollows : 0u));
    if (bounds.lower) AppendBound(bytes, *bounds.lower);
    if (bounds.upper) AppendBound(bytes, *bounds.upper);
    return;
  }
  if (bounds.lower == 0 || bounds.lower == 1) {
    // A lower bound of 0 or 1 is folded into the tag and not written again. ARRAY [1:5] OF UNIQUE,
    // not sparse, gives kTagArray + 4 + 2 and then only the upper bound 5.
    AppendByte(bytes, kTagArray + 4 * *bounds.lower + 2 * unique + sparse);
  } else {
    AppendByte(bytes, kTagArrayBounds + 2 * unique + sparse);
    // An absent lower bound comes here too, as well as values such as 2 or -3.
    AppendBaseBound(bytes, bounds.lower);
  }
  AppendBaseBound(bytes, bounds.upper);
}

// The zero byte is the only thing that ends a name, so the name must have passed NameSavable: a
// zero byte inside would split it in two for the reader.
void AppendName(std::string& bytes, std::string_view name) {
  bytes.append(name);
  bytes.push_back('\0');
}

// A name the reader takes back whole: at most 199 bytes, no zero byte inside, and not empty where an empty name
// would end a list or name nothing.
bool NameSavable(std::string_view name, bool mayBeEmpty) {
  return (mayBeEmpty || !name.empty()) && name.size() <= kNameMaximum && name.find('\0') == std::string_view::npos;
}

void Report(std::string_view message, std::string_view context) { std::cerr << message << context << '\n'; }
void ReportLine(std::string_view message, int line) { std::cerr << message << line << '\n'; }

// Where a refused type or name sits: "entity.attribute", or the defined type's name. Made only for a report.
struct Place {
  // Borrowed, like the attribute: a Place is built for one call during a walk of the schema and
  // must not outlive it.
  const SdaiNamedType& owner;
  const SdaiAttr* attribute = nullptr;

  std::string Text() const {
    std::string text(owner.Name().View());
    if (attribute != nullptr) {
      text += '.';
      text += attribute->Name().View();
    }
    return text;
  }
};

// The position of `inverted` among the own explicit attributes of `domain`, counted from 1; 0 when it is not one.
unsigned ExplicitPosition(const SdaiEntity& domain, const SdaiExplicitAttr* inverted) {
  // Counts just as Writer::ExplicitAttributes writes, passing over null and non-explicit entries,
  // so the position is also the attribute's place in the stream. With explicit a, inverse b and
  // explicit c, c has position 2. A null `inverted` gives 0, since null entries are skipped before
  // the comparison.
  const ZemListPtrSdaiAttr& attributes = domain.Attributes();
  unsigned position = 0;
  for (int i = 1; i <= attributes.Count(); ++i) {
    const SdaiAttr* attribute = attributes[i];
    if (attribute == nullptr || !attribute->IsExplicit()) continue;
    ++position;
    if (attribute == inverted) return position;
  }
  return 0;
}

// The coded form of an inverse attribute's bounds. `minimum` is written after `code` only when
// `minimumFollows` is set; otherwise it has no meaning.
struct Cardinality {
  unsigned code = kCodeSingle;
  bool minimumFollows = false;
  unsigned minimum = 0;
};

// False when the inverse attribute's bounds have no code that reads back as they are.
bool EncodeCardinality(const SdaiInverseAttr& inverse, Cardinality& cardinality) {
  cardinality = Cardinality{};
  if (!inverse.Aggregate()) return true;
  const unsigned duplicates = inverse.Duplicates() ? 1u : 0u;
  const int minimum = inverse.Min_cardinality();
  const int maximum = inverse.Max_cardinality();
  // A negative maximum means no upper bound. A minimum of 0 or less adds no restriction here, so
  // it is dropped and the short code is enough.
  if (maximum < 0 && minimum < 1) {
    cardinality.code = kCodeUnbounded + duplicates;
    return true;
  }
  if (maximum < 0) {
    // SET [n:?] OF: maximum 0 with the minimum stands for "no maximum" (see ZemSDMBinDicoFormat.h).
    cardinality = {kCodeBounded + kCodeMinimumFollows + duplicates, true, static_cast<unsigned>(minimum)};
    return true;
  }
  // Tested before the multiplication below, so that 4 * maximum is formed only for values within
  // the limit.
  if (static_cast<unsigned>(maximum) > kMaximumCardinality) return false;
  // The maximum is scaled by 4 to leave room for the duplicates and minimum flags. SET [2:5]
  // without duplicates gives 20 + kCodeBounded + kCodeMinimumFollows, and then the minimum 2.
  const unsigned scaled = 4u * static_cast<unsigned>(maximum) + kCodeBounded + duplicates;
  if (minimum < 0) {
    cardinality.code = scaled;
    return true;
  }
  // [0:0] still passes: the form for "no maximum" is written only with a minimum of 1 or more, so
  // a following minimum of 0 keeps the two apart.
  if (maximum == 0 && minimum >= 1) return false;  // would read back as SET [n:?]
  cardinality = {scaled + kCodeMinimumFollows, true, static_cast<unsigned>(minimum)};
  return true;
}

// Check must have returned true before any section method is called: these dereference list
// entries and write indices without testing them again. They only add to `bytes_`; nothing reaches
// the output until Flush. The order of the sections is set by Save.
class Writer {
 public:
  Writer(const SdaiSchema& schema, const ZemSDMBinDico& dico) : schema_(schema), dico_(dico) {}

  bool Check() const;

  void EntityNames();
  void Supertypes();
  void DefinedTypeNames();
  void ExplicitAttributes();
  void InverseAttributes();
  void UnderlyingTypes();
  void Byte(int byte) { AppendByte(bytes_, byte); }

  // Hands what was encoded to `out`; false when `out` has failed.
  bool Flush(std::ostream& out) {
    // An empty section writes nothing, yet the state of `out` is still tested below. The buffer is
    // cleared even when the write failed, so the same bytes are not handed over twice.
    if (!bytes_.empty()) out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    bytes_.clear();
    return !out.fail();
  }

 private:
  bool CheckEntity(const SdaiEntity& entity, std::uint64_t& inverseRecords) const;
  bool CheckInverse(const SdaiEntity& entity, const SdaiInverseAttr& inverse) const;
  bool CheckType(const SdaiAbstractType* type, const Place& place) const;
  // Entities and defined types share one numbering with the entities first, so an index above the
  // number of entities names a defined type and is refused where an entity is required.
  bool IsEntityIndex(int index) const {
    return index >= 1 && static_cast<std::size_t>(index) <= schema_.Entities().size();
  }

  const SdaiSchema& schema_;
  // Must already hold the lists of the same schema, because the indices come from its IndexOf.
  const ZemSDMBinDico& dico_;
  std::string bytes_;
};

// Encodes one type, down the chain of aggregate element types.
void AppendType(std::string& bytes, const ZemSDMBinDico& dico, const SdaiAbstractType* type) {
  // Each aggregate writes its own head and the loop moves on to its element; any other known kind
  // ends the chain. A LIST OF SET OF INTEGER becomes the list head, the set head and the integer
  // tag.
  for (const SdaiAbstractType* current = type; current != nullptr;) {
    switch (current->Kind()) {
      case ZemSdaiTypeKind::Simple: {
        const auto& simple = static_cast<const SdaiSimpleType&>(*current);
        AppendByte(bytes, kTagFirst + simple.Code());
        if (const auto* text = dynamic_cast<const SdaiStringType*>(current)) {
          // A string or binary tag is followed by a width in every case, 0 when none is set; the
          // other simple types are the tag alone.
          AppendIndex(bytes, text->TestWidth() ? static_cast<unsigned>(text->Width()) : 0u);
        } else if (const auto* binary = dynamic_cast<const SdaiBinaryType*>(current)) {
          AppendIndex(bytes, binary->TestWidth() ? static_cast<unsigned>(binary->Width()) : 0u);
        }
        return;
      }
      case ZemSdaiTypeKind::Select: {
        AppendByte(bytes, kTagSelect);
        for (const SdaiNamedType* member : static_cast<const SdaiSelectType&>(*current).Selections()) {
          // An index of 0 would end the list early for the reader, which is why CheckType refuses
          // members without an index.
          AppendIndex(bytes, static_cast<unsigned>(dico.IndexOf(member)));
        }
        AppendByte(bytes, 0);
        return;
      }
      case ZemSdaiTypeKind::Enumeration: {
        const ZemListValZemUnicodeString& elements = static_cast<const SdaiEnumerationType&>(*current).Elements();
        AppendByte(bytes, kTagEnumeration);
        // The count comes first because an element may be an empty name, so no end mark could be
        // told from an element.
        AppendIndex(bytes, static_cast<unsigned>(elements.Size()));
        for (int i = 1; i <= elements.Size(); ++i) AppendName(bytes, elements[i].View());
        return;
      }
      case ZemSdaiTypeKind::Entity:
      case ZemSdaiTypeKind::Defined:
        AppendByte(bytes, kTagNamed);
        AppendIndex(bytes, static_cast<unsigned>(dico.IndexOf(static_cast<const SdaiNamedType*>(current))));
        return;
      case ZemSdaiTypeKind::Aggregate: {
        const auto& aggregate = static_cast<const SdaiAggrType&>(*current);
        const int unique = aggregate.Unique() ? 1 : 0;
        if (aggregate.GetAggrKind() == SdaiAggrType::AggrKind::Array) {
          AppendArray(bytes, aggregate);
        } else {
          const SdaiAggrType::AggrKind kind = aggregate.GetAggrKind();
          const int list = kind == SdaiAggrType::AggrKind::List ? 1 : 0;
          // A set is always unique and a bag never; a list says so itself.
          const int distinct = kind == SdaiAggrType::AggrKind::Set   ? 1
                               : kind == SdaiAggrType::AggrKind::Bag ? 0
                                                                     : unique;
          // The bounds of a list, bag or set are never negative.
          const bool noLower = !aggregate.TestLower();
          const bool noUpper = !aggregate.TestUpper();
          // 0 means no bounds follow, 1 the lower only, 2 both. An upper bound without a lower one
          // is also 2, with the lower sent in its absent form. LIST [1:?] OF UNIQUE gives
          // kTagVarSize + 4 + 2 + 1 and then the lower bound 1.
          const int bounds = noLower && noUpper ? 0 : noUpper ? 1 : 2;
          AppendByte(bytes, kTagVarSize + 4 * bounds + 2 * list + distinct);
          if (bounds >= 1) AppendBaseBound(bytes, aggregate.Bounds().lower);
          if (bounds == 2) AppendBaseBound(bytes, aggregate.Bounds().upper);
        }
        current = aggregate.Element_type();
        // Leaves the switch, and the break after it leaves the loop, so a missing element type
        // ends at the raise below.
        if (current == nullptr) break;
        continue;
      }
    }
    break;
  }
  // An absent element type, or a kind this stream has no tag for.
  ZemSdaiTraceRaise(kModule, __LINE__, kErrorOther, kUnknownType);
}

bool Writer::Check() const {
  // Both lists are searched for null entries before anything else, since the checks below and all
  // section methods dereference the entries.
  for (const SdaiEntity* entity : schema_.Entities()) {
    if (entity == nullptr) {
      Report(kAbsentDefinition, schema_.Name().View());
      return false;
    }
  }
  for (const SdaiDefinedType* defined : schema_.DefinedTypes()) {
    if (defined == nullptr) {
      Report(kAbsentDefinition, schema_.Name().View());
      return false;
    }
  }
  std::uint64_t supertypeRecords = 0;
  std::uint64_t inverseRecords = 0;
  for (const SdaiEntity* entity : schema_.Entities()) {
    // Counted as Supertypes writes: one record for an entity that has supertypes, however many it
    // has. Inverse records are counted by attribute, through the reference given to CheckEntity.
    if (!entity->Supertypes().empty()) ++supertypeRecords;
    if (!CheckEntity(*entity, inverseRecords)) return false;
  }
  // Each list is closed by its zero index, which takes one more round of the reader.
  if (supertypeRecords >= kRoundLimit || inverseRecords >= kRoundLimit) {
    Report(kTooManyRounds, schema_.Name().View());
    return false;
  }
  for (const SdaiDefinedType* defined : schema_.DefinedTypes()) {
    if (!NameSavable(defined->Name().View(), false)) {
      Report(kNameNotSavable, defined->Name().View());
      return false;
    }
    if (!CheckType(defined->UnderlyingType(), Place{*defined})) return false;
  }
  return true;
}

bool Writer::CheckEntity(const SdaiEntity& entity, std::uint64_t& inverseRecords) const {
  if (!NameSavable(entity.Name().View(), false)) {
    Report(kNameNotSavable, entity.Name().View());
    return false;
  }
  for (const SdaiEntity* supertype : entity.Supertypes()) {
    // A null supertype, or an entity that is not in this schema's list, has index 0 and is refused
    // here.
    if (!IsEntityIndex(dico_.IndexOf(supertype))) {
      ReportLine(kSupertypeNotIndexed, __LINE__);
      return false;
    }
  }
  std::uint64_t explicitCount = 0;
  const ZemListPtrSdaiAttr& attributes = entity.Attributes();
  for (int i = 1; i <= attributes.Count(); ++i) {
    const SdaiAttr* attribute = attributes[i];
    // Null entries are passed over here and in the section methods alike. An attribute that is
    // neither explicit nor inverse is not checked, because it is not written either.
    if (attribute == nullptr) continue;
    if (attribute->IsExplicit()) {
      ++explicitCount;
      if (!NameSavable(attribute->Name().View(), false)) {
        Report(kNameNotSavable, Place{entity, attribute}.Text());
        return false;
      }
      if (!CheckType(attribute->Domain(), Place{entity, attribute})) return false;
    } else if (attribute->IsInverse()) {
      ++inverseRecords;
      if (!CheckInverse(entity, static_cast<const SdaiInverseAttr&>(*attribute))) return false;
    }
  }
  // This limit applies to each entity by itself, since its explicit attributes form a list with
  // its own end; the inverse attributes of the whole schema form a single list and are totalled in
  // Check.
  if (explicitCount >= kRoundLimit) {
    Report(kTooManyRounds, entity.Name().View());
    return false;
  }
  return true;
}

bool Writer::CheckInverse(const SdaiEntity& entity, const SdaiInverseAttr& inverse) const {
  if (!NameSavable(inverse.Name().View(), false)) {
    Report(kNameNotSavable, Place{entity, &inverse}.Text());
    return false;
  }
  const SdaiEntity* domain = inverse.DomainEntity();
  if (domain == nullptr || !IsEntityIndex(dico_.IndexOf(domain))) {
    Report(kInverseDomainNotIndexed, Place{entity, &inverse}.Text());
    return false;
  }
  // The stream names the inverted attribute by its position in the domain entity alone, so one
  // that the domain merely inherits has no position and cannot be written.
  if (ExplicitPosition(*domain, inverse.Inverted_attr()) == 0) {
    Report(kInvertedNotOwn, Place{entity, &inverse}.Text());
    return false;
  }
  Cardinality cardinality;
  // A trial run whose result is dropped. InverseAttributes repeats the call and can ignore its
  // return value because of this test.
  if (!EncodeCardinality(inverse, cardinality)) {
    Report(kInverseBoundsNotSavable, Place{entity, &inverse}.Text());
    return false;
  }
  return true;
}

// Follows the same chain as AppendType and has to stay in step with it: a kind accepted here must
// have a tag there. Returns false with a report at the first thing that cannot be written.
bool Writer::CheckType(const SdaiAbstractType* type, const Place& place) const {
  int depth = 0;
  for (const SdaiAbstractType* current = type; current != nullptr;) {
    switch (current->Kind()) {
      case ZemSdaiTypeKind::Simple: {
        const int code = static_cast<const SdaiSimpleType&>(*current).Code();
        if (code >= sdaiINTEGER && code <= sdaiBINARY) return true;
        break;
      }
      case ZemSdaiTypeKind::Entity:
      case ZemSdaiTypeKind::Defined:
        if (dico_.IndexOf(static_cast<const SdaiNamedType*>(current)) != 0) return true;
        Report(kTypeNotIndexed, place.Text());
        return false;
      case ZemSdaiTypeKind::Enumeration: {
        const ZemListValZemUnicodeString& elements = static_cast<const SdaiEnumerationType&>(*current).Elements();
        for (int i = 1; i <= elements.Size(); ++i) {
          // Empty element names are allowed, as their number is written ahead of them.
          if (!NameSavable(elements[i].View(), true)) {
            Report(kNameNotSavable, place.Text());
            return false;
          }
        }
        return true;
      }
      case ZemSdaiTypeKind::Select: {
        const auto& members = static_cast<const SdaiSelectType&>(*current).Selections();
        if (members.size() >= kRoundLimit) {
          Report(kTooManyRounds, place.Text());
          return false;
        }
        for (const SdaiNamedType* member : members) {
          if (dico_.IndexOf(member) == 0) {
            Report(kTypeNotIndexed, place.Text());
            return false;
          }
        }
        return true;
      }
      case ZemSdaiTypeKind::Aggregate:
        // Exactly kAggregateDepthLimit nested aggregates still pass. The limit also ends the walk
        // if an element chain leads back to itself, which AppendType would follow without end.
        if (++depth > kAggregateDepthLimit) {
          Report(kAggregateTooDeep, place.Text());
          return false;
        }
        current = static_cast<const SdaiAggrType&>(*current).Element_type();
        continue;
    }
    break;
  }
  // Reached for an absent type, an aggregate without an element type, a simple code outside the
  // range, or a kind not handled above.
  ZemSdaiTraceRaise(kModule, __LINE__, kErrorOther, kUnknownType);
  Report(kTypeNotSavable, place.Text());
  return false;
}

// No count and no end mark are written. The names follow one another in list order, which is the
// order that gives the entities their indices.
void Writer::EntityNames() {
  for (const SdaiEntity* entity : schema_.Entities()) AppendName(bytes_, entity->Name().View());
}

// Only entities with supertypes get a record: own index, number of supertypes, their indices. If
// the third entity alone has supertypes 1 and 2, the section is 3, 2, 1, 2. The closing zero is
// not written here but by Save.
void Writer::Supertypes() {
  unsigned index = 0;
  for (const SdaiEntity* entity : schema_.Entities()) {
    // Advanced before the test below, so that entities without supertypes still use up their
    // index.
    ++index;
    const std::vector<SdaiEntity*>& supertypes = entity->Supertypes();
    if (supertypes.empty()) continue;
    AppendIndex(bytes_, index);
    AppendIndex(bytes_, static_cast<unsigned>(supertypes.size()));
    for (const SdaiEntity* supertype : supertypes) {
      AppendIndex(bytes_, static_cast<unsigned>(dico_.IndexOf(supertype)));
    }
  }
}

void Writer::DefinedTypeNames() {
  for (const SdaiDefinedType* defined : schema_.DefinedTypes()) AppendName(bytes_, defined->Name().View());
}

void Writer::ExplicitAttributes() {
  for (const SdaiEntity* entity : schema_.Entities()) {
    const ZemListPtrSdaiAttr& attributes = entity->Attributes();
    unsigned written = 0;
    for (int i = 1; i <= attributes.Count(); ++i) {
      const SdaiAttr* attribute = attributes[i];
      if (attribute == nullptr || !attribute->IsExplicit()) continue;
      AppendName(bytes_, attribute->Name().View());
      AppendType(bytes_, dico_, attribute->Domain());
      ++written;
    }
    // Stands where the next name would begin and reads as an empty name, which is why attribute
    // names must not be empty.
    AppendByte(bytes_, 0);
    // Bit 0 is the entity's flag; bit b the optional flag of the b-th attribute written, lowest bit first.
    const unsigned bitCount = written + 1;
    AppendIndex(bytes_, bitCount);
    const std::size_t start = bytes_.size();
    // Rounded up to whole bytes: 8 attributes make 9 bits and so 2 bytes. They start as zero, so
    // only set flags need work below.
    bytes_.append((bitCount + 7) / 8, '\0');
    auto setBit = [this, start](unsigned bit) {
      // Looks the byte up by offset on each call, so it does not depend on where the string keeps
      // its data. Bit 10 is in the second byte, with mask 4.
      char& byte = bytes_[start + bit / 8];
      byte = static_cast<char>(static_cast<unsigned char>(byte) | (1u << (bit % 8)));
    };
    if (entity->Flag()) setBit(0);
    unsigned bit = 0;
    for (int i = 1; i <= attributes.Count(); ++i) {
      const SdaiAttr* attribute = attributes[i];
      // Must skip the same entries as the first loop, or the flags would shift to other
      // attributes.
      if (attribute == nullptr || !attribute->IsExplicit()) continue;
      ++bit;
      if (static_cast<const SdaiExplicitAttr&>(*attribute).Optional_flag()) setBit(bit);
    }
  }
}

// One flat list for the whole schema. Each record opens with the index of its owning entity, so
// entities without inverse attributes leave no trace and an entity with several is repeated.
void Writer::InverseAttributes() {
  unsigned index = 0;
  for (const SdaiEntity* entity : schema_.Entities()) {
    ++index;
    const ZemListPtrSdaiAttr& attributes = entity->Attributes();
    for (int i = 1; i <= attributes.Count(); ++i) {
      const SdaiAttr* attribute = attributes[i];
      if (attribute == nullptr || !attribute->IsInverse()) continue;
      const auto& inverse = static_cast<const SdaiInverseAttr&>(*attribute);
      AppendIndex(bytes_, index);
      AppendName(bytes_, inverse.Name().View());
      AppendIndex(bytes_, static_cast<unsigned>(dico_.IndexOf(inverse.DomainEntity())));
      AppendIndex(bytes_, ExplicitPosition(*inverse.DomainEntity(), inverse.Inverted_attr()));
      Cardinality cardinality;
      EncodeCardinality(inverse, cardinality);
      AppendIndex(bytes_, cardinality.code);
      if (cardinality.minimumFollows) AppendIndex(bytes_, cardinality.minimum);
    }
  }
  // Closes the list: no entity has index 0, and an index of 0 is this same single byte.
  AppendByte(bytes_, 0);
}

void Writer::UnderlyingTypes() {
  // Written without names or marks, in the order of DefinedTypeNames, so the two sections are
  // matched by position alone.
  for (const SdaiDefinedType* defined : schema_.DefinedTypes()) AppendType(bytes_, dico_, defined->UnderlyingType());
}

}  // namespace

ZemSDMBinDico::ZemSDMBinDico() = default;
ZemSDMBinDico::~ZemSDMBinDico() = default;

// Keeps pointers to the schema's own lists, so the schema must outlive their use. The slot table
// is emptied because DefinedPosition otherwise notices only a change in size, and another schema
// may have just as many defined types.
void ZemSDMBinDico::TakeLists(SdaiSchema* schema) {
  schema_ = schema;
  entities_ = schema != nullptr ? &schema->Entities() : nullptr;
  definedTypes_ = schema != nullptr ? &schema->DefinedTypes() : nullptr;
  definedSlots_.clear();
  definedIndexed_ = 0;
}

// Returns 0 when all is written, 2 when the schema is absent or refused and nothing was written,
// and 1 when the output failed, by which time part of the stream may be out.
int ZemSDMBinDico::Save(SdaiSchema* schema, std::ostream& out) {
  // The schema's lists are walked throughout: another thread must not add a combined entity meanwhile.
  ZemSdaiRuntimeLock lock;
  // Has to come before the Writer is used, since both its checks and its sections ask IndexOf.
  // With a null schema it also drops the lists of an earlier one.
  TakeLists(schema);
  if (schema == nullptr) {
    Report(kAbsentDefinition, "");
    return 2;
  }
  Writer writer(*schema, *this);
  if (!writer.Check()) return 2;

  writer.EntityNames();
  if (!writer.Flush(out)) {
    ReportLine(kOstreamFailed, __LINE__);
    return 1;
  }
  writer.Supertypes();
  if (!writer.Flush(out)) {
    ReportLine(kOstreamFailedShort, __LINE__);
    return 1;
  }
  // The zero index that ends the supertype list; it leaves with the sections that follow.
  writer.Byte(0);
  writer.DefinedTypeNames();
  writer.ExplicitAttributes();
  writer.InverseAttributes();
  writer.UnderlyingTypes();
  if (!writer.Flush(out)) {
    ReportLine(kOstreamFailed, __LINE__);
    return 1;
  }
  return 0;
}

// Encodes a single type with indices from the lists taken last. It runs no CheckType and does not
// look at the state of `out`, so both are left to the caller.
void ZemSDMBinDico::SaveType(std::ostream& out, SdaiAbstractType* type) {
  std::string bytes;
  AppendType(bytes, *this, type);
  if (!bytes.empty()) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ZemSDMBinDico::WriteIndex(std::ostream& out, unsigned value) {
  std::string bytes;
  AppendIndex(bytes, value);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Indices count from 1 through the entities and then on through the defined types: with 3
// entities, the second defined type is 5. 0 means the type has no index here. TypeAt is the
// reverse and must keep the same numbering.
int ZemSDMBinDico::IndexOf(const SdaiNamedType* type) const {
  if (type == nullptr || entities_ == nullptr) return 0;
  const std::vector<SdaiEntity*>& entities = *entities_;
  const int entityCount = static_cast<int>(entities.size());
  if (type->Kind() == ZemSdaiTypeKind::Entity) {
    // The entity knows its position; the list confirms it.
    const int index = static_cast<const SdaiEntity*>(type)->Index();
    // The stored index alone is not enough: it may be out of range here, or the list may hold
    // another entity at that position. In that case the list is searched.
    if (index >= 1 && index <= entityCount && entities[static_cast<std::size_t>(index - 1)] == type) return index;
    for (int i = 0; i < entityCount; ++i) {
      if (entities[static_cast<std::size_t>(i)] == type) return i + 1;
    }
    return 0;
  }
  if (type->Kind() != ZemSdaiTypeKind::Defined || definedTypes_ == nullptr) return 0;
  const int position = DefinedPosition(type);
  return position != 0 ? entityCount + position : 0;
}

namespace {

// Multiplies and keeps the top `bits` bits, so the result is always below the table size. `bits`
// must be at least 1, since a shift by 64 is undefined; the table therefore never has fewer than 2
// slots.
std::size_t SlotHash(const void* pointer, unsigned bits) {
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(pointer) >> 4) * 0x9E3779B97F4A7C15ull >>
                                  (64 - bits));
}

}  // namespace

int ZemSDMBinDico::DefinedPosition(const SdaiNamedType* type) const {
  const std::vector<SdaiDefinedType*>& defined = *definedTypes_;
  // The table is made on first use and again when the number of defined types has changed.
  if (definedIndexed_ != defined.size() || definedSlots_.empty()) {
    // The table is a power of two with at least twice as many slots as types: 5 types need 10 and
    // get 16. Some slot is thus always free, and the probing loops rely on that to stop.
    unsigned tableBits = 1;
    while ((std::size_t{1} << tableBits) < 2 * defined.size()) ++tableBits;
    const std::size_t tableMask = (std::size_t{1} << tableBits) - 1;
    definedSlots_.assign(tableMask + 1, {nullptr, 0});
    for (std::size_t j = 0; j < defined.size(); ++j) {
      std::size_t slot = SlotHash(defined[j], tableBits);
      while (definedSlots_[slot].first != nullptr) slot = (slot + 1) & tableMask;
      // Stores the position from 1. If a type is listed twice, the earlier entry lies first on the
      // probe path and is the one found.
      definedSlots_[slot] = {defined[j], static_cast<int>(j + 1)};
    }
    definedIndexed_ = defined.size();
  }
  // The size is a power of two, so its trailing zero bits give back the hash width used when the
  // table was made.
  const unsigned bits = static_cast<unsigned>(std::countr_zero(definedSlots_.size()));
  const std::size_t mask = definedSlots_.size() - 1;
  for (std::size_t slot = SlotHash(type, bits); definedSlots_[slot].first != nullptr; slot = (slot + 1) & mask) {
    if (definedSlots_[slot].first != type) continue;
    const int position = definedSlots_[slot].second;
    // A replacement within the list leaves its size unchanged and the table out of date, so a hit
    // counts only if the list still agrees.
    if (defined[static_cast<std::size_t>(position - 1)] == type) return position;
    break;
  }
  // Not there, or the list was changed in place since the table was made.
  for (std::size_t j = 0; j < defined.size(); ++j) {
    if (defined[j] == type) return static_cast<int>(j + 1);
  }
  return 0;
}

// Gives null for 0, negative or too large an index, so an index read from a stream can be passed
// directly. With 3 entities, index 5 becomes defined position 2, the entry at offset 1.
SdaiNamedType* ZemSDMBinDico::TypeAt(int index) const {
  if (index <= 0 || entities_ == nullptr) return nullptr;
  const std::size_t position = static_cast<std::size_t>(index);
  if (position <= entities_->size()) return (*entities_)[position - 1];
  const std::size_t definedPosition = position - entities_->size();
  if (definedTypes_ == nullptr || definedPosition > definedTypes_->size()) return nullptr;
  return (*definedTypes_)[definedPosition - 1];
}
