// Damaged binary model files: cuts and byte changes at every header and name byte and throughout the contents of
// small files (schema records of both forms included,
// their schema absent from the dictionary) are read and queried without crashing or reading outside the bytes
// (the sanitizer builds check that). A read either fails with a raise or hands over models that roll again.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "binaryfile_util.h"

namespace {

constexpr const char* kSweptSchema = "ZEM_FILE_SWEPT";

class BinaryFileCorruption : public ZemBinaryFileTest, public ::testing::WithParamInterface<bool> {
 protected:
  BinaryFileCorruption() : ZemBinaryFileTest("SWEPT") {}
  void SetUp() override {
    ZemBinaryFileTest::SetUp();
    ASSERT_NE(BuildFixtureSchema(kSweptSchema), nullptr);
    if (GetParam()) setenv("SAVEV1", "", 1);
    bytes_ = WriteModels({Make("first", kSweptSchema, 51, 9), Make("second", kSweptSchema, 52, 6)}, true).bytes;
    unsetenv("SAVEV1");
    DeleteModels();
    // What the process held before the sweep stays; everything else goes after each read.
    SdaiSetClassOfSdaiRepoH::Iterator repositories(*SdaiSession::OpenSession()->Active_servers());
    repositories.Beginning();
    while (repositories.Next()) {
      for (SdaiModel* model : dynamic_cast<SdaiVolatileModelRepo*>(repositories.Current())->Models()) {
        kept_.push_back(model);
      }
    }
    for (SdaiSchema* schema : SdaiDictionaryRepo::TheOne()->Schemas()) {
      if (schema->Name().View() != kSweptSchema) schemas_.push_back(schema);
    }
    Forget();
    ZemSdaiClearRaiseLog();
  }
  void TearDown() override {
    ZemBinaryFileTest::TearDown();
    Forget();
  }
  // Removes every model and every schema that a read made (a damaged name makes models in other repositories and
  // schemas of other names), and the swept schema, as a dictionary that never had it.
  void Forget() {
    SdaiSetClassOfSdaiRepoH::Iterator repositories(*SdaiSession::OpenSession()->Active_servers());
    repositories.Beginning();
    while (repositories.Next()) {
      auto* repository = dynamic_cast<SdaiVolatileModelRepo*>(repositories.Current());
      std::vector<SdaiModel*> made;
      for (SdaiModel* model : repository->Models()) {
        if (std::find(kept_.begin(), kept_.end(), model) == kept_.end()) made.push_back(model);
      }
      for (SdaiModel* model : made) repository->DeleteModel(model);
    }
    SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
    for (SdaiSchema* schema : dictionary->Schemas()) {
      if (std::find(schemas_.begin(), schemas_.end(), schema) != schemas_.end()) continue;
      ZemSdaiDictionaryUnlock unlock;
      EXPECT_EQ(dictionary->Remove(schema), 0) << schema->Name().View();
    }
  }
  // Reads and queries `damaged`; whatever a read hands over rolls again.
  void ReadDamaged(const std::string& damaged) {
    {
      std::stringstream stream(damaged);
      ZemSDMBinary file(stream);
      ZemReadModels restored(file.Read());
      const bool raised = !ZemSdaiRaiseLog().empty();
      if (restored.get() == nullptr) {
        EXPECT_TRUE(raised) << "a read that gives nothing says why";
      }
      for (int position = 1; position <= restored.Count(); ++position) {
        ZemSdaiRollArea area;
        EXPECT_EQ(area.SdaiToBytes(restored[position]), 0);
      }
    }
    std::stringstream stream(damaged);
    ZemSDMBinary queried(stream);
    delete queried.ReadModelName();
    std::vector<ZemSDMBinaryRecord> records;
    (void)queried.ListRecords(records);
    ZemSdaiClearRaiseLog();
    Forget();
  }
  // The offsets to damage: every byte of the headers and names, every 8th of a schema record's content, every 32nd
  // of a roll area (whose own damage the roll area's tests sweep whole).
  std::vector<std::size_t> Offsets() const {
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 16; ++at) offsets.push_back(at);
    for (const ZemFileRecord& record : WalkFile(bytes_)) {
      for (std::size_t at = record.headerOffset; at < record.contentOffset; ++at) offsets.push_back(at);
      const std::size_t stride = record.Kind() < 0 ? 8 : 32;
      for (std::size_t at = record.contentOffset; at < record.contentOffset + record.contentLength; at += stride) {
        offsets.push_back(at);
      }
    }
    return offsets;
  }

  std::string bytes_;
  std::vector<SdaiModel*> kept_;
  std::vector<SdaiSchema*> schemas_;
};

TEST_P(BinaryFileCorruption, CutsFailCleanly) {
  testing::internal::CaptureStderr();
  for (const std::size_t length : Offsets()) ReadDamaged(bytes_.substr(0, length));
  (void)testing::internal::GetCapturedStderr();
}

TEST_P(BinaryFileCorruption, ChangedBytesReadOrFailCleanly) {
  testing::internal::CaptureStderr();
  for (const std::size_t at : Offsets()) {
    for (const unsigned char change : {0x00, 0xFF, 0x80}) {
      std::string damaged = bytes_;
      damaged[at] = static_cast<char>(change == 0x80 ? damaged[at] ^ 0x80 : change);
      if (damaged != bytes_) ReadDamaged(damaged);
    }
  }
  (void)testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(SchemaForms, BinaryFileCorruption, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& form) {
                           return form.param ? std::string("TextForm") : std::string("DictionaryForm");
                         });

}  // namespace
