// The 16-byte value slot: what it stores for each kind, what it owns and frees, and how it adopts aggregates.
// Under the sanitizer build a payload that an assignment forgets to free fails the run as a leak.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values_test_types.h"

namespace {

// Releases what a slot owns at the end of a scope.
struct ScopedSlot {
  SdaiValueSlot slot;
  ScopedSlot() = default;
  ScopedSlot(const ScopedSlot&) = delete;
  ScopedSlot& operator=(const ScopedSlot&) = delete;
  ~ScopedSlot() { ZemSdaiSlot::Clear(slot); }
};

}  // namespace

class ValueSlotTest : public ValuesTest {};

TEST_F(ValueSlotTest, StoresEveryKindAndLoadsItBack) {
  SdaiAppInstance* instance = Make(types_->node);
  std::vector<std::uint8_t> bytes = {0, 7, 255};
  std::vector<std::uint8_t> longBytes(13, 0xa5);
  SdaiSelectH select(types_->anyItem);
  select.set(SdaiPrimitiveH(9), SdaiString("count"));
  struct Case {
    const char* name;
    SdaiPrimitiveH value;
  };
  const std::vector<Case> cases = {
      {"integer", SdaiPrimitiveH(-2147483647 - 1)},
      {"real", SdaiPrimitiveH(-1.5e300)},
      {"Boolean", SdaiPrimitiveH(SdaiBoolean(true))},
      {"logical", SdaiPrimitiveH(SdaiLogical(SdaiLogical::Unknown))},
      {"string", SdaiPrimitiveH(SdaiString("text"))},
      {"empty string", SdaiPrimitiveH(SdaiString(""))},
      {"long string", SdaiPrimitiveH(SdaiString("thirteen byte"))},
      {"binary", SdaiPrimitiveH(SdaiBinary(bytes.data(), 3))},
      {"long binary", SdaiPrimitiveH(SdaiBinary(longBytes.data(), 13))},
      {"enumeration", SdaiPrimitiveH(SdaiEnum(types_->colour, 3))},
      {"select", SdaiPrimitiveH(select)},
      {"instance", SdaiPrimitiveH(instance)},
      {"null aggregate", SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(nullptr))},
  };
  // Each value is stored over every other kind, so that every release path runs.
  for (const Case& before : cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " over " + before.name);
      ScopedSlot s;
      ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, before.value));
      ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, c.value));
      EXPECT_EQ(s.slot.code, c.value.UnderlyingTypeCode());
      EXPECT_TRUE(s.slot.IsSet());
      EXPECT_TRUE(ZemSdaiSlot::Load(s.slot) == c.value);
    }
  }
}

TEST_F(ValueSlotTest, SimpleValuesLiveInTheSlotItself) {
  SdaiAppInstance* instance = Make(types_->node);
  SdaiValueSlot slot;
  ASSERT_TRUE(ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(42)));
  EXPECT_EQ(slot.payload.integer, 42);
  ASSERT_TRUE(ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(0.25)));
  EXPECT_EQ(slot.payload.real, 0.25);
  ASSERT_TRUE(ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(SdaiLogical(SdaiLogical::False))));
  EXPECT_EQ(slot.aux, 0);
  ASSERT_TRUE(ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(SdaiEnum(types_->status, 2))));
  EXPECT_EQ(slot.payload.pointer, types_->status);
  EXPECT_EQ(slot.aux, 2);
  ASSERT_TRUE(ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(instance)));
  EXPECT_EQ(slot.payload.pointer, instance);
  EXPECT_EQ(slot.code, sdaiINSTANCE);
  // Nothing owned: a slot of these kinds needs no release.
  ASSERT_TRUE(ZemSdaiSlot::Assign(slot, SdaiPrimitiveH()));
  EXPECT_FALSE(slot.IsSet());
  EXPECT_TRUE(ZemSdaiSlot::Load(slot).IsNoValue());
}

// Strings and binaries of up to 12 bytes lie in the slot itself; longer ones in a block of their own, in the arena
// when one is given. A text stored from the slot's own bytes (in the slot or in its block) is stored whole.
TEST_F(ValueSlotTest, ShortStringsAndBinariesLieInTheSlotItself) {
  const std::string twelve = std::string("twelve\0bytes").substr(0, 12);  // a zero byte inside is kept
  const std::string thirteen = "thirteen byte";
  struct Case {
    std::string text;
    bool inSlot;
  };
  // Every length that the copies take apart (1 to 3, 4 to 7, 8 to 15, 16 to 32, more), of bytes that differ.
  const auto counting = [](std::size_t length) {
    std::string text;
    for (std::size_t at = 0; at < length; ++at) text.push_back(static_cast<char>('A' + at % 53));
    return text;
  };
  std::vector<Case> cases = {{"", true}, {"a", true}, {twelve, true}, {thirteen, false},
                             {std::string(300, 'x'), false}};
  for (std::size_t length : {2, 3, 5, 8, 15, 16, 17, 31, 32, 33}) cases.push_back({counting(length), length <= 12});
  for (const bool withArena : {false, true}) {
    ZemSdaiArena* into = withArena ? Make(types_->node)->Arena() : nullptr;
    for (const Case& before : cases) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes over " + std::to_string(before.text.size()) +
                     (withArena ? ", in an arena" : ", on the heap"));
        ScopedSlot s;
        ZemSdaiSlot::AssignText(s.slot, before.text, into);  // into an unset slot
        EXPECT_EQ(ZemSdaiSlot::Text(s.slot), before.text);
        EXPECT_EQ((s.slot.flags & ZemSdaiSlot::kInSlot) != 0, before.inSlot);
        ZemSdaiSlot::AssignText(s.slot, c.text, into);
        EXPECT_EQ(s.slot.code, sdaiSTRING);
        EXPECT_EQ((s.slot.flags & ZemSdaiSlot::kInSlot) != 0, c.inSlot);
        EXPECT_EQ(ZemSdaiSlot::Text(s.slot).data() == reinterpret_cast<const char*>(&s.slot), c.inSlot);
        EXPECT_EQ(ZemSdaiSlot::Text(s.slot), c.text);
        ZemSdaiSlot::AssignText(s.slot, ZemSdaiSlot::Text(s.slot), into);
        EXPECT_EQ(ZemSdaiSlot::Text(s.slot), c.text);
        EXPECT_TRUE(ZemSdaiSlot::Load(s.slot) == SdaiPrimitiveH(SdaiString(c.text)));

        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.text.data());
        ZemSdaiSlot::AssignBytes(s.slot, bytes, static_cast<int>(c.text.size()), into);
        EXPECT_EQ(s.slot.code, sdaiBINARY);
        EXPECT_EQ((s.slot.flags & ZemSdaiSlot::kInSlot) != 0, c.inSlot);
        ASSERT_EQ(ZemSdaiSlot::ByteCount(s.slot), static_cast<int>(c.text.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ZemSdaiSlot::Bytes(s.slot)), c.text.size()), c.text);
        if (withArena) ZemSdaiSlot::Clear(s.slot, into);
      }
    }
  }
}

TEST_F(ValueSlotTest, OwnedPayloadsAreFreedWhenReplacedOrUnset) {
  ScopedSlot s;
  SdaiSelectH select(types_->anyItem);
  select.set(SdaiPrimitiveH(SdaiString("held")));
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(SdaiString("first"))));
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(SdaiString("second"))));  // string over string
  EXPECT_EQ(ZemSdaiSlot::Load(s.slot).operator const SdaiString&().View(), "second");
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(select)));  // select over string
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(7)));       // integer over select
  EXPECT_EQ(ZemSdaiSlot::Load(s.slot).operator int(), 7);

  SdaiAggrInstance* list = ZemSdaiSlot::CreateAggregate(s.slot, types_->listOfInteger);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->AddMember(SdaiPrimitiveH(1), 0), 0);
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(select)));  // select over aggregate
  SdaiAggrInstance* second = ZemSdaiSlot::CreateAggregate(s.slot, types_->listOfListOfInteger);
  ASSERT_NE(dynamic_cast<ZemSdaiValueAggr*>(second)->AddNestedAggr(), nullptr);
  ASSERT_NE(ZemSdaiSlot::CreateAggregate(s.slot, types_->setOfString), nullptr);  // aggregate over aggregate
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH()));
  EXPECT_FALSE(s.slot.IsSet());
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(SdaiString("last"))));
  ZemSdaiSlot::Clear(s.slot);
  EXPECT_FALSE(s.slot.IsSet());
}

// A select is stored as a record of its own: the defined type that holds its value is kept as itself where the schema
// has one of that very name (or where it is given as itself), and as the name's bytes otherwise; either way the name loads back byte for byte. Each
// case is stored over every other, so that the record is reused, moved to a larger block and released on every path.
TEST_F(ValueSlotTest, SelectsKeepTheNameOfTheirHoldingTypeAsGiven) {
  SdaiAppInstance* instance = Make(types_->node);
  ScopedAggregate list(types_->listOfInteger);
  ASSERT_EQ(list->AddMember(SdaiPrimitiveH(1), 0), 0);
  auto anyItem = [&](SdaiPrimitiveH value, const char* name) {
    SdaiSelectH select(types_->anyItem);
    if (name == nullptr) {
      select.set(value);
    } else {
      select.set(value, SdaiString(name));
    }
    return select;
  };
  SdaiSelectH byType(types_->anyItem);
  byType.set(SdaiPrimitiveH(9), types_->count);
  SdaiSelectH shade(types_->shade);
  shade.set(SdaiPrimitiveH(SdaiEnum(types_->colour, 2)));
  SdaiSelectH untyped;
  untyped.set(SdaiPrimitiveH(5), SdaiString("s"));
  // Defined types that are no choice of the select's type are kept as themselves too.
  SdaiSelectH shadeByCount(types_->shade);
  shadeByCount.set(SdaiPrimitiveH(4), types_->count);
  SdaiSelectH untypedByCount;
  untypedByCount.set(SdaiPrimitiveH(3), types_->count);
  struct Case {
    const char* name;
    SdaiSelectH select;
    const SdaiDefinedType* holder;  // kept as the defined type itself
    std::string_view typeName;
    int nameBytes;  // kept after the record
  };
  const std::vector<Case> cases = {
      {"named as the schema names it", anyItem(SdaiPrimitiveH(9), "count"), types_->count, "count", 0},
      {"given the defined type", byType, types_->count, "count", 0},
      {"named in other letters", anyItem(SdaiPrimitiveH(9), "COUNT"), nullptr, "COUNT", 5},
      {"named by no defined type", anyItem(SdaiPrimitiveH(SdaiString("a longer text than a short string")), "label"),
       nullptr, "label", 5},
      {"named by an entity", anyItem(SdaiPrimitiveH(instance), "node"), nullptr, "node", 4},
      {"not named", anyItem(SdaiPrimitiveH(9), nullptr), nullptr, "", 0},
      {"an enumeration names its type", shade, nullptr, "colour", 0},
      {"a nested select names its type", anyItem(SdaiPrimitiveH(shade), nullptr), nullptr, "shade", 0},
      {"a select of no type", untyped, nullptr, "s", 1},
      {"given a defined type that is no choice", shadeByCount, types_->count, "count", 0},
      {"a select of no type given a defined type", untypedByCount, types_->count, "count", 0},
      {"an aggregate, only referenced", anyItem(SdaiPrimitiveH(list.get()), "count"), types_->count, "count", 0},
  };
  for (const Case& before : cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " over " + before.name);
      ScopedSlot s;
      ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(before.select)));
      ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(c.select)));
      ASSERT_EQ(s.slot.code, sdaiSELECT);
      EXPECT_EQ(ZemSdaiSlot::SelectHolder(s.slot), c.holder);
      EXPECT_EQ(s.slot.aux, c.nameBytes);
      EXPECT_EQ(ZemSdaiSlot::SelectTypeName(s.slot), c.typeName);
      const SdaiSelectH loaded = ZemSdaiSlot::LoadSelect(s.slot);
      EXPECT_EQ(loaded.UnderlyingTypeName().View(), c.typeName);
      EXPECT_EQ(loaded.Type(), c.select.Type());
      EXPECT_TRUE(loaded == c.select);
      EXPECT_TRUE(ZemSdaiSlot::Load(s.slot) == SdaiPrimitiveH(c.select));
    }
  }
  // No select owned the list: it is whole after them all.
  EXPECT_EQ(list->Owner(), nullptr);
  EXPECT_EQ(list->GetMemberCount(0), 1);
}

// A chain of nested selects made in one call is the one that CreateSelect makes level by level, over whatever the
// slot held, in an arena or on the heap.
TEST_F(ValueSlotTest, CreateSelectsMakesTheChainThatCreateSelectMakesLevelByLevel) {
  SdaiSelectH shade(types_->shade);
  shade.set(SdaiPrimitiveH(SdaiEnum(types_->colour, 2)));
  SdaiSelectH held(types_->anyItem);
  held.set(SdaiPrimitiveH(shade));
  const std::vector<std::pair<const char*, SdaiPrimitiveH>> befores = {
      {"unset", SdaiPrimitiveH()},
      {"a string of its own block", SdaiPrimitiveH(SdaiString(std::string(40, 's')))},
      {"a nested select", SdaiPrimitiveH(held)},
  };
  const std::vector<std::vector<const SdaiSelectType*>> chains = {
      {types_->shade}, {types_->anyItem, types_->shade}, {types_->anyItem, types_->anyItem, types_->shade}};
  for (const bool withArena : {false, true}) {
    ZemSdaiArena* into = withArena ? Make(types_->node)->Arena() : nullptr;
    for (const auto& [beforeName, before] : befores) {
      for (const std::vector<const SdaiSelectType*>& chain : chains) {
        SCOPED_TRACE(std::to_string(chain.size()) + " levels over " + beforeName +
                     (withArena ? ", in an arena" : ", on the heap"));
        ScopedSlot made;
        ScopedSlot expected;
        ASSERT_TRUE(ZemSdaiSlot::Assign(made.slot, before, into));
        ASSERT_TRUE(ZemSdaiSlot::Assign(expected.slot, before, into));
        SdaiValueSlot& innermost =
            ZemSdaiSlot::CreateSelects(made.slot, chain.data(), static_cast<int>(chain.size()), into);
        SdaiValueSlot* level = &expected.slot;
        for (std::size_t at = 0; at < chain.size(); ++at) {
          if (at > 0) level = &ZemSdaiSlot::StoredSelect(*level).value;
          ZemSdaiSlot::CreateSelect(*level, chain[at], into);
        }
        const SdaiValueSlot* left = &made.slot;
        const SdaiValueSlot* right = &expected.slot;
        for (std::size_t at = 0; at < chain.size(); ++at) {
          ASSERT_EQ(left->code, sdaiSELECT);
          EXPECT_EQ(left->flags, right->flags);
          EXPECT_EQ(left->flags, withArena ? ZemSdaiSlot::kInArena : 0);
          EXPECT_EQ(left->aux, 0);
          EXPECT_EQ(left->spare, 0);
          EXPECT_EQ(ZemSdaiSlot::StoredSelect(*left).type, chain[at]);
          if (at + 1 == chain.size()) {
            EXPECT_EQ(left, &innermost);
          }
          left = &ZemSdaiSlot::StoredSelect(*left).value;
          right = &ZemSdaiSlot::StoredSelect(*right).value;
        }
        EXPECT_FALSE(left->IsSet()) << "the innermost select holds nothing yet";
        EXPECT_TRUE(ZemSdaiSlot::Load(made.slot) == ZemSdaiSlot::Load(expected.slot));
        if (withArena) {
          ZemSdaiSlot::Clear(made.slot, into);
          ZemSdaiSlot::Clear(expected.slot, into);
        }
      }
    }
  }
}

TEST_F(ValueSlotTest, AdoptsOnlyAggregatesThatNoOtherSlotOwns) {
  ScopedSlot first;
  ScopedSlot second;
  SdaiAggrInstance* list = SdaiAggrInstance::Create(types_->listOfInteger);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Owner(), nullptr);
  ASSERT_TRUE(ZemSdaiSlot::Assign(first.slot, SdaiPrimitiveH(list)));
  EXPECT_EQ(list->Owner(), &first.slot);
  EXPECT_EQ(first.slot.code, sdaiAGGR);
  EXPECT_EQ(first.slot.payload.pointer, list);

  // Already this slot's: nothing changes, nothing is freed.
  EXPECT_TRUE(ZemSdaiSlot::Assign(first.slot, SdaiPrimitiveH(list)));
  EXPECT_EQ(list->Owner(), &first.slot);
  EXPECT_EQ(list->AddMember(SdaiPrimitiveH(3), 0), 0);

  // Owned elsewhere: refused, and the refusing slot keeps what it held.
  ASSERT_TRUE(ZemSdaiSlot::Assign(second.slot, SdaiPrimitiveH(SdaiString("kept"))));
  EXPECT_FALSE(ZemSdaiSlot::Assign(second.slot, SdaiPrimitiveH(list)));
  EXPECT_EQ(ZemSdaiSlot::Load(second.slot).operator const SdaiString&().View(), "kept");
  EXPECT_EQ(list->Owner(), &first.slot);

  // A collection is no value.
  SdaiSetClassOfSdaiString names(0, 2147483647, 1);
  EXPECT_FALSE(ZemSdaiSlot::Assign(second.slot, SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(&names))));
  EXPECT_EQ(names.Owner(), nullptr);

  // A null aggregate is a set value without an aggregate; it releases the aggregate held before.
  ASSERT_TRUE(ZemSdaiSlot::Assign(first.slot, SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(nullptr))));
  EXPECT_EQ(first.slot.code, sdaiAGGR);
  EXPECT_EQ(first.slot.payload.pointer, nullptr);
  const SdaiPrimitiveH loaded = ZemSdaiSlot::Load(first.slot);
  EXPECT_EQ(loaded.UnderlyingTypeCode(), sdaiAGGR);
  EXPECT_EQ(loaded.operator SdaiAggrInstance*(), nullptr);
}

TEST_F(ValueSlotTest, CreateAggregateReplacesTheValueAndOwnsTheAggregate) {
  ScopedSlot s;
  ASSERT_TRUE(ZemSdaiSlot::Assign(s.slot, SdaiPrimitiveH(SdaiString("before"))));
  EXPECT_EQ(ZemSdaiSlot::CreateAggregate(s.slot, nullptr), nullptr);
  EXPECT_EQ(ZemSdaiSlot::Load(s.slot).operator const SdaiString&().View(), "before");

  SdaiAggrInstance* array = ZemSdaiSlot::CreateAggregate(s.slot, types_->arrayOfReal);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->Owner(), &s.slot);
  EXPECT_EQ(array->GetAggrTypeName().View(), "ARRAY");
  EXPECT_EQ(ZemSdaiSlot::Load(s.slot).operator SdaiAggrInstance*(), array);
}

// A recipe makes, in one block of the arena, the aggregate that CreateAggregate makes at the same member count, and
// makes nothing (leaving the slot as it was) wherever CreateAggregate would take another way.
TEST_F(ValueSlotTest, ARecipeMakesTheAggregateOfCreateAggregateInOneBlockOrNothing) {
  ZemSdaiArena* arena = Make(types_->node)->Arena();
  ASSERT_NE(arena, nullptr);
  struct Case {
    const SdaiAggrType* type;
    std::size_t members;
    bool made;
  };
  const std::vector<Case> cases = {
      {types_->listOfInteger, 1, true},        {types_->listOfReal, 7, true},
      {types_->bagOfInteger, 511, true},       {types_->listOfNode, 3, true},
      {types_->setOfInteger, 15, true},        {types_->setOfString, 2, true},
      {types_->listOfListOfInteger, 4, true},  {types_->listOfColour, 5, true},
      {types_->listOfCount, 2, true},          {types_->setOfInteger, 16, false},
      {types_->listOfInteger, 512, false},     {types_->listOfInteger, 0, false},
      {types_->arrayOfReal, 3, false},         {nullptr, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.type != nullptr ? std::string(c.type->AggrTypeName()) : std::string("no type")) + " of " +
                 std::to_string(c.members));
    ScopedSlot made;
    const std::string before = "a string held before, not in the slot";
    ASSERT_TRUE(ZemSdaiSlot::Assign(made.slot, SdaiPrimitiveH(SdaiString(before))));
    SdaiAggrInstance* lean =
        ZemSdaiValueAggr::CreateInSlot(made.slot, ZemSdaiValueAggr::RecipeFor(c.type), arena, c.members);
    EXPECT_EQ(lean != nullptr, c.made);
    if (lean == nullptr) {
      EXPECT_EQ(ZemSdaiSlot::Load(made.slot).operator const SdaiString&().View(), before);
      continue;
    }
    ScopedSlot general;
    SdaiAggrInstance* expected = ZemSdaiSlot::CreateAggregate(general.slot, c.type, arena, c.members);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(made.slot.code, sdaiAGGR);
    EXPECT_EQ(made.slot.aux, 0);
    EXPECT_EQ(made.slot.flags, general.slot.flags);
    EXPECT_EQ(ZemSdaiSlot::Load(made.slot).operator SdaiAggrInstance*(), lean);
    EXPECT_EQ(lean->Owner(), &made.slot);
    auto& values = static_cast<ZemSdaiValueAggr&>(*lean);
    auto& reference = static_cast<ZemSdaiValueAggr&>(*expected);
    EXPECT_EQ(values.GetAggrTypeName().View(), reference.GetAggrTypeName().View());
    EXPECT_EQ(values.Domain(), c.type);
    EXPECT_EQ(values.GetAggrElementsType(), reference.GetAggrElementsType());
    EXPECT_EQ(values.GetMemberCount(0), 0);
    EXPECT_EQ(values.KeepsWords(), reference.KeepsWords());
    EXPECT_EQ(values.Arena(), arena);
    // The members have their room right behind the aggregate: taking all of them moves nothing.
    const auto* behind = reinterpret_cast<const std::byte*>(lean) + sizeof(ZemSdaiValueAggr);
    const auto count = static_cast<std::uint32_t>(c.members);
    const void* members = nullptr;
    if (values.KeepsWords()) {
      ZemSdaiMemberWord* words = values.AppendMemberWords(count);
      for (std::uint32_t at = 0; at < count; ++at) words[at].integer = at + 1;
      members = words;
    } else if (SdaiValueSlot* slots = values.AppendMemberSlots(count)) {
      for (std::uint32_t at = 0; at < count; ++at) slots[at] = SdaiValueSlot{};
      members = slots;
    }
    EXPECT_EQ(members, behind);
    EXPECT_EQ(values.GetMemberCount(0), static_cast<int>(c.members));
    ZemSdaiSlot::Clear(made.slot, arena);
    EXPECT_EQ(made.slot.code, 0);
    ZemSdaiSlot::Clear(general.slot, arena);
  }
}

// An aggregate made with its member words at their count holds what CreateAggregate at that count holds once the
// same words are appended: in one block of the arena where a recipe makes one, else as CreateAggregate makes it (on
// the heap, or with members of their own); a set still tells a duplicate added afterwards. A recipe of member slots
// or of none makes nothing and leaves the slot as it was.
TEST_F(ValueSlotTest, MemberWordsMadeAtTheirCountHoldWhatAppendedWordsHold) {
  ZemSdaiArena* arena = Make(types_->node)->Arena();
  ASSERT_NE(arena, nullptr);
  struct Case {
    const SdaiAggrType* type;
    std::uint32_t members;
    bool inArena;
    bool oneBlock;  // the words right behind the aggregate
    bool made;
  };
  const std::vector<Case> cases = {
      {types_->listOfInteger, 3, true, true, true},     {types_->listOfReal, 2, true, true, true},
      {types_->bagOfInteger, 511, true, true, true},    {types_->listOfInteger, 512, true, false, true},
      {types_->setOfInteger, 15, true, true, true},     {types_->setOfInteger, 40, true, false, true},
      {types_->listOfInteger, 3, false, false, true},   {types_->setOfInteger, 2, false, false, true},
      {types_->setOfString, 2, true, false, false},     {types_->arrayOfReal, 3, true, false, false},
      {types_->listOfInteger, 0, true, false, false},   {types_->listOfNode, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type->AggrTypeName()) + " of " + std::to_string(c.members) +
                 (c.inArena ? "" : ", no arena"));
    ZemSdaiArena* const into = c.inArena ? arena : nullptr;
    const bool reals = c.type->ElementValueTypeCode() == sdaiREAL;
    ScopedSlot made;
    const std::string before = "a string held before";
    ASSERT_TRUE(ZemSdaiSlot::Assign(made.slot, SdaiPrimitiveH(SdaiString(before))));
    ZemSdaiMemberWord* words =
        ZemSdaiValueAggr::CreateWordsInSlot(made.slot, ZemSdaiValueAggr::RecipeFor(c.type), into, c.members);
    ASSERT_EQ(words != nullptr, c.made);
    if (words == nullptr) {
      EXPECT_EQ(ZemSdaiSlot::Load(made.slot).operator const SdaiString&().View(), before);
      continue;
    }
    for (std::uint32_t at = 0; at < c.members; ++at) {
      if (reals) {
        words[at].real = at + 0.5;
      } else {
        words[at].integer = static_cast<std::int64_t>(at) * 3 + 1;
      }
    }
    ScopedSlot general;
    auto* expected =
        static_cast<ZemSdaiValueAggr*>(ZemSdaiSlot::CreateAggregate(general.slot, c.type, into, c.members));
    ASSERT_NE(expected, nullptr);
    ZemSdaiMemberWord* appended = expected->AppendMemberWords(c.members);
    ASSERT_NE(appended, nullptr);
    std::copy(words, words + c.members, appended);

    EXPECT_EQ(made.slot.code, sdaiAGGR);
    auto* values = static_cast<ZemSdaiValueAggr*>(ZemSdaiSlot::Load(made.slot).operator SdaiAggrInstance*());
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->Owner(), &made.slot);
    EXPECT_EQ(values->Domain(), c.type);
    EXPECT_EQ(values->Arena(), into);
    EXPECT_EQ(values->Members().data(), words);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(words) == reinterpret_cast<const std::byte*>(values) + 32,
              c.oneBlock);
    ASSERT_EQ(values->GetMemberCount(0), expected->GetMemberCount(0));
    for (int index = 0; index < values->GetMemberCount(0); ++index) {
      EXPECT_EQ(values->GetByIndex(index), expected->GetByIndex(index));
    }
    if (c.type->GetAggrKind() == SdaiAggrType::AggrKind::Set) {
      EXPECT_EQ(values->AddMember(values->GetByIndex(static_cast<int>(c.members) - 1), 0), 1);
      EXPECT_EQ(values->AddMember(SdaiPrimitiveH(-7), 0), 0);
      EXPECT_EQ(values->AddMember(SdaiPrimitiveH(-7), 0), 1);
      EXPECT_EQ(values->GetMemberCount(0), static_cast<int>(c.members) + 1);
    }
    ZemSdaiSlot::Clear(made.slot, into);
    EXPECT_EQ(made.slot.code, 0);
    ZemSdaiSlot::Clear(general.slot, into);
  }
}

// Aggregates made from an arena's room follow one another from its front, each with its words right behind it, and
// leave the room after them; a room too small or a slot that holds a value makes nothing and changes nothing.
TEST_F(ValueSlotTest, MemberWordsMadeFromARoomTakeItFromTheFront) {
  ZemSdaiArena* arena = Make(types_->node)->Arena();
  ASSERT_NE(arena, nullptr);
  const std::uint16_t number = ZemSdaiArenaTable::NumberOf(arena);
  ASSERT_NE(number, 0);
  alignas(8) std::byte block[160];
  ZemSdaiArenaRoom room{block, sizeof block};
  const ZemSdaiValueAggr::Recipe list = ZemSdaiValueAggr::RecipeFor(types_->listOfInteger);
  const ZemSdaiValueAggr::Recipe set = ZemSdaiValueAggr::RecipeFor(types_->setOfNode);

  ScopedSlot first;
  ZemSdaiMemberWord* words = ZemSdaiValueAggr::CreateWordsInRoom(first.slot, list, room, number, 3);
  ASSERT_EQ(static_cast<void*>(words), static_cast<void*>(block + 32));
  for (int at = 0; at < 3; ++at) words[at].integer = 10 + at;
  EXPECT_EQ(room.next, block + 56);
  EXPECT_EQ(room.free, sizeof block - 56);

  ScopedSlot second;
  SdaiAppInstance* node = Make(types_->node);
  ZemSdaiMemberWord* members = ZemSdaiValueAggr::CreateWordsInRoom(second.slot, set, room, number, 1);
  ASSERT_EQ(static_cast<void*>(members), static_cast<void*>(block + 56 + 32));
  members[0].instance = node;
  EXPECT_EQ(room.next, block + 96);

  // Neither a room too small for the aggregate nor a slot that holds one already takes anything.
  EXPECT_EQ(ZemSdaiValueAggr::CreateWordsInRoom(first.slot, list, room, number, 1), nullptr);
  ScopedSlot third;
  EXPECT_EQ(ZemSdaiValueAggr::CreateWordsInRoom(third.slot, list, room, number, 5), nullptr);
  EXPECT_EQ(ZemSdaiValueAggr::CreateWordsInRoom(third.slot, ZemSdaiValueAggr::RecipeFor(types_->setOfString), room,
                                                number, 1),
            nullptr);
  EXPECT_EQ(room.next, block + 96);
  EXPECT_EQ(third.slot.code, 0);

  auto* made = static_cast<ZemSdaiValueAggr*>(ZemSdaiSlot::Load(first.slot).operator SdaiAggrInstance*());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Owner(), &first.slot);
  EXPECT_EQ(made->Arena(), arena);
  ASSERT_EQ(made->GetMemberCount(0), 3);
  EXPECT_EQ(static_cast<int>(made->GetByIndex(2)), 12);
  auto* held = static_cast<ZemSdaiValueAggr*>(ZemSdaiSlot::Load(second.slot).operator SdaiAggrInstance*());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetAggrTypeName().View(), "SET");
  EXPECT_EQ(held->AddMember(node, 0), 1);
  EXPECT_EQ(static_cast<SdaiAppInstance*>(held->GetByIndex(0)), node);
  // The aggregates are destroyed where they lie; the arena counts their bytes as left behind.
  ZemSdaiSlot::Clear(first.slot, arena);
  ZemSdaiSlot::Clear(second.slot, arena);
}
