// ListRecords tells which extensions a file uses: the roll area version of each model record (4 with typed select
// values), whether the file is compressed, and whether an integrity trailer follows the last record, whole or
// damaged; through a stream that can be positioned and one that cannot.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "binaryfile_util.h"

namespace {

using Trailer = ZemSDMBinaryFileFacts::Trailer;

class BinaryFileListFacts : public ZemBinaryFileTest {
 protected:
  BinaryFileListFacts() : ZemBinaryFileTest("ZEM_LIST_FACTS") {}

  // Writes the models in models_ with their schema, with the options set before the write. A
  // compression of 0 leaves the file uncompressed.
  std::string Write(bool typed, bool trailer, int compression) {
    std::stringstream stream;
    ZemSDMBinary file(stream);
    file.TypedSelectValues(typed);
    file.IntegrityTrailer(trailer);
    file.Compression(compression);
    for (SdaiModel* model : models_) {
      SdaiModel* added = model;
      file.Add(added);
    }
    // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing.
    EXPECT_EQ(file.WriteWithSchema(), 0);
    return stream.str();
  }

  struct Listed {
    // Stays -1 unless ListRecords has answered, so a listing that never ran cannot pass for a good
    // one.
    int result = -1;
    std::vector<ZemSDMBinaryRecord> records;
    ZemSDMBinaryFileFacts facts;
  };
  static Listed List(const std::string& bytes, bool positioned) {
    std::stringstream stream(bytes);
    // Reads through the buffer of the stream above, which has to outlive it. The bytes are the
    // same, and only positioning is taken away.
    ZemUnseekableBuffer pipe(stream.rdbuf());
    std::iostream unpositioned(&pipe);
    ZemSDMBinary file(positioned ? static_cast<std::iostream&>(stream) : unpositioned);
    Listed listed;
    listed.result = file.ListRecords(listed.records, listed.facts);
    return listed;
  }

  // Has to be filled by the test before it calls Write.
  std::vector<SdaiModel*> models_;
};

TEST_F(BinaryFileListFacts, EachExtensionIsToldFromTheBytes) {
  models_ = {Make("one", 41, 30), Make("two", 42, 20)};
  struct Case {
    const char* label;
    bool typed;
    bool trailer;
    int compression;
    int rollVersion;
  };
  // The roll version follows the typed flag alone: a trailer or compression leaves it at 3, and
  // all three together give 4.
  const Case cases[] = {{"base format", false, false, 0, 3},
                        {"typed select values", true, false, 0, 4},
                        {"trailer", false, true, 0, 3},
                        {"compressed", false, false, 3, 3},
                        {"all three", true, true, 3, 4}};
  for (const Case& each : cases) {
    const std::string bytes = Write(each.typed, each.trailer, each.compression);
    for (const bool positioned : {true, false}) {
      SCOPED_TRACE(std::string(each.label) + (positioned ? "" : ", a stream that cannot be positioned"));
      const Listed listed = List(bytes, positioned);
      ASSERT_EQ(listed.result, 0);
      ASSERT_EQ(listed.records.size(), 3u);  // the schema record and two models
      // A schema record has no roll area, so its version is 0.
      EXPECT_EQ(listed.records[0].rollFormatVersion, 0);
      EXPECT_EQ(listed.records[1].rollFormatVersion, each.rollVersion);
      EXPECT_EQ(listed.records[2].rollFormatVersion, each.rollVersion);
      EXPECT_EQ(listed.facts.compressed, each.compression > 0);
      EXPECT_EQ(listed.facts.trailer, each.trailer ? Trailer::kPresent : Trailer::kNone);
    }
  }
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
}

TEST_F(BinaryFileListFacts, ADamagedOrCutTrailerIsToldAndBytesThatOpenNoTrailerAreNone) {
  models_ = {Make("one", 43, 25)};
  const std::string withTrailer = Write(false, true, 0);
  const std::string base = Write(false, false, 0);
  ASSERT_GT(withTrailer.size(), base.size());
  // The two files hold the same models and differ only by the trailer, so the trailer starts where
  // the base file ends.
  const std::size_t trailerAt = base.size();
  std::string changedHash = withTrailer;
  // One flipped bit in the hash. The copy below does the same to the record count at byte 12,
  // leaving the records themselves intact.
  changedHash[trailerAt + 20] ^= 0x01;
  std::string otherCount = withTrailer;
  otherCount[trailerAt + 12] ^= 0x01;
  const struct {
    const char* label;
    std::string bytes;
    Trailer expected;
  } cases[] = {
      {"a changed hash", changedHash, Trailer::kDamaged},
      {"another record count", otherCount, Trailer::kDamaged},
      {"cut inside", withTrailer.substr(0, withTrailer.size() - 5), Trailer::kDamaged},
      {"other bytes after the last record", base + std::string(64, 'x'), Trailer::kNone},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    const Listed listed = List(each.bytes, true);
    // A bad trailer does not fail the listing: the result is still 0 and both records are told.
    // Only the trailer fact shows the damage, so a caller has to look at it.
    EXPECT_EQ(listed.result, 0);
    EXPECT_EQ(listed.records.size(), 2u);
    EXPECT_EQ(listed.facts.trailer, each.expected);
  }
}

}  // namespace
