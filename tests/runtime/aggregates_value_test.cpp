// Value aggregates: creation by kind, array positions, member kinds, set uniqueness, nested aggregates at iterator
// positions, deletion of owned and deeply nested aggregates, owner pointers across member-vector growth.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values_test_types.h"

namespace {

// The tests make value aggregates from the schema types that the fixture keeps in `types_` and
// check both the result of each call and the members it leaves. A call that takes a member returns
// 0 and one that refuses it returns 1, leaving the members as they were. An aggregate made by
// itself has no owner and is deleted by its maker or its ScopedAggregate; once added to another it
// belongs to the slot that holds it, and its owner pointer must name that slot even after the
// slots have moved. Members are kept as bare words or as slots depending on the type, and large
// sets find duplicates through a lookup, so the same rules are checked over each of these forms.
SdaiPrimitiveH NoAggregate() { return SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(nullptr)); }

}  // namespace

// Adds nothing to ValuesTest; it gives these tests a suite name of their own.
class AggregateTest : public ValuesTest {};

TEST_F(AggregateTest, CreateMakesTheKindOfTheType) {
  struct Case {
    const SdaiAggrType* type;
    const char* typeName;
    SdaiPrimitiveType elements;
    int members;
  };
  // An array has all its positions from the start, so its count is 3 or 5 before anything is
  // added, while the other kinds begin at 0. The type behind listOfCount is a defined type, yet
  // its elements are reported as the underlying integers.
  const std::vector<Case> cases = {
      {types_->listOfInteger, "LIST", sdaiINTEGER, 0},
      {types_->bagOfInteger, "BAG", sdaiINTEGER, 0},
      {types_->setOfString, "SET", sdaiSTRING, 0},
      {types_->arrayOfReal, "ARRAY", sdaiREAL, 3},
      {types_->sparseArrayOfString, "ARRAY", sdaiSTRING, 5},
      {types_->listOfListOfInteger, "LIST", sdaiAGGR, 0},
      {types_->listOfAnyItem, "LIST", sdaiSELECT, 0},
      {types_->listOfColour, "LIST", sdaiENUMERATION, 0},
      {types_->setOfNode, "SET", sdaiINSTANCE, 0},
      {types_->listOfCount, "LIST", sdaiINTEGER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    ScopedAggregate aggregate(c.type);
    ASSERT_NE(aggregate.values(), nullptr);
    EXPECT_EQ(aggregate->GetAggrTypeName().View(), c.typeName);
    EXPECT_EQ(aggregate->GetAggrElementsType(), c.elements);
    EXPECT_EQ(aggregate->GetMemberCount(0), c.members);
    EXPECT_EQ(aggregate->Domain(), c.type);
    EXPECT_EQ(aggregate->Owner(), nullptr);
  }
  // The temporary ScopedAggregate lives until the end of the statement, so the aggregate still
  // exists while the cast looks at it.
  EXPECT_NE(dynamic_cast<SdaiSetInstance*>(ScopedAggregate(types_->setOfInteger).get()), nullptr);
  EXPECT_NE(dynamic_cast<SdaiBagInstance*>(ScopedAggregate(types_->bagOfInteger).get()), nullptr);
  EXPECT_NE(dynamic_cast<SdaiListInstance*>(ScopedAggregate(types_->listOfInteger).get()), nullptr);
  EXPECT_EQ(SdaiAggrInstance::Create(nullptr), nullptr);
}

TEST_F(AggregateTest, HugeArrayBoundsAreRefused) {
  // Bounds 0 to 2147483646 make 2147483647 positions, which still fits an int, so the refusal must
  // come from the size itself and not from an overflowing count.
  SdaiAggrType huge(SdaiAggrType::AggrKind::Array, types_->integer, 0, 2147483646, false, false);
  EXPECT_EQ(SdaiAggrInstance::Create(&huge), nullptr);
  // Create returns null for a null type as well; here the raised error must also tell the reason.
  ASSERT_FALSE(ZemSdaiRaiseLog().empty());
  EXPECT_EQ(ZemSdaiRaiseLog().back().id, sdaiSY_ERR);
}

TEST_F(AggregateTest, ArrayPositionsExistUnsetFromTheStart) {
  ScopedAggregate array(types_->sparseArrayOfString);
  auto* positions = dynamic_cast<SdaiArrayInstance*>(array.get());
  ASSERT_NE(positions, nullptr);
  EXPECT_EQ(positions->Lower(), 0);
  EXPECT_EQ(positions->Upper(), 4);
  ASSERT_EQ(array->GetMemberCount(0), 5);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(array->TestByIndex(i));

  // Indexes run from 0 to 4 here. Index 5 lies one past the end and -1 is not taken as counting
  // from the end; neither call makes the array longer, and neither does AddMember, since the
  // bounds fix the count.
  EXPECT_EQ(array->PutByIndex(2, SdaiPrimitiveH(SdaiString("two"))), 0);
  EXPECT_EQ(array->PutByIndex(5, SdaiPrimitiveH(SdaiString("outside"))), 1);
  EXPECT_EQ(array->PutByIndex(-1, SdaiPrimitiveH(SdaiString("outside"))), 1);
  EXPECT_EQ(array->AddMember(SdaiPrimitiveH(SdaiString("more")), 0), 1);
  EXPECT_EQ(array->GetMemberCount(0), 5);

  // Iteration yields every position; an unset one as no value.
  std::vector<std::string> seen;
  SdaiIterInstance iterator(array.get());
  // Beginning stands before the first member, so the first Next moves to index 0.
  iterator.Beginning();
  while (iterator.Next()) {
    const SdaiPrimitiveH value = iterator.GetCurrentValue();
    seen.push_back(value.IsNoValue() ? "-" : std::string(value.operator const SdaiString&().View()));
    EXPECT_EQ(iterator.TestCurrentMember(), !value.IsNoValue());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"-", "-", "two", "-", "-"}));

  // No value unsets a position again.
  EXPECT_EQ(array->PutByIndex(2, SdaiPrimitiveH()), 0);
  // The position itself stays, so the count is still 5; only its value is gone.
  EXPECT_FALSE(array->TestByIndex(2));
  EXPECT_TRUE(array->GetByIndex(2).IsNoValue());
  // Reading outside the bounds gives no value, just as an unset position does; TestByIndex or the
  // count must be used to tell a position's state.
  EXPECT_TRUE(array->GetByIndex(9).IsNoValue());
}

// PutByIndex on a list replaces existing members only. With members 0, 10 and 20, index 3 equals
// the count and is refused, since only AddMember appends; putting no value is refused because it
// would leave a hole. The list ends as 0, 11, 20.
TEST_F(AggregateTest, ListsAppendAndReplaceButHaveNoHoles) {
  ScopedAggregate list(types_->listOfInteger);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(list->AddMember(SdaiPrimitiveH(i * 10), 0), 0);
  EXPECT_EQ(list->PutByIndex(1, SdaiPrimitiveH(11)), 0);
  EXPECT_EQ(list->PutByIndex(3, SdaiPrimitiveH(30)), 1);
  EXPECT_EQ(list->PutByIndex(0, SdaiPrimitiveH()), 1);
  ASSERT_EQ(list->GetMemberCount(0), 3);
  EXPECT_EQ(list->GetByIndex(0).operator int(), 0);
  EXPECT_EQ(list->GetByIndex(1).operator int(), 11);
  EXPECT_EQ(list->GetByIndex(2).operator int(), 20);

  // A bag has no positions to replace, so PutByIndex fails even at index 0, where a member exists.
  // Adding 1 twice keeps both.
  ScopedAggregate bag(types_->bagOfInteger);
  EXPECT_EQ(bag->AddMember(SdaiPrimitiveH(1), 0), 0);
  EXPECT_EQ(bag->AddMember(SdaiPrimitiveH(1), 0), 0);
  EXPECT_EQ(bag->PutByIndex(0, SdaiPrimitiveH(2)), 1);
  EXPECT_EQ(bag->GetMemberCount(0), 2);
}

// Lists, bags and sets of integers, reals and instances keep their members as words, every other aggregate as
// slots; either way every call reads, replaces and walks the members as values of the element kind.
TEST_F(AggregateTest, PlainMembersAreWordsThatReadAsValues) {
  SdaiAppInstance* first = Make(types_->node);
  SdaiAppInstance* second = Make(types_->part);
  SdaiAppInstance* third = Make(types_->node);
  // `words` is the storage form expected of the type. It must not show in the results, so the
  // checks below are the same for both forms.
  struct Case {
    const char* name;
    const SdaiAggrType* type;
    bool words;
    std::vector<SdaiPrimitiveH> values;  // three members, then one that replaces the second (in a list)
    SdaiPrimitiveH wrongKind;
  };
  // The values include ones that a conversion could spoil: the largest and the smallest int, -0.0
  // and a very large real. The smallest int is written as -2147483647 - 1 because 2147483648 does
  // not fit an int literal. The array row has no values, since an array takes no added members.
  const std::vector<Case> cases = {
      {"list of integers", types_->listOfInteger, true,
       {SdaiPrimitiveH(-7), SdaiPrimitiveH(0), SdaiPrimitiveH(2147483647), SdaiPrimitiveH(-2147483647 - 1)},
       SdaiPrimitiveH(1.5)},
      {"list through a defined type", types_->listOfCount, true,
       {SdaiPrimitiveH(1), SdaiPrimitiveH(2), SdaiPrimitiveH(3), SdaiPrimitiveH(4)}, SdaiPrimitiveH(1.0)},
      {"list of reals", types_->listOfReal, true,
       {SdaiPrimitiveH(-0.0), SdaiPrimitiveH(1e300), SdaiPrimitiveH(-2.5), SdaiPrimitiveH(0.125)}, SdaiPrimitiveH(1)},
      {"list of instances", types_->listOfNode, true,
       {SdaiPrimitiveH(first), SdaiPrimitiveH(second), SdaiPrimitiveH(first), SdaiPrimitiveH(third)},
       SdaiPrimitiveH(Make(types_->other))},
      {"set of instances", types_->setOfNode, true,
       {SdaiPrimitiveH(first), SdaiPrimitiveH(second), SdaiPrimitiveH(third), SdaiPrimitiveH(first)},
       SdaiPrimitiveH(2)},
      {"array of reals", types_->arrayOfReal, false, {}, SdaiPrimitiveH(1)},
      {"list of enumerations", types_->listOfColour, false,
       {SdaiPrimitiveH(SdaiEnum(types_->colour, 1)), SdaiPrimitiveH(SdaiEnum(types_->colour, 2)),
        SdaiPrimitiveH(SdaiEnum(types_->colour, 3)), SdaiPrimitiveH(SdaiEnum(types_->colour, 1))},
       SdaiPrimitiveH(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAggregate aggregate(c.type);
    EXPECT_EQ(aggregate->KeepsWords(), c.words);
    // The refusal comes first, on an empty aggregate, so the count of 3 below also shows that the
    // refused value left nothing behind.
    EXPECT_EQ(aggregate->AddMember(c.wrongKind, 0), 1);
    if (c.values.empty()) continue;
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(aggregate->AddMember(c.values[i], 0), 0);
    ASSERT_EQ(aggregate->GetMemberCount(0), 3);
    std::vector<SdaiPrimitiveH> walked;
    // A new iterator already stands before the first member and needs no call of Beginning.
    SdaiIterInstance iterator(aggregate.get());
    while (iterator.Next()) {
      EXPECT_TRUE(iterator.TestCurrentMember());
      walked.push_back(iterator.GetCurrentValue());
    }
    EXPECT_EQ(walked, std::vector<SdaiPrimitiveH>(c.values.begin(), c.values.begin() + 3));
    for (std::size_t i = 0; i < 3; ++i) {
      // Members() gives a slot for each member even where words are kept, with the type code
      // filled in, so code that reads slots works on both forms.
      EXPECT_EQ(ZemSdaiSlot::Load(aggregate->Members()[i]), c.values[i]);
      EXPECT_EQ(aggregate->Members()[i].code, c.values[i].UnderlyingTypeCode());
    }
    // Only lists can replace a member by index, so sets stop here and their fourth value is not
    // used.
    if (c.type->GetAggrKind() != SdaiAggrType::AggrKind::List) continue;
    iterator.Beginning();
    // Two steps from the beginning reach index 1.
    ASSERT_TRUE(iterator.Next() && iterator.Next());
    EXPECT_EQ(iterator.PutCurrentValue(c.values[3]), 0);
    // Refused after a successful replacement, so the check of index 1 below also proves that the
    // refused value did not overwrite the new one.
    EXPECT_EQ(iterator.PutCurrentValue(c.wrongKind), 1);
    EXPECT_EQ(aggregate->PutByIndex(2, SdaiPrimitiveH()), 1);
    EXPECT_EQ(aggregate->GetByIndex(1), c.values[3]);
    EXPECT_EQ(aggregate->GetByIndex(2), c.values[2]);
  }

  // Readers append words and plain slots straight, as AddMember would store them.
  ScopedAggregate reals(types_->listOfReal);
  // The call appends two words at once and the caller fills them through the field that matches
  // the element kind. The two slots of 4.0 follow them, which gives 1.5, -3.0, 4.0, 4.0.
  ZemSdaiMemberWord* words = reals->AppendMemberWords(2);
  ASSERT_NE(words, nullptr);
  words[0].real = 1.5;
  words[1].real = -3.0;
  SdaiValueSlot more[2];
  for (SdaiValueSlot& slot : more) ZemSdaiSlot::Assign(slot, SdaiPrimitiveH(4.0));
  EXPECT_TRUE(reals->AppendPlainMembers(more));
  ASSERT_EQ(reals->GetMemberCount(0), 4);
  EXPECT_EQ(reals->GetByIndex(1).operator double(), -3.0);
  EXPECT_EQ(reals->GetByIndex(3).operator double(), 4.0);
  // The two ways of appending exclude each other: a list kept as words hands out no slot, and a
  // list kept as slots, such as the one of colours below, hands out no words.
  EXPECT_EQ(reals->AppendMemberSlot(), nullptr);
  ScopedAggregate colours(types_->listOfColour);
  EXPECT_EQ(colours->AppendMemberWords(1), nullptr);
  ScopedAggregate set(types_->setOfNode);
  // The slots still hold reals and the set takes instances, so nothing may be appended.
  EXPECT_FALSE(set->AppendPlainMembers(more));
}

TEST_F(AggregateTest, MembersOfTheWrongKindAreRefused) {
  SdaiAppInstance* node = Make(types_->node);
  SdaiAppInstance* part = Make(types_->part);
  SdaiAppInstance* other = Make(types_->other);
  // These three have no owner at first. The list of integers is adopted by the one case that takes
  // it and is deleted with that case's aggregate; the other two are refused everywhere and must be
  // deleted by hand at the end.
  SdaiAggrInstance* listOfReal = SdaiAggrInstance::Create(types_->listOfReal);
  SdaiAggrInstance* listOfInteger = SdaiAggrInstance::Create(types_->listOfInteger);
  SdaiAggrInstance* setOfInteger = SdaiAggrInstance::Create(types_->setOfInteger);
  // This collection is a local object. An aggregate that adopted it would later delete it, so the
  // refusal below matters for memory as well as for type.
  SdaiSetClassOfSdaiString names(0, -1, 1);
  struct Case {
    const char* name;
    const SdaiAggrType* type;
    SdaiPrimitiveH value;
    int expected;
  };
  // Kinds must match exactly: 1.0 is no integer and a Boolean is no integer, but a defined type
  // counts as its underlying type and a subtype as its supertype. An enumeration value must also
  // come from the same enumeration and lie within its enumerators, which for colour are 1 to 3, so
  // 0 and 4 are refused. A select takes a plain value when one of its choices does, even a choice
  // inside a nested select, but it must hold something.
  const std::vector<Case> cases = {
      {"integer in integers", types_->listOfInteger, SdaiPrimitiveH(1), 0},
      {"real in integers", types_->listOfInteger, SdaiPrimitiveH(1.0), 1},
      {"string in integers", types_->listOfInteger, SdaiPrimitiveH(SdaiString("1")), 1},
      {"no value in integers", types_->listOfInteger, SdaiPrimitiveH(), 1},
      {"aggregate in integers", types_->listOfInteger, SdaiPrimitiveH(listOfReal), 1},
      {"integer through a defined type", types_->listOfCount, SdaiPrimitiveH(4), 0},
      {"Boolean in integers", types_->bagOfInteger, SdaiPrimitiveH(SdaiBoolean(true)), 1},
      {"colour in colours", types_->listOfColour, SdaiPrimitiveH(SdaiEnum(types_->colour, 1)), 0},
      {"status in colours", types_->listOfColour, SdaiPrimitiveH(SdaiEnum(types_->status, 1)), 1},
      {"integer in colours", types_->listOfColour, SdaiPrimitiveH(1), 1},
      {"node in nodes", types_->listOfNode, SdaiPrimitiveH(node), 0},
      {"subtype in nodes", types_->listOfNode, SdaiPrimitiveH(part), 0},
      {"other entity in nodes", types_->listOfNode, SdaiPrimitiveH(other), 1},
      {"null instance in nodes", types_->listOfNode, SdaiPrimitiveH(static_cast<SdaiAppInstance*>(nullptr)), 1},
      {"list of integers in lists of integers", types_->listOfListOfInteger, SdaiPrimitiveH(listOfInteger), 0},
      {"list of reals in lists of integers", types_->listOfListOfInteger, SdaiPrimitiveH(listOfReal), 1},
      {"set of integers in lists of integers", types_->listOfListOfInteger, SdaiPrimitiveH(setOfInteger), 1},
      {"collection in lists of integers", types_->listOfListOfInteger, SdaiPrimitiveH(&names), 1},
      {"null aggregate in lists of integers", types_->listOfListOfInteger, NoAggregate(), 1},
      {"colour without enumerator", types_->listOfColour, SdaiPrimitiveH(SdaiEnum(types_->colour, 0)), 1},
      {"colour beyond the enumerators", types_->listOfColour, SdaiPrimitiveH(SdaiEnum(types_->colour, 4)), 1},
      {"aggregate in selects", types_->listOfAnyItem, SdaiPrimitiveH(listOfReal), 1},
      {"integer through a select's choice", types_->listOfAnyItem, SdaiPrimitiveH(3), 0},
      {"enumeration through a nested select", types_->listOfAnyItem, SdaiPrimitiveH(SdaiEnum(types_->status, 1)), 0},
      {"string that no choice takes", types_->listOfAnyItem, SdaiPrimitiveH(SdaiString("x")), 1},
      {"entity that no choice takes", types_->listOfAnyItem, SdaiPrimitiveH(other), 1},
      {"select holding nothing", types_->listOfAnyItem, SdaiPrimitiveH(SdaiSelectH(types_->anyItem)), 1},
      {"select without type", types_->listOfAnyItem, SdaiPrimitiveH(SdaiSelectH()), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAggregate aggregate(c.type);
    EXPECT_EQ(aggregate->AddMember(c.value, 0), c.expected);
    // A refused value must leave the aggregate empty; the result alone would not show a member
    // added by mistake.
    EXPECT_EQ(aggregate->GetMemberCount(0), c.expected == 0 ? 1 : 0);
  }
  // The refused aggregates stayed unowned; the adopted one was deleted with its list.
  EXPECT_EQ(listOfReal->Owner(), nullptr);
  // A refused aggregate must not keep an owner, or deleting it would reach into an aggregate that
  // is already gone.
  EXPECT_EQ(setOfInteger->Owner(), nullptr);
  SdaiAggrInstance::DeleteAggr(listOfReal, 0);
  SdaiAggrInstance::DeleteAggr(setOfInteger, 0);

  ScopedAggregate array(types_->arrayOfReal);
  // An integer is not widened to a real when stored into an array position either.
  EXPECT_EQ(array->PutByIndex(0, SdaiPrimitiveH(1)), 1);
  EXPECT_EQ(array->PutByIndex(0, SdaiPrimitiveH(1.0)), 0);
}

// Whatever form a value comes in, a list of selects stores it as a select of its own element type.
// A plain 7 is wrapped, a select of that type is kept with its name "count", and a select of the
// type `shade` becomes the held value of a new select.
TEST_F(AggregateTest, SelectMembersWrapPlainValues) {
  SdaiAppInstance* node = Make(types_->node);
  ScopedAggregate list(types_->listOfAnyItem);
  SdaiSelectH named(types_->anyItem);
  named.set(SdaiPrimitiveH(5), SdaiString("count"));
  SdaiSelectH shade(types_->shade);
  shade.set(SdaiEnum(types_->colour, 2));

  ASSERT_EQ(list->AddMember(SdaiPrimitiveH(7), 0), 0);
  ASSERT_EQ(list->AddMember(SdaiPrimitiveH(node), 0), 0);
  ASSERT_EQ(list->AddMember(SdaiPrimitiveH(named), 0), 0);
  ASSERT_EQ(list->AddMember(SdaiPrimitiveH(shade), 0), 0);  // a select of another type is held by one of this
  ASSERT_EQ(list->GetMemberCount(0), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->Members()[static_cast<std::size_t>(i)].code, sdaiSELECT);
    // All four members carry the list's select type, including the one that was added as a select
    // of another type.
    EXPECT_EQ(list->GetByIndex(i).operator const SdaiSelectH&().Type(), types_->anyItem);
  }
  EXPECT_EQ(list->GetByIndex(0).operator const SdaiSelectH&().getValue().operator int(), 7);
  EXPECT_EQ(list->GetByIndex(1).operator const SdaiSelectH&().getValue().operator SdaiAppInstance*(), node);
  EXPECT_TRUE(list->GetByIndex(2).operator const SdaiSelectH&() == named);
  EXPECT_EQ(list->GetByIndex(2).operator const SdaiSelectH&().UnderlyingTypeName().View(), "count");
  // Kept in a variable because `nested` is a reference taken from it and is used in later
  // statements; a temporary would be gone by then.
  const SdaiPrimitiveH nestedMember = list->GetByIndex(3);
  const SdaiSelectH& nested = nestedMember;
  EXPECT_EQ(nested.UnderlyingTypeName().View(), "shade");
  // The inner select is held whole and not reduced to the colour inside it.
  EXPECT_TRUE(nested.getValue().operator const SdaiSelectH&() == shade);
}

TEST_F(AggregateTest, SetsKeepMembersUnique) {
  SdaiAppInstance* first = Make(types_->node);
  SdaiAppInstance* second = Make(types_->node);
  struct Case {
    const char* name;
    const SdaiAggrType* type;
    std::vector<SdaiPrimitiveH> values;
    std::vector<int> results;
  };
  // Equality depends on the kind: 0.0 and -0.0 are the same member, strings differ by letter case,
  // and instances count as equal only when they are the same object. The bag runs through the same
  // loop to show that only sets refuse duplicates.
  const std::vector<Case> cases = {
      {"integers", types_->setOfInteger, {SdaiPrimitiveH(1), SdaiPrimitiveH(2), SdaiPrimitiveH(1)}, {0, 0, 1}},
      {"reals 0 and -0", types_->setOfReal, {SdaiPrimitiveH(0.0), SdaiPrimitiveH(-0.0)}, {0, 1}},
      {"strings by value",
       types_->setOfString,
       {SdaiPrimitiveH(SdaiString("a")), SdaiPrimitiveH(SdaiString("A")), SdaiPrimitiveH(SdaiString("a"))},
       {0, 0, 1}},
      {"instances by identity",
       types_->setOfNode,
       {SdaiPrimitiveH(first), SdaiPrimitiveH(second), SdaiPrimitiveH(first)},
       {0, 0, 1}},
      {"wrapped and explicit selects",
       types_->setOfAnyItem,
       {SdaiPrimitiveH(5), SdaiPrimitiveH(5), SdaiPrimitiveH(6)},
       {0, 1, 0}},
      {"bags keep duplicates", types_->bagOfInteger, {SdaiPrimitiveH(1), SdaiPrimitiveH(1)}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAggregate set(c.type);
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(set->AddMember(c.values[i], 0), c.results[i]);
  }

  // Large sets find duplicates through their lookup; every kind of value must hash as it compares.
  ScopedAggregate integers(types_->setOfInteger);
  ScopedAggregate strings(types_->setOfString);
  ScopedAggregate selects(types_->setOfAnyItem);
  // The third round names the selects' type by the defined type itself.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      SCOPED_TRACE(i);
      const int expected = round == 0 ? 0 : 1;
      EXPECT_EQ(integers->AddMember(SdaiPrimitiveH(i), 0), expected);
      EXPECT_EQ(strings->AddMember(SdaiPrimitiveH(SdaiString(std::to_string(i).c_str())), 0), expected);
      SdaiSelectH named(types_->anyItem);
      // The name is "count" for even numbers and "COUNT" for odd ones. In the third round an odd
      // number, stored under "COUNT", must be found through the defined type, so the hash has to
      // ignore letter case and treat a name and its type alike.
      if (round < 2) {
        named.set(SdaiPrimitiveH(i), SdaiString(i % 2 == 0 ? "count" : "COUNT"));
      } else {
        named.set(SdaiPrimitiveH(i), types_->count);
      }
      EXPECT_EQ(selects->AddMember(SdaiPrimitiveH(named), 0), expected);
    }
  }
  EXPECT_EQ(integers->GetMemberCount(0), 200);
  EXPECT_EQ(strings->GetMemberCount(0), 200);
  // A set whose lookup was given back tells duplicates by a scan, and makes its lookup again as members come.
  for (ZemSdaiValueAggr* released : {integers.values(), strings.values()}) released->ReleaseLookup();
  // The value 150 must be found without a lookup. Adding 1000 then lets the lookup be made again,
  // and 7 shows that it covers the members that were there before, not just the new one.
  EXPECT_EQ(integers->AddMember(SdaiPrimitiveH(150), 0), 1);
  EXPECT_EQ(integers->AddMember(SdaiPrimitiveH(1000), 0), 0);
  EXPECT_EQ(integers->AddMember(SdaiPrimitiveH(1000), 0), 1);
  EXPECT_EQ(integers->AddMember(SdaiPrimitiveH(7), 0), 1);
  EXPECT_EQ(strings->AddMember(SdaiPrimitiveH(SdaiString("199")), 0), 1);
  // The 200 members of the first round and 1000.
  EXPECT_EQ(integers->GetMemberCount(0), 201);
  // Instances and reals kept as words alike, -0.0 found as 0.0.
  ScopedAggregate nodes(types_->setOfNode);
  ScopedAggregate reals(types_->setOfReal);
  std::vector<SdaiAppInstance*> made;
  for (int i = 0; i < 200; ++i) made.push_back(Make(types_->node));
  // Nodes are added in the first round and refused in the second, so their result equals the round
  // number.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(nodes->AddMember(SdaiPrimitiveH(made[static_cast<std::size_t>(i)]), 0), round);
      // The second round adds the negatives of the first. Only -0.0 equals an existing member, so
      // 199 new reals join the 200 and the count below is 399.
      EXPECT_EQ(reals->AddMember(SdaiPrimitiveH(round == 0 ? i * 0.5 : -(i * 0.5)), 0), i == 0 ? round : 0);
    }
  }
  EXPECT_EQ(nodes->GetMemberCount(0), 200);
  EXPECT_EQ(reals->GetMemberCount(0), 399);
  EXPECT_EQ(selects->GetMemberCount(0), 200);
  // A select named otherwise is another value.
  SdaiSelectH unnamed(types_->anyItem);
  unnamed.set(SdaiPrimitiveH(3));
  EXPECT_EQ(selects->AddMember(SdaiPrimitiveH(unnamed), 0), 0);

  // Nested aggregates are never duplicates of each other, even when equal.
  ScopedAggregate lists(types_->setOfListOfInteger);
  // Both calls make an empty list, so the two members have equal contents and are still both kept.
  EXPECT_NE(lists->AddNestedAggr(), nullptr);
  EXPECT_NE(lists->AddNestedAggr(), nullptr);
  EXPECT_EQ(lists->GetMemberCount(0), 2);
}

// A member stored in a slot by its reader and added with AddSlotMember is refused exactly where AddMember refuses
// the same value: equal values of every kind, selects by their held values and the names of their holders (letter
// case aside), in small sets and in large ones that tell duplicates by their lookup; lists and bags take every one.
TEST_F(AggregateTest, SlotMembersAreRefusedWhereAddingTheirValuesIsRefused) {
  SdaiAppInstance* first = Make(types_->node);
  SdaiAppInstance* second = Make(types_->node);
  // Makes a select that holds the value; with a null name the choice is left unnamed.
  const auto select = [&](const SdaiPrimitiveH& held, const char* name) {
    SdaiSelectH made(types_->anyItem);
    if (name == nullptr) {
      made.set(held);
    } else {
      made.set(held, SdaiString(name));
    }
    return SdaiPrimitiveH(made);
  };
  // Names the choice by the defined type itself, which must equal a select named "count".
  const auto counted = [&](int number) {
    SdaiSelectH made(types_->anyItem);
    made.set(SdaiPrimitiveH(number), types_->count);
    return SdaiPrimitiveH(made);
  };
  // Holds a select inside a select, so that comparing and hashing have to go down a level.
  const auto shaded = [&](int position) {
    SdaiSelectH inner(types_->shade);
    inner.set(SdaiPrimitiveH(SdaiEnum(types_->colour, position)));
    return select(SdaiPrimitiveH(inner), nullptr);
  };
  struct Case {
    const char* name;
    const SdaiAggrType* type;
    std::vector<SdaiPrimitiveH> values;  // each of the element kind, as the slot holds it
  };
  std::vector<SdaiPrimitiveH> manyStrings;
  std::vector<SdaiPrimitiveH> manySelects;
  // The second round mixes duplicates with new values. Its strings run from 39 down to -39 in
  // steps of 2: the 20 positive ones are already there and the 20 negative ones are new, which
  // leaves 60 members out of 80 tries. The selects are repeated unchanged, so their second round
  // adds none.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      manyStrings.push_back(SdaiPrimitiveH(SdaiString(std::to_string(round == 0 ? i : 39 - i * 2).c_str())));
      manySelects.push_back(i % 3 == 0 ? counted(i) : select(SdaiPrimitiveH(i), i % 2 == 0 ? "count" : "COUNT"));
    }
  }
  const std::vector<Case> cases = {
      {"strings by value", types_->setOfString,
       {SdaiPrimitiveH(SdaiString("a")), SdaiPrimitiveH(SdaiString("A")), SdaiPrimitiveH(SdaiString("a")),
        SdaiPrimitiveH(SdaiString("")), SdaiPrimitiveH(SdaiString(""))}},
      {"selects by held value and holder", types_->setOfAnyItem,
       {select(SdaiPrimitiveH(5), "count"), select(SdaiPrimitiveH(5), "COUNT"), counted(5), select(SdaiPrimitiveH(5), nullptr),
        select(SdaiPrimitiveH(6), "count"), select(SdaiPrimitiveH(first), nullptr), select(SdaiPrimitiveH(second), nullptr),
        select(SdaiPrimitiveH(first), nullptr)}},
      {"nested selects", types_->setOfAnyItem, {shaded(1), shaded(2), shaded(1)}},
      {"large sets of strings", types_->setOfString, manyStrings},
      {"large sets of selects", types_->setOfAnyItem, manySelects},
      {"lists keep duplicates", types_->listOfAnyItem, {counted(1), counted(1), shaded(3), shaded(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same values go into both aggregates, one through AddMember and one through a slot. The
    // first serves as the expected result, so no results need to be listed by hand.
    ScopedAggregate added(c.type);
    ScopedAggregate stored(c.type);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      SCOPED_TRACE(i);
      SdaiValueSlot slot;
      // The slot is filled from the arena of the aggregate that is to take it, since adding moves
      // the contents over and does not copy them. It must be cleared with the same arena.
      ASSERT_TRUE(ZemSdaiSlot::Assign(slot, c.values[i], stored->Arena()));
      const int result = stored->AddSlotMember(slot);
      EXPECT_EQ(result, added->AddMember(c.values[i], 0));
      EXPECT_EQ(slot.code == 0, result == 0) << "an added member leaves the slot, a refused one stays in it";
      // A refused member is still held by the slot and is released here. After an accepted one the
      // slot is already empty and the call has nothing to release.
      ZemSdaiSlot::Clear(slot, stored->Arena());
    }
    ASSERT_EQ(stored->GetMemberCount(0), added->GetMemberCount(0));
    // Members must also come in the same order, not just in the same number.
    for (int i = 0; i < added->GetMemberCount(0); ++i) EXPECT_TRUE(stored->GetByIndex(i) == added->GetByIndex(i)) << i;
  }
  // Members kept as member words take no slot.
  ScopedAggregate reals(types_->listOfReal);
  SdaiValueSlot real;
  ASSERT_TRUE(ZemSdaiSlot::Assign(real, SdaiPrimitiveH(1.5)));
  // The value is of the right kind; it is refused because this list has no slots to move it into.
  EXPECT_EQ(reals->AddSlotMember(real), 1);
  EXPECT_EQ(reals->GetMemberCount(0), 0);
}

TEST_F(AggregateTest, NestedAggregateAtAnIteratorPosition) {
  // Array: replaces the position at the iterator's index.
  ScopedAggregate array(types_->arrayOfListOfInteger);
  SdaiIterInstance iterator;
  iterator.Subject(array.get());
  // CreateNestedAggrInstance takes the place for the new aggregate from the iterator, so the
  // iterator is positioned before each call.
  iterator.Position(1);
  SdaiAggrInstance* atOne = array->CreateNestedAggrInstance(iterator);
  ASSERT_NE(atOne, nullptr);
  // The owner is the address of the slot at index 1 in this array, through which a later delete
  // finds its way back.
  EXPECT_EQ(atOne->Owner(), &array->Members().Slots()[1]);
  EXPECT_EQ(atOne->GetAggrTypeName().View(), "LIST");
  EXPECT_FALSE(array->TestByIndex(0));
  EXPECT_EQ(array->GetByIndex(1).operator SdaiAggrInstance*(), atOne);
  // The member marks the old aggregate: the one that replaces it must be empty. Comparing pointers
  // would prove nothing, since new memory may have the same address. `atOne` must not be used
  // after the replacement.
  ASSERT_EQ(atOne->AddMember(SdaiPrimitiveH(5), 0), 0);
  SdaiAggrInstance* replaced = array->CreateNestedAggrInstance(iterator);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->GetMemberCount(0), 0);
  // The array ends at index 1, so 2 is outside. It does not grow the way a list does.
  iterator.Position(2);
  EXPECT_EQ(array->CreateNestedAggrInstance(iterator), nullptr);
  // Before the first member the iterator names no position, so there is nothing to replace.
  iterator.Beginning();
  EXPECT_EQ(array->CreateNestedAggrInstance(iterator), nullptr);

  // List: appended at the member count, replaced below it, refused beyond it.
  ScopedAggregate list(types_->listOfListOfInteger);
  iterator.Subject(list.get());
  // An index equal to the member count appends, so 0 works on the empty list and 1 works after it.
  iterator.Position(0);
  SdaiAggrInstance* appended = list->CreateNestedAggrInstance(iterator);
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(list->GetMemberCount(0), 1);
  iterator.Position(1);
  ASSERT_NE(list->CreateNestedAggrInstance(iterator), nullptr);
  // Now 0 lies below the count, so the first member is replaced and the count stays at 2.
  iterator.Position(0);
  SdaiAggrInstance* first = list->CreateNestedAggrInstance(iterator);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list->GetMemberCount(0), 2);
  EXPECT_EQ(list->GetByIndex(0).operator SdaiAggrInstance*(), first);
  // Index 3 would leave a hole at 2, so it is refused.
  iterator.Position(3);
  EXPECT_EQ(list->CreateNestedAggrInstance(iterator), nullptr);

  // Set: added, whatever the index.
  ScopedAggregate set(types_->setOfListOfInteger);
  iterator.Subject(set.get());
  iterator.Position(7);
  ASSERT_NE(set->CreateNestedAggrInstance(iterator), nullptr);
  ASSERT_NE(set->CreateNestedAggrInstance(iterator), nullptr);
  EXPECT_EQ(set->GetMemberCount(0), 2);

  // The iterator must be on this aggregate, and the element type must be an aggregate type.
  EXPECT_EQ(list->CreateNestedAggrInstance(iterator), nullptr);
  ScopedAggregate integers(types_->listOfInteger);
  iterator.Subject(integers.get());
  iterator.Position(0);
  EXPECT_EQ(integers->CreateNestedAggrInstance(iterator), nullptr);
  // The element type is integer, so there is no aggregate type to make a nested one from, with or
  // without an iterator.
  EXPECT_EQ(integers->AddNestedAggr(), nullptr);
}

// Deleting a nested aggregate does not remove the member from its list. The slot stays set and
// keeps its aggregate code, and only its pointer becomes null, so the indexes of the other members
// do not shift. AddMember would refuse such a null aggregate.
TEST_F(AggregateTest, DeleteAggrOfAnOwnedAggregateLeavesANullAggregate) {
  ScopedAggregate list(types_->listOfListOfInteger);
  SdaiAggrInstance* nested = list->AddNestedAggr();
  ASSERT_NE(nested, nullptr);
  ASSERT_EQ(nested->AddMember(SdaiPrimitiveH(1), 0), 0);
  SdaiAggrInstance::DeleteAggr(nested, 0);
  ASSERT_EQ(list->GetMemberCount(0), 1);
  EXPECT_TRUE(list->TestByIndex(0));
  EXPECT_EQ(list->Members()[0].code, sdaiAGGR);
  const SdaiPrimitiveH member = list->GetByIndex(0);
  EXPECT_EQ(member.UnderlyingTypeCode(), sdaiAGGR);
  EXPECT_EQ(member.operator SdaiAggrInstance*(), nullptr);

  // The same for an aggregate that an instance's attribute slot owns.
  SdaiValueSlot slot;
  // Here the owner is a single slot outside any aggregate, and the delete must null its pointer in
  // the same way.
  SdaiAggrInstance* attribute = ZemSdaiSlot::CreateAggregate(slot, types_->setOfString);
  ASSERT_NE(attribute, nullptr);
  ASSERT_EQ(attribute->AddMember(SdaiPrimitiveH(SdaiString("x")), 0), 0);
  SdaiAggrInstance::DeleteAggr(attribute, 0);
  EXPECT_EQ(slot.code, sdaiAGGR);
  EXPECT_EQ(slot.payload.pointer, nullptr);
  ZemSdaiSlot::Clear(slot);

  // A null pointer must be accepted and ignored.
  SdaiAggrInstance::DeleteAggr(nullptr, 0);
}

TEST_F(AggregateTest, OwnersStayRightWhenTheMemberVectorGrows) {
  ScopedAggregate list(types_->listOfListOfInteger);
  // Members are added in three ways in turn, as each one sets the owner pointer by its own path:
  // adopting a finished aggregate, adding a nested one, and creating one at an iterator position.
  // Three hundred members make the vector grow several times, and the slots move with it.
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      SdaiAggrInstance* made = SdaiAggrInstance::Create(types_->listOfInteger);
      ASSERT_EQ(made->AddMember(SdaiPrimitiveH(i), 0), 0);
      ASSERT_EQ(list->AddMember(SdaiPrimitiveH(made), 0), 0);
    } else if (i % 3 == 1) {
      SdaiAggrInstance* nested = list->AddNestedAggr();
      ASSERT_NE(nested, nullptr);
      ASSERT_EQ(nested->AddMember(SdaiPrimitiveH(i), 0), 0);
    } else {
      SdaiIterInstance iterator(list.get());
      // At this point the list has exactly `i` members, so the position equals the count and the
      // new aggregate is appended.
      iterator.Position(i);
      SdaiAggrInstance* nested = list->CreateNestedAggrInstance(iterator);
      ASSERT_NE(nested, nullptr);
      ASSERT_EQ(nested->AddMember(SdaiPrimitiveH(i), 0), 0);
    }
  }
  ASSERT_EQ(list->GetMemberCount(0), 300);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    auto* nested = dynamic_cast<ZemSdaiValueAggr*>(list->GetByIndex(i).operator SdaiAggrInstance*());
    ASSERT_NE(nested, nullptr);
    // Compared with the address of the slot as it is now, so an owner pointer left on the old
    // memory would fail here.
    EXPECT_EQ(nested->Owner(), &list->Members().Slots()[static_cast<std::size_t>(i)]);
    // The number inside tells that the aggregate at this index is the one added for it.
    EXPECT_EQ(nested->GetByIndex(0).operator int(), i);
  }
  // Deleting through the owner pointers must reach the current slots.
  SdaiAggrInstance::DeleteAggr(list->GetByIndex(0).operator SdaiAggrInstance*(), 0);
  EXPECT_EQ(list->Members()[0].payload.pointer, nullptr);
}

TEST_F(AggregateTest, AnAggregateCannotHoldItselfOrAnEnclosingAggregate) {
  // An aggregate of the type `chain` takes members of that same type, which makes a cycle
  // possible. A cycle would leave the nest without an outer owner, and deleting or walking it
  // would not end.
  SdaiAggrInstance* root = SdaiAggrInstance::Create(types_->chain);
  auto* rootValues = dynamic_cast<ZemSdaiValueAggr*>(root);
  EXPECT_EQ(rootValues->AddMember(SdaiPrimitiveH(root), 0), 1);
  auto* child = dynamic_cast<ZemSdaiValueAggr*>(rootValues->AddNestedAggr());
  ASSERT_NE(child, nullptr);
  auto* grandchild = dynamic_cast<ZemSdaiValueAggr*>(child->AddNestedAggr());
  ASSERT_NE(grandchild, nullptr);
  // The check must follow the owners up through more than one level: the root encloses the
  // grandchild but does not hold it directly.
  EXPECT_EQ(grandchild->AddMember(SdaiPrimitiveH(root), 0), 1);
  // A refused add must not give the root an owner, or the delete at the end would go wrong.
  EXPECT_EQ(root->Owner(), nullptr);
  // An aggregate owned elsewhere in the nest is refused too.
  EXPECT_EQ(grandchild->AddMember(SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(child)), 0), 1);
  // Deletes the child and the grandchild along with the root.
  SdaiAggrInstance::DeleteAggr(root, 0);
}

TEST_F(AggregateTest, ADeepChainIsDeletedWithoutDeepRecursion) {
  // Deleting by recursion would need one stack frame per level; this depth would overflow the stack.
  constexpr int kDepth = 200000;
  SdaiValueSlot slot;
  // The first chain hangs from a slot and is released by clearing it; the second has no owner and
  // is released by DeleteAggr. Both ways must cope with the depth.
  SdaiAggrInstance* top = ZemSdaiSlot::CreateAggregate(slot, types_->chain);
  auto* level = dynamic_cast<ZemSdaiValueAggr*>(top);
  // Each step adds one aggregate inside the last one. The loop stops at a null level, so a failed
  // add shows in the check below and is not followed.
  for (int i = 0; i < kDepth && level != nullptr; ++i) {
    level = dynamic_cast<ZemSdaiValueAggr*>(level->AddNestedAggr());
  }
  ASSERT_NE(level, nullptr);
  ZemSdaiSlot::Clear(slot);
  EXPECT_FALSE(slot.IsSet());

  SdaiAggrInstance* again = SdaiAggrInstance::Create(types_->chain);
  level = dynamic_cast<ZemSdaiValueAggr*>(again);
  for (int i = 0; i < kDepth && level != nullptr; ++i) {
    level = dynamic_cast<ZemSdaiValueAggr*>(level->AddNestedAggr());
  }
  SdaiAggrInstance::DeleteAggr(again, 0);
}
