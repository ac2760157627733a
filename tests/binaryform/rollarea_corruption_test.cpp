// Damaged roll areas: every single-byte change and every truncation of a small rolled model either restores or
// fails with a raised message; none reads outside its block (the blocks are vectors of exactly their size, so
// AddressSanitizer reports any read beyond them).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "rollarea_models.h"
#include "rollarea_peer.h"

namespace {

class RollAreaCorruption : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildFixture().Complete());
    source_ = std::make_unique<ZemScopedModel>();
    // One instance of each concrete entity: every kind of value, references, selects and nested aggregates.
    ASSERT_TRUE(FillRandomModel(source_->get(), 2, static_cast<int>(BuildFixture().ConcreteEntities().size())));
    bytes_ = RollModel(source_->get());
    ASSERT_FALSE(bytes_.empty());
    ZemSdaiClearRaiseLog();
  }

  // Restores `block` (exactly `length` bytes are given to the reader); true when it restored, or failed with a
  // message of the roll area.
  static ::testing::AssertionResult RestoresOrRaises(ZemTestBytes block) {
    ZemScopedModel restored;
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, block.data(), block.size());
    const int result = area.Broken() != 0 ? 1 : area.BytesToSdai(restored.get(), nullptr);
    bool raised = false;
    for (const ZemTestRaise& raise : TakeRaises()) raised = raised || raise.module == kRollModule;
    if (result == 0 || raised) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed without a message";
  }

  std::unique_ptr<ZemScopedModel> source_;
  ZemTestBytes bytes_;
};

TEST_F(RollAreaCorruption, EverySingleByteChangeRestoresOrRaises) {
  int failures = 0;
  for (std::size_t at = 0; at < bytes_.size(); ++at) {
    const std::uint8_t original = bytes_[at];
    // Bit flips, the extremes, and the tags that steer the readers.
    for (std::uint8_t value : {static_cast<std::uint8_t>(original ^ 0x01), static_cast<std::uint8_t>(original ^ 0x80),
                               std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}, std::uint8_t{25},
                               std::uint8_t{28}, std::uint8_t{34}, std::uint8_t{35}, std::uint8_t{36}}) {
      if (value == original) continue;
      ZemTestBytes changed = bytes_;
      changed[at] = value;
      const ::testing::AssertionResult result = RestoresOrRaises(std::move(changed));
      if (!result) {
        ADD_FAILURE() << "byte " << at << " set to " << int{value} << ": " << result.message();
        if (++failures > 10) return;
      }
    }
  }
}

// The reader is told how many bytes arrived: a block cut short is refused before anything is read.
TEST_F(RollAreaCorruption, EveryTruncationIsRefused) {
  for (std::size_t kept = 0; kept < bytes_.size(); ++kept) {
    ZemTestBytes cut(bytes_.begin(), bytes_.begin() + static_cast<long>(kept));
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, cut.data(), cut.size());
    ASSERT_EQ(area.Broken(), 1) << kept << " bytes kept";
    ASSERT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(27, "Cannot read model from corrupted/invalid data")});
  }
}

// The data cut short behind a consistent header and a whole table: records that lie beyond the cut, or run past it,
// fail on reading.
TEST_F(RollAreaCorruption, EveryTruncationOfTheDataRestoresOrRaises) {
  const std::int32_t tableMark = ZemSdaiRollFormat::LoadNumber(bytes_.data() + 24, false);
  const std::int32_t dataEnd = ZemSdaiRollFormat::LoadNumber(bytes_.data() + 20, false);
  const ZemTestBytes table(bytes_.begin() + tableMark + 16, bytes_.end());
  for (std::int32_t end = 36; end < dataEnd; ++end) {
    SCOPED_TRACE(testing::Message() << "data cut at " << end);
    ZemTestBytes cut(bytes_.begin(), bytes_.begin() + end);
    cut.insert(cut.end(), table.begin(), table.end());
    ZemSdaiRollFormat::StoreNumber(cut.data() + 12, static_cast<std::int32_t>(cut.size()));
    ZemSdaiRollFormat::StoreNumber(cut.data() + 20, end);
    ZemSdaiRollFormat::StoreNumber(cut.data() + 24, end - 16);
    ASSERT_TRUE(RestoresOrRaises(std::move(cut)));
  }
}

// A table whose entries all carry one key (a damaged or hostile block): only the first entry of a key is indexed, so
// building the index stays linear in the table instead of walking every earlier duplicate for each new one.
TEST_F(RollAreaCorruption, ATableOfOneRepeatedKeyRestoresOrRaises) {
  constexpr int kEntries = 100000;
  const std::int32_t areaSize = ZemSdaiRollFormat::LoadNumber(bytes_.data() + 12, false);
  const std::int32_t tableMark = ZemSdaiRollFormat::LoadNumber(bytes_.data() + 24, false);
  std::array<std::uint8_t, 16> entry{};
  std::copy_n(bytes_.begin() + (areaSize - 16), entry.size(), entry.begin());
  // Key 3 on every entry: not the entry's own number, so the index is a hash table.
  ZemSdaiRollFormat::StoreNumber(entry.data(), 3);
  ZemTestBytes block(bytes_.begin(), bytes_.begin() + tableMark + 16);
  for (int k = 0; k < kEntries; ++k) block.insert(block.end(), entry.begin(), entry.end());
  ZemSdaiRollFormat::StoreNumber(block.data() + 12, static_cast<std::int32_t>(block.size()));
  ASSERT_TRUE(RestoresOrRaises(std::move(block)));
}

}  // namespace
