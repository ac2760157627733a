// Looking into binary model files without restoring them, restoring the models of one schema, and masks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZemTestCompare.h"
#include "ZemTestHttpServer.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "binaryfile_util.h"
#include "dico_test_util.h"

namespace {

namespace fs = std::filesystem;

// A null set gives an empty list, so a failed query shows up as a mismatch of names and not as a
// crash.
std::vector<std::string> Names(const SdaiSetClassOfSdaiString* set) {
  std::vector<std::string> names;
  if (set != nullptr) {
    for (const SdaiString& name : set->Members()) names.emplace_back(name.View());
  }
  return names;
}

// The mask's schema: SchemaMask with the entity SchemaRef (Name : STRING).
void BuildMaskSchema() {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  // The dictionary outlives the single test, so every SetUp after the first finds the schema and
  // has nothing to build.
  if (dictionary->GetSchemaDefinition("SchemaMask") != nullptr) return;
  SdaiSchema* schema = SdaiSchema::Create("SchemaMask");
  {
    SDMDicoBuild build(schema);
    SdaiEntity* reference = build.CreateEntity(schema, "SchemaRef", nullptr);
    build.CreateAttr(reference, "Name", build.CreateSimpleType(SDMDicoBuild::String, -1, 0), 0);
    // The schema is made ready while the builder still exists, and joins the dictionary only after
    // the builder's scope has closed.
    ASSERT_EQ(build.MakeSchemaReady(schema), 0);
  }
  // Adding to the dictionary needs it unlocked. The lock state is tied to this object, which lasts
  // to the end of the function.
  ZemSdaiDictionaryUnlock unlock;
  ASSERT_EQ(dictionary->Add(schema), 0);
}

class BinaryFileQueries : public ZemBinaryFileTest {
 protected:
  BinaryFileQueries() : ZemBinaryFileTest("QUERIES") {}
  void SetUp() override {
    ZemBinaryFileTest::SetUp();
    ASSERT_NE(BuildFixtureSchema("ZEM_QUERY_B"), nullptr);
    BuildMaskSchema();
    // Drops whatever building the schemas raised, so that FileMessages gives a test only the
    // messages of its own file calls.
    ZemSdaiClearRaiseLog();
  }
  // a (fixture), b (B), c (fixture), deleted again once written.
  std::string ThreeModels(bool withSchema) {
    const std::string bytes =
        WriteModels({Make("a", kZemFixtureSchemaName, 1, 30), Make("b", "ZEM_QUERY_B", 2, 30),
                     Make("c", kZemFixtureSchemaName, 3, 30)},
                    withSchema)
            .bytes;
    // Without this the repository would still hold a, b and c, and the checks that nothing or only
    // some models were restored would mean nothing.
    DeleteModels();
    return bytes;
  }
};

TEST_F(BinaryFileQueries, ListNamesWithoutRestoringAndAddToTheSameSetsOnEveryCall) {
  for (const bool withSchema : {false, true}) {
    SCOPED_TRACE(withSchema ? "with schema records" : "without schema records");
    std::stringstream stream(ThreeModels(withSchema));
    ZemSDMBinary file(stream);
    SdaiSetClassOfSdaiString* models = file.ReadModelName();
    EXPECT_EQ(Names(models), (std::vector<std::string>{"a", "b", "c"}));
    // ReadModelName starts where the stream stands, which is the end after the first call.
    // ReadSchemaName below needs no such step, as it goes back to the first file itself.
    stream.seekg(0);
    EXPECT_EQ(file.ReadModelName(), models) << "the same set, the names added again";
    EXPECT_EQ(Names(models), (std::vector<std::string>{"a", "b", "c"}));
    SdaiSetClassOfSdaiString* schemas = file.ReadSchemaName();
    // Three models but two names: a set holds the schema shared by a and c once.
    EXPECT_EQ(Names(schemas), (std::vector<std::string>{kZemFixtureSchemaName, "ZEM_QUERY_B"}));
    EXPECT_EQ(FileMessages(), std::vector<std::string>{});
    EXPECT_TRUE(repository_->Models().empty()) << "nothing is restored";
    // The sets are the caller's.
    delete models;
    delete schemas;
  }
}

TEST_F(BinaryFileQueries, TestSchemaNameStopsAtTheFirstRecordOfTheSchema) {
  std::string bytes = ThreeModels(false);
  const std::vector<ZemFileRecord> records = WalkFile(bytes);
  // The third record is never read: garbage there changes nothing.
  for (std::size_t at = records[2].headerOffset; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7);
  std::stringstream stream(bytes);
  ZemSDMBinary file(stream);
  // Values that no record holds, so that the checks below prove both were written.
  int version = -5;
  int release = -5;
  // 0 means found. Version and release are words 8 and 9 of the first record with that schema,
  // here the second record.
  EXPECT_EQ(file.TestSchemaName(SdaiString("ZEM_QUERY_B"), version, release), 0);
  EXPECT_EQ(version, records[1].words[8]);
  EXPECT_EQ(release, records[1].words[9]);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});

  std::stringstream whole(ThreeModels(false));
  ZemSDMBinary intact(whole);
  // -1 means that the whole file was walked without a match. Version and release are set back to 0
  // and do not keep the values of the earlier call.
  EXPECT_EQ(intact.TestSchemaName(SdaiString("ZEM_NOT_THERE"), version, release), -1);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(release, 0);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});
}

TEST_F(BinaryFileQueries, AWalkThatFailsPartWayGivesNoAnswerThatLooksWhole) {
  std::string bytes = ThreeModels(false);
  const std::vector<ZemFileRecord> records = WalkFile(bytes);
  StoreWord(bytes, records[2].headerOffset + 8, 190, false);  // the third marker
  std::stringstream stream(bytes);
  ZemSDMBinary file(stream);
  // The names a and b were already read when the third marker failed. The result is still null, so
  // a caller never takes a partial list for the complete one.
  EXPECT_EQ(file.ReadModelName(), nullptr);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"Model Header Binary file is invalid"});
  EXPECT_EQ(file.ReadSchemaName(), nullptr);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"Model Header Binary file is invalid"});
  int version = -1;
  int release = -1;
  stream.seekg(0);
  // A walk that breaks off also returns 0, the same as a match. The version and release of 0 and
  // the raised message are what tell the two apart.
  EXPECT_EQ(file.TestSchemaName(SdaiString("ZEM_NOT_THERE"), version, release), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(release, 0);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"Model Header Binary file is invalid"});
}

TEST_F(BinaryFileQueries, PassOverPayloadsWithoutReadingThem) {
  std::string bytes = ThreeModels(true);
  for (const ZemFileRecord& record : WalkFile(bytes)) {
    // Schema records stay as they are. A dictionary-form record gives no payload length, so the
    // walk has to follow its content to find the next record, and overwritten bytes would lose the
    // way.
    if (record.Kind() < 0) continue;
    for (std::size_t at = 0; at < record.contentLength; ++at) bytes[record.contentOffset + at] = '\x5A';
  }
  // A stream that cannot seek must get past the payloads too, and their bytes must not matter
  // there either.
  for (const bool seekable : {true, false}) {
    std::stringstream stream(bytes);
    ZemUnseekableBuffer unseekable(stream.rdbuf());
    std::iostream unseekableStream(&unseekable);
    ZemSDMBinary file(seekable ? static_cast<std::iostream&>(stream) : unseekableStream);
    const SdaiSetClassOfSdaiString* models = file.ReadModelName();
    EXPECT_EQ(Names(models), (std::vector<std::string>{"a", "b", "c"}));
    delete models;
    EXPECT_EQ(FileMessages(), std::vector<std::string>{});
  }
}

TEST_F(BinaryFileQueries, StreamPositionsOfEachQueryOnAStreamOfTwoFiles) {
  const std::string first = ThreeModels(false);
  const std::string second =
      WriteModels({Make("d", "ZEM_QUERY_B", 4, 10), Make("e", "ZEM_QUERY_B", 5, 10)}, true).bytes;
  DeleteModels();
  std::stringstream stream(first + second);
  ZemSDMBinary file(stream);
  // The first file is skipped by hand, so the query has to answer from the second one alone.
  stream.seekg(static_cast<std::streamoff>(first.size()));
  const SdaiSetClassOfSdaiString* models = file.ReadModelName();
  EXPECT_EQ(Names(models), (std::vector<std::string>{"d", "e"})) << "from where the stream stands";
  // The schema names come from the first file whatever the position.
  const SdaiSetClassOfSdaiString* schemas = file.ReadSchemaName();
  EXPECT_EQ(Names(schemas), (std::vector<std::string>{kZemFixtureSchemaName, "ZEM_QUERY_B"}));
  EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(first.size())) << "the walk ends after the last record";
  int version = 0;
  int release = 0;
  // The walk above left the stream at the start of the second file, so this call searches only
  // there. That file has just ZEM_QUERY_B models, and the search runs through to its end.
  EXPECT_EQ(file.TestSchemaName(SdaiString(kZemFixtureSchemaName), version, release), -1) << "not in the second file";
  EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(first.size() + second.size()));
  // The failed search left the stream at the end, so it is put back before the second file is
  // searched again.
  stream.seekg(static_cast<std::streamoff>(first.size()));
  EXPECT_EQ(file.TestSchemaName(SdaiString("ZEM_QUERY_B"), version, release), 0);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});
  delete models;
  delete schemas;

  // Files with integrity trailers, listed one after the other: a whole walk ends after its file's trailer.
  std::stringstream checked;
  for (const char* name : {"f", "g"}) {
    // A new writer for each name, so the stream receives two separate files and not one file of
    // two models.
    ZemSDMBinary writer(checked);
    writer.IntegrityTrailer(true);
    SdaiModel* model = Make(name, kZemFixtureSchemaName, 6, 10);
    ASSERT_EQ(writer.Add(model), 0);
    ASSERT_EQ(writer.Write(), 0);
  }
  DeleteModels();
  std::vector<std::string> listed;
  // Each pass uses a new reader on the same stream and begins where the last one stopped. If a
  // walk ended before the trailer, the second pass would take trailer bytes for a general header.
  for (int pass = 0; pass < 2; ++pass) {
    ZemSDMBinary reader(checked);
    const SdaiSetClassOfSdaiString* names = reader.ReadModelName();
    for (const std::string& name : Names(names)) listed.push_back(name);
    delete names;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"f", "g"}));
  checked.seekg(0);
  ZemSDMBinary tester(checked);
  EXPECT_EQ(tester.TestSchemaName(SdaiString("ZEM_QUERY_B"), version, release), -1);
  // The two files have the same size, as they differ only in a one-letter name. Half of the whole
  // is therefore the end of the first file, behind its trailer.
  EXPECT_EQ(checked.tellg(), static_cast<std::streamoff>(checked.str().size() / 2));
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});
}

TEST_F(BinaryFileQueries, RefuseAfterAddOrWithoutInputAndOpenUrlsAsFileNames) {
  ZemTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.Serve("/file.zsb", ThreeModels(false));
  const std::string url = server.Url("/file.zsb");
  // The address is taken as the name of a local file, which does not exist.
  ZemSDMBinary fromUrl(url.c_str());
  EXPECT_EQ(fromUrl.ReadModelName(), nullptr);
  EXPECT_EQ(fromUrl.Read_Partially(SdaiString(kZemFixtureSchemaName)), nullptr);
  int version = 0;
  int release = 0;
  EXPECT_EQ(fromUrl.TestSchemaName(SdaiString(kZemFixtureSchemaName), version, release), 0);
  EXPECT_EQ(FileMessages(), std::vector<std::string>(3, " File does not exist"));
  // The server really offers the file, so a count of 0 shows that no request was tried.
  EXPECT_EQ(server.Requests(), 0);

  std::stringstream stream(ThreeModels(false));
  ZemSDMBinary added(stream);
  SdaiModel* model = Make("x", kZemFixtureSchemaName, 6, 3);
  // One added model is enough to make the object a writer: each query below refuses before it
  // reads, though the stream holds a good file.
  ASSERT_EQ(added.Add(model), 0);
  EXPECT_EQ(added.ReadModelName(), nullptr);
  EXPECT_EQ(added.ReadSchemaName(), nullptr);
  // Returns 0 on refusal as well, so the return value alone does not prove that the schema was
  // found.
  EXPECT_EQ(added.TestSchemaName(SdaiString(kZemFixtureSchemaName), version, release), 0);
  EXPECT_EQ(added.Read_Partially(SdaiString(kZemFixtureSchemaName)), nullptr);
  EXPECT_EQ(FileMessages(), std::vector<std::string>(4, " You must have none model before reading"));
}

TEST_F(BinaryFileQueries, ReadPartiallyRestoresOnlyTheModelsOfOneSchema) {
  const std::string bytes = ThreeModels(false);
  ZemScopedModel referenceA;
  ZemScopedModel referenceC;
  // Seeds 1 and 3 with size 30 are those of a and c in ThreeModels, so equal content is expected.
  ASSERT_TRUE(FillRandomModel(referenceA.get(), 1, 30));
  ASSERT_TRUE(FillRandomModel(referenceC.get(), 3, 30));
  {
    std::stringstream stream(bytes);
    ZemSDMBinary file(stream);
    ZemReadModels restored(file.Read_Partially(SdaiString(kZemFixtureSchemaName)));
    EXPECT_EQ(FileMessages(), std::vector<std::string>{});
    ASSERT_EQ(restored.Count(), 2);
    EXPECT_TRUE(ModelsEqual(*referenceA, *repository_->GetModel("a")));
    EXPECT_TRUE(ModelsEqual(*referenceC, *repository_->GetModel("c")));
    EXPECT_EQ(repository_->GetModel("b"), nullptr);
    // The first call left its two models in the file object's set, and a file object that has
    // models refuses to read.
    EXPECT_EQ(file.Read_Partially(SdaiString(kZemFixtureSchemaName)), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{" You must have none model before reading"});
  }
  DeleteModels();
  std::stringstream stream(bytes);
  ZemSDMBinary none(stream);
  // A schema that no record names gives null and a message, not an empty set.
  EXPECT_EQ(none.Read_Partially(SdaiString("ZEM_NOT_THERE")), nullptr);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"No Model Corresponding to Input schema"});
}

TEST_F(BinaryFileQueries, ReadPartiallyRefusesOldVersionsAndPersistentRecordsOfAnySchema) {
  std::string bytes = ThreeModels(false);
  const std::vector<ZemFileRecord> records = WalkFile(bytes);
  std::string oldVersion = bytes;
  // Byte 32 of the record header is word 8, the schema version. 0 lies below the version in the
  // dictionary, so the only ZEM_QUERY_B model is passed over and nothing is left to return, hence
  // the second message.
  StoreWord(oldVersion, records[1].headerOffset + 32, 0, false);
  std::stringstream stream(oldVersion);
  ZemSDMBinary file(stream);
  EXPECT_EQ(file.Read_Partially(SdaiString("ZEM_QUERY_B")), nullptr);
  EXPECT_EQ(FileMessages(), (std::vector<std::string>{"ZemSDMBinary : Incompatible schema Version ",
                                                      "No Model Corresponding to Input schema"}));
  DeleteModels();
  std::string persistent = bytes;
  // Byte 12 is word 3, the persistent flag. The marked record belongs to ZEM_QUERY_B while the
  // fixture schema is asked for: the flag stops the read even on a record that would have been
  // skipped.
  StoreWord(persistent, records[1].headerOffset + 12, 1, false);
  std::stringstream persistentStream(persistent);
  ZemSDMBinary persistentFile(persistentStream);
  EXPECT_EQ(persistentFile.Read_Partially(SdaiString(kZemFixtureSchemaName)), nullptr);
  EXPECT_EQ(FileMessages(), std::vector<std::string>{"Persistant Repository not Available"});
}

TEST_F(BinaryFileQueries, ReadPartiallyRebuildsOnlyTheRequestedSchemaOfADictionaryThatLacksIt) {
  for (const char* form : {"dictionary", "text"}) {
    SCOPED_TRACE(form);
    // The second round stores the schemas as text lines, so both ways of rebuilding a schema are
    // covered.
    if (std::string_view(form) == "text") setenv("SAVEV1", "1", 1);
    ASSERT_NE(BuildFixtureSchema("ZEM_QUERY_C"), nullptr);
    ASSERT_NE(BuildFixtureSchema("ZEM_QUERY_D"), nullptr);
    const std::string bytes = WriteModels({Make("c", "ZEM_QUERY_C", 7, 25), Make("d", "ZEM_QUERY_D", 8, 25)}, true).bytes;
    unsetenv("SAVEV1");
    DeleteModels();
    SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
    {
      ZemSdaiDictionaryUnlock unlock;
      // With both schemas gone from the dictionary the reader can only get them from the file's
      // own schema records.
      ASSERT_EQ(dictionary->Remove(dictionary->GetSchemaDefinition("ZEM_QUERY_C")), 0);
      ASSERT_EQ(dictionary->Remove(dictionary->GetSchemaDefinition("ZEM_QUERY_D")), 0);
    }
    std::stringstream stream(bytes);
    ZemSDMBinary file(stream);
    ZemReadModels restored(file.Read_Partially(SdaiString("ZEM_QUERY_D")));
    EXPECT_EQ(FileMessages(), std::vector<std::string>{});
    ASSERT_EQ(restored.Count(), 1);
    ZemScopedModel reference;
    // Seed 8 and size 25 as for model d above. The reference can be made only now, as its schema
    // came back with the read.
    ASSERT_TRUE(FillRandomModel(reference.get(), 8, 25));
    EXPECT_TRUE(ModelsEqual(*reference, *restored[1]));
    EXPECT_EQ(dictionary->GetSchemaDefinition("ZEM_QUERY_C"), nullptr) << "the other schema is only passed over";
    // The models go before their schema is removed from the dictionary. The removal in turn lets
    // the next round build ZEM_QUERY_D afresh.
    restored.DeleteModels();
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(dictionary->Remove(dictionary->GetSchemaDefinition("ZEM_QUERY_D")), 0);
  }
}

// A dictionary-form schema record whose stream only building can refuse (two entities of one name): the walks pass
// over it and list it, as they rely only on where its stream ends; a read rebuilds nothing from it when the
// dictionary holds the schema, and fails when the dictionary lacks it, the schema being the record's to rebuild.
TEST_F(BinaryFileQueries, ASchemaRecordThatOnlyBuildingRefusesIsPassedOverAndRefusedWhenItsSchemaIsNeeded) {
  ASSERT_NE(BuildFixtureSchema("ZEM_QUERY_DUPLICATE"), nullptr);
  const std::string written = WriteModels({Make("m", "ZEM_QUERY_DUPLICATE", 9, 30)}, true).bytes;
  DeleteModels();
  const std::vector<ZemFileRecord> original = WalkFile(written);
  ASSERT_EQ(original.size(), 2u);
  ASSERT_EQ(original[0].Kind(), -2);
  // Both entities are called "a". The stream is well formed up to its end, and only building the
  // second entity fails.
  const std::string duplicateNames = DicoBytes({"a", "a", 0, 0, 1, 0, 0, 1, 0, 0});
  // The new content replaces the old one between the unchanged header and the model record. The
  // lengths in the header still hold, because a dictionary-form record has payload length 0
  // whatever its content takes.
  std::string bytes = written.substr(0, original[0].contentOffset) + duplicateNames +
                      written.substr(original[0].contentOffset + original[0].contentLength);
  // Words 8 and 9 must match the new content: 2 entities and 0 defined types. They tell the walk
  // how much to pass over.
  StoreWord(bytes, original[0].headerOffset + 32, 2, false);
  StoreWord(bytes, original[0].headerOffset + 36, 0, false);
  {
    DicoDictionaryCleanup cleanup("ZEM_QUERY_DUPLICATE_ALONE");
    // Shows first, outside any file, that the bytes have the property the test needs: building
    // refuses them with 2, passing over them gives 0.
    ASSERT_EQ(DicoRestore(duplicateNames, "ZEM_QUERY_DUPLICATE_ALONE", 2, 0).result, 2) << "Restore refuses it";
    ASSERT_EQ(DicoRestore(duplicateNames, "ZEM_QUERY_DUPLICATE_ALONE", 2, 0, true).result, 0) << "Skip passes it";
  }

  // Each query gets a stream of its own, so none depends on where the one before stopped. It runs
  // with and without the schema in the dictionary and must give the same answers, since the walks
  // build nothing.
  auto expectWalks = [&bytes]() {
    std::stringstream stream(bytes);
    ZemSDMBinary lister(stream);
    std::vector<ZemSDMBinaryRecord> records;
    EXPECT_EQ(lister.ListRecords(records), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, -2);
    EXPECT_EQ(records[0].firstNumber, 2);
    EXPECT_EQ(records[1].modelName, "m");
    std::stringstream again(bytes);
    ZemSDMBinary names(again);
    const SdaiSetClassOfSdaiString* models = names.ReadModelName();
    EXPECT_EQ(Names(models), std::vector<std::string>{"m"});
    delete models;
    int version = -1;
    int release = -1;
    std::stringstream third(bytes);
    ZemSDMBinary tester(third);
    EXPECT_EQ(tester.TestSchemaName(SdaiString("ZEM_QUERY_DUPLICATE"), version, release), 0);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{});
  };
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  {
    SCOPED_TRACE("the dictionary holds the schema");
    expectWalks();
    std::stringstream stream(bytes);
    ZemSDMBinary file(stream);
    // The schema is already in the dictionary, so the record's content is only passed over and the
    // model is restored in full.
    ZemReadModels read(file.Read());
    EXPECT_EQ(FileMessages(), std::vector<std::string>{});
    ASSERT_EQ(read.Count(), 1);
    ZemScopedModel reference;
    ASSERT_TRUE(FillRandomModel(reference.get(), 9, 30));
    EXPECT_TRUE(ModelsEqual(*reference, *read[1]));
    // Clears the restored model before its schema is taken out of the dictionary below.
    read.DeleteModels();
  }
  {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(dictionary->Remove(dictionary->GetSchemaDefinition("ZEM_QUERY_DUPLICATE")), 0);
  }
  {
    SCOPED_TRACE("the dictionary lacks the schema");
    expectWalks();
    std::stringstream stream(bytes);
    ZemSDMBinary file(stream);
    // What the failing read prints is captured and dropped. The test relies on the raised message
    // only.
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.Read(), nullptr);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"Schema restoration failed"});
    // The failed rebuild leaves no half-made schema behind, which a later read would take for the
    // real one.
    EXPECT_EQ(dictionary->GetSchemaDefinition("ZEM_QUERY_DUPLICATE"), nullptr);
  }
}

TEST_F(BinaryFileQueries, AMaskWrittenWithItsModelComesBackOnANewObject) {
  SdaiModel* maskModel = repository_->CreateModel("mask_model", "SchemaMask");
  ASSERT_NE(maskModel, nullptr);
  SdaiEntity* reference = maskModel->GetEntityDefinition("SchemaRef");
  SdaiAppInstance* instance = maskModel->CreateContents()->CreateInstance(reference);
  // Attributes are indexed from 1. The string stored in this attribute is what the restored mask
  // gives back as its schema name.
  ASSERT_EQ(instance->PutAttr(reference->Attributes()[1], SdaiPrimitiveH(SdaiString("ZEM_FIXTURE"))), 0);
  ZemSdaiMask mask("original", nullptr);
  mask.SetModel(maskModel);
  std::stringstream stream;
  {
    ZemSDMBinary writer(stream);
    SdaiModel* other = Make("other", kZemFixtureSchemaName, 9, 10);
    ASSERT_EQ(writer.Add(other), 0);
    // WriteMask writes the models added before along with the mask's own, so the reader has to
    // pick the mask's model out of a file with others.
    ASSERT_EQ(writer.WriteMask(&mask), 0);
  }
  DeleteModels();

  ZemSDMBinary reader(stream);
  std::unique_ptr<ZemSdaiMask> restored(reader.RestituteMask());
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});
  ASSERT_NE(restored, nullptr);
  // The name "original" is not stored in the file, so the restored mask gets a fixed one.
  EXPECT_EQ(restored->Name().View(), "Anonymous");
  EXPECT_EQ(restored->SchemaName().View(), "ZEM_FIXTURE");
  ASSERT_NE(restored->GetModel(), nullptr);
  EXPECT_EQ(restored->GetModel()->Name().View(), "mask_model");
  EXPECT_EQ(repository_->GetModel("other"), nullptr) << "only the mask's schema is restored";
  // The file object keeps no model of the mask in its set, although the mask itself still refers
  // to the restored one.
  EXPECT_EQ(reader.Models()->GetMemberCount(), 0);
}

TEST_F(BinaryFileQueries, AMaskNeedsExactlyOneSchemaRef) {
  const std::string noMask = ThreeModels(false);
  std::stringstream noMaskStream(noMask);
  ZemSDMBinary withoutMask(noMaskStream);
  // No record names the mask schema here, so the partial read fails first and raises its own
  // message ahead of the mask's.
  EXPECT_EQ(withoutMask.RestituteMask(), nullptr);
  EXPECT_EQ(FileMessages(), (std::vector<std::string>{"No Model Corresponding to Input schema",
                                                      "Probleme restitution modeles"}));
  // Both files hold a model of the mask schema, so the partial read succeeds and only the count of
  // references is wrong. That is why a single message is expected, unlike above.
  for (const int references : {0, 2}) {
    SdaiModel* maskModel = repository_->CreateModel("mask_model", "SchemaMask");
    SdaiEntity* reference = maskModel->GetEntityDefinition("SchemaRef");
    for (int made = 0; made < references; ++made) maskModel->CreateContents()->CreateInstance(reference);
    const std::string bytes = WriteModels({maskModel}).bytes;
    DeleteModels();
    std::stringstream stream(bytes);
    ZemSDMBinary file(stream);
    EXPECT_EQ(file.RestituteMask(), nullptr);
    EXPECT_EQ(FileMessages(), std::vector<std::string>{"Probleme restitution modeles"}) << references;
    // Removes the mask model that the read restored, so that the next round can create one of the
    // same name.
    DeleteModels();
  }
}

TEST_F(BinaryFileQueries, ListRecordsTellsEachRecordAndItsInstanceCount) {
  const std::string bytes = ThreeModels(true);
  std::stringstream stream(bytes);
  ZemSDMBinary file(stream);
  std::vector<ZemSDMBinaryRecord> records;
  ASSERT_EQ(file.ListRecords(records), 0);
  const std::vector<ZemFileRecord> walked = WalkFile(bytes);
  // Must be an ASSERT: the loop uses one index for both lists.
  ASSERT_EQ(records.size(), walked.size());
  for (std::size_t at = 0; at < records.size(); ++at) {
    EXPECT_EQ(records[at].kind, walked[at].Kind());
    EXPECT_EQ(records[at].modelName, walked[at].modelName);
    EXPECT_EQ(records[at].schemaName, walked[at].schemaName);
    EXPECT_EQ(records[at].payloadLength, walked[at].words[7]);
    // Each of the three models was made with 30 instances. A schema record has no such count, so
    // 30 is put in its place and the check passes for it.
    EXPECT_EQ(records[at].IsModel() ? records[at].instanceCount : 30, 30);
  }
  // The instance counts were found without restoring a model.
  EXPECT_TRUE(repository_->Models().empty());
  EXPECT_EQ(FileMessages(), std::vector<std::string>{});
}

}  // namespace
