// The two editions of the IFC4 schema, which both declare SCHEMA IFC4: a file written against the 2016 edition
// (indexed polygonal faces) reads only under it, and a property set related to 20 objects (a set of [1:1] in the
// 2013 edition, [1:?] since) reads with a warning under the 2013 edition and without one under the 2016 edition.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZemSdai.h"
#include "exchange_test_data.h"

namespace {

std::string Ifc4Text(const std::string& data) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n"
         "FILE_NAME('editions.ifc','2024-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n"
         "DATA;\n" +
         data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Lines 8 to 10 of the text.
const std::string kPolygonalFaces = Ifc4Text(
    "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.)),$);\n"
    "#2=IFCINDEXEDPOLYGONALFACE((1,2,3,4));\n"
    "#3=IFCPOLYGONALFACESET(#1,.T.,(#2),$);\n");

// A global identifier (22 characters) ending in `number`.
std::string GlobalId(int number) {
  const std::string digits = std::to_string(number);
  return std::string(22 - digits.size(), '0') + digits;
}

// One property set related to 20 groups: #100 relates #1 to #20 to the set #50.
std::string TwentyRelatedObjects() {
  std::string data;
  std::string related;
  for (int group = 1; group <= 20; ++group) {
    data += "#" + std::to_string(group) + "=IFCGROUP('" + GlobalId(group) + "',$,'group',$,$);\n";
    related += (group > 1 ? ",#" : "#") + std::to_string(group);
  }
  data += "#50=IFCPROPERTYSET('" + GlobalId(50) + "',$,'Pset_Common',$,(#51));\n";
  data += "#51=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('A'),$);\n";
  data += "#100=IFCRELDEFINESBYPROPERTIES('" + GlobalId(100) + "',$,$,$,(" + related + "),#50);\n";
  return Ifc4Text(data);
}

class Ifc4Editions : public testing::Test {
 protected:
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("IFC4_EDITIONS"); }
  void TearDown() override {
    for (SdaiModel* model : repository_->Models()) repository_->DeleteModel(model);
    RemoveIfc4();
  }

  static void RemoveIfc4() {
    if (SdaiSchema* earlier = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("IFC4")) {
      ZemSdaiDictionaryUnlock unlock;
      ASSERT_EQ(SdaiDictionaryRepo::TheOne()->Remove(earlier), 0) << "a model of the IFC4 read earlier remains";
    }
  }

  // Reads `text` under the edition of `express` (the only IFC4 of the dictionary then).
  ZemExchangeReadResult ReadUnder(const std::string& express, const std::string& text) {
    for (SdaiModel* model : repository_->Models()) repository_->DeleteModel(model);
    RemoveIfc4();
    ZemExchangeReport report;
    EXPECT_NE(ZemReadExpressFile(express, report), nullptr) << report.ErrorText();
    ZemExchangeReadResult result;
    ZemReadExchangeText(text, "editions.ifc", *repository_, "editions", result);
    return result;
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
};

TEST_F(Ifc4Editions, PolygonalFacesNeedThe2016Edition) {
  ZEM_EXCHANGE_DATA_FILE(edition2013, "express/IFC4.exp");
  ZEM_EXCHANGE_DATA_FILE(edition2016, "express/IFC4_ADD2.exp");
  const ZemExchangeReadResult read = ReadUnder(edition2016, kPolygonalFaces);
  EXPECT_TRUE(read.report.Ok()) << read.report.ErrorText();
  EXPECT_EQ(read.instanceCount, 3u);
  EXPECT_TRUE(read.report.warnings.empty());
  ASSERT_EQ(repository_->Models().size(), 1u);

  const ZemExchangeReadResult refused = ReadUnder(edition2013, kPolygonalFaces);
  EXPECT_TRUE(repository_->Models().empty());
  ASSERT_EQ(refused.report.errors.size(), 1u);
  EXPECT_EQ(refused.report.errors[0].line, 9);
  EXPECT_EQ(refused.report.errors[0].instance, 2u);
  EXPECT_EQ(refused.report.errors[0].message, "the schema has no entity IFCINDEXEDPOLYGONALFACE");
}

TEST_F(Ifc4Editions, TwentyObjectsOfAPropertySetWarnOnlyUnderThe2013Edition) {
  ZEM_EXCHANGE_DATA_FILE(edition2013, "express/IFC4.exp");
  ZEM_EXCHANGE_DATA_FILE(edition2016, "express/IFC4_ADD2.exp");
  const std::string text = TwentyRelatedObjects();
  const ZemExchangeReadResult under2013 = ReadUnder(edition2013, text);
  EXPECT_TRUE(under2013.report.Ok()) << under2013.report.ErrorText();
  EXPECT_EQ(under2013.instanceCount, 23u);
  ASSERT_EQ(under2013.report.warnings.size(), 1u);
  EXPECT_EQ(under2013.report.warnings[0].instance, 100u);
  EXPECT_EQ(under2013.report.warnings[0].message, "a member count outside the aggregate's bounds: [1:1] holding 20");

  const ZemExchangeReadResult under2016 = ReadUnder(edition2016, text);
  EXPECT_TRUE(under2016.report.Ok()) << under2016.report.ErrorText();
  EXPECT_EQ(under2016.instanceCount, 23u);
  EXPECT_TRUE(under2016.report.warnings.empty()) << under2016.report.warnings[0].Text();
}

}  // namespace
