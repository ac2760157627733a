#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ZemHashTable.h"

namespace {

// An element of the kind the roll area indexes: a key and something to tell equal elements apart.
struct Entry {
  unsigned key;
  int id;
};

const Entry& AsEntry(const void* element) { return *static_cast<const Entry*>(element); }
unsigned KeyShifted(const void* element) { return AsEntry(element).key >> 2; }
unsigned AllCollide(const void*) { return 7; }
int CompareKeys(const void* first, const void* second) { return AsEntry(first).key == AsEntry(second).key ? 0 : 1; }

std::vector<std::unique_ptr<Entry>> MakeEntries(unsigned count, unsigned stride) {
  std::vector<std::unique_ptr<Entry>> entries;
  for (unsigned i = 0; i < count; ++i) entries.push_back(std::make_unique<Entry>(Entry{(i + 1) * stride, int(i)}));
  return entries;
}

TEST(ZemHashTable, CollidingHashesAreAllFoundByEquality) {
  ZemHashTable table(&AllCollide, &CompareKeys, 8);
  auto entries = MakeEntries(300, 1);
  for (auto& entry : entries) ASSERT_TRUE(table.Insert(entry.get()));
  EXPECT_EQ(table.Count(), 300u);

  for (auto& entry : entries) {
    Entry probe{entry->key, -1};
    ASSERT_EQ(table.Locate(&probe), entry.get()) << "key " << entry->key;
  }
  Entry absent{100000, -1};
  EXPECT_EQ(table.Locate(&absent), nullptr);
  // Every element shares hash 7: KeyLocate gives the first inserted.
  EXPECT_EQ(table.KeyLocate(7), entries.front().get());
  EXPECT_EQ(table.KeyLocate(8), nullptr);
}

TEST(ZemHashTable, KeyLocateComparesHashesOnlyAndLocateTellsKeysApart) {
  ZemHashTable table(&KeyShifted, &CompareKeys, 4);
  Entry first{40, 1}, sameHash{41, 2}, other{44, 3};  // 40 >> 2 == 41 >> 2 == 10
  ASSERT_TRUE(table.Insert(&first));
  ASSERT_TRUE(table.Insert(&sameHash));
  ASSERT_TRUE(table.Insert(&other));
  EXPECT_EQ(table.KeyLocate(10), &first);
  EXPECT_EQ(table.KeyLocate(11), &other);
  EXPECT_EQ(table.KeyLocate(12), nullptr);
  Entry probe{41, -1};
  EXPECT_EQ(table.Locate(&probe), &sameHash);
}

TEST(ZemHashTable, GrowsFarBeyondItsCapacityAndKeepsEveryElement) {
  ZemHashTable table(&KeyShifted, &CompareKeys, 4);
  // Aligned keys, as instance keys are: the low two bits, dropped by the hash, carry nothing.
  auto entries = MakeEntries(200000, 16);
  for (auto& entry : entries) ASSERT_TRUE(table.Insert(entry.get()));
  EXPECT_EQ(table.Count(), 200000u);

  for (auto& entry : entries) {
    Entry probe{entry->key, -1};
    ASSERT_EQ(table.Locate(&probe), entry.get()) << "key " << entry->key;
    ASSERT_EQ(table.KeyLocate(entry->key >> 2), entry.get()) << "key " << entry->key;
  }
  for (unsigned key : {0u, 8u, 24u, 16u * 200001u}) {
    Entry probe{key, -1};
    EXPECT_EQ(table.Locate(&probe), nullptr) << "key " << key;
  }
}

// Duplicates are inserted, and lookups keep returning the first one however often the table has grown in between,
// whichever slot the run of equal hashes starts at (runs that wrap past the table's end included).
TEST(ZemHashTable, DuplicatesAreInsertedAndTheFirstStaysFirstThroughGrowth) {
  for (unsigned hash = 0; hash < 64; ++hash) {
    SCOPED_TRACE(hash);
    static unsigned fixedHash;
    fixedHash = hash;
    ZemHashTable table([](const void*) { return fixedHash; }, &CompareKeys, 0);
    Entry first{5, 1}, second{5, 2};
    ASSERT_TRUE(table.Insert(&first));
    auto fillers = MakeEntries(100, 10);
    for (auto& filler : fillers) ASSERT_TRUE(table.Insert(filler.get()));
    ASSERT_TRUE(table.Insert(&second));
    auto more = MakeEntries(400, 11);
    for (auto& filler : more) ASSERT_TRUE(table.Insert(filler.get()));

    EXPECT_EQ(table.Count(), 502u);
    Entry probe{5, -1};
    EXPECT_EQ(table.Locate(&probe), &first);
    EXPECT_EQ(table.KeyLocate(hash), &first);
  }
}

TEST(ZemHashTable, RefusesNullAndFindsNothingWhenEmpty) {
  ZemHashTable table(&KeyShifted, &CompareKeys, 2000);
  EXPECT_TRUE(table.IsAllocated());
  EXPECT_FALSE(table.Insert(nullptr));
  EXPECT_EQ(table.Count(), 0u);
  Entry probe{4, -1};
  EXPECT_EQ(table.Locate(&probe), nullptr);
  EXPECT_EQ(table.Locate(nullptr), nullptr);
  EXPECT_EQ(table.KeyLocate(1), nullptr);
}

}  // namespace
