// Keywords of records: the reader keeps the ones it met in a table that tells them apart by their length and their
// first and last bytes before it compares the rest, so names alike in all of those but a middle byte, or made of
// the same letters in another order, must each find their own entity.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemTestCompare.h"

namespace {

// Pairs alike in length and in their first and last eight bytes (of 17, 24 and 40 bytes), or in their first and
// last four, or in their first, middle and last byte, and names of one to three letters.
constexpr const char* kNames[] = {
    "measure_a_context",
    "measure_b_context",
    "geometric_x_representation_item_context",
    "geometric_y_representation_item_context",
    "shape_ab_aspects",
    "shape_ba_aspects",
    "point_a",
    "point_b",
    "curve",
    "cvure",
    "abc",
    "acb",
    "ab",
    "ba",
    "a",
};

TEST(ExchangeKeywords, NamesAlikeButForSomeBytesFindTheirOwnEntities) {
  constexpr const char* kSchemaName = "KEYWORDS_CHECK";
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kSchemaName) == nullptr) {
    std::string schema = "SCHEMA keywords_check;\n";
    for (const char* name : kNames) schema += std::string("ENTITY ") + name + ";\n  tag : INTEGER;\nEND_ENTITY;\n";
    schema += "END_SCHEMA;\n";
    ZemExchangeReport report;
    ASSERT_NE(ZemReadExpressText(schema, "keywords.exp", report), nullptr) << report.ErrorText();
  }
  std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('KEYWORDS_CHECK'));\nENDSEC;\nDATA;\n";
  // Each name twice, the second time after all the others, so that every one is found again in the table.
  constexpr int kCount = static_cast<int>(std::size(kNames));
  for (int round = 0; round < 2; ++round) {
    for (int at = 0; at < kCount; ++at) {
      std::string keyword = kNames[at];
      for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      text += "#" + std::to_string(round * kCount + at + 1) + "=" + keyword + "(" + std::to_string(at) + ");\n";
    }
  }
  text += "ENDSEC;\nEND-ISO-10303-21;\n";

  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_KEYWORDS");
  ZemExchangeReadResult result;
  SdaiModel* model = ZemReadExchangeText(text, "keywords.stp", *repository, "keywords", result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  for (int name = 1; name <= 2 * kCount; ++name) {
    const SdaiAppInstance* instance = FindInstance(*model, static_cast<unsigned>(name));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetEntity()->Name().View(), std::string_view(kNames[(name - 1) % kCount])) << "#" << name;
  }
  repository->DeleteModel(model);
}

}  // namespace
