// Whole models rolled and restored: random models of the fixture schema, in both byte orders, and rolled again.

#include <gtest/gtest.h>

#include <string>

#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "rollarea_models.h"
#include "rollarea_peer.h"

namespace {

struct RoundTripCase {
  std::uint32_t seed;
  int instances;
};

class RollAreaRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildFixture().Complete());
    ZemSdaiClearRaiseLog();
  }
};

TEST_P(RollAreaRoundTrip, RestoresAnEqualModelInEitherByteOrderAndRollsItToTheSameBytes) {
  const RoundTripCase c = GetParam();
  ZemScopedModel original;
  ZemRandomModelOptions options;
  ASSERT_TRUE(FillRandomModel(original.get(), c.seed, c.instances, options));
  const ZemTestBytes bytes = RollModel(original.get());
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(TakeRaises().empty());

  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0) << testing::PrintToString(TakeRaises());
  EXPECT_TRUE(ModelsEqual(*original, *restored));
  EXPECT_EQ(restored->Contents()->GetInstanceCount(), original->Contents()->GetInstanceCount());
  EXPECT_EQ(restored->Uuid(), original->Uuid());
  EXPECT_EQ(RollModel(restored.get()), bytes) << "the restored model rolls to the same bytes";

  const ZemTestBytes other = OtherByteOrder(bytes, *original->Underlying_schema());
  ASSERT_NE(other, bytes);
  ZemScopedModel fromOther;
  ASSERT_EQ(RestoreModel(other, fromOther.get()), 0) << testing::PrintToString(TakeRaises());
  EXPECT_TRUE(ModelsEqual(*original, *fromOther));
  EXPECT_EQ(OtherByteOrder(other, *original->Underlying_schema()), bytes) << "the conversion is its own inverse";
  EXPECT_TRUE(TakeRaises().empty());
}

TEST_P(RollAreaRoundTrip, WithTypedSelectValuesKeepsTheTypeOfEveryPlainSelectValue) {
  const RoundTripCase c = GetParam();
  ZemScopedModel original;
  ZemRandomModelOptions options;
  options.namedPlainSelectValues = true;
  ASSERT_TRUE(FillRandomModel(original.get(), c.seed, c.instances, options));

  const ZemTestBytes base = RollModel(original.get());
  ZemScopedModel untyped;
  ASSERT_EQ(RestoreModel(base, untyped.get()), 0) << testing::PrintToString(TakeRaises());
  EXPECT_FALSE(ModelsEqual(*original, *untyped)) << "the base format loses the types of plain select values";

  const ZemTestBytes typed = RollModel(original.get(), true);
  ASSERT_FALSE(typed.empty());
  EXPECT_GT(typed.size(), base.size());
  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(typed, restored.get()), 0) << testing::PrintToString(TakeRaises());
  EXPECT_TRUE(ModelsEqual(*original, *restored));
  EXPECT_EQ(RollModel(restored.get(), true), typed) << "the restored model rolls to the same bytes";

  const ZemTestBytes other = OtherByteOrder(typed, *original->Underlying_schema());
  ZemScopedModel fromOther;
  ASSERT_EQ(RestoreModel(other, fromOther.get()), 0) << testing::PrintToString(TakeRaises());
  EXPECT_TRUE(ModelsEqual(*original, *fromOther));
  EXPECT_TRUE(TakeRaises().empty());
}

// A model without select values of defined types rolls with the option to the same bytes as without it, but for the
// format version.
TEST_P(RollAreaRoundTrip, WithTypedSelectValuesAndNoneToTypeDiffersOnlyInTheFormatVersion) {
  const RoundTripCase c = GetParam();
  ZemScopedModel original;
  ASSERT_TRUE(FillRandomModel(original.get(), c.seed, c.instances, ZemRandomModelOptions{}));
  ZemTestBytes typed = RollModel(original.get(), true);
  const ZemTestBytes base = RollModel(original.get());
  ASSERT_EQ(typed.size(), base.size());
  EXPECT_EQ(typed[8], 4);
  typed[8] = 3;
  EXPECT_EQ(typed, base);
}

// The whole header of a rolled empty model in each format version: the header part (schema name ZEM_FIXTURE, version,
// release, UUID) ends at 85, the table follows at 88, empty.
TEST(RollAreaHeaderBytes, FormatVersion3WithoutTypedSelectValuesAnd4WithThem) {
  ASSERT_TRUE(BuildFixture().Complete());
  ZemScopedModel empty;
  for (const int version : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "format version " << version);
    const ZemTestBytes bytes = RollModel(empty.get(), version == 4);
    ASSERT_EQ(bytes.size(), 88u);
    const ZemTestBytes header(bytes.begin(), bytes.begin() + 36);
    const auto v = static_cast<std::uint8_t>(version);
    EXPECT_EQ(header, (ZemTestBytes{'S', 'D', 'A', 'I', 1, 0, 0, 0, v, 0, 0, 0, 88, 0, 0, 0, 0, 0, 0, 0,
                                    85, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(RandomModels, RollAreaRoundTrip,
                         ::testing::Values(RoundTripCase{1, 7}, RoundTripCase{2, 40}, RoundTripCase{3, 300},
                                           RoundTripCase{4, 2000}, RoundTripCase{5, 12000}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& c) {
                           return "Seed" + std::to_string(c.param.seed) + "With" + std::to_string(c.param.instances);
                         });

}  // namespace
