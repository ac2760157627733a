// Questions answered from the bytes of a roll area: the header queries, and single-attribute reads checked against
// restored models, after aggregates of every member kind, in both byte orders, in format version 2, and on the
// failures and refusals of the read.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ZemSdaiRollQueryMessages.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "rollarea_models.h"
#include "rollarea_peer.h"

namespace {

namespace Message = ZemSdaiRollMessage;
using Raises = std::vector<ZemTestRaise>;

Raises One(int id, std::string_view message) { return {RollRaise(id, std::string(message))}; }

// A received roll area over a copy of `bytes`.
class Received {
 public:
  explicit Received(const ZemTestBytes& bytes) : bytes_(bytes), area_(kZemSdaiReceivedBytes, bytes_.data(), bytes_.size()) {}
  ZemSdaiRollArea& operator*() { return area_; }
  ZemSdaiRollArea* operator->() { return &area_; }

 private:
  ZemTestBytes bytes_;
  ZemSdaiRollArea area_;
};

// What a reference reads as: the name of the referenced instance, as an integer.
SdaiPrimitiveH AsRead(const SdaiPrimitiveH& value) {
  if (value.UnderlyingTypeCode() != sdaiINSTANCE) return value;
  const SdaiAppInstance* instance = value;
  return SdaiPrimitiveH(static_cast<int>(instance->InstanceName()));
}

void SetWord(ZemTestBytes& bytes, std::size_t at, std::int32_t value) {
  ZemSdaiRollFormat::StoreNumber(bytes.data() + at, value);
}

// The record offset of table entry k (counted from 1) of a block of this host's order.
std::size_t RecordOf(const ZemTestBytes& bytes, int k) {
  return static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + bytes.size() - 16 * k + 4, false));
}

// The header part of a rolled fixture model: the schema name "ZEM_FIXTURE" (17 bytes), then the version integer.
constexpr std::size_t kVersionAt = 36 + 17;

// ---- a schema of aggregates of every member kind, each followed by an attribute of another kind

constexpr const char* kAggregatesSchemaName = "ZEM_QUERY_AGGREGATES";
constexpr int kAggregatesVersion = 4;
constexpr int kAggregatesRelease = 9;

//   TYPE text_value = STRING;  TYPE length_value = REAL;  TYPE hue = ENUMERATION OF (cyan, magenta, yellow);
//   TYPE inner_choice = SELECT (text_value, holder);
//   TYPE choice = SELECT (text_value, length_value, hue, inner_choice, holder);
//   ENTITY holder;
//     reals : LIST OF REAL;                       after_reals : INTEGER;
//     texts : LIST OF STRING;                     after_texts : STRING;
//     nested : LIST OF LIST OF REAL;              after_nested : REAL;
//     blobs : BAG OF BINARY;                      after_blobs : BOOLEAN;
//     choices : LIST OF choice;                   after_choices : LOGICAL;
//     hues : ARRAY [1:2] OF hue;                  after_hues : hue;
//     peers : LIST OF holder;                     after_peers : OPTIONAL holder;
//     deep : LIST OF LIST OF LIST OF text_value;  after_deep : INTEGER;
//     none : OPTIONAL LIST OF REAL;               after_none : STRING;
struct AggregatesSchema {
  SdaiSchema* schema = nullptr;
  SdaiEntity* holder = nullptr;
  SdaiEnumerationType* hue = nullptr;
  SdaiSelectType* choice = nullptr;
  SdaiSelectType* innerChoice = nullptr;
  SdaiAttr* Attr(const char* name) const { return holder->FindAttr(name); }
};

SdaiSchema* BuildAggregatesSchema() {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* existing = dictionary->GetSchemaDefinition(kAggregatesSchemaName)) return existing;
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create(kAggregatesSchemaName));
  schema->SetVersion(kAggregatesVersion);
  schema->SetRelease(kAggregatesRelease);
  SDMDicoBuild build(schema.get());
  SdaiEntity* holder = build.CreateEntity(schema.get(), "holder", nullptr);
  auto simple = [&](int kind) { return build.CreateSimpleType(kind, -1, 0); };
  auto defined = [&](const char* name, SdaiAbstractType* underlying) {
    SdaiDefinedType* type = build.CreateDefinedType(schema.get(), name);
    build.SetUnderlyingType(type, underlying);
    return type;
  };
  auto list = [&](SdaiAbstractType* element) { return build.CreateVarSizeAggrType(element, 1, 0, -1, -1); };
  ZemListValZemUnicodeString hues;
  for (const char* name : {"cyan", "magenta", "yellow"}) hues.Append(ZemUnicodeString(name));

  SdaiDefinedType* text = defined("text_value", simple(SDMDicoBuild::String));
  SdaiDefinedType* length = defined("length_value", simple(SDMDicoBuild::Real));
  SdaiDefinedType* hue = defined("hue", build.CreateEnumerationType(hues));
  SdaiSelectType* inner = build.CreateSelectType();
  build.AddTypeToSelect(inner, text);
  build.AddTypeToSelect(inner, holder);
  SdaiDefinedType* innerChoice = defined("inner_choice", inner);
  SdaiSelectType* outer = build.CreateSelectType();
  for (SdaiNamedType* type : std::initializer_list<SdaiNamedType*>{text, length, hue, innerChoice, holder}) {
    build.AddTypeToSelect(outer, type);
  }
  SdaiDefinedType* choice = defined("choice", outer);

  auto attr = [&](const char* name, SdaiAbstractType* type, bool optional = false) {
    build.CreateAttr(holder, name, type, optional ? 1 : 0);
  };
  attr("reals", list(simple(SDMDicoBuild::Real)));
  attr("after_reals", simple(SDMDicoBuild::Integer));
  attr("texts", list(simple(SDMDicoBuild::String)));
  attr("after_texts", simple(SDMDicoBuild::String));
  attr("nested", list(list(simple(SDMDicoBuild::Real))));
  attr("after_nested", simple(SDMDicoBuild::Real));
  attr("blobs", build.CreateVarSizeAggrType(simple(SDMDicoBuild::Binary), 0, 0, -1, -1));
  attr("after_blobs", simple(SDMDicoBuild::Boolean));
  attr("choices", list(choice));
  attr("after_choices", simple(SDMDicoBuild::Logical));
  attr("hues", build.CreateArrayType(hue, 1, 2, 0, 0));
  attr("after_hues", hue);
  attr("peers", list(holder));
  attr("after_peers", holder, true);
  attr("deep", list(list(list(text))));
  attr("after_deep", simple(SDMDicoBuild::Integer));
  attr("none", list(simple(SDMDicoBuild::Real)), true);
  attr("after_none", simple(SDMDicoBuild::String));
  if (build.MakeSchemaReady(schema.get()) != 0) return nullptr;
  ZemSdaiDictionaryUnlock unlock;
  if (dictionary->Add(schema.get()) != 0) return nullptr;
  return schema.release();
}

AggregatesSchema AggregatesSchemaHandles() {
  AggregatesSchema handles;
  handles.schema = BuildAggregatesSchema();
  if (handles.schema == nullptr) return handles;
  handles.holder = handles.schema->EntityDefinition("holder");
  auto final = [&](const char* name) { return handles.schema->DefinedTypeDefinition(name)->GetFinalType(); };
  handles.hue = static_cast<SdaiEnumerationType*>(final("hue"));
  handles.choice = static_cast<SdaiSelectType*>(final("choice"));
  handles.innerChoice = static_cast<SdaiSelectType*>(final("inner_choice"));
  return handles;
}

// ---- hand-built blocks, for the older format versions

// Numbers in the byte order of the writer being imitated.
class HandWriter {
 public:
  explicit HandWriter(bool bigEndian) : big_(bigEndian) {}
  HandWriter& Tag(std::uint8_t tag) {
    bytes_.push_back(tag);
    return *this;
  }
  HandWriter& Word(std::uint8_t tag, std::int32_t value) {
    bytes_.push_back(tag);
    AppendWord(bytes_, value, big_);
    return *this;
  }
  HandWriter& Real(double value) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    bytes_.push_back(ZemSdaiRollFormat::kReal);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(bits >> (big_ ? 56 - 8 * i : 8 * i)));
    return *this;
  }
  HandWriter& Str(const std::string& text) {
    Word(ZemSdaiRollFormat::kString, static_cast<std::int32_t>(text.size()) + 1);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
  }
  std::int32_t Offset() const { return static_cast<std::int32_t>(ZemSdaiRollFormat::kHeaderSize + bytes_.size()); }
  const ZemTestBytes& Data() const { return bytes_; }
  bool Big() const { return big_; }

 private:
  bool big_;
  ZemTestBytes bytes_;
};

struct HandEntry {
  std::int32_t key;
  std::int32_t record;
  std::int32_t name;
};

// The header, the data padded to a multiple of 4, and the table, entry 1 at the end.
ZemTestBytes HandBlock(const HandWriter& data, const std::vector<HandEntry>& entries, std::int32_t formatVersion) {
  ZemTestBytes body = data.Data();
  while ((ZemSdaiRollFormat::kHeaderSize + body.size()) % 4 != 0) body.push_back(0);
  ZemTestHeader header;
  header.byteOrder = data.Big() ? 0 : 1;
  header.formatVersion = formatVersion;
  header.dataEnd = data.Offset();
  header.areaSize = static_cast<std::int32_t>(ZemSdaiRollFormat::kHeaderSize + body.size() + 16 * entries.size());
  header.savedInstanceCount = static_cast<std::int32_t>(entries.size());
  header.tableMark = header.areaSize - 16 * static_cast<std::int32_t>(entries.size() + 1);
  ZemTestBytes block = HeaderBytes(header, data.Big());
  block.insert(block.end(), body.begin(), body.end());
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    for (std::int32_t word : {entry->key, entry->record, 0, entry->name}) AppendWord(block, word, data.Big());
  }
  return block;
}

class RollAreaQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = BuildFixture();
    ASSERT_TRUE(fixture_.Complete());
    ZemSdaiClearRaiseLog();
  }

  // Reads `attribute` of instance `name` and checks the value, the raises and the failure flag.
  static void ExpectRead(ZemSdaiRollArea& area, int name, SdaiAttr* attribute, const SdaiPrimitiveH& expected,
                         const Raises& raises = {}, int failure = 0) {
    const SdaiPrimitiveH read = area.ReadOneAttr(name, attribute);
    EXPECT_TRUE(ValuesEqual(expected, read)) << "#" << name << "." << attribute->Name().View();
    EXPECT_EQ(TakeRaises(), raises) << "#" << name << "." << attribute->Name().View();
    EXPECT_EQ(Peer::Failure(area), failure) << "#" << name << "." << attribute->Name().View();
  }

  ZemFixture fixture_;
};

// ---- random models: every attribute read from the bytes is the restored model's

// The read of `attribute` in `instance` that the roll area must give: its value, unless a select attribute that is
// set comes first in the record.
struct Expected {
  SdaiPrimitiveH value;
  Raises raises;
  int failure = 0;
};
Expected ExpectedRead(const SdaiAppInstance* instance, const ZemListPtrSdaiAttr& list, const SdaiAttr* attribute) {
  for (int position = 1; position <= list.Count(); ++position) {
    const SdaiAttr* current = list[position];
    const bool set = instance->FastTestAttr(current);
    if (set && current->ValueTypeCode() == sdaiSELECT) {
      return {SdaiPrimitiveH(), One(sdaiFN_NAVL, Message::kNotTreatedInReadOneAttr), 1};
    }
    if (current == attribute) return {set ? AsRead(instance->FastGetAttr(attribute, 0)) : SdaiPrimitiveH(), {}, 0};
  }
  return {};
}

class RollAreaQueriesRandom : public RollAreaQueries, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RollAreaQueriesRandom, EveryPlainAttributeReadsAsTheRestoredModelHoldsItInEitherByteOrder) {
  ZemScopedModel original;
  ASSERT_TRUE(FillRandomModel(original.get(), GetParam(), 120));
  const ZemTestBytes bytes = RollModel(original.get());
  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  ASSERT_TRUE(ModelsEqual(*original, *restored));

  const ZemTestBytes orders[] = {bytes, OtherByteOrder(bytes, *original->Underlying_schema())};
  for (const ZemTestBytes& block : orders) {
    SCOPED_TRACE(&block == &orders[0] ? "this host's byte order" : "the other byte order");
    Received area(block);
    int values = 0;
    int refused = 0;
    for (const SdaiEntityExtents* extent : restored->Contents()->Extents()) {
      for (const SdaiAppInstance* instance : extent->getInstances()) {
        ZemListPtrSdaiAttr list;
        Peer::GetAttrList(*area, instance->GetEntity(), &list);
        for (int position = 1; position <= list.Count(); ++position) {
          SdaiAttr* attribute = list[position];
          const SdaiPrimitiveType code = attribute->ValueTypeCode();
          if (code == sdaiSELECT || code == sdaiAGGR) continue;
          const Expected expected = ExpectedRead(instance, list, attribute);
          ExpectRead(*area, static_cast<int>(instance->InstanceName()), attribute, expected.value, expected.raises,
                     expected.failure);
          values += expected.value.IsNoValue() ? 0 : 1;
          refused += expected.failure;
        }
      }
    }
    EXPECT_GT(values, 500);
    EXPECT_GT(refused, 0) << "some attributes follow a select that is set";
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RollAreaQueriesRandom, ::testing::Values(1u, 2u, 3u));

// ---- aggregates of every member kind are passed over by their own encoding

TEST_F(RollAreaQueries, AttributesAfterAggregatesOfEveryMemberKindReadBack) {
  const AggregatesSchema s = AggregatesSchemaHandles();
  ASSERT_NE(s.schema, nullptr);
  ZemScopedModel model(kAggregatesSchemaName);
  ASSERT_NE(model.get(), nullptr);
  SdaiAppInstance* holder = s.holder->CreateEntityInstance(model.get());
  SdaiAppInstance* peer = s.holder->CreateEntityInstance(model.get());
  auto add = [](SdaiAggrInstance* aggregate, const SdaiPrimitiveH& member) {
    ASSERT_NE(aggregate, nullptr);
    ASSERT_EQ(aggregate->AddMember(member, 0), 0);
  };
  auto nested = [](SdaiAggrInstance* aggregate) { return static_cast<ZemSdaiValueAggr*>(aggregate)->AddNestedAggr(); };

  SdaiAggrInstance* reals = holder->CreateAggrAttr(s.Attr("reals"));
  for (double real : {0.5, -2.25, 1e300}) add(reals, real);
  SdaiAggrInstance* texts = holder->CreateAggrAttr(s.Attr("texts"));
  for (const char* text : {"", "a", "\u00e9t\u00e9 longer than five bytes"}) add(texts, SdaiString(text));
  SdaiAggrInstance* rows = holder->CreateAggrAttr(s.Attr("nested"));
  add(nested(rows), 3.0);
  SdaiAggrInstance* second = nested(rows);
  for (double real : {4.0, 5.0}) add(second, real);
  nested(rows);  // empty
  SdaiAggrInstance* blobs = holder->CreateAggrAttr(s.Attr("blobs"));
  add(blobs, SdaiBinary(0));
  add(blobs, SdaiBinary(7));
  SdaiAggrInstance* choices = holder->CreateAggrAttr(s.Attr("choices"));
  SdaiSelectH choice(s.choice);
  choice.set(SdaiPrimitiveH(SdaiString("plain text")), SdaiString("text_value"));
  add(choices, choice);
  choice.set(SdaiPrimitiveH(SdaiEnum(s.hue, 3)));
  add(choices, choice);
  SdaiSelectH inner(s.innerChoice);
  inner.set(SdaiPrimitiveH(SdaiString("inside")), SdaiString("text_value"));
  choice.set(SdaiPrimitiveH(inner));
  add(choices, choice);
  choice.set(SdaiPrimitiveH(peer));
  add(choices, choice);
  choice.set(SdaiPrimitiveH(7.5), SdaiString("length_value"));
  add(choices, choice);
  auto* hues = static_cast<ZemSdaiValueAggr*>(holder->CreateAggrAttr(s.Attr("hues")));
  ASSERT_EQ(hues->PutByIndex(0, SdaiEnum(s.hue, 1)), 0);
  ASSERT_EQ(hues->PutByIndex(1, SdaiEnum(s.hue, 2)), 0);
  SdaiAggrInstance* peers = holder->CreateAggrAttr(s.Attr("peers"));
  add(peers, peer);
  add(peers, holder);
  SdaiAggrInstance* deep = holder->CreateAggrAttr(s.Attr("deep"));
  SdaiAggrInstance* middle = nested(nested(deep));
  add(middle, SdaiString("deepest"));
  nested(nested(deep));
  SdaiAggrInstance::DeleteAggr(holder->CreateAggrAttr(s.Attr("none")), 0);  // a null aggregate

  const std::pair<const char*, SdaiPrimitiveH> after[] = {
      {"after_reals", SdaiPrimitiveH(41)},
      {"after_texts", SdaiPrimitiveH(SdaiString("after the texts"))},
      {"after_nested", SdaiPrimitiveH(-0.125)},
      {"after_blobs", SdaiPrimitiveH(SdaiBoolean(true))},
      {"after_choices", SdaiPrimitiveH(SdaiLogical(SdaiLogical::Unknown))},
      {"after_hues", SdaiPrimitiveH(SdaiEnum(s.hue, 2))},
      {"after_peers", SdaiPrimitiveH(peer)},
      {"after_deep", SdaiPrimitiveH(-7)},
      {"after_none", SdaiPrimitiveH(SdaiString("last"))},
  };
  for (const auto& [name, value] : after) ASSERT_EQ(holder->PutAttr(s.Attr(name), value), 0) << name;
  const ZemTestBytes bytes = RollModel(model.get());
  ASSERT_FALSE(bytes.empty());
  // With typed select values, the plain members of the choices carry their types' names.
  const ZemTestBytes typed = RollModel(model.get(), true);
  ASSERT_GT(typed.size(), bytes.size());

  const ZemTestBytes blocks[] = {bytes, OtherByteOrder(bytes, *s.schema), typed, OtherByteOrder(typed, *s.schema)};
  for (const ZemTestBytes& block : blocks) {
    SCOPED_TRACE(testing::Message() << "format version " << int{block[8] | block[11]} << ", "
                                    << ((&block - blocks) % 2 == 0 ? "this host's byte order" : "the other byte order"));
    Received area(block);
    const int name = static_cast<int>(holder->InstanceName());
    for (const auto& [attribute, value] : after) ExpectRead(*area, name, s.Attr(attribute), AsRead(value));
    // The aggregates themselves give no value, and neither the value of the attribute before them.
    for (const char* aggregate : {"reals", "texts", "nested", "choices", "none"}) {
      ExpectRead(*area, name, s.Attr(aggregate), SdaiPrimitiveH());
    }
  }

  // A member count that the bytes left cannot hold is refused, not followed past the end of the area.
  ZemTestBytes counted = bytes;
  const std::size_t record = RecordOf(counted, static_cast<int>(holder->InstanceName()));
  // "holder" (12 bytes), the presence flag, the null flag, the empty name (6 bytes), then the count.
  ASSERT_EQ(counted[record + 20], ZemSdaiRollFormat::kInteger);
  SetWord(counted, record + 21, 0x7FFFFFFF);
  Received area(counted);
  ExpectRead(*area, static_cast<int>(holder->InstanceName()), s.Attr("after_reals"), SdaiPrimitiveH(),
             One(sdaiSY_ERR, Message::kCorrupted), 1);
}

// ---- the header queries

TEST_F(RollAreaQueries, HeaderQueriesGiveTheSavedSchemaAndIdentifierAndLeaveTheReadPosition) {
  const AggregatesSchema s = AggregatesSchemaHandles();
  ASSERT_NE(s.schema, nullptr);
  ZemScopedModel model(kAggregatesSchemaName);
  std::array<std::uint8_t, 16> uuid{};
  for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<std::uint8_t>(0xF0 - 7 * i);
  model->SetUuid(uuid);
  s.holder->CreateEntityInstance(model.get());
  const ZemTestBytes bytes = RollModel(model.get());
  ASSERT_FALSE(bytes.empty());

  const ZemTestBytes blocks[] = {bytes, OtherByteOrder(bytes, *s.schema), RollModel(model.get(), true)};
  for (const ZemTestBytes& block : blocks) {
    SCOPED_TRACE(&block == &blocks[0] ? "this host's byte order" : &block == &blocks[1] ? "the other byte order"
                                                                                        : "format version 4");
    Received area(block);
    Peer::SetReadPosition(*area, 77);
    SdaiString name;
    int version = 0;
    int release = 0;
    EXPECT_EQ(area->GetSchemaInfo(name, version, release), 0);
    EXPECT_EQ(name.View(), kAggregatesSchemaName);
    EXPECT_EQ(version, kAggregatesVersion);
    EXPECT_EQ(release, kAggregatesRelease);
    EXPECT_EQ(Peer::ReadPosition(*area), 77);
    SdaiBinary saved;
    EXPECT_EQ(area->GetUuid(saved), 0);
    EXPECT_EQ(saved, SdaiBinary(uuid.data(), static_cast<int>(uuid.size())));
    EXPECT_EQ(Peer::ReadPosition(*area), 77);
    EXPECT_TRUE(TakeRaises().empty());
  }

  // A wrong tag in the header part: both fail with the corruption message, and leave the read position too.
  ZemTestBytes broken = bytes;
  broken[36 + 26] = ZemSdaiRollFormat::kReal;  // the tag of the version, after "ZEM_QUERY_AGGREGATES"
  Received area(broken);
  SdaiString name;
  int version = 0;
  int release = 0;
  EXPECT_EQ(area->GetSchemaInfo(name, version, release), 1);
  EXPECT_EQ(name.View(), kAggregatesSchemaName);
  EXPECT_EQ(TakeRaises(), One(sdaiSY_ERR, Message::kCorrupted));
  SdaiBinary saved;
  EXPECT_EQ(area->GetUuid(saved), 1);
  EXPECT_EQ(TakeRaises(), One(sdaiSY_ERR, Message::kCorrupted));
  EXPECT_EQ(Peer::ReadPosition(*area), 36);
}

TEST_F(RollAreaQueries, AnUnsealedRollAreaAnswersNothing) {
  ZemScopedModel model;
  ZemSdaiRollArea area;
  ASSERT_EQ(area.PutInstance(fixture_.node.entity->CreateEntityInstance(model.get())), 0);
  SdaiString name("kept");
  int version = 5;
  int release = 5;
  EXPECT_EQ(area.GetSchemaInfo(name, version, release), 1);
  EXPECT_EQ(TakeRaises(), One(sdaiSY_ERR, Message::kCorruptedForReading));
  EXPECT_EQ(name.View(), "kept");
  SdaiBinary uuid;
  EXPECT_EQ(area.GetUuid(uuid), 1);
  EXPECT_EQ(TakeRaises(), One(sdaiSY_ERR, Message::kCorruptedForReading));
  ExpectRead(area, 1, fixture_.baseItem.id, SdaiPrimitiveH(), One(sdaiSY_ERR, Message::kCorruptedRollArea), 1);
}

// ---- format version 2: no schema version, release or identifier; older integer tags

TEST_F(RollAreaQueries, FormatVersion2IsReadWithVersion1AndItsOlderTags) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian writer" : "little-endian writer");
    HandWriter data(big);
    data.Str(kZemFixtureSchemaName);
    // #5, a node: owner is #6, written with the integer tag that references may carry before format version 3.
    const std::int32_t node = data.Offset();
    data.Str("node").Tag(28).Word(23, 2).Tag(27).Tag(27).Tag(27).Tag(28).Str("five").Tag(27).Tag(28).Str("v").Tag(27);
    // #6, a part: its finish (an enumeration) with the integer tag, its weight a real.
    const std::int32_t part = data.Offset();
    data.Str("part").Tag(28).Word(23, 2).Tag(27).Tag(27).Tag(28).Str("six").Tag(27).Tag(27).Tag(27);
    data.Tag(28).Real(2.5).Tag(27).Tag(27).Tag(27);
    Received area(HandBlock(data, {{1, node, 5}, {2, part, 6}}, 2));
    ASSERT_EQ(area->Broken(), 0);

    SdaiString name;
    int version = 0;
    int release = 0;
    EXPECT_EQ(area->GetSchemaInfo(name, version, release), 0);
    EXPECT_EQ(name.View(), kZemFixtureSchemaName);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(release, 1);
    SdaiBinary uuid;
    EXPECT_EQ(area->GetUuid(uuid), 1) << "format version 2 carries no identifier";
    EXPECT_TRUE(TakeRaises().empty());

    ExpectRead(*area, 5, fixture_.node.owner, SdaiPrimitiveH(6));
    ExpectRead(*area, 5, fixture_.namedItem.name, SdaiPrimitiveH(SdaiString("five")));
    ExpectRead(*area, 5, fixture_.baseItem.id, SdaiPrimitiveH(SdaiString("v")));
    ExpectRead(*area, 6, fixture_.part.finish, SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 2)));
    ExpectRead(*area, 6, fixture_.measuredItem.weight, SdaiPrimitiveH(2.5));
  }
}

// ---- single-attribute reads: what gives no value, and why

TEST_F(RollAreaQueries, ReadsThatGiveNoValue) {
  ZemScopedModel model;
  auto named = [&](SdaiEntity* entity, unsigned name) {
    SdaiAppInstance* instance = entity->CreateEntityInstance(model.get());
    instance->SetInstanceName(name);
    return instance;
  };
  SdaiAppInstance* node = named(fixture_.node.entity, 1);
  SdaiAppInstance* looked = named(fixture_.part.entity, 2);
  SdaiAppInstance* plain = named(fixture_.part.entity, 3);
  SdaiAppInstance* holder = named(fixture_.aggregateHolder.entity, 4);
  ASSERT_EQ(node->PutAttr(fixture_.node.owner, looked), 0);
  ASSERT_EQ(node->PutAttr(fixture_.baseItem.id, SdaiString("one")), 0);
  for (SdaiAppInstance* part : {looked, plain}) {
    ASSERT_EQ(part->PutAttr(fixture_.part.finish, SdaiEnum(fixture_.colourType, 3)), 0);
    ASSERT_EQ(part->PutAttr(fixture_.namedItem.name, SdaiString("a part")), 0);
  }
  SdaiSelectH look(fixture_.shadeType);
  look.set(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 1)));
  ASSERT_EQ(looked->PutAttr(fixture_.part.look, look), 0);
  auto* matrix = static_cast<ZemSdaiValueAggr*>(holder->CreateAggrAttr(fixture_.aggregateHolder.matrix));
  ASSERT_EQ(matrix->AddNestedAggr()->AddMember(SdaiPrimitiveH(1), 0), 0);
  const ZemTestBytes bytes = RollModel(model.get());
  ASSERT_FALSE(bytes.empty());
  const std::size_t firstRecord = RecordOf(bytes, 1);

  const Raises notTreated = One(sdaiFN_NAVL, Message::kNotTreatedInReadOneAttr);
  const Raises corruptedArea = {RollRaise(sdaiSY_ERR, std::string(Message::kCorrupted)),
                                RollRaise(sdaiSY_ERR, std::string(Message::kCorruptedRollArea))};
  struct Case {
    const char* name;
    std::function<void(ZemTestBytes&)> edit;  // may be empty
    int instance;
    SdaiAttr* attribute;
    SdaiPrimitiveH expected;
    Raises raises;
    int failure;
  };
  const Case cases[] = {
      {"a reference", {}, 1, fixture_.node.owner, SdaiPrimitiveH(2), {}, 0},
      {"an attribute after the entity's own", {}, 1, fixture_.baseItem.id, SdaiPrimitiveH(SdaiString("one")), {}, 0},
      {"an unset attribute", {}, 1, fixture_.baseItem.note, SdaiPrimitiveH(), {}, 0},
      {"an attribute of another entity", {}, 1, fixture_.valueHolder.whole, SdaiPrimitiveH(), {}, 0},
      {"no instance of that name", {}, 9, fixture_.baseItem.id, SdaiPrimitiveH(), One(24, Message::kInstanceNotFound), 0},
      {"before a set select", {}, 2, fixture_.part.finish, SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 3)), {}, 0},
      // The walk ends at the wanted attribute, set or not: a select after it is never reached.
      {"unset, before a set select", {}, 2, fixture_.part.state, SdaiPrimitiveH(), {}, 0},
      {"the set select itself", {}, 2, fixture_.part.look, SdaiPrimitiveH(), notTreated, 1},
      {"after a set select", {}, 2, fixture_.namedItem.name, SdaiPrimitiveH(), notTreated, 1},
      {"after an unset select", {}, 3, fixture_.namedItem.name, SdaiPrimitiveH(SdaiString("a part")), {}, 0},
      {"an aggregate", {}, 4, fixture_.aggregateHolder.matrix, SdaiPrimitiveH(), {}, 0},
      {"saved version differs", [](ZemTestBytes& b) { SetWord(b, kVersionAt + 1, 2); }, 1, fixture_.baseItem.id,
       SdaiPrimitiveH(), One(24, Message::ReadAttrVersionMismatch(kZemFixtureSchemaName)), 1},
      {"saved schema not in the dictionary", [](ZemTestBytes& b) { b[36 + 5] = 'X'; }, 1, fixture_.baseItem.id,
       SdaiPrimitiveH(), One(24, Message::ReadAttrUnknownSchema("XEM_FIXTURE")), 1},
      {"saved schema name unreadable", [](ZemTestBytes& b) { b[36] = ZemSdaiRollFormat::kBinary; }, 1,
       fixture_.baseItem.id, SdaiPrimitiveH(), corruptedArea, 1},
      {"entity not in the schema", [&](ZemTestBytes& b) { b[firstRecord + 8] = 'x'; }, 1, fixture_.baseItem.id,
       SdaiPrimitiveH(), One(24, std::string(Message::kCannotFindEntity) + "nodx"), 1},
      {"record offset past the area", [](ZemTestBytes& b) { SetWord(b, b.size() - 16 + 4, static_cast<int>(b.size())); },
       1, fixture_.baseItem.id, SdaiPrimitiveH(),
       {RollRaise(24, std::string(Message::kCorrupted)), RollRaise(24, std::string(Message::kCannotFindEntity))}, 1},
      {"a wrong tag before the attribute",
       [&](ZemTestBytes& b) { b[firstRecord + 10] = ZemSdaiRollFormat::kInteger; }, 1, fixture_.baseItem.id,
       SdaiPrimitiveH(), One(24, Message::kCorrupted), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZemTestBytes edited = bytes;
    if (c.edit) c.edit(edited);
    Received area(edited);
    ExpectRead(*area, c.instance, c.attribute, c.expected, c.raises, c.failure);
  }

  // A model without instances has an empty table: nothing to find, nothing said.
  ZemScopedModel empty;
  Received none(RollModel(empty.get()));
  ExpectRead(*none, 1, fixture_.baseItem.id, SdaiPrimitiveH());
}

// A reference to an instance that has no entry gives the key it carries, which no entry's name stands for.
TEST_F(RollAreaQueries, AReferenceWithoutEntryGivesItsKey) {
  ZemScopedModel model;
  SdaiAppInstance* first = fixture_.node.entity->CreateEntityInstance(model.get());
  SdaiAppInstance* second = fixture_.node.entity->CreateEntityInstance(model.get());
  ASSERT_EQ(first->PutAttr(fixture_.node.next, second), 0);
  ZemSdaiRollArea area;
  ASSERT_EQ(area.PutInstance(first), 0);
  ASSERT_EQ(area.SdaiToBytes(model.get()), 0);
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  const ZemTestBytes bytes(block, block + area.Size());
  // "node" (10 bytes), owner unset, next set, then 34 and the key.
  const std::size_t record = RecordOf(bytes, 1);
  ASSERT_EQ(bytes[record + 12], ZemSdaiRollFormat::kReference);
  const auto key = static_cast<int>(ZemSdaiRollFormat::LoadToken(bytes.data() + record + 13));
  ASSERT_NE(key, static_cast<int>(first->InstanceName()));
  ExpectRead(area, static_cast<int>(first->InstanceName()), fixture_.node.next, SdaiPrimitiveH(key));
}

}  // namespace
