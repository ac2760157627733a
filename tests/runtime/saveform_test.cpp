// The text form of schemas: the saver's lines restore to the same schema (the fixture schema, and a schema with
// names that need escaping, long records and every type), lines stay within their size, and the restore form
// refuses malformed lines without leaving a schema behind.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ZemSdaiSaveSch.h"
#include "ZemTestSchema.h"
#include "dictionary_test_util.h"
#include "saveform_compare.h"

namespace {

using Lines = std::vector<std::string>;

// The library list counts from 1, so the loop runs from 1 through Size(). Each line is copied into
// its own std::string, so the result can be edited, compared and kept after the saver that
// produced it has moved on.
Lines LinesOf(const ZemListValZemUnicodeString& list) {
  Lines lines;
  for (int i = 1; i <= list.Size(); ++i) lines.push_back(list[i].Utf8());
  return lines;
}

// Passing a string_view carries the length of each line, so the text is handed over as it stands,
// malformed or empty lines included. The result is a heap object that Restore gives straight to
// the form.
ZemListValZemUnicodeString* ListOf(const Lines& lines) {
  auto* list = new ZemListValZemUnicodeString(static_cast<int>(lines.size()));
  for (const std::string& line : lines) list->Append(ZemUnicodeString(std::string_view(line)));
  return list;
}

// Restores the lines into the dictionary, unlocked for the restoration.
SdaiSchema* Restore(const Lines& creation, const Lines& update) {
  // The unlock guard lives until the function returns, so the dictionary is open during
  // RestoreSchema and closed again for the caller. The lock check in
  // SchemaOfTheNameInTheDictionaryIsRefused relies on that.
  ZemSdaiRestoreSaveForm form;
  form.SetCreationLines(ListOf(creation));
  form.SetUpdateLines(ListOf(update));
  ZemSdaiDictionaryUnlock unlock;
  return form.RestoreSchema(*SdaiDictionaryRepo::TheOne());
}

// Removes the schemas of the names a test used from the dictionary when it ends.
class SaveForm : public testing::Test {
 protected:
  // Looks each name up afresh instead of keeping schema pointers, so a name whose restoration was
  // refused, or whose schema the test has already removed, is simply skipped. A name recorded
  // several times does no harm, because the second lookup finds nothing.
  void TearDown() override {
    ZemSdaiDictionaryUnlock unlock;
    for (const std::string& name : used_) {
      if (SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(name)) {
        SdaiDictionaryRepo::TheOne()->Remove(schema);
      }
    }
  }
  // Returns its argument so that it can wrap the name at the point of creation. The name is
  // recorded first, so the cleanup also covers a test that stops at a failed assertion right
  // afterwards.
  const char* Use(const char* name) {
    used_.emplace_back(name);
    return name;
  }
  std::vector<std::string> used_;
};

// Holds the saver to the rules that the restore form enforces in
// MalformedLinesAreRefusedAndLeaveNoSchema: no empty line, at most 999 bytes and no raw control
// character. It also requires valid UTF-8, which fails if a continuation splits a multi-byte
// character.
void ExpectWellFormedLines(const Lines& lines) {
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty());
    EXPECT_LE(line.size(), 999u);
    EXPECT_TRUE(ZemUnicodeString::IsValidUTF8(line));
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as less than 0x20. The ASSERT ends this helper at the first bad byte, while the
    // calling test goes on.
    for (const char c : line) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
  }
}

// Saves one schema, removes it, restores it from the text and compares the result with a second
// schema from the same builder. The reference is needed because the original is gone by then. The
// two carry different names, so the comparison must not count the schema name as a difference.
TEST_F(SaveForm, FixtureSchemaRestoresAfterTheOriginalIsRemoved) {
  SdaiSchema* original = BuildFixtureSchema(Use("SAVEFORM_FIXTURE"));
  SdaiSchema* reference = BuildFixtureSchema(Use("SAVEFORM_REFERENCE"));
  ASSERT_NE(original, nullptr);
  ASSERT_NE(reference, nullptr);
  ZemSdaiSaveSch saver;
  ASSERT_EQ(saver.SaveSchema(*original), 0);
  const Lines creation = LinesOf(saver.CreationLines());
  const Lines update = LinesOf(saver.UpdateLines());
  ExpectWellFormedLines(creation);
  ExpectWellFormedLines(update);
  // One creation line per named thing and the schema line.
  EXPECT_EQ(creation.size(), 1 + original->Entities().size() + original->DefinedTypes().size());
  {
    // The original has to leave the dictionary first, since restoring a name that the dictionary
    // already holds is refused. The braces end this unlock before Restore takes its own.
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(SdaiDictionaryRepo::TheOne()->Remove(original), 0);
  }
  SdaiSchema* restored = Restore(creation, update);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Name().View(), "SAVEFORM_FIXTURE");
  // The returned pointer must be the registered schema itself, not a separate copy of it.
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("SAVEFORM_FIXTURE"), restored);
  EXPECT_TRUE(restored->IsReady());
  EXPECT_EQ(saveform_compare::SchemaDifference(*restored, *reference), "");
  EXPECT_TRUE(FixtureOf(restored).Complete());

  // Saving the restored schema gives the same lines again.
  ZemSdaiSaveSch again;
  // Comparing whole vectors checks the order of the lines as well as their text, so the restored
  // schema must list its entities, types and attributes in the order of the original.
  ASSERT_EQ(again.SaveSchema(*restored), 0);
  EXPECT_EQ(LinesOf(again.CreationLines()), creation);
  EXPECT_EQ(LinesOf(again.UpdateLines()), update);
}

// A schema with names that need escaping, records longer than a line, and every type and flag that the fixture
// schema leaves out.
struct OddSchema {
  // Version 7 and release 3 differ from each other and from the 1 1 of the other schemas here, so
  // swapped or dropped numbers would show in the schema line.
  OddSchema() : s("SAVEFORM_ODD") {
    s.get()->SetVersion(7);
    s.get()->SetRelease(3);
    SdaiEntity* plain = s.Entity("plain entity");
    plain->SetFlag(true);
    // The backslash introduces escapes in the text form, so one inside a name has to be escaped
    // itself.
    SdaiEntity* sub = s.Entity("sub\\type", plain);
    // An ampersand at the start of a line marks a continuation, so a name beginning with one must
    // not be mistaken for that mark wherever the record is split.
    SdaiEntity* user = s.Entity("&user");
    // At 1500 bytes the name alone exceeds the 999 bytes of a line, so even a creation record has
    // to be split, and in the middle of a token.
    SdaiEntity* longName = s.Entity(std::string(1500, 'n').c_str());

    ZemListValZemUnicodeString enumerators;
    // The names take 15 to 17 bytes each, 4990 bytes in all before any separators, so this one
    // record needs at least six lines. The two-byte letter at the end of each name gives a
    // careless split many chances to cut a character in half.
    for (int i = 0; i < 300; ++i)
      enumerators.Append(ZemUnicodeString(("enumerator_" + std::to_string(i) + "_\xC3\xBC").c_str()));
    enumerators.Append(ZemUnicodeString("with space"));
    // An empty name cannot be written as nothing between two spaces, because a doubled space is
    // refused; it needs a written form of its own.
    enumerators.Append(ZemUnicodeString(""));
    // The 303rd enumerator: 300 from the loop, then "with space", the empty one and this. The
    // restore test looks it up by that position.
    enumerators.Append(ZemUnicodeString("tab\there"));
    SdaiDefinedType* bigEnum = s.Defined("big enum", s.build.CreateEnumerationType(enumerators));

    SdaiSelectType* bigSelect = s.build.CreateSelectType();
    // The 120 names take 1450 bytes before separators, so the select record is split too. Each
    // carries a three-byte character, and the underlying types alternate: Logical for even
    // numbers, Boolean for odd ones.
    for (int i = 0; i < 120; ++i) {
      SdaiDefinedType* member = s.Defined(("member\xE6\xBC\xA2_" + std::to_string(i)).c_str(),
                                          s.Simple(i % 2 == 0 ? SDMDicoBuild::Logical : SDMDicoBuild::Boolean));
      s.build.AddTypeToSelect(bigSelect, member);
    }
    // An entity among defined types, so the record holds both kinds of choice and the restoration
    // must resolve each name to the right one.
    s.build.AddTypeToSelect(bigSelect, user);
    s.Defined("big select", bigSelect);

    SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
    SdaiAbstractType* real = s.Simple(SDMDicoBuild::Real);
    // The result is kept because the derived attribute of the same name in the subtype redeclares
    // it below.
    SdaiExplicitAttr* slash = s.Attr(plain, "back\\slash", s.Simple(SDMDicoBuild::String, 12, 1));
    s.Attr(plain, "new\nline", s.Simple(SDMDicoBuild::Binary, 16, 1), true);
    s.Attr(plain, "\xC3\xA9t\xC3\xA9", s.build.CreateArrayType(integer, 0, 4, 1, 1));
    // An aggregate inside an aggregate: the outer one is ordered with bounds 2 and -1, where -1 as
    // the upper bound means there is none, and its members are arrays of reals from 1 to 2.
    s.Attr(plain, "nested", s.build.CreateVarSizeAggrType(s.build.CreateArrayType(real, 1, 2, 0, 0), 1, 1, 2, -1));
    s.Attr(plain, "sets",
           s.build.CreateVarSizeAggrType(s.build.CreateVarSizeAggrType(bigEnum, 0, 1, 0, -1), 0, 0, 1, 3), true);
    // One derived attribute redeclares an attribute of the supertype under the same name; the next
    // passes null and redeclares nothing. The record has to tell the two apart.
    s.build.CreateDerivedAttr(sub, "back\\slash", s.Simple(SDMDicoBuild::String), slash);
    s.build.CreateDerivedAttr(sub, "plain derived", real, nullptr);
    s.Attr(sub, "ref", plain);
    // This attribute refers to sub, while the inverse attributes of sub refer back to user.
    // Neither entity can be completed before the other exists, which works because the creation
    // lines name all entities before the update lines connect them.
    SdaiExplicitAttr* target = s.Attr(user, "target", sub);
    s.Attr(user, "choice", s.get()->Type("big select"), true);
    s.build.CreateInverseAttr(sub, "users", user, target, 1, 1, 2, 5);
    // The counterpart of the inverse above, with no inverted attribute and both bounds given as
    // -1, where the other has an attribute and the bounds 2 and 5.
    s.build.CreateInverseAttr(sub, "loose", user, nullptr, 0, 0, -1, -1);
    // The record holds a 1500-byte entity name and a 1200-byte attribute name, so it spans at
    // least three lines and both tokens are cut.
    s.Attr(longName, std::string(1200, 'a').c_str(), integer);
  }
  ZemOwnSchema s;
};

// The source schema stays alive for the comparison, so the lines are restored under another name
// instead of after a removal.
TEST_F(SaveForm, EscapedNamesLongRecordsAndEveryTypeRestoreUnderANewName) {
  OddSchema odd;
  ASSERT_EQ(odd.s.build.MakeSchemaReady(odd.s.get()), 0);
  ZemSdaiSaveSch saver;
  ASSERT_EQ(saver.SaveSchema(*odd.s.get()), 0);
  Lines creation = LinesOf(saver.CreationLines());
  const Lines update = LinesOf(saver.UpdateLines());
  ExpectWellFormedLines(creation);
  ExpectWellFormedLines(update);
  // Long names and records continue over several lines.
  auto continued = [](const Lines& lines) {
    // A record starts with a keyword, so a first byte of '&' can only mean a continuation, even
    // with an entity called "&user" in the schema.
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line[0] == '&'; });
  };
  EXPECT_GE(continued(creation), 1);
  // The enumeration record alone accounts for five: its names fill more than 4990 bytes, and five
  // lines of 999 bytes hold at most 4995 with the keyword and 302 separators still to fit.
  EXPECT_GE(continued(update), 5);

  ASSERT_EQ(creation[0], "SCHEMA 1 SAVEFORM_ODD 7 3");
  // The schema line is the one place where the name of the schema appears, so editing it renames
  // the whole form. The fields are the format, the name, the version and the release.
  creation[0] = "SCHEMA 1 SAVEFORM_ODD_COPY 7 3";
  SdaiSchema* restored = Restore(creation, update);
  Use("SAVEFORM_ODD_COPY");
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Name().View(), "SAVEFORM_ODD_COPY");
  EXPECT_EQ(saveform_compare::SchemaDifference(*restored, *odd.s.get()), "");
  EXPECT_NE(restored->EntityDefinition("plain entity"), nullptr);
  // The entity was created with lower-case letters and is looked up in capitals, so finding it
  // shows that lookup ignores case.
  EXPECT_NE(restored->EntityDefinition(std::string(1500, 'N')), nullptr);
  const auto* bigEnum =
      static_cast<const SdaiEnumerationType*>(restored->DefinedTypeDefinition("big enum")->GetFinalType());
  EXPECT_EQ(bigEnum->Position("tab\there"), 303);
  // The comparison sees a difference where there is one.
  EXPECT_NE(saveform_compare::SchemaDifference(*restored, *BuildFixtureSchema()), "");
}

// Format 1 writes an absent bound as -1 and so cannot express a real array bound of -1. Format 2
// writes the absent bound as a question mark, which frees the negative numbers.
TEST_F(SaveForm, NegativeArrayBoundsTakeFormatTwoWhereAnAbsentBoundIsAQuestionMark) {
  ZemOwnSchema s("SAVEFORM_NEGATIVE");
  SdaiEntity* e = s.Entity("e");
  SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
  s.Attr(e, "shifted", s.build.CreateArrayType(integer, {-2, 3}, 0, 0));
  // The braced pair passes optional bounds, so -1 is a real lower bound here and nullopt an absent
  // upper one; the expected text is "ARRAY -1 ?".
  s.Attr(e, "open", s.build.CreateArrayType(integer, {-1, std::nullopt}, 1, 1));
  // Both meanings of -1 in one attribute: in the inner braced pair it is a real bound and stays
  // -1, while as the last plain argument of the outer list it means no upper bound and becomes a
  // question mark.
  s.Attr(e, "rows", s.build.CreateVarSizeAggrType(s.build.CreateArrayType(integer, {-1, -1}, 0, 0), 1, 0, 0, -1));
  s.Defined("below", s.build.CreateArrayType(integer, {-5, -2}, 0, 0));
  ASSERT_EQ(s.build.MakeSchemaReady(s.get()), 0);
  ZemSdaiSaveSch saver;
  ASSERT_EQ(saver.SaveSchema(*s.get()), 0);
  Lines creation = LinesOf(saver.CreationLines());
  const Lines update = LinesOf(saver.UpdateLines());
  // The format applies to the whole schema, so negative array bounds also change how the list in
  // "rows" writes its missing upper bound.
  EXPECT_EQ(creation[0], "SCHEMA 2 SAVEFORM_NEGATIVE 1 1");
  EXPECT_EQ(update, (Lines{"EXPLICIT e shifted 0 ARRAY -2 3 0 0 INTEGER", "EXPLICIT e open 0 ARRAY -1 ? 1 1 INTEGER",
                           "EXPLICIT e rows 0 LIST 0 ? 0 ARRAY -1 -1 0 0 INTEGER",
                           "UNDERLYING below ARRAY -5 -2 0 0 INTEGER"}));
  creation[0] = "SCHEMA 2 SAVEFORM_NEGATIVE_COPY 1 1";
  SdaiSchema* restored = Restore(creation, update);
  Use("SAVEFORM_NEGATIVE_COPY");
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(saveform_compare::SchemaDifference(*restored, *s.get()), "");
}

// The same text can mean different things in the two formats: "ARRAY -1 3" gives an absent lower
// bound and 3 in format 1, but the bounds -1 and 3 in format 2. A question mark is refused in
// format 1.
TEST_F(SaveForm, EachFormatReadsItsOwnAbsentBound) {
  struct Case {
    const char* line;
    int format;
    bool restores;
    // The expected bounds, with nullopt for an absent one; not looked at when the case is refused.
    SdaiAggrBounds bounds;
  } cases[] = {
      {"EXPLICIT a x 0 ARRAY -1 3 0 0 INTEGER", 1, true, {std::nullopt, 3}},
      {"EXPLICIT a x 0 ARRAY -1 3 0 0 INTEGER", 2, true, {-1, 3}},
      {"EXPLICIT a x 0 ARRAY ? 3 0 0 INTEGER", 2, true, {std::nullopt, 3}},
      {"EXPLICIT a x 0 ARRAY ? 3 0 0 INTEGER", 1, false, {}},
      {"EXPLICIT a x 0 LIST 0 -1 0 INTEGER", 1, true, {0, std::nullopt}},
      {"EXPLICIT a x 0 LIST 0 -1 0 INTEGER", 2, false, {}},  // a LIST bound is not negative
      {"EXPLICIT a x 0 SET ? ? INTEGER", 2, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + ": " + c.line);
    ZemSdaiClearRaiseLog();
    SdaiSchema* restored =
        Restore({"SCHEMA " + std::to_string(c.format) + " SAVEFORM_BOUNDS 1 1", "ENTITY a 0"}, {c.line});
    // Recorded before the assertion, so that a schema restored against expectation is still
    // removed at the end.
    Use("SAVEFORM_BOUNDS");
    ASSERT_EQ(restored != nullptr, c.restores);
    if (restored == nullptr) continue;
    const auto* type = static_cast<const SdaiAggrType*>(restored->EntityDefinition("a")->FindAttr("x")->Domain());
    EXPECT_EQ(type->Bounds(), c.bounds);
    // The cases share one schema name, so each restored schema has to go before the next pass,
    // whose restoration would otherwise be refused for the name.
    ZemSdaiDictionaryUnlock unlock;
    SdaiDictionaryRepo::TheOne()->Remove(restored);
  }
}

TEST_F(SaveForm, SchemaOfTheNameInTheDictionaryIsRefused) {
  OddSchema odd;
  ZemSdaiSaveSch saver;
  ASSERT_EQ(saver.SaveSchema(*odd.s.get()), 0);
  const Lines creation = LinesOf(saver.CreationLines());
  const Lines update = LinesOf(saver.UpdateLines());
  // The first restoration succeeds although the source schema of that name is still alive, so that
  // one is not in the dictionary. The second meets the schema restored here.
  ASSERT_NE(Restore(creation, update), nullptr);
  Use("SAVEFORM_ODD");
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(Restore(creation, update), nullptr);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "holds a schema"));

  // A locked dictionary refuses the schema, which is then released.
  Lines renamed = creation;
  // A name not yet in the dictionary, so that the lock is the one reason left for a refusal.
  renamed[0] = "SCHEMA 1 SAVEFORM_LOCKED 7 3";
  // The form is driven directly because Restore would unlock the dictionary.
  ZemSdaiRestoreSaveForm form;
  form.SetCreationLines(ListOf(renamed));
  form.SetUpdateLines(ListOf(update));
  ASSERT_TRUE(SdaiDictionaryRepo::TheOne()->IsLocked());
  EXPECT_EQ(form.RestoreSchema(*SdaiDictionaryRepo::TheOne()), nullptr);
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("SAVEFORM_LOCKED"), nullptr);
}

// A small valid form, written by hand; each case below breaks it in one place.
const Lines kCreation = {"SCHEMA 1 SAVEFORM_BAD 1 1", "ENTITY a 0", "ENTITY b 1", "TYPE t"};
// The INVERSE line names b's attribute y before the EXPLICIT line that declares it, so the
// restoration cannot resolve references strictly line by line. The malformed cases address these
// lines by index, so reordering them changes what those cases break.
const Lines kUpdate = {"SUPER b 1 a",
                       "EXPLICIT a x 0 INTEGER",
                       "INVERSE a back b b y 1 0 0 -1",
                       "EXPLICIT b y 1 NAMED t",
                       "DERIVED b twice a x LIST 0 -1 0 REAL",
                       "UNDERLYING t STRING 8 1"};

TEST_F(SaveForm, HandWrittenFormRestores) {
  Use("SAVEFORM_BAD");
  SdaiSchema* schema = Restore(kCreation, kUpdate);
  ASSERT_NE(schema, nullptr);
  SdaiEntity* b = schema->EntityDefinition("b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Abstract());
  // One slot for x inherited from a and one for b's own y; the derived attribute takes none.
  EXPECT_EQ(b->SlotCount(), 2);
  const auto* back = static_cast<const SdaiInverseAttr*>(schema->EntityDefinition("a")->FindAttr("back"));
  EXPECT_EQ(back->Inverted_attr(), b->FindAttr("y"));
  // The lookup on b reaches x through its supertype a, and must give the very attribute that the
  // DERIVED line names as "a x".
  EXPECT_EQ(static_cast<const SdaiDerivedAttr*>(b->FindAttr("twice"))->Redeclares(), b->FindAttr("x"));
}

// Each case makes one change to the valid form above and expects three things: no schema returned,
// at least one error raised, and nothing left in the dictionary under the name.
TEST_F(SaveForm, MalformedLinesAreRefusedAndLeaveNoSchema) {
  Use("SAVEFORM_BAD");
  // 11 bytes before the name, 979 in it and 10 after make 1000, one more than a line may hold. The
  // line is valid otherwise, so its length is the one ground for refusal. The string must outlive
  // the table, which keeps a pointer into it.
  const std::string tooLong = "EXPLICIT a " + std::string(979, 'z') + " 0 INTEGER";
  ASSERT_EQ(tooLong.size(), 1000u);
  struct Case {
    const char* why;
    bool update;        // which list the change is made in
    std::size_t index;  // the line changed (0-based); past the end appends
    const char* line;   // the new line; null removes it
  } cases[] = {
      {"no schema line", false, 0, nullptr},
      {"format other than 1 or 2", false, 0, "SCHEMA 3 SAVEFORM_BAD 1 1"},
      {"schema line twice", false, 9, "SCHEMA 1 SAVEFORM_BAD 1 1"},
      {"unknown creation keyword", false, 1, "THING a 0"},
      {"continuation with nothing to continue", true, 0, "&SUPER b 1 a"},
      {"bare continuation", true, 9, "&"},
      {"empty line", true, 9, ""},
      {"line longer than 999 bytes", true, 9, tooLong.c_str()},
      {"raw control character", false, 1, "ENTITY a\t0"},
      {"doubled space", false, 1, "ENTITY  a 0"},
      {"trailing space", false, 1, "ENTITY a 0 "},
      {"unknown escape", false, 1, "ENTITY a\\q 0"},
      {"escaped printable character", false, 1, "ENTITY a\\x41 0"},
      {"flag other than 0 or 1", false, 1, "ENTITY a 2"},
      {"extra token", false, 3, "TYPE t u"},
      {"entity named twice", false, 9, "ENTITY A 0"},
      {"entity named none", false, 1, "ENTITY \\- 0"},
      {"attribute of an unknown entity", true, 1, "EXPLICIT c x 0 INTEGER"},
      {"unknown type keyword", true, 1, "EXPLICIT a x 0 NUMBER"},
      {"named type that does not exist", true, 1, "EXPLICIT a x 0 NAMED nothing"},
      {"type missing", true, 1, "EXPLICIT a x 0"},
      {"number out of range", true, 1, "EXPLICIT a x 0 LIST 0 99999999999 0 INTEGER"},
      {"upper bound below lower bound", true, 1, "EXPLICIT a x 0 BAG 3 1 INTEGER"},
      {"width of 0", true, 5, "UNDERLYING t STRING 0 1"},
      {"enumeration shorter than its count", true, 5, "UNDERLYING t ENUMERATION 3 p q"},
      {"enumerator named twice", true, 5, "UNDERLYING t ENUMERATION 2 p P"},
      {"select choice named twice", true, 5, "UNDERLYING t SELECT 2 a a"},
      {"second underlying type", true, 9, "UNDERLYING t INTEGER"},
      {"no underlying type", true, 5, nullptr},
      {"attribute named twice", true, 9, "EXPLICIT a X 1 REAL"},
      {"supertype cycle", true, 9, "SUPER a 1 b"},
      {"supertype that is not an entity", true, 0, "SUPER b 1 t"},
      {"supertype named twice", true, 0, "SUPER b 2 a a"},
      {"inverted attribute that does not exist", true, 2, "INVERSE a back b b z 1 0 0 -1"},
      {"inverted attribute that is inherited", true, 2, "INVERSE a back b b x 1 0 0 -1"},
      {"redeclaration of no supertype's attribute", true, 4, "DERIVED a twice b y REAL"},
      {"inverse without its bounds", true, 2, "INVERSE a back b b y 1 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Lines creation = kCreation;
    Lines update = kUpdate;
    Lines& lines = c.update ? update : creation;
    // Index 9 lies past the end of both lists, which have 4 and 6 lines, so it appends. This test
    // comes before the one for null, so a case that removes a line needs an index inside its list.
    if (c.index >= lines.size()) {
      lines.push_back(c.line);
    } else if (c.line == nullptr) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(c.index));
    } else {
      lines[c.index] = c.line;
    }
    // Emptied in each pass, so that the check below cannot be satisfied by an error from an
    // earlier case.
    ZemSdaiClearRaiseLog();
    EXPECT_EQ(Restore(creation, update), nullptr);
    EXPECT_FALSE(ZemSdaiRaiseLog().empty());
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("SAVEFORM_BAD"), nullptr);
  }
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(Restore({}, {}), nullptr);
  EXPECT_TRUE(ZemRaised(sdaiSY_ERR, "no creation lines"));
}

TEST_F(SaveForm, SaverRefusesWhatItCannotName) {
  ZemOwnSchema here("SAVEFORM_HERE");
  ZemOwnSchema there("SAVEFORM_THERE");
  SdaiEntity* foreign = there.Entity("foreign");
  SdaiEntity* local = here.Entity("local");
  SdaiSelectType* select = here.build.CreateSelectType();
  // A line refers to an entity by its bare name, which could not be resolved in a restored copy
  // when the entity belongs to another schema. The saver has to refuse such a choice.
  here.build.AddTypeToSelect(select, foreign);
  here.Defined("mixed", select);
  here.Attr(local, "x", here.Simple(SDMDicoBuild::Integer));
  ZemSdaiSaveSch saver;
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(saver.SaveSchema(*here.get()), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "another schema"));
  // A refused save leaves both lists empty, so the valid parts of the schema, such as "local", do
  // not come out as a partial form.
  EXPECT_EQ(saver.CreationLines().Size(), 0);
  EXPECT_EQ(saver.UpdateLines().Size(), 0);

  // The same saver is used again after its failure and must report the error of the new schema.
  ZemOwnSchema open("SAVEFORM_OPEN");
  open.Defined("unset", nullptr);
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(saver.SaveSchema(*open.get()), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "no underlying type"));
}

}  // namespace
