#pragma once
// A small schema for the model tests, built once per process with the dictionary builder:
//
//   TYPE colour = ENUMERATION OF (red, green, blue);   TYPE size = ENUMERATION OF (small, large);
//   TYPE label = STRING;                                TYPE length = REAL;
//   TYPE choice = SELECT (length, label, colour, left_part);
//   ENTITY base_item;   name : label;  tag : OPTIONAL INTEGER;
//   ENTITY left_part SUBTYPE OF (base_item);   left_count : INTEGER;  left_colour : colour;
//   ENTITY right_part SUBTYPE OF (base_item);  right_length : length;  right_flag : BOOLEAN;
//   ENTITY diamond SUBTYPE OF (left_part, right_part);      -- base_item reached along two paths
//     state : LOGICAL;  pick : OPTIONAL choice;  values : OPTIONAL LIST OF INTEGER;
//     matrix : OPTIONAL LIST OF LIST OF REAL;  other : OPTIONAL base_item;  data : OPTIONAL BINARY;
//   ENTITY shortened SUBTYPE OF (right_part);  DERIVE SELF\right_part.right_flag : BOOLEAN;
//   ENTITY abstract_thing ABSTRACT;  size_value : size;
//
// and a second schema MODEL_TEST_OTHER with one entity, base_item, to check that instances stay in their schema.

#include <gtest/gtest.h>

#include <string>

#include "ZemSdai.h"

struct ModelTestSchema {
  SdaiSchema* schema = nullptr;
  SdaiSchema* other = nullptr;
  SdaiEntity* otherItem = nullptr;

  SdaiEnumerationType* colour = nullptr;
  SdaiEnumerationType* size = nullptr;
  SdaiSelectType* choice = nullptr;
  SdaiAggrType* valuesType = nullptr;
  SdaiAggrType* matrixType = nullptr;

  SdaiEntity* baseItem = nullptr;
  SdaiEntity* leftPart = nullptr;
  SdaiEntity* rightPart = nullptr;
  SdaiEntity* diamond = nullptr;
  SdaiEntity* shortened = nullptr;
  SdaiEntity* abstractThing = nullptr;

  SdaiExplicitAttr* name = nullptr;
  SdaiExplicitAttr* tag = nullptr;
  SdaiExplicitAttr* leftCount = nullptr;
  SdaiExplicitAttr* leftColour = nullptr;
  SdaiExplicitAttr* rightLength = nullptr;
  SdaiExplicitAttr* rightFlag = nullptr;
  SdaiExplicitAttr* state = nullptr;
  SdaiExplicitAttr* pick = nullptr;
  SdaiExplicitAttr* values = nullptr;
  SdaiExplicitAttr* matrix = nullptr;
  SdaiExplicitAttr* other_ = nullptr;
  SdaiExplicitAttr* data = nullptr;
  SdaiExplicitAttr* sizeValue = nullptr;
};

inline const ModelTestSchema& TheModelTestSchema() {
  static const ModelTestSchema built = [] {
    ModelTestSchema s;
    s.schema = SdaiSchema::Create("MODEL_TEST_SCHEMA");
    SDMDicoBuild build(s.schema);
    auto enumeration = [&](const char* typeName, std::initializer_list<const char*> names) {
      ZemListValZemUnicodeString elements;
      for (const char* element : names) elements.Append(ZemUnicodeString(element));
      SdaiEnumerationType* type = build.CreateEnumerationType(elements);
      build.SetUnderlyingType(build.CreateDefinedType(s.schema, typeName), type);
      return type;
    };
    s.colour = enumeration("colour", {"red", "green", "blue"});
    s.size = enumeration("size", {"small", "large"});
    SdaiDefinedType* label = build.CreateDefinedType(s.schema, "label");
    build.SetUnderlyingType(label, build.CreateSimpleType(SDMDicoBuild::String, -1, 0));
    SdaiDefinedType* length = build.CreateDefinedType(s.schema, "length");
    build.SetUnderlyingType(length, build.CreateSimpleType(SDMDicoBuild::Real, -1, 0));
    SdaiDefinedType* choice = build.CreateDefinedType(s.schema, "choice");
    s.choice = build.CreateSelectType();
    build.SetUnderlyingType(choice, s.choice);

    SdaiSimpleType* integer = build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0);
    SdaiSimpleType* real = build.CreateSimpleType(SDMDicoBuild::Real, -1, 0);
    SdaiSimpleType* boolean = build.CreateSimpleType(SDMDicoBuild::Boolean, -1, 0);
    SdaiSimpleType* logical = build.CreateSimpleType(SDMDicoBuild::Logical, -1, 0);
    SdaiSimpleType* binary = build.CreateSimpleType(SDMDicoBuild::Binary, -1, 0);
    s.valuesType = build.CreateVarSizeAggrType(integer, 1, 0, 0, -1);
    s.matrixType = build.CreateVarSizeAggrType(build.CreateVarSizeAggrType(real, 1, 0, 0, -1), 1, 0, 0, -1);

    s.baseItem = build.CreateEntity(s.schema, "base_item", nullptr);
    s.name = build.CreateAttr(s.baseItem, "name", label, 0);
    s.tag = build.CreateAttr(s.baseItem, "tag", integer, 1);
    s.leftPart = build.CreateEntity(s.schema, "left_part", s.baseItem);
    s.leftCount = build.CreateAttr(s.leftPart, "left_count", integer, 0);
    s.leftColour = build.CreateAttr(s.leftPart, "left_colour", s.schema->DefinedTypeDefinition("colour"), 0);
    s.rightPart = build.CreateEntity(s.schema, "right_part", s.baseItem);
    s.rightLength = build.CreateAttr(s.rightPart, "right_length", length, 0);
    s.rightFlag = build.CreateAttr(s.rightPart, "right_flag", boolean, 0);
    s.diamond = build.CreateEntity(s.schema, "diamond", s.leftPart);
    s.diamond->AddSuper(s.rightPart);
    s.state = build.CreateAttr(s.diamond, "state", logical, 0);
    s.pick = build.CreateAttr(s.diamond, "pick", choice, 1);
    s.values = build.CreateAttr(s.diamond, "values", s.valuesType, 1);
    s.matrix = build.CreateAttr(s.diamond, "matrix", s.matrixType, 1);
    s.other_ = build.CreateAttr(s.diamond, "other", s.baseItem, 1);
    s.data = build.CreateAttr(s.diamond, "data", binary, 1);
    s.shortened = build.CreateEntity(s.schema, "shortened", s.rightPart);
    build.CreateDerivedAttr(s.shortened, "right_flag", boolean, s.rightFlag);
    s.abstractThing = build.CreateEntity(s.schema, "abstract_thing", nullptr);
    s.abstractThing->SetFlag(true);
    s.sizeValue = build.CreateAttr(s.abstractThing, "size_value", s.schema->DefinedTypeDefinition("size"), 0);

    build.AddTypeToSelect(s.choice, length);
    build.AddTypeToSelect(s.choice, label);
    build.AddTypeToSelect(s.choice, s.schema->DefinedTypeDefinition("colour"));
    build.AddTypeToSelect(s.choice, s.leftPart);
    EXPECT_EQ(build.MakeSchemaReady(s.schema), 0);

    s.other = SdaiSchema::Create("MODEL_TEST_OTHER");
    SDMDicoBuild otherBuild(s.other);
    s.otherItem = otherBuild.CreateEntity(s.other, "base_item", nullptr);
    EXPECT_EQ(otherBuild.MakeSchemaReady(s.other), 0);

    ZemSdaiDictionaryUnlock unlock;
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Add(s.schema), 0);
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Add(s.other), 0);
    return s;
  }();
  return built;
}

// A fixture with the session open, a repository of the test's own and a fresh model of the test schema.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_ = &TheModelTestSchema();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    repoName_ = std::string("MODEL_TEST_REPO_") + info->test_suite_name() + "_" + info->name();
    repo_ = SdaiSession::OpenSession()->OpenVolatileModelRepo(repoName_.c_str());
    ASSERT_NE(repo_, nullptr);
    model_ = repo_->CreateModel("model", "MODEL_TEST_SCHEMA");
    ASSERT_NE(model_, nullptr);
    ZemSdaiClearRaiseLog();
  }
  void TearDown() override {
    if (SdaiSession::CurrentSession() == nullptr) return;
    while (!repo_->Models().empty()) repo_->DeleteModel(repo_->Models().front());
  }

  SdaiAppInstance* Make(SdaiEntity* entity) {
    SdaiAppInstance* instance = entity->CreateEntityInstance(model_);
    EXPECT_NE(instance, nullptr);
    return instance;
  }
  // The id of the last raise, or 0 when nothing was raised; clears the log.
  static int LastRaiseId() {
    const int id = ZemSdaiRaiseLog().empty() ? 0 : ZemSdaiRaiseLog().back().id;
    ZemSdaiClearRaiseLog();
    return id;
  }

  const ModelTestSchema* schema_ = nullptr;
  std::string repoName_;
  SdaiVolatileModelRepo* repo_ = nullptr;
  SdaiModel* model_ = nullptr;
};
