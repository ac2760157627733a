// Restore and the pass-over: whole schemas back as they were written, the dictionary left alone by a name it holds
// and by every failure, and corrupted or cut streams refused with their messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ZemTestSchema.h"
#include "dico_test_util.h"

namespace {

using testing::MatchesRegex;
namespace F = ZemSDMBinDicoFormat;

// Checks Restore and Skip of ZemSDMBinDico with streams made by DicoSave and with streams spelled
// out byte by byte. ExpectRoundTrip takes a schema through save, restore, a second save and the
// pass-over; the later tests feed held names, corrupt records, every shorter prefix and a list at
// the round limit. The stream does not hold the entity and type counts, so they are passed beside
// the bytes and must come from the schema that was saved. The dictionary outlives a single
// restore, so tests that restore into it use names of their own and a cleanup object.
int EntityCount(const SdaiSchema& schema) { return static_cast<int>(schema.Entities().size()); }
int TypeCount(const SdaiSchema& schema) { return static_cast<int>(schema.DefinedTypes().size()); }

// Writes `schema`, restores it as `restoredName`, and checks that it came back whole: the same text, the same
// instance layouts, the same bytes when written again, and the pass-over stopping where Restore stopped.
void ExpectRoundTrip(SdaiSchema* schema, const char* restoredName) {
  const DicoSaved saved = DicoSave(schema);
  // A failed ASSERT returns from this helper only, so a caller looping over schemas goes on with
  // its next one.
  ASSERT_EQ(saved.result, 0) << saved.errors;
  DicoDictionaryCleanup cleanup(restoredName);
  const DicoRestored restored = DicoRestore(saved.bytes, restoredName, EntityCount(*schema), TypeCount(*schema));
  ASSERT_EQ(restored.result, 0) << restored.errors << testing::PrintToString(restored.others);
  // A smaller count would mean that bytes were left unread although the result was 0.
  EXPECT_EQ(restored.consumed, static_cast<std::streamoff>(saved.bytes.size()));
  const SdaiSchema* back = DicoDictionarySchema(restoredName);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->IsReady());
  // The text holds no schema name, so the source and its copy compare equal although they are
  // named differently.
  EXPECT_EQ(DicoSchemaText(*back), DicoSchemaText(*schema));
  // The sizes must agree first, because the loop indexes the restored list with positions of the
  // original. Slot counts are compared separately since DicoSchemaText does not show them.
  ASSERT_EQ(back->Entities().size(), schema->Entities().size());
  for (std::size_t i = 0; i < schema->Entities().size(); ++i) {
    EXPECT_EQ(back->Entities()[i]->SlotCount(), schema->Entities()[i]->SlotCount()) << i;
  }
  // The const_cast is needed because DicoSave takes a non-const schema while the dictionary lookup
  // gives a const one.
  EXPECT_EQ(DicoSave(const_cast<SdaiSchema*>(back)).bytes, saved.bytes);
  // The last argument selects the pass-over, which must move the stream exactly as far as the real
  // restore did.
  const DicoRestored skipped = DicoRestore(saved.bytes, restoredName, EntityCount(*schema), TypeCount(*schema), true);
  EXPECT_EQ(skipped.result, 0);
  EXPECT_EQ(skipped.consumed, restored.consumed);
}

TEST(DicoRestore, FixtureSchemaComesBackWhole) {
  const ZemFixture fixture = BuildFixture();
  ASSERT_TRUE(fixture.Complete());
  ExpectRoundTrip(fixture.schema, "ZEM_FIXTURE_FROM_DICO");
}

TEST(DicoRestore, GeneratedSchemasComeBackWhole) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create("DICO_GENERATED"));
    ASSERT_TRUE(DicoSchemaGenerator(schema.get(), seed).Fill(90, 60));
    // All six seeds restore under one name, so the helper's cleanup has to free it each time. A
    // name still held would make the next restore read past its stream, and the comparison would
    // meet the previous seed's schema.
    ExpectRoundTrip(schema.get(), "DICO_GENERATED_BACK");
  }
}

TEST(DicoRestore, ASchemaNameTheDictionaryHoldsIsReadPastAndLeftAsItWas) {
  DicoDictionaryCleanup cleanup("DICO_HELD");
  DicoTestSchema first("DICO_HELD_SOURCE");
  first.Entity("only_entity");
  ASSERT_TRUE(first.Ready());
  ASSERT_EQ(DicoRestore(DicoSave(first.schema.get()).bytes, "DICO_HELD", 1, 0).result, 0);
  const SdaiSchema* held = DicoDictionarySchema("DICO_HELD");
  ASSERT_NE(held, nullptr);
  // The text is copied now, so a change made inside the held schema shows later; the pointer check
  // catches a replaced one.
  const std::string heldText = DicoSchemaText(*held);

  const ZemFixture fixture = BuildFixture();
  const DicoSaved other = DicoSave(fixture.schema);
  // The fixture differs from the held one-entity schema, so overwriting or merging would be
  // visible. A held name still gives result 0 and the full byte count, which leaves the stream
  // placed for whatever follows.
  const DicoRestored restored = DicoRestore(other.bytes, "DICO_HELD", EntityCount(*fixture.schema),
                                            TypeCount(*fixture.schema));
  EXPECT_EQ(restored.result, 0);
  EXPECT_EQ(restored.consumed, static_cast<std::streamoff>(other.bytes.size()));
  EXPECT_EQ(DicoDictionarySchema("DICO_HELD"), held);
  EXPECT_EQ(DicoSchemaText(*held), heldText);
}

TEST(DicoRestore, CombinedIndexesNameEntitiesThenDefinedTypes) {
  DicoTestSchema made("DICO_INDEXES");
  SdaiEntity* a = made.Entity("a");
  SdaiEntity* b = made.Entity("b");
  SdaiDefinedType* t = made.build.CreateDefinedType(made.schema.get(), "t");
  made.build.SetUnderlyingType(t, made.Simple(SDMDicoBuild::Integer));
  ZemSDMBinDico dico;
  EXPECT_EQ(dico.IndexOf(a), 0);  // no lists held yet
  // From here the indexes run from 1 through the entities and then on through the defined types:
  // with two entities, t gets 2 + 1 = 3. Index 0 stands for null or for a type outside the lists.
  dico.TakeLists(made.schema.get());
  EXPECT_EQ(dico.IndexOf(a), 1);
  EXPECT_EQ(dico.IndexOf(b), 2);
  EXPECT_EQ(dico.IndexOf(t), 3);
  EXPECT_EQ(dico.IndexOf(nullptr), 0);
  EXPECT_EQ(dico.TypeAt(0), nullptr);
  EXPECT_EQ(dico.TypeAt(1), a);
  EXPECT_EQ(dico.TypeAt(3), t);
  EXPECT_EQ(dico.TypeAt(4), nullptr);

  // Two types follow each other in one stream: 130, 3 names index 3, which is t; 144 opens a set
  // whose element 130, 2 is entity b. The second call works only if the first stops right after
  // its own bytes.
  std::istringstream named(DicoBytes({130, 3, 144, 130, 2}));
  EXPECT_EQ(dico.RestoreType(named), t);
  const SdaiAbstractType* set = dico.RestoreType(named);
  EXPECT_EQ(DicoTypeText(set), "SET [?:?] OF UNIQUE b");

  DicoTestSchema other("DICO_INDEXES_OTHER");
  // This entity is also called "a" but belongs to another schema, so the lookup goes by object and
  // not by name.
  EXPECT_EQ(dico.IndexOf(other.Entity("a")), 0);
}

struct CorruptCase {
  const char* what;
  std::string bytes;
  int entityCount;
  int typeCount;
  // 0 when restored, 1 when the input ran out, 2 when the content was refused.
  int result;
  int skipResult;      // the pass-over builds nothing, so it does not see what only the builder refuses
  std::string errors;  // standard error output, as a regular expression of the whole text
  bool raised;         // the corrupted-stream message was raised
};

// a, b; b.r refers to a; a has the inverse `back` on b FOR r.
std::string Inverse(int domain, int position, int code) {
  // After the names, 0 closes the supertype records. Entity a is 0, 1, 0: no attributes, bit count
  // 1, the bits. Entity b is "r" with type 130, 1 (a), then 0, bit count 2, the bits. The inverse
  // record starts with 1, its owner a, and a last 0 closes the list. The cases vary one argument
  // at a time from 2, 1, 0. A one-letter name takes two bytes, so the first 22 bytes end just
  // after the domain index.
  return DicoBytes({"a", "b", 0, 0, 1, 0, "r", 130, 1, 0, 2, 0, 1, "back", domain, position, code, 0});
}
// Entity "a" with one attribute "x" of the given type bytes. The tail closes the attributes with
// 0, gives the bit count 2 (one attribute + 1) and the bits, and closes the inverse records.
std::string OneAttribute(std::initializer_list<int> type) {
  std::string bytes = DicoBytes({"a", 0, "x"});
  for (int byte : type) bytes.push_back(static_cast<char>(byte));
  return bytes + DicoBytes({0, 2, 0, 0});
}
std::string OneAttribute(const std::string& type) { return DicoBytes({"a", 0, "x"}) + type + DicoBytes({0, 2, 0, 0}); }

// `levels` LIST tags, then INTEGER.
std::string AggregateChain(int levels) { return std::string(static_cast<std::size_t>(levels), '\x91') + '\x7a'; }

TEST(DicoRestore, CorruptedStreamsAreRefusedWithTheirMessages) {
  const std::string istreamFailed = "istream failed : [0-9]+\n";
  const std::string typeError = " Error in ZemSDMBinDico::RestoreType\n";
  // When the input runs out inside a type, the type error is printed too, but the result is 1, not
  // 2. Supertype index 2 with one entity and one defined type would fit the combined lists, yet is
  // refused because a supertype must be an entity. Repeated names and supertype cycles are
  // well-formed records with indexes in range, so the pass-over accepts them with 0.
  const CorruptCase cases[] = {
      {"empty input", "", 2, 0, 1, 1, istreamFailed, false},
      {"tag 200", OneAttribute({200}), 1, 0, 2, 2, "", true},
      {"tag 120", OneAttribute({120}), 1, 0, 2, 2, "", true},
      {"tag 121", OneAttribute({121}), 1, 0, 2, 2, typeError, false},
      {"named index 0", OneAttribute({130, 0}), 1, 0, 2, 2, typeError, false},
      {"named index beyond the lists", OneAttribute({130, 2}), 1, 0, 2, 2, typeError, false},
      {"select member beyond the lists", OneAttribute({129, 1, 5, 0}), 1, 0, 2, 2, typeError, false},
      {"aggregate chain of 65", OneAttribute(AggregateChain(65)), 1, 0, 2, 2, "", true},
      {"array tag of a bound of -1 naming a third bound", OneAttribute({162, 4, 122}), 1, 0, 2, 2, typeError, true},
      {"cut after an array tag of a bound of -1", DicoBytes({"a", 0, "x", 162, 3, 5}), 1, 0, 1, 1,
       typeError + istreamFailed, false},
      {"tag 166", OneAttribute({166, 0, 122}), 1, 0, 2, 2, "", true},
      {"supertype record of no entity", DicoBytes({"a", 2, 1, 1, 0, 0, 1, 0, 0}), 1, 0, 2, 2, "", true},
      {"supertype index 0", DicoBytes({"a", 1, 1, 0, 0, 0, 1, 0, 0}), 1, 0, 2, 2, "", true},
      {"supertype index beyond the entities", DicoBytes({"a", 1, 1, 2, 0, 0, 1, 0, 0}), 1, 1, 2, 2, "", true},
      {"inverse domain 0", Inverse(0, 1, 0), 2, 0, 2, 2, "", true},
      {"inverse domain beyond the entities", Inverse(3, 1, 0), 2, 0, 2, 2, "", true},
      {"inverted attribute at position 0", Inverse(2, 0, 0), 2, 0, 2, 2, "", true},
      {"inverted attribute beyond the explicit ones", Inverse(2, 2, 0), 2, 0, 2, 2, "", true},
      {"cardinality code 1", Inverse(2, 1, 1), 2, 0, 2, 2, "", true},
      {"bit count not the attributes + 1", DicoBytes({"a", 0, 0, 2, 0, 0}), 1, 0, 2, 2, "", true},
      {"empty entity name", DicoBytes({0, 0, 0, 1, 0, 0}), 1, 0, 2, 2, "", true},
      {"entity name not UTF-8", DicoBytes({"\xff", 0, 0, 1, 0, 0}), 1, 0, 2, 2, "", true},
      {"negative entity count", Inverse(2, 1, 0), -1, 0, 2, 2, "", true},
      {"two entities of one name", DicoBytes({"a", "a", 0, 0, 1, 0, 0, 1, 0, 0}), 2, 0, 2, 0, "", true},
      {"supertype cycle", DicoBytes({"a", "b", 1, 1, 2, 2, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0}), 2, 0, 2, 0, "", true},
      {"entity its own supertype", DicoBytes({"a", 1, 1, 1, 0, 0, 1, 0, 0}), 1, 0, 2, 0, "", true},
      {"cut inside a type", DicoBytes({"a", 0, "x", 149}), 1, 0, 1, 1, typeError + istreamFailed, false},
      {"cut in the inverse records", Inverse(2, 1, 0).substr(0, 22), 2, 0, 1, 1, istreamFailed, false},
      {"cut in the underlying types", DicoBytes({"a", 0, "t", 0, 1, 0, 0}), 1, 1, 1, 1,
       typeError + istreamFailed, false},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    DicoDictionaryCleanup cleanup("DICO_CORRUPT");
    const DicoRestored restored = DicoRestore(c.bytes, "DICO_CORRUPT", c.entityCount, c.typeCount);
    EXPECT_EQ(restored.result, c.result);
    // The pattern must match the whole output, so an empty one demands that nothing was printed.
    EXPECT_THAT(restored.errors, MatchesRegex(c.errors));
    if (c.raised) {
      EXPECT_THAT(restored.raises, testing::ElementsAre(F::kCorruptedStream));
    } else {
      EXPECT_THAT(restored.raises, testing::IsEmpty());
    }
    // A refused stream must not leave a half-built schema under the name.
    EXPECT_EQ(DicoDictionarySchema("DICO_CORRUPT"), nullptr);
    EXPECT_EQ(DicoRestore(c.bytes, "DICO_CORRUPT", c.entityCount, c.typeCount, true).result, c.skipResult);
  }
}

TEST(DicoRestore, EveryCutOfAStreamFailsAsTheInputFailed) {
  const ZemFixture fixture = BuildFixture();
  const DicoSaved saved = DicoSave(fixture.schema);
  ASSERT_EQ(saved.result, 0);
  DicoDictionaryCleanup cleanup("DICO_CUT");
  // The full length is left out because it would succeed; each shorter prefix must give 1, never
  // 2, so a cut is not mistaken for corruption.
  for (std::size_t length = 0; length < saved.bytes.size(); ++length) {
    SCOPED_TRACE(length);
    std::istringstream in(saved.bytes.substr(0, length));
    testing::internal::CaptureStderr();
    ZemSDMBinDico dico;
    const int result = dico.Restore(in, SdaiString("DICO_CUT"), EntityCount(*fixture.schema), TypeCount(*fixture.schema));
    // The first stream has been read to its failure, so the pass-over needs a fresh one.
    std::istringstream again(saved.bytes.substr(0, length));
    const int skipResult = ZemSDMBinDico::Skip(again, EntityCount(*fixture.schema), TypeCount(*fixture.schema));
    // The capture is ended before the first ASSERT, since returning early with it still running
    // would break the next CaptureStderr.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 1) << errors;
    ASSERT_EQ(skipResult, 1);
    ASSERT_EQ(DicoDictionarySchema("DICO_CUT"), nullptr);
  }
  ZemSdaiClearRaiseLog();
}

TEST(DicoRestore, OpenEndedListsStopAtTenMillionRounds) {
  // Entity 1 with no supertypes, over and over: 9,999,999 records and the closing 0 take every round there is.
  std::string records;
  records.reserve(2 * F::kRoundLimit);
  // The loop runs kRoundLimit - 1 times. The initializer list keeps the zero byte, which a C
  // string literal would lose as its terminator.
  for (unsigned i = 0; i + 1 < F::kRoundLimit; ++i) records.append({'\1', '\0'});
  const std::string rest = DicoBytes({0, 0, 1, 0, 0});
  DicoDictionaryCleanup cleanup("DICO_ROUNDS");
  EXPECT_EQ(DicoRestore(DicoBytes({"a"}) + records + rest, "DICO_ROUNDS", 1, 0, true).result, 0);
  // One more record fills the last round, so the closing 0 would come one round too late and the
  // stream is refused.
  const DicoRestored endless = DicoRestore(DicoBytes({"a"}) + records + DicoBytes({1, 0}) + rest, "DICO_ROUNDS", 1, 0);
  EXPECT_EQ(endless.result, 2);
  EXPECT_THAT(endless.raises, testing::ElementsAre(F::kCorruptedStream));
}

}  // namespace
