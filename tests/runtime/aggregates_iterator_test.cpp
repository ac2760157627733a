// The aggregate iterator, the pointer sets and the set of strings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values_test_types.h"

class AggregateIteratorTest : public ValuesTest {};

// Covers the iterator's states: before the first member (index -1), on a member, and after the
// last. Calls return 0 when done and 1 when refused.
TEST_F(AggregateIteratorTest, WalksMembersAndStopsAfterTheLast) {
  ScopedAggregate list(types_->listOfInteger);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(list->AddMember(SdaiPrimitiveH(i), 0), 0);
  SdaiIterInstance iterator(list.get(), 0);
  EXPECT_EQ(iterator.Subject(), list.get());
  EXPECT_TRUE(iterator.GetCurrentValue().IsNoValue());  // before the first member
  std::vector<int> seen;
  iterator.Beginning();
  while (iterator.Next()) seen.push_back(iterator.GetCurrentValue().operator int());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // Once past the end, further Next calls leave the index alone: it stays at 3, one beyond the
  // last index 2.
  EXPECT_FALSE(iterator.Next());
  EXPECT_FALSE(iterator.Next());
  EXPECT_EQ(iterator.CurrentIndex(), 3);
  EXPECT_TRUE(iterator.GetCurrentValue().IsNoValue());

  // Position takes an index from 0, so 1 is the second member. It also brings an iterator back
  // from the end.
  iterator.Position(1);
  EXPECT_EQ(iterator.GetCurrentValue().operator int(), 2);
  EXPECT_EQ(iterator.PutCurrentValue(SdaiPrimitiveH(20)), 0);
  EXPECT_EQ(list->GetByIndex(1).operator int(), 20);
  // A real is not converted for a list of integers, even when it is a whole number.
  EXPECT_EQ(iterator.PutCurrentValue(SdaiPrimitiveH(2.0)), 1);
  // Putting a value does not move the iterator, so Next goes from index 1 to index 2, whose value
  // is 3.
  ASSERT_TRUE(iterator.Next());
  EXPECT_EQ(iterator.GetCurrentValue().operator int(), 3);

  // A new subject starts before its first member.
  ScopedAggregate empty(types_->listOfInteger);
  iterator.Subject(empty.get());
  EXPECT_EQ(iterator.CurrentIndex(), -1);
  EXPECT_FALSE(iterator.Next());

  // An iterator without a subject refuses each call instead of failing.
  SdaiIterInstance unbound;
  EXPECT_FALSE(unbound.Next());
  EXPECT_FALSE(unbound.TestCurrentMember());
  EXPECT_EQ(unbound.PutCurrentValue(SdaiPrimitiveH(1)), 1);
}

// An array has its positions from the start, so the iterator can walk and fill them before any
// value is set. Two of the three are filled; the last Next that succeeds lands on the unset third.
TEST_F(AggregateIteratorTest, FillsAnArrayPositionByPosition) {
  ScopedAggregate array(types_->arrayOfReal);
  SdaiIterInstance iterator(array.get());
  iterator.Beginning();
  for (double value : {1.5, 2.5}) {
    ASSERT_TRUE(iterator.Next());
    EXPECT_EQ(iterator.PutCurrentValue(SdaiPrimitiveH(value)), 0);
  }
  EXPECT_EQ(array->GetByIndex(0).operator double(), 1.5);
  EXPECT_EQ(array->GetByIndex(1).operator double(), 2.5);
  EXPECT_FALSE(array->TestByIndex(2));
  ASSERT_TRUE(iterator.Next());
  EXPECT_FALSE(iterator.Next());
  EXPECT_EQ(iterator.PutCurrentValue(SdaiPrimitiveH(3.5)), 1);  // after the last position
}

TEST_F(AggregateIteratorTest, PointerSetsKeepOrderAndUniqueness) {
  SdaiAppInstance* first = Make(types_->node);
  SdaiAppInstance* second = Make(types_->node);
  // The second argument is the upper bound: the set takes two members.
  SdaiSetClassOfSdaiEntityInstanceH set(0, 2, 1);
  EXPECT_EQ(set.Add(second), 0);
  EXPECT_EQ(set.Add(first), 0);
  EXPECT_EQ(set.Add(first), 1);
  EXPECT_EQ(set.Add(nullptr), 1);
  // The node is new, so it is no duplicate and only the bound can refuse it.
  EXPECT_EQ(set.Add(Make(types_->node)), 1);  // the upper bound is reached
  EXPECT_EQ(set.GetMemberCount(), 2);
  // These sets are indexed from 1 in the order of adding; an index past the count gives null.
  EXPECT_EQ(set[1], second);
  EXPECT_EQ(set[3], nullptr);
  EXPECT_TRUE(set.IsMember(first));

  // The generic iterator reads instance sets as values.
  SdaiIterInstance iterator(&set);
  std::vector<SdaiAppInstance*> seen;
  while (iterator.Next()) seen.push_back(iterator.GetCurrentValue().operator SdaiAppInstance*());
  EXPECT_EQ(seen, (std::vector<SdaiAppInstance*>{second, first}));
  // The loop above ran past the last member, so there is no current member to replace.
  EXPECT_EQ(iterator.PutCurrentValue(SdaiPrimitiveH(first)), 1);

  // Removing closes the gap: `first` moves from index 2 to index 1. A second removal finds nothing
  // and returns 1.
  EXPECT_EQ(set.Remove(second), 0);
  EXPECT_EQ(set.Remove(second), 1);
  EXPECT_EQ(set[1], first);
  // The set's own iterator also starts before the first member, so Next comes before Current.
  SdaiSetClassOfSdaiEntityInstanceH::Iterator own(set);
  own.Beginning();
  ASSERT_TRUE(own.Next());
  EXPECT_EQ(own.Current(), first);
  EXPECT_FALSE(own.Next());
}

TEST_F(AggregateIteratorTest, StringSetsAreUniqueByValue) {
  // Made with new because DeleteAggr frees it at the end. The upper bound is the largest 32-bit
  // int, so only uniqueness and kind can refuse a member here.
  auto* names = new SdaiSetClassOfSdaiString(0, 2147483647, 1);
  EXPECT_EQ(names->GetAggrElementsType(), sdaiSTRING);
  EXPECT_EQ(names->GetAggrTypeName().View(), "SET");
  EXPECT_EQ(names->Add(SdaiString("alpha")), 0);
  EXPECT_EQ(names->Add(SdaiString("beta")), 0);
  EXPECT_EQ(names->Add(SdaiString("alpha")), 1);
  EXPECT_EQ(names->AddMember(SdaiPrimitiveH(SdaiString("ALPHA")), 0), 0);  // byte for byte, not by letter case
  EXPECT_EQ(names->AddMember(SdaiPrimitiveH(SdaiString("beta")), 0), 1);
  // The generic AddMember checks the kind of the value as well: an integer is no string.
  EXPECT_EQ(names->AddMember(SdaiPrimitiveH(1), 0), 1);
  EXPECT_EQ(names->GetMemberCount(), 3);
  EXPECT_TRUE(names->IsMember(SdaiString("beta")));
  EXPECT_FALSE(names->IsMember(SdaiString("gamma")));
  EXPECT_EQ((*names)[3].View(), "ALPHA");
  // Outside 1 to 3 the index operator gives an empty string where the instance set gives null.
  EXPECT_TRUE((*names)[4].IsEmpty());
  EXPECT_TRUE((*names)[0].IsEmpty());

  std::vector<std::string> seen;
  SdaiSetClassOfSdaiString::Iterator own(*names);
  own.Beginning();
  while (own.Next()) seen.emplace_back(own.Current().View());
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta", "ALPHA"}));
  SdaiIterInstance iterator(names);
  ASSERT_TRUE(iterator.Next());
  EXPECT_EQ(iterator.GetCurrentValue().operator const SdaiString&().View(), "alpha");

  SdaiSetClassOfSdaiString bounded(0, 1, 1);
  EXPECT_EQ(bounded.Add(SdaiString("one")), 0);
  // "two" is no duplicate; the bound of one member refuses it.
  EXPECT_EQ(bounded.Add(SdaiString("two")), 1);

  // Collections are deleted through the aggregate deletion, as the binary form's callers do.
  SdaiAggrInstance::DeleteAggr(names, 0);
}
