// What the exchange reader works out of a schema (keywords, record plans, select paths) is kept in the schema's
// cache for the next read, and made again after every change of the dictionary that can alter it: an entity made
// later, a defined type given another underlying type, a select given a choice, and a schema deleted and made
// again under its name (at its address, when the allocator gives it back).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SdaiModel.h"
#include "ZemExchangeFile.h"
#include "ZemExpressReader.h"
#include "ZemSdaiError.h"
#include "ZemTestCompare.h"

namespace {

constexpr auto kExchangeUse = ZemSdaiSchemaCache::Use::kExchangeFiles;

SdaiSchema* SchemaOf(const std::string& express) {
  ZemExchangeReport report;
  SdaiSchema* schema = ZemReadExpressText(express, "plans.exp", report);
  EXPECT_NE(schema, nullptr) << report.ErrorText();
  return schema;
}

class ExchangePlans : public testing::Test {
 protected:
  void TearDown() override {
    for (SdaiModel* model : models_) repository_->DeleteModel(model);
    ZemSdaiClearRaiseLog();
  }

  // The data section `records` read as a file of `schema`; null, with the report's text in `errors`, when the
  // read fails or reports an error.
  SdaiModel* Read(const SdaiSchema& schema, const std::string& records, std::string& errors) {
    const std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                             "FILE_SCHEMA(('" + std::string(schema.Name().View()) + "'));\nENDSEC;\nDATA;\n" + records +
                             "ENDSEC;\nEND-ISO-10303-21;\n";
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(text, "plans.stp", *repository_, "plans_" + std::to_string(models_.size()),
                                           result);
    if (model != nullptr) models_.push_back(model);
    errors = result.report.ErrorText();
    return model != nullptr && result.report.Ok() ? model : nullptr;
  }
  SdaiModel* Read(const SdaiSchema& schema, const std::string& records) {
    std::string errors;
    SdaiModel* model = Read(schema, records, errors);
    EXPECT_NE(model, nullptr) << errors;
    return model;
  }

  void DeleteModels() {
    for (SdaiModel* model : models_) repository_->DeleteModel(model);
    models_.clear();
  }

  SdaiVolatileModelRepo* repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_PLANS");
  std::vector<SdaiModel*> models_;
};

TEST_F(ExchangePlans, KeptForTheNextReadUntilTheDictionaryChanges) {
  SdaiSchema* schema = SchemaOf("SCHEMA plans_kept;\nENTITY item;\n  name : STRING;\nEND_ENTITY;\nEND_SCHEMA;\n");
  ASSERT_NE(schema, nullptr);
  ASSERT_NE(Read(*schema, "#1=ITEM('a');\n"), nullptr);
  const std::shared_ptr<void> kept = schema->Cache().Find(kExchangeUse);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(Read(*schema, "#1=ITEM('b');\n"), nullptr);
  EXPECT_EQ(schema->Cache().Find(kExchangeUse), kept);

  SDMDicoBuild(schema).CreateSelectType();
  EXPECT_EQ(schema->Cache().Find(kExchangeUse), nullptr);
  ASSERT_NE(Read(*schema, "#1=ITEM('c');\n"), nullptr);
  EXPECT_NE(schema->Cache().Find(kExchangeUse), nullptr);
  EXPECT_NE(schema->Cache().Find(kExchangeUse), kept);
}

// A keyword that the schema lacked when a read met it names the entity made since.
TEST_F(ExchangePlans, AnEntityMadeAfterAReadIsFoundByTheNext) {
  SdaiSchema* schema = SchemaOf("SCHEMA plans_names;\nENTITY item;\n  n : INTEGER;\nEND_ENTITY;\nEND_SCHEMA;\n");
  ASSERT_NE(schema, nullptr);
  const std::string records = "#1=ITEM(1);\n#2=GADGET(2);\n";
  std::string errors;
  EXPECT_EQ(Read(*schema, records, errors), nullptr);
  EXPECT_NE(errors.find("GADGET"), std::string::npos) << errors;

  SDMDicoBuild build(schema);
  SdaiEntity* gadget = build.CreateEntity(schema, "gadget", nullptr);
  ASSERT_NE(build.CreateAttr(gadget, "n", build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0), 0), nullptr);
  ASSERT_EQ(build.MakeSchemaReady(schema), 0);
  const SdaiModel* model = Read(*schema, records);
  ASSERT_NE(model, nullptr);
  const SdaiAppInstance* second = FindInstance(*model, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetEntity(), gadget);
  EXPECT_EQ(static_cast<int>(second->GetAttr("n")), 2);
}

// An attribute whose defined type was given another underlying type takes values of that type.
TEST_F(ExchangePlans, ADefinedTypeGivenAnotherUnderlyingType) {
  SdaiSchema* schema = SchemaOf(
      "SCHEMA plans_types;\nTYPE code = STRING;\nEND_TYPE;\nENTITY item;\n  c : code;\nEND_ENTITY;\nEND_SCHEMA;\n");
  ASSERT_NE(schema, nullptr);
  const SdaiModel* before = Read(*schema, "#1=ITEM('x');\n");
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(static_cast<const SdaiString&>(FindInstance(*before, 1)->GetAttr("c")).View(), "x");
  DeleteModels();

  // The schema is ready again once the new entity is: the underlying type is set while it is not.
  SDMDicoBuild build(schema);
  ASSERT_NE(build.CreateEntity(schema, "later", nullptr), nullptr);
  build.SetUnderlyingType(schema->DefinedTypeDefinition("code"), build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0));
  ASSERT_EQ(build.MakeSchemaReady(schema), 0);
  const SdaiModel* after = Read(*schema, "#1=ITEM(7);\n");
  ASSERT_NE(after, nullptr);
  const SdaiPrimitiveH value = FindInstance(*after, 1)->GetAttr("c");
  EXPECT_EQ(value.UnderlyingTypeCode(), sdaiINTEGER);
  EXPECT_EQ(static_cast<int>(value), 7);
}

// A typed select value of a type that the select did not choose is stored once the select chooses it.
TEST_F(ExchangePlans, ASelectGivenAChoice) {
  SdaiSchema* schema = SchemaOf(
      "SCHEMA plans_selects;\nTYPE label = STRING;\nEND_TYPE;\nTYPE count = INTEGER;\nEND_TYPE;\n"
      "TYPE choice = SELECT (label);\nEND_TYPE;\nENTITY item;\n  v : choice;\nEND_ENTITY;\nEND_SCHEMA;\n");
  ASSERT_NE(schema, nullptr);
  // A value that is not among the choices leaves its attribute unset.
  const std::string records = "#1=ITEM(COUNT(5));\n";
  const SdaiModel* before = Read(*schema, records);
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(FindInstance(*before, 1)->GetAttr("v").IsNoValue());

  auto* select = static_cast<SdaiSelectType*>(schema->DefinedTypeDefinition("choice")->GetFinalType());
  SDMDicoBuild(schema).AddTypeToSelect(select, schema->DefinedTypeDefinition("count"));
  const SdaiModel* model = Read(*schema, records);
  ASSERT_NE(model, nullptr);
  const SdaiPrimitiveH value = FindInstance(*model, 1)->GetAttr("v");
  const SdaiSelectH& held = value;
  EXPECT_EQ(held.UnderlyingTypeName().View(), "count");
  EXPECT_EQ(static_cast<int>(held.getValue()), 5);
}

// A schema deleted and made again under its name, with an attribute of another type and one more: a read of the
// new schema follows its attributes, whether or not the new schema took the old one's address.
TEST_F(ExchangePlans, ASchemaMadeAgainWithOtherAttributes) {
  const char* kOld = "SCHEMA plans_again;\nENTITY item;\n  a : STRING;\nEND_ENTITY;\nEND_SCHEMA;\n";
  const char* kNew = "SCHEMA plans_again;\nENTITY item;\n  a : INTEGER;\n  b : STRING;\nEND_ENTITY;\nEND_SCHEMA;\n";
  SdaiSchema* old = SchemaOf(kOld);
  ASSERT_NE(old, nullptr);
  ASSERT_NE(Read(*old, "#1=ITEM('x');\n"), nullptr);
  DeleteModels();
  {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(SdaiDictionaryRepo::TheOne()->Remove(old), 0);
  }
  SdaiSchema* again = SchemaOf(kNew);
  ASSERT_NE(again, nullptr);
  RecordProperty("same_address", again == old ? "yes" : "no");
  const SdaiModel* model = Read(*again, "#1=ITEM(3,'y');\n");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(static_cast<int>(FindInstance(*model, 1)->GetAttr("a")), 3);
  EXPECT_EQ(static_cast<const SdaiString&>(FindInstance(*model, 1)->GetAttr("b")).View(), "y");
}

}  // namespace
