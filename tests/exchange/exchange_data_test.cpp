// Real exchange files written by others: each reads into a model with the instance count of its data section,
// with exactly the warnings its known quirks call for; written and read again it gives a deep-equal model (reals
// bit for bit), and the second writing is the same text as the first.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ZemTestCompare.h"
#include "exchange_test_data.h"

namespace {

struct DataFile {
  const char* file;
  const char* schema;
  const char* express;
  std::size_t instances;
  // The start of every warning the file calls for, in order.
  std::vector<std::string> warnings;
};

void PrintTo(const DataFile& data, std::ostream* out) { *out << data.file; }

const std::string kSpaceBoundary = "a required attribute left unset ($): IFCRELSPACEBOUNDARY.RelatedBuildingElement";
const std::string kDangling = "a reference to an instance that the data section does not have, read as no value: #";

const DataFile kDataFiles[] = {
    {"duplex.ifc", "IFC2X3", "IFC2X3_TC1.exp", 38898, {}},
    {"AC20-FZK-Haus.ifc", "IFC4", "IFC4.exp", 44249,
     {kSpaceBoundary, kSpaceBoundary, kSpaceBoundary, kSpaceBoundary, kSpaceBoundary}},
    {"IfcOpenHouse_IFC4.ifc", "IFC4", "IFC4.exp", 2885, {}},
    {"Sample_entities.ifc", "IFC2X3", "IFC2X3_TC1.exp", 466, {}},
    // An IFCSPACE record stops after 8 of its 11 attributes, and a window style refers to four instances that are
    // not in the file.
    {"example.ifc", "IFC2X3", "IFC2X3_TC1.exp", 6490,
     {"too few attributes: IFCSPACE takes 11, the record gives 8", kDangling + "14688", kDangling + "14744",
      kDangling + "14747", kDangling + "14687"}},
    {"as1-oc-214.stp", "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp", 6425, {}},
};

class RealFiles : public testing::TestWithParam<DataFile> {
 protected:
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_DATA"); }
  void TearDown() override {
    for (SdaiModel* model : made_) repository_->DeleteModel(model);
  }
  SdaiModel* Keep(SdaiModel* model) {
    if (model != nullptr) made_.push_back(model);
    return model;
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
  std::vector<SdaiModel*> made_;
};

TEST_P(RealFiles, ReadWriteReadGivesTheSameModel) {
  const DataFile& data = GetParam();
  ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + data.file);
  ZEM_EXCHANGE_DATA_FILE(schemaPath, std::string("express/") + data.express);
  ASSERT_NE(ZemExchangeTest::SchemaFromData(data.schema, data.express), nullptr);

  ZemExchangeReadResult read;
  SdaiModel* model = Keep(ZemReadExchangeFile(path, *repository_, "original", read));
  ASSERT_NE(model, nullptr) << read.report.ErrorText();
  EXPECT_EQ(read.instanceCount, data.instances);
  EXPECT_EQ(model->Contents()->InstanceTotal(), data.instances);
  ASSERT_EQ(read.report.warnings.size(), data.warnings.size());
  for (std::size_t at = 0; at < data.warnings.size(); ++at) {
    EXPECT_EQ(read.report.warnings[at].message.rfind(data.warnings[at], 0), 0u) << read.report.warnings[at].Text();
    EXPECT_GT(read.report.warnings[at].line, 0);
    EXPECT_GT(read.report.warnings[at].instance, 0u);
  }

  std::string written;
  ZemExchangeReport writing;
  ASSERT_TRUE(ZemWriteExchangeText(*model, read.header, written, writing)) << writing.ErrorText();
  ZemExchangeReadResult again;
  SdaiModel* copy = Keep(ZemReadExchangeText(written, "written", *repository_, "copy", again));
  ASSERT_NE(copy, nullptr) << again.report.ErrorText();
  EXPECT_TRUE(again.report.warnings.size() <= read.report.warnings.size());
  EXPECT_TRUE(ModelsEqual(*model, *copy));
  EXPECT_EQ(again.header.schemaIdentifiers, read.header.schemaIdentifiers);
  EXPECT_EQ(again.header.description, read.header.description);

  std::string rewritten;
  ASSERT_TRUE(ZemWriteExchangeText(*copy, again.header, rewritten, writing)) << writing.ErrorText();
  EXPECT_TRUE(rewritten == written) << "the second writing differs from the first";
}

INSTANTIATE_TEST_SUITE_P(Data, RealFiles, testing::ValuesIn(kDataFiles),
                         [](const testing::TestParamInfo<DataFile>& param) {
                           std::string name = param.param.file;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Complex instances of the AP214 file: their entity combines the leaves of the partial records, is made once per
// combination, and is an ordinary entity of the schema from then on.
TEST(RealComplexInstances, BecomeInstancesOfCombinedEntities) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/as1-oc-214.stp");
  ZEM_EXCHANGE_DATA_FILE(schemaPath, "express/AP214E3_2010.exp");
  SdaiSchema* schema = ZemExchangeTest::SchemaFromData("AUTOMOTIVE_DESIGN", "AP214E3_2010.exp");
  ASSERT_NE(schema, nullptr);
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_DATA");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(path, *repository, "complex", read);
  ASSERT_NE(model, nullptr) << read.report.ErrorText();

  // #32 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
  const SdaiAppInstance* unit = FindInstance(*model, 32);
  ASSERT_NE(unit, nullptr);
  const SdaiEntity* combined = unit->GetEntity();
  EXPECT_EQ(combined->Name().View(), "length_unit+si_unit");
  ASSERT_EQ(combined->Supertypes().size(), 2u);
  EXPECT_EQ(combined->Supertypes()[0], schema->EntityDefinition("length_unit"));
  EXPECT_EQ(combined->Supertypes()[1], schema->EntityDefinition("si_unit"));
  EXPECT_TRUE(combined->IsReady());
  EXPECT_EQ(schema->EntityDefinition("length_unit+si_unit"), combined);
  EXPECT_TRUE(schema->IsReady());
  EXPECT_EQ(static_cast<const SdaiEnum&>(unit->GetAttr("prefix")).Name(), "milli");
  EXPECT_EQ(static_cast<const SdaiEnum&>(unit->GetAttr("name")).Name(), "metre");
  EXPECT_FALSE(unit->FastTestAttr(combined->FindAttr("dimensions")));  // derived in si_unit: written *
  // #58 is the same combination: the same entity.
  ASSERT_NE(FindInstance(*model, 58), nullptr);
  EXPECT_EQ(FindInstance(*model, 58)->GetEntity(), combined);

  // #31 combines four leaves, its partial records hold each entity's own attributes.
  const SdaiAppInstance* context = FindInstance(*model, 31);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetEntity()->Supertypes().size(), 3u);
  EXPECT_EQ(static_cast<int>(context->GetAttr("coordinate_space_dimension")), 3);
  EXPECT_EQ(static_cast<const SdaiString&>(context->GetAttr("context_identifier")).View(), "Context #1");
  repository->DeleteModel(model);
}

}  // namespace
