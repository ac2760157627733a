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

INSTANTIATE_TEST_SUITE_P(RandomModels, RollAreaRoundTrip,
                         ::testing::Values(RoundTripCase{1, 7}, RoundTripCase{2, 40}, RoundTripCase{3, 300},
                                           RoundTripCase{4, 2000}, RoundTripCase{5, 12000}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& c) {
                           return "Seed" + std::to_string(c.param.seed) + "With" + std::to_string(c.param.instances);
                         });

}  // namespace
