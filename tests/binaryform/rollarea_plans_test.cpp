// The record plans of roll areas: shared by every roll area of a schema through the schema's cache, found again
// by the next roll and restoration, and made again after a change of the dictionary that can alter them: a defined
// type given another underlying type, and a schema deleted and made again under its name with an attribute more
// (at its address when the allocator gives it back), which a roll area that restored a model of the old schema must
// not take for the old one.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "SdaiModel.h"
#include "ZemSdaiRollArea.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "rollarea_models.h"
#include "rollarea_peer.h"

namespace {

using Peer = ZemSdaiRollAreaTestPeer;

// A schema of the dictionary that `body` builds, made ready.
SdaiSchema* AddSchema(const char* name, const std::function<void(SDMDicoBuild&, SdaiSchema*)>& body) {
  ZemSdaiDictionaryUnlock unlock;
  SdaiSchema* schema = SdaiSchema::Create(name);
  {
    SDMDicoBuild build(schema);
    body(build, schema);
    EXPECT_EQ(build.MakeSchemaReady(schema), 0);
  }
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Add(schema), 0);
  return schema;
}

void RemoveSchema(SdaiSchema* schema) {
  ZemSdaiDictionaryUnlock unlock;
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Remove(schema), 0);
}

SdaiSimpleType* Simple(SDMDicoBuild& build, int kind) { return build.CreateSimpleType(kind, -1, 0); }

// An instance of the schema's entity `entity` in `model` with `values` put, attribute by attribute.
void AddInstance(SdaiModel* model, const char* entity, const std::vector<std::pair<const char*, SdaiPrimitiveH>>& values) {
  SdaiEntity* definition = model->Underlying_schema()->EntityDefinition(entity);
  ASSERT_NE(definition, nullptr);
  SdaiAppInstance* instance = definition->CreateEntityInstance(model);
  ASSERT_NE(instance, nullptr);
  for (const auto& [attribute, value] : values) {
    ASSERT_EQ(instance->PutAttr(definition->FindAttr(attribute), value), 0) << attribute;
  }
}

// Whether `bytes` restore into a new model of `schemaName` equal to `model`.
::testing::AssertionResult RestoresEqual(const ZemTestBytes& bytes, const SdaiModel& model, const char* schemaName) {
  ZemScopedModel restored(schemaName, "ROLL_PLANS");
  if (bytes.empty()) return ::testing::AssertionFailure() << "nothing was rolled";
  if (RestoreModel(bytes, restored.get()) != 0) return ::testing::AssertionFailure() << "restoring failed";
  if (!ModelsEqual(model, *restored)) return ::testing::AssertionFailure() << "the model restored differs";
  return ::testing::AssertionSuccess();
}

ZemTestBytes Rolled(ZemSdaiRollArea& area, SdaiModel* model) {
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) EXPECT_EQ(area.PutInstance(instance), 0);
  }
  if (area.SdaiToBytes(model) != 0) return {};
  const auto* begin = static_cast<const std::uint8_t*>(area.Beginning());
  return ZemTestBytes(begin, begin + area.Size());
}

TEST(RollPlans, SharedByTheRollAreasOfASchemaUntilTheDictionaryChanges) {
  SdaiSchema* schema = AddSchema("ROLL_PLANS_SHARED", [](SDMDicoBuild& build, SdaiSchema* made) {
    SdaiEntity* item = build.CreateEntity(made, "ITEM", nullptr);
    build.CreateAttr(item, "NAME", Simple(build, SDMDicoBuild::String), 0);
    build.CreateAttr(item, "N", Simple(build, SDMDicoBuild::Integer), 0);
  });
  const SdaiEntity* item = schema->EntityDefinition("ITEM");
  ZemScopedModel model("ROLL_PLANS_SHARED", "ROLL_PLANS");
  for (int n = 1; n <= 3; ++n) AddInstance(model.get(), "ITEM", {{"NAME", SdaiString("i")}, {"N", n}});

  ZemSdaiRollArea first;
  const ZemTestBytes bytes = Rolled(first, model.get());
  ASSERT_NE(Peer::Plans(first), nullptr);
  const ZemSdaiRollPlan* plan = Peer::Plans(first)->Find(item);
  ASSERT_NE(plan, nullptr);
  ZemSdaiRollArea second;
  EXPECT_EQ(Rolled(second, model.get()), bytes);
  EXPECT_EQ(Peer::Plans(second), Peer::Plans(first));
  EXPECT_EQ(Peer::Plans(second)->Find(item), plan);
  ZemScopedModel restored("ROLL_PLANS_SHARED", "ROLL_PLANS");
  ZemTestBytes copy = bytes;
  ZemSdaiRollArea received(kZemSdaiReceivedBytes, copy.data(), copy.size());
  ASSERT_EQ(received.BytesToSdai(restored.get(), nullptr), 0);
  EXPECT_EQ(Peer::Plans(received), Peer::Plans(first));

  // After a change the next roll area has plans of its own, made again; the earlier ones stay with their areas.
  SDMDicoBuild(schema).CreateSelectType();
  ZemSdaiRollArea third;
  EXPECT_EQ(Rolled(third, model.get()), bytes);
  EXPECT_NE(Peer::Plans(third), Peer::Plans(first));
  EXPECT_NE(Peer::Plans(third)->Find(item), nullptr);
  EXPECT_NE(Peer::Plans(third)->Find(item), plan);
  EXPECT_EQ(plan->entity, item);
}

// A record lists an attribute inherited along two paths once for each path: every item of its slot but the last is
// marked replaced, and the model restores as it was.
TEST(RollPlans, AnAttributeInheritedAlongTwoPathsIsReplacedUpToItsLastItem) {
  SdaiSchema* schema = AddSchema("ROLL_PLANS_TWO_PATHS", [](SDMDicoBuild& build, SdaiSchema* made) {
    SdaiSimpleType* real = Simple(build, SDMDicoBuild::Real);
    SdaiEntity* base = build.CreateEntity(made, "BASE", nullptr);
    build.CreateAttr(base, "POINTS", build.CreateVarSizeAggrType(build.CreateVarSizeAggrType(real, 1, 0, 0, -1), 1, 0, 0, -1), 0);
    build.CreateAttr(base, "TAG", Simple(build, SDMDicoBuild::Integer), 1);
    SdaiEntity* left = build.CreateEntity(made, "LEFT", base);
    SdaiEntity* right = build.CreateEntity(made, "RIGHT", base);
    build.CreateAttr(right, "WEIGHT", real, 1);
    SdaiEntity* both = build.CreateEntity(made, "BOTH", left);
    both->AddSuper(right);
  });
  SdaiEntity* both = schema->EntityDefinition("BOTH");
  ZemScopedModel model("ROLL_PLANS_TWO_PATHS", "ROLL_PLANS");
  for (int n = 1; n <= 3; ++n) {
    SdaiAppInstance* instance = both->CreateEntityInstance(model.get());
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->PutAttr(both->FindAttr("TAG"), SdaiPrimitiveH(n)), 0);
    SdaiAggrInstance* rows = instance->CreateAggrAttr(both->FindAttr("POINTS"));
    for (int row = 0; row < n; ++row) {
      SdaiAggrInstance* points = static_cast<ZemSdaiValueAggr*>(rows)->AddNestedAggr();
      for (int point = 0; point <= row; ++point) ASSERT_EQ(points->AddMember(SdaiPrimitiveH(point * 0.5 + n), 0), 0);
    }
  }

  ZemSdaiRollArea area;
  const ZemTestBytes bytes = Rolled(area, model.get());
  const ZemSdaiRollPlan* plan = Peer::Plans(area)->Find(both);
  ASSERT_NE(plan, nullptr);
  std::vector<std::int32_t> slots;
  for (const ZemSdaiRollPlanItem& item : plan->items) slots.push_back(item.slot);
  ASSERT_GT(slots.size(), std::set<std::int32_t>(slots.begin(), slots.end()).size()) << "no attribute comes twice";
  for (std::size_t at = 0; at < slots.size(); ++at) {
    const bool later = std::find(slots.begin() + static_cast<std::ptrdiff_t>(at) + 1, slots.end(), slots[at]) != slots.end();
    EXPECT_EQ(plan->items[at].replaced, later) << plan->items[at].attribute->Name().View();
  }
  EXPECT_TRUE(RestoresEqual(bytes, *model, "ROLL_PLANS_TWO_PATHS"));
}

TEST(RollPlans, ADefinedTypeGivenAnotherUnderlyingType) {
  SdaiSchema* schema = AddSchema("ROLL_PLANS_RETYPED", [](SDMDicoBuild& build, SdaiSchema* made) {
    SdaiDefinedType* code = build.CreateDefinedType(made, "CODE");
    build.SetUnderlyingType(code, Simple(build, SDMDicoBuild::String));
    build.CreateAttr(build.CreateEntity(made, "ITEM", nullptr), "C", code, 0);
  });
  {
    ZemScopedModel before("ROLL_PLANS_RETYPED", "ROLL_PLANS");
    AddInstance(before.get(), "ITEM", {{"C", SdaiString("x")}});
    EXPECT_TRUE(RestoresEqual(RollModel(before.get()), *before, "ROLL_PLANS_RETYPED"));
  }
  // The schema is ready again once the new entity is: the underlying type is set while it is not.
  SDMDicoBuild build(schema);
  ASSERT_NE(build.CreateEntity(schema, "LATER", nullptr), nullptr);
  build.SetUnderlyingType(schema->DefinedTypeDefinition("CODE"), Simple(build, SDMDicoBuild::Integer));
  ASSERT_EQ(build.MakeSchemaReady(schema), 0);
  ZemScopedModel after("ROLL_PLANS_RETYPED", "ROLL_PLANS");
  AddInstance(after.get(), "ITEM", {{"C", 7}});
  EXPECT_TRUE(RestoresEqual(RollModel(after.get()), *after, "ROLL_PLANS_RETYPED"));
}

TEST(RollPlans, ASchemaMadeAgainWithAnAttributeMore) {
  constexpr const char* kName = "ROLL_PLANS_AGAIN";
  SdaiSchema* old = AddSchema(kName, [](SDMDicoBuild& build, SdaiSchema* made) {
    build.CreateAttr(build.CreateEntity(made, "ITEM", nullptr), "A", Simple(build, SDMDicoBuild::String), 0);
  });
  ZemTestBytes bytes;
  {
    ZemScopedModel model(kName, "ROLL_PLANS");
    for (int n = 0; n < 3; ++n) AddInstance(model.get(), "ITEM", {{"A", SdaiString("x")}});
    bytes = RollModel(model.get());
    ASSERT_TRUE(RestoresEqual(bytes, *model, kName));
  }
  // A roll area that restores one model of the old schema, and restores another.
  ZemSdaiRollArea received(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  {
    ZemScopedModel first(kName, "ROLL_PLANS");
    ASSERT_EQ(received.BytesToSdai(first.get(), nullptr), 0);
    ZemScopedModel second(kName, "ROLL_PLANS");
    ASSERT_EQ(received.BytesToSdai(second.get(), nullptr), 0);
  }
  RemoveSchema(old);
  SdaiSchema* again = AddSchema(kName, [](SDMDicoBuild& build, SdaiSchema* made) {
    SdaiEntity* item = build.CreateEntity(made, "ITEM", nullptr);
    build.CreateAttr(item, "A", Simple(build, SDMDicoBuild::String), 0);
    build.CreateAttr(item, "B", Simple(build, SDMDicoBuild::Integer), 0);
  });
  RecordProperty("same_address", again == old ? "yes" : "no");

  // The old bytes hold one attribute per record, where the new schema's records hold two.
  ZemScopedModel model(kName, "ROLL_PLANS");
  EXPECT_EQ(received.BytesToSdai(model.get(), nullptr), 1);
  ZemSdaiClearRaiseLog();
  ZemScopedModel fresh(kName, "ROLL_PLANS");
  AddInstance(fresh.get(), "ITEM", {{"A", SdaiString("y")}, {"B", 4}});
  EXPECT_TRUE(RestoresEqual(RollModel(fresh.get()), *fresh, kName));
}

// The names that restorations met are kept with the plans for the next restoration, but only those the schema knows:
// damaged records naming entities of their own, each restored once, leave the set as it was.
TEST(RollPlans, NamesThatTheSchemaDoesNotKnowAreNotKept) {
  constexpr const char* kName = "ROLL_PLANS_UNKNOWN";
  AddSchema(kName, [](SDMDicoBuild& build, SdaiSchema* made) {
    build.CreateAttr(build.CreateEntity(made, "ITEM", nullptr), "N", Simple(build, SDMDicoBuild::Integer), 0);
  });
  ZemScopedModel model(kName, "ROLL_PLANS");
  AddInstance(model.get(), "ITEM", {{"N", 7}});
  const ZemTestBytes bytes = RollModel(model.get());
  ASSERT_TRUE(RestoresEqual(bytes, *model, kName));
  const std::string_view name = "ITEM";
  const auto found = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(found, bytes.end());
  const auto at = static_cast<std::size_t>(found - bytes.begin());

  const ZemSdaiRollPlans* plans = nullptr;
  for (int k = 0; k < 40; ++k) {
    ZemTestBytes damaged = bytes;
    damaged[at + 2] = static_cast<std::uint8_t>('A' + k % 20);  // never "ITEM": the last byte is A or B
    damaged[at + 3] = static_cast<std::uint8_t>('A' + k / 20);
    ZemScopedModel restored(kName, "ROLL_PLANS");
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, damaged.data(), damaged.size());
    EXPECT_NE(area.BytesToSdai(restored.get(), nullptr), 0) << k;
    plans = Peer::Plans(area);
  }
  ZemSdaiClearRaiseLog();
  ASSERT_NE(plans, nullptr);
  std::vector<const ZemSdaiRollPlans::MetName*> entities;
  std::vector<const ZemSdaiRollPlans::MetName*> types;
  const_cast<ZemSdaiRollPlans*>(plans)->NamesMet(entities, types);
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities.front()->name, "ITEM");
  EXPECT_EQ(entities.front()->entity, model->Underlying_schema()->EntityDefinition("ITEM"));
  // A name the schema does not know is still refused by the next restoration that meets it.
  ZemTestBytes damaged = bytes;
  damaged[at + 2] = 'A';
  ZemScopedModel restored(kName, "ROLL_PLANS");
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, damaged.data(), damaged.size());
  EXPECT_NE(area.BytesToSdai(restored.get(), nullptr), 0);
  ZemSdaiClearRaiseLog();
  EXPECT_TRUE(RestoresEqual(bytes, *model, kName));
}

}  // namespace
