// Sessions, volatile repositories, models and masks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "model_test_schema.h"

namespace {

using RepositoryTest = ModelTest;

TEST_F(RepositoryTest, ANewModelKnowsItsNameSchemaRepositoryAndMode) {
  EXPECT_EQ(model_->Name(), SdaiString("model"));
  EXPECT_EQ(model_->SchemaName(), SdaiString("MODEL_TEST_SCHEMA"));
  EXPECT_EQ(model_->Repo(), repo_);
  EXPECT_EQ(model_->Mode(), 1);
  EXPECT_EQ(model_->Underlying_schema(), schema_->schema);
  // These two checks have to run before CreateContents() below, because they expect a model whose
  // contents nobody has requested yet.
  EXPECT_FALSE(model_->TestContents());
  EXPECT_EQ(model_->Contents(), nullptr);
  EXPECT_EQ(model_->GetEntityDefinition("DIAMOND"), schema_->diamond);
  // The schema does hold "colour", but as a defined type, so a lookup among entities has to miss
  // it.
  EXPECT_EQ(model_->GetEntityDefinition("colour"), nullptr);
  EXPECT_EQ(repo_->GetModel("model"), model_);

  // Contents made on request stay empty and are made once.
  SdaiModelContents* contents = model_->CreateContents();
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(model_->CreateContents(), contents);
  EXPECT_EQ(contents->GetInstanceCount(), 0u);
  EXPECT_TRUE(contents->Extents().empty());
}

TEST_F(RepositoryTest, EveryModelGetsItsOwnRandomIdentifier) {
  SdaiModel* second = repo_->CreateModel("second", "MODEL_TEST_SCHEMA");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(model_->Uuid(), second->Uuid());
  for (const SdaiModel* model : {model_, second}) {
    EXPECT_EQ(model->Uuid()[6] >> 4, 4);       // version 4: random
    // The mask keeps the top two bits, so byte values 0x80 to 0xBF pass: 0xA7 & 0xC0 gives 0x80,
    // while 0xC7 & 0xC0 gives 0xC0 and fails.
    EXPECT_EQ(model->Uuid()[8] & 0xC0, 0x80);  // the standard variant
  }
  // Byte 6 is 7 and byte 8 is 9, so neither carries the version or variant bits tested above. The
  // comparison below therefore holds only if SetUuid() stores the bytes unchanged, without forcing
  // those bits.
  const std::array<std::uint8_t, 16> chosen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  second->SetUuid(chosen);
  EXPECT_EQ(second->Uuid(), chosen);
}

TEST_F(RepositoryTest, CreateModelRefusesDuplicatesAndUnknownSchemas) {
  struct Case {
    const char* what;
    const char* name;
    const char* schemaName;
  } cases[] = {
      {"a name in use", "model", "MODEL_TEST_SCHEMA"},  {"a name in use, other schema", "model", "MODEL_TEST_OTHER"},
      {"an unknown schema", "fresh", "NO_SUCH_SCHEMA"}, {"no schema name", "fresh", nullptr},
      {"no model name", nullptr, "MODEL_TEST_SCHEMA"},
  };
  // LastRaiseId() empties the log after reading it, so the id seen in each round comes from that
  // round's own call and not from an earlier case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(repo_->CreateModel(c.name, c.schemaName), nullptr);
    EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
  }
  // Only the fixture's "model" remains: a refused call must not leave a half-made model in the
  // list.
  EXPECT_EQ(repo_->Models().size(), 1u);
  // Schema names are looked up without regard to letter case; model names are not.
  SdaiModel* other = repo_->CreateModel("Model", "model_test_other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Underlying_schema(), schema_->other);
}

TEST_F(RepositoryTest, DeleteModelRemovesOnlyItsOwnModels) {
  SdaiModel* second = repo_->CreateModel("second", "MODEL_TEST_SCHEMA");
  ASSERT_NE(second, nullptr);
  // The model is given an instance so that the deletion below covers a model with contents, not
  // just an empty one.
  ASSERT_NE(schema_->baseItem->CreateEntityInstance(second), nullptr);
  SdaiVolatileModelRepo* elsewhere = SdaiSession::CurrentSession()->OpenVolatileModelRepo((repoName_ + "_2").c_str());
  ASSERT_NE(elsewhere, nullptr);

  // A repository refuses a model it does not own, even one from the same session. The refusal must
  // leave the model intact, since `second` is used again for the real deletion below.
  EXPECT_EQ(elsewhere->DeleteModel(second), 1);
  EXPECT_EQ(LastRaiseId(), sdaiMO_NEXS);
  EXPECT_EQ(repo_->DeleteModel(nullptr), 1);
  EXPECT_EQ(LastRaiseId(), sdaiMO_NEXS);

  EXPECT_EQ(repo_->DeleteModel(second), 0);
  EXPECT_EQ(repo_->GetModel("second"), nullptr);
  // After the deletion `second` is a stale pointer. Counting only compares its value with the list
  // entries and never dereferences it.
  EXPECT_EQ(std::count(repo_->Models().begin(), repo_->Models().end(), second), 0);
  EXPECT_EQ(repo_->Models().size(), 1u);
  // The name is free again.
  EXPECT_NE(repo_->CreateModel("second", "MODEL_TEST_SCHEMA"), nullptr);
}

TEST_F(RepositoryTest, TheSessionKeepsItsRepositoriesAmongTheActiveServers) {
  SdaiSession* session = SdaiSession::CurrentSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(SdaiSession::OpenSession(), session);
  // Opening a name that is already open hands back the existing repository rather than making
  // another.
  EXPECT_EQ(session->OpenVolatileModelRepo(repoName_.c_str()), repo_);
  SdaiVolatileModelRepo* second = session->OpenVolatileModelRepo((repoName_ + "_second").c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, repo_);
  EXPECT_EQ(second->Repo_name(), SdaiString(repoName_ + "_second"));
  EXPECT_TRUE(session->Active_servers()->IsMember(repo_));
  EXPECT_TRUE(session->Active_servers()->IsMember(second));

  // Walking the active servers by name finds each repository, as readers of model files do.
  int found = 0;
  // Beginning() places the iterator before the first member, and Next() both advances and tells
  // whether a member is there, so Current() may be used only after Next() returned true.
  SdaiSetClassOfSdaiRepoH::Iterator walk(*session->Active_servers());
  for (walk.Beginning(); walk.Next();) {
    if (walk.Current()->Repo_name() == repoName_.c_str()) ++found;
  }
  // The names are compared whole, so the repository ending in "_second" does not count although it
  // starts with the same text.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(session->OpenVolatileModelRepo(nullptr), nullptr);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
}

// This test does without the ModelTest fixture because it closes the session itself. From
// CloseSession() on, `session`, `repo`, `model` and `instance` point to released objects, and
// nothing below may use them.
TEST(SessionTest, ClosingTheSessionDeletesEveryRepositoryAndModel) {
  const ModelTestSchema& s = TheModelTestSchema();
  SdaiSession* session = SdaiSession::OpenSession();
  SdaiVolatileModelRepo* repo = session->OpenVolatileModelRepo("SESSION_TEST_REPO");
  ASSERT_NE(repo, nullptr);
  SdaiModel* model = repo->CreateModel("closing", "MODEL_TEST_SCHEMA");
  ASSERT_NE(model, nullptr);
  SdaiAppInstance* instance = s.diamond->CreateEntityInstance(model);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString("released with the session, leak-checked"))), 0);

  SdaiSession::CloseSession();
  EXPECT_EQ(SdaiSession::CurrentSession(), nullptr);
  SdaiSession::CloseSession();  // closing a closed session does nothing

  SdaiSession* reopened = SdaiSession::OpenSession();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(SdaiSession::CurrentSession(), reopened);
  EXPECT_EQ(reopened->Active_servers()->GetMemberCount(), 0);
  // Reusing the earlier repository name shows that neither the repository nor its model "closing"
  // outlives the session.
  SdaiVolatileModelRepo* fresh = reopened->OpenVolatileModelRepo("SESSION_TEST_REPO");
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->Models().empty());
}

TEST(MaskTest, AMaskNamesItsModelAndSchema) {
  ZemSdaiMask mask("Anonymous", nullptr);
  EXPECT_EQ(mask.Name(), SdaiString("Anonymous"));
  EXPECT_EQ(mask.GetModel(), nullptr);
  EXPECT_TRUE(mask.SchemaName().IsEmpty());
  mask.SetSchemaName("SOME_SCHEMA");
  EXPECT_EQ(mask.SchemaName(), SdaiString("SOME_SCHEMA"));
  // A null schema name clears the stored one instead of being rejected, and a null mask name below
  // likewise reads back as empty.
  mask.SetSchemaName(nullptr);
  EXPECT_TRUE(mask.SchemaName().IsEmpty());
  EXPECT_TRUE(ZemSdaiMask(nullptr, nullptr).Name().IsEmpty());
}

}  // namespace
