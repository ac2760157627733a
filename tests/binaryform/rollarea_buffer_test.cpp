// The roll area's block: the three constructors, the refusals of received bytes, growth, compaction and the
// broken state.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollKept.h"
#include "rollarea_peer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Breaking an area raises this first and the specific reason, if there is one, after it. Both
// carry id 38, and the trailing spaces are part of the expected text.
const ZemTestRaise kRollFailed = RollRaise(38, "Roll failed. ");
const ZemTestRaise kNotEnoughMemory = RollRaise(38, "Not enough memory. ");

class RollAreaBuffer : public ::testing::Test {
 protected:
  // The raise log is not tied to one area, so raises left by an earlier test would otherwise turn
  // up in TakeRaises.
  void SetUp() override { ZemSdaiClearRaiseLog(); }
};

TEST_F(RollAreaBuffer, EmptyAreaHasAGrowableBlockWithAnEmptyTable) {
  ZemSdaiRollArea area;
  EXPECT_EQ(area.Size(), 100000);
  EXPECT_EQ(area.Nbr_Instances(), 0);
  EXPECT_EQ(area.Broken(), 0);
  ASSERT_NE(area.Beginning(), nullptr);
  const ZemSdaiRollHeader& header = Peer::Header(area);
  // The instance table grows down from the end of the block in 16-byte entries, and the mark is
  // the offset of the next free slot: 99984 while the table is empty.
  EXPECT_EQ(header.tableMark, 100000 - 16);
  EXPECT_EQ(header.formatVersion, 3);
  EXPECT_EQ(header.byteOrder, 1);
  Peer::Write(area, 7);
  EXPECT_EQ(static_cast<const std::uint8_t*>(area.Beginning())[36], 23) << "the first value is written at 36";
  // An integer is a tag byte and four bytes of value, so the data end moves from 36 to 41.
  EXPECT_EQ(header.dataEnd, 41);
}

TEST_F(RollAreaBuffer, CallersBlockBelowTheHeaderAndOneEntryIsRefused) {
  struct Case {
    int size;
    int expectedSize;
    int expectedBroken;
  };
  // The 36-byte header and one 16-byte entry make 52, the smallest size accepted; zero and
  // negative sizes are refused just as 51 is.
  for (const Case c : {Case{51, 0, 1}, Case{52, 52, 0}, Case{-1, 0, 1}, Case{0, 0, 1}, Case{400, 400, 0}}) {
    SCOPED_TRACE(testing::Message() << "block of " << c.size << " bytes");
    // The buffer is longer than the sizes passed and filled with a pattern, so that a stray write
    // by a refused area shows up.
    Bytes block(512, 0xAA);
    ZemSdaiRollArea area(block.data(), c.size);
    EXPECT_EQ(area.Size(), c.expectedSize);
    EXPECT_EQ(area.Broken(), c.expectedBroken);
    EXPECT_EQ(area.Nbr_Instances(), 0);
    if (c.expectedBroken != 0) {
      EXPECT_EQ(area.Beginning(), nullptr);
      Peer::Write(area, 1);  // refused without a word: the area is broken already
      EXPECT_EQ(block, Bytes(512, 0xAA));
    }
    // A caller's block is refused without a raise, so only Broken() tells of it. Received bytes
    // are refused with one.
    EXPECT_TRUE(TakeRaises().empty());
  }
}

// A caller's block never grows: a write that finds no room breaks the area as a failed growth does, so that the
// block is never sealed as valid with a value missing.
TEST_F(RollAreaBuffer, WriteWithoutRoomInCallersBlockBreaksTheArea) {
  // With 52 bytes the table mark and the data end are both 36, which leaves no room even for the
  // single byte of a boolean.
  Bytes block(52, 0xAA);
  ZemSdaiRollArea small(block.data(), 52);
  Peer::Write(small, SdaiBoolean(true));
  EXPECT_EQ(small.Broken(), 1);
  EXPECT_EQ(block, Bytes(52, 0xAA)) << "nothing is written";
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{kRollFailed, kNotEnoughMemory}));

  // 36 + 16 + 100 bytes of reserve + 5: exactly one integer fits.
  Bytes roomy(157, 0);
  ZemSdaiRollArea area(roomy.data(), 157);
  Peer::Write(area, 5);
  EXPECT_EQ(area.Broken(), 0);
  EXPECT_EQ(Peer::Header(area).dataEnd, 41);
  // The table mark is 157 - 16 = 141 and the data end 41, so exactly the reserve of 100 is left.
  // One more byte would leave 99, and the write is refused with the data end unmoved.
  Peer::Write(area, SdaiBoolean(false));
  EXPECT_EQ(area.Broken(), 1);
  EXPECT_EQ(Peer::Header(area).dataEnd, 41);
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{kRollFailed, kNotEnoughMemory}));
  Peer::Write(area, 6);
  EXPECT_TRUE(TakeRaises().empty()) << "a broken area refuses silently";
}

TEST_F(RollAreaBuffer, GrowsByHalfWithTheNeedOnTopAndRoundsToFour) {
  struct Case {
    int needed;
    int expectedSize;
  };
  // 100000 + 50000; then 100000 + 50000 + 50003 = 200003, rounded up to 200004.
  for (const Case c : {Case{0, 150000}, Case{50000, 150000}, Case{50001, 200004}, Case{50003, 200004}}) {
    SCOPED_TRACE(testing::Message() << "need of " << c.needed);
    ZemSdaiRollArea area;
    // A need of up to half the size is met by the growth by half and adds nothing. From 50001 on
    // it comes on top: 100000 + 50000 + 50001 = 200001, rounded up to 200004. The result is 0 on
    // success.
    EXPECT_EQ(Peer::MoreMoreMore(area, c.needed), 0);
    EXPECT_EQ(area.Size(), c.expectedSize);
    EXPECT_EQ(Peer::Header(area).tableMark, c.expectedSize - 16);
  }
  ZemSdaiRollArea area;
  // A negative need is refused with result 1 and leaves the block as it was.
  EXPECT_EQ(Peer::MoreMoreMore(area, -1), 1);
  EXPECT_EQ(area.Size(), 100000);
}

TEST_F(RollAreaBuffer, GrowthKeepsTheTableInOrderAtTheSameDistancesFromTheEnd) {
  ZemSdaiRollArea area;
  for (int k = 1; k <= 5; ++k) Peer::PushEntry(area, 1000 + k, 2000 + k);
  Peer::Write(area, 42);
  ASSERT_EQ(Peer::MoreMoreMore(area, 0), 0);
  ASSERT_EQ(area.Size(), 150000);
  EXPECT_EQ(area.Nbr_Instances(), 5);
  // Five entries and the free slot below them take 96 bytes, which puts the mark at 149904.
  EXPECT_EQ(Peer::Header(area).tableMark, 150000 - 6 * 16);
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  for (int k = 1; k <= 5; ++k) {
    // Entry k, counted from 1, starts 16 * k bytes before the end, so the entry pushed first lies
    // last in memory. Its first number is at offset 0 and its second at offset 12.
    const std::uint8_t* entry = block + 150000 - 16 * k;
    EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(entry, false), 1000 + k);
    EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(entry + 12, false), 2000 + k);
  }
  EXPECT_EQ(Peer::Data(area), (Bytes{23, 42, 0, 0, 0})) << "the data stays in place";
}

// The space rule keeps 100 bytes free: a write that would leave fewer makes the block grow first.
TEST_F(RollAreaBuffer, KeepsAReserveOfAHundredBytes) {
  ZemSdaiRollArea area;
  // Free space is 99984 - 36 = 99948. A binary of 99843 bytes takes 99848 with its tag and length
  // word, which leaves exactly 100.
  const int free = Peer::Header(area).tableMark - Peer::Header(area).dataEnd;
  // A binary of total size free - 100 fits exactly.
  Peer::Write(area, SdaiBinary(free - 100 - 5));
  EXPECT_EQ(area.Size(), 100000);
  EXPECT_EQ(Peer::Header(area).tableMark - Peer::Header(area).dataEnd, 100);
  // One more byte would leave 99, so the block grows before the boolean is written.
  Peer::Write(area, SdaiBoolean(true));
  EXPECT_EQ(area.Size(), 150000);
  EXPECT_EQ(area.Broken(), 0);
  // The last data byte is the tag of true, which shows that the write went ahead after the growth.
  EXPECT_EQ(static_cast<const std::uint8_t*>(area.Beginning())[Peer::Header(area).dataEnd - 1], 28);
}

TEST_F(RollAreaBuffer, WriteLargerThanHalfTheBlockGrowsByItsNeed) {
  ZemSdaiRollArea area;
  const SdaiBinary large(120000);
  // The value needs 120005 bytes, more than half of 100000, so growing by half alone would not
  // hold it.
  Peer::Write(area, large);
  // 100000 + 50000 + 120005 = 270005, rounded up to 270008.
  EXPECT_EQ(area.Size(), 270008);
  EXPECT_EQ(Peer::Header(area).dataEnd, 36 + 120005);
  Peer::SetReadPosition(area, 36);
  SdaiBinary read;
  Peer::Read(area, read);
  EXPECT_EQ(read, large);
}

TEST_F(RollAreaBuffer, CompactionPutsTheTableAfterTheDataAtAMultipleOfFour) {
  ZemSdaiRollArea area;
  Peer::PushEntry(area, 11, 1);
  Peer::PushEntry(area, 12, 2);
  Peer::Write(area, SdaiString("abc"));  // 9 bytes: data end 45
  Peer::Tass(area);
  const ZemSdaiRollHeader& header = Peer::Header(area);
  // The data end 45 is rounded up to 48, where the two entries start; the free slot just below
  // them is at 32. The size shrinks to 48 + 32 = 80.
  EXPECT_EQ(header.tableMark, 48 - 16);
  EXPECT_EQ(area.Size(), 48 + 2 * 16);
  EXPECT_EQ(area.Nbr_Instances(), 2);
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  EXPECT_EQ(Bytes(block + 45, block + 48), Bytes(3, 0)) << "the gap is zeroed";
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 16, false), 11);
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 32, false), 12);
  // A later write grows the compacted block again; the table moves along.
  Peer::Write(area, 9);
  EXPECT_EQ(area.Broken(), 0);
  // After compaction the mark 32 lies below the data end 45, so there is no free room at all. The
  // next write has to grow the block and bring back the reserve of 100 bytes.
  EXPECT_GE(Peer::Header(area).tableMark - Peer::Header(area).dataEnd, 100);
  // Growth may move the block, so the pointer taken before the write must not be used again.
  block = static_cast<const std::uint8_t*>(area.Beginning());
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 16, false), 11);
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 32, false), 12);
}

TEST_F(RollAreaBuffer, VeryDangerousBreaksTheArea) {
  ZemSdaiRollArea area;
  area.VeryDangerous();
  EXPECT_EQ(area.Broken(), 1);
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{kRollFailed, RollRaise(38, "Transfer NT-UNIX Not Authorized")}));
  Peer::Write(area, 3);
  EXPECT_EQ(Peer::Header(area).dataEnd, 36) << "every write is skipped";
  // Growth is refused as well, and neither the write nor this call adds a raise once the area is
  // broken.
  EXPECT_EQ(Peer::MoreMoreMore(area, 10), 1);
  EXPECT_TRUE(TakeRaises().empty());
}

TEST_F(RollAreaBuffer, BrokenAreaStaysBroken) {
  ZemSdaiRollArea area;
  Peer::I_Broke_It(area);
  // Breaking the area directly raises the general message alone, with no reason after it.
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{kRollFailed});
  Peer::Tass(area);
  EXPECT_EQ(area.Size(), 100000) << "a broken area is not compacted";
  Peer::Write(area, SdaiString("x"));
  EXPECT_EQ(area.Broken(), 1);
  EXPECT_EQ(Peer::Header(area).dataEnd, 36);
}

TEST_F(RollAreaBuffer, DoNotDeallocateHandsTheBlockToTheCaller) {
  void* block = nullptr;
  {
    ZemSdaiRollArea area;
    Peer::Write(area, 77);
    area.DoNotDeallocate();
    // The address has to be taken while the area still exists; afterwards nothing else leads to
    // the block.
    block = area.Beginning();
  }
  // The area is gone; the block is still there, with what was written.
  EXPECT_EQ(static_cast<std::uint8_t*>(block)[36], 23);
  EXPECT_EQ(static_cast<std::uint8_t*>(block)[37], 77);
  // After DoNotDeallocate the destructor leaves the block alone, so the caller must release it,
  // and with std::free.
  std::free(block);
}

TEST_F(RollAreaBuffer, InvertReversesTheBytesOfNumbers) {
  int word = 0x01020304;
  Peer::Invert(word);
  EXPECT_EQ(word, 0x04030201);
  double real = 1.5;
  // Reversing twice gives back the original bits, hence 1.5 again.
  Peer::Invert(real);
  Peer::Invert(real);
  EXPECT_EQ(real, 1.5);
  double reversed = 1.0;
  Peer::Invert(reversed);
  // The bits of 1.0 are 0x3FF0000000000000, so reversed they end in F0 3F. The comparison is made
  // on the bits because the reversed pattern is just a tiny subnormal number.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(reversed), 0x000000000000F03Full);
  ZemSdaiRollArea area;
  EXPECT_EQ(Peer::RollCheck(area), 1);
  EXPECT_EQ(Peer::HostByteOrder(), 1);
}

// ---- received bytes

ZemTestHeader ValidHeader() {
  ZemTestHeader header;
  // Two table entries directly after the header, with no data between: 68 bytes. With the mark at
  // 20 the entry count comes out as (68 - 20) / 16 - 1 = 2.
  header.areaSize = 36 + 16 * 2;
  header.savedInstanceCount = 9;
  header.dataEnd = 36;
  header.tableMark = 36 - 16;
  return header;
}

// The header and room for two table entries.
Bytes Received(const ZemTestHeader& header, bool bigEndian) {
  Bytes block = HeaderBytes(header, bigEndian);
  block.resize(36 + 32, 0);
  return block;
}

TEST_F(RollAreaBuffer, ReceivedBytesAreReadyForReading) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "written big-endian" : "written little-endian");
    ZemTestHeader header = ValidHeader();
    header.byteOrder = bigEndian ? 0 : 1;
    Bytes block = Received(header, bigEndian);
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
    EXPECT_EQ(area.Broken(), 0);
    EXPECT_EQ(area.Size(), 68);
    EXPECT_EQ(area.Nbr_Instances(), 2);
    // The bytes are read in place, not copied, so the block must outlive the area.
    EXPECT_EQ(area.Beginning(), block.data());
    EXPECT_EQ(Peer::Sealed(area), 1);
    EXPECT_EQ(Peer::ReadPosition(area), 36);
    const ZemSdaiRollHeader& copy = Peer::Header(area);
    // The header numbers come out in host order whichever way they were written, while byteOrder
    // still tells how the block itself is laid out.
    EXPECT_EQ(copy.byteOrder, bigEndian ? 0 : 1);
    EXPECT_EQ(copy.formatVersion, 3);
    EXPECT_EQ(copy.savedInstanceCount, 9);
    EXPECT_EQ(copy.tableMark, 20);
    EXPECT_TRUE(TakeRaises().empty());
    // The one-argument form reads the same header.
    ZemSdaiRollArea trusting(block.data());
    EXPECT_EQ(trusting.Broken(), 0);
    EXPECT_EQ(trusting.Size(), 68);
  }
}

TEST_F(RollAreaBuffer, FormatVersion1HasNoSavedInstanceCount) {
  ZemTestHeader header = ValidHeader();
  header.formatVersion = 1;
  Bytes block = Received(header, false);
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
  EXPECT_EQ(area.Broken(), 0);
  // ValidHeader sets the count to 9, yet for version 1 the area reports 0.
  EXPECT_EQ(Peer::Header(area).savedInstanceCount, 0);
}

TEST_F(RollAreaBuffer, ReceivedBytesRefusals) {
  const std::string corrupted = "Cannot read model from corrupted/invalid data";
  const std::string future = "Cannot read model: saved format belongs to a future version";
  struct Case {
    const char* name;
    void (*edit)(ZemTestHeader& header);
    std::string message;
  };
  // Each edit spoils one aspect of the valid header with size 68 and mark 20. Raising the mark by
  // 40 gives 60, which leaves 8 bytes for a table that needs at least 16. Version 0 gets the same
  // message as version 5.
  const Case cases[] = {
      {"magic", nullptr, corrupted},
      {"format version 5", [](ZemTestHeader& h) { h.formatVersion = 5; }, future},
      {"format version 0", [](ZemTestHeader& h) { h.formatVersion = 0; }, future},
      {"area size below the table mark", [](ZemTestHeader& h) { h.tableMark = h.areaSize + 4; }, corrupted},
      {"area size below 36", [](ZemTestHeader& h) { h.areaSize = 35, h.tableMark = 19; }, corrupted},
      {"negative area size", [](ZemTestHeader& h) { h.areaSize = -8, h.tableMark = -100; }, corrupted},
      {"table within the header", [](ZemTestHeader& h) { h.tableMark = 19; }, corrupted},
      {"table mark above the last entry (negative entry count)", [](ZemTestHeader& h) { h.tableMark += 40; },
       corrupted},
      {"area size beyond the bytes received", [](ZemTestHeader& h) { h.areaSize += 1; }, corrupted},
      {"invalid when saved", [](ZemTestHeader& h) { h.invalid = 1; },
       "Cannot read model from data : data were invalid when saved "},
  };
  for (const Case& c : cases) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (bigEndian ? ", big-endian" : ", little-endian"));
      ZemTestHeader header = ValidHeader();
      header.byteOrder = bigEndian ? 0 : 1;
      if (c.edit != nullptr) c.edit(header);
      Bytes block = Received(header, bigEndian);
      // The case without an edit spoils the bytes themselves, in the part at the start of the
      // header that is compared as the magic.
      if (c.edit == nullptr) block[3] = 'X';
      const Bytes before = block;
      ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
      EXPECT_EQ(area.Broken(), 1);
      // A refusal of received bytes raises just one message, with id 27, and not the general "Roll
      // failed." before it.
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(27, c.message)});
      Peer::Write(area, 1);
      EXPECT_EQ(block, before) << "refused bytes are never written";
      int read = 5;
      Peer::Read(area, read);
      EXPECT_EQ(read, 5) << "nothing is read from refused bytes";
      // Empties the log, so that the next round sees only the raises of its own constructor.
      TakeRaises();
    }
  }
}

TEST_F(RollAreaBuffer, FewerBytesThanAHeaderAreRefused) {
  Bytes block = Received(ValidHeader(), false);
  for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{35}}) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    // The copy holds exactly the bytes announced, so a memory checker can catch a header read that
    // runs past them.
    Bytes received(block.begin(), block.begin() + static_cast<long>(length));
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, received.data(), received.size());
    EXPECT_EQ(area.Broken(), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(27, "Cannot read model from corrupted/invalid data")});
  }
  // A null pointer breaks the area instead of being read.
  ZemSdaiRollArea none(nullptr);
  EXPECT_EQ(none.Broken(), 1);
  EXPECT_EQ(none.Size(), 0);
  TakeRaises();
}

TEST_F(RollAreaBuffer, ReceivedBytesAreNeverWritten) {
  Bytes block = Received(ValidHeader(), false);
  const Bytes before = block;
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
  Peer::Write(area, SdaiString("no"));
  EXPECT_EQ(Peer::MoreMoreMore(area, 0), 1);
  Peer::Tass(area);
  EXPECT_EQ(block, before);
  // Unlike a full caller's block, received bytes are not broken by a refused write: write, growth
  // and compaction do nothing, raise nothing, and the area stays readable.
  EXPECT_EQ(area.Broken(), 0);
  EXPECT_TRUE(TakeRaises().empty());
}

// ---- memory kept between roll areas

class RollAreaKeptMemory : public RollAreaBuffer {
 protected:
  void SetUp() override {
    RollAreaBuffer::SetUp();
    ZemSdaiRollArea::ReleaseKeptMemory();
    base_ = static_cast<std::int64_t>(ZemSdaiRollKept::KeptBytes());
  }
  void TearDown() override { ZemSdaiRollArea::ReleaseKeptMemory(); }
  // The bytes this thread keeps.
  std::int64_t Kept() const { return static_cast<std::int64_t>(ZemSdaiRollKept::KeptBytes()) - base_; }

 private:
  std::int64_t base_ = 0;
};

TEST_F(RollAreaKeptMemory, ARollAreasBlockServesTheThreadsNextOneUntilReleased) {
  const void* block = nullptr;
  {
    ZemSdaiRollArea area;
    Peer::Write(area, 77);
    block = area.Beginning();
  }
  EXPECT_EQ(Kept(), 100000);
  void* handedOver = nullptr;
  {
    ZemSdaiRollArea next;
    EXPECT_EQ(next.Beginning(), block);
    EXPECT_EQ(next.Size(), 100000);
    EXPECT_EQ(Peer::Header(next).dataEnd, 36);
    EXPECT_EQ(Kept(), 0) << "taken by the new roll area";
    next.DoNotDeallocate();
    handedOver = next.Beginning();
  }
  EXPECT_EQ(Kept(), 0) << "a block handed to the caller is not kept";
  std::free(handedOver);
  { ZemSdaiRollArea area; }
  EXPECT_EQ(Kept(), 100000);
  ZemSdaiRollArea::ReleaseKeptMemory();
  EXPECT_EQ(Kept(), 0);
}

TEST_F(RollAreaKeptMemory, SealingShrinksAGrownBlockToTheAreaSizeBeforeItIsKept) {
  const Bytes payload(150000, 7);
  for (const int growth : {300000, 4 << 20}) {
    SCOPED_TRACE(testing::Message() << "grown by " << growth);
    ZemSdaiRollArea::ReleaseKeptMemory();
    int grown = 0;
    int sealed = 0;
    {
      ZemSdaiRollArea area;
      ASSERT_EQ(Peer::MoreMoreMore(area, growth), 0);
      grown = area.Size();
      Peer::Write(area, SdaiBinary(payload.data(), static_cast<int>(payload.size())));
      Peer::Tass(area);
      sealed = area.Size();
      EXPECT_EQ(area.Broken(), 0);
    }
    EXPECT_LT(sealed, grown);
    EXPECT_EQ(Kept(), sealed);
  }
}

TEST_F(RollAreaKeptMemory, ABlockOfMoreThan128MiBIsFreed) {
  {
    ZemSdaiRollArea area;
    ASSERT_EQ(Peer::MoreMoreMore(area, 129 << 20), 0);
    EXPECT_GT(area.Size(), 128 << 20);
  }
  EXPECT_EQ(Kept(), 0);
}

}  // namespace
