// The file object's model set and its outputs and inputs: what Add, Delete, the writers and Read refuse; paths
// (replaced only when complete), devices, caller's streams and HTTP documents; write failures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ZemTestCompare.h"
#include "ZemTestFileSizeLimit.h"
#include "ZemTestHttpServer.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "binaryfile_util.h"

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, because the iterator of a failed stream
// equals the end iterator at once.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test an empty folder of its own and removes it with its contents afterwards, so the
// checks on file names see what that test wrote and nothing older.
class BinaryFileIo : public ZemBinaryFileTest {
 protected:
  BinaryFileIo() : ZemBinaryFileTest("IO") {}
  void SetUp() override {
    ZemBinaryFileTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Tests in one process share the name, which is why TearDown has to remove the folder.
    folder_ = fs::temp_directory_path() / ("zem_binaryfile_io_" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ZemBinaryFileTest::TearDown();
    fs::remove_all(folder_);
  }
  // The folder holds exactly these file names (no temporary file left behind).
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    // A directory iterator has no specified order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

// Result 1 means that the object refused the call. The tests further down expect -1 when the
// output cannot be opened or fails.
TEST_F(BinaryFileIo, TheModelSetRefusesNullModelsAndAnEmptySetIsNeverWritten) {
  const fs::path path = folder_ / "never.zsb";
  ZemSDMBinary file(path.c_str());
  SdaiModel* none = nullptr;
  EXPECT_EQ(file.Add(none), 1);
  EXPECT_EQ(file.Delete(none), 1);
  // Both raises are taken together here, so the check after Write sees the message of that call
  // alone.
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{FileRaise("Model not exist", 12), FileRaise("Model not exist", 12)}));
  EXPECT_EQ(file.Write(), 1);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : You must have at least one model before writing "});
  EXPECT_FALSE(fs::exists(path)) << "nothing is opened";

  SdaiModel* model = Make("m", 1, 5);
  EXPECT_EQ(file.Add(model), 0);
  // Adding a model and deleting it again empties the set, so WriteWithSchema must refuse with the
  // same message that Write gave for a set that was never filled.
  EXPECT_EQ(file.Delete(model), 0);
  EXPECT_EQ(file.Models()->GetMemberCount(), 0);
  EXPECT_EQ(file.WriteWithSchema(), 1);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : You must have at least one model before writing "});
  EXPECT_FALSE(fs::exists(path));
}

// WriteMask puts the mask's model into the set and then writes the whole set, so models added
// earlier are written too.
TEST_F(BinaryFileIo, WriteMaskRefusesAMissingMaskOrModelAndOtherwiseWritesTheSetWithTheMasksModel) {
  const fs::path path = folder_ / "mask.zsb";
  ZemSDMBinary file(path.c_str());
  EXPECT_EQ(file.WriteMask(nullptr), 1);
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{FileRaise("Impossible Write Mask : Mask NULL")});
  ZemSdaiMask empty("mask", nullptr);
  EXPECT_EQ(file.WriteMask(&empty), 1);
  // A mask without a model gives two raises in this order: first that of the refused Add, then
  // that of WriteMask itself.
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{FileRaise("Model not exist", 12),
                                                      FileRaise("Impossible Add model from mask")}));
  EXPECT_FALSE(fs::exists(path));

  SdaiModel* before = Make("before", 2, 8);
  SdaiModel* masked = Make("masked", 3, 8);
  ASSERT_EQ(file.Add(before), 0);
  ZemSdaiMask mask("mask", nullptr);
  mask.SetModel(masked);
  EXPECT_EQ(file.WriteMask(&mask), 0);
  std::vector<std::string> names;
  for (const ZemFileRecord& record : WalkFile(FileBytes(path))) names.push_back(record.modelName);
  // The mask's model comes after the one added before it. The two names are the whole list, so
  // WriteMask wrote no schema record.
  EXPECT_EQ(names, (std::vector<std::string>{"before", "masked"}));
}

TEST_F(BinaryFileIo, APathIsReplacedWholeAndReadsBackThroughItsResolvedNameAndThroughALink) {
  SdaiModel* model = Make("model", 4, 300);
  // The reference is filled from the same seed and instance count as the model, 4 and 300, and
  // lives apart from the repository, so it is still there to compare with after DeleteModels.
  ZemScopedModel reference;
  ASSERT_TRUE(FillRandomModel(reference.get(), 4, 300));
  const fs::path path = folder_ / "file.zsb";
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(1 << 20, 'o');  // longer than the new content: replaced, not overwritten in place
  }
  // Set on the old file so that the check after the write can tell whether the replacement took
  // over its permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ZemSDMBinary writer(path.c_str());
  ASSERT_EQ(writer.Add(model), 0);
  ASSERT_EQ(writer.WriteWithSchema(), 0);
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"file.zsb"});
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string written = FileBytes(path);
  // The same model written a second time gives the same bytes, so equality shows that none of the
  // old file's 1,048,576 filler bytes is left.
  EXPECT_EQ(written, WriteModels({model}, true).bytes);

  // Written again through a symbolic link: the link stays, its target gets the content.
  const fs::path link = folder_ / "link.zsb";
  // The target is a bare file name, which the system resolves against the link's own folder and
  // not against the current one.
  fs::create_symlink(path.filename(), link);
  ZemSDMBinary linkWriter(link.c_str());
  ASSERT_EQ(linkWriter.Add(model), 0);
  ASSERT_EQ(linkWriter.Write(), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  // This write leaves the schema out, unlike the one before, so the comparison cannot pass on the
  // content that the file already had.
  EXPECT_EQ(FileBytes(path), WriteModels({model}).bytes);
  DeleteModels();

  // The path is relative and ends in the link, so the reader has to get through both to reach the
  // file.
  const std::string relative = fs::relative(link, fs::current_path()).string();
  ZemSDMBinary reader(relative.c_str());
  ZemReadModels restored(reader.Read());
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
  ASSERT_EQ(restored.Count(), 1);
  EXPECT_TRUE(ModelsEqual(*reference, *restored[1]));
  // A successful read leaves its models in the object's set, so a second Read is refused with the
  // message for a Read after Add.
  EXPECT_EQ(reader.Read(), nullptr) << "an object reads with success once";
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : do not use Add() before Read()"});

  // What was read can be written again, with its model count.
  EXPECT_EQ(reader.Write(), 0);
  // The word at offset 12 of the file header is the number of models, here the one that was read.
  EXPECT_EQ(LoadWord(FileBytes(path), 12, false), 1);
}

TEST_F(BinaryFileIo, AFailedOrRefusedWriteLeavesThePreviousFileByteForByte) {
  SdaiModel* small = Make("small", 5, 5);
  const fs::path path = folder_ / "kept.zsb";
  {
    ZemSDMBinary file(path.c_str());
    ASSERT_EQ(file.Add(small), 0);
    ASSERT_EQ(file.Write(), 0);
  }
  const std::string previous = FileBytes(path);
  // Nothing is added to this object, so Write refuses the empty set and the file at the path must
  // stay as it was.
  ZemSDMBinary refused(path.c_str());
  EXPECT_EQ(refused.Write(), 1);
  EXPECT_EQ(FileBytes(path), previous);
  ZemSdaiClearRaiseLog();

  // A file that its user may not write is not replaced (a user for whom the permissions hold: not root).
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (access(path.c_str(), W_OK) != 0) {
    ZemSDMBinary readOnly(path.c_str());
    SdaiModel* other = Make("other", 4, 5);
    ASSERT_EQ(readOnly.Add(other), 0);
    EXPECT_EQ(readOnly.Write(), -1);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : could not open stream for writing"});
    EXPECT_EQ(FileBytes(path), previous);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"kept.zsb"});
  }
  // Without the owner's write permission the next write would already fail at opening, and the
  // failure in the middle of writing would not be reached.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);

  // A file size limit makes the writes of a larger model fail after the output was opened.
  SdaiModel* large = Make("large", 6, 2000);
  ZemSDMBinary failing(path.c_str());
  ASSERT_EQ(failing.Add(large), 0);
  ZemSdaiClearRaiseLog();
  // Starts at 0 so that the expected -1 can only come from the write inside the lambda.
  int result = 0;
  // At roughly 130 bytes an instance, 2000 instances take about 260 KB, far over the 4096 bytes
  // allowed, so the limit is hit while the content is being written.
  ZemWithFileSizeLimit(4096, [&] { result = failing.Write(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : writing failed (File too large)"});
  EXPECT_EQ(FileBytes(path), previous);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"kept.zsb"}) << "the temporary file is removed";
}

// An output that cannot be opened and one that fails later both give -1; the message tells them
// apart, and for a failure it also carries the cause.
TEST_F(BinaryFileIo, OutputsThatCannotBeOpenedOrThatFailAreReportedWithMinusOne) {
  SdaiModel* model = Make("m", 7, 20);
  const fs::path missingFolder = folder_ / "no" / "such" / "folder.zsb";
  ZemSDMBinary inMissingFolder(missingFolder.c_str());
  ASSERT_EQ(inMissingFolder.Add(model), 0);
  EXPECT_EQ(inMissingFolder.Write(), -1);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : could not open stream for writing"});

  // This Linux device can be opened, but each write to it fails for lack of space. Systems without
  // it skip this part.
  if (fs::exists("/dev/full")) {
    for (const bool trailer : {false, true}) {
      ZemSDMBinary full("/dev/full");
      full.IntegrityTrailer(trailer);
      ASSERT_EQ(full.Add(model), 0);
      EXPECT_EQ(full.Write(), -1);
      EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : writing failed (No space left on device)"});
    }
  }

  // A caller's stream whose buffer takes 100 bytes and then refuses, written into plainly, through the trailer's
  // hashing, and compressed.
  class Refusing : public std::streambuf {
   protected:
    // The buffer sets up no put area, so each character arrives here. The first 100 are accepted
    // and the next one gets end-of-file, which the stream takes as a failed write.
    int_type overflow(int_type character) override {
      if (taken_ >= 100) return traits_type::eof();
      ++taken_;
      return traits_type::not_eof(character);
    }
    int taken_ = 0;
  };
  // The expected message depends on the layer that notices the failure: with compression it is
  // zstd's output, otherwise the stream itself.
  const struct {
    bool trailer;
    int compression;
    const char* message;
  } refusals[] = {
      {false, 0, "ZemSDMBinary : writing failed (the output stream failed)"},
      {true, 0, "ZemSDMBinary : writing failed (the output stream failed)"},
      {true, 3, "ZemSDMBinary : writing failed (zstd: the output failed)"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(testing::Message() << "trailer " << refusal.trailer << ", compression " << refusal.compression);
    // Made anew for each case, so that the count of accepted bytes starts at 0 again.
    Refusing refusing;
    std::iostream stream(&refusing);
    ZemSDMBinary onStream(stream);
    onStream.IntegrityTrailer(refusal.trailer);
    onStream.Compression(refusal.compression);
    ASSERT_EQ(onStream.Add(model), 0);
    EXPECT_EQ(onStream.Write(), -1);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{refusal.message});
  }

  // A stream built on a null buffer has its bad bit set from the start, so it is reported as not
  // opened and not as a failed write.
  std::iostream noBuffer(nullptr);
  ZemSDMBinary withoutBuffer(noBuffer);
  ASSERT_EQ(withoutBuffer.Add(model), 0);
  EXPECT_EQ(withoutBuffer.Write(), -1);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : could not open stream for writing"});
}

// One model that fails to roll does not stop the write: the result is 1, the file keeps a record
// for it, and a reader skips that record and restores the rest.
TEST_F(BinaryFileIo, AModelThatCannotBeRolledIsStillARecordAndTheOthersReadBack) {
  ZemFixture fixture = FixtureOf(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kZemFixtureSchemaName));
  SdaiModel* broken = Make("broken", 8, 20);
  SdaiModel* good = Make("good", 9, 20);
  // A select holding an aggregate: the roll area cannot carry it.
  SdaiAppInstance* holder = nullptr;
  for (SdaiEntityExtents* extent : broken->Contents()->Extents()) {
    // Instances are numbered from 1, so this takes the first select holder of the model.
    if (extent->Entity() == fixture.selectHolder.entity) holder = extent->getInstances()[1];
  }
  // The random fill must have made at least one select holder, or there is nothing to break.
  ASSERT_NE(holder, nullptr);
  SdaiAggrInstance* point = SdaiAggrInstance::Create(static_cast<const SdaiAggrType*>(fixture.point3->UnderlyingType()));
  SdaiSelectH shape(fixture.shapeValueType);
  shape.set(SdaiPrimitiveH(point));
  ASSERT_EQ(holder->PutAttr(fixture.selectHolder.shape, shape), 0);

  std::stringstream stream;
  ZemSDMBinary file(stream);
  ASSERT_EQ(file.Add(broken), 0);
  ASSERT_EQ(file.Add(good), 0);
  EXPECT_EQ(file.Write(), 1);
  const std::vector<std::string> messages = FileMessages();
  EXPECT_EQ(messages, std::vector<std::string>{"Transfer SDM Data to Binary File failed "});
  const std::vector<ZemFileRecord> records = WalkFile(stream.str());
  ASSERT_EQ(records.size(), 2u);
  // The header counts both models, so the number of records and the count agree although one
  // record has no usable model.
  EXPECT_EQ(LoadWord(stream.str(), 12, false), 2);
  // The test created this aggregate and deletes it itself, after the write that had to come across
  // it.
  SdaiAggrInstance::DeleteAggr(point, 0);

  ZemScopedModel reference;
  ASSERT_TRUE(FillRandomModel(reference.get(), 9, 20));
  DeleteModels();
  ZemReadModels restored(ReadBytes(stream.str()));
  // The first message is for the broken model's record, the second says that the result is not the
  // whole file.
  EXPECT_EQ(FileMessages(), (std::vector<std::string>{"Transfer from Binary to SDM failed", "Models partially processed"}));
  ASSERT_EQ(restored.Count(), 1);
  EXPECT_TRUE(ModelsEqual(*reference, *restored[1]));
}

TEST_F(BinaryFileIo, ACallersStreamIsReadFromItsStartAndTwoWritesMakeTwoFiles) {
  SdaiModel* first = Make("first", 10, 12);
  SdaiModel* second = Make("second", 11, 12);
  std::stringstream stream;
  {
    ZemSDMBinary writer(stream);
    ASSERT_EQ(writer.Add(first), 0);
    ASSERT_EQ(writer.Write(), 0);
    // The set still holds the first model after the first write, so the second file contains both
    // models and not just the new one.
    ASSERT_EQ(writer.Add(second), 0);
    ASSERT_EQ(writer.Write(), 0);
  }
  const std::string bytes = stream.str();
  const std::string firstFile = WriteModels({first}).bytes;
  EXPECT_EQ(bytes.substr(0, firstFile.size()), firstFile);
  // The second file starts where the first ends, so its model count is 12 bytes after that point.
  EXPECT_EQ(LoadWord(bytes, firstFile.size() + 12, false), 2) << "the second file holds both models";
  DeleteModels();

  // The position is left 5 bytes into the second file. Getting the first file's single model shows
  // that Read goes back to the start of the stream by itself.
  stream.seekg(static_cast<std::streamoff>(firstFile.size() + 5));
  ZemSDMBinary reader(stream);
  ZemReadModels restored(reader.Read());
  ASSERT_EQ(restored.Count(), 1) << "the first file of the stream";
  EXPECT_EQ(restored[1]->Name().View(), "first");
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});

  SdaiModel* model = restored[1];
  ZemSDMBinary addedFirst(stream);
  ASSERT_EQ(addedFirst.Add(model), 0);
  EXPECT_EQ(addedFirst.Read(), nullptr);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary : do not use Add() before Read()"});
}

TEST_F(BinaryFileIo, MissingFilesAndFailedFetchesAreFilesThatDoNotExist) {
  const std::string missing = (folder_ / "missing.zsb").string();
  // Used if the test server could not start: an address on this machine where no server is
  // expected to answer, so the fetch fails as well.
  std::string url = "http://127.0.0.1:1/nothing";
  ZemTestHttpServer server;
  if (server.Port() != 0) url = server.Url("/missing");
  for (const std::string& path : {missing, url}) {
    SCOPED_TRACE(path);
    ZemSDMBinary file(path.c_str());
    EXPECT_EQ(file.Read(), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary::Read = File does not exist"});
  }
  // Only "http://" and "HTTP://" are URLs: "Http://" names the file "x" in a folder "Http:".
  SdaiModel* model = Make("mixed", 12, 6);
  fs::create_directories(folder_ / "Http:");
  {
    std::ofstream out(folder_ / "Http:" / "x", std::ios::binary);
    out << WriteModels({model}).bytes;
  }
  DeleteModels();
  const fs::path here = fs::current_path();
  fs::current_path(folder_);
  ZemSDMBinary mixedCase("Http://x");
  ZemReadModels restored(mixedCase.Read());
  fs::current_path(here);
  EXPECT_EQ(restored.Count(), 1);
  EXPECT_EQ(server.Requests(), server.Port() != 0 ? 1 : 0);
}

// A folder's stream buffer opens and then throws on its first read; a caller's buffer may throw the same way. Each
// reader reports the input as missing instead of letting the exception out.
TEST_F(BinaryFileIo, AFolderOrABufferThatThrowsOnReadingIsAFileThatDoesNotExist) {
  struct Throwing final : std::streambuf {
    int_type underflow() override { throw std::ios_base::failure("read error"); }
  };
  Throwing throwing;
  std::iostream throwingStream(&throwing);
  const std::string folderPath = folder_.string();
  ZemSDMBinary folder(folderPath.c_str());
  ZemSDMBinary stream(throwingStream);
  // The same two objects go through all four readers in turn, so a failed read must not change how
  // the next one reports the input.
  for (ZemSDMBinary* file : {&folder, &stream}) {
    SCOPED_TRACE(file == &folder ? "folder" : "stream");
    EXPECT_EQ(file->Read(), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary::Read = File does not exist"});
    EXPECT_EQ(file->Read_Partially(SdaiString(kZemFixtureSchemaName)), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{" File does not exist"});
    EXPECT_EQ(file->ReadModelName(), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{" File does not exist"});
    std::vector<ZemSDMBinaryRecord> records;
    EXPECT_EQ(file->ListRecords(records), 1);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"ZemSDMBinary::Read = File does not exist"});
  }
}

TEST_F(BinaryFileIo, AnHttpDocumentOfSeveralModelsIsReadWholeInPlace) {
  ZemTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  SdaiModel* first = Make("first", 13, 150);
  SdaiModel* second = Make("second", 14, 150);
  // The server gets the bytes before DeleteModels, because the models have to exist while they are
  // written.
  server.Serve("/file.zsb", WriteModels({first, second}, true).bytes);
  ZemScopedModel referenceFirst;
  ZemScopedModel referenceSecond;
  ASSERT_TRUE(FillRandomModel(referenceFirst.get(), 13, 150));
  ASSERT_TRUE(FillRandomModel(referenceSecond.get(), 14, 150));
  DeleteModels();
  const std::string url = server.Url("/file.zsb");
  for (const std::string& scheme : {std::string("http://"), std::string("HTTP://")}) {
    const std::string path = scheme + url.substr(7);
    ZemSDMBinary file(path.c_str());
    ZemReadModels restored(file.Read());
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
    ASSERT_EQ(restored.Count(), 2);
    // The models are looked up by name in the repository, so the check does not depend on their
    // order in the result.
    EXPECT_TRUE(ModelsEqual(*referenceFirst, *repository_->GetModel("first")));
    EXPECT_TRUE(ModelsEqual(*referenceSecond, *repository_->GetModel("second")));
    // The second pass restores models of the same names into the same repository, so those of the
    // first pass have to go.
    restored.DeleteModels();
  }
}

}  // namespace
