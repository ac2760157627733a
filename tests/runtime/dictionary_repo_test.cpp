// The dictionary repository: locking of local changes, names, removal, commits, and concurrent use; and the
// schema's own lookups.

#include <gtest/gtest.h>

#include <thread>

#include "SdaiModel.h"
#include "dictionary_test_util.h"

namespace {

// Leaves the dictionary locked and without the schemas a test added, whatever the test did.
class DictionaryRepo : public testing::Test {
 protected:
  // The guard keeps the dictionary unlocked for the whole loop, since Remove refuses while it is
  // locked. A recorded name that was never added, or that the test removed itself, is looked up as
  // null and skipped. Two names that differ only in case find the same schema, so the second of
  // them finds nothing.
  void TearDown() override {
    SdaiDictionaryRepo* repo = SdaiDictionaryRepo::TheOne();
    ZemSdaiDictionaryUnlock unlock;
    for (const char* name : added_) {
      if (SdaiSchema* schema = repo->GetSchemaDefinition(name)) repo->Remove(schema);
    }
  }
  // A new ready-to-add schema that the test's tear-down removes from the dictionary.
  SdaiSchema* NewSchema(const char* name) {
    // Recorded before any Add, so the schema is removed even when a later assertion ends the test
    // early. Until Add has returned 0 the schema is the caller's to free.
    added_.push_back(name);
    SdaiSchema* schema = SdaiSchema::Create(name);
    SDMDicoBuild build(schema);
    build.CreateEntity(schema, "thing", nullptr);
    return schema;
  }
  // Holds bare pointers, so each name must stay valid until the tear-down has run. String literals
  // do, and so do the strings of a static vector.
  std::vector<const char*> added_;
};

TEST_F(DictionaryRepo, StartsLockedAndRefusesChangesWhileLocked) {
  SdaiDictionaryRepo* repo = SdaiDictionaryRepo::TheOne();
  EXPECT_EQ(repo, SdaiDictionaryRepo::TheOne());
  ASSERT_TRUE(repo->IsLocked());
  std::unique_ptr<SdaiSchema> schema(NewSchema("DICT_LOCKED"));
  // Cleared so that the check for "locked" can match only the raise of the Add that follows.
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(repo->Add(schema.get()), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "locked"));
  EXPECT_EQ(repo->GetSchemaDefinition("DICT_LOCKED"), nullptr);
  {
    ZemSdaiDictionaryUnlock unlock;
    EXPECT_FALSE(repo->IsLocked());
    ASSERT_EQ(repo->Add(schema.get()), 0);
  }
  // Given up only after Add returned 0: had the assertion failed, the unique_ptr would still free
  // the schema. Keeping it past this point would destroy a schema that the dictionary still lists.
  SdaiSchema* added = schema.release();
  EXPECT_TRUE(repo->IsLocked());
  EXPECT_EQ(repo->GetSchemaDefinition("dict_locked"), added);
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(repo->Remove(added), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "locked"));
  EXPECT_EQ(repo->GetSchemaDefinition("DICT_LOCKED"), added);
}

TEST_F(DictionaryRepo, NamesAreUniqueIgnoringCaseAndRemovalFrees) {
  SdaiDictionaryRepo* repo = SdaiDictionaryRepo::TheOne();
  ZemSdaiDictionaryUnlock unlock;
  SdaiSchema* first = NewSchema("DICT_NAMES");
  ASSERT_EQ(repo->Add(first), 0);
  // Held by a unique_ptr because its first Add has to fail. It is released on the last line of the
  // test, after the second Add.
  std::unique_ptr<SdaiSchema> second(NewSchema("Dict_Names"));
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(repo->Add(second.get()), 1);
  EXPECT_EQ(repo->Add(nullptr), 1);
  // One raise for the name already taken in another spelling, one for the null schema.
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 2u);
  EXPECT_EQ(repo->GetSchemaDefinition("dict_names"), first);
  const std::vector<SdaiSchema*> schemas = repo->Schemas();
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), first), schemas.end());

  EXPECT_EQ(repo->Remove(first), 0);
  EXPECT_EQ(repo->GetSchemaDefinition("DICT_NAMES"), nullptr);
  EXPECT_EQ(repo->Remove(first), 1);  // gone already
  // The name is free again.
  EXPECT_EQ(repo->Add(second.get()), 0);
  EXPECT_EQ(repo->GetSchemaDefinition("DICT_NAMES"), second.release());
}

TEST_F(DictionaryRepo, RemovalRefusedWhileModelsRemain) {
  SdaiDictionaryRepo* repo = SdaiDictionaryRepo::TheOne();
  SdaiSchema* schema = NewSchema("DICT_MODELS");
  {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(repo->Add(schema), 0);
  }
  ASSERT_TRUE(schema->BuildHashStructures());
  SdaiVolatileModelRepo* models = SdaiSession::OpenSession()->OpenVolatileModelRepo("DICT_REPO");
  ASSERT_NE(models, nullptr);
  SdaiModel* model = models->CreateModel("dict_model", "DICT_MODELS");
  ASSERT_NE(model, nullptr);
  // With the dictionary locked, Remove would return 1 whatever the models are. Unlocking first
  // makes the remaining model the reason for the refusal.
  ZemSdaiDictionaryUnlock unlock;
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(repo->Remove(schema), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "models"));
  ASSERT_EQ(models->DeleteModel(model), 0);
  EXPECT_EQ(repo->Remove(schema), 0);
}

TEST_F(DictionaryRepo, CommitMakesAddedSchemasReadyAndLocks) {
  SdaiDictionaryRepo* repo = SdaiDictionaryRepo::TheOne();
  SdaiSchema* good = NewSchema("DICT_COMMIT_GOOD");
  SdaiSchema* bad = NewSchema("DICT_COMMIT_BAD");
  {
    SDMDicoBuild build(bad);
    // A defined type without an underlying type is enough to keep its schema from becoming ready.
    build.CreateDefinedType(bad, "no_underlying");
  }
  repo->LocalUnlock();
  repo->LocalUnlock();  // unlocks nest
  ASSERT_EQ(repo->Add(good), 0);
  ASSERT_EQ(repo->Add(bad), 0);
  // Two unlocks less one lock leave one unlock outstanding, so the dictionary is still open until
  // the commit.
  repo->LocalLock();
  EXPECT_FALSE(repo->IsLocked());
  ZemSdaiClearRaiseLog();
  repo->CommitLocalChanges();
  EXPECT_TRUE(repo->IsLocked());
  EXPECT_TRUE(good->IsReady());
  EXPECT_TRUE(good->EntityDefinition("thing")->IsReady());
  // A schema that cannot be made ready stays, not ready, and the raise says why.
  EXPECT_FALSE(bad->IsReady());
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "no_underlying"));
  EXPECT_EQ(repo->GetSchemaDefinition("DICT_COMMIT_BAD"), bad);
  repo->LocalLock();  // locking a locked dictionary changes nothing
  EXPECT_TRUE(repo->IsLocked());
}

TEST_F(DictionaryRepo, ConcurrentAdditionsAndLookups) {
  SdaiDictionaryRepo* repo = SdaiDictionaryRepo::TheOne();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  // Static for two reasons: the lambda can use it without a capture, and the pointers put into
  // added_ stay valid in the tear-down, after the locals are gone. The list is filled completely
  // before the first c_str(), as growth could move the strings.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < kThreads * kPerThread; ++i) names.push_back("DICT_THREAD_" + std::to_string(i));
  for (const std::string& name : names) added_.push_back(name.c_str());
  std::vector<std::thread> threads;
  // One counter per thread, so the threads never write to the same element and need no lock. The
  // counts are read only after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, repo, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread has its own stretch of names: thread 2 at i = 3 takes index 2 * 25 + 3 = 53.
        const std::string& name = names[static_cast<std::size_t>(t * kPerThread + i)];
        // Unlocks nest across threads too. Another thread's LocalLock cannot close the dictionary
        // between this unlock and the Add, because this thread's own unlock is still outstanding.
        repo->LocalUnlock();
        if (repo->Add(SdaiSchema::Create(name.c_str())) != 0) ++failures[static_cast<std::size_t>(t)];
        repo->LocalLock();
        if (repo->GetSchemaDefinition(name) == nullptr) ++failures[static_cast<std::size_t>(t)];
        (void)repo->Schemas();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0);
  for (const std::string& name : names) EXPECT_NE(repo->GetSchemaDefinition(name), nullptr) << name;
  EXPECT_TRUE(repo->IsLocked());
}

TEST(DictionarySchema, LookupsIgnoreCaseAndKeepKinds) {
  ZemOwnSchema s("LOOKUPS");
  EXPECT_EQ(s.get()->Version(), 1);
  EXPECT_EQ(s.get()->Release(), 1);
  EXPECT_TRUE(s.get()->TestName());
  SdaiEntity* point = s.Entity("Point");
  SdaiEntity* line = s.Entity("line");
  SdaiDefinedType* label = s.Defined("label", s.Simple(SDMDicoBuild::String));
  ASSERT_EQ(s.build.MakeSchemaReady(s.get()), 0);
  // Indexes start at 1 and follow the order of creation.
  EXPECT_EQ(point->Index(), 1);
  EXPECT_EQ(line->Index(), 2);
  EXPECT_EQ(point->Schema(), s.get());
  EXPECT_EQ(s.get()->Entities(), (std::vector<SdaiEntity*>{point, line}));
  EXPECT_EQ(s.get()->DefinedTypes(), (std::vector<SdaiDefinedType*>{label}));
  EXPECT_EQ(s.get()->Type("POINT"), point);
  EXPECT_EQ(s.get()->Type("Label"), label);
  EXPECT_EQ(s.get()->EntityDefinition("LINE"), line);
  // The name exists, but as a defined type. Asking for the wrong kind gives null, where Type()
  // would find it.
  EXPECT_EQ(s.get()->EntityDefinition("label"), nullptr);
  EXPECT_EQ(s.get()->DefinedTypeDefinition("LABEL"), label);
  EXPECT_EQ(s.get()->DefinedTypeDefinition("point"), nullptr);
  EXPECT_EQ(s.get()->Type("nothing"), nullptr);

  // Entities and defined types share one name space.
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(s.Entity("LABEL"), nullptr);
  EXPECT_EQ(s.build.CreateDefinedType(s.get(), "point"), nullptr);
  EXPECT_EQ(s.Entity(""), nullptr);
  EXPECT_EQ(s.build.CreateEntity(nullptr, "x", nullptr), nullptr);
  // One raise each for the entity named like a defined type, the defined type named like an
  // entity, the empty name and the null schema. A refused call adds nothing, so the schema also
  // stays ready.
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 4u);
  EXPECT_EQ(s.get()->Entities().size(), 2u);
  EXPECT_TRUE(s.get()->IsReady());

  std::unique_ptr<SdaiSchema> unnamed(SdaiSchema::Create(nullptr));
  EXPECT_FALSE(unnamed->TestName());
}

}  // namespace
