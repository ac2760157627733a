// The bytes of a binary model file: the general header and the record headers of each record kind, and what a
// reader does with every header, length and payload it must refuse.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SdaiDictionary.h"
#include "ZemSDMBinaryFormat.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "binaryfile_util.h"

// Reaches the record header arithmetic of the file object.
class ZemSDMBinaryTestPeer {
 public:
  // The caller gives only the kind, the three lengths and the two numbers. The two sums, the
  // marker 191 and the zero in word 3 come from the header object itself, so a test that compares
  // all ten words also checks what the header fills in on its own.
  static std::array<std::int32_t, 10> RecordWords(std::int32_t kind, std::int32_t schemaNameLength,
                                                  std::int32_t repositoryNameLength, std::int32_t payloadLength,
                                                  std::int32_t first, std::int32_t second) {
    ZemSDMBinary::ModelHeader header;
    header.kind = kind;
    header.schemaNameLength = schemaNameLength;
    header.repositoryNameLength = repositoryNameLength;
    header.payloadLength = payloadLength;
    header.firstNumber = first;
    header.secondNumber = second;
    // Must follow the assignments above, because the sums are taken from the kind and the lengths.
    // Called earlier, it would add up values that are not yet set.
    header.ComputeLengths();
    return header.Words();
  }
};

namespace {

using Words = std::array<std::int32_t, 10>;

// The kind is added as a plain number. For a model it is the length of the model name: 40 + 2 + 1
// + 1 = 44, and 44 + 100 = 144. For a schema record it is negative and lowers the sum: 40 - 2 + 1
// = 39, although header and name take 41 bytes. A reader therefore cannot use these sums as byte
// distances for schema records.
TEST(BinaryFileLayout, RecordHeadersAddTheRecordKindIntoTheirLengths) {
  EXPECT_EQ(ZemSDMBinaryTestPeer::RecordWords(2, 1, 1, 100, 7, 9), (Words{144, 44, 191, 0, 2, 1, 1, 100, 7, 9}));
  EXPECT_EQ(ZemSDMBinaryTestPeer::RecordWords(-2, 1, 0, 0, 5, 6), (Words{39, 39, 191, 0, -2, 1, 0, 0, 5, 6}));
  EXPECT_EQ(ZemSDMBinaryTestPeer::RecordWords(-1, 4, 0, 5, 3, 2), (Words{48, 43, 191, 0, -1, 4, 0, 5, 3, 2}));
}

class BinaryFileBytes : public ZemBinaryFileTest {
 protected:
  // The variable belongs to the whole process. Clearing it here also covers a test that an ASSERT
  // ended early, so that the next test writes the dictionary form again.
  void TearDown() override {
    unsetenv("SAVEV1");
    ZemBinaryFileTest::TearDown();
  }
};

TEST_F(BinaryFileBytes, AModelRecordHoldsItsNamesThenItsRollAreaAfterAHeaderOfTheirLengths) {
  SdaiModel* model = Make("mm", 3, 25);
  ASSERT_NE(model, nullptr);
  // Version 4 differs from the 1 that the fixture schema otherwise has, so word 8 shows that the
  // version is taken from the schema at the time of writing. The version goes back to 1 before the
  // first check on the result, because the dictionary is shared and a failed ASSERT would leave it
  // at 4.
  SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kZemFixtureSchemaName)->SetVersion(4);
  const ZemWrittenFile written = WriteModels({model});
  SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kZemFixtureSchemaName)->SetVersion(1);
  ASSERT_EQ(written.result, 0);
  const std::string& bytes = written.bytes;
  // The general header is four words: the byte order mark, the format version, the header's own
  // length of 16 bytes and the number of models.
  EXPECT_EQ(LoadWord(bytes, 0, false), 1) << "written on a little-endian host";
  EXPECT_EQ(LoadWord(bytes, 4, false), 1);
  EXPECT_EQ(LoadWord(bytes, 8, false), 16);
  EXPECT_EQ(LoadWord(bytes, 12, false), 1);

  const ZemTestBytes rolled = RollModel(model);
  const std::int32_t payload = static_cast<std::int32_t>(rolled.size());
  const std::string schema = kZemFixtureSchemaName;
  const std::int32_t schemaLength = static_cast<std::int32_t>(schema.size());
  // 40 bytes of record header, 2 for the model name "mm", the schema name, and 1 for the
  // repository name "R".
  const std::int32_t names = 40 + 2 + schemaLength + 1;
  // Holds the helper against sums worked out by hand first, so that the loop below may use it as
  // the expected value for the bytes in the file.
  EXPECT_EQ(ZemSDMBinaryTestPeer::RecordWords(2, schemaLength, 1, payload, 4, 1),
            (Words{names + payload, names, 191, 0, 2, schemaLength, 1, payload, 4, 1}));
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(16 + names + payload)) << "nothing follows the last record";
  // The record header starts straight after the 16 bytes of the general header, so word 7, the
  // payload length, is read at 16 + 28 = 44.
  for (std::size_t word = 0; word < 10; ++word) {
    EXPECT_EQ(LoadWord(bytes, 16 + 4 * word, false),
              ZemSDMBinaryTestPeer::RecordWords(2, schemaLength, 1, payload, 4, 1)[word])
        << "word " << word;
  }
  // 56 is 16 + 40, the first byte after both headers. The names stand one after the other without
  // separator or terminator, so only the lengths in the header tell where one ends.
  EXPECT_EQ(bytes.substr(56, static_cast<std::size_t>(names - 40)), "mm" + schema + "R");
  // The payload is the model's roll area: the same size and header as rolling it directly.
  EXPECT_EQ(bytes.substr(16 + static_cast<std::size_t>(names), 8), std::string(rolled.begin(), rolled.begin() + 8));
}

// Writes the same model twice, once per schema form, and compares each schema record with what the
// matching saver produces directly from the schema.
TEST_F(BinaryFileBytes, SchemaRecordsOfBothFormsCarryTheirCountsAndContent) {
  SdaiModel* model = Make("m", 4, 10);
  ASSERT_NE(model, nullptr);
  const SdaiSchema* schema = model->Underlying_schema();
  const std::int32_t nameLength = static_cast<std::int32_t>(schema->Name().View().size());

  const ZemWrittenFile dictionaryForm = WriteModels({model}, true);
  std::vector<ZemFileRecord> records = WalkFile(dictionaryForm.bytes);
  ASSERT_EQ(records.size(), 2u);
  const std::int32_t entities = static_cast<std::int32_t>(schema->Entities().size());
  const std::int32_t types = static_cast<std::int32_t>(schema->DefinedTypes().size());
  // The payload length of a dictionary-form record is 0 although content follows. The last two
  // words hold the numbers of entities and defined types, and the end of the content has to be
  // found from the content itself.
  EXPECT_EQ(records[0].words, ZemSDMBinaryTestPeer::RecordWords(-2, nameLength, 0, 0, entities, types));
  std::ostringstream stream;
  ZemSDMBinDico dictionary;
  ASSERT_EQ(dictionary.Save(const_cast<SdaiSchema*>(schema), stream), 0);
  EXPECT_EQ(dictionaryForm.bytes.substr(records[0].contentOffset, records[0].contentLength), stream.str());

  // While SAVEV1 is set the writer stores schemas as text lines, under kind -1 instead of -2.
  setenv("SAVEV1", "1", 1);
  const ZemWrittenFile textForm = WriteModels({model}, true);
  records = WalkFile(textForm.bytes);
  ASSERT_EQ(records.size(), 2u);
  ZemSdaiSaveSch saver;
  ASSERT_EQ(saver.SaveSchema(*schema), 0);
  const std::int32_t creation = saver.CreationLines().Size();
  const std::int32_t update = saver.UpdateLines().Size();
  // In the text form the payload length counts lines, not bytes: 10 creation lines and 5 update
  // lines would give 15, followed by 10 and 5 as the two numbers.
  EXPECT_EQ(records[0].words, ZemSDMBinaryTestPeer::RecordWords(-1, nameLength, 0, creation + update, creation, update));
  std::string lines;
  // The creation lines come before the update lines, each closed by a newline. The lists are
  // indexed from 1 up to and including Size().
  for (const ZemListValZemUnicodeString* list : {&saver.CreationLines(), &saver.UpdateLines()}) {
    for (int line = 1; line <= list->Size(); ++line) lines.append((*list)[line].View()).push_back('\n');
  }
  EXPECT_EQ(textForm.bytes.substr(records[0].contentOffset, records[0].contentLength), lines);
  // The model records are the same whichever form the schema took.
  EXPECT_EQ(textForm.bytes.substr(records[1].headerOffset),
            dictionaryForm.bytes.substr(WalkFile(dictionaryForm.bytes)[1].headerOffset));
}

// One way of damaging a file of two models, and what a reader must raise for it.
struct Damage {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits only.
  const char* name;
  // Changes the bytes in place. The records describe the undamaged file, so their offsets are
  // right only as long as no earlier edit has moved anything.
  std::function<void(std::string&, const std::vector<ZemFileRecord>&)> apply;
  // The complete list expected, in the order raised. An empty list means that the file is accepted
  // without a message.
  std::vector<std::string> messages;
  // The number of models that the read hands over (0: none, the result is null).
  int restored;
  // The number of models in the file object's set afterwards: a failed read keeps those it restored.
  int inSet;
};

// Overwrites one word and leaves the sums alone. Changing word 0, 1 or a length this way makes the
// header contradict itself, which is a different damage from the one SetLength makes.
void SetRecordWord(std::string& bytes, const ZemFileRecord& record, std::size_t word, std::int32_t value) {
  StoreWord(bytes, record.headerOffset + 4 * word, value, false);
}
// Sets a length word and keeps the two sums of the record header in agreement, so that only the length is wrong.
void SetLength(std::string& bytes, const ZemFileRecord& record, std::size_t word, std::int32_t value) {
  Words words = record.words;
  words[word] = value;
  // Same arithmetic as ComputeLengths, in 32-bit signed numbers. The huge lengths in the table are
  // chosen to stay within them: 0x7FFF0000 leaves 65535 for the header, the other names and the
  // payload, and 0x7FFFFF00 leaves 255 for the header and the names.
  words[1] = 40 + words[4] + words[5] + words[6];
  words[0] = words[1] + words[7];
  for (std::size_t index = 0; index < 10; ++index) SetRecordWord(bytes, record, index, words[index]);
}

// In the edits, r[0] and r[1] are the records of the two models. A damage that stops the read
// gives 0 restored models, while the set keeps 1 if the first record was still good. An old
// version or a damaged payload costs only its own model: the read goes on and hands over the other
// one, hence 1 and 1.
const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"Empty", [](std::string& b, const auto&) { b.clear(); }, {"ZemSDMBinary : Header reading failed"}, 0, 0},
      {"GeneralHeaderCut", [](std::string& b, const auto&) { b.resize(15); }, {"ZemSDMBinary : Header reading failed"},
       0, 0},
      {"FormatVersion2", [](std::string& b, const auto&) { StoreWord(b, 4, 2, false); },
       {" Incompatible Version of ZemSDMBinary"}, 0, 0},
      {"HeaderLength20", [](std::string& b, const auto&) { StoreWord(b, 8, 20, false); },
       {" Incompatible Version of ZemSDMBinary"}, 0, 0},
      {"ByteOrderWord7", [](std::string& b, const auto&) { StoreWord(b, 0, 7, false); },
       {" Incompatible Version of ZemSDMBinary"}, 0, 0},
      {"NoModel", [](std::string& b, const auto&) { StoreWord(b, 12, 0, false); },
       {"ZemSDMBinary : file is invalid (no model stored)"}, 0, 0},
      {"NegativeModelCount", [](std::string& b, const auto&) { StoreWord(b, 12, -3, false); },
       {"ZemSDMBinary : file is invalid (no model stored)"}, 0, 0},
      {"RecordHeaderCut", [](std::string& b, const auto& r) { b.resize(r[1].headerOffset + 39); },
       {"ZemSDMBinary : Reading failed with model header", "Model reading failed"}, 0, 1},
      {"Marker190", [](std::string& b, const auto& r) { SetRecordWord(b, r[1], 2, 190); },
       {"Model Header Binary file is invalid"}, 0, 1},
      {"TotalLengthOneMore", [](std::string& b, const auto& r) { SetRecordWord(b, r[0], 0, r[0].words[0] + 1); },
       {"Length Binary file is invalid in model"}, 0, 0},
      {"NegativeSchemaNameLength", [](std::string& b, const auto& r) { SetLength(b, r[0], 5, -4); },
       {"Length Binary file is invalid in model"}, 0, 0},
      {"NegativeRepositoryNameLength", [](std::string& b, const auto& r) { SetLength(b, r[1], 6, -1); },
       {"Length Binary file is invalid in model"}, 0, 1},
      {"EmptyPayload", [](std::string& b, const auto& r) { SetLength(b, r[0], 7, 0); },
       {"Length Binary file is invalid in model"}, 0, 0},
      {"NameBeyondTheFile", [](std::string& b, const auto& r) { SetLength(b, r[1], 5, 0x7FFF0000); },
       {"ZemSDMBinary : Reading failed with model header", "Model reading failed"}, 0, 1},
      {"PayloadBeyondTheFile", [](std::string& b, const auto& r) { SetLength(b, r[1], 7, 0x7FFFFF00); },
       {"Model reading failed"}, 0, 1},
      {"PayloadCut", [](std::string& b, const auto& r) { b.resize(r[1].contentOffset + r[1].contentLength - 1); },
       {"Model reading failed"}, 0, 1},
      {"RecordKindMinus3", [](std::string& b, const auto& r) { SetLength(b, r[0], 4, -3); },
       {"Schema restoration failed"}, 0, 0},
      {"PersistentFlag", [](std::string& b, const auto& r) { SetRecordWord(b, r[1], 3, 1); },
       {"Persistant Repository not Available"}, 0, 1},
      {"VersionBelowTheRuntimes", [](std::string& b, const auto& r) { SetRecordWord(b, r[1], 8, 0); },
       {"Imcompatible Version ", "Models partially processed"}, 1, 1},
      {"PayloadDamaged", [](std::string& b, const auto& r) { b[r[0].contentOffset] = 'X'; },
       {"Transfer from Binary to SDM failed", "Models partially processed"}, 1, 1},
      {"ExtraBytesAfterTheLastRecord", [](std::string& b, const auto&) { b.append("trailing bytes"); }, {}, 2, 2},
  };
  return damages;
}

// The parameter comes in through WithParamInterface because BinaryFileBytes already brings the
// test base class. TestWithParam would add a second one.
class BinaryFileDamage : public BinaryFileBytes, public ::testing::WithParamInterface<Damage> {};

TEST_P(BinaryFileDamage, IsRefusedWithItsMessagesWhetherTheStreamCanSeekOrNot) {
  const Damage& damage = GetParam();
  SdaiModel* first = Make("first", 21, 15);
  SdaiModel* second = Make("second", 22, 15);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  const ZemWrittenFile written = WriteModels({first, second});
  // The models go away before the read, so that the repository holds only what the reader
  // restores. The loop empties it again for the same reason before the second stream is tried.
  repository_->DeleteModel(first);
  repository_->DeleteModel(second);
  std::string bytes = written.bytes;
  // The records are taken from the intact bytes, since a damaged file could not be walked
  // reliably.
  damage.apply(bytes, WalkFile(written.bytes));

  for (const bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable stream" : "stream that cannot seek");
    std::stringstream stream(bytes);
    // Wraps the buffer of the stream above and does not copy the bytes. The declaration order
    // matters: the file object goes first on destruction, then the wrapping stream, then the
    // buffers it reads from.
    ZemUnseekableBuffer unseekable(stream.rdbuf());
    std::iostream unseekableStream(&unseekable);
    ZemSDMBinary file(seekable ? static_cast<std::iostream&>(stream) : unseekableStream);
    ZemReadModels restored(file.Read());
    EXPECT_EQ(FileMessages(), damage.messages);
    EXPECT_EQ(restored.Count(), damage.restored);
    // A read that restores nothing must give a null result and not an empty set.
    EXPECT_EQ(restored.get() == nullptr, damage.restored == 0);
    EXPECT_EQ(file.Models()->GetMemberCount(), damage.inSet);
    while (!repository_->Models().empty()) repository_->DeleteModel(repository_->Models().back());
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, BinaryFileDamage, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& damage) { return damage.param.name; });

}  // namespace

namespace {

// A text-form schema record of the fixture schema whose lines are edited by `edit`, followed by its model record.
class BinaryFileTextSchema : public BinaryFileBytes {
 protected:
  // Writes a text-form file, takes its schema record apart into lines, lets the caller change
  // lines and header words, and puts the file together again. Words 7 and 0 are recomputed after
  // the edit, so changes to them are lost. Word 1 is kept, so the schema name must keep its
  // length.
  std::string EditedFile(const std::function<void(std::vector<std::string>&, ZemFileRecord&)>& edit,
                         bool keepModelRecord = true) {
    setenv("SAVEV1", "", 1);
    SdaiModel* model = Make("m", 31, 12);
    const std::string bytes = WriteModels({model}, true).bytes;
    unsetenv("SAVEV1");
    repository_->DeleteModel(model);
    std::vector<ZemFileRecord> records = WalkFile(bytes);
    ZemFileRecord& schema = records[0];
    std::vector<std::string> lines;
    std::istringstream content(bytes.substr(schema.contentOffset, schema.contentLength));
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    edit(lines, schema);
    std::string edited = bytes.substr(0, schema.headerOffset);
    // The count comes from the two numbers in the header and not from the lines at hand. This lets
    // a caller claim more lines than the record holds.
    const std::int32_t count = schema.words[8] + schema.words[9];
    schema.words[7] = count;
    schema.words[0] = schema.words[1] + count;
    for (std::int32_t word : schema.words) edited.append(reinterpret_cast<const char*>(&word), 4);
    edited += schema.schemaName;
    // getline took the newlines off, so each line gets its own back.
    for (const std::string& line : lines) edited += line + "\n";
    return keepModelRecord ? edited + bytes.substr(records[1].headerOffset) : edited;
  }
};

TEST_F(BinaryFileTextSchema, LinesThatCannotBeReadStopTheReadWithTheirNumberOnStandardError) {
  std::int32_t updateLines = 0;
  const std::string longLine = EditedFile([](std::vector<std::string>& lines, ZemFileRecord&) {
    // The second creation line. The reader numbers lines from 1, hence "crt 2" in the expected
    // text.
    lines[1] = std::string(1000, 'x');
  });
  // Two update lines more than the record holds, and nothing after it: the input ends in the update lines.
  const std::string cutShort = EditedFile(
      [&](std::vector<std::string>&, ZemFileRecord& record) {
        // Kept before the count is raised, because the first missing line is the one after the
        // real ones: with 5 lines and 7 claimed, the read stops at 6. The edit runs inside
        // EditedFile, so the number is ready when the cases are built.
        updateLines = record.words[9];
        record.words[9] += 2;
      },
      false);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {longLine, "ZemSDMBinary::ReadSchema Impossible to read crt 2\n"},
      {cutShort, "ZemSDMBinary::ReadSchema Impossible to read upd " + std::to_string(updateLines + 1) + "\n"}};
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(expected);
    // The line number goes to standard error only, while the raised message just says that the
    // schema failed. The capture is therefore opened before the read and closed before anything
    // else is checked.
    testing::internal::CaptureStderr();
    ZemReadModels restored(ReadBytes(bytes));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(restored.get(), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"Schema restoration failed"});
  }
}

TEST_F(BinaryFileTextSchema, ARecordWithoutLinesReadsNoLineAndTheReadGoesOn) {
  const std::string bytes = EditedFile([](std::vector<std::string>& lines, ZemFileRecord& record) {
    lines.clear();
    // With both numbers 0 the payload length is 0 too, and the model record starts right behind
    // the schema name. Reading even one line here would swallow the start of that record.
    record.words[8] = 0;
    record.words[9] = 0;
  });
  ZemScopedModel reference;
  // Same seed and size as the model "m" in EditedFile, so the restored model must equal this one.
  ASSERT_TRUE(FillRandomModel(reference.get(), 31, 12));
  ZemReadModels restored(ReadBytes(bytes));
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
  ASSERT_EQ(restored.Count(), 1);
  EXPECT_TRUE(ModelsEqual(*reference, *restored[1]));
}

TEST_F(BinaryFileBytes, EachWriteWithSchemaCallWritesEachSchemaOnceAheadOfItsFirstModel) {
  std::stringstream stream;
  ZemSDMBinary file(stream);
  SdaiModel* first = Make("one", 41, 5);
  SdaiModel* second = Make("two", 42, 5);
  ASSERT_EQ(file.Add(first), 0);
  ASSERT_EQ(file.Add(second), 0);
  ASSERT_EQ(file.WriteWithSchema(), 0);
  // The second call appends a complete file to the stream, so the size after the first call is
  // where the two are split.
  const std::size_t firstFile = stream.str().size();
  ASSERT_EQ(file.WriteWithSchema(), 0);
  const std::string bytes = stream.str();
  for (const std::string& one : {bytes.substr(0, firstFile), bytes.substr(firstFile)}) {
    std::vector<std::int32_t> kinds;
    for (const ZemFileRecord& record : WalkFile(one)) kinds.push_back(record.Kind());
    // One schema record although two models share the schema, then two model records whose kind is
    // 3, the length of "one" and of "two". The second file repeats the schema: what has been
    // written is remembered per call, not per file object.
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{-2, 3, 3}));
  }
}

}  // namespace
