// Golden exchange texts for what real files hold and a generated model would miss: each string escape, reals in
// their shortest form, binaries, enumerations and logicals, a complex instance, nested select values with their
// type names inside aggregates, and a redeclared derived attribute written *. A canonical text reads into the
// expected values and writes back byte for byte; other spellings write back in the canonical one.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemTestCompare.h"
#include "exchange_golden_schema.h"

namespace {

using ZemExchangeTest::GoldenFileWith;

// Every record here is already in the writer's own spelling and order, because the test compares
// the whole text. In a binary the first digit counts the unused bits, so "0FF00A5" is the three
// bytes FF 00 A5 and "0" holds no bytes. The real of #6 is the shortest text of the double 0.1 +
// 0.2.
constexpr const char* kGoldenData =
    "#1=UNIT(3);\n"
    "#2=SI_UNIT(*,.RED.,'metre');\n"
    "#3=(LENGTH_UNIT()SI_UNIT($,'metre')UNIT(*));\n"
    "#4=PROPERTY('nested',LABEL('x'),(LENGTH(1.5),COUNT(-2),FLAG(.T.),COLOUR(.GREEN.),#3,LABEL('It''s')));\n"
    "#5=PROPERTY('empty',$,());\n"
    "#6=HOLDER(\"0FF00A5\",$,((1,2),(3)),(.T.,$,.U.),0.30000000000000004,(#1,#2));\n"
    "#7=HOLDER(\"0\",\"0\",(),($,$,$),1.E-7,());\n"
    "#8=NOTE('caf\\X2\\00E9\\X0\\ \\X4\\0001F600\\X0\\ back\\\\slash');\n";

// Models that a test reads belong to the fixture and live until TearDown, so instance and
// attribute pointers taken from them stay good for the whole test body.
class GoldenExchange : public testing::Test {
 protected:
  // Runs once before the suite's first test. The schema must be in the dictionary before any read,
  // since the texts name it only in FILE_SCHEMA.
  static void SetUpTestSuite() { ASSERT_TRUE(ZemExchangeTest::GoldenSchemaReady()); }
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_GOLDEN"); }
  void TearDown() override {
    // made_ needs no clearing afterwards, as gtest builds a new fixture object for each test.
    for (SdaiModel* model : made_) repository_->DeleteModel(model);
  }

  // Returns null when the text is refused, with the reasons in result.report. The caller must not
  // delete the model, or TearDown would delete it a second time.
  SdaiModel* Read(const std::string& text, ZemExchangeReadResult& result) {
    SdaiModel* model =
        ZemReadExchangeText(text, "golden.stp", *repository_, "golden" + std::to_string(made_.size()), result);
    // The count of kept models also makes the next name: golden0, golden1 and so on. Recording
    // each success keeps names distinct within a test; a refused text leaves the count, and so the
    // name, for the next read.
    if (model != nullptr) made_.push_back(model);
    return model;
  }
  std::string Write(const SdaiModel& model, const ZemExchangeHeader& header) {
    std::string text;
    ZemExchangeReport report;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_TRUE(ZemWriteExchangeText(model, header, text, report)) << report.ErrorText();
    return text;
  }
  // The data lines that reading `data` and writing the model give.
  std::string Rewritten(std::string_view data) {
    ZemExchangeReadResult result;
    SdaiModel* model = Read(GoldenFileWith(data), result);
    // The reader's errors are returned as if they were data lines, so the caller's comparison
    // fails and shows them beside the expected text.
    if (model == nullptr) return "not read: " + result.report.ErrorText();
    const std::string text = Write(*model, result.header);
    // Skips the six characters of "DATA;\n". The search for ENDSEC; starts there because the
    // header section ends with an ENDSEC; of its own. The result keeps the line end of its last
    // record.
    const std::size_t start = text.find("DATA;\n") + 6;
    return text.substr(start, text.find("ENDSEC;", start) - start);
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
  std::vector<SdaiModel*> made_;
};

// Checks run from the model's values to the rewritten text, so that a reader and a writer that err
// in the same way cannot cancel each other out unseen.
TEST_F(GoldenExchange, CanonicalTextReadsIntoTheValuesAndWritesBackByteForByte) {
  ZemExchangeReadResult result;
  SdaiModel* model = Read(GoldenFileWith(kGoldenData), result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  EXPECT_TRUE(result.report.warnings.empty());
  EXPECT_EQ(result.instanceCount, 8u);
  EXPECT_EQ(result.header.name, "golden.stp");
  EXPECT_EQ(result.header.author, std::vector<std::string>{"an author"});
  SdaiSchema* schema = model->Underlying_schema();

  // A redeclared derived attribute is written * and stays unset.
  const SdaiAppInstance* siUnit = FindInstance(*model, 2);
  ASSERT_NE(siUnit, nullptr);
  // The attribute is looked up in unit, which declares it; si_unit only redeclares it as derived.
  // FastTestAttr asks whether a value is stored, without needing one.
  EXPECT_FALSE(siUnit->FastTestAttr(schema->EntityDefinition("unit")->FindAttr("dimensions")));
  EXPECT_EQ(static_cast<const SdaiEnum&>(siUnit->GetAttr("prefix")).Name(), "red");

  // The complex instance is an instance of the entity that combines its two leaves.
  const SdaiAppInstance* complex = FindInstance(*model, 3);
  ASSERT_NE(complex, nullptr);
  // Only the leaves are in the name: unit has a partial record in #3 too, but it is a supertype of
  // both leaves and so adds nothing to the combination.
  EXPECT_EQ(complex->GetEntity()->Name().View(), "length_unit+si_unit");
  EXPECT_EQ(complex->GetEntity()->Supertypes(),
            (std::vector<SdaiEntity*>{schema->EntityDefinition("length_unit"), schema->EntityDefinition("si_unit")}));
  EXPECT_EQ(static_cast<const SdaiString&>(complex->GetAttr("name")).View(), "metre");

  // Typed values reach the attribute's select through the nested select that chooses their type.
  const SdaiAppInstance* property = FindInstance(*model, 4);
  ASSERT_NE(property, nullptr);
  // The select below is taken by reference, so the value it comes from is held in a local that
  // lasts to the end of the test.
  const SdaiPrimitiveH nominalValue = property->GetAttr("nominal");
  const SdaiSelectH& nominal = nominalValue;
  // LABEL('x') is unwrapped in two steps. value does not list label itself, but its choice
  // simple_value does, so the outer select names simple_value, the inner one names label, and the
  // string "x" lies within that.
  EXPECT_EQ(nominal.UnderlyingTypeName().View(), "simple_value");
  const SdaiSelectH& label = nominal.getValue();
  EXPECT_EQ(label.UnderlyingTypeName().View(), "label");
  EXPECT_EQ(static_cast<const SdaiString&>(label.getValue()).View(), "x");
  // The cast gives null for an aggregate of another class, hence the assertion before the first
  // use.
  const auto* values = dynamic_cast<const ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(property->GetAttr("values")));
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->GetMemberCount(0), 6);
  // Members are counted from 0 in the order of the text: 0 is LENGTH(1.5), 3 is COLOUR(.GREEN.)
  // and 4 is #3.
  const SdaiPrimitiveH first = values->GetByIndex(0);
  const SdaiSelectH& length = static_cast<const SdaiSelectH&>(first).getValue();
  EXPECT_EQ(length.UnderlyingTypeName().View(), "length");
  EXPECT_EQ(static_cast<double>(length.getValue()), 1.5);
  const SdaiPrimitiveH fourth = values->GetByIndex(3);
  EXPECT_EQ(static_cast<const SdaiSelectH&>(static_cast<const SdaiSelectH&>(fourth).getValue()).UnderlyingTypeName().View(),
            "colour");
  const SdaiPrimitiveH fifth = values->GetByIndex(4);  // unit is a choice of value itself
  // Compares pointers: the reference must lead to the very instance that was read as #3, not to an
  // equal one. One getValue is enough here, as no nested select lies between.
  EXPECT_EQ(static_cast<SdaiAppInstance*>(static_cast<const SdaiSelectH&>(fifth).getValue()), complex);

  const SdaiAppInstance* holder = FindInstance(*model, 6);
  ASSERT_NE(holder, nullptr);
  const std::uint8_t bytes[] = {0xFF, 0x00, 0xA5};
  EXPECT_EQ(static_cast<const SdaiBinary&>(holder->GetAttr("data")), SdaiBinary(bytes, 3));
  const auto* flags = dynamic_cast<const ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(holder->GetAttr("flags")));
  ASSERT_NE(flags, nullptr);
  // The schema's bounds are 1 to 3, but these indexes count from 0. The $ leaves a hole at index
  // 1, whereas .U. at index 2 is a stored value, the logical Unknown.
  EXPECT_TRUE(flags->TestByIndex(0));
  EXPECT_FALSE(flags->TestByIndex(1));
  EXPECT_EQ(static_cast<const SdaiLogical&>(flags->GetByIndex(2)), SdaiLogical(SdaiLogical::Unknown));
  // Comparing bits allows no tolerance: 0.3 is a neighbouring double and would fail.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(holder->GetAttr("measure"))),
            std::bit_cast<std::uint64_t>(0.1 + 0.2));
  EXPECT_EQ(static_cast<const SdaiString&>(FindInstance(*model, 8)->GetAttr("body")).View(),
            "caf\xC3\xA9 \xF0\x9F\x98\x80 back\\slash");

  // The header that was read is written again, so this comparison covers the header section as
  // well as the data.
  EXPECT_EQ(Write(*model, result.header), GoldenFileWith(kGoldenData));

  // The combined entity is an entity of the schema like any other: it travels in the schema's text form.
  ZemSdaiSaveSch saved;
  // The entity's name and its links to its supertypes are in separate lists of lines, so both are
  // searched. These lists are indexed from 1 to Size() inclusive.
  ASSERT_EQ(saved.SaveSchema(*schema), 0);
  bool named = false;
  for (int at = 1; at <= saved.CreationLines().Size(); ++at) {
    named = named || saved.CreationLines()[at].View() == "ENTITY length_unit+si_unit 0";
  }
  bool linked = false;
  for (int at = 1; at <= saved.UpdateLines().Size(); ++at) {
    linked = linked || saved.UpdateLines()[at].View() == "SUPER length_unit+si_unit 2 length_unit si_unit";
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(linked);
}

// Both texts leave out the line end after their last record; the test adds it to the canonical
// one, because the writer ends every record with it.
struct Spelling {
  const char* label;
  const char* given;
  const char* canonical;
};

// Other spellings of the same values, and what the writer makes of them.
const Spelling kSpellings[] = {
    {"doubled apostrophe", "#1=NOTE('It''s');", "#1=NOTE('It''s');"},
    {"backslash", "#1=NOTE('a\\\\b');", "#1=NOTE('a\\\\b');"},
    {"\\S\\ in the default page", "#1=NOTE('\\S\\a');", "#1=NOTE('\\X2\\00E1\\X0\\');"},
    {"\\PA\\ then \\S\\", "#1=NOTE('\\PA\\\\S\\a');", "#1=NOTE('\\X2\\00E1\\X0\\');"},
    {"\\S\\ of an apostrophe, which ends no string", "#1=NOTE('a\\S\\'b\\S\\'');\n#2=NOTE('\\S\\'''');",
     "#1=NOTE('a\\X2\\00A7\\X0\\b\\X2\\00A7\\X0\\');\n#2=NOTE('\\X2\\00A7\\X0\\''');"},
    {"backslashes before S\\ and an apostrophe", "#1=NOTE('\\\\S\\\\');\n#2=NOTE('\\\\');",
     "#1=NOTE('\\\\S\\\\');\n#2=NOTE('\\\\');"},
    {"\\X\\", "#1=NOTE('M\\X\\FChle');", "#1=NOTE('M\\X2\\00FC\\X0\\hle');"},
    {"\\X2\\ run of two", "#1=NOTE('\\X2\\00C400D6\\X0\\');", "#1=NOTE('\\X2\\00C400D6\\X0\\');"},
    {"\\X2\\ surrogate pair", "#1=NOTE('\\X2\\D83DDE00\\X0\\');", "#1=NOTE('\\X4\\0001F600\\X0\\');"},
    {"\\X4\\", "#1=NOTE('\\X4\\0001F600\\X0\\');", "#1=NOTE('\\X4\\0001F600\\X0\\');"},
    {"raw UTF-8", "#1=NOTE('caf\xC3\xA9');", "#1=NOTE('caf\\X2\\00E9\\X0\\');"},
    {"line end inside a string", "#1=NOTE('long\r\nline');", "#1=NOTE('longline');"},
    {"control character", "#1=NOTE('\\X\\09tab');", "#1=NOTE('\\X2\\0009\\X0\\tab');"},
    {"empty string", "#1=NOTE('');", "#1=NOTE('');"},
    {"blanks, comments and letter case", "  #1 = note ( /* a comment */ 'x' ) ;", "#1=NOTE('x');"},
    {"reals of other writers",
     "#1=HOLDER(\"0\",$,(),($,$,$),-9.18929470261413E-11,());\n#2=HOLDER(\"0\",$,(),($,$,$),1.E-005,());\n"
     "#3=HOLDER(\"0\",$,(),($,$,$),3139.99999999982,());\n#4=HOLDER(\"0\",$,(),($,$,$),2,());",
     "#1=HOLDER(\"0\",$,(),($,$,$),-9.18929470261413E-11,());\n#2=HOLDER(\"0\",$,(),($,$,$),1.E-5,());\n"
     "#3=HOLDER(\"0\",$,(),($,$,$),3139.99999999982,());\n#4=HOLDER(\"0\",$,(),($,$,$),2.,());"},
    {"reals at the edges",
     "#1=HOLDER(\"0\",$,(),($,$,$),-0.,());\n#2=HOLDER(\"0\",$,(),($,$,$),1.0E21,());\n"
     "#3=HOLDER(\"0\",$,(),($,$,$),4.9406564584124654E-324,());\n#4=HOLDER(\"0\",$,(),($,$,$),+9007199254740993.0,());",
     "#1=HOLDER(\"0\",$,(),($,$,$),-0.,());\n#2=HOLDER(\"0\",$,(),($,$,$),1.E21,());\n"
     "#3=HOLDER(\"0\",$,(),($,$,$),5.E-324,());\n#4=HOLDER(\"0\",$,(),($,$,$),9007199254740992.,());"},
    {"binary of lower-case digits", "#1=HOLDER(\"0ff\",$,(),($,$,$),1.,());", "#1=HOLDER(\"0FF\",$,(),($,$,$),1.,());"},
    {"enumerations in any case", "#1=SI_UNIT(*,.green.,'m');", "#1=SI_UNIT(*,.GREEN.,'m');"},
    {"an untyped enumeration in a select", "#1=PROPERTY('p',.BLUE.,());", "#1=PROPERTY('p',COLOUR(.BLUE.),());"},
    {"a single partial record", "#1=(UNIT(3));", "#1=UNIT(3);"},
    {"partial records out of order", "#1=(UNIT(*)SI_UNIT($,'m')LENGTH_UNIT());",
     "#1=(LENGTH_UNIT()SI_UNIT($,'m')UNIT(*));"},
    {"forward reference", "#1=HOLDER(\"0\",$,(),($,$,$),1.,(#9));\n#9=UNIT(1);",
     "#1=HOLDER(\"0\",$,(),($,$,$),1.,(#9));\n#9=UNIT(1);"},
    {"references of eleven digits with leading zeros, of ten digits, and after a blank",
     "#1=HOLDER(\"0\",$,(),($,$,$),1.,(#00000000019,#4294967295, #19));\n#19=UNIT(2);\n"
     "#4294967295=UNIT(1);",
     "#1=HOLDER(\"0\",$,(),($,$,$),1.,(#19,#4294967295));\n#19=UNIT(2);\n#4294967295=UNIT(1);"},
};

TEST_F(GoldenExchange, OtherSpellingsWriteBackInTheCanonicalOne) {
  for (const Spelling& spelling : kSpellings) {
    SCOPED_TRACE(spelling.label);
    EXPECT_EQ(Rewritten(spelling.given), std::string(spelling.canonical) + "\n");
  }
}

TEST_F(GoldenExchange, WritesEveryCharacterInItsEscape) {
  // text is the value in UTF-8 as the model holds it; written is the whole literal with its
  // apostrophes.
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"It's", "'It''s'"},
      {"a\\b", "'a\\\\b'"},
      {"\xC3\xA9", "'\\X2\\00E9\\X0\\'"},
      {"\xF0\x9F\x98\x80", "'\\X4\\0001F600\\X0\\'"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "'a\\X2\\00E920AC\\X0\\\\X4\\0001F600\\X0\\z'"},
      {"\t\x7F", "'\\X2\\0009007F\\X0\\'"},
  };
  ZemExchangeReadResult result;
  SdaiModel* model = Read(GoldenFileWith("#1=NOTE('');\n"), result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  SdaiAppInstance* note = FindInstance(*model, 1);
  const SdaiAttr* body = note->GetEntity()->FindAttr("body");
  for (const Case& written : cases) {
    SCOPED_TRACE(written.written);
    // The same instance is overwritten for each case, so the model has a single record and nothing
    // of the previous case remains. PutAttr returns 0 on success.
    ASSERT_EQ(note->PutAttr(body, SdaiString(std::string_view(written.text))), 0);
    const std::string text = Write(*model, result.header);
    // The record's start and end are part of the search, so extra characters on either side of the
    // literal would make it fail.
    EXPECT_NE(text.find(std::string("#1=NOTE(") + written.written + ");\n"), std::string::npos) << text;
    ZemExchangeReadResult again;
    SdaiModel* copy = Read(text, again);
    ASSERT_NE(copy, nullptr) << again.report.ErrorText();
    EXPECT_TRUE(ModelsEqual(*model, *copy));
  }
}

TEST_F(GoldenExchange, WritesRealsThatReadBackToTheSameBits) {
  ZemExchangeReadResult result;
  SdaiModel* model = Read(GoldenFileWith("#1=HOLDER(\"0\",$,(),($,$,$),0.,());\n"), result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  SdaiAppInstance* holder = FindInstance(*model, 1);
  const SdaiAttr* measure = holder->GetEntity()->FindAttr("measure");
  // Values that 15 significant digits do not hold, and the edges of the doubles.
  const double reals[] = {0.1 + 0.2,   1.0 / 3.0, 2.0 / 3.0 * 1e-300, 6.02214076e23, -1.7976931348623157e308,
                          2.2250738585072014e-308, 4.9406564584124654e-324, 123456789.123456789, -0.0, 1e22};
  // Each value goes through the model, the text and a second model. With 15 digits 0.1 + 0.2 would
  // be written as 0.3 and read back as another double.
  for (const double real : reals) {
    SCOPED_TRACE(real);
    ASSERT_EQ(holder->PutAttr(measure, real), 0);
    ZemExchangeReadResult again;
    SdaiModel* copy = Read(Write(*model, result.header), again);
    ASSERT_NE(copy, nullptr) << again.report.ErrorText();
    // Bits are compared because -0.0 == 0.0 holds for doubles, and a lost sign would go unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(FindInstance(*copy, 1)->GetAttr("measure"))),
              std::bit_cast<std::uint64_t>(real));
  }
  // The model itself accepts infinity and NaN; it is the writer that refuses them. The Write
  // helper expects success, so the writer is called directly here.
  for (const double notFinite : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    ASSERT_EQ(holder->PutAttr(measure, notFinite), 0);
    std::string text;
    ZemExchangeReport report;
    EXPECT_FALSE(ZemWriteExchangeText(*model, result.header, text, report));
    // Must hold before errors[0] is read, and shows that one bad value is reported once, under the
    // name of its instance, #1.
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].message, "a real that is not finite");
    EXPECT_EQ(report.errors[0].instance, 1u);
  }
}

}  // namespace
