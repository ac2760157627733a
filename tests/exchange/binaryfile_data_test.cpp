// Every real exchange file's model written as a binary model file with its schema, and read back in a fresh process
// (this test program started again), whose dictionary lacks the schema: the model restores deep-equal to the
// exchange file read there with the schema's EXPRESS text under another name. Plain select values are compared
// without the names of their defined types, which the base format does not carry; written with the file object's
// extensions (typed select values, the integrity trailer, compression), nothing is excused, and the restored model
// written as exchange text reads back deep-equal too.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "ZemSDMBinary.h"
#include "ZemTestCompare.h"
#include "exchange_rewrite.h"
#include "exchange_test_data.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using ZemExchangeTest::kRealFiles;
using ZemExchangeTest::RealFile;
using ZemExchangeTest::WithoutPlainTypeNames;

// The child's instructions, from the parent: the binary file, the data file's index, and 1 when the file was
// written with the extensions.
constexpr const char* kChildVariable = "ZEM_BINARYFILE_FRESH_READ";
constexpr const char* kChildFilter = "--gtest_filter=BinaryFileFreshProcess.ChildReadsBack";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with the first `before` after `anchor` replaced by `after`.
std::string ReplaceAfter(std::string text, std::string_view anchor, std::string_view before, std::string_view after) {
  const std::size_t at = text.find(before, text.find(anchor));
  if (at != std::string::npos) text.replace(at, before.size(), after);
  return text;
}

// Runs this test program again with the child's filter and instructions; its exit status (0 when it passed).
int RunChild(const std::string& instructions) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kChildVariable)) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kChildVariable) + "=" + instructions);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = kChildFilter;
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class BinaryFileRealData : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(BinaryFileRealData, WrittenWithItsSchemaReadsBackDeepEqualInAFreshProcess) {
  const auto [index, extended] = GetParam();
  const RealFile& data = kRealFiles[index];
  ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + data.file);
  ZEM_EXCHANGE_DATA_FILE(schemaPath, std::string("express/") + data.express);
  ASSERT_NE(ZemExchangeTest::SchemaFromData(data.schema, data.express), nullptr);
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("REAL_DATA");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(path, *repository, "model", read);
  ASSERT_NE(model, nullptr) << read.report.ErrorText();

  const fs::path binary = fs::temp_directory_path() / ("zem_real_" + std::to_string(getpid()) + ".zsb");
  ZemSdaiClearRaiseLog();
  {
    ZemSDMBinary file(binary.c_str());
    if (extended) {
      file.TypedSelectValues(true);
      file.IntegrityTrailer(true);
      file.Compression(9);
    }
    ASSERT_EQ(file.Add(model), 0);
    EXPECT_EQ(file.WriteWithSchema(), 0);
  }
  repository->DeleteModel(model);
  EXPECT_EQ(RunChild(binary.string() + ";" + std::to_string(index) + ";" + (extended ? "1" : "0")), 0)
      << "the fresh process failed";
  fs::remove(binary);
}

INSTANTIATE_TEST_SUITE_P(Data, BinaryFileRealData,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(kRealFiles)), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, bool>>& param) {
                           return ZemExchangeTest::TestNameOf(kRealFiles[std::get<0>(param.param)].file) +
                                  (std::get<1>(param.param) ? "_Extended" : "");
                         });

// The fresh process's half; skipped unless the parent started this program for it.
TEST(BinaryFileFreshProcess, ChildReadsBack) {
  const char* instructions = std::getenv(kChildVariable);
  if (instructions == nullptr) GTEST_SKIP() << "run by the real-data tests in a fresh process only";
  const std::string text = instructions;
  const std::size_t first = text.find(';');
  const std::size_t second = text.find(';', first + 1);
  const std::string binary = text.substr(0, first);
  const RealFile& data = kRealFiles[std::stoul(text.substr(first + 1, second - first - 1))];
  const bool extended = text.substr(second + 1) == "1";
  ASSERT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(data.schema), nullptr) << "a fresh dictionary";

  SdaiSession::OpenSession();
  ZemSDMBinary file(binary.c_str());
  SdaiSetClassOfSdaiModelH* models = file.Read();
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 0u) << (ZemSdaiRaiseLog().empty() ? "" : ZemSdaiRaiseLog().front().message);
  ASSERT_NE(models, nullptr);
  ASSERT_EQ(models->GetMemberCount(), 1);
  SdaiModel* restored = (*models)[1];
  ASSERT_NE(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(data.schema), nullptr) << "rebuilt from the file";

  // The reference: the exchange file read with the schema's EXPRESS text under a name of its own.
  const std::string copyName = std::string(data.schema) + "_FROM_TEXT";
  ZemExchangeReport report;
  const std::string express = ReplaceAfter(Slurp(ZemExchangeTest::DataFile(std::string("express/") + data.express)),
                                           "SCHEMA", data.schema, copyName);
  ASSERT_NE(ZemReadExpressText(express, data.express, report), nullptr) << report.ErrorText();
  const std::string exchange = ReplaceAfter(Slurp(ZemExchangeTest::DataFile(std::string("p21/") + data.file)),
                                            "FILE_SCHEMA", data.schema, copyName);
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("REFERENCE");
  ZemExchangeReadResult read;
  SdaiModel* reference = ZemReadExchangeText(exchange, data.file, *repository, "reference", read);
  ASSERT_NE(reference, nullptr) << read.report.ErrorText();
  if (!extended) ZemExchangeTest::RewriteValues(*reference, WithoutPlainTypeNames);
  EXPECT_TRUE(ModelsEqual(*reference, *restored));
  if (extended) {
    std::string written;
    ZemExchangeReport writing;
    ASSERT_TRUE(ZemWriteExchangeText(*restored, ZemExchangeHeader{}, written, writing)) << writing.ErrorText();
    ZemExchangeReadResult again;
    SdaiModel* copy = ZemReadExchangeText(written, "written", *repository, "copy", again);
    ASSERT_NE(copy, nullptr) << again.report.ErrorText();
    EXPECT_TRUE(ModelsEqual(*reference, *copy)) << "the restored model's exchange text reads back as the original";
  }
  SdaiAggrInstance::DeleteAggr(models, 0);
}

}  // namespace
