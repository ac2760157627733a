/*
 * Checks that the string class takes in only well-formed UTF-8 and gives the same bytes back. A
 * table of byte sequences runs through both the validator and BuildFromUTF8, which must agree on
 * each row. The remaining tests cover lengths in bytes, the output buffer and the constructors,
 * which have no result to report a refusal with and leave the string empty instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ZemUnicodeString.h"

namespace {

struct Utf8Case {
  const char* name;
  // A std::string carries its own length, so a row can hold a zero byte and data after it.
  std::string bytes;
  bool valid;
};

class Utf8Validation : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, BuildFromUTF8AcceptsExactlyWellFormedBytes) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(ZemUnicodeString::IsValidUTF8(c.bytes), c.valid);

  // Starting with content shows that a refusal clears the old text and that a success replaces it.
  ZemUnicodeString text("previous");
  EXPECT_EQ(text.BuildFromUTF8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.valid);
  // A refused input leaves the string empty, never half-filled or with its old content.
  EXPECT_EQ(text.Utf8(), c.valid ? c.bytes : std::string());
}

using namespace std::string_literals;

// Many rows sit in pairs on either side of a limit: ED 9F BF is accepted, while the next sequence,
// ED A0 80, is refused as a surrogate. Rows with a zero byte need the s suffix, since a plain
// literal would end at that byte. The row names become test names, so they must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validation,
    testing::Values(
        Utf8Case{"Empty", "", true},
        Utf8Case{"Ascii", "wall #12", true},
        Utf8Case{"EmbeddedNul", "a\0b"s, true},
        Utf8Case{"TwoByteLowest", "\xC2\x80", true},
        Utf8Case{"TwoByteHighest", "\xDF\xBF", true},
        Utf8Case{"ThreeByteLowest", "\xE0\xA0\x80", true},
        Utf8Case{"ThreeByteEuro", "\xE2\x82\xAC", true},
        Utf8Case{"ThreeByteBelowSurrogates", "\xED\x9F\xBF", true},
        Utf8Case{"ThreeByteAboveSurrogates", "\xEE\x80\x80", true},
        Utf8Case{"ThreeByteHighest", "\xEF\xBF\xBF", true},
        Utf8Case{"FourByteLowest", "\xF0\x90\x80\x80", true},
        Utf8Case{"FourByteHighest", "\xF4\x8F\xBF\xBF", true},
        Utf8Case{"Mixed", "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y", true},
        Utf8Case{"OverlongTwoByteC0", "\xC0\xAF", false},
        Utf8Case{"OverlongTwoByteC1", "\xC1\xBF", false},
        Utf8Case{"OverlongThreeByte", "\xE0\x9F\xBF", false},
        Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", false},
        Utf8Case{"SurrogateLow", "\xED\xA0\x80", false},
        Utf8Case{"SurrogateHigh", "\xED\xBF\xBF", false},
        Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80", false},
        Utf8Case{"LeadF5", "\xF5\x80\x80\x80", false},
        Utf8Case{"LeadFF", "\xFF", false},
        Utf8Case{"TruncatedTwoByte", "ab\xC3", false},
        Utf8Case{"TruncatedThreeByte", "\xE2\x82", false},
        Utf8Case{"TruncatedFourByte", "\xF0\x9F\x98", false},
        Utf8Case{"TruncatedBeforeAscii", "\xE2\x82z", false},
        Utf8Case{"StrayContinuation", "a\x80", false},
        Utf8Case{"StrayContinuationAfterSequence", "\xC3\xA9\xBF", false},
        Utf8Case{"NulInsideSequence", "\xC3\0"s, false}),
    [](const testing::TestParamInfo<Utf8Case>& test) { return std::string(test.param.name); });

TEST(ZemUnicodeString, ConvertToUTF8WritesGetLengthInByteBytes) {
  const std::string utf8 = "e\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  ZemUnicodeString text;
  ASSERT_TRUE(text.BuildFromUTF8(utf8.data(), static_cast<int>(utf8.size())));
  ASSERT_EQ(text.GetLengthInByte(), 10);

  // Exactly GetLengthInByte() bytes are written: a sentinel just past them survives.
  std::vector<char> buffer(static_cast<std::size_t>(text.GetLengthInByte()) + 1, '#');
  // Starting at -1, a value no conversion reports, shows that the call really writes the length,
  // also when it is 0.
  int length = -1;
  text.ConvertToUTF8(buffer.data(), &length);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(std::string(buffer.data(), 10), utf8);
  // ConvertToUTF8 adds no terminating zero, so callers must go by the length; CastToCharPtr gives
  // terminated text.
  EXPECT_EQ(buffer[10], '#');
  EXPECT_STREQ(text.CastToCharPtr(), utf8.c_str());

  ZemUnicodeString empty;
  length = -1;
  empty.ConvertToUTF8(buffer.data(), &length);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(empty.CastToCharPtr(), "");
}

TEST(ZemUnicodeString, RefusesNegativeLengthsAndInvalidTexts) {
  ZemUnicodeString text("kept");
  // The bytes are valid, so the negative length alone causes the refusal.
  EXPECT_FALSE(text.BuildFromUTF8("abc", -1));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(text.BuildFromUTF8(nullptr, 3));
  // A null pointer is accepted with length 0, as the empty text.
  EXPECT_TRUE(text.BuildFromUTF8(nullptr, 0));

  EXPECT_TRUE(ZemUnicodeString("\xED\xA0\x80").IsEmpty());
  EXPECT_TRUE(ZemUnicodeString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(ZemUnicodeString(std::string_view("\xC0\x80")).IsEmpty());
  // Length counts bytes, not characters: 2 + 1 + 2 = 5 for three characters.
  EXPECT_EQ(ZemUnicodeString("\xC3\xA9t\xC3\xA9").GetLengthInByte(), 5);
}

}  // namespace
