// The primitive value codecs of the roll area: golden bytes in both byte orders, the older forms, the failure flag,
// and refusal of every value that runs past the area size.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "rollarea_peer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Raised with id 24 by a decoder that meets a wrong tag, a length that does not fit or bytes that
// are not valid. One message serves them all, so the tests also check the read position and the
// target.
const std::string kCorrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";

// One value kind: how to write the value, how to read it back and compare it, and its bytes as a little-endian and
// as a big-endian host writes them.
struct GoldenCase {
  // Becomes part of the test name, so it must be unique and made of letters and digits.
  std::string name;
  std::function<void(ZemSdaiRollArea&)> write;
  // Reads one value at the current read position and succeeds only if the decoder did not fail and
  // the value equals the one written.
  std::function<::testing::AssertionResult(ZemSdaiRollArea&)> readBack;
  Bytes little;
  Bytes big;
};

// Builds a case for a type that Peer can write and read, and that has a default value and an
// equality operator.
template <typename T>
GoldenCase Golden(std::string name, T value, Bytes little, Bytes big) {
  GoldenCase golden;
  golden.name = std::move(name);
  // The value is captured by copy because the lambdas run long after this function has returned.
  golden.write = [value](ZemSdaiRollArea& area) { Peer::Write(area, value); };
  golden.readBack = [value](ZemSdaiRollArea& area) -> ::testing::AssertionResult {
    T read{};
    Peer::Read(area, read);
    // The flag is checked before the value: a refused read leaves the default in place, and for
    // the empty binary that default equals the expected value, so comparing alone would let a
    // failed read pass.
    if (Peer::Failure(area) != 0) return ::testing::AssertionFailure() << "the read failed";
    if (!(read == value)) return ::testing::AssertionFailure() << "a different value was read";
    return ::testing::AssertionSuccess();
  };
  golden.little = std::move(little);
  golden.big = std::move(big);
  return golden;
}

std::vector<GoldenCase> GoldenCases() {
  // Holds A0 A1 A2. The bytes differ, so a reversed or shifted copy would not compare equal; the
  // contents are the same in both byte orders and only the length word is turned.
  SdaiBinary threeBytes(3);
  for (int i = 0; i < 3; ++i) threeBytes.putAtRaw(i, static_cast<std::uint8_t>(0xA0 + i));
  return {
      Golden("IntegerOne", 1, {23, 1, 0, 0, 0}, {23, 0, 0, 0, 1}),
      Golden("IntegerMinusTwo", -2, {23, 0xFE, 0xFF, 0xFF, 0xFF}, {23, 0xFF, 0xFF, 0xFF, 0xFE}),
      Golden("RealOneAndAHalf", 1.5, {24, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, {24, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}),
      Golden("EmptyString", SdaiString(""), {25, 1, 0, 0, 0, 0}, {25, 0, 0, 0, 1, 0}),
      // One non-ASCII character is two UTF-8 bytes: the length word counts bytes, not characters.
      Golden("NonAsciiString", SdaiString("\u00e9"), {25, 3, 0, 0, 0, 0xC3, 0xA9, 0}, {25, 0, 0, 0, 3, 0xC3, 0xA9, 0}),
      Golden("NonAsciiAfterAWordOfAscii", SdaiString("abcdefgh\u00e9ij"),
             {25, 13, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3, 0xA9, 'i', 'j', 0},
             {25, 0, 0, 0, 13, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3, 0xA9, 'i', 'j', 0}),
      Golden("AsciiString", SdaiString("ab"), {25, 3, 0, 0, 0, 'a', 'b', 0}, {25, 0, 0, 0, 3, 'a', 'b', 0}),
      Golden("EmptyBinary", SdaiBinary(), {26, 0, 0, 0, 0}, {26, 0, 0, 0, 0}),
      Golden("ThreeByteBinary", threeBytes, {26, 3, 0, 0, 0, 0xA0, 0xA1, 0xA2}, {26, 0, 0, 0, 3, 0xA0, 0xA1, 0xA2}),
      Golden("BooleanTrue", SdaiBoolean(true), {28}, {28}),
      Golden("BooleanFalse", SdaiBoolean(false), {27}, {27}),
      Golden("LogicalTrue", SdaiLogical(SdaiLogical::True), {31}, {31}),
      Golden("LogicalFalse", SdaiLogical(SdaiLogical::False), {30}, {30}),
      Golden("LogicalUnknown", SdaiLogical(SdaiLogical::Unknown), {29}, {29}),
      Golden("EnumerationTwo", SdaiEnum(nullptr, 2), {33, 2, 0, 0, 0}, {33, 0, 0, 0, 2}),
  };
}

class RollAreaGolden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  // The log outlives each test, and several tests below compare it exactly.
  void SetUp() override { ZemSdaiClearRaiseLog(); }
};

TEST_P(RollAreaGolden, WritesTheBytesOfThisHostAtTheDataStart) {
  // Write uses the byte order of the host, so on a big-endian machine the comparison with the
  // little-endian bytes could not hold.
  ASSERT_EQ(Peer::HostByteOrder(), 1) << "the golden bytes are those of a little-endian host";
  const GoldenCase& golden = GetParam();
  ZemSdaiRollArea area;
  golden.write(area);
  EXPECT_EQ(Peer::Data(area), golden.little);
  // For example, IntegerOne takes 5 bytes and ends at 41, and BooleanTrue is its tag alone and
  // ends at 37.
  EXPECT_EQ(Peer::Header(area).dataEnd, 36 + static_cast<int>(golden.little.size()));
  EXPECT_TRUE(TakeRaises().empty());
}

TEST_P(RollAreaGolden, ReadsBackWhatItWrote) {
  const GoldenCase& golden = GetParam();
  ZemSdaiRollArea area;
  golden.write(area);
  // Reading starts from a position of its own, which has to be set to the first data byte after a
  // write.
  Peer::SetReadPosition(area, 36);
  EXPECT_TRUE(golden.readBack(area));
  // The decoder must use up exactly the bytes written, or the next value would be read from the
  // wrong place.
  EXPECT_EQ(Peer::ReadPosition(area), 36 + static_cast<int>(golden.little.size()));
}

TEST_P(RollAreaGolden, ReadsTheBytesOfEitherByteOrder) {
  const GoldenCase& golden = GetParam();
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "written big-endian" : "written little-endian");
    Bytes block = BlockWithData(bigEndian ? golden.big : golden.little, bigEndian);
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
    ASSERT_EQ(area.Broken(), 0);
    EXPECT_TRUE(golden.readBack(area));
    // The block ends where the value ends, so a complete read stops exactly at its size.
    EXPECT_EQ(Peer::ReadPosition(area), static_cast<int>(block.size()));
    EXPECT_TRUE(TakeRaises().empty());
  }
}

// Every prefix of a value, in a block that ends where the prefix ends, is refused without reading past the block
// (the vector holds exactly the block, so AddressSanitizer reports any read beyond it).
TEST_P(RollAreaGolden, RefusesEveryTruncation) {
  const GoldenCase& golden = GetParam();
  for (bool bigEndian : {false, true}) {
    const Bytes& whole = bigEndian ? golden.big : golden.little;
    // Starts at 0, where even the tag is missing. IntegerOne gives the prefixes of 0 to 4 bytes, a
    // boolean only the empty one.
    for (std::size_t kept = 0; kept < whole.size(); ++kept) {
      SCOPED_TRACE(testing::Message() << (bigEndian ? "big-endian, " : "little-endian, ") << kept << " bytes kept");
      Bytes block = BlockWithData(Bytes(whole.begin(), whole.begin() + static_cast<long>(kept)), bigEndian);
      ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
      // The header is valid for the shortened block, so the refusal has to come from the decoder
      // and not from the constructor.
      ASSERT_EQ(area.Broken(), 0);
      EXPECT_FALSE(golden.readBack(area));
      EXPECT_EQ(Peer::Failure(area), 1);
      // A refused value leaves the read position at its tag, not somewhere inside it.
      EXPECT_EQ(Peer::ReadPosition(area), 36);
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, kCorrupted)});
    }
  }
}

// The generator replaces the numeric suffix of each test with the case name, so a failure names
// the value kind.
INSTANTIATE_TEST_SUITE_P(EveryValueKind, RollAreaGolden, ::testing::ValuesIn(GoldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& golden) { return golden.param.name; });

// Lengths that no block of this size can hold, or that no value has, are corruption, however they are read.
TEST(RollAreaCodecs, RefusesLengthsThatRunPastTheArea) {
  struct Case {
    const char* name;
    Bytes data;
    bool isString;
  };
  // In the first case the length 5 counts the zero byte, but only two bytes follow. The length
  // 0x7FFFFFFF would overflow an int if it were added to the read position. In the UTF-8 cases the
  // length fits and the text is at fault: C3 is not followed by a continuation byte, E2 82 lacks
  // its third byte, and FF occurs in no UTF-8 text.
  const Case cases[] = {
      {"string length beyond the area", {25, 5, 0, 0, 0, 'a', 0}, true},
      {"string length at the top of the range", {25, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, true},
      {"string length zero, which leaves no room for the zero byte", {25, 0, 0, 0, 0}, true},
      {"negative string length", {25, 0xFE, 0xFF, 0xFF, 0xFF, 0}, true},
      {"string that is not UTF-8", {25, 3, 0, 0, 0, 0xC3, 0x28, 0}, true},
      {"string not UTF-8 after a word of ASCII", {25, 11, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3, 0x28, 0},
       true},
      {"string not UTF-8 in the middle of a word", {25, 11, 0, 0, 0, 'a', 'b', 'c', 0xE2, 0x82, 'f', 'g', 'h', 'i', 'j', 0},
       true},
      {"string not UTF-8 in its last bytes", {25, 12, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xFF, 0},
       true},
      {"binary length beyond the area", {26, 4, 0, 0, 0, 1, 2, 3}, false},
      {"negative binary length", {26, 0xFF, 0xFF, 0xFF, 0xFF, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZemSdaiClearRaiseLog();
    Bytes block = BlockWithData(c.data, false);
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
    if (c.isString) {
      // The target starts with a recognisable value, which shows that a refused read does not
      // touch it.
      SdaiString read("unchanged");
      Peer::Read(area, read);
      EXPECT_EQ(read, SdaiString("unchanged"));
    } else {
      SdaiBinary read(2);
      Peer::Read(area, read);
      EXPECT_EQ(read.length(), 2);
    }
    EXPECT_EQ(Peer::Failure(area), 1);
    EXPECT_EQ(Peer::ReadPosition(area), 36);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, kCorrupted)});
  }
}

TEST(RollAreaCodecs, ReadsTheOlderLogicalForms) {
  // 27 and 28 are the tags of the booleans false and true, accepted here for a logical as well; 29
  // is the tag that Unknown is still written with.
  Bytes block = BlockWithData({27, 28, 29}, false);
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
  // Each target starts with a value other than the one expected, so a read that did nothing would
  // be noticed.
  SdaiLogical first(SdaiLogical::Unknown);
  SdaiLogical second(SdaiLogical::Unknown);
  SdaiLogical third(SdaiLogical::True);
  Peer::Read(area, first);
  Peer::Read(area, second);
  Peer::Read(area, third);
  EXPECT_EQ(first, SdaiLogical(SdaiLogical::False));
  EXPECT_EQ(second, SdaiLogical(SdaiLogical::True));
  EXPECT_EQ(third, SdaiLogical(SdaiLogical::Unknown));
  EXPECT_EQ(Peer::Failure(area), 0);
}

// Below format version 3 an enumeration value may carry the integer tag; from version 3 on that is corruption.
TEST(RollAreaCodecs, AcceptsTheIntegerTagForEnumerationsBelowFormatVersion3) {
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "format version " << version);
    ZemSdaiClearRaiseLog();
    // The bytes are those of the integer 5. Only the version in the header differs between the
    // rounds, so it alone decides whether they are accepted.
    Bytes block = BlockWithData({23, 5, 0, 0, 0}, false, version);
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
    SdaiEnum read(nullptr, 1);
    Peer::Read(area, read);
    if (version < 3) {
      EXPECT_EQ(static_cast<int>(read), 5);
      EXPECT_EQ(Peer::Failure(area), 0);
      EXPECT_TRUE(TakeRaises().empty());
    } else {
      EXPECT_EQ(static_cast<int>(read), 1);
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, kCorrupted)});
    }
  }
}

TEST(RollAreaCodecs, RefusesBinariesInFormatVersion1) {
  ZemSdaiClearRaiseLog();
  // The length is zero and the block complete, so it is the version that causes the refusal, which
  // has a message of its own.
  Bytes block = BlockWithData({26, 0, 0, 0, 0}, false, 1);
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
  SdaiBinary read(1);
  Peer::Read(area, read);
  EXPECT_EQ(read.length(), 1);
  EXPECT_EQ(Peer::Failure(area), 1);
  EXPECT_EQ(Peer::ReadPosition(area), 36);
  EXPECT_EQ(TakeRaises(),
            std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore : data contains V1 format binary data.")});
}

// A wrong tag stops the reading: the failure flag makes every later decoder return without reading or raising.
TEST(RollAreaCodecs, FirstFailureStopsEveryLaterRead) {
  ZemSdaiClearRaiseLog();
  ZemSdaiRollArea area;
  // The data starts with a real, tag 24, so reading an integer, tag 23, fails at the first byte.
  Peer::Write(area, 2.5);
  Peer::Write(area, 7);
  Peer::SetReadPosition(area, 36);

  int integer = 99;
  Peer::Read(area, integer);
  EXPECT_EQ(integer, 99);
  EXPECT_EQ(Peer::Failure(area), 1);
  EXPECT_EQ(Peer::ReadPosition(area), 36);
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, kCorrupted)});

  double real = 0.0;
  SdaiString text("kept");
  // The position is still at the real 2.5, so this read would succeed by its tag and bytes; only
  // the failure flag holds it back.
  Peer::Read(area, real);
  Peer::Read(area, text);
  EXPECT_EQ(real, 0.0);
  EXPECT_EQ(text, SdaiString("kept"));
  EXPECT_EQ(Peer::ReadPosition(area), 36);
  EXPECT_TRUE(TakeRaises().empty());
}

// Strings and binaries of every length through the sizes their bytes are copied by (none, 1 to 3, 4 to 7, 8 to 15,
// 16 to 32, longer), each between two integers: exactly the tag, the length, the bytes (and a string's zero byte),
// with nothing lost or written past them.
TEST(RollAreaCodecs, WritesStringsAndBinariesOfEveryLengthExactly) {
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    std::string text;
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at < length; ++at) {
      text.push_back(static_cast<char>('A' + at % 26));
      bytes.push_back(static_cast<std::uint8_t>(0x80 + at));
    }
    ZemSdaiRollArea area;
    Peer::Write(area, 7);
    Peer::Write(area, SdaiString(text.c_str()));
    Peer::Write(area, SdaiBinary(bytes.data(), static_cast<int>(bytes.size())));
    Peer::Write(area, 9);
    std::vector<std::uint8_t> expected{23, 7, 0, 0, 0, 25, static_cast<std::uint8_t>(length + 1), 0, 0, 0};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), {0, 26, static_cast<std::uint8_t>(length), 0, 0, 0});
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    expected.insert(expected.end(), {23, 9, 0, 0, 0});
    EXPECT_EQ(Peer::Data(area), expected);
  }
}

// Consecutive values are read in the order written, each from where the last ended.
TEST(RollAreaCodecs, ReadsASequenceOfValues) {
  ZemSdaiRollArea area;
  // With its zero byte the length is 301, or 0x12D, so more than one byte of the length word is
  // used.
  const std::string longText(300, 'x');
  Peer::Write(area, SdaiString(longText));
  Peer::Write(area, std::numeric_limits<int>::min());
  Peer::Write(area, -0.0);
  Peer::Write(area, SdaiBoolean(true));
  Peer::SetReadPosition(area, 36);
  SdaiString text;
  int integer = 0;
  double real = 1.0;
  SdaiBoolean boolean(false);
  Peer::Read(area, text);
  Peer::Read(area, integer);
  Peer::Read(area, real);
  Peer::Read(area, boolean);
  EXPECT_EQ(text.View(), longText);
  EXPECT_EQ(integer, std::numeric_limits<int>::min());
  // -0.0 compares equal to 0.0, so only the sign bit shows that the value came through unchanged.
  EXPECT_TRUE(std::signbit(real));
  EXPECT_TRUE(boolean.value());
  // The four values take 306 + 5 + 9 + 1 = 321 bytes, so both positions are 357 and no byte is
  // left over.
  EXPECT_EQ(Peer::ReadPosition(area), Peer::Header(area).dataEnd);
}

}  // namespace
