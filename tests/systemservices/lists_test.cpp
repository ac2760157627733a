/*
 * Checks two lists whose elements are numbered from 1, one of raw pointers and one of string
 * copies. Reading outside the range gives a null pointer or an empty string.
 */
#include <gtest/gtest.h>

#include <climits>

#include "ZemLists.h"

namespace {

TEST(ZemRawCollPV, PositionsAreOneBasedAndLocateSearchesFromStart) {
  int a = 0, b = 0, c = 0;
  // The third append goes past the capacity of 2, so the list has to grow.
  ZemRawCollPV list(2);
  list.Append(&a);
  list.Append(&b);
  list.Append(&a);
  ASSERT_EQ(list.Count(), 3);

  EXPECT_EQ(list[1], &a);
  EXPECT_EQ(list[2], &b);
  EXPECT_EQ(list[3], &a);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list[4], nullptr);
  EXPECT_EQ(list[-1], nullptr);

  EXPECT_EQ(list.Locate(&a), 1);
  EXPECT_EQ(list.Locate(&a, 0), 1);
  EXPECT_EQ(list.Locate(&a, -5), 1);
  // The start position is itself searched: from 2 the search passes b and finds a at 3, while from
  // 4 it is past the end and gives 0.
  EXPECT_EQ(list.Locate(&a, 2), 3);
  EXPECT_EQ(list.Locate(&a, 3), 3);
  EXPECT_EQ(list.Locate(&a, 4), 0);
  EXPECT_EQ(list.Locate(&b, 3), 0);
  EXPECT_EQ(list.Locate(&c), 0);
  EXPECT_EQ(list.Locate(nullptr), 0);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Locate(&a), 0);
}

TEST(ZemListValZemUnicodeString, HoldsCopiesAtOneBasedPositions) {
  ZemListValZemUnicodeString list(1);
  ZemUnicodeString line("ENTITY wall;");
  list.Append(line);
  list.Append(ZemUnicodeString("END_ENTITY;"));
  // Changing the source after Append must not reach element 1, which is a copy.
  line = ZemUnicodeString("changed");
  ASSERT_EQ(list.Size(), 2);
  EXPECT_STREQ(list[1].CastToCharPtr(), "ENTITY wall;");
  EXPECT_STREQ(list[2].CastToCharPtr(), "END_ENTITY;");
  EXPECT_TRUE(list[0].IsEmpty());
  EXPECT_TRUE(list[3].IsEmpty());
}

// Capacities come from counts stored in files; a hostile count must not reserve gigabytes up front.
TEST(ZemListValZemUnicodeString, HugeCapacityIsOnlyAHint) {
  ZemListValZemUnicodeString strings(INT_MAX);
  ZemRawCollPV pointers(INT_MAX);
  for (int i = 0; i < 5000; ++i) strings.Append(ZemUnicodeString("line"));
  EXPECT_EQ(strings.Size(), 5000);
  EXPECT_EQ(pointers.Count(), 0);
}

}  // namespace
