// Save: schemas that would not read back as they are are refused before a byte is written, and a failing output
// is reported at the section where it failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>

#include "dico_test_util.h"

namespace {

using testing::MatchesRegex;
namespace F = ZemSDMBinDicoFormat;

// Checks that Save either writes a schema that can be restored or reports exactly why not. Each
// refusal case builds one defect into a fresh schema, and the loop compares result, bytes, error
// text and raised messages. The raise log is shared state, so it is cleared after building and
// before the call under test. The remaining tests cover the deepest nesting allowed, a null type,
// and an output that fills up at chosen byte counts.
struct RefusalCase {
  const char* what;
  // Builds into `made` (entity "e" exists); `other` is a second schema outside it.
  std::function<void(DicoTestSchema& made, SdaiEntity* e, DicoTestSchema& other)> build;
  std::string_view message;
  // Names the place of the defect: entity and attribute joined by a dot, or a defined type's bare
  // name.
  std::string context;
  bool raised = false;  // the unknown-type message was raised
};

SdaiAbstractType* NestedLists(DicoTestSchema& made, int depth) {
  SdaiAbstractType* type = made.Simple(SDMDicoBuild::Integer);
  // Each round wraps the type so far, so the last list made is the outermost. Depth 2 gives a list
  // of lists of INTEGER, and -1 leaves both bounds open.
  for (int i = 0; i < depth; ++i) type = made.build.CreateVarSizeAggrType(type, 1, 0, -1, -1);
  return type;
}

TEST(DicoSave, SchemasThatWouldReadBackWrongAreRefused) {
  // Declared before the table because some builders capture it by reference and run later in the
  // loop.
  const std::string longName(200, 'n');
  const RefusalCase cases[] = {
      {"select member of another schema",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema& other) {
         SdaiSelectType* select = made.build.CreateSelectType();
         made.build.AddTypeToSelect(select, other.Entity("x"));
         // The message names the attribute that uses the select, since the select itself has no
         // name.
         made.Attr(e, "a", select);
       },
       F::kTypeNotIndexed, "e.a"},
      {"attribute of another schema's entity",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema& other) { made.Attr(e, "a", other.Entity("x")); },
       F::kTypeNotIndexed, "e.a"},
      {"inverse on another schema's entity",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema& other) {
         SdaiEntity* x = other.Entity("x");
         made.build.CreateInverseAttr(e, "back", x, other.Attr(x, "r", x), 1, 0, 1, -1);
       },
       F::kInverseDomainNotIndexed, "e.back"},
      {"inverted attribute inherited by the domain",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema&) {
         SdaiEntity* p = made.Entity("p");
         SdaiEntity* q = made.Entity("q", p);
         // The stream names an inverted attribute by its position among the domain's own explicit
         // attributes. Here r belongs to p, so it has no position in q.
         made.build.CreateInverseAttr(e, "back", q, made.Attr(p, "r", e), 1, 0, 0, -1);
       },
       F::kInvertedNotOwn, "e.back"},
      {"inverse SET [1:0]",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema&) {
         // The last two arguments are minimum 1 and maximum 0, a range that no count can meet.
         made.build.CreateInverseAttr(e, "back", e, made.Attr(e, "r", e), 1, 0, 1, 0);
       },
       F::kInverseBoundsNotSavable, "e.back"},
      {"inverse maximum beyond any code",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema&) {
         made.build.CreateInverseAttr(e, "back", e, made.Attr(e, "r", e), 1, 0, 0, INT_MAX);
       },
       F::kInverseBoundsNotSavable, "e.back"},
      {"aggregates nested 65 deep",
       [](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema&) { made.Attr(e, "a", NestedLists(made, 65)); },
       F::kAggregateTooDeep, "e.a"},
      {"attribute name of 200 bytes",
       [&longName](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema&) {
         // The context repeats the unsavable name in full, whereas a long enumerator is reported
         // only by the attribute that uses it.
         made.Attr(e, longName.c_str(), made.Simple(SDMDicoBuild::Integer));
       },
       F::kNameNotSavable, "e." + longName},
      {"enumerator of 200 bytes",
       [&longName](DicoTestSchema& made, SdaiEntity* e, DicoTestSchema&) {
         ZemListValZemUnicodeString names;
         names.Append(ZemUnicodeString(longName.c_str()));
         made.Attr(e, "a", made.build.CreateEnumerationType(names));
       },
       F::kNameNotSavable, "e.a"},
      {"defined type name of 200 bytes",
       [&longName](DicoTestSchema& made, SdaiEntity*, DicoTestSchema&) {
         SdaiDefinedType* t = made.build.CreateDefinedType(made.schema.get(), longName.c_str());
         // A valid underlying type is set so that the name is the only defect.
         made.build.SetUnderlyingType(t, made.Simple(SDMDicoBuild::Integer));
       },
       F::kNameNotSavable, longName},
      {"defined type without underlying type",
       [](DicoTestSchema& made, SdaiEntity*, DicoTestSchema&) {
         // The missing underlying type is a null type, so the unknown-type message is raised
         // besides the printed refusal.
         made.build.CreateDefinedType(made.schema.get(), "t");
       },
       F::kTypeNotSavable, "t", true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    DicoTestSchema made("DICO_REFUSED");
    DicoTestSchema other("DICO_OTHER");
    c.build(made, made.Entity("e"), other);
    // Raises from building the schemas must not count against Save.
    ZemSdaiClearRaiseLog();
    const DicoSaved saved = DicoSave(made.schema.get());
    EXPECT_EQ(saved.result, 2);
    // Empty output shows that the check comes before the first write, so a refusal leaves no
    // partial stream.
    EXPECT_EQ(saved.bytes, "");
    EXPECT_EQ(saved.errors, std::string(c.message) + c.context + "\n");
    // Serves only as a holder for the collected raises; nothing is restored here.
    DicoRestored raises;
    DicoCollectRaises(raises);
    if (c.raised) {
      EXPECT_THAT(raises.raises, testing::ElementsAre(F::kUnknownType));
    } else {
      EXPECT_THAT(raises.raises, testing::IsEmpty());
    }
  }
}

// As deep as a roll area carries aggregate values.
TEST(DicoSave, AggregatesNested64DeepAreWritten) {
  DicoTestSchema made("DICO_DEEP");
  // One level below the refused 65. Restoring it as well shows that reader and writer agree on the
  // limit.
  made.Attr(made.Entity("e"), "a", NestedLists(made, 64));
  ASSERT_TRUE(made.Ready());
  const DicoSaved saved = DicoSave(made.schema.get());
  ASSERT_EQ(saved.result, 0) << saved.errors;
  DicoDictionaryCleanup cleanup("DICO_DEEP_BACK");
  ASSERT_EQ(DicoRestore(saved.bytes, "DICO_DEEP_BACK", 1, 0).result, 0);
  EXPECT_EQ(DicoSchemaText(*DicoDictionarySchema("DICO_DEEP_BACK")), DicoSchemaText(*made.schema));
}

TEST(DicoSave, ATypeOfNoKnownKindIsRaisedAndNotWritten) {
  ZemSDMBinDico dico;
  std::ostringstream out;
  ZemSdaiClearRaiseLog();
  // SaveType gives no result to test, so the raise log and the empty output are the only evidence.
  dico.SaveType(out, nullptr);
  EXPECT_EQ(out.str(), "");
  DicoRestored raises;
  DicoCollectRaises(raises);
  EXPECT_THAT(raises.raises, testing::ElementsAre(F::kUnknownType));
}

// Takes `room` bytes, then fails every write.
class FullAfter : public std::streambuf {
 public:
  explicit FullAfter(std::size_t room) : room_(room) {}

 protected:
  // No buffer is ever set, so single characters arrive here and blocks in xsputn. An eof argument
  // carries no byte and must succeed without using up room.
  int_type overflow(int_type byte) override {
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    // The null pointer is fine because xsputn only counts and never reads the data.
    return xsputn(nullptr, 1) == 1 ? byte : traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize count) override {
    // With 4 bytes of room, a write of 7 takes 4 and returns 4; the short count is what makes the
    // ostream fail. Since taken never exceeds room_, the unsigned subtraction cannot wrap.
    const std::streamsize taken = std::min<std::streamsize>(count, static_cast<std::streamsize>(room_));
    room_ -= static_cast<std::size_t>(taken);
    return taken;
  }

 private:
  std::size_t room_;
};

TEST(DicoSave, AFailingOutputIsReportedWhereItFailed) {
  DicoTestSchema made("DICO_OUTPUT");
  SdaiEntity* a = made.Entity("a");
  made.Entity("b", a);
  ASSERT_TRUE(made.Ready());
  // Section 1 is "a" "b" (4 bytes), section 2 the record 2, 1, 1 (3 bytes).
  struct Case {
    std::size_t room;
    int result;
    const char* errors;
  };
  // Room 0 fails in section 1, room 4 at the start of section 2, and room 7 (4 + 3) just after it.
  // 1000 is ample for this schema.
  const Case cases[] = {
      {0, 1, "ZemSDMBinDico : ostream failed : ([0-9]+)\n"},
      {4, 1, "ostream failed : ([0-9]+)\n"},
      {7, 1, "ZemSDMBinDico : ostream failed : ([0-9]+)\n"},
      {1000, 0, ""},
  };
  // The messages for room 0 and room 7 differ only in their number, so the patterns alone cannot
  // tell them apart. The empty output of the successful case is the fourth entry.
  std::set<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    FullAfter buffer(c.room);
    std::ostream out(&buffer);
    testing::internal::CaptureStderr();
    ZemSDMBinDico dico;
    // EXPECT rather than ASSERT, so the capture below is always ended.
    EXPECT_EQ(dico.Save(made.schema.get(), out), c.result);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, MatchesRegex(c.errors));
    lines.insert(errors);
  }
  EXPECT_EQ(lines.size(), 4u);  // three checks, three distinct source lines
}

}  // namespace
