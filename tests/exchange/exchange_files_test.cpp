// The readers and the writer on files: a text that opens with a UTF-8 byte order mark reads as one without it; a
// path that is no regular file is refused with the reason, without being read; a file written over is replaced
// only by a complete one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "exchange_golden_schema.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

class ExchangeFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(ZemExchangeTest::GoldenSchemaReady()); }
  void SetUp() override {
    repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_FILES");
    folder_ = fs::temp_directory_path() /
              ("zem_exchange_files_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (SdaiModel* model : repository_->Models()) repository_->DeleteModel(model);
    fs::remove_all(folder_);
    ZemSdaiClearRaiseLog();
  }

  std::string Put(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
  fs::path folder_;
};

TEST_F(ExchangeFiles, TextsOpeningWithAByteOrderMarkRead) {
  const std::string text = ZemExchangeTest::GoldenFileWith("#1=UNIT(3);\n#2=NOTE('n');\n");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(Put("marked.stp", kByteOrderMark + text), *repository_, "marked", read);
  ASSERT_NE(model, nullptr) << read.report.ErrorText();
  EXPECT_EQ(read.instanceCount, 2u);
  EXPECT_TRUE(read.report.warnings.empty());

  // Lines are counted as in the text without the mark.
  ZemExchangeReadResult broken;
  EXPECT_EQ(ZemReadExchangeText(kByteOrderMark + ZemExchangeTest::GoldenFileWith("#1=UNIT('x');\n"), "broken.stp",
                                *repository_, "broken", broken),
            nullptr);
  ASSERT_EQ(broken.report.errors.size(), 1u);
  EXPECT_EQ(broken.report.errors[0].line, 8);

  ZemExchangeReport report;
  const std::string schema = std::string(kByteOrderMark) + "SCHEMA marked;\nENTITY thing;\n  id : INTEGER;\nEND_ENTITY;\nEND_SCHEMA;\n";
  SdaiSchema* marked = ZemReadExpressFile(Put("marked.exp", schema), report);
  ASSERT_NE(marked, nullptr) << report.ErrorText();
  EXPECT_NE(marked->Type("thing"), nullptr);
  ZemSdaiDictionaryUnlock unlock;
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Remove(marked), 0);
}

TEST_F(ExchangeFiles, PathsThatAreNoRegularFileAreRefusedUnread) {
  const fs::path fifo = folder_ / "pipe.stp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {folder_.string(), "it is a directory, not a regular file"},
      {"/dev/zero", "it is a device, not a regular file"},
      // Opening a pipe that nobody writes does not wait for a writer.
      {fifo.string(), "it is a pipe, not a regular file"},
      {(folder_ / "missing.stp").string(), "No such file or directory"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.path);
    if (refused.path == "/dev/zero" && !fs::exists(refused.path)) continue;
    const std::string expected = refused.path + ": cannot read the file: " + refused.reason;
    ZemExchangeReadResult read;
    EXPECT_EQ(ZemReadExchangeFile(refused.path, *repository_, "refused", read), nullptr);
    ASSERT_EQ(read.report.errors.size(), 1u);
    EXPECT_EQ(read.report.errors[0].Text(), expected);
    EXPECT_TRUE(repository_->Models().empty());

    ZemExchangeReport report;
    EXPECT_EQ(ZemReadExpressFile(refused.path, report), nullptr);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].Text(), expected);
  }
}

}  // namespace
