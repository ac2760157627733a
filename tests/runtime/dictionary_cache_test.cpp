// The dictionary's count of changes and the per-schema cache that is stamped with it: every kind of change that can
// alter what is worked out from a schema moves the count, and what a schema's cache keeps is worked out again after
// such a change and released with the schema.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dictionary_test_util.h"

namespace {

struct Worked {
  std::uint64_t stamp = 0;
};

// The data kept for roll areas, made when none is current; `made` counts the times it was made.
std::shared_ptr<Worked> Kept(const SdaiSchema& schema, int& made) {
  return schema.Cache().Current<Worked>(ZemSdaiSchemaCache::Use::kRollAreas, [&made](std::uint64_t stamp) {
    ++made;
    return std::make_shared<Worked>(Worked{stamp});
  });
}

TEST(DictionaryChanges, EveryKindOfChangeMovesTheCount) {
  ZemOwnSchema own("CHANGES");
  SdaiEntity* base = own.Entity("BASE");
  SdaiEntity* sub = own.Entity("SUB");
  SdaiSelectType* select = own.build.CreateSelectType();
  SdaiDefinedType* defined = own.build.CreateDefinedType(own.get(), "LABEL");
  SdaiSimpleType* text = own.Simple(SDMDicoBuild::String);
  ASSERT_NE(base, nullptr);
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(defined, nullptr);
  SdaiDefinedType* code = nullptr;
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"entity made", [&] { own.Entity("OTHER"); }},
      {"defined type made", [&] { code = own.build.CreateDefinedType(own.get(), "CODE"); }},
      {"explicit attribute made", [&] { own.Attr(base, "NAME", text); }},
      {"derived attribute made", [&] { own.build.CreateDerivedAttr(sub, "TWICE", text, nullptr); }},
      {"inverse attribute made", [&] { own.build.CreateInverseAttr(base, "USERS", sub, nullptr, 1, 0, 0, -1); }},
      {"supertype added", [&] { sub->AddSuper(base); }},
      {"underlying types set", [&] {
         own.build.SetUnderlyingType(defined, text);
         own.build.SetUnderlyingType(code, text);
       }},
      {"select made", [&] { own.build.CreateSelectType(); }},
      {"select choice added", [&] { own.build.AddTypeToSelect(select, base); }},
      {"schema made ready", [&] { EXPECT_EQ(own.build.MakeSchemaReady(own.get()), 0); }},
      {"schema deleted", [] { delete SdaiSchema::Create("GONE"); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    const std::uint64_t before = ZemSdaiDictionaryChanges::Count();
    change.make();
    EXPECT_GT(ZemSdaiDictionaryChanges::Count(), before);
  }
  // A supertype already there changes nothing, and moves nothing.
  ZemOwnSchema other("UNCHANGED");
  SdaiEntity* top = other.Entity("TOP");
  SdaiEntity* below = other.Entity("BELOW", top);
  const std::uint64_t before = ZemSdaiDictionaryChanges::Count();
  below->AddSuper(top);
  EXPECT_EQ(ZemSdaiDictionaryChanges::Count(), before);
}

TEST(SchemaCache, KeptUntilTheDictionaryChangesAndReleasedWithTheSchema) {
  ZemOwnSchema own("CACHED");
  SdaiEntity* entity = own.Entity("THING");
  ASSERT_EQ(own.build.MakeSchemaReady(own.get()), 0);
  int made = 0;
  const std::shared_ptr<Worked> first = Kept(*own.get(), made);
  EXPECT_EQ(Kept(*own.get(), made), first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(first->stamp, ZemSdaiDictionaryChanges::Count());
  EXPECT_EQ(own.get()->Cache().Find(ZemSdaiSchemaCache::Use::kRollAreas), first);
  EXPECT_EQ(own.get()->Cache().Find(ZemSdaiSchemaCache::Use::kExchangeFiles), nullptr);

  // Another use of the same schema keeps its own data.
  int exchangeMade = 0;
  own.get()->Cache().Current<Worked>(ZemSdaiSchemaCache::Use::kExchangeFiles, [&](std::uint64_t stamp) {
    ++exchangeMade;
    return std::make_shared<Worked>(Worked{stamp});
  });
  EXPECT_EQ(exchangeMade, 1);
  EXPECT_EQ(Kept(*own.get(), made), first);

  // A change anywhere in the dictionary, this schema's or another's, makes it again.
  own.Entity("LATER");
  EXPECT_EQ(own.get()->Cache().Find(ZemSdaiSchemaCache::Use::kRollAreas), nullptr);
  const std::shared_ptr<Worked> second = Kept(*own.get(), made);
  EXPECT_NE(second, first);
  EXPECT_EQ(made, 2);
  { ZemOwnSchema elsewhere("ELSEWHERE"); elsewhere.Entity("E"); }
  EXPECT_NE(Kept(*own.get(), made), second);
  EXPECT_EQ(made, 3);
  (void)entity;

  // Deleting the schema releases what its cache kept; a holder keeps its own copy alive.
  const std::weak_ptr<Worked> released = Kept(*own.get(), made);
  const std::shared_ptr<Worked> held = first;
  own.schema.reset();
  EXPECT_TRUE(released.expired());
  EXPECT_NE(held, nullptr);
}

}  // namespace
