// The file object's extensions of our own: typed select values, the integrity trailer and compression, each off by
// default and each read back by every reader; every single-bit change of a file with a trailer is noticed, and a
// compressed file cut short or changed fails cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZemSDMBinTrailer.h"
#include "ZemSDMBinZstd.h"
#include "ZemTestCompare.h"
#include "binaryfile_util.h"

namespace {

using Options = ZemFileOptions;

std::string Describe(const Options& options) {
  return std::string(options.typed ? "typed" : "untyped") + (options.trailer ? ", trailer" : "") +
         (options.compression > 0 ? ", compressed" : "");
}

// The models of these tests: two, whose selects hold plain values with their types' names.
struct Planned {
  const char* name;
  std::uint32_t seed;
};
constexpr Planned kPlanned[] = {{"first", 31}, {"second", 32}};

ZemRandomModelOptions NamedSelectValues() {
  ZemRandomModelOptions options;
  options.namedPlainSelectValues = true;
  return options;
}

class BinaryFileExtensions : public ZemBinaryFileTest {
 protected:
  BinaryFileExtensions() : ZemBinaryFileTest("ZEM_EXTENSIONS") {}

  // Writes the planned models of `instances` instances once with each of `options`, then deletes them, so that a
  // read restores models of the same names into the same repository. References to compare with stay apart.
  std::vector<std::string> WriteEach(const std::vector<Options>& options, int instances, bool withSchema = true,
                                     std::size_t modelCount = 2) {
    references_.clear();
    std::vector<SdaiModel*> models;
    for (const Planned& planned : std::span(kPlanned).first(modelCount)) {
      SdaiModel* model = repository_->CreateModel(planned.name, kZemFixtureSchemaName);
      EXPECT_NE(model, nullptr);
      if (model == nullptr) return {};
      EXPECT_TRUE(FillRandomModel(model, planned.seed, instances, NamedSelectValues()));
      models.push_back(model);
      references_.push_back(std::make_unique<ZemScopedModel>());
      EXPECT_TRUE(FillRandomModel(references_.back()->get(), planned.seed, instances, NamedSelectValues()));
    }
    std::vector<std::string> files;
    for (const Options& option : options) {
      ZemWrittenFile written = WriteModels(models, withSchema, option);
      EXPECT_EQ(written.result, 0) << testing::PrintToString(FileMessages());
      files.push_back(std::move(written.bytes));
    }
    DeleteModels();
    return files;
  }
  std::string WriteOne(const Options& options, int instances, bool withSchema = true, std::size_t modelCount = 2) {
    return WriteEach({options}, instances, withSchema, modelCount).front();
  }

 public:
  struct Read {
    int count = 0;
    std::vector<SdaiModel*> models;
    std::vector<std::string> messages;
  };

 protected:
  // Reads `bytes` through a stream that can be positioned or not.
  Read ReadBack(const std::string& bytes, bool positioned = true) {
    std::stringstream stream(bytes);
    ZemUnseekableBuffer pipe(stream.rdbuf());
    std::iostream unpositioned(&pipe);
    ZemSDMBinary file(positioned ? static_cast<std::iostream&>(stream) : unpositioned);
    ZemReadModels read(file.Read());
    Read result;
    result.count = read.Count();
    for (int position = 1; position <= read.Count(); ++position) result.models.push_back(read[position]);
    result.messages = FileMessages();
    return result;
  }
  // Whether every model a read restored equals its reference.
  bool EqualToOriginals(const Read& read) const {
    for (SdaiModel* model : read.models) {
      bool equal = false;
      for (std::size_t k = 0; k < references_.size(); ++k) {
        if (model->Name() == kPlanned[k].name) equal = ModelsEqual(*references_[k]->get(), *model);
      }
      if (!equal) return false;
    }
    return true;
  }
  // Deletes what a read restored, and what a failed one left in the repository.
  void Delete(const Read&) { DeleteModels(); }

  std::vector<std::unique_ptr<ZemScopedModel>> references_;
};

TEST_F(BinaryFileExtensions, EveryCombinationReadsBackEqualFromStreamsThatCanBePositionedOrNot) {
  std::vector<Options> combinations = {{}};
  for (const bool trailer : {false, true}) {
    for (const int compression : {0, 3}) {
      for (const bool typed : {false, true}) combinations.push_back({typed, trailer, compression});
    }
  }
  const std::vector<std::string> files = WriteEach(combinations, 60);
  ASSERT_EQ(files.size(), combinations.size());
  const std::string& base = files[0];
  for (std::size_t k = 1; k < combinations.size(); ++k) {
    {
      {
        const Options options = combinations[k];
        const bool typed = options.typed;
        const bool trailer = options.trailer;
        const int compression = options.compression;
        SCOPED_TRACE(Describe(options));
        const std::string& bytes = files[k];
        const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(ZemSDMBinZstd::IsFrame(view), compression > 0);
        if (!typed && compression == 0) {
          // The trailer follows the base file, which base readers read up to its last record.
          EXPECT_EQ(bytes.substr(0, base.size()), base);
          EXPECT_EQ(bytes.size() - base.size(), trailer ? ZemSDMBinTrailer::LengthFor(3) : 0u);
        }
        for (const bool positioned : {true, false}) {
          SCOPED_TRACE(positioned ? "positioned" : "not positioned");
          const Read read = ReadBack(bytes, positioned);
          EXPECT_EQ(read.count, 2);
          EXPECT_EQ(read.messages, std::vector<std::string>{});
          // Without typed select values the plain select values come back without their types' names.
          EXPECT_EQ(EqualToOriginals(read), typed);
          Delete(read);
        }
      }
    }
  }
}

TEST_F(BinaryFileExtensions, OffByDefaultTheFileIsTheBaseFormat) {
  SdaiModel* model = Make("only", 41, 12);
  std::stringstream untouched;
  ZemSDMBinary file(untouched);
  file.Add(model);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(file.WriteWithSchema(), 0);
  std::stringstream allOff;
  ZemSDMBinary off(allOff);
  off.TypedSelectValues(false);
  off.IntegrityTrailer(false);
  off.Compression(0);
  off.Add(model);
  ASSERT_EQ(off.WriteWithSchema(), 0);
  EXPECT_TRUE(untouched.str() == allOff.str()) << "a file object left as made writes what all options off write";
  std::stringstream typed;
  ZemSDMBinary typing(typed);
  typing.TypedSelectValues(true);
  typing.Add(model);
  ASSERT_EQ(typing.WriteWithSchema(), 0);
  // Every roll area is format version 3, or 4 with typed select values.
  for (const auto& [bytes, version] : {std::pair{untouched.str(), 3}, std::pair{typed.str(), 4}}) {
    int models = 0;
    for (const ZemFileRecord& record : WalkFile(bytes)) {
      if (record.Kind() < 0) continue;
      ++models;
      EXPECT_EQ(LoadWord(bytes, record.contentOffset + 8, false), version);
    }
    EXPECT_EQ(models, 1);
  }
}

TEST_F(BinaryFileExtensions, QueriesAndPartialReadsReadCompressedFilesWithTrailers) {
  const std::string bytes = WriteOne({true, true, 5}, 20);
  std::stringstream stream(bytes);
  ZemSDMBinary names(stream);
  SdaiSetClassOfSdaiString* modelNames = names.ReadModelName();
  ASSERT_NE(modelNames, nullptr);
  EXPECT_EQ(modelNames->GetMemberCount(), 2);
  int version = 0;
  int release = 0;
  std::stringstream again(bytes);
  ZemSDMBinary test(again);
  EXPECT_EQ(test.TestSchemaName(SdaiString(kZemFixtureSchemaName), version, release), 0);
  std::stringstream listed(bytes);
  ZemSDMBinary list(listed);
  std::vector<ZemSDMBinaryRecord> records;
  EXPECT_EQ(list.ListRecords(records), 0);
  EXPECT_EQ(records.size(), 3u);
  std::stringstream partial(bytes);
  ZemSDMBinary reader(partial);
  ZemReadModels read(reader.Read_Partially(SdaiString(kZemFixtureSchemaName)));
  EXPECT_EQ(read.Count(), 2);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});
  read.DeleteModels();
  delete modelNames;  // the caller's
}

TEST_F(BinaryFileExtensions, EverySingleBitChangeOfASmallFileWithATrailerIsNoticed) {
  const std::string bytes = WriteOne({true, true, 0}, 3);
  const std::size_t bits = bytes.size() * 8;
  int unnoticed = 0;
  for (std::size_t bit = 0; bit < bits; ++bit) {
    std::string changed = bytes;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    Read read = ReadBack(changed);
    const bool intact = EqualToOriginals(read);
    EXPECT_TRUE(intact) << "bit " << bit;
    if (read.messages.empty()) ++unnoticed;
    Delete(read);
  }
  EXPECT_EQ(unnoticed, 0) << "of " << bits << " bits";
}

// One model of 20,000 instances (about 2.6 MB): a changed record is refused before it is restored when the stream
// can be positioned, so many bits can be tried; a stream that cannot be positioned restores first and checks at the
// trailer, and is tried on fewer.
TEST_F(BinaryFileExtensions, SampledBitChangesOfALargeFileWithATrailerAreNoticed) {
  const std::string bytes = WriteOne({true, true, 0}, 20000, false, 1);
  // ZEM_FLIP_SAMPLES asks for more samples than a test run takes the time for.
  const char* asked = std::getenv("ZEM_FLIP_SAMPLES");
  const int samples = asked != nullptr ? std::atoi(asked) : 400;
  std::mt19937_64 random(99);
  int unnoticed = 0;
  for (int sample = 0; sample < samples; ++sample) {
    const std::size_t bit = random() % (bytes.size() * 8);
    std::string changed = bytes;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    for (const bool positioned : {true, false}) {
      if (!positioned && sample % 40 != 0) continue;
      Read read = ReadBack(changed, positioned);
      EXPECT_TRUE(EqualToOriginals(read)) << "bit " << bit;
      // A stream that cannot be positioned is checked at the trailer, which a smaller model count never reaches.
      if (read.messages.empty() && (positioned || read.count == 1)) ++unnoticed;
      Delete(read);
    }
  }
  EXPECT_EQ(unnoticed, 0) << "of " << samples << " sampled bits";
}

TEST_F(BinaryFileExtensions, ACompressedFileCutAtEvery64thOrChangedFailsCleanly) {
  const std::vector<std::string> files = WriteEach({{true, false, 3}, {true, true, 3}}, 400);
  for (const bool trailer : {false, true}) {
    SCOPED_TRACE(trailer ? "with trailer" : "without trailer");
    const std::string& bytes = files[trailer ? 1 : 0];
    for (int cut = 0; cut < 64; ++cut) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << "/64");
      Read read = ReadBack(bytes.substr(0, bytes.size() * static_cast<std::size_t>(cut) / 64));
      EXPECT_EQ(read.count, 0);
      EXPECT_FALSE(read.messages.empty());
      Delete(read);
    }
    std::mt19937 random(5);
    int noticed = 0;
    for (int trial = 0; trial < 60; ++trial) {
      std::string changed = bytes;
      const std::size_t at = random() % changed.size();
      changed[at] = static_cast<char>(changed[at] ^ static_cast<char>(1 + random() % 255));
      Read read = ReadBack(changed);
      EXPECT_TRUE(EqualToOriginals(read)) << "byte " << at;
      if (!read.messages.empty()) ++noticed;
      Delete(read);
    }
    EXPECT_EQ(noticed, 60);
  }
}

TEST_F(BinaryFileExtensions, TwoFilesWithTrailersInOneStreamReadEachWithItsOwn) {
  const std::vector<std::string> files = WriteEach({{true, true, 0}, {false, true, 0}}, 25);
  // The first file's read finds the second file's trailer at the end of the stream: it is not the first's.
  Read first = ReadBack(files[0] + files[1]);
  EXPECT_EQ(first.count, 2);
  EXPECT_EQ(first.messages, std::vector<std::string>{});
  EXPECT_TRUE(EqualToOriginals(first));
  Delete(first);
  // A changed record of the first file is still refused, by the trailer that follows it.
  const std::vector<ZemFileRecord> records = WalkFile(files[0]);
  std::string changed = files[0] + files[1];
  changed[records[1].contentOffset + 50] ^= 0x20;
  Read damaged = ReadBack(changed);
  EXPECT_EQ(damaged.count, 1);
  ASSERT_GE(damaged.messages.size(), 2u);
  EXPECT_EQ(damaged.messages.end()[-2], "ZemSDMBinary : record 2 (model first) does not match the file's integrity trailer");
  Delete(damaged);

  // A file written over a longer one in a stream that held it, with or without a trailer of its own: the old
  // file's tail, trailer included, is only bytes after the last record.
  const std::vector<std::string> longer = WriteEach({{true, true, 0}}, 60);
  const std::vector<std::string> shorter = WriteEach({{true, true, 0}, {true, false, 0}}, 25);
  for (const std::string& written : shorter) {
    ASSERT_LT(written.size(), longer[0].size());
    Read over = ReadBack(written + longer[0].substr(written.size()));
    EXPECT_EQ(over.count, 2);
    EXPECT_EQ(over.messages, std::vector<std::string>{});
    EXPECT_TRUE(EqualToOriginals(over));
    Delete(over);
  }
}

TEST_F(BinaryFileExtensions, ACompressedFileClaimingAHugeSizeIsRefusedWithItsReason) {
  // A zstd frame whose window would be 2^60 bytes.
  const std::string frame = std::string("\x28\xB5\x2F\xFD\xE0", 5) + std::string("\0\0\0\0\0\0\0\x10", 8);
  Read read = ReadBack(frame);
  EXPECT_EQ(read.count, 0);
  EXPECT_EQ(read.messages, (std::vector<std::string>{
                               "ZemSDMBinary : Header reading failed",
                               "ZemSDMBinary : compressed file unreadable (zstd: Frame requires too much memory for "
                               "decoding)"}));
}

TEST_F(BinaryFileExtensions, ADamagedRecordIsRefusedWithItsNumberAndTheOthersReadBack) {
  const std::string bytes = WriteOne({true, true, 0}, 30);
  const std::vector<ZemFileRecord> records = WalkFile(bytes);
  ASSERT_EQ(records.size(), 3u);  // the schema, "first", "second"
  std::string changed = bytes;
  changed[records[2].contentOffset + 100] ^= 0x10;
  for (const bool positioned : {true, false}) {
    SCOPED_TRACE(positioned ? "positioned" : "not positioned");
    Read read = ReadBack(changed, positioned);
    ASSERT_EQ(read.count, 1);
    EXPECT_EQ(read.models[0]->Name().View(), "first");
    EXPECT_TRUE(EqualToOriginals(read));
    // A stream that cannot be positioned restores the model first, which may fail too.
    ASSERT_GE(read.messages.size(), 2u);
    EXPECT_EQ(read.messages.end()[-2],
              "ZemSDMBinary : record 3 (model second) does not match the file's integrity trailer");
    EXPECT_EQ(read.messages.back(), "Models partially processed");
    if (positioned) {
      EXPECT_EQ(read.messages.size(), 2u);
    }
    Delete(read);
  }
  // A changed schema record gives no model, whether it is found before the schema is rebuilt or after.
  std::string schemaChanged = bytes;
  schemaChanged[records[0].contentOffset + records[0].contentLength / 2] ^= 0x04;
  for (const bool positioned : {true, false}) {
    SCOPED_TRACE(positioned ? "positioned" : "not positioned");
    Read read = ReadBack(schemaChanged, positioned);
    EXPECT_EQ(read.count, 0);
    const std::string message = "ZemSDMBinary : record 1 (schema " + std::string(kZemFixtureSchemaName) +
                                ") does not match the file's integrity trailer";
    EXPECT_NE(std::find(read.messages.begin(), read.messages.end(), message), read.messages.end());
    Delete(read);
  }
  // A changed trailer is reported and not used: the records read as they are.
  std::string trailerChanged = bytes;
  trailerChanged[bytes.size() - 20] ^= 0x01;
  Read read = ReadBack(trailerChanged);
  EXPECT_EQ(read.count, 2);
  EXPECT_EQ(read.messages, std::vector<std::string>{"ZemSDMBinary : integrity trailer damaged; the records are not checked"});
  Delete(read);
}

}  // namespace
