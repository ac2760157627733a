// The entity names of a restoration, found by the opening bytes of a record: a record finds the entry of exactly
// its own name, whatever bytes the names share, and none once a byte differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollRestoration.h"

namespace {

// A record as the writer makes it: the string tag, the length (name bytes + 1), the name, the closing byte, then an
// integer attribute record.
std::vector<std::uint8_t> Record(const std::string& name, std::uint8_t closing = 0) {
  std::vector<std::uint8_t> bytes(name.size() + 11, 0);
  bytes[0] = ZemSdaiRollFormat::kString;
  ZemSdaiRollFormat::StoreNumber(bytes.data() + 1, static_cast<std::int32_t>(name.size() + 1));
  std::copy(name.begin(), name.end(), bytes.begin() + 5);
  bytes[name.size() + 5] = closing;
  bytes[name.size() + 6] = ZemSdaiRollFormat::kInteger;
  bytes[name.size() + 7] = 7;
  return bytes;
}

// The bytes of the record's opening, from the tag to the closing byte.
std::size_t OpeningSize(const std::string& name) { return name.size() + 6; }

ZemSdaiRollEntityEntry* Find(const ZemSdaiRollEntityNames& names, const std::string& name, std::uint8_t closing = 0,
                             ZemSdaiRollEntityEntry* guess = nullptr) {
  const std::vector<std::uint8_t> record = Record(name, closing);
  return names.FindRecord(record.data(), OpeningSize(name), guess);
}

ZemSdaiRollEntityEntry& Know(ZemSdaiRollEntityNames& names, const std::string& name) {
  ZemSdaiRollEntityEntry& entry = names.Add(name, false);
  const std::vector<std::uint8_t> record = Record(name);
  names.KnowRecord(entry, record.data(), OpeningSize(name));
  return entry;
}

}  // namespace

// The words of an opening are compared as they lie and, past 40 bytes, the bytes between them with the entry's
// name: two names alike but for one byte, at any place and any length, are never taken for one another, not even
// when the other one is the entry tried first.
TEST(RollAreaEntityNames, ARecordFindsTheEntryOfItsOwnNameOnly) {
  for (const std::size_t size : {2u, 3u, 9u, 10u, 11u, 12u, 17u, 18u, 19u, 25u, 26u, 27u, 40u, 57u}) {
    std::string name(size, 'A');
    for (std::size_t at = 0; at < size; ++at) name[at] = static_cast<char>('A' + at % 26);
    for (std::size_t differing = 0; differing < size; ++differing) {
      SCOPED_TRACE(std::to_string(size) + " bytes, byte " + std::to_string(differing) + " differs");
      std::string other = name;
      other[differing] = '_';
      ZemSdaiRollEntityNames names;
      ZemSdaiRollEntityEntry& known = Know(names, name);
      EXPECT_EQ(Find(names, name), &known);
      EXPECT_EQ(Find(names, other), nullptr);
      EXPECT_EQ(Find(names, other, 0, &known), nullptr);
      ZemSdaiRollEntityEntry& second = Know(names, other);
      EXPECT_EQ(Find(names, other), &second);
      EXPECT_EQ(Find(names, name), &known);
      EXPECT_EQ(Find(names, other, 0, &known), &second);
      EXPECT_EQ(Find(names, name, 0, &second), &known);
      EXPECT_EQ(Find(names, name, 0, &known), &known);
    }
  }
}

// A record of the same name with another closing byte or one byte more or less is not the record that the entry is
// known by: it is left to the reading of the name.
TEST(RollAreaEntityNames, ARecordThatOpensOtherwiseFindsNothing) {
  const std::string name = "IFCCARTESIANPOINT";
  ZemSdaiRollEntityNames names;
  ZemSdaiRollEntityEntry& known = Know(names, name);
  EXPECT_EQ(Find(names, name), &known);
  EXPECT_EQ(Find(names, name, 'x'), nullptr);
  EXPECT_EQ(Find(names, name + "S"), nullptr);
  EXPECT_EQ(Find(names, name.substr(0, name.size() - 1)), nullptr);
  // An entry is known by the first record it was met in; meeting it again changes nothing.
  const std::vector<std::uint8_t> otherClosing = Record(name, 'x');
  names.KnowRecord(known, otherClosing.data(), OpeningSize(name));
  EXPECT_EQ(Find(names, name), &known);
  EXPECT_EQ(Find(names, name, 'x'), nullptr);
  // A name of one byte makes an opening too short to be told by words.
  ZemSdaiRollEntityEntry& shortest = names.Add("A", false);
  const std::vector<std::uint8_t> shortRecord = Record("A");
  names.KnowRecord(shortest, shortRecord.data(), OpeningSize("A"));
  EXPECT_FALSE(shortest.byRecord);
}

// Entries stay found as the table grows, and a name that shares its ends with hundreds of others finds its own.
TEST(RollAreaEntityNames, HundredsOfNamesAlikeAtTheirEndsAreEachFound) {
  ZemSdaiRollEntityNames names;
  std::vector<std::string> written;
  std::vector<ZemSdaiRollEntityEntry*> entries;
  for (int index = 0; index < 600; ++index) {
    std::string name = "ENT_" + std::to_string(1000 + index) + "_COMMON_SUFFIX";
    // Half of them also share their first word, differing only in the middle.
    if (index % 2 == 1) name = "ENT_COMMON_" + std::to_string(1000 + index) + "_COMMON_SUFFIX";
    entries.push_back(&Know(names, name));
    written.push_back(name);
  }
  for (std::size_t index = 0; index < written.size(); ++index) {
    SCOPED_TRACE(written[index]);
    EXPECT_EQ(Find(names, written[index]), entries[index]);
  }
  EXPECT_EQ(Find(names, "ENT_COMMON_9999_COMMON_SUFFIX"), nullptr);
}

// The state that a thread keeps for its next restoration forgets the model (ForgetModel) and keeps what holds for
// the schema; the type names copied by restorations of damaged records, each a name no other had, are bounded: many
// start the table again, a few stay.
TEST(RollAreaRestorationState, ForgettingTheModelKeepsTypeNamesWithinABound) {
  for (const int copies : {10, 256, 257, 5000}) {
    SCOPED_TRACE(copies);
    ZemSdaiRollRestoration restoration;
    restoration.entityByName = std::make_unique<ZemSdaiRollEntityNames>();
    restoration.instances.resize(1000);
    restoration.typeNamesLookedUp.push_back({"T", nullptr, nullptr, nullptr});
    std::vector<std::string> names;
    for (int n = 0; n < copies; ++n) {
      names.push_back("damaged_type_" + std::to_string(n));
      restoration.typeByName.Keep(names.back(), false, nullptr, nullptr);
    }
    restoration.ForgetModel();
    EXPECT_TRUE(restoration.instances.empty());
    EXPECT_LE(restoration.instances.capacity(), 256u) << "a deep stack of frames is not kept";
    EXPECT_TRUE(restoration.typeNamesLookedUp.empty());
    if (copies <= 256) {
      EXPECT_EQ(restoration.typeByName.CopiedNames(), static_cast<std::size_t>(copies));
      EXPECT_NE(restoration.typeByName.Find(names.back()), nullptr) << "the last name kept is found";
    } else {
      EXPECT_EQ(restoration.typeByName.CopiedNames(), 0u);
      EXPECT_EQ(restoration.typeByName.Find(names.back()), nullptr);
    }
  }
}
