// Ownership of the types the builder makes: a schema owns what is made for it, the builder holds what it made
// before it knew a schema and hands that to the first schema it learns of. Under the sanitizer build a type
// released too early is a use after free and one never released is a leak.

#include <gtest/gtest.h>

#include "dictionary_test_util.h"

namespace {

TEST(DictionaryBuild, TypesMadeBeforeAnySchemaGoToTheFirstSchemaNamed) {
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create("OWN_LATER"));
  SdaiAggrType* list = nullptr;
  SdaiSelectType* select = nullptr;
  {
    SDMDicoBuild build;
    SdaiSimpleType* integer = build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0);
    list = build.CreateVarSizeAggrType(integer, 1, 0, 0, -1);
    select = build.CreateSelectType();
    SdaiEntity* entity = build.CreateEntity(schema.get(), "thing", nullptr);
    ASSERT_NE(build.CreateAttr(entity, "values", list, 0), nullptr);
    build.AddTypeToSelect(select, entity);
  }
  // The builder is gone; the types live on with the schema.
  EXPECT_EQ(list->Element_type()->ValueTypeCode(), sdaiINTEGER);
  EXPECT_EQ(select->Selections().size(), 1u);
  EXPECT_EQ(schema->EntityDefinition("thing")->FindAttr("values")->Domain(), list);
}

TEST(DictionaryBuild, TypesOfABuilderThatNeverLearnsASchemaAreReleasedWithIt) {
  SDMDicoBuild build;
  SdaiSimpleType* real = build.CreateSimpleType(SDMDicoBuild::Real, -1, 0);
  ASSERT_NE(build.CreateArrayType(real, 1, 3, 0, 0), nullptr);
  ASSERT_NE(build.CreateEnumerationType(ZemListValZemUnicodeString()), nullptr);
  ASSERT_NE(build.CreateSelectType(), nullptr);
}

TEST(DictionaryBuild, TypesGoToTheSchemaOfTheLatestCallThatNamesOne) {
  std::unique_ptr<SdaiSchema> first(SdaiSchema::Create("OWN_FIRST"));
  std::unique_ptr<SdaiSchema> second(SdaiSchema::Create("OWN_SECOND"));
  SdaiSimpleType* forFirst = nullptr;
  SdaiSimpleType* forSecond = nullptr;
  {
    SDMDicoBuild build;
    ASSERT_NE(build.CreateEntity(first.get(), "here", nullptr), nullptr);
    forFirst = build.CreateSimpleType(SDMDicoBuild::String, 10, 1);
    SdaiEntity* elsewhere = build.CreateEntity(second.get(), "elsewhere", nullptr);
    forSecond = build.CreateSimpleType(SDMDicoBuild::Binary, -1, 0);
    ASSERT_NE(build.CreateAttr(elsewhere, "data", forSecond, 0), nullptr);
  }
  // Releasing the first schema leaves the second's type alive, and the reverse.
  first.reset();
  EXPECT_EQ(forSecond->ValueTypeCode(), sdaiBINARY);
  std::unique_ptr<SdaiSchema> third(SdaiSchema::Create("OWN_THIRD"));
  {
    SDMDicoBuild build(third.get());
    forFirst = build.CreateSimpleType(SDMDicoBuild::String, 10, 1);
  }
  second.reset();
  EXPECT_EQ(forFirst->ValueTypeCode(), sdaiSTRING);
}

TEST(DictionaryBuild, TheConstructorsSchemaKeepsTypesMadeWhileAnotherSchemaIsNamed) {
  std::unique_ptr<SdaiSchema> given(SdaiSchema::Create("OWN_GIVEN_FIRST"));
  std::unique_ptr<SdaiSchema> other(SdaiSchema::Create("OWN_OTHER"));
  SdaiSimpleType* made = nullptr;
  {
    SDMDicoBuild build(given.get());
    SdaiEntity* foreign = build.CreateEntity(other.get(), "foreign", nullptr);
    SdaiSelectType* select = build.CreateSelectType();
    build.AddTypeToSelect(select, foreign);
    made = build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0);
  }
  other.reset();
  EXPECT_EQ(made->ValueTypeCode(), sdaiINTEGER);
}

TEST(DictionaryBuild, NamesThatAreNotUtf8AreRefused) {
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create("OWN_UTF8"));
  SDMDicoBuild build(schema.get());
  EXPECT_EQ(build.CreateEntity(schema.get(), "\xff\xfe", nullptr), nullptr);
  EXPECT_EQ(build.CreateDefinedType(schema.get(), "bad\xc0\x80"), nullptr);
  SdaiEntity* entity = build.CreateEntity(schema.get(), "good", nullptr);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(build.CreateAttr(entity, "\xed\xa0\x80", build.CreateSimpleType(SDMDicoBuild::Real, -1, 0), 0), nullptr);
  EXPECT_EQ(schema->Entities().size(), 1u);
}

TEST(DictionaryBuild, SchemaOwnsWhatItIsGiven) {
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create("OWN_GIVEN"));
  SdaiAbstractType* owned = schema->Own(std::make_unique<SdaiSimpleType>(sdaiREAL));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->ValueTypeCode(), sdaiREAL);
  EXPECT_EQ(schema->Own(nullptr), nullptr);
  ZemListValZemUnicodeString names;
  names.Append(ZemUnicodeString("only"));
  EXPECT_NE(schema->Own(SdaiEnumerationType::Create(names)), nullptr);
}

}  // namespace
