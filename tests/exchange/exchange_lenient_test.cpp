// Texts that older or careless writers make and that the reader keeps, each with a warning naming the instance, the
// attribute and the line: a value given for a derived attribute (dropped, written * again), and values that do not
// fit their attributes (left unset, the rest of the record read as far as it fits). The strict reader refuses them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemTestCompare.h"
#include "exchange_golden_schema.h"

namespace {

using ZemExchangeTest::GoldenFileWith;

class LenientExchange : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(ZemExchangeTest::GoldenSchemaReady()); }
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_LENIENT"); }
  void TearDown() override {
    for (SdaiModel* model : made_) repository_->DeleteModel(model);
  }

  SdaiModel* Read(const std::string& data, ZemExchangeReadResult& result, ZemExchangeReadOptions options = {}) {
    SdaiModel* model = ZemReadExchangeText(GoldenFileWith(data), "lenient.stp", *repository_,
                                           "lenient" + std::to_string(made_.size()), result, options);
    if (model != nullptr) made_.push_back(model);
    return model;
  }
  // The errors of a read that `data` must fail.
  std::vector<std::string> Refused(const std::string& data, ZemExchangeReadOptions options = {}) {
    ZemExchangeReadResult result;
    EXPECT_EQ(Read(data, result, options), nullptr);
    return Texts(result.report.errors);
  }
  // The data lines that writing `model` gives.
  static std::string DataLines(const SdaiModel& model, const ZemExchangeHeader& header) {
    std::string text;
    ZemExchangeReport report;
    EXPECT_TRUE(ZemWriteExchangeText(model, header, text, report)) << report.ErrorText();
    const std::size_t start = text.find("DATA;\n") + 6;
    return text.substr(start, text.find("ENDSEC;", start) - start);
  }
  static std::vector<std::string> Texts(const std::vector<ZemExchangeDiagnostic>& diagnostics) {
    std::vector<std::string> texts;
    for (const ZemExchangeDiagnostic& diagnostic : diagnostics) texts.push_back(diagnostic.Text());
    return texts;
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
  std::vector<SdaiModel*> made_;
};

// The header takes lines 1 to 7; the data section's records start at line 8.
TEST_F(LenientExchange, AValueForADerivedAttributeIsDroppedAndWrittenStar) {
  const std::string data =
      "#1=UNIT(3);\n"
      "#2=SI_UNIT(3,$,'m');\n"
      "#3=SI_UNIT(#1,$,'m');\n"
      "#4=SI_UNIT(COUNT((1,'x')),$,'m');\n"
      "#5=(LENGTH_UNIT()SI_UNIT($,'m')UNIT(5));\n";
  ZemExchangeReadResult result;
  SdaiModel* model = Read(data, result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  EXPECT_EQ(Texts(result.report.warnings),
            (std::vector<std::string>{
                "lenient.stp:9: #2: a value for a derived attribute, dropped (written *): SI_UNIT.dimensions",
                "lenient.stp:10: #3: a value for a derived attribute, dropped (written *): SI_UNIT.dimensions",
                "lenient.stp:11: #4: a value for a derived attribute, dropped (written *): SI_UNIT.dimensions",
                "lenient.stp:12: #5: a value for a derived attribute, dropped (written *): UNIT.dimensions",
            }));
  const SdaiAttr* dimensions = model->Underlying_schema()->EntityDefinition("unit")->FindAttr("dimensions");
  for (const unsigned name : {2u, 3u, 4u, 5u}) EXPECT_FALSE(FindInstance(*model, name)->FastTestAttr(dimensions));
  EXPECT_EQ(DataLines(*model, result.header),
            "#1=UNIT(3);\n"
            "#2=SI_UNIT(*,$,'m');\n"
            "#3=SI_UNIT(*,$,'m');\n"
            "#4=SI_UNIT(*,$,'m');\n"
            "#5=(LENGTH_UNIT()SI_UNIT($,'m')UNIT(*));\n");

  EXPECT_EQ(Refused(data, {.strict = true}),
            std::vector<std::string>{"lenient.stp:9: #2: a derived attribute, written *: SI_UNIT.dimensions"});

  // What is passed over must still be a value: a broken one is refused for what breaks it.
  EXPECT_EQ(Refused("#1=SI_UNIT(COUNT(1,$,'m');\n#2=UNIT(3);\n"),
            std::vector<std::string>{"lenient.stp:8: #1: expected , or ), found ;"});
  EXPECT_EQ(Refused("#1=SI_UNIT(#0,$,'m');\n"),
            std::vector<std::string>{"lenient.stp:8: #1: an instance name that is not a number from 1 to 4294967295"});
}

TEST_F(LenientExchange, AValueThatDoesNotFitLeavesItsAttributeUnsetAndTheRecordReadsOn) {
  // #2 lacks its prefix, so that its name stands where the prefix belongs; #3's list of lists holds a string, on the
  // record's second line; #4 is an instance of the wrong entity in a set.
  const std::string data =
      "#1=UNIT(3);\n"
      "#2=SI_UNIT(*,'metre');\n"
      "#3=HOLDER(\"0FF\",$,((1,2),\n"
      "  (3,'x')),(.T.,$,.U.),1.5,(#1));\n"
      "#4=HOLDER(\"0\",$,(),($,$,$),2.,(#1,#3));\n"
      "#5=NOTE('after');\n";
  ZemExchangeReadResult result;
  SdaiModel* model = Read(data, result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  EXPECT_EQ(result.instanceCount, 5u);
  EXPECT_EQ(Texts(result.report.warnings),
            (std::vector<std::string>{
                "lenient.stp:9: #2: SI_UNIT.prefix: a value that does not fit colour, found 'metre'; the attribute "
                "is left unset",
                "lenient.stp:9: #2: too few attributes: SI_UNIT takes 3, the record gives 2; the rest are left unset",
                "lenient.stp:11: #3: HOLDER.whole: a value that does not fit INTEGER, found 'x'; the attribute is "
                "left unset",
                "lenient.stp:12: #4: HOLDER.members: an instance of an entity that the attribute does not take: #3 "
                "is a HOLDER, not a unit; the attribute is left unset",
            }));
  // Whatever of a value was stored before the misfit is gone with it; the values after it are all there.
  EXPECT_EQ(DataLines(*model, result.header),
            "#1=UNIT(3);\n"
            "#2=SI_UNIT(*,$,$);\n"
            "#3=HOLDER(\"0FF\",$,$,(.T.,$,.U.),1.5,(#1));\n"
            "#4=HOLDER(\"0\",$,(),($,$,$),2.,$);\n"
            "#5=NOTE('after');\n");

  EXPECT_EQ(Refused(data, {.strict = true}),
            std::vector<std::string>{"lenient.stp:9: #2: a value that does not fit colour, found 'metre'"});

  // Where no value stands at all, the record's syntax is broken: refused by either reader.
  for (const bool strict : {false, true}) {
    EXPECT_EQ(Refused("#1=HOLDER(\"0\",$,(),($,$,$),,());\n", {.strict = strict}),
              std::vector<std::string>{"lenient.stp:8: #1: a value that does not fit REAL, found ,"});
  }
}

TEST_F(LenientExchange, ADuplicateMemberOfASetIsDroppedWithAWarning) {
  // A set is searched member by member while it is small and through the runtime's lookup once it is large: a
  // duplicate is dropped in both, and so is one of an instance of a subtype.
  std::string data;
  std::string members;
  for (int name = 1; name <= 20; ++name) {
    data += "#" + std::to_string(name) + "=UNIT(" + std::to_string(name) + ");\n";
    members += "#" + std::to_string(name) + ",";
  }
  data += "#21=(LENGTH_UNIT()UNIT(0));\n";
  data += "#22=HOLDER(\"0\",$,(),($,$,$),1.,(#2,#21,#2,#21));\n";
  data += "#23=HOLDER(\"0\",$,(),($,$,$),1.,(" + members + "#3,#21,#20));\n";
  ZemExchangeReadResult result;
  SdaiModel* model = Read(data, result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  EXPECT_EQ(Texts(result.report.warnings), (std::vector<std::string>{
                                               "lenient.stp:29: #22: a duplicate member of a set, dropped",
                                               "lenient.stp:29: #22: a duplicate member of a set, dropped",
                                               "lenient.stp:30: #23: a duplicate member of a set, dropped",
                                               "lenient.stp:30: #23: a duplicate member of a set, dropped",
                                           }));
  const std::string lines = DataLines(*model, result.header);
  EXPECT_NE(lines.find("#22=HOLDER(\"0\",$,(),($,$,$),1.,(#2,#21));\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("#23=HOLDER(\"0\",$,(),($,$,$),1.,(" + members + "#21));\n"), std::string::npos) << lines;
}

TEST_F(LenientExchange, WarningsOfEveryRecordAreCappedAsAlways) {
  std::string data;
  for (int name = 1; name <= 1500; ++name) data += "#" + std::to_string(name) + "=UNIT('three');\n";
  ZemExchangeReadResult result;
  SdaiModel* model = Read(data, result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  EXPECT_EQ(result.instanceCount, 1500u);
  ASSERT_EQ(result.report.warnings.size(), 1001u);
  EXPECT_EQ(result.report.warnings[999].instance, 1000u);
  EXPECT_EQ(result.report.warnings.back().message, "further warnings are not recorded");
}

}  // namespace
