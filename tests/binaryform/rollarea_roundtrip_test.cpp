// Whole models rolled and restored: random models of the fixture schema, in both byte orders, and rolled again.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemSdaiRollKept.h"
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

// A caller's block of every size around what the model needs: the roll fits, with the bytes of a growable block, or
// breaks the roll area for want of room; no record is cut short or written past the reserve.
TEST(RollAreaCallersBlock, OfAnySizeHoldsTheSameBytesOrBreaks) {
  ASSERT_TRUE(BuildFixture().Complete());
  for (const RoundTripCase c : {RoundTripCase{1, 7}, RoundTripCase{2, 40}, RoundTripCase{3, 300}}) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    ZemScopedModel original;
    ASSERT_TRUE(FillRandomModel(original.get(), c.seed, c.instances, ZemRandomModelOptions{}));
    const ZemTestBytes bytes = RollModel(original.get());
    ASSERT_FALSE(bytes.empty());
    std::vector<SdaiAppInstance*> instances;
    for (const SdaiEntityExtents* extent : original->Contents()->Extents()) {
      for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
    }
    std::sort(instances.begin(), instances.end(),
              [](const SdaiAppInstance* a, const SdaiAppInstance* b) { return a->InstanceName() < b->InstanceName(); });

    const int needed = static_cast<int>(bytes.size());
    int fitted = 0;
    for (int size = needed - 400; size <= needed + 400; ++size) {
      SCOPED_TRACE(testing::Message() << "block of " << size << " bytes for " << needed);
      std::vector<std::uint8_t> block(static_cast<std::size_t>(size) + 64, 0xA5);
      ZemSdaiRollArea area(block.data(), size);
      bool registered = true;
      for (SdaiAppInstance* instance : instances) registered = registered && area.PutInstance(instance) == 0;
      const int rolled = registered ? area.SdaiToBytes(original.get()) : 1;
      const std::vector<ZemTestRaise> raised = TakeRaises();
      if (rolled == 0) {
        ++fitted;
        EXPECT_EQ(ZemTestBytes(block.data(), block.data() + area.Size()), bytes);
        EXPECT_TRUE(raised.empty());
      } else {
        EXPECT_EQ(area.Broken(), 1);
        EXPECT_FALSE(raised.empty());
      }
      EXPECT_EQ(ZemTestBytes(block.begin() + size, block.end()), ZemTestBytes(64, 0xA5)) << "nothing past the block";
    }
    EXPECT_GT(fitted, 0);
    EXPECT_LT(fitted, 801) << "the smallest blocks are too small";
  }
}

// The whole header of a rolled empty model in each format version: the header part (schema name ZEM_FIXTURE, version,
// release, UUID) ends at 85, the table follows at 88, empty.
// A thread keeps the block and the instance lookup of its last roll for the next one: rolls on them give the bytes
// of fresh ones, whatever an earlier and larger model left in them, and the thread's end frees them.
TEST(RollAreaKeptModelMemory, RollsOnKeptMemoryGiveTheSameBytesAndTheThreadsEndFreesIt) {
  ASSERT_TRUE(BuildFixture().Complete());
  ZemScopedModel large;
  ZemScopedModel small;
  ASSERT_TRUE(FillRandomModel(large.get(), 11, 6000));
  ASSERT_TRUE(FillRandomModel(small.get(), 12, 300));
  ZemSdaiRollArea::ReleaseKeptMemory();
  const ZemTestBytes smallFresh = RollModel(small.get());
  ZemSdaiRollArea::ReleaseKeptMemory();
  const ZemTestBytes largeFresh = RollModel(large.get());
  ASSERT_FALSE(smallFresh.empty());
  ASSERT_FALSE(largeFresh.empty());
  ZemSdaiRollArea::ReleaseKeptMemory();

  const std::size_t before = ZemSdaiRollKept::KeptBytes();
  std::size_t keptByTheThread = 0;
  ZemTestBytes largeAgain;
  ZemTestBytes smallAfterLarge;
  std::thread([&] {
    largeAgain = RollModel(large.get());
    smallAfterLarge = RollModel(small.get());
    keptByTheThread = ZemSdaiRollKept::KeptBytes() - before;
  }).join();
  // At least the lookup of the large model: a slot by name and an entry, 4 and 8 bytes, for each of its instances.
  EXPECT_GE(keptByTheThread, std::size_t{6000} * 12) << "the lookup of the last large roll";
  EXPECT_EQ(ZemSdaiRollKept::KeptBytes(), before);
  EXPECT_EQ(largeAgain, largeFresh);
  EXPECT_EQ(smallAfterLarge, smallFresh);
  EXPECT_TRUE(TakeRaises().empty());
}

// A thread's next roll area takes its size from the last one it sealed, by the instances of each: once its first
// instance is registered, a model like the last one has the room it needs, with its table, without growing again.
// Forgotten when the kept memory is released; the expectation stays within the largest block.
TEST(RollAreaKeptModelMemory, TheNextRollIsSizedByTheLastOneSealed) {
  ASSERT_TRUE(BuildFixture().Complete());
  ZemScopedModel model;
  ASSERT_TRUE(FillRandomModel(model.get(), 21, 3000));
  ZemSdaiRollArea::ReleaseKeptMemory();
  const ZemTestBytes bytes = RollModel(model.get());
  ASSERT_FALSE(bytes.empty());
  const auto count = static_cast<std::int64_t>(model->Contents()->InstanceTotal());
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Rounded up, by less than a byte per 256 instances.
  for (const std::int64_t times : {1, 2}) {
    const std::int64_t expected = ZemSdaiRollKept::ExpectedAreaSize(times * count);
    EXPECT_GE(expected, times * size);
    EXPECT_LE(expected, times * size + times * count / 256 + 1);
  }

  std::vector<SdaiAppInstance*> instances;
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
  }
  std::sort(instances.begin(), instances.end(),
            [](const SdaiAppInstance* a, const SdaiAppInstance* b) { return a->InstanceName() < b->InstanceName(); });
  {
    ZemSdaiRollArea area;
    ASSERT_EQ(area.PutInstance(instances.front()), 0);
    const int sized = area.Size();
    EXPECT_GE(sized, size + 100) << "the last area's size and the reserve";
    for (SdaiAppInstance* instance : instances) ASSERT_EQ(area.PutInstance(instance), 0);
    EXPECT_EQ(area.Size(), sized) << "the table found its room";
    ASSERT_EQ(area.SdaiToBytes(model.get()), 0);
    const auto* begin = static_cast<const std::uint8_t*>(area.Beginning());
    EXPECT_EQ(ZemTestBytes(begin, begin + area.Size()), bytes);
  }

  ZemSdaiRollArea::ReleaseKeptMemory();
  EXPECT_EQ(ZemSdaiRollKept::ExpectedAreaSize(count), 0);
  ZemSdaiRollKept::NoteSealed(ZemSdaiRollFormat::kLargestBlock, 1);
  EXPECT_EQ(ZemSdaiRollKept::ExpectedAreaSize(std::int64_t{1} << 40), ZemSdaiRollFormat::kLargestBlock);
  ZemSdaiRollArea::ReleaseKeptMemory();
  EXPECT_TRUE(TakeRaises().empty());
}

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

// ---- nesting as deep as the readers take

// A schema of its own for each depth: ENTITY holder; deep : LIST OF ... LIST OF INTEGER (`levels` lists);
// after : INTEGER; END_ENTITY;
SdaiSchema* DeepListsSchema(int levels) {
  const std::string name = "ZEM_DEEP_LISTS_" + std::to_string(levels);
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* existing = dictionary->GetSchemaDefinition(name.c_str())) return existing;
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create(name.c_str()));
  SDMDicoBuild build(schema.get());
  SdaiEntity* holder = build.CreateEntity(schema.get(), "holder", nullptr);
  SdaiAbstractType* type = build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0);
  for (int level = 0; level < levels; ++level) type = build.CreateVarSizeAggrType(type, 1, 0, 0, -1);
  build.CreateAttr(holder, "deep", type, 0);
  build.CreateAttr(holder, "after", build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0), 0);
  if (build.MakeSchemaReady(schema.get()) != 0) return nullptr;
  ZemSdaiDictionaryUnlock unlock;
  if (dictionary->Add(schema.get()) != 0) return nullptr;
  return schema.release();
}

// A model of one holder whose `deep` lists nest `levels` deep, each holding the next, the innermost holding 7 when
// `innermostHolds` (else nothing), and whose `after` is 11; the holder, or null when it could not be filled.
SdaiAppInstance* FillDeepLists(SdaiModel* model, int levels, bool innermostHolds) {
  SdaiEntity* holder = model->Underlying_schema()->EntityDefinition("holder");
  SdaiAppInstance* instance = holder->CreateEntityInstance(model);
  SdaiAggrInstance* aggregate = instance->CreateAggrAttr(holder->FindAttr("deep"));
  for (int level = 1; level < levels && aggregate != nullptr; ++level) {
    aggregate = static_cast<ZemSdaiValueAggr*>(aggregate)->AddNestedAggr();
  }
  if (aggregate == nullptr || (innermostHolds && aggregate->AddMember(SdaiPrimitiveH(7), 0) != 0)) return nullptr;
  return instance->PutAttr(holder->FindAttr("after"), SdaiPrimitiveH(11)) == 0 ? instance : nullptr;
}

// The writer holds the readers' bound: lists with members 64 deep roll, restore and are passed over by a
// single-attribute read; 65 deep break the roll, with a message naming the bound. An empty list one level further
// down is read back, so it rolls too.
TEST(RollAreaNesting, AggregatesRollAsDeepAsTheReadersTakeThemAndNoDeeper) {
  struct Case {
    int levels;
    bool innermostHolds;
    bool rolls;
  };
  for (const Case c : {Case{64, true, true}, Case{65, false, true}, Case{65, true, false}, Case{80, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.levels << " levels, innermost " << (c.innermostHolds ? "holding" : "empty"));
    SdaiSchema* schema = DeepListsSchema(c.levels);
    ASSERT_NE(schema, nullptr);
    ZemScopedModel original(schema->Name().View().data());
    ASSERT_NE(original.get(), nullptr);
    SdaiAppInstance* holder = FillDeepLists(original.get(), c.levels, c.innermostHolds);
    ASSERT_NE(holder, nullptr);
    ZemSdaiClearRaiseLog();

    ZemSdaiRollArea area;
    ASSERT_EQ(area.PutInstance(holder), 0);
    const int result = area.SdaiToBytes(original.get());
    const auto* begin = static_cast<const std::uint8_t*>(area.Beginning());
    const ZemTestBytes bytes(begin, begin + area.Size());
    if (!c.rolls) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(area.Broken(), 1);
      EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{
                                  RollRaise(38, "Roll failed. "),
                                  RollRaise(21, "Roll does not support aggregates nested more than 64 deep ")}));
      ZemScopedModel restored(schema->Name().View().data());
      EXPECT_EQ(RestoreModel(bytes, restored.get()), 1) << "the block is marked invalid";
      TakeRaises();
      continue;
    }
    ASSERT_EQ(result, 0) << testing::PrintToString(TakeRaises());
    ZemScopedModel restored(schema->Name().View().data());
    ASSERT_EQ(RestoreModel(bytes, restored.get()), 0) << testing::PrintToString(TakeRaises());
    EXPECT_TRUE(ModelsEqual(*original, *restored));
    ZemTestBytes copy = bytes;
    ZemSdaiRollArea reading(kZemSdaiReceivedBytes, copy.data(), copy.size());
    SdaiAttr* after = schema->EntityDefinition("holder")->FindAttr("after");
    const SdaiPrimitiveH read = reading.ReadOneAttr(1, after);
    EXPECT_EQ(read.UnderlyingTypeCode(), sdaiINTEGER);
    EXPECT_EQ(static_cast<int>(read), 11);
    EXPECT_TRUE(TakeRaises().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(RandomModels, RollAreaRoundTrip,
                         ::testing::Values(RoundTripCase{1, 7}, RoundTripCase{2, 40}, RoundTripCase{3, 300},
                                           RoundTripCase{4, 2000}, RoundTripCase{5, 12000}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& c) {
                           return "Seed" + std::to_string(c.param.seed) + "With" + std::to_string(c.param.instances);
                         });

}  // namespace
