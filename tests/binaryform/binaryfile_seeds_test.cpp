// The seed corpus of the binary model file's fuzz harness (fuzz/corpus/binaryfile_read/) is files that ZemSDMBinary
// wrote: models of the fixture schema without schema records, with them in the dictionary and the text form (one
// model of a fixture schema that the harness's dictionary lacks, one of the fixture schema it holds), the first
// file in the other byte order, files with typed select values and an integrity trailer, uncompressed (with schema
// records) and compressed, and the model of the real exchange file Sample_entities.ifc with its schema. This
// test checks that every committed seed still reads, into a dictionary that lacks the schemas it carries, to the
// models it was written from. With ZEM_WRITE_SEEDS set it writes the seeds first (the real one needs the shared
// data folder).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../exchange/exchange_test_data.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "binaryfile_util.h"

namespace {

// The fixture schema that the harness's dictionary lacks.
constexpr const char* kAbsentSchema = "ZEM_FIXTURE_SEED";

struct SeedModel {
  const char* schema;
  const char* repository;
  const char* name;
  std::uint32_t seed;
  int instances;
};

struct FixtureSeed {
  const char* file;
  std::vector<SeedModel> models;
  bool withSchema;
  bool textForm;
  bool otherByteOrder;
  // The file object's extensions.
  bool typedAndTrailer = false;
  int compression = 0;
};

const std::vector<SeedModel> kFixtureModels = {{kZemFixtureSchemaName, "SEED_ONE", "m1", 1, 12},
                                               {kZemFixtureSchemaName, "SEED_TWO", "m2", 2, 30}};
const std::vector<SeedModel> kTwoSchemas = {{kAbsentSchema, "SEED_ONE", "m1", 3, 16},
                                            {kZemFixtureSchemaName, "SEED_ONE", "m2", 4, 20}};

const FixtureSeed kFixtureSeeds[] = {
    {"fixture_models", kFixtureModels, false, false, false},
    {"fixture_dictionary_schemas", kTwoSchemas, true, false, false},
    {"fixture_text_schemas", kTwoSchemas, true, true, false},
    {"fixture_models_other_byte_order", kFixtureModels, false, false, true},
    {"fixture_typed_with_trailer", kTwoSchemas, true, false, false, true, 0},
    {"fixture_compressed_with_trailer", kFixtureModels, false, false, false, true, 3},
};

// The real seed: its file, the schema it carries and its instance count.
constexpr const char* kRealSeed = "sample_entities_with_schema";
constexpr const char* kRealFile = "Sample_entities.ifc";
constexpr const char* kRealSchema = "IFC2X3";
constexpr std::size_t kRealInstances = 466;

std::string SeedPath(const char* file) {
  return std::string(ZEM_SOURCE_DIR) + "/fuzz/corpus/binaryfile_read/" + file;
}

std::string ReadSeed(const char* file) {
  std::ifstream in(SeedPath(file), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteSeedsAsked() { return std::getenv("ZEM_WRITE_SEEDS") != nullptr; }

SdaiVolatileModelRepo* Repository(const char* name) {
  return SdaiSession::OpenSession()->OpenVolatileModelRepo(name);
}

void ForgetSchema(const char* name) {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* schema = dictionary->GetSchemaDefinition(name)) {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(dictionary->Remove(schema), 0);
  }
}

void WriteFixtureSeed(const FixtureSeed& seed) {
  std::vector<SdaiModel*> models;
  for (const SeedModel& plan : seed.models) {
    ASSERT_NE(BuildFixtureSchema(plan.schema), nullptr);
    SdaiModel* model = Repository(plan.repository)->CreateModel(plan.name, plan.schema);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(FillRandomModel(model, plan.seed, plan.instances));
    models.push_back(model);
  }
  if (seed.textForm) setenv("SAVEV1", "1", 1);
  ZemWrittenFile written =
      WriteModels(models, seed.withSchema, {seed.typedAndTrailer, seed.typedAndTrailer, seed.compression});
  unsetenv("SAVEV1");
  ASSERT_EQ(written.result, 0);
  if (seed.otherByteOrder) written.bytes = OtherByteOrderFile(written.bytes);
  for (SdaiModel* model : models) static_cast<SdaiVolatileModelRepo*>(model->Repo())->DeleteModel(model);
  std::ofstream(SeedPath(seed.file), std::ios::binary) << written.bytes;
}

void WriteRealSeed() {
  const std::string path = ZemExchangeTest::DataFile(std::string("p21/") + kRealFile);
  ASSERT_FALSE(path.empty()) << "the shared data folder is needed to write the real seed";
  ASSERT_NE(ZemExchangeTest::SchemaFromData(kRealSchema, "IFC2X3_TC1.exp"), nullptr);
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(path, *Repository("SEED_REAL"), "sample_entities", read);
  ASSERT_NE(model, nullptr) << read.report.ErrorText();
  const ZemWrittenFile written = WriteModels({model}, true);
  Repository("SEED_REAL")->DeleteModel(model);
  ASSERT_EQ(written.result, 0);
  std::ofstream(SeedPath(kRealSeed), std::ios::binary) << written.bytes;
  ForgetSchema(kRealSchema);
}

class BinaryFileSeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    SdaiSession::OpenSession();
    ASSERT_NE(BuildFixtureSchema(), nullptr);
    ZemSdaiClearRaiseLog();
  }
  void TearDown() override {
    for (const char* name : {"SEED_ONE", "SEED_TWO", "SEED_REAL"}) {
      SdaiVolatileModelRepo* repository = Repository(name);
      while (!repository->Models().empty()) repository->DeleteModel(repository->Models().back());
    }
    ForgetSchema(kAbsentSchema);
    ForgetSchema(kRealSchema);
  }
};

// Reads the committed seed into a dictionary that lacks the schema it may carry, and compares its models with
// models filled from their seeds.
void ExpectSeedReadsBack(const FixtureSeed& seed) {
  ForgetSchema(kAbsentSchema);
  ZemSdaiClearRaiseLog();
  const ZemReadModels restored(ReadBytes(ReadSeed(seed.file)));
  EXPECT_TRUE(ZemSdaiRaiseLog().empty()) << ZemSdaiRaiseLog().front().message;
  ASSERT_EQ(restored.Count(), static_cast<int>(seed.models.size())) << "regenerate with ZEM_WRITE_SEEDS=1";
  for (const SeedModel& plan : seed.models) {
    SCOPED_TRACE(plan.name);
    SdaiModel* model = Repository(plan.repository)->GetModel(plan.name);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->SchemaName().View(), plan.schema);
    ZemScopedModel reference;
    ASSERT_TRUE(FillRandomModel(reference.get(), plan.seed, plan.instances));
    EXPECT_TRUE(ModelsEqual(*reference, *model));
  }
}

TEST_F(BinaryFileSeeds, FixtureSeedsReadBackToTheirModels) {
  for (const FixtureSeed& seed : kFixtureSeeds) {
    SCOPED_TRACE(seed.file);
    if (WriteSeedsAsked()) WriteFixtureSeed(seed);
    ExpectSeedReadsBack(seed);
    TearDown();
  }
}

TEST_F(BinaryFileSeeds, RealSeedRebuildsItsSchemaAndReads) {
  if (WriteSeedsAsked()) WriteRealSeed();
  ASSERT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kRealSchema), nullptr);
  const ZemReadModels restored(ReadBytes(ReadSeed(kRealSeed)));
  EXPECT_TRUE(ZemSdaiRaiseLog().empty()) << ZemSdaiRaiseLog().front().message;
  ASSERT_EQ(restored.Count(), 1) << "regenerate with ZEM_WRITE_SEEDS=1";
  EXPECT_EQ(restored[1]->SchemaName().View(), kRealSchema);
  EXPECT_NE(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kRealSchema), nullptr);
  EXPECT_EQ(restored[1]->Contents()->InstanceTotal(), kRealInstances);
}

}  // namespace
