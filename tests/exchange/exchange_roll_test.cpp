// Models read from real exchange files roll into a roll area and restore from it deep-equal. A roll area of the base
// format does not carry the name of the defined type that holds a plain value in a select (IFCLABEL('x') restores
// as the string 'x' in the select, its type no longer told); with typed select values it does, and the restored
// model written as exchange text reads back deep-equal to the original, nothing excused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemTestCompare.h"
#include "exchange_rewrite.h"
#include "exchange_test_data.h"

namespace {

using ZemExchangeTest::RealFile;
using ZemExchangeTest::WithoutPlainTypeNames;

// Every instance of `model` registered in the order of their names, rolled; empty bytes after a failure.
std::vector<std::uint8_t> Rolled(SdaiModel* model, bool typedSelectValues) {
  std::vector<SdaiAppInstance*> instances;
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
  }
  std::sort(instances.begin(), instances.end(),
            [](const SdaiAppInstance* a, const SdaiAppInstance* b) { return a->InstanceName() < b->InstanceName(); });
  ZemSdaiRollArea rolled;
  if (typedSelectValues) rolled.TypedSelectValues();
  for (SdaiAppInstance* instance : instances) {
    if (rolled.PutInstance(instance) != 0) return {};
  }
  if (rolled.SdaiToBytes(model) != 0) return {};
  const auto* begin = static_cast<const std::uint8_t*>(rolled.Beginning());
  return std::vector<std::uint8_t>(begin, begin + rolled.Size());
}

class RolledRealFiles : public testing::TestWithParam<RealFile> {
 protected:
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_ROLL"); }
  void TearDown() override {
    for (SdaiModel* model : made_) repository_->DeleteModel(model);
  }
  SdaiModel* Keep(SdaiModel* model) {
    if (model != nullptr) made_.push_back(model);
    return model;
  }
  // The model of the data file, read; null (with a failure, or the test skipped) when it cannot be.
  SdaiModel* ReadDataFile() {
    const RealFile& data = GetParam();
    const std::string path = ZemExchangeTest::DataFile(std::string("p21/") + data.file);
    if (path.empty() || ZemExchangeTest::SchemaFromData(data.schema, data.express) == nullptr) return nullptr;
    ZemExchangeReadResult read;
    SdaiModel* model = Keep(ZemReadExchangeFile(path, *repository_, "read", read));
    EXPECT_NE(model, nullptr) << read.report.ErrorText();
    header_ = read.header;
    return model;
  }
  // `bytes` restored into a new model of the file's schema; null when the restoration fails.
  SdaiModel* Restored(std::vector<std::uint8_t> bytes) {
    ZemSdaiRollArea received(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
    SdaiModel* restored = Keep(repository_->CreateModel("restored", GetParam().schema));
    if (restored == nullptr || received.BytesToSdai(restored, nullptr) != 0) return nullptr;
    return restored;
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
  std::vector<SdaiModel*> made_;
  ZemExchangeHeader header_;
};

// The format version word of a roll area written on this host.
std::int32_t FormatVersion(const std::vector<std::uint8_t>& bytes) {
  std::int32_t version = 0;
  std::memcpy(&version, bytes.data() + 8, sizeof version);
  return version;
}

std::string LastRaise() { return ZemSdaiRaiseLog().empty() ? "" : ZemSdaiRaiseLog().back().message; }

TEST_P(RolledRealFiles, RestoreDeepEqualButForTheTypesOfPlainSelectValues) {
  ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + GetParam().file);
  SdaiModel* model = ReadDataFile();
  ASSERT_NE(model, nullptr);
  const std::vector<std::uint8_t> bytes = Rolled(model, false);
  ASSERT_FALSE(bytes.empty()) << LastRaise();
  EXPECT_EQ(FormatVersion(bytes), 3);
  SdaiModel* restored = Restored(bytes);
  ASSERT_NE(restored, nullptr) << LastRaise();
  ZemExchangeTest::RewriteValues(*model, WithoutPlainTypeNames);
  EXPECT_TRUE(ModelsEqual(*model, *restored));
}

TEST_P(RolledRealFiles, WithTypedSelectValuesRestoreAndWriteBackLosslessly) {
  ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + GetParam().file);
  SdaiModel* model = ReadDataFile();
  ASSERT_NE(model, nullptr);
  const std::vector<std::uint8_t> bytes = Rolled(model, true);
  ASSERT_FALSE(bytes.empty()) << LastRaise();
  EXPECT_EQ(FormatVersion(bytes), 4);
  SdaiModel* restored = Restored(bytes);
  ASSERT_NE(restored, nullptr) << LastRaise();
  EXPECT_TRUE(ModelsEqual(*model, *restored));

  std::string written;
  ZemExchangeReport writing;
  ASSERT_TRUE(ZemWriteExchangeText(*restored, header_, written, writing)) << writing.ErrorText();
  ZemExchangeReadResult again;
  SdaiModel* copy = Keep(ZemReadExchangeText(written, "written", *repository_, "copy", again));
  ASSERT_NE(copy, nullptr) << again.report.ErrorText();
  EXPECT_TRUE(ModelsEqual(*model, *copy)) << "the exchange text of the restored model reads back as the original";
}

// A thread's restoration starts with the state its last restoration of a model of the same schema left (entity
// names, record openings, shapes, select openings and type names, the answers of select checks): real files of one
// schema, rolled with plain and with typed select values, restored one after another in turns on one thread, make
// the same models, with the same extents in the same order, as restorations on a thread that kept nothing, and in
// about as much room.
TEST(RolledRealFilesOnOneThread, RestoreAsOnAThreadThatKeptNothing) {
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_ROLL_TURNS");
  std::vector<SdaiModel*> made;
  struct Case {
    std::vector<std::uint8_t> bytes;
    SdaiModel* fresh = nullptr;
  };
  std::vector<Case> cases;
  // Model names are unique within the repository.
  const auto nameOf = [&made] { return "turn_" + std::to_string(made.size()); };
  for (const char* file : {"Sample_entities.ifc", "example.ifc", "duplex.ifc"}) {
    ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + file);
    ASSERT_NE(ZemExchangeTest::SchemaFromData("IFC2X3", "IFC2X3_TC1.exp"), nullptr);
    ZemExchangeReadResult read;
    SdaiModel* model = ZemReadExchangeFile(path, *repository, nameOf(), read);
    ASSERT_NE(model, nullptr) << read.report.ErrorText();
    made.push_back(model);
    for (const bool typed : {false, true}) {
      cases.push_back({Rolled(model, typed)});
      ASSERT_FALSE(cases.back().bytes.empty()) << file << ": " << LastRaise();
    }
  }
  const auto restore = [&](Case& from) -> SdaiModel* {
    std::vector<std::uint8_t> bytes = from.bytes;
    ZemSdaiRollArea received(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
    SdaiModel* restored = repository->CreateModel(nameOf().c_str(), "IFC2X3");
    if (restored == nullptr) return nullptr;
    made.push_back(restored);
    return received.BytesToSdai(restored, nullptr) == 0 ? restored : nullptr;
  };
  std::thread([&] {
    for (Case& one : cases) {
      ZemSdaiRollArea::ReleaseKeptMemory();
      one.fresh = restore(one);
    }
    ZemSdaiRollArea::ReleaseKeptMemory();
  }).join();
  for (const Case& one : cases) ASSERT_NE(one.fresh, nullptr);

  ZemSdaiRollArea::ReleaseKeptMemory();
  for (const std::size_t index : {0, 3, 1, 4, 0, 5, 2, 1, 3, 0}) {
    SCOPED_TRACE(testing::Message() << "case " << index);
    const SdaiModel* restored = restore(cases[index]);
    ASSERT_NE(restored, nullptr) << LastRaise();
    EXPECT_TRUE(ModelsEqual(*cases[index].fresh, *restored));
    EXPECT_EQ(ExtentLayout(*restored), ExtentLayout(*cases[index].fresh));
    // The extents take their room by the counts of the model restored before, in proportion to this area's
    // entries: after a larger model they leave at most about as much room unused as they use.
    EXPECT_LE(restored->Contents()->MemoryBytes(), 2 * cases[index].fresh->Contents()->MemoryBytes() + 4096);
  }
  ZemSdaiRollArea::ReleaseKeptMemory();
  for (SdaiModel* model : made) repository->DeleteModel(model);
}

INSTANTIATE_TEST_SUITE_P(Data, RolledRealFiles, testing::ValuesIn(ZemExchangeTest::kRealFiles),
                         [](const testing::TestParamInfo<RealFile>& param) {
                           return ZemExchangeTest::TestNameOf(param.param.file);
                         });

}  // namespace
