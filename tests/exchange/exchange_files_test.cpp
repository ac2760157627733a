// The readers and the writer on files: a text that opens with a UTF-8 byte order mark reads as one without it; a
// path that is no regular file is refused with the reason, without being read; a file written over is replaced
// only by a complete one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemTestFileSizeLimit.h"
#include "exchange_golden_schema.h"

namespace {

namespace fs = std::filesystem;

// Checks reading and writing through real paths, in a folder that each test gets for itself and
// that is removed afterwards. Put lays down input bytes, Notes builds models of a chosen size, and
// FileBytes and FolderNames show what a write left on disk, a forgotten temporary file included.
// Refusals are compared by their whole text, the path followed by the system's or the reader's
// reason, so those texts are part of what callers may rely on.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

class ExchangeFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(ZemExchangeTest::GoldenSchemaReady()); }
  void SetUp() override {
    repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_FILES");
    // The process number and the test's name keep test runs that go on at the same time out of
    // each other's folders.
    folder_ = fs::temp_directory_path() /
              ("zem_exchange_files_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process number can come round again, so a folder left by a run that broke off is cleared
    // first; the checks of FolderNames need an empty start.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (SdaiModel* model : repository_->Models()) repository_->DeleteModel(model);
    fs::remove_all(folder_);
    // The refusals provoked here leave entries in the raise log, which the next test should not
    // find.
    ZemSdaiClearRaiseLog();
  }

  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before the path is returned. Binary mode keeps them unchanged.
  std::string Put(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Directory order is unspecified, so a comparison with more than one expected name would need
  // sorting first.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }

  // A model of the golden schema with `notes` instances.
  SdaiModel* Notes(const std::string& name, int notes) {
    // The note's text has 21 characters, so 500 notes hold 10500 bytes of text alone, well beyond
    // the 4096 bytes allowed in the test of a failing write. A shorter text or fewer notes could
    // let that write succeed.
    std::string data;
    for (int note = 1; note <= notes; ++note) data += "#" + std::to_string(note) + "=NOTE('a note of some length');\n";
    ZemExchangeReadResult read;
    SdaiModel* model = ZemReadExchangeText(ZemExchangeTest::GoldenFileWith(data), name, *repository_, name, read);
    EXPECT_NE(model, nullptr) << read.report.ErrorText();
    return model;
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
  fs::path folder_;
};

// Reads the raw bytes without skipping white space. A file that cannot be opened gives an empty
// string, not an error.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Covers three ways in: an exchange file, an exchange text in memory and an EXPRESS file.
TEST_F(ExchangeFiles, TextsOpeningWithAByteOrderMarkRead) {
  const std::string text = ZemExchangeTest::GoldenFileWith("#1=UNIT(3);\n#2=NOTE('n');\n");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(Put("marked.stp", kByteOrderMark + text), *repository_, "marked", read);
  ASSERT_NE(model, nullptr) << read.report.ErrorText();
  EXPECT_EQ(read.instanceCount, 2u);
  EXPECT_TRUE(read.report.warnings.empty());

  // Lines are counted as in the text without the mark.
  ZemExchangeReadResult broken;
  // Strict, because a string for an integer is only a warning otherwise and would give no error
  // whose line could be checked.
  EXPECT_EQ(ZemReadExchangeText(kByteOrderMark + ZemExchangeTest::GoldenFileWith("#1=UNIT('x');\n"), "broken.stp",
                                *repository_, "broken", broken, {.strict = true}),
            nullptr);
  ASSERT_EQ(broken.report.errors.size(), 1u);
  EXPECT_EQ(broken.report.errors[0].line, 8);

  ZemExchangeReport report;
  const std::string schema = std::string(kByteOrderMark) + "SCHEMA marked;\nENTITY thing;\n  id : INTEGER;\nEND_ENTITY;\nEND_SCHEMA;\n";
  SdaiSchema* marked = ZemReadExpressFile(Put("marked.exp", schema), report);
  ASSERT_NE(marked, nullptr) << report.ErrorText();
  EXPECT_NE(marked->Type("thing"), nullptr);
  // The dictionary is unlocked for the removal, and the schema is taken out so that it does not
  // stay for the tests that follow in this process.
  ZemSdaiDictionaryUnlock unlock;
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Remove(marked), 0);
}

TEST_F(ExchangeFiles, PathsThatAreNoRegularFileAreRefusedUnread) {
  const fs::path fifo = folder_ / "pipe.stp";
  // Nobody ever opens the other end, so a reader that opened the pipe in the ordinary blocking way
  // would hang the test instead of failing it.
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
    // Skipped where the system has no such device, since the reason would then be a missing file.
    if (refused.path == "/dev/zero" && !fs::exists(refused.path)) continue;
    const std::string expected = refused.path + ": cannot read the file: " + refused.reason;
    ZemExchangeReadResult read;
    EXPECT_EQ(ZemReadExchangeFile(refused.path, *repository_, "refused", read), nullptr);
    ASSERT_EQ(read.report.errors.size(), 1u);
    EXPECT_EQ(read.report.errors[0].Text(), expected);
    EXPECT_TRUE(repository_->Models().empty());

    ZemExchangeReport report;
    // The EXPRESS reader must refuse the same paths in the same words.
    EXPECT_EQ(ZemReadExpressFile(refused.path, report), nullptr);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].Text(), expected);
  }
}

TEST_F(ExchangeFiles, AFileWrittenOverIsReplacedOnlyByACompleteText) {
  const std::string path = Put("kept.stp", "what was there before\n");
  // Mode 0640 differs from what a new file commonly gets, so the check after the write shows that
  // the mode was carried over to the replacement.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  SdaiModel* small = Notes("small", 2);
  ASSERT_NE(small, nullptr);
  std::string text;
  ZemExchangeReport report;
  ASSERT_TRUE(ZemWriteExchangeText(*small, ZemExchangeHeader{}, text, report));
  ASSERT_TRUE(ZemWriteExchangeFile(*small, ZemExchangeHeader{}, path, report)) << report.ErrorText();
  EXPECT_EQ(FileBytes(path), text);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"kept.stp"});

  // A file size limit makes the writing of a larger model fail midway, as a full disk does.
  SdaiModel* large = Notes("large", 500);
  ASSERT_NE(large, nullptr);
  ZemExchangeReport failed;
  // Starts as true so that the false expected below can come only from the writer.
  bool written = true;
  ZemWithFileSizeLimit(4096, [&] { written = ZemWriteExchangeFile(*large, ZemExchangeHeader{}, path, failed); });
  EXPECT_FALSE(written);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].Text(), path + ": cannot write the file: File too large");
  // Still the text of the small model: the failed write must not have touched the file under its
  // final name.
  EXPECT_EQ(FileBytes(path), text);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"kept.stp"}) << "the temporary file is removed";

  // A file that its user may not write is not replaced (a user for whom the permissions hold: not root).
  fs::permissions(path, fs::perms::owner_read);
  // Replacing a file by renaming needs write permission on the folder, not on the file, so a
  // read-only file is protected only if the writer checks for it. Root passes access() whatever
  // the mode, and the block is then skipped.
  if (::access(path.c_str(), W_OK) != 0) {
    ZemExchangeReport refused;
    EXPECT_FALSE(ZemWriteExchangeFile(*large, ZemExchangeHeader{}, path, refused));
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].Text(), path + ": cannot write the file: Permission denied");
    EXPECT_EQ(FileBytes(path), text);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"kept.stp"});
  }
}

// The first path lacks its parent folders, which the writer does not create. The second can be
// opened but refuses the bytes, so the error shows up only while writing or flushing.
TEST_F(ExchangeFiles, OutputsThatCannotBeWrittenAreErrorsWithTheReason) {
  SdaiModel* model = Notes("model", 2);
  ASSERT_NE(model, nullptr);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {(folder_ / "no" / "such" / "folder.stp").string(), "No such file or directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.path);
    if (refused.path == "/dev/full" && !fs::exists(refused.path)) continue;
    ZemExchangeReport report;
    EXPECT_FALSE(ZemWriteExchangeFile(*model, ZemExchangeHeader{}, refused.path, report));
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].Text(), refused.path + ": cannot write the file: " + refused.reason);
  }
}

}  // namespace
