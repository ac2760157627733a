// Arrays with negative bounds (ARRAY [-2:3] OF ...), and a bound of -1 kept apart from an absent one, through every
// path a schema and its models take: the EXPRESS reader, exchange files read and written, the roll area, and binary
// model files whose schema records (dictionary and text form) rebuild the schema in a dictionary that lacks it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZemExpressReader.h"
#include "ZemSDMBinary.h"
#include "ZemSdaiExchange.h"
#include "ZemTestExchange.h"
#include "ZemSdaiRollArea.h"
#include "ZemTestCompare.h"

namespace {

// The same schema text is read under two names, so one copy can stay in the dictionary as a
// reference while the other is removed and rebuilt. The fixture reads a reference model before
// each test; the round trips make a second model from the same data and compare the two with
// ModelsEqual. Bounds are checked apart from the models, by looking up each array of a schema and
// comparing it with one table. The dictionary outlives a test, so tear-down deletes the models
// first and then takes both schemas out.
constexpr const char* kSchema = "NEG_BOUNDS";
constexpr const char* kReferenceSchema = "NEG_BOUNDS_REFERENCE";

// Each attribute is a case of its own: bounds behind a defined type, both bounds negative, both
// bounds -1, an array inside a list, and an upper bound `n` that is no number and that kBounds
// expects as absent.
std::string Express(const char* name) {
  return std::string("SCHEMA ") + name + R"(;
TYPE offsets = ARRAY [-2:3] OF INTEGER; END_TYPE;
ENTITY sample;
  shifted : offsets;
  below : ARRAY [-3:-1] OF OPTIONAL REAL;
  single : ARRAY [-1:-1] OF STRING;
  rows : LIST [1:?] OF ARRAY [-1:1] OF INTEGER;
  around : ARRAY [-1:n] OF INTEGER;
  plain : ARRAY [1:2] OF INTEGER;
END_ENTITY;
END_SCHEMA;
)";
}

// The value counts must fit the bounds: ARRAY [-2:3] has 3 - (-2) + 1 = 6 positions, [-3:-1] has
// 3, [-1:-1] has 1, and `around`, with no upper bound, is written as an empty list.
std::string Exchange(const char* schema) {
  return std::string("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                     "FILE_SCHEMA(('") +
         schema + R"('));
ENDSEC;
DATA;
#1=SAMPLE((10,20,30,40,50,60),(1.5,0.25,-2.),('only'),((1,2,3),(-4,5,6)),(),(7,8));
#2=SAMPLE((0,0,0,0,0,-1),(0.,0.,0.),(''),((9,8,7)),(),(1,1));
ENDSEC;
END-ISO-10303-21;
)";
}

// An absent bound is nullopt, so that it cannot be mistaken for a bound of -1.
struct Bounds {
  const char* attribute;
  std::optional<int> lower;
  std::optional<int> upper;
};

// The bounds of each array of the schema, the outer aggregate of `rows` left out.
const Bounds kBounds[] = {{"shifted", -2, 3}, {"below", -3, -1},         {"single", -1, -1},
                          {"rows", -1, 1},    {"around", -1, std::nullopt}, {"plain", 1, 2}};

// Returns null when the entity, the attribute or an aggregate type is not found, which
// ExpectBounds reports under the attribute's name.
const SdaiAggrType* ArrayOf(const SdaiSchema& schema, const char* attribute) {
  const SdaiEntity* sample = schema.EntityDefinition("sample");
  const SdaiAttr* found = sample != nullptr ? sample->FindAttr(attribute) : nullptr;
  const SdaiAbstractType* type = found != nullptr ? found->Domain() : nullptr;
  // `shifted` names its array through the type `offsets`; without this step the cast below would
  // find no aggregate.
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    type = static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  const auto* aggregate = dynamic_cast<const SdaiAggrType*>(type);
  // For `rows` the array of interest is the element type of the list.
  if (aggregate != nullptr && aggregate->GetAggrKind() == SdaiAggrType::AggrKind::List) {
    aggregate = dynamic_cast<const SdaiAggrType*>(aggregate->Element_type());
  }
  return aggregate;
}

// A failed ASSERT here ends only this function; the calling test goes on.
void ExpectBounds(const SdaiSchema& schema) {
  for (const Bounds& expected : kBounds) {
    SCOPED_TRACE(expected.attribute);
    const SdaiAggrType* array = ArrayOf(schema, expected.attribute);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetAggrKind(), SdaiAggrType::AggrKind::Array);
    EXPECT_EQ(array->Bounds(), (SdaiAggrBounds{expected.lower, expected.upper}));
  }
}

// Does nothing when the schema is absent, so tear-down can call it after a test has already
// removed the schema. The unlock object lives until the end of the block and so covers the
// removal.
void ForgetSchema(const char* name) {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* schema = dictionary->GetSchemaDefinition(name)) {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(dictionary->Remove(schema), 0);
  }
}

class NegativeBounds : public testing::Test {
 protected:
  void SetUp() override {
    // The binary file test expects an empty log after reading, so entries of earlier tests must go
    // first.
    ZemSdaiClearRaiseLog();
    repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("NEG_BOUNDS_REPO");
    ZemExchangeReport report;
    ASSERT_NE(ZemReadExpressText(Express(kSchema), "neg.exp", report), nullptr) << report.ErrorText();
    ASSERT_NE(ZemReadExpressText(Express(kReferenceSchema), "reference.exp", report), nullptr) << report.ErrorText();
    reference_ = Read(Exchange(kReferenceSchema), "reference");
    ASSERT_NE(reference_, nullptr);
  }
  void TearDown() override {
    // Repeated here because a failed ASSERT between setenv and unsetenv would leave the variable
    // set for later tests.
    unsetenv("SAVEV1");
    while (!repository_->Models().empty()) repository_->DeleteModel(repository_->Models().back());
    ForgetSchema(kSchema);
    ForgetSchema(kReferenceSchema);
  }

  SdaiModel* Read(const std::string& text, const char* name) { return ZemTestReadExchange(text, name, *repository_); }

  SdaiVolatileModelRepo* repository_ = nullptr;
  SdaiModel* reference_ = nullptr;
};

// GetByIndex counts from 0 whatever the lower bound is: the index is the position minus the lower
// bound, so position 3 of ARRAY [-2:3] is at 3 - (-2) = 5.
TEST_F(NegativeBounds, TheExpressReaderHoldsThemAndArraysTakeEveryPosition) {
  ExpectBounds(*SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kSchema));
  const SdaiAppInstance* first = FindInstance(*reference_, 1);
  ASSERT_NE(first, nullptr);
  const SdaiEntity* sample = first->GetEntity();
  const auto* shifted = dynamic_cast<const SdaiArrayInstance*>(
      static_cast<SdaiAggrInstance*>(first->FastGetAttr(sample->FindAttr("shifted"), 0)));
  ASSERT_NE(shifted, nullptr);
  EXPECT_EQ(shifted->Lower(), -2);
  ASSERT_EQ(shifted->GetMemberCount(0), 6);
  EXPECT_EQ(static_cast<int>(shifted->GetByIndex(0)), 10);  // position -2
  EXPECT_EQ(static_cast<int>(shifted->GetByIndex(5)), 60);  // position 3
  const auto* around = static_cast<const ZemSdaiValueAggr*>(
      static_cast<SdaiAggrInstance*>(first->FastGetAttr(sample->FindAttr("around"), 0)));
  ASSERT_NE(around, nullptr);
  EXPECT_EQ(around->GetMemberCount(0), 0) << "an array whose upper bound is not told has no positions";
}

TEST_F(NegativeBounds, ExchangeTextWrittenReadsBackEqual) {
  SdaiModel* model = Read(Exchange(kSchema), "model");
  ASSERT_NE(model, nullptr);
  std::string written;
  ZemExchangeReport writing;
  ASSERT_TRUE(ZemWriteExchangeText(*model, ZemExchangeHeader{}, written, writing)) << writing.ErrorText();
  // Only the first instance is compared as text; the second is covered by reading the text back.
  EXPECT_NE(written.find("((10,20,30,40,50,60),(1.5,0.25,-2.),('only'),((1,2,3),(-4,5,6)),(),(7,8))"),
            std::string::npos)
      << written;
  SdaiModel* again = Read(written, "again");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ModelsEqual(*reference_, *again));
}

TEST_F(NegativeBounds, RollAreaRestoresEqual) {
  SdaiModel* model = Read(Exchange(kSchema), "model");
  ASSERT_NE(model, nullptr);
  ZemSdaiRollArea rolled;
  for (unsigned name : {1u, 2u}) ASSERT_EQ(rolled.PutInstance(FindInstance(*model, name)), 0);
  ASSERT_EQ(rolled.SdaiToBytes(model), 0);
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(rolled.Beginning()),
                                  static_cast<const std::uint8_t*>(rolled.Beginning()) + rolled.Size());
  // The receiving area works from a copy of the bytes, declared before it and therefore destroyed
  // after it.
  ZemSdaiRollArea received(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  SdaiModel* restored = repository_->CreateModel("restored", kSchema);
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(received.BytesToSdai(restored, nullptr), 0);
  EXPECT_TRUE(ModelsEqual(*reference_, *restored));
}

// A binary model file with its schema, read where the dictionary lacks the schema: the schema record rebuilds it
// with every bound as it was, and the model restores equal. Text form (SAVEV1) or dictionary form.
class NegativeBoundsInBinaryFiles : public NegativeBounds, public testing::WithParamInterface<bool> {};

TEST_P(NegativeBoundsInBinaryFiles, SchemaRecordRebuildsTheBoundsAndTheModelRestores) {
  // The variable is set for writing only; reading below runs without it for both forms.
  if (GetParam()) setenv("SAVEV1", "", 1);
  SdaiModel* model = Read(Exchange(kSchema), "model");
  ASSERT_NE(model, nullptr);
  std::stringstream stream;
  {
    ZemSDMBinary file(stream);
    ASSERT_EQ(file.Add(model), 0);
    ASSERT_EQ(file.WriteWithSchema(), 0);
  }
  unsetenv("SAVEV1");
  // The model goes before its schema, and only then must the file's schema record supply the
  // definition.
  repository_->DeleteModel(model);
  ForgetSchema(kSchema);

  stream.seekg(0);
  ZemSDMBinary file(stream);
  SdaiSetClassOfSdaiModelH* models = file.Read();
  ASSERT_NE(models, nullptr) << (ZemSdaiRaiseLog().empty() ? "" : ZemSdaiRaiseLog().back().message);
  EXPECT_TRUE(ZemSdaiRaiseLog().empty());
  ASSERT_EQ(models->GetMemberCount(), 1);
  const SdaiSchema* rebuilt = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kSchema);
  ASSERT_NE(rebuilt, nullptr);
  ExpectBounds(*rebuilt);
  // Members of this set count from 1, so this is its single model.
  EXPECT_TRUE(ModelsEqual(*reference_, *(*models)[1]));
  SdaiAggrInstance::DeleteAggr(models, 0);
}

INSTANTIATE_TEST_SUITE_P(SchemaForms, NegativeBoundsInBinaryFiles, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "TextForm" : "DictionaryForm";
                         });

}  // namespace
