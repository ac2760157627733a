// The bytes of the schema dictionary stream: index forms, type encodings, inverse cardinality codes and names,
// each written by Save and read back by Restore and by the pass-over.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "dico_test_util.h"

namespace {

using testing::MatchesRegex;

// Pins the schema dictionary stream byte for byte, from single indexes up to whole schemas. The
// index tests call WriteIndex and ReadIndex directly. The stream tests build a small schema, then
// hand it with the expected bytes to ExpectStream, which saves it, restores it under a second
// name, compares the two as text and lets the pass-over run over the same bytes. The expected
// bytes are written out by hand, so a change of the format shows up even when Save and Restore
// still agree with each other.
struct IndexCase {
  unsigned value;
  std::string bytes;
};

TEST(DicoIndex, EachFormIsWrittenAndReadBack) {
  // Up to 127 the value is its own byte. Up to 32256 two bytes follow the rule 128 + value / 256,
  // then value % 256, so 256 gives 129, 0. Above that comes 255 and four bytes, low-order first:
  // 32257 is 0x7E01 and gives 255, 1, 126, 0, 0.
  const IndexCase cases[] = {
      {0, DicoBytes({0})},
      {127, DicoBytes({127})},
      {128, DicoBytes({128, 128})},
      {255, DicoBytes({128, 255})},
      {256, DicoBytes({129, 0})},
      {32256, DicoBytes({254, 0})},
      {32257, DicoBytes({255, 1, 126, 0, 0})},
      {0xFFFFFFFFu, DicoBytes({255, 255, 255, 255, 255})},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.value);
    std::ostringstream out;
    ZemSDMBinDico::WriteIndex(out, c.value);
    EXPECT_EQ(out.str(), c.bytes);
    // The extra character shows that the reader takes exactly the bytes of the form and not one
    // more.
    std::istringstream in(c.bytes + 'x');
    EXPECT_EQ(ZemSDMBinDico::ReadIndex(in), c.value);
    EXPECT_EQ(in.get(), 'x');
  }
}

TEST(DicoIndex, LongerFormsOfSmallValuesReadAndCutFormsFail) {
  // Three indexes in a row, none in the form WriteIndex would choose: 5 in two bytes, 32511 in two
  // bytes though it is above 32256, and 1 in five bytes.
  std::istringstream longer(DicoBytes({128, 5, 254, 255, 255, 1, 0, 0, 0}));
  EXPECT_EQ(ZemSDMBinDico::ReadIndex(longer), 5u);
  EXPECT_EQ(ZemSDMBinDico::ReadIndex(longer), 126u * 256u + 255u);
  EXPECT_EQ(ZemSDMBinDico::ReadIndex(longer), 1u);
  EXPECT_TRUE(longer.good());

  for (const std::string& cut : {std::string(), DicoBytes({128}), DicoBytes({255, 1, 2, 3})}) {
    SCOPED_TRACE(cut.size());
    std::istringstream in(cut);
    // A cut index reads as 0, which is also a valid value, so a caller has to look at the stream's
    // state to tell them apart.
    EXPECT_EQ(ZemSDMBinDico::ReadIndex(in), 0u);
    EXPECT_TRUE(in.fail());
  }
}

// Saves, then checks the bytes, and that Restore rebuilds the same schema and the pass-over stops where it does.
void ExpectStream(DicoTestSchema& made, const std::string& expected, const char* restoredName) {
  ASSERT_TRUE(made.Ready());
  const DicoSaved saved = DicoSave(made.schema.get());
  ASSERT_EQ(saved.result, 0) << saved.errors;
  EXPECT_EQ(saved.errors, "");
  EXPECT_EQ(saved.bytes, expected);

  DicoDictionaryCleanup cleanup(restoredName);
  // The stream has no counts of its own; the reader must be given them. In a model file they stand
  // in words 8 and 9 of the record header, from where WalkFile passes them to Skip.
  const int entityCount = static_cast<int>(made.schema->Entities().size());
  const int typeCount = static_cast<int>(made.schema->DefinedTypes().size());
  const DicoRestored restored = DicoRestore(saved.bytes, restoredName, entityCount, typeCount);
  ASSERT_EQ(restored.result, 0) << restored.errors;
  EXPECT_EQ(restored.errors, "");
  EXPECT_TRUE(restored.raises.empty() && restored.others.empty()) << testing::PrintToString(restored.others);
  EXPECT_EQ(restored.consumed, static_cast<std::streamoff>(saved.bytes.size()));
  const SdaiSchema* back = DicoDictionarySchema(restoredName);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsReady());
  // The two schemas are separate objects, so they are compared by their text form.
  EXPECT_EQ(DicoSchemaText(*back), DicoSchemaText(*made.schema));

  const DicoRestored skipped = DicoRestore(saved.bytes, restoredName, entityCount, typeCount, true);
  EXPECT_EQ(skipped.result, 0);
  // WalkFile takes the length of a schema record from where the pass-over stops, so a byte more or
  // less would shift the records behind it.
  EXPECT_EQ(skipped.consumed, restored.consumed);
}

TEST(DicoStream, OneEntityWithoutAttributes) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract);
    DicoTestSchema made("DICO_ONE_ENTITY");
    made.Entity("e")->SetFlag(abstract);
    // name; end of supertypes; end of attribute names, m = 1 and the flag byte; end of inverse records
    ExpectStream(made, DicoBytes({"e", 0, 0, 1, abstract ? 1 : 0, 0}), "DICO_ONE_ENTITY_BACK");
  }
}

struct TypeCase {
  const char* express;
  // A function and not a finished type, because the type has to be built in the schema of its own
  // case. The entity is passed for the types that refer to it.
  std::function<SdaiAbstractType*(DicoTestSchema&, SdaiEntity*)> make;
  std::string bytes;
  // Belongs to the attribute and not to the type: it changes the flag byte and leaves the type's
  // bytes as they are.
  bool optional = false;
};

TEST(DicoStream, EachTypeEncoding) {
  using B = SDMDicoBuild;
  // A tag comes first, then widths or bounds as indexes, then the element type. A width of 40000
  // is above 32256 and so takes the five-byte index: 0x9C40 gives 255, 0x40, 0x9C, 0, 0. An array
  // tag can imply the lower bound: 135 stands for a lower bound of 1 and 133 for 0, so only the
  // upper one follows, while 139 to 141 are followed by both.
  const TypeCase cases[] = {
      {"INTEGER", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::Integer); }, DicoBytes({122})},
      {"REAL", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::Real); }, DicoBytes({123})},
      {"OPTIONAL BOOLEAN", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::Boolean); }, DicoBytes({124}),
       true},
      {"LOGICAL", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::Logical); }, DicoBytes({125})},
      {"STRING", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::String); }, DicoBytes({126, 0})},
      {"STRING(20)", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::String, 20); }, DicoBytes({126, 20})},
      {"STRING(40000)", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::String, 40000); },
       DicoBytes({126, 255, 0x40, 0x9C, 0, 0})},
      {"BINARY(32)", [](DicoTestSchema& s, SdaiEntity*) { return s.Simple(B::Binary, 32); }, DicoBytes({127, 32})},
      {"ARRAY [1:3] OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), 1, 3, 0, 0); },
       DicoBytes({135, 3, 122})},
      {"ARRAY [0:2] OF UNIQUE INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), 0, 2, 1, 0); },
       DicoBytes({133, 2, 122})},
      {"ARRAY [2:6] OF OPTIONAL STRING",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::String), 2, 6, 0, 1); },
       DicoBytes({140, 2, 6, 126, 0})},
      // Negative bounds as their two's complement; an absent one as that of -1, in the base array tags.
      {"ARRAY [-2:3] OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), {-2, 3}, 0, 0); },
       DicoBytes({139, 255, 0xFE, 0xFF, 0xFF, 0xFF, 3, 122})},
      {"ARRAY [-5:-2] OF UNIQUE INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), {-5, -2}, 1, 0); },
       DicoBytes({141, 255, 0xFB, 0xFF, 0xFF, 0xFF, 255, 0xFE, 0xFF, 0xFF, 0xFF, 122})},
      {"ARRAY [?:?] OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), {}, 0, 0); },
       DicoBytes({139, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 122})},
      {"ARRAY [1:?] OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) {
         // Tag 135 already says that the lower bound is 1, so the single index that follows is the
         // absent upper bound, written as that of -1.
         return s.build.CreateArrayType(s.Simple(B::Integer), {1, std::nullopt}, 0, 0);
       },
       DicoBytes({135, 255, 255, 255, 255, 255, 122})},
      // A bound of -1 takes the tags 162 to 165 and an index of the bounds that follow (1 lower, 2 upper).
      {"ARRAY [-1:2] OF OPTIONAL INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), {-1, 2}, 0, 1); },
       DicoBytes({163, 3, 255, 255, 255, 255, 255, 2, 122})},
      {"ARRAY [-3:-1] OF UNIQUE INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateArrayType(s.Simple(B::Integer), {-3, -1}, 1, 0); },
       DicoBytes({164, 3, 255, 0xFD, 0xFF, 0xFF, 0xFF, 255, 255, 255, 255, 255, 122})},
      {"ARRAY [-1:?] OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) {
         // The index 1 says that only the lower bound follows. The upper one is absent by being
         // left out, so it cannot be mistaken for a bound of -1.
         return s.build.CreateArrayType(s.Simple(B::Integer), {-1, std::nullopt}, 0, 0);
       },
       DicoBytes({162, 1, 255, 255, 255, 255, 255, 122})},
      {"LIST [0:?] OF ARRAY [-1:-1] OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) {
         // Both bounds are real values of -1, so the index is 3 and two five-byte indexes follow.
         // In the base tags the same bytes would mean [?:?].
         SdaiAbstractType* inner = s.build.CreateArrayType(s.Simple(B::Integer), {-1, -1}, 0, 0);
         // The arguments after the element type are ordered, unique, minimum and maximum, with -1
         // for a missing limit. LIST is 1, 0 here, SET is 0, 1 and BAG is 0, 0. With no maximum,
         // only the minimum 0 follows the tag 149.
         return s.build.CreateVarSizeAggrType(inner, 1, 0, 0, -1);
       },
       DicoBytes({149, 0, 162, 3, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 122})},
      {"LIST [1:?] OF STRING",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateVarSizeAggrType(s.Simple(B::String), 1, 0, 1, -1); },
       DicoBytes({149, 1, 126, 0})},
      {"LIST OF LIST OF INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) {
         // With both limits missing the tag is 145 and no bound follows, so the two nested lists
         // are just 145, 145 before the element type.
         SdaiAbstractType* inner = s.build.CreateVarSizeAggrType(s.Simple(B::Integer), 1, 0, -1, -1);
         return s.build.CreateVarSizeAggrType(inner, 1, 0, -1, -1);
       },
       DicoBytes({145, 145, 122})},
      {"LIST [0:3] OF UNIQUE INTEGER",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateVarSizeAggrType(s.Simple(B::Integer), 1, 1, 0, 3); },
       DicoBytes({154, 0, 3, 122})},
      {"SET [1:5] OF STRING(8)",
       [](DicoTestSchema& s, SdaiEntity*) {
         // A SET with both limits has tag 152, then 1 and 5; the element type follows with its own
         // width of 8.
         return s.build.CreateVarSizeAggrType(s.Simple(B::String, 8), 0, 1, 1, 5);
       },
       DicoBytes({152, 1, 5, 126, 8})},
      {"BAG [0:?] OF BINARY",
       [](DicoTestSchema& s, SdaiEntity*) { return s.build.CreateVarSizeAggrType(s.Simple(B::Binary), 0, 0, 0, -1); },
       DicoBytes({147, 0, 127, 0})},
      {"SET OF e",
       [](DicoTestSchema& s, SdaiEntity* e) { return s.build.CreateVarSizeAggrType(e, 0, 1, -1, -1); },
       DicoBytes({144, 130, 1})},
      {"ENUMERATION OF (red, green)",
       [](DicoTestSchema& s, SdaiEntity*) {
         // The names are stored in the order they are appended, after the tag and the 2.
         ZemListValZemUnicodeString names;
         names.Append(ZemUnicodeString("red"));
         names.Append(ZemUnicodeString("green"));
         return s.build.CreateEnumerationType(names);
       },
       DicoBytes({128, 2, "red", "green"})},
      {"SELECT (e)",
       [](DicoTestSchema& s, SdaiEntity* e) {
         // The select starts empty and gets its member before the attribute takes it as a type.
         SdaiSelectType* select = s.build.CreateSelectType();
         s.build.AddTypeToSelect(select, e);
         return select;
       },
       DicoBytes({129, 1, 0})},
      {"e", [](DicoTestSchema&, SdaiEntity* e) { return e; }, DicoBytes({130, 1})},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.express);
    DicoTestSchema made("DICO_TYPES");
    SdaiEntity* e = made.Entity("e");
    // In the cases that use the entity, e has an attribute that refers to e itself, so the reader
    // meets a reference to the entity it is still filling. The 2 before the flag byte was 1 for an
    // entity without attributes.
    ASSERT_NE(made.Attr(e, "a", c.make(made, e), c.optional), nullptr);
    // The optional flag of the first attribute is bit 1 of the flag byte.
    ExpectStream(made, DicoBytes({"e", 0, "a"}) + c.bytes + DicoBytes({0, 2, c.optional ? 2 : 0, 0}),
                 "DICO_TYPES_BACK");
  }
}

struct InverseCase {
  const char* express;
  bool aggregate;
  bool duplicates;
  // -1 means that no limit is given, here and in the maximum.
  int minimum;
  int maximum;
  std::string code;  // the cardinality code and the minimum when one follows
  // What the restored attribute reports. It differs from what was built where the stream keeps
  // less: a single inverse comes back as 1, 1, and a minimum of 0 without a maximum comes back as
  // -1.
  int readMinimum;
  int readMaximum;
};

TEST(DicoStream, EachInverseCardinality) {
  // Without limits the code is 0 for a single one, 2 for SET and 3 for BAG. With a minimum it is 4
  // * maximum + 6, one more for BAG, and the minimum follows: [0:3] of a BAG is 12 + 7 = 19. With
  // a maximum alone it is 4 * maximum + 4, so [?:5] is 24. For 40000 it is 160006, or 0x27106, in
  // a five-byte index. Code 6 serves both [1:?] and [0:0]; the minimum behind it tells them apart.
  const InverseCase cases[] = {
      {"b", false, false, -1, -1, DicoBytes({0}), 1, 1},
      {"SET OF b", true, false, -1, -1, DicoBytes({2}), -1, -1},
      {"BAG OF b", true, true, -1, -1, DicoBytes({3}), -1, -1},
      {"SET [0:?] OF b", true, false, 0, -1, DicoBytes({2}), -1, -1},
      // No maximum under a minimum of 1 or more: written with maximum 0 and the minimum.
      {"SET [1:?] OF b", true, false, 1, -1, DicoBytes({6, 1}), 1, -1},
      {"BAG [2:?] OF b", true, true, 2, -1, DicoBytes({7, 2}), 2, -1},
      {"BAG [0:3] OF b", true, true, 0, 3, DicoBytes({19, 0}), 0, 3},
      {"SET [1:1] OF b", true, false, 1, 1, DicoBytes({10, 1}), 1, 1},
      {"SET [0:0] OF b", true, false, 0, 0, DicoBytes({6, 0}), 0, 0},
      {"SET [?:5] OF b", true, false, -1, 5, DicoBytes({24}), -1, 5},
      {"SET [1:40000] OF b", true, false, 1, 40000, DicoBytes({255, 0x06, 0x71, 0x02, 0, 1}), 1, 40000},
  };
  for (const InverseCase& c : cases) {
    SCOPED_TRACE(c.express);
    DicoTestSchema made("DICO_INVERSE");
    // The order of creation gives the entity numbers in the stream: a is 1 and b is 2.
    SdaiEntity* a = made.Entity("a");
    SdaiEntity* b = made.Entity("b");
    SdaiExplicitAttr* r = made.Attr(b, "r", a);
    // The attribute r has to exist first, as the inverse is defined by it.
    ASSERT_NE(made.build.CreateInverseAttr(a, "back", b, r, c.aggregate ? 1 : 0, c.duplicates ? 1 : 0, c.minimum,
                                           c.maximum),
              nullptr);
    // a: no attributes; b: r referring to a; then the inverse record of a (entity 1) on b (entity 2), position 1.
    ExpectStream(made,
                 DicoBytes({"a", "b", 0, 0, 1, 0, "r", 130, 1, 0, 2, 0, 1, "back", 2, 1}) + c.code + DicoBytes({0}),
                 "DICO_INVERSE_BACK");

    DicoDictionaryCleanup cleanup("DICO_INVERSE_BACK");
    const DicoSaved saved = DicoSave(made.schema.get());
    // Restored once more because ExpectStream keeps its result to itself, and the fields of the
    // inverse are to be looked at one by one.
    ASSERT_EQ(DicoRestore(saved.bytes, "DICO_INVERSE_BACK", 2, 0).result, 0);
    const SdaiSchema* back = DicoDictionarySchema("DICO_INVERSE_BACK");
    ASSERT_NE(back, nullptr);
    const auto* inverse = dynamic_cast<const SdaiInverseAttr*>(back->EntityDefinition("a")->FindAttr("back"));
    ASSERT_NE(inverse, nullptr);
    EXPECT_EQ(inverse->Aggregate(), c.aggregate);
    EXPECT_EQ(inverse->Duplicates(), c.aggregate && c.duplicates);
    EXPECT_EQ(inverse->Min_cardinality(), c.readMinimum);
    EXPECT_EQ(inverse->Max_cardinality(), c.readMaximum);
    // Compares pointers: the inverse must lead to the r of the restored schema, not to the one it
    // was saved from.
    EXPECT_EQ(inverse->Inverted_attr(), back->EntityDefinition("b")->FindAttr("r"));
  }
}

TEST(DicoStream, NamesOf199BytesReadWholeAndLongerOnesAreRefused) {
  // One letter and 198 more make 199 bytes, the longest name that goes through.
  const std::string name199 = "e" + std::string(198, 'n');
  DicoTestSchema made("DICO_NAMES");
  made.Entity(name199.c_str());
  ExpectStream(made, DicoBytes({name199, 0, 0, 1, 0, 0}), "DICO_NAMES_BACK");

  const std::string name200 = name199 + "x";
  DicoTestSchema longer("DICO_NAMES_200");
  longer.Entity(name200.c_str());
  // The schema itself accepts the name; the refusal comes from Save, with result 2, no bytes
  // written, and the name in the message.
  ASSERT_TRUE(longer.Ready());
  const DicoSaved saved = DicoSave(longer.schema.get());
  EXPECT_EQ(saved.result, 2);
  EXPECT_EQ(saved.bytes, "");
  EXPECT_EQ(saved.errors, std::string(ZemSDMBinDicoFormat::kNameNotSavable) + name200 + "\n");

  // A stream that holds such a name anyway fails as the input would when a read overflows its buffer.
  DicoDictionaryCleanup cleanup("DICO_NAMES_200");
  // The bytes are put together by hand, since Save would not produce them. Restore answers with 1,
  // unlike the 2 of Save.
  const DicoRestored restored = DicoRestore(DicoBytes({name200, 0, 0, 1, 0, 0}), "DICO_NAMES_200", 1, 0);
  EXPECT_EQ(restored.result, 1);
  EXPECT_THAT(restored.errors, MatchesRegex("istream failed : [0-9]+\n"));
  // The failed read must not leave a half-filled schema in the dictionary.
  EXPECT_EQ(DicoDictionarySchema("DICO_NAMES_200"), nullptr);
}

}  // namespace
