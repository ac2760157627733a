/*
 * Checks that the marker function from the included header returns 1.
 */
#include <gtest/gtest.h>

#include "ZemSDMBinaryFormMarker.h"

TEST(MarkerFunction, ReturnsOne) { EXPECT_EQ(TORVALE_WORKS_KRN2_INTERNAL_ZemSDMBinaryForm(), 1); }
