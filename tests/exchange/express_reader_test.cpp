// The EXPRESS reader: every real schema of the data folder read whole, what each construct becomes in the dictionary, and
// errors with their positions, leaving no schema behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "SdaiDictionary.h"
#include "ZemSdaiError.h"
#include "exchange_test_data.h"

namespace {

// The schema each EXPRESS file of the data folder declares; the test reads every .exp file there, so a file added
// to the folder without a row here fails it.
struct RealSchema {
  // The bare file name with its extension, as it is compared with `path.filename()`; a folder in
  // it would never match.
  const char* file;
  // The name the dictionary is asked for. It need not be unique: two rows give IFC4, so a row is
  // found by its file and not by its schema.
  const char* name;
};

// The first row also serves to find the folder, so its file must be there for the test to run at
// all.
constexpr RealSchema kRealSchemas[] = {
    {"IFC2X3_TC1.exp", "IFC2X3"},
    {"IFC4.exp", "IFC4"},
    {"IFC4_ADD2.exp", "IFC4"},
    {"IFC4X3_ADD2.exp", "IFC4X3_ADD2"},
    {"AP203_config_control_design.exp", "CONFIG_CONTROL_DESIGN"},
    {"AP214E3_2010.exp", "AUTOMOTIVE_DESIGN"},
    {"AP242_n8324_mim_lf.exp", "AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF"},
};

TEST(RealSchemas, EveryFileOfTheDataFolderReadsWhole) {
  // Only the first row's file is looked up this way. When it is missing the macro returns from the
  // test body here, so nothing below runs without a folder.
  ZEM_EXCHANGE_DATA_FILE(first, std::string("express/") + kRealSchemas[0].file);
  const std::filesystem::path folder = std::filesystem::path(first).parent_path();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The comparison is exact: a file ending in .EXP is passed over.
    if (entry.path().extension() == ".exp") files.push_back(entry.path());
  }
  // A directory is listed in no particular order; sorting makes the readings, and so the failures,
  // come in the same order on every machine.
  std::sort(files.begin(), files.end());
  // At least as many files as rows, not exactly as many: a missing file fails here, while an extra
  // one fails in the loop, where the trace names it.
  EXPECT_GE(files.size(), std::size(kRealSchemas));
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto row = std::find_if(std::begin(kRealSchemas), std::end(kRealSchemas), [&](const RealSchema& known) {
      return path.filename() == known.file;
    });
    ASSERT_NE(row, std::end(kRealSchemas)) << "no row of kRealSchemas names this file";
    // The dictionary is shared by the whole process, so another test may have left this schema in
    // it, and a text whose schema name is already held is refused. The unlock lasts only for this
    // block and is gone again before the file is read.
    if (SdaiSchema* earlier = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(row->name)) {
      ZemSdaiDictionaryUnlock unlock;
      ASSERT_EQ(SdaiDictionaryRepo::TheOne()->Remove(earlier), 0) << "a model of the schema read earlier remains";
    }
    ZemExchangeReport report;
    SdaiSchema* schema = ZemReadExpressFile(path.string(), report);
    ASSERT_NE(schema, nullptr) << report.ErrorText();
    EXPECT_TRUE(schema->IsReady());
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(row->name), schema);
    // A rough floor that catches a reading that stops early but still gives a schema; it is no
    // exact count for any of the files.
    EXPECT_GT(schema->Entities().size(), 100u);
    // Two files declare IFC4: each is read into a dictionary that holds no other, and none is left for later tests.
    ZemSdaiDictionaryUnlock unlock;
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Remove(schema), 0);
  }
}

}  // namespace

namespace {

// Removes the schemas a test made from the dictionary when it ends.
class ExpressText : public testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that stops half way does not leave a name behind
  // that would make the next reading of it fail. A name the test never made is looked up as null
  // and passed over.
  void TearDown() override {
    ZemSdaiDictionaryUnlock unlock;
    for (const char* name : {"MINI", "BROKEN"}) {
      if (SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(name)) {
        SdaiDictionaryRepo::TheOne()->Remove(schema);
      }
    }
  }
};

constexpr const char* kMiniSchema = R"(
SCHEMA mini 'version one';
(* an (* embedded *) remark *)
TYPE label = STRING(8) FIXED; END_TYPE;
TYPE ratio = REAL(6);
WHERE
  wr1 : SELF > 0; -- a rule with a ; in 'quotes;'
END_TYPE;
TYPE count = NUMBER; END_TYPE;
TYPE colour = ENUMERATION OF (red, green); END_TYPE;
TYPE pick = SELECT (colour, item); END_TYPE;
TYPE grid = LIST [1:?] OF ARRAY [0:2] OF OPTIONAL UNIQUE label; END_TYPE;
TYPE rotation = ARRAY [index_of(red) : 3] OF REAL; END_TYPE;
ENTITY item ABSTRACT SUPERTYPE OF (ONEOF (thing, other));
  name : label;
  note, remark : OPTIONAL BINARY(16);
DERIVE
  size : INTEGER := SIZEOF([name, note]);
INVERSE
  users : SET [0:?] OF user FOR used;
UNIQUE
  ur1 : name;
WHERE
  wr1 : 'a;b' <> name;
END_ENTITY;
ENTITY thing SUBTYPE OF (item);
  weight : ratio;
END_ENTITY;
ENTITY other SUBTYPE OF (item);
END_ENTITY;
ENTITY both SUBTYPE OF (thing, other);
  SELF\item.name : label;
DERIVE
  SELF\thing.weight : ratio := 1.0;
END_ENTITY;
ENTITY user;
  used : item;
  also : BAG [2:5] OF pick;
  one : user;
INVERSE
  back : user FOR one;
END_ENTITY;
FUNCTION f (x : GENERIC : t) : INTEGER;
  FUNCTION g : INTEGER; RETURN (1); END_FUNCTION;
  RETURN (0);
END_FUNCTION;
RULE r FOR (item); WHERE wr1 : TRUE; END_RULE;
CONSTANT c : INTEGER := 1; END_CONSTANT;
END_SCHEMA;
)";

// Null when the schema has no such defined type. A dynamic_cast of null is null again, so one
// ASSERT_NE on the result of the cast covers both a missing type and one of the wrong kind.
const SdaiAbstractType* Underlying(const SdaiSchema* schema, const char* name) {
  const SdaiDefinedType* defined = schema->DefinedTypeDefinition(name);
  return defined != nullptr ? defined->UnderlyingType() : nullptr;
}

TEST_F(ExpressText, BuildsEveryConstruct) {
  ZemExchangeReport report;
  SdaiSchema* schema = ZemReadExpressText(kMiniSchema, "mini.exp", report);
  ASSERT_NE(schema, nullptr) << report.ErrorText();
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("MINI"), schema);
  // The one warning belongs to rotation, whose lower bound is the call index_of(red) and not a
  // number. The reading still succeeds, and the bound is checked further down.
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].line, 13);

  const auto* label = dynamic_cast<const SdaiStringType*>(Underlying(schema, "label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Width(), 8);
  EXPECT_TRUE(label->Fixed());
  EXPECT_EQ(Underlying(schema, "ratio")->ValueTypeCode(), sdaiREAL);
  // NUMBER has no code of its own here: it is held as a real.
  EXPECT_EQ(Underlying(schema, "count")->ValueTypeCode(), sdaiREAL);
  const auto* colour = dynamic_cast<const SdaiEnumerationType*>(Underlying(schema, "colour"));
  ASSERT_NE(colour, nullptr);
  // Positions count from 1, so green, the second of (red, green), is at 2.
  EXPECT_EQ(colour->Position("green"), 2);
  const auto* pick = dynamic_cast<const SdaiSelectType*>(Underlying(schema, "pick"));
  ASSERT_NE(pick, nullptr);
  ASSERT_EQ(pick->Selections().size(), 2u);
  // The entity item is declared after pick in the text, so this also shows that a name may be used
  // before its declaration. Comparing pointers proves that the select refers to the entity itself
  // and not to a copy.
  EXPECT_EQ(pick->Selections()[1], schema->EntityDefinition("item"));
  const auto* grid = dynamic_cast<const SdaiAggrType*>(Underlying(schema, "grid"));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetAggrKind(), SdaiAggrType::AggrKind::List);
  EXPECT_EQ(grid->Lower(), 1);
  // An upper bound of ? is kept as -1.
  EXPECT_EQ(grid->Upper(), -1);
  const auto* row = dynamic_cast<const SdaiAggrType*>(grid->Element_type());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetAggrKind(), SdaiAggrType::AggrKind::Array);
  // OPTIONAL before the element type makes the array sparse; UNIQUE is kept as a separate flag.
  EXPECT_TRUE(row->Sparse());
  EXPECT_TRUE(row->Unique());
  EXPECT_EQ(row->Upper(), 2);
  // The element is the defined type label itself, not the STRING(8) beneath it.
  EXPECT_EQ(row->Element_type(), schema->DefinedTypeDefinition("label"));
  const auto* rotation = dynamic_cast<const SdaiAggrType*>(Underlying(schema, "rotation"));
  ASSERT_NE(rotation, nullptr);
  // The bound that was warned about comes out as -1, while the plain 3 beside it is kept as
  // written.
  EXPECT_EQ(rotation->Lower(), -1);
  EXPECT_EQ(rotation->Upper(), 3);

  const SdaiEntity* item = schema->EntityDefinition("item");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->Abstract());
  ASSERT_EQ(item->Attributes().Count(), 5);  // name, note, remark, size, users
  const auto* remark = dynamic_cast<const SdaiExplicitAttr*>(item->FindAttr("remark"));
  ASSERT_NE(remark, nullptr);
  EXPECT_TRUE(remark->Optional_flag());
  EXPECT_EQ(remark->Domain(), item->FindAttr("note")->Domain());  // declared together, one type
  EXPECT_TRUE(item->FindAttr("size")->IsDerived());
  const auto* users = dynamic_cast<const SdaiInverseAttr*>(item->FindAttr("users"));
  ASSERT_NE(users, nullptr);
  EXPECT_TRUE(users->Aggregate());
  // SET rules out duplicates.
  EXPECT_FALSE(users->Duplicates());
  EXPECT_EQ(users->Min_cardinality(), 0);
  EXPECT_EQ(users->Max_cardinality(), -1);
  EXPECT_EQ(users->DomainEntity(), schema->EntityDefinition("user"));
  EXPECT_EQ(users->Inverted_attr(), schema->EntityDefinition("user")->FindAttr("used"));

  const SdaiEntity* both = schema->EntityDefinition("both");
  ASSERT_NE(both, nullptr);
  ASSERT_EQ(both->Supertypes().size(), 2u);
  EXPECT_EQ(both->Supertypes()[0], schema->EntityDefinition("thing"));
  EXPECT_EQ(both->Supertypes()[1], schema->EntityDefinition("other"));
  // The narrowing of name makes no attribute; the derived weight redeclares thing's.
  ASSERT_EQ(both->Attributes().Count(), 1);
  // Attributes are indexed from 1, unlike the supertypes above, so [1] is the only one here.
  const auto* weight = dynamic_cast<const SdaiDerivedAttr*>(both->Attributes()[1]);
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->Redeclares(), schema->EntityDefinition("thing")->FindAttr("weight"));
  // The entity item is reached through both thing and other, yet its three explicit attributes
  // take their slots once. The derived size and the inverse users take none.
  EXPECT_EQ(both->SlotCount(), 4);  // name, note, remark, weight (kept, unset)

  const SdaiEntity* user = schema->EntityDefinition("user");
  const auto* also = dynamic_cast<const SdaiAggrType*>(user->FindAttr("also")->Domain());
  ASSERT_NE(also, nullptr);
  EXPECT_EQ(also->GetAggrKind(), SdaiAggrType::AggrKind::Bag);
  EXPECT_EQ(also->Lower(), 2);
  EXPECT_EQ(also->Upper(), 5);
  // An inverse declared as a bare entity, without SET or BAG, is not an aggregate.
  EXPECT_FALSE(static_cast<const SdaiInverseAttr*>(user->FindAttr("back"))->Aggregate());
}

struct BrokenText {
  const char* label;
  const char* text;
  // Line and column both count from 1.
  int line;
  int column;
  // Only the beginning of the message, so that a row can leave out details that follow it.
  const char* message;
};

const BrokenText kBrokenTexts[] = {
    {"unterminated string", "SCHEMA broken;\nTYPE t = STRING;\nWHERE w : SELF <> 'abc;\nEND_TYPE;\nEND_SCHEMA;\n", 3,
     19, "unterminated string"},
    {"unterminated comment", "SCHEMA broken;\n  (* (* nested *)\nEND_SCHEMA;\n", 2, 3, "unterminated comment"},
    {"stray character", "SCHEMA broken;\nTYPE t = STRING; END_TYPE; \x01\nEND_SCHEMA;\n", 2, 28,
     "a character that EXPRESS does not use"},
    {"no schema", "-- nothing but a remark\n", 2, 1, "no SCHEMA in the text"},
    {"unknown type", "SCHEMA broken;\nENTITY e;\n  a : missing_type;\nEND_ENTITY;\nEND_SCHEMA;\n", 3, 7,
     "no type or entity of that name: missing_type"},
    {"supertype not an entity", "SCHEMA broken;\nTYPE t = INTEGER; END_TYPE;\nENTITY e SUBTYPE OF (t); END_ENTITY;\nEND_SCHEMA;\n",
     3, 22, "not an entity: t"},
    {"supertype cycle",
     "SCHEMA broken;\nENTITY a SUBTYPE OF (b); END_ENTITY;\nENTITY b SUBTYPE OF (a); END_ENTITY;\nEND_SCHEMA;\n", 1, 8,
     "the schema does not hold together: "},
    {"entity its own supertype", "SCHEMA broken;\nENTITY a SUBTYPE OF (a); END_ENTITY;\nEND_SCHEMA;\n", 1, 8,
     "the schema does not hold together: "},
    {"duplicate name", "SCHEMA broken;\nENTITY e; END_ENTITY;\nTYPE e = INTEGER; END_TYPE;\nEND_SCHEMA;\n", 3, 6,
     "the schema already names a type or entity e"},
    {"duplicate attribute", "SCHEMA broken;\nENTITY e;\n  a : INTEGER;\n  a : REAL;\nEND_ENTITY;\nEND_SCHEMA;\n", 4,
     3, "attribute refused (a second attribute of that name?): a"},
    {"unknown inverted attribute",
     "SCHEMA broken;\nENTITY e;\nINVERSE\n  i : SET OF f FOR nothing;\nEND_ENTITY;\nENTITY f; g : e; END_ENTITY;\n"
     "END_SCHEMA;\n",
     4, 20, "no attribute of that name: f.nothing"},
    {"missing colon", "SCHEMA broken;\nENTITY e;\n  a INTEGER;\nEND_ENTITY;\nEND_SCHEMA;\n", 3, 5,
     "expected :, found INTEGER"},
    {"truncated entity", "SCHEMA broken;\nENTITY e;\n  a : LIST [1:", 3, 15, "expected ], found the end of the text"},
    {"no END_SCHEMA", "SCHEMA broken;\nENTITY e; END_ENTITY;\n", 1, 1, "block not closed before the end of the text: SCHEMA"},
    {"unclosed function", "SCHEMA broken;\nFUNCTION f : INTEGER;\n  RETURN (1);\nEND_SCHEMA;\n", 2, 1,
     "block not closed before the end of the text: FUNCTION"},
    {"interface", "SCHEMA broken;\nUSE FROM other;\nEND_SCHEMA;\n", 2, 1, "USE FROM and REFERENCE FROM are not supported"},
    {"generic attribute", "SCHEMA broken;\nENTITY e; a : GENERIC; END_ENTITY;\nEND_SCHEMA;\n", 2, 15,
     "GENERIC and AGGREGATE types belong to functions"},
    {"two schemas", "SCHEMA broken;\nEND_SCHEMA;\nSCHEMA other;\nEND_SCHEMA;\n", 3, 1,
     "a second SCHEMA in one text is not supported"},
};

TEST_F(ExpressText, RefusesBrokenTextsWithTheirPositionAndLeavesNoSchema) {
  for (const BrokenText& broken : kBrokenTexts) {
    SCOPED_TRACE(broken.label);
    // Without this the last entry of the log could stem from an earlier row, and the checks at the
    // end of the loop would prove nothing about this one.
    ZemSdaiClearRaiseLog();
    ZemExchangeReport report;
    EXPECT_EQ(ZemReadExpressText(broken.text, "broken.exp", report), nullptr);
    // Exactly one error: the reader stops at the first and does not report what follows from it.
    // It must be an ASSERT, since the next line takes element 0.
    ASSERT_EQ(report.errors.size(), 1u);
    const ZemExchangeDiagnostic& error = report.errors[0];
    EXPECT_EQ(error.file, "broken.exp");
    EXPECT_EQ(error.line, broken.line);
    EXPECT_EQ(error.column, broken.column);
    // `rfind` from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.message.rfind(broken.message, 0), 0u) << error.message;
    // Nearly all rows name their schema broken, so one left behind would also spoil the rows after
    // it.
    EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("BROKEN"), nullptr);
    ASSERT_FALSE(ZemSdaiRaiseLog().empty());
    EXPECT_EQ(ZemSdaiRaiseLog().back().module, "Exchange/ExpressReader");
    // The raised message is the whole diagnostic, position included, and not just its message
    // part.
    EXPECT_EQ(ZemSdaiRaiseLog().back().message, error.Text());
  }
}

// Aggregate types nest as deep as the roll area and the dictionary stream take them, 64 levels, and no deeper.
TEST_F(ExpressText, AnonymousAggregateTypesNestSixtyFourLevelsDeep) {
  // For 2 levels the attribute reads `a : LIST OF LIST OF INTEGER;`, so the count is that of the
  // aggregates, without the INTEGER inside them.
  const auto text = [](int levels) {
    std::string nested;
    for (int level = 0; level < levels; ++level) nested += "LIST OF ";
    return "SCHEMA deep;\nENTITY e;\n  a : " + nested + "INTEGER;\nEND_ENTITY;\nEND_SCHEMA;\n";
  };
  ZemExchangeReport report;
  const SdaiSchema* schema = ZemReadExpressText(text(64), "deep.exp", report);
  ASSERT_NE(schema, nullptr) << report.ErrorText();
  int levels = 0;
  // The condition declares `aggregate` anew on each pass; the loop ends at INTEGER, where the cast
  // gives null.
  for (const SdaiAbstractType* type = schema->EntityDefinition("e")->FindAttr("a")->Domain();
       const auto* aggregate = dynamic_cast<const SdaiAggrType*>(type); type = aggregate->Element_type()) {
    ++levels;
  }
  EXPECT_EQ(levels, 64);

  ZemExchangeReport refused;
  // The name deep is still held from the first reading, so the single error expected below must be
  // the one about nesting and not a refusal of the name.
  EXPECT_EQ(ZemReadExpressText(text(65), "deeper.exp", refused), nullptr);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(refused.errors[0].message.rfind("types nested too deeply", 0), 0u) << refused.errors[0].message;
}

TEST_F(ExpressText, RefusesASchemaTheDictionaryHoldsAndAMissingFile) {
  ZemExchangeReport report;
  ASSERT_NE(ZemReadExpressText(kMiniSchema, "mini.exp", report), nullptr) << report.ErrorText();
  // The same report serves both readings. The first succeeded, and the file name again.exp in the
  // error shows that it comes from the second.
  EXPECT_EQ(ZemReadExpressText(kMiniSchema, "again.exp", report), nullptr);
  ASSERT_EQ(report.errors.size(), 1u);
  // The position is that of the name after SCHEMA, and the name is given as the text spells it,
  // not in the capitals used for looking it up.
  EXPECT_EQ(report.errors[0].Text(), "again.exp:2:8: the dictionary already holds a schema named mini");

  ZemExchangeReport missing;
  EXPECT_EQ(ZemReadExpressFile("/nonexistent/folder/schema.exp", missing), nullptr);
  ASSERT_EQ(missing.errors.size(), 1u);
  // A file that cannot be opened has no position, so the text goes from the path straight to the
  // message, which ends in the system's own reason.
  EXPECT_EQ(missing.errors[0].Text(), "/nonexistent/folder/schema.exp: cannot read the file: No such file or directory");
}

}  // namespace
