// Generated models of the fixture schema, which hold what real files rarely do (references in cycles and to
// themselves, sparse arrays, nested aggregates of every kind, bags of nested selects, non-ASCII text, binaries of
// every length, reals of any bit pattern), written and read back deep-equal once made exchangeable, and written
// again to the same text.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ZemSdaiExchange.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "exchange_rewrite.h"

namespace {

// Selects hold plain values with the name of their defined type, as exchange files write them; null aggregates,
// which the format cannot tell from empty ones, are left out.
ZemRandomModelOptions ExchangeOptions() {
  ZemRandomModelOptions options;
  options.sparseArrayHoles = true;
  options.namedPlainSelectValues = true;
  options.nullAggregates = false;
  return options;
}

// What an exchange file can tell of a value. It cannot hold infinities and NaNs, which the generator draws: they
// become 0.5. And it names only the type at the end of a path through nested selects, which the reader takes along
// the shortest path: the generator may take a longer one (any_item holds colours directly and through shade).
SdaiPrimitiveH Exchangeable(const SdaiPrimitiveH& value) {
  if (value.UnderlyingTypeCode() == sdaiREAL) return std::isfinite(static_cast<double>(value)) ? value : SdaiPrimitiveH(0.5);
  if (value.UnderlyingTypeCode() != sdaiSELECT) return value;
  const SdaiSelectH& select = value;
  SdaiPrimitiveH held = Exchangeable(select.getValue());
  SdaiString typeName = select.UnderlyingTypeName();
  if (held.UnderlyingTypeCode() == sdaiSELECT && select.Type() != nullptr) {
    const SdaiSelectH& nested = held;
    for (const SdaiNamedType* choice : select.Type()->Selections()) {
      if (nested.getValue().UnderlyingTypeCode() != sdaiSELECT &&
          choice->Name().View() == nested.UnderlyingTypeName().View()) {
        typeName = nested.UnderlyingTypeName();
        const SdaiPrimitiveH inner = nested.getValue();
        held = inner;
        break;
      }
    }
  }
  SdaiSelectH copy(select.Type());
  copy.set(held, typeName);
  return copy;
}

TEST(FixtureModels, WrittenAndReadBackDeepEqual) {
  ASSERT_TRUE(BuildFixture().Complete());
  for (const std::uint32_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE(seed);
    ZemScopedModel original;
    ASSERT_NE(original.get(), nullptr);
    ASSERT_TRUE(FillRandomModel(original.get(), seed, 600, ExchangeOptions()));
    ZemExchangeTest::RewriteValues(*original, Exchangeable);
    std::string text;
    ZemExchangeReport report;
    ASSERT_TRUE(ZemWriteExchangeText(*original, ZemExchangeHeader{}, text, report)) << report.ErrorText();

    ZemExchangeReadResult read;
    SdaiModel* copy = ZemReadExchangeText(text, "fixture.stp", *original.Repo(), "fixture_copy", read);
    ASSERT_NE(copy, nullptr) << read.report.ErrorText();
    EXPECT_TRUE(read.report.warnings.empty()) << read.report.warnings.front().Text();
    EXPECT_EQ(read.instanceCount, 600u);
    EXPECT_TRUE(ModelsEqual(*original, *copy));
    std::string again;
    ASSERT_TRUE(ZemWriteExchangeText(*copy, read.header, again, report)) << report.ErrorText();
    EXPECT_TRUE(again == text) << "the second writing differs from the first";
    original.Repo()->DeleteModel(copy);
  }
}

}  // namespace
