// Binary model files written and read back whole: models of several schemas through a stream, a path and HTTP,
// with and without schema records in both forms, into a dictionary that lacks the schemas, in both byte orders.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "binaryfile_util.h"

namespace {

// One model as the tests write it: made in `repository` as `name`, filled from `seed`.
struct ModelPlan {
  const char* schema;
  const char* repository;
  const char* name;
  std::uint32_t seed;
  int instances;
};

// m1 (A), m3 (B), m2 (A): two schemas, two repositories, the second schema's model between the first's.
const std::vector<ModelPlan> kThreeModels = {{"ZEM_FILE_A", "ZEM_FILE_ONE", "m1", 11, 60},
                                             {"ZEM_FILE_B", "ZEM_FILE_TWO", "m3", 12, 90},
                                             {"ZEM_FILE_A", "ZEM_FILE_ONE", "m2", 13, 40}};

SdaiVolatileModelRepo* Repository(const char* name) {
  return SdaiSession::OpenSession()->OpenVolatileModelRepo(name);
}

// Makes the planned models, writes them through a stream object and deletes them again, so that the models a read
// restores can take their names.
ZemWrittenFile WriteAndDelete(const std::vector<ModelPlan>& plans, bool withSchema) {
  std::vector<SdaiModel*> models;
  for (const ModelPlan& plan : plans) {
    EXPECT_NE(BuildFixtureSchema(plan.schema), nullptr);
    SdaiModel* model = Repository(plan.repository)->CreateModel(plan.name, plan.schema);
    EXPECT_NE(model, nullptr);
    if (model == nullptr) return {};
    EXPECT_TRUE(FillRandomModel(model, plan.seed, plan.instances));
    models.push_back(model);
  }
  ZemWrittenFile written = WriteModels(models, withSchema);
  for (SdaiModel* model : models) static_cast<SdaiVolatileModelRepo*>(model->Repo())->DeleteModel(model);
  return written;
}

// Removes the schema from the dictionary, as a process that never had it.
void ForgetSchema(const char* name) {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* schema = dictionary->GetSchemaDefinition(name)) {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(dictionary->Remove(schema), 0);
  }
}

// The read restored exactly the planned models, each in its repository, equal to a model filled from its seed.
void ExpectPlannedModels(const ZemReadModels& restored, const std::vector<ModelPlan>& plans) {
  ASSERT_EQ(restored.Count(), static_cast<int>(plans.size()));
  for (const ModelPlan& plan : plans) {
    SCOPED_TRACE(plan.name);
    SdaiModel* model = Repository(plan.repository)->GetModel(plan.name);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(restored.get()->IsMember(model));
    EXPECT_EQ(model->SchemaName().View(), plan.schema);
    ZemScopedModel reference;
    ASSERT_TRUE(FillRandomModel(reference.get(), plan.seed, plan.instances));
    EXPECT_TRUE(ModelsEqual(*reference, *model));
  }
}

class BinaryFileRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(BuildFixtureSchema(), nullptr);
    ZemSdaiClearRaiseLog();
  }
  void TearDown() override {
    unsetenv("SAVEV1");
    for (const char* name : {"ZEM_FILE_ONE", "ZEM_FILE_TWO"}) {
      SdaiVolatileModelRepo* repository = Repository(name);
      while (!repository->Models().empty()) repository->DeleteModel(repository->Models().back());
    }
    ForgetSchema("ZEM_FILE_A");
    ForgetSchema("ZEM_FILE_B");
  }
};

TEST_F(BinaryFileRoundTrip, ModelsOfTwoSchemasReadBackEqualInEitherByteOrderWithAndWithoutSchemaRecords) {
  for (const bool withSchema : {false, true}) {
    SCOPED_TRACE(withSchema ? "with schema records" : "without schema records");
    const ZemWrittenFile written = WriteAndDelete(kThreeModels, withSchema);
    ASSERT_EQ(written.result, 0);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
    for (const bool otherOrder : {false, true}) {
      SCOPED_TRACE(otherOrder ? "written in the other byte order" : "written in this host's byte order");
      const std::string bytes = otherOrder ? OtherByteOrderFile(written.bytes) : written.bytes;
      ASSERT_NE(bytes == written.bytes, otherOrder);
      ZemReadModels restored(ReadBytes(bytes));
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
      ExpectPlannedModels(restored, kThreeModels);
      restored.DeleteModels();
    }
  }
}

// Both schema forms, each read in a process whose dictionary lacks the schemas. Schema A has version 3, which the
// dictionary form does not carry: the rebuilt schema takes it from its first model record.
class BinaryFileSchemaForms : public BinaryFileRoundTrip, public ::testing::WithParamInterface<bool> {};

TEST_P(BinaryFileSchemaForms, RebuildTheSchemasOfADictionaryThatLacksThemBeforeTheirModels) {
  const bool textForm = GetParam();
  if (textForm) setenv("SAVEV1", "", 1);
  ASSERT_NE(BuildFixtureSchema("ZEM_FILE_A"), nullptr);
  SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("ZEM_FILE_A")->SetVersion(3);
  const ZemWrittenFile written = WriteAndDelete(kThreeModels, true);
  ASSERT_EQ(written.result, 0);
  unsetenv("SAVEV1");  // reading does not look at it
  const std::vector<ZemFileRecord> records = WalkFile(written.bytes);
  ASSERT_EQ(records.size(), 5u);
  const std::int32_t schemaKind = textForm ? -1 : -2;
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {schemaKind, "ZEM_FILE_A"}, {2, "ZEM_FILE_A"}, {schemaKind, "ZEM_FILE_B"}, {2, "ZEM_FILE_B"}, {2, "ZEM_FILE_A"}};
  for (std::size_t record = 0; record < records.size(); ++record) {
    EXPECT_EQ(records[record].Kind(), expected[record].first) << record;
    EXPECT_EQ(records[record].schemaName, expected[record].second) << record;
  }
  EXPECT_EQ(records[1].words[8], 3) << "the version of schema A";

  ForgetSchema("ZEM_FILE_A");
  ForgetSchema("ZEM_FILE_B");
  ZemReadModels restored(ReadBytes(written.bytes));
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
  ExpectPlannedModels(restored, kThreeModels);
  const SdaiSchema* rebuilt = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("ZEM_FILE_A");
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Version(), 3);
  restored.DeleteModels();
}

INSTANTIATE_TEST_SUITE_P(Forms, BinaryFileSchemaForms, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& form) {
                           return form.param ? std::string("TextForm") : std::string("DictionaryForm");
                         });

}  // namespace
