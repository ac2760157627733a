#pragma once
// Types and a model for the value and aggregate tests, built once per process with the dictionary builder:
//
//   TYPE colour = ENUMERATION OF (red, green, blue);   TYPE status = ENUMERATION OF (draft, released);
//   TYPE count = INTEGER;
//   TYPE shade = SELECT (colour, status);               TYPE any_item = SELECT (shade, count, node);
//   TYPE chain = LIST OF chain;                         -- nests without end
//   ENTITY node;   ENTITY part SUBTYPE OF (node);   ENTITY other;
//
// plus anonymous aggregate types of every kind, and one model of the schema to make instances in.

#include <gtest/gtest.h>

#include <initializer_list>

#include "ZemSdai.h"

struct ValuesTestTypes {
  SdaiSchema* schema = nullptr;
  SdaiSimpleType* integer = nullptr;
  SdaiSimpleType* real = nullptr;
  SdaiSimpleType* boolean = nullptr;
  SdaiSimpleType* logical = nullptr;
  SdaiSimpleType* string = nullptr;
  SdaiSimpleType* binary = nullptr;

  SdaiEnumerationType* colour = nullptr;
  SdaiEnumerationType* status = nullptr;
  SdaiEnumerationType* anonymousEnum = nullptr;  // no defined type names it
  SdaiDefinedType* count = nullptr;
  SdaiSelectType* shade = nullptr;
  SdaiSelectType* anyItem = nullptr;
  SdaiEntity* node = nullptr;
  SdaiEntity* part = nullptr;
  SdaiEntity* other = nullptr;

  SdaiAggrType* listOfInteger = nullptr;
  SdaiAggrType* listOfReal = nullptr;
  SdaiAggrType* listOfListOfInteger = nullptr;
  SdaiAggrType* bagOfInteger = nullptr;
  SdaiAggrType* setOfInteger = nullptr;
  SdaiAggrType* setOfReal = nullptr;
  SdaiAggrType* setOfString = nullptr;
  SdaiAggrType* setOfNode = nullptr;
  SdaiAggrType* setOfAnyItem = nullptr;
  SdaiAggrType* setOfListOfInteger = nullptr;
  SdaiAggrType* listOfColour = nullptr;
  SdaiAggrType* listOfNode = nullptr;
  SdaiAggrType* listOfAnyItem = nullptr;
  SdaiAggrType* listOfCount = nullptr;  // through a defined type
  SdaiAggrType* arrayOfReal = nullptr;  // ARRAY [1:3] OF REAL
  SdaiAggrType* sparseArrayOfString = nullptr;  // ARRAY [0:4] OF OPTIONAL STRING
  SdaiAggrType* arrayOfListOfInteger = nullptr;  // ARRAY [1:2] OF LIST OF INTEGER
  SdaiAggrType* chain = nullptr;  // the list type behind `chain`
};

inline const ValuesTestTypes& TheValuesTestTypes() {
  static const ValuesTestTypes built = [] {
    ValuesTestTypes t;
    t.schema = SdaiSchema::Create("VALUES_TEST_SCHEMA");
    SDMDicoBuild build(t.schema);
    auto names = [](std::initializer_list<const char*> texts) {
      ZemListValZemUnicodeString elements;
      for (const char* text : texts) elements.Append(ZemUnicodeString(text));
      return elements;
    };
    auto defined = [&](const char* name, SdaiAbstractType* underlying) {
      SdaiDefinedType* type = build.CreateDefinedType(t.schema, name);
      build.SetUnderlyingType(type, underlying);
      return type;
    };
    t.integer = build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0);
    t.real = build.CreateSimpleType(SDMDicoBuild::Real, -1, 0);
    t.boolean = build.CreateSimpleType(SDMDicoBuild::Boolean, -1, 0);
    t.logical = build.CreateSimpleType(SDMDicoBuild::Logical, -1, 0);
    t.string = build.CreateSimpleType(SDMDicoBuild::String, -1, 0);
    t.binary = build.CreateSimpleType(SDMDicoBuild::Binary, -1, 0);

    t.colour = build.CreateEnumerationType(names({"red", "green", "blue"}));
    SdaiDefinedType* colourType = defined("colour", t.colour);
    t.status = build.CreateEnumerationType(names({"draft", "released"}));
    SdaiDefinedType* statusType = defined("status", t.status);
    t.anonymousEnum = build.CreateEnumerationType(names({"one", "two"}));
    t.count = defined("count", t.integer);
    t.node = build.CreateEntity(t.schema, "node", nullptr);
    t.part = build.CreateEntity(t.schema, "part", t.node);
    t.other = build.CreateEntity(t.schema, "other", nullptr);

    t.shade = build.CreateSelectType();
    SdaiDefinedType* shadeType = defined("shade", t.shade);
    build.AddTypeToSelect(t.shade, colourType);
    build.AddTypeToSelect(t.shade, statusType);
    t.anyItem = build.CreateSelectType();
    SdaiDefinedType* anyItemType = defined("any_item", t.anyItem);
    build.AddTypeToSelect(t.anyItem, shadeType);
    build.AddTypeToSelect(t.anyItem, t.count);
    build.AddTypeToSelect(t.anyItem, t.node);

    auto list = [&](SdaiAbstractType* element) { return build.CreateVarSizeAggrType(element, 1, 0, 0, -1); };
    auto set = [&](SdaiAbstractType* element) { return build.CreateVarSizeAggrType(element, 0, 1, 0, -1); };
    t.listOfInteger = list(t.integer);
    t.listOfReal = list(t.real);
    t.listOfListOfInteger = list(t.listOfInteger);
    t.bagOfInteger = build.CreateVarSizeAggrType(t.integer, 0, 0, 0, -1);
    t.setOfInteger = set(t.integer);
    t.setOfReal = set(t.real);
    t.setOfString = set(t.string);
    t.setOfNode = set(t.node);
    t.setOfAnyItem = set(anyItemType);
    t.setOfListOfInteger = set(t.listOfInteger);
    t.listOfColour = list(colourType);
    t.listOfNode = list(t.node);
    t.listOfAnyItem = list(anyItemType);
    t.listOfCount = list(t.count);
    t.arrayOfReal = build.CreateArrayType(t.real, 1, 3, 0, 0);
    t.sparseArrayOfString = build.CreateArrayType(t.string, 0, 4, 0, 1);
    t.arrayOfListOfInteger = build.CreateArrayType(t.listOfInteger, 1, 2, 0, 0);
    SdaiDefinedType* chainType = build.CreateDefinedType(t.schema, "chain");
    t.chain = list(chainType);
    build.SetUnderlyingType(chainType, t.chain);

    EXPECT_EQ(build.MakeSchemaReady(t.schema), 0);
    ZemSdaiDictionaryUnlock unlock;
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Add(t.schema), 0);
    return t;
  }();
  return built;
}

// Owns an aggregate made with SdaiAggrInstance::Create for the length of a scope.
class ScopedAggregate {
 public:
  explicit ScopedAggregate(const SdaiAggrType* type) : aggregate_(SdaiAggrInstance::Create(type)) {}
  ~ScopedAggregate() { SdaiAggrInstance::DeleteAggr(aggregate_, 0); }
  ScopedAggregate(const ScopedAggregate&) = delete;
  ScopedAggregate& operator=(const ScopedAggregate&) = delete;

  SdaiAggrInstance* get() const { return aggregate_; }
  ZemSdaiValueAggr* values() const { return dynamic_cast<ZemSdaiValueAggr*>(aggregate_); }
  ZemSdaiValueAggr* operator->() const { return values(); }

 private:
  SdaiAggrInstance* aggregate_;
};

// A fixture with the test types and a model to make instances in.
class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    types_ = &TheValuesTestTypes();
    repo_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("VALUES_TEST_REPO");
    ASSERT_NE(repo_, nullptr);
    model_ = repo_->CreateModel("values", "VALUES_TEST_SCHEMA");
    ASSERT_NE(model_, nullptr);
    ZemSdaiClearRaiseLog();
  }
  void TearDown() override {
    if (SdaiSession::CurrentSession() != nullptr && model_ != nullptr) repo_->DeleteModel(model_);
  }

  SdaiAppInstance* Make(SdaiEntity* entity) {
    SdaiAppInstance* instance = entity->CreateEntityInstance(model_);
    EXPECT_NE(instance, nullptr);
    return instance;
  }

  const ValuesTestTypes* types_ = nullptr;
  SdaiVolatileModelRepo* repo_ = nullptr;
  SdaiModel* model_ = nullptr;
};
