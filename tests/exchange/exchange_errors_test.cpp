// Malformed exchange texts: each gives its one error, naming the line and (inside the data section) the instance,
// raised through the runtime and with no model left behind, or, for a value that does not fit where it stands,
// only to the strict reader, the other reading it with the same message as a warning; every cut of a valid text and
// every byte of it replaced by a troublesome one reads or fails cleanly; nesting without end stops at the reader's
// limit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemTestCompare.h"
#include "exchange_golden_schema.h"

namespace {

using ZemExchangeTest::GoldenFileWith;

// Feeds texts to ZemReadExchangeText, mostly through Refused, which requires a null model, an
// empty repository, one error and a matching last entry in the raise log, and hands that error
// back for the test to check. Two tests walk tables of broken records and broken frames, one
// drives nesting past the limit, and two derive their inputs from kValidData by cutting it short
// and by replacing its bytes. They work in the repository named EXCHANGE_ERRORS, so a model that a
// read yields has to be deleted before the next check that the repository is empty.
class MalformedExchange : public testing::Test {
 protected:
  // Runs once, before the first test. A text whose schema is not in the dictionary fails for that
  // reason alone, which would hide the error that a test is after.
  static void SetUpTestSuite() { ASSERT_TRUE(ZemExchangeTest::GoldenSchemaReady()); }
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_ERRORS"); }

  // Reads `text`, which must fail; returns its one error.
  ZemExchangeDiagnostic Refused(const std::string& text, ZemExchangeReadOptions options = {}) {
    // The log outlives a single read, so it is emptied first: the entry compared below can then
    // come only from this call.
    ZemSdaiClearRaiseLog();
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(text, "bad.stp", *repository_, "bad", result, options);
    EXPECT_EQ(model, nullptr);
    // A read that wrongly succeeds has been reported by now; deleting its model keeps that one
    // failure from spreading to the later cases through the repository.
    if (model != nullptr) repository_->DeleteModel(model);
    EXPECT_TRUE(repository_->Models().empty());
    EXPECT_EQ(result.report.errors.size(), 1u);
    // EXPECT does not leave the function, and ASSERT cannot stand in a function that returns a
    // value, so an empty list has to be caught here before front() is called on it. The caller
    // then gets a default diagnostic, and its own checks fail too.
    if (result.report.errors.empty()) return {};
    const ZemExchangeDiagnostic error = result.report.errors.front();
    EXPECT_FALSE(ZemSdaiRaiseLog().empty());
    if (!ZemSdaiRaiseLog().empty()) {
      EXPECT_EQ(ZemSdaiRaiseLog().back().module, "Exchange/ExchangeReader");
      // The raised message is the diagnostic's whole Text(), not its message alone. Only the last
      // entry is compared, so earlier entries of the same read would go unnoticed.
      EXPECT_EQ(ZemSdaiRaiseLog().back().message, error.Text());
    }
    return error;
  }

  SdaiVolatileModelRepo* repository_ = nullptr;
};

// One bad record and the error it calls for. When leftUnset is null, both readers must refuse the
// text; otherwise it has the form ENTITY.attribute, and the lenient reader must give a model with
// that attribute unset. An instance of 0 means that the error belongs to no instance.
struct Malformed {
  const char* label;
  const char* data;  // the data section's records
  int line;          // counted in the whole text: the header takes lines 1 to 7
  unsigned instance;
  const char* message;  // how the message starts
  // A value that does not fit: the attribute that the reader leaves unset unless it is strict.
  const char* leftUnset = nullptr;
};

const Malformed kMalformed[] = {
    {"unterminated string", "#1=UNIT(3);\n#2=NOTE('abc);\n", 9, 2, "unterminated string"},
    {"unterminated string in the last record", "#1=NOTE('abc", 8, 1, "unterminated string"},
    {"unterminated binary", "#1=HOLDER(\"0FF,$,(),($,$,$),1.,());\n", 8, 1, "unterminated binary"},
    {"unterminated comment", "#1=UNIT(3); /* no end\n", 8, 0, "unterminated comment"},
    {"unknown entity", "#1=UNIT(3);\n#2=NOTHING(1);\n", 9, 2, "the schema has no entity NOTHING"},
    {"unknown entity in a complex instance", "#1=(UNIT(3)NOTHING());\n", 8, 1, "the schema has no entity NOTHING"},
    {"reference without a number", "#1=HOLDER(\"0\",$,(),($,$,$),1.,(#x));\n", 8, 1,
     "an instance name that is not a number"},
    {"reference to #0", "#1=HOLDER(\"0\",$,(),($,$,$),1.,(#0));\n", 8, 1, "an instance name that is not a number"},
    {"instance name beyond 32 bits", "#4294967296=UNIT(3);\n", 8, 0, "an instance name that is not a number"},
    {"reference to an entity the attribute does not take", "#1=NOTE('a');\n#2=HOLDER(\"0\",$,(),($,$,$),1.,(#1));\n",
     9, 2, "an instance of an entity that the attribute does not take: #1 is a NOTE, not a unit", "HOLDER.members"},
    {"too many attributes", "#1=UNIT(3,4,(5,6));\n", 8, 1, "too many attributes: UNIT takes 1, the record gives 3"},
    {"attributes for a record that takes none", "#1=(LENGTH_UNIT(1)SI_UNIT($,'m')UNIT(*));\n", 8, 1,
     "too many attributes: LENGTH_UNIT takes 0, the record gives 1"},
    {"no equals sign", "#1 UNIT(3);\n", 8, 1, "expected =, found UNIT"},
    {"stray character", "#1=UNIT(3)@;\n", 8, 1, "a character that the exchange format does not use"},
    {"two instances of one name", "#1=UNIT(3);\n#1=UNIT(4);\n", 9, 1, "a second instance of that name"},
    {"instance of an abstract entity", "#1=ABSTRACT_THING(1);\n", 8, 1, "the entity is abstract: ABSTRACT_THING"},
    {"complex instance without a supertype's record", "#1=(LENGTH_UNIT()SI_UNIT($,'m'));\n", 8, 1,
     "a complex instance lacks the partial record of UNIT"},
    {"complex instance listing an entity twice", "#1=(UNIT(1)UNIT(1));\n", 8, 1,
     "a complex instance lists an entity twice: UNIT"},
    {"* for a stored attribute", "#1=UNIT(*);\n", 8, 1, "* stands only for a derived attribute: UNIT.dimensions"},
    {"string for an integer", "#1=UNIT('three');\n", 8, 1, "a value that does not fit count, found 'three'", "UNIT.dimensions"},
    {"integer beyond 32 bits", "#1=UNIT(99999999999);\n", 8, 1, "an integer that the runtime's integers do not hold"},
    {"real for an integer", "#1=UNIT(3.5);\n", 8, 1, "a value that does not fit count, found 3.5", "UNIT.dimensions"},
    {"unknown enumerator", "#1=SI_UNIT(*,.PURPLE.,'m');\n", 8, 1, "no enumerator of that name: .PURPLE. of colour", "SI_UNIT.prefix"},
    {"Boolean that is no Boolean", "#1=PROPERTY('p',FLAG(.U.),());\n", 8, 1, "a value that does not fit flag, found .U.", "PROPERTY.nominal"},
    {"untyped select value", "#1=PROPERTY('p','x',());\n", 8, 1,
     "a select value other than an instance needs the name of its type", "PROPERTY.nominal"},
    {"typed value of an unknown type", "#1=PROPERTY('p',NOTYPE('x'),());\n", 8, 1, "the schema has no defined type NOTYPE", "PROPERTY.nominal"},
    {"typed value the select does not choose", "#1=PROPERTY('p',BLOB(\"0\"),());\n", 8, 1,
     "a value of a type that the select does not choose: BLOB", "PROPERTY.nominal"},
    {"typed value of the wrong kind", "#1=PROPERTY('p',LENGTH('x'),());\n", 8, 1, "a value that does not fit length", "PROPERTY.nominal"},
    {"array of too few members", "#1=HOLDER(\"0\",$,(),(.T.),1.,());\n", 8, 1,
     "an array of that type has positions: 3, the value gives 1", "HOLDER.flags"},
    {"array of too many members", "#1=HOLDER(\"0\",$,(),(.T.,.T.,.T.,.T.),1.,());\n", 8, 1,
     "an array of that type has positions: 3, the value gives more", "HOLDER.flags"},
    {"$ in a list", "#1=HOLDER(\"0\",$,($),($,$,$),1.,());\n", 8, 1, "$ is no member of a list, bag or set", "HOLDER.whole"},
    {"single value for an aggregate", "#1=HOLDER(\"0\",$,5,($,$,$),1.,());\n", 8, 1,
     "an aggregate value, in parentheses, expected for LIST, found 5", "HOLDER.whole"},
    {"binary of part of a byte", "#1=HOLDER(\"1F\",$,(),($,$,$),1.,());\n", 8, 1,
     "a binary that does not fill whole bytes is not supported"},
    {"binary of no hex digits", "#1=HOLDER(\"0XY\",$,(),($,$,$),1.,());\n", 8, 1, "a binary that is not a count"},
    {"unknown escape", "#1=NOTE('\\Q\\');\n", 8, 1, "an unknown escape after a backslash"},
    {"\\X2\\ without \\X0\\", "#1=NOTE('\\X2\\00E9');\n", 8, 1, "a \\X2\\ or \\X4\\ run without its closing \\X0\\"},
    {"lone surrogate", "#1=NOTE('\\X2\\D83D\\X0\\');\n", 8, 1, "a \\X2\\ run with a lone surrogate"},
    {"code point beyond Unicode", "#1=NOTE('\\X4\\00110000\\X0\\');\n", 8, 1, "a \\X2\\ or \\X4\\ run naming no character"},
    {"\\S\\ in another code page", "#1=NOTE('\\PB\\\\S\\a');\n", 8, 1, "\\S\\ in a code page other than ISO 8859-1"},
    {"bytes that are not UTF-8", "#1=NOTE('caf\xE9');\n", 8, 1, "a string with bytes that are not UTF-8"},
    {"unterminated enumeration", "#1=SI_UNIT(*,.RED,'m');\n", 8, 1, "unterminated enumeration value"},
};

// Each row is read strictly first, which gives the reference error, and then with default options.
// The second read is compared with that error and not with the table, so the two readers cannot
// drift apart in line, instance or wording.
TEST_F(MalformedExchange, EachGivesItsErrorWithLineAndInstance) {
  for (const Malformed& malformed : kMalformed) {
    SCOPED_TRACE(malformed.label);
    const ZemExchangeDiagnostic error = Refused(GoldenFileWith(malformed.data), {.strict = true});
    EXPECT_EQ(error.file, "bad.stp");
    EXPECT_EQ(error.line, malformed.line);
    EXPECT_EQ(error.instance, malformed.instance);
    // A search backwards from position 0 can match only at the start, so this tests for a prefix;
    // the table may leave out the end of a long message.
    EXPECT_EQ(error.message.rfind(malformed.message, 0), 0u) << error.message;
    // Without an attribute to leave unset there is nothing the lenient reader could skip, so it
    // must refuse with the identical text.
    if (malformed.leftUnset == nullptr) {
      EXPECT_EQ(Refused(GoldenFileWith(malformed.data)).Text(), error.Text());
      continue;
    }
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(GoldenFileWith(malformed.data), "bad.stp", *repository_, "lenient", result);
    ASSERT_NE(model, nullptr) << result.report.ErrorText();
    const SdaiAppInstance* instance = FindInstance(*model, malformed.instance);
    // The attribute's name is what follows the dot: HOLDER.members gives members. Each leftUnset
    // in the table must therefore contain a dot, or strchr returns null.
    const SdaiAttr* attribute = instance->GetEntity()->FindAttr(std::strchr(malformed.leftUnset, '.') + 1);
    EXPECT_FALSE(instance->FastTestAttr(attribute));
    // Deleted before the ASSERT below, which leaves the test when it fails and would leave the
    // model behind. The instance must not be used from here on; the warnings belong to result and
    // stay valid.
    repository_->DeleteModel(model);
    ASSERT_EQ(result.report.warnings.size(), 1u);
    const ZemExchangeDiagnostic& warning = result.report.warnings.front();
    EXPECT_EQ(warning.line, error.line);
    EXPECT_EQ(warning.instance, error.instance);
    // The inner parentheses make a std::string first, since two character pointers cannot be
    // added. For the row with 3.5 the warning starts "UNIT.dimensions: a value that does not fit
    // count, found 3.5" and ends with "; the attribute is left unset".
    EXPECT_EQ(warning.message, malformed.leftUnset + (": " + error.message) + "; the attribute is left unset");
  }
}

// Errors outside the values of a record: the opening and closing lines, the header and the
// sections. They are read with default options, so the lenient reader has to refuse them as well.
TEST_F(MalformedExchange, BrokenFramesAndHeaders) {
  const std::string header = ZemExchangeTest::kGoldenHeader;
  struct Frame {
    const char* label;
    std::string text;
    int line;
    const char* message;
  };
  const Frame frames[] = {
      {"no opening line", "HELLO;\n", 1, "the text does not open with ISO-10303-21;"},
      {"empty text", "", 1, "the text does not open with ISO-10303-21;"},
      {"no header", "ISO-10303-21;\nDATA;\nENDSEC;\n", 2, "expected HEADER, found DATA"},
      {"header cut", "ISO-10303-21;\nHEADER;\nFILE_NAME('a',", 3, "expected a header parameter, found the end"},
      {"no schema", "ISO-10303-21;\nHEADER;\nFILE_NAME('a');\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n", 5,
       "the header has no FILE_SCHEMA"},
      {"schema not in the dictionary",
       "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('NOT_THERE { 1 2 3 }'));\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n", 0,
       "the dictionary has no schema NOT_THERE"},
      {"cut inside a record", header + "DATA;\n#1=UNIT(", 8, "the text ends inside the instance"},
      {"cut after a record", header + "DATA;\n#1=UNIT(3);\n", 9, "the data section is not closed by ENDSEC"},
      {"no closing line", header + "DATA;\n#1=UNIT(3);\nENDSEC;\n", 10, "the text does not close with END-ISO-10303-21;"},
      {"second data section", header + "DATA;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n", 9,
       "a second DATA section is not supported"},
      {"garbage in the data section", header + "DATA;\nUNIT(3);\n", 8, "expected an instance #N= or ENDSEC, found UNIT"},
  };
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.label);
    const ZemExchangeDiagnostic error = Refused(frame.text);
    EXPECT_EQ(error.line, frame.line);
    EXPECT_EQ(error.instance, frame.text.find("#1=") != std::string::npos && error.line == 8 ? 1u : 0u);
    EXPECT_EQ(error.message.rfind(frame.message, 0), 0u) << error.message;
  }
}

// Three depths: 200 levels must hit the limit, 10 must read, and 100000 open parentheses in a
// skipped record must end in the error for a text that is cut off, not in the one for nesting.
TEST_F(MalformedExchange, ValuesNestedWithoutEndStopAtTheLimit) {
  std::string value = "LABEL('x')";
  // The wrappers alternate, starting with DEEP_B around the label. An even number of levels ends
  // with DEEP_A outermost, so the value of 200 levels and the one of 10 offer DEEP_HOLDER the same
  // outer type.
  for (int level = 0; level < 200; ++level) value = (level % 2 == 0 ? "DEEP_B(" : "DEEP_A(") + value + ")";
  const ZemExchangeDiagnostic error = Refused(GoldenFileWith("#1=DEEP_HOLDER(" + value + ");\n"));
  EXPECT_EQ(error.message, "values nested too deeply");
  EXPECT_EQ(error.instance, 1u);

  // Within the limit the same nesting reads.
  std::string shallow = "LABEL('x')";
  for (int level = 0; level < 10; ++level) shallow = (level % 2 == 0 ? "DEEP_B(" : "DEEP_A(") + shallow + ")";
  ZemExchangeReadResult result;
  SdaiModel* model = ZemReadExchangeText(GoldenFileWith("#1=DEEP_HOLDER(" + shallow + ");\n"), "deep.stp",
                                         *repository_, "deep", result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  repository_->DeleteModel(model);

  // Parentheses without end in a record the reader passes over.
  const std::string parentheses(100000, '(');
  // The limit on nested values does not apply here, so passing over a record has to cope with any
  // depth; a scan that called itself for each parenthesis could run out of stack.
  const ZemExchangeDiagnostic open =
      Refused(std::string(ZemExchangeTest::kGoldenHeader) + "DATA;\n#1=(UNIT" + parentheses);
  EXPECT_EQ(open.message, "the text ends inside the instance");
  EXPECT_EQ(open.instance, 1u);
}

// Seven lines, 8 to 14 of the whole text, that bring together the forms the reader knows: derived
// and unset values, a complex instance, typed and nested values, a doubled apostrophe, a binary, a
// real that needs 17 digits, a comment and string escapes. The names skip #5 and #7, which is
// allowed. A form added here is also covered by the cuts and the replaced bytes.
constexpr const char* kValidData =
    "#1=UNIT(3);\n"
    "#2=SI_UNIT(*,.RED.,'metre');\n"
    "#3=(LENGTH_UNIT()SI_UNIT($,'metre')UNIT(*));\n"
    "#4=PROPERTY('nested',LABEL('x'),(LENGTH(1.5),COUNT(-2),FLAG(.T.),COLOUR(.GREEN.),#3,LABEL('It''s')));\n"
    "#6=HOLDER(\"0FF00A5\",$,((1,2),(3)),(.T.,$,.U.),0.30000000000000004,(#1,#2));\n"
    "/* a comment */\n"
    "#8=NOTE('caf\\X2\\00E9\\X0\\ \\X4\\0001F600\\X0\\ back\\\\slash');\n";

TEST_F(MalformedExchange, EveryCutOfAValidTextFails) {
  const std::string text = GoldenFileWith(kValidData);
  // The end of the closing line without its line break, since a text that lacks only the break is
  // complete. The longest cut tried therefore misses just the final semicolon.
  const std::size_t complete = text.rfind("END-ISO-10303-21;") + std::string("END-ISO-10303-21;").size();
  for (std::size_t length = 0; length < complete; ++length) {
    SCOPED_TRACE(length);
    const ZemExchangeDiagnostic error = Refused(text.substr(0, length));
    EXPECT_FALSE(error.message.empty());
    // The seven data lines end at 14, ENDSEC; is on 15 and the closing line on 16, so no error can
    // lie further down. More lines in kValidData raise this bound.
    EXPECT_LE(error.line, 16);
  }
}

// Either outcome is accepted for a changed text, as many changes leave it valid, for example a 9
// in place of another digit. What is checked is that a model comes with no errors and a null model
// with exactly one.
TEST_F(MalformedExchange, EveryByteReplacedReadsOrFailsCleanly) {
  const std::string text = GoldenFileWith(kValidData);
  // Delimiters and markers of the format, a null byte, a byte that UTF-8 never uses, a digit and a
  // letter. The null byte is really tested because a std::string carries its length.
  const char replacements[] = {'(', ')', ',', '\'', '"', '#', ';', '$', '*', '.', '\\', '/', '\0', '\xFF', '9', 'E'};
  int failed = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const char replacement : replacements) {
      std::string changed = text;
      changed[at] = replacement;
      ZemExchangeReadResult result;
      SdaiModel* model = ZemReadExchangeText(changed, "changed.stp", *repository_, "changed", result);
      if (model != nullptr) {
        EXPECT_TRUE(result.report.errors.empty());
        repository_->DeleteModel(model);
      } else {
        ASSERT_EQ(result.report.errors.size(), 1u) << "at " << at;
        ++failed;
      }
    }
  }
  // Guards against a loop that proves nothing: a reader that accepted every changed text would
  // pass the checks above.
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(repository_->Models().empty());
}

}  // namespace
