// Restoring whole models: the order in which instances are created and announced, registration, the failures of
// serialization and restoration with their messages, and a chain of a million forward references.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZemSdaiRollKept.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "rollarea_models.h"
#include "rollarea_peer.h"

namespace {

SdaiAppInstance* Node(SdaiModel* model, const ZemFixture& fixture, unsigned name) {
  SdaiAppInstance* node = fixture.node.entity->CreateEntityInstance(model);
  node->SetInstanceName(name);
  return node;
}

bool IsSet(const SdaiAppInstance* instance, const SdaiAttr* attribute) { return instance->FastTestAttr(attribute); }

int SetAttributes(const SdaiAppInstance* instance) {
  int set = 0;
  for (const SdaiExplicitAttr* attribute : instance->GetEntity()->LayoutAttributes()) set += IsSet(instance, attribute);
  return set;
}

class RollAreaRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = BuildFixture();
    ASSERT_TRUE(fixture_.Complete());
    ZemSdaiClearRaiseLog();
  }
  // The new `rows` array of a new holder named #1 in `model`, and a new empty list at one of its positions.
  SdaiAggrInstance* HolderRows(SdaiModel* model) {
    SdaiAppInstance* holder = fixture_.aggregateHolder.entity->CreateEntityInstance(model);
    holder->SetInstanceName(1);
    return holder->CreateAggrAttr(fixture_.aggregateHolder.rows);
  }
  static SdaiAggrInstance* RowAt(SdaiAggrInstance* rows, int position) {
    SdaiIterInstance at;
    at.Subject(rows);
    at.Position(position);
    return rows->CreateNestedAggrInstance(at);
  }
  // The aggregate of `attribute` of the first holder restored in `restored` (positions count from 1), after a
  // failure that stopped the restoration in one of its aggregates; null when there is none.
  ZemSdaiValueAggr* RestoredHolderAggregate(SdaiModel* restored, const SdaiAttr* attribute) {
    SdaiEntityExtents* extent = restored->Contents()->ExtentOf(fixture_.aggregateHolder.entity);
    const SdaiAppInstance* holder = extent != nullptr ? extent->getInstances()[1] : nullptr;
    if (holder == nullptr) return nullptr;
    return static_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(holder->FastGetAttr(attribute, 0)));
  }
  ZemFixture fixture_;
};

// ---- the order of restoration

struct Announcement {
  int name;
  int attributesSet;   // of the announced instance
  bool firstNextSet;   // whether instance #1 has its `next` already
  bool secondNextSet;  // whether instance #2 has its `next` already
};
std::vector<Announcement> gAnnounced;
std::vector<SdaiAppInstance*> gAnnouncedInstances;
const SdaiAttr* gNext = nullptr;

void Announce(SdaiAppInstance* const& instance, const int& name) {
  auto named = [](unsigned wanted) -> const SdaiAppInstance* {
    for (const SdaiAppInstance* seen : gAnnouncedInstances) {
      if (seen->InstanceName() == wanted) return seen;
    }
    return nullptr;
  };
  gAnnouncedInstances.push_back(instance);
  const SdaiAppInstance* first = named(1);
  const SdaiAppInstance* second = named(2);
  gAnnounced.push_back({name, SetAttributes(instance), first != nullptr && IsSet(first, gNext),
                        second != nullptr && IsSet(second, gNext)});
}

// #1 refers to #2 (next) and #3 (parent), #2 to #4, #3 back to #1; the table holds them as #1, #3, #4, #2. The
// references are followed depth first: #2 and #4 are created while #1's `next` is read, and #2's attributes are
// restored before #1 takes it; #3 is created when #1's `parent` is read.
TEST_F(RollAreaRestore, CreatesReferencedInstancesDepthFirstAsTheirReferencesAreRead) {
  ZemScopedModel original;
  SdaiAppInstance* a = Node(original.get(), fixture_, 1);
  SdaiAppInstance* b = Node(original.get(), fixture_, 2);
  SdaiAppInstance* c = Node(original.get(), fixture_, 3);
  SdaiAppInstance* d = Node(original.get(), fixture_, 4);
  ASSERT_EQ(a->PutAttr(fixture_.node.next, b), 0);
  ASSERT_EQ(a->PutAttr(fixture_.node.parent, c), 0);
  ASSERT_EQ(b->PutAttr(fixture_.node.next, d), 0);
  ASSERT_EQ(c->PutAttr(fixture_.node.next, a), 0);
  ZemSdaiRollArea area;
  for (SdaiAppInstance* instance : {a, c, d, b}) ASSERT_EQ(area.PutInstance(instance), 0);
  ASSERT_EQ(area.SdaiToBytes(original.get()), 0);

  ZemScopedModel restored;
  gAnnounced.clear();
  gAnnouncedInstances.clear();
  gNext = fixture_.node.next;
  ASSERT_EQ(area.BytesToSdai(restored.get(), Announce), 0);
  EXPECT_TRUE(TakeRaises().empty());

  const std::vector<int> order = {1, 2, 4, 3};
  ASSERT_EQ(gAnnounced.size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "announcement " << k);
    EXPECT_EQ(gAnnounced[k].name, order[k]);
    EXPECT_EQ(gAnnounced[k].attributesSet, 0) << "announced before any of its attributes is restored";
  }
  EXPECT_FALSE(gAnnounced[1].firstNextSet) << "#1 takes #2 only once #2 is restored";
  EXPECT_FALSE(gAnnounced[2].secondNextSet) << "#2 takes #4 only once #4 is restored";
  EXPECT_TRUE(gAnnounced[3].firstNextSet) << "#1's next was assigned before its parent was read";

  // The model sees the instances in the order they were created.
  const auto& extents = restored->Contents()->Extents();
  ASSERT_EQ(extents.size(), 1u);
  std::vector<unsigned> created;
  for (const SdaiAppInstance* instance : extents[0]->getInstances()) created.push_back(instance->InstanceName());
  EXPECT_EQ(created, (std::vector<unsigned>{1, 2, 4, 3}));
  EXPECT_TRUE(ModelsEqual(*original, *restored));
  EXPECT_EQ(gAnnouncedInstances[0]->FastGetAttr(fixture_.node.parent, 0),
            SdaiPrimitiveH(gAnnouncedInstances[3])) << "#3, restored through #1, refers back to it";
}

std::vector<int> gAnnouncedNames;
void AnnounceName(SdaiAppInstance* const&, const int& name) { gAnnouncedNames.push_back(name); }

// A record read before the instances it refers to, through an attribute, a select, a select inside a select, a set
// and a list: each reference makes its instance as it is read, that instance is restored at once (#3 makes #2 on
// the way), and the rest of the record follows.
TEST_F(RollAreaRestore, RecordReadBeforeTheInstancesItRefersToMakesThemAsItGoes) {
  struct Case {
    const char* name;
    SdaiEntity* entity;
    std::function<void(SdaiAppInstance* holder, SdaiAppInstance* second, SdaiAppInstance* third)> fill;
  };
  const ZemFixture& f = fixture_;
  const Case cases[] = {
      {"attributes", f.node.entity,
       [&f](SdaiAppInstance* holder, SdaiAppInstance* second, SdaiAppInstance* third) {
         ASSERT_EQ(holder->PutAttr(f.node.next, third), 0);
         ASSERT_EQ(holder->PutAttr(f.node.parent, second), 0);
       }},
      {"selects", f.selectHolder.entity,
       [&f](SdaiAppInstance* holder, SdaiAppInstance* second, SdaiAppInstance* third) {
         ASSERT_EQ(holder->PutAttr(f.selectHolder.target, third), 0);
         ASSERT_EQ(holder->PutAttr(f.selectHolder.anything, second), 0);
       }},
      {"aggregates", f.aggregateHolder.entity,
       [&f](SdaiAppInstance* holder, SdaiAppInstance* second, SdaiAppInstance* third) {
         SdaiAggrInstance* members = holder->CreateAggrAttr(f.aggregateHolder.members);
         ASSERT_EQ(members->AddMember(third, 0), 0);
         ASSERT_EQ(members->AddMember(second, 0), 0);
         SdaiAggrInstance* owners = holder->CreateAggrAttr(f.aggregateHolder.owners);
         ASSERT_EQ(owners->AddMember(second, 0), 0);
         ASSERT_EQ(owners->AddMember(third, 0), 0);
       }},
      {"list of selects", f.aggregateHolder.entity,
       [&f](SdaiAppInstance* holder, SdaiAppInstance* second, SdaiAppInstance* third) {
         SdaiAggrInstance* targets = holder->CreateAggrAttr(f.aggregateHolder.targets);
         ASSERT_EQ(targets->AddMember(third, 0), 0);
         ASSERT_EQ(targets->AddMember(second, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZemScopedModel source;
    SdaiAppInstance* holder = c.entity->CreateEntityInstance(source.get());
    holder->SetInstanceName(1);
    SdaiAppInstance* second = Node(source.get(), fixture_, 2);
    SdaiAppInstance* third = Node(source.get(), fixture_, 3);
    ASSERT_EQ(third->PutAttr(f.node.next, second), 0);
    c.fill(holder, second, third);
    const ZemTestBytes bytes = RollModel(source.get());
    ASSERT_FALSE(bytes.empty());

    ZemScopedModel restored;
    gAnnouncedNames.clear();
    ASSERT_EQ(RestoreModel(bytes, restored.get(), AnnounceName), 0);
    EXPECT_TRUE(TakeRaises().empty());
    EXPECT_EQ(gAnnouncedNames, (std::vector<int>{1, 3, 2}));
    EXPECT_TRUE(ModelsEqual(*source, *restored));
  }
}

// ---- registration

TEST_F(RollAreaRestore, RegistersEachInstanceOnce) {
  ZemScopedModel model;
  SdaiAppInstance* node = Node(model.get(), fixture_, 7);
  ZemSdaiRollArea area;
  EXPECT_EQ(area.PutInstance(node), 0);
  EXPECT_EQ(area.PutInstance(node), 0);
  EXPECT_EQ(area.PutInstance(nullptr), 0);
  EXPECT_EQ(area.Nbr_Instances(), 1);
  ASSERT_EQ(area.SdaiToBytes(model.get()), 0);
  EXPECT_EQ(area.Nbr_Instances(), 1);
  // Keys are running numbers from 1: the entry, written with its record, carries key 1 and the instance's name.
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 16, false), 1);
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 16 + 8, false), 0);
  EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(block + area.Size() - 16 + 12, false), 7);
  EXPECT_EQ(area.PutInstance(node), 1) << "a sealed roll area takes no more instances";
  EXPECT_EQ(area.SdaiToBytes(model.get()), 1) << "it is rolled once";
  EXPECT_TRUE(TakeRaises().empty());
}

// Instances that share a name number, that have none (0) or one far beyond the others, are told apart by the lookup
// of keys, whatever the order they are registered in, roll after roll on one thread (more rolls than the lookup has
// stamps, some registering the others in reverse): every reference carries the key of its own target, and every
// roll of the same order gives the same bytes.
TEST_F(RollAreaRestore, InstancesOfOneNameOrOfNoneKeepKeysOfTheirOwnRollAfterRoll) {
  ZemScopedModel original;
  const std::vector<unsigned> names{1, 2, 5, 5, 0, 3, 0, 1u << 30, 4, 5, 6};
  std::vector<SdaiAppInstance*> nodes;
  for (std::size_t k = 0; k < names.size(); ++k) {
    nodes.push_back(Node(original.get(), fixture_, names[k]));
    ASSERT_EQ(nodes.back()->PutAttr(fixture_.baseItem.id, SdaiString(("node " + std::to_string(k)).c_str())), 0);
  }
  // Each node refers to another, those of a shared name or of none among them.
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    ASSERT_EQ(nodes[k]->PutAttr(fixture_.node.next, nodes[(k * 3 + 2) % nodes.size()]), 0);
  }
  auto id = [this](const SdaiAppInstance* instance) -> std::string {
    const SdaiPrimitiveH value = instance->FastGetAttr(fixture_.baseItem.id, 0);
    return std::string(value.operator const SdaiString&().View());
  };
  std::vector<ZemTestBytes> firstOfOrder(2);
  for (int roll = 0; roll < 70; ++roll) {
    SCOPED_TRACE(testing::Message() << "roll " << roll);
    const bool reverse = roll % 3 == 1;
    ZemSdaiRollArea area;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      ASSERT_EQ(area.PutInstance(nodes[reverse ? nodes.size() - 1 - k : k]), 0);
    }
    ASSERT_EQ(area.PutInstance(nodes[3]), 0);
    ASSERT_EQ(area.SdaiToBytes(original.get()), 0);
    ASSERT_EQ(area.Nbr_Instances(), static_cast<int>(nodes.size()));
    const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
    const ZemTestBytes bytes(block, block + area.Size());
    ZemTestBytes& first = firstOfOrder[reverse ? 1 : 0];
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);

    ZemScopedModel restored;
    ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
    ASSERT_EQ(restored->Contents()->InstanceTotal(), nodes.size());
    std::size_t checked = 0;
    for (const SdaiEntityExtents* extent : restored->Contents()->Extents()) {
      for (const SdaiAppInstance* instance : extent->getInstances()) {
        const std::string own = id(instance);
        const auto k = static_cast<std::size_t>(std::stoi(own.substr(5)));
        const auto* next = static_cast<SdaiAppInstance*>(instance->FastGetAttr(fixture_.node.next, 0));
        ASSERT_NE(next, nullptr) << own;
        EXPECT_EQ(id(next), "node " + std::to_string((k * 3 + 2) % nodes.size())) << own;
        ++checked;
      }
    }
    EXPECT_EQ(checked, nodes.size());
  }
  EXPECT_TRUE(TakeRaises().empty());
}

// With auto-complementation a referenced instance gets a record of its own; without it the reference names an
// instance that no entry carries, and reading says so.
TEST_F(RollAreaRestore, AutoComplementationRollsReferencedInstances) {
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "with auto-complementation" : "without");
    ZemScopedModel original;
    SdaiAppInstance* first = Node(original.get(), fixture_, 1);
    SdaiAppInstance* second = Node(original.get(), fixture_, 2);
    ASSERT_EQ(first->PutAttr(fixture_.node.next, second), 0);
    ZemSdaiRollArea area;
    if (complete) area.AutoComplementation();
    ASSERT_EQ(area.PutInstance(first), 0);
    ASSERT_EQ(area.SdaiToBytes(original.get()), 0);
    EXPECT_EQ(area.Nbr_Instances(), complete ? 2 : 1);

    ZemScopedModel restored;
    if (complete) {
      EXPECT_EQ(area.BytesToSdai(restored.get(), nullptr), 0);
      EXPECT_TRUE(ModelsEqual(*original, *restored));
      EXPECT_TRUE(TakeRaises().empty());
    } else {
      EXPECT_EQ(area.BytesToSdai(restored.get(), nullptr), 1);
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore : (found corrupted instance ID)")});
    }
  }
}

// An instance that a reference written before its registration gave a key keeps that key: its entry carries it, and
// the entries registered after it carry keys after it, not their own numbers. The roll restores all the same.
TEST_F(RollAreaRestore, AKeyGivenByAnEarlierReferenceIsTheOneItsEntryCarries) {
  ZemScopedModel original;
  SdaiAppInstance* first = Node(original.get(), fixture_, 1);
  SdaiAppInstance* second = Node(original.get(), fixture_, 2);
  SdaiAppInstance* third = Node(original.get(), fixture_, 3);
  ASSERT_EQ(first->PutAttr(fixture_.node.next, second), 0);
  ASSERT_EQ(second->PutAttr(fixture_.node.next, third), 0);
  ZemSdaiRollArea area;
  Peer::Write(area, second);
  for (SdaiAppInstance* instance : {first, second, third}) ASSERT_EQ(area.PutInstance(instance), 0);
  ASSERT_EQ(area.SdaiToBytes(original.get()), 0);
  ASSERT_EQ(area.Nbr_Instances(), 3);
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  const std::array<std::pair<std::int32_t, std::int32_t>, 3> keyAndName{{{2, 1}, {1, 2}, {3, 3}}};
  for (std::size_t entry = 1; entry <= keyAndName.size(); ++entry) {
    const std::uint8_t* at = block + area.Size() - 16 * static_cast<std::ptrdiff_t>(entry);
    EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(at, false), keyAndName[entry - 1].first) << "entry " << entry;
    EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(at + 12, false), keyAndName[entry - 1].second) << "entry " << entry;
  }
  ZemScopedModel restored;
  EXPECT_EQ(area.BytesToSdai(restored.get(), nullptr), 0);
  EXPECT_TRUE(ModelsEqual(*original, *restored));
  EXPECT_TRUE(TakeRaises().empty());
}

// A caller's block never grows: registering an instance that finds no room for its entry is refused without a
// word, and the roll area stays valid. 36 + 16 bytes, two entries and the reserve of 100 bytes above the data: the
// third entry finds 100 bytes free, one too few.
TEST_F(RollAreaRestore, CallersBlockWithoutRoomForAnEntryRefusesItQuietly) {
  ZemScopedModel model;
  std::vector<std::uint8_t> block(36 + 16 + 2 * 16 + 100, 0);
  ZemSdaiRollArea area(block.data(), static_cast<int>(block.size()));
  EXPECT_EQ(area.PutInstance(Node(model.get(), fixture_, 1)), 0);
  EXPECT_EQ(area.PutInstance(Node(model.get(), fixture_, 2)), 0);
  SdaiAppInstance* third = Node(model.get(), fixture_, 3);
  EXPECT_EQ(area.PutInstance(third), 1);
  EXPECT_EQ(area.PutInstance(third), 1) << "and again";
  EXPECT_EQ(area.Broken(), 0);
  EXPECT_EQ(area.Nbr_Instances(), 2);
  EXPECT_TRUE(TakeRaises().empty());
}

// During the roll, an instance that auto-complementation registers as a reference to it is written needs room for
// its entry too, and the want of it breaks the roll: whatever the size of the caller's block, the roll gives bytes
// that restore the whole model, or fails.
TEST_F(RollAreaRestore, CallersBlockOfAnySizeRollsTheWholeModelOrBreaks) {
  ZemScopedModel original;
  SdaiAppInstance* first = Node(original.get(), fixture_, 1);
  SdaiAppInstance* second = Node(original.get(), fixture_, 2);
  ASSERT_EQ(first->PutAttr(fixture_.node.next, second), 0);
  ASSERT_EQ(second->PutAttr(fixture_.node.parent, first), 0);
  int rolled = 0;
  for (int size = 52; size <= 400; ++size) {
    SCOPED_TRACE(testing::Message() << "block of " << size << " bytes");
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size), 0);
    ZemSdaiRollArea area(block.data(), size);
    area.AutoComplementation();
    if (area.PutInstance(first) != 0) {
      EXPECT_EQ(area.Broken(), 0);
      EXPECT_TRUE(TakeRaises().empty());
      continue;
    }
    if (area.SdaiToBytes(original.get()) != 0) {
      EXPECT_EQ(area.Broken(), 1);
      EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{RollRaise(38, "Roll failed. "),
                                                         RollRaise(38, "Not enough memory. ")}));
      continue;
    }
    ++rolled;
    ZemScopedModel restored;
    ASSERT_EQ(area.BytesToSdai(restored.get(), nullptr), 0) << testing::PrintToString(TakeRaises());
    EXPECT_TRUE(ModelsEqual(*original, *restored));
  }
  EXPECT_GT(rolled, 0) << "the larger blocks hold the model";
}

// A chain registered from its first node: every record's reference registers the next node, and the table entries
// that this adds make the block grow again and again while records are being written. The bytes are those of the
// same chain registered whole beforehand.
TEST_F(RollAreaRestore, AutoComplementationGrowsTheBlockUnderTheRecordsThatRegister) {
  constexpr unsigned kNodes = 30000;
  ZemScopedModel original;
  std::vector<SdaiAppInstance*> nodes;
  for (unsigned name = 1; name <= kNodes; ++name) nodes.push_back(Node(original.get(), fixture_, name));
  for (unsigned k = 0; k + 1 < kNodes; ++k) ASSERT_EQ(nodes[k]->PutAttr(fixture_.node.next, nodes[k + 1]), 0);
  ASSERT_EQ(nodes.back()->PutAttr(fixture_.baseItem.id, SdaiString("last")), 0);

  ZemSdaiRollArea area;
  area.AutoComplementation();
  ASSERT_EQ(area.PutInstance(nodes.front()), 0);
  ASSERT_EQ(area.SdaiToBytes(original.get()), 0);
  EXPECT_EQ(area.Nbr_Instances(), static_cast<int>(kNodes));
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  EXPECT_EQ(ZemTestBytes(block, block + area.Size()), RollModel(original.get()));

  ZemScopedModel restored;
  EXPECT_EQ(area.BytesToSdai(restored.get(), nullptr), 0);
  EXPECT_TRUE(ModelsEqual(*original, *restored));
  EXPECT_TRUE(TakeRaises().empty());
}

TEST_F(RollAreaRestore, ModelWithoutContentsRollsToTheHeaderPartOnly) {
  ZemScopedModel empty;
  ZemSdaiRollArea area;
  ASSERT_EQ(area.SdaiToBytes(empty.get()), 0);
  EXPECT_EQ(area.Nbr_Instances(), 0);
  EXPECT_EQ(Peer::Header(area).savedInstanceCount, 0);
  // "ZEM_FIXTURE" (17 bytes), two integers, a Boolean and a 16-byte binary, then 0 to 3 bytes to a multiple of 4.
  EXPECT_EQ(Peer::Header(area).dataEnd, 36 + 17 + 5 + 5 + 1 + 21);
  EXPECT_EQ(area.Size(), 88);
  ZemScopedModel restored;
  EXPECT_EQ(area.BytesToSdai(restored.get(), nullptr), 0);
  EXPECT_FALSE(restored->TestContents());
  EXPECT_EQ(restored->Uuid(), empty->Uuid());
}

// ---- the failures of serialization

TEST_F(RollAreaRestore, UnsetAttributeIsOneByte) {
  ZemScopedModel model;
  SdaiAppInstance* node = Node(model.get(), fixture_, 1);
  ASSERT_EQ(node->PutAttr(fixture_.baseItem.id, SdaiString("x")), 0);
  ZemSdaiRollArea area;
  ASSERT_EQ(area.PutInstance(node), 0);
  ASSERT_EQ(area.SdaiToBytes(model.get()), 0);
  const auto* block = static_cast<const std::uint8_t*>(area.Beginning());
  const int record = ZemSdaiRollFormat::LoadNumber(block + area.Size() - 16 + 4, false);
  // "node", then owner, next, parent, payload, name, code unset; id set to 'x'; note unset: the entity's own
  // attributes come before the inherited ones.
  const ZemTestBytes expected = {25, 5, 0, 0, 0, 'n', 'o', 'd', 'e', 0, 27, 27, 27, 27, 27, 27,
                                 28, 25, 2, 0, 0, 0, 'x', 0, 27};
  EXPECT_EQ(ZemTestBytes(block + record, block + record + static_cast<int>(expected.size())), expected);
  EXPECT_EQ(Peer::Header(area).dataEnd, record + static_cast<int>(expected.size()));
}

// A failure during the walk still seals the block, marked invalid, so that every reader refuses it.
TEST_F(RollAreaRestore, SelectHoldingAnAggregateBreaksTheRoll) {
  ZemScopedModel model;
  SdaiAppInstance* holder = fixture_.selectHolder.entity->CreateEntityInstance(model.get());
  std::unique_ptr<SdaiAggrInstance> point(
      SdaiAggrInstance::Create(static_cast<const SdaiAggrType*>(fixture_.point3->GetFinalType())));
  SdaiSelectH shape(fixture_.shapeValueType);
  shape.set(SdaiPrimitiveH(point.get()));
  ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.shape, shape), 0);
  ZemSdaiRollArea area;
  ASSERT_EQ(area.PutInstance(holder), 0);
  EXPECT_EQ(area.SdaiToBytes(model.get()), 1);
  EXPECT_EQ(area.Broken(), 1);
  EXPECT_EQ(Peer::Sealed(area), 1);
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{RollRaise(38, "Roll failed. "),
                                                     RollRaise(21, "Cannot save a select containing an Aggr ")}));
  ZemSdaiRollArea reader(kZemSdaiReceivedBytes, area.Beginning(), static_cast<std::size_t>(area.Size()));
  EXPECT_EQ(reader.Broken(), 1);
  EXPECT_EQ(TakeRaises(),
            std::vector<ZemTestRaise>{RollRaise(27, "Cannot read model from data : data were invalid when saved ")});
  holder->UnsetAttr(fixture_.selectHolder.shape);
}

TEST_F(RollAreaRestore, BrokenWalkSealsTheBlockAsInvalid) {
  ZemScopedModel model;
  SdaiAppInstance* node = Node(model.get(), fixture_, 1);
  ZemSdaiRollArea area;
  ASSERT_EQ(area.PutInstance(node), 0);
  // A record plan whose attribute has no value type code stands for a schema the runtime cannot type.
  ZemSdaiRollPlan plan;
  ZemSdaiRollPlanItem item;
  item.attribute = fixture_.baseItem.id;
  item.slot = fixture_.node.entity->SlotOf(fixture_.baseItem.id);
  item.code = static_cast<SdaiPrimitiveType>(0);
  plan.items.push_back(item);
  ASSERT_EQ(node->PutAttr(fixture_.baseItem.id, SdaiString("x")), 0);
  Peer::AttrToBytes(area, plan, node);
  EXPECT_EQ(area.Broken(), 1);
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(27, "Attribute type could not be retrieved")});
  EXPECT_EQ(area.SdaiToBytes(model.get()), 1);

  ZemSdaiRollArea unnamed;
  Peer::GetAttrList(unnamed, fixture_.node.entity, nullptr);
  EXPECT_EQ(unnamed.Broken(), 1);
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{RollRaise(38, "Roll failed. "),
                                                     RollRaise(38, "attrList not existent. ")}));
}

TEST_F(RollAreaRestore, BrokenRollIsSealedAndRefusedByReaders) {
  ZemScopedModel model;
  SdaiAppInstance* node = Node(model.get(), fixture_, 1);
  ZemSdaiRollArea area;
  ASSERT_EQ(area.PutInstance(node), 0);
  area.VeryDangerous();
  TakeRaises();
  EXPECT_EQ(area.SdaiToBytes(model.get()), 1);
  EXPECT_EQ(Peer::Sealed(area), 0) << "a roll area broken before rolling is not rolled";
}

// ---- the failures of restoration

// A small rolled model: #1 refers to #2, #2 has an identifier, #3 holds a binary, an integer and the colour blue.
ZemTestBytes SmallModelBytes(const ZemFixture& fixture, SdaiModel* model) {
  SdaiAppInstance* first = Node(model, fixture, 1);
  SdaiAppInstance* second = Node(model, fixture, 2);
  SdaiAppInstance* values = fixture.valueHolder.entity->CreateEntityInstance(model);
  values->SetInstanceName(3);
  EXPECT_EQ(first->PutAttr(fixture.node.next, second), 0);
  EXPECT_EQ(second->PutAttr(fixture.baseItem.id, SdaiString("second")), 0);
  EXPECT_EQ(values->PutAttr(fixture.valueHolder.data, SdaiBinary(4)), 0);
  EXPECT_EQ(values->PutAttr(fixture.valueHolder.whole, 12), 0);
  EXPECT_EQ(values->PutAttr(fixture.valueHolder.colourValue, SdaiEnum(fixture.colourType, 3)), 0);
  return RollModel(model);
}

void SetWord(ZemTestBytes& bytes, std::size_t at, std::int32_t value) {
  ZemSdaiRollFormat::StoreNumber(bytes.data() + at, value);
}

TEST_F(RollAreaRestore, RestorationFailures) {
  ZemScopedModel source;
  const ZemTestBytes bytes = SmallModelBytes(fixture_, source.get());
  ASSERT_FALSE(bytes.empty());
  // The header part: 25, length, "ZEM_FIXTURE", 0; then the version integer at 53 and the release at 58.
  const std::size_t version = 36 + 5 + 12;
  const std::size_t release = version + 5;
  const std::size_t firstRecord = static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + bytes.size() - 16 + 4, false));
  const std::string corrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";

  struct Case {
    const char* name;
    void (*edit)(ZemTestBytes& bytes, std::size_t version, std::size_t release, std::size_t firstRecord);
    std::vector<ZemTestRaise> raises;
    int instancesLeft;
  };
  const Case cases[] = {
      {"saved version differs", [](ZemTestBytes& b, std::size_t v, std::size_t, std::size_t) { SetWord(b, v + 1, 2); },
       {RollRaise(24, "Cannot restore : Version of Schema ZEM_FIXTURE are not compatible in the saved form (V2.R1) "
                      "and destination model  (V1.R1). ")},
       0},
      {"saved schema name differs", [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t) { b[36 + 5] = 'X'; },
       {RollRaise(24, "Cannot restore : the Schema associated  to the saved form ( XEM_FIXTURE) is different from the "
                      "Schema associated to the destination model (ZEM_FIXTURE). ")},
       0},
      {"saved schema name unreadable", [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t) { b[36] = 26; },
       {RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)"),
        RollRaise(24, "Cannot restore : the Schema associated  to the saved form ( ) is different from the Schema "
                      "associated to the destination model (ZEM_FIXTURE). ")},
       0},
      {"entity unknown to the schema",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t r) { b[r + 8] = 'x'; },
       {RollRaise(24, "Cannot restore : cannot create instance of entity :nodx")}, 0},
      {"key without entry",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t r) {
         // #1's next: after "node" (10 bytes) and the owner's flag, the flag of next, then 34 and the key.
         ASSERT_EQ(b[r + 12], 34);
         SetWord(b, r + 13, 999);
       },
       {RollRaise(24, "Cannot restore : (found corrupted instance ID)")}, 1},
      // Values that their attributes cannot hold: the attribute stays unset and the restoration stops there.
      {"reference to an instance of another entity",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t r) { SetWord(b, r + 13, 3); },
       {RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")}, 2},
      {"enumerator beyond the enumeration's",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t) {
         const std::uint8_t blue[] = {33, 3, 0, 0, 0};
         const auto at = std::search(b.begin(), b.end(), std::begin(blue), std::end(blue));
         ASSERT_NE(at, b.end());
         at[1] = 4;
       },
       {RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")}, 3},
      {"wrong tag inside a record",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t r) { b[r + 12] = 23; },
       {RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")}, 1},
      {"record offset outside the data",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t) { SetWord(b, b.size() - 16 + 4, 7); },
       {RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)"),
        RollRaise(24, "Cannot restore : cannot create instance of entity :")},
       0},
      {"binary in format version 1",
       [](ZemTestBytes& b, std::size_t, std::size_t, std::size_t) { SetWord(b, 8, 1); },
       {RollRaise(24, "Cannot restore : data contains V1 format binary data.")}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZemTestBytes edited = bytes;
    c.edit(edited, version, release, firstRecord);
    ZemScopedModel restored;
    EXPECT_EQ(RestoreModel(edited, restored.get()), 1);
    EXPECT_EQ(TakeRaises(), c.raises);
    const int left = restored->TestContents() ? static_cast<int>(restored->Contents()->InstanceTotal()) : 0;
    EXPECT_EQ(left, c.instancesLeft) << "instances created before the failure stay";
  }

  // A release that differs alone restores normally.
  ZemTestBytes otherRelease = bytes;
  SetWord(otherRelease, release + 1, 7);
  ZemScopedModel restored;
  EXPECT_EQ(RestoreModel(otherRelease, restored.get()), 0);
  EXPECT_TRUE(ModelsEqual(*source, *restored));
  EXPECT_TRUE(TakeRaises().empty());
}

// The simple values of a record go straight into the slots of its instance, checked as their decoders check them:
// a value holder's attribute whose tag no value of its kind carries fails with the corruption message, the attributes
// before it restored and those from it on unset, and the older forms that the decoders take restore as theirs.
TEST_F(RollAreaRestore, EachSimpleValueOfARecordIsCheckedAsItsDecoderChecksIt) {
  const auto& v = fixture_.valueHolder;
  const std::uint8_t four[] = {1, 2, 3, 4};
  struct Put {
    const SdaiAttr* attribute;
    SdaiPrimitiveH value;
  };
  // In the order of the record: the entity's attributes as declared.
  const std::vector<Put> puts = {
      {v.text, SdaiString("a text longer than a slot holds")},
      {v.shortText, SdaiString("short")},
      {v.fixedText, SdaiString("ABCDEFGH")},
      {v.data, SdaiBinary(four, 4)},
      {v.data32, SdaiBinary(four, 2)},
      {v.whole, 42},
      {v.measure, 2.5},
      {v.yesNo, SdaiBoolean(true)},
      {v.threeState, SdaiLogical(SdaiLogical::Unknown)},
      {v.optText, SdaiString("")},
      {v.optData, SdaiBinary()},
      {v.optWhole, -7},
      {v.optMeasure, -0.5},
      {v.optYesNo, SdaiBoolean(false)},
      {v.optThreeState, SdaiLogical(SdaiLogical::True)},
      {v.length, 3.0},
      {v.truthValue, SdaiLogical(SdaiLogical::False)},
      {v.flagValue, SdaiBoolean(true)},
      {v.raw, SdaiBinary(four, 3)},
      {v.colourValue, SdaiEnum(fixture_.colourType, 2)},
      {v.stateValue, SdaiEnum(fixture_.statusType, 4)},
  };
  ZemScopedModel source;
  SdaiAppInstance* holder = fixture_.valueHolder.entity->CreateEntityInstance(source.get());
  holder->SetInstanceName(1);
  for (const Put& put : puts) ASSERT_EQ(holder->PutAttr(put.attribute, put.value), 0);
  const ZemTestBytes bytes = RollModel(source.get());
  ASSERT_FALSE(bytes.empty());

  // Where each value's tag lies: after the entity name, a presence flag and a value for each attribute.
  std::size_t at = static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + bytes.size() - 16 + 4, false));
  at += 5 + static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + at + 1, false));
  std::vector<std::size_t> tags;
  for (std::size_t k = 0; k < puts.size(); ++k) {
    ASSERT_EQ(bytes[at], 28) << "attribute " << k << " is present";
    tags.push_back(at + 1);
    const std::uint8_t tag = bytes[at + 1];
    const auto length = [&] { return static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + at + 2, false)); };
    switch (tag) {
      case 23:
      case 33:
        at += 1 + 5;
        break;
      case 24:
        at += 1 + 9;
        break;
      case 25:
      case 26:
        at += 1 + 5 + length();
        break;
      default:
        ASSERT_TRUE(tag >= 27 && tag <= 31) << "attribute " << k << " tag " << int{tag};
        at += 1 + 1;
        break;
    }
  }
  const std::string corrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";
  // Restores `edited`, which fails at attribute `failsAt` with the corruption message (or restores whole when it is
  // past the last), and checks the holder's attributes: those before it as they were written, those from it on unset.
  auto expect = [&](const ZemTestBytes& edited, std::size_t failsAt) {
    ZemScopedModel restored;
    const bool whole = failsAt >= puts.size();
    EXPECT_EQ(RestoreModel(edited, restored.get()), whole ? 0 : 1);
    EXPECT_EQ(TakeRaises(), whole ? std::vector<ZemTestRaise>{} : std::vector<ZemTestRaise>{RollRaise(24, corrupted)});
    const SdaiAppInstance* restoredHolder = FindInstance(*restored, 1);
    ASSERT_NE(restoredHolder, nullptr);
    for (std::size_t k = 0; k < puts.size(); ++k) {
      if (k < failsAt) {
        EXPECT_EQ(restoredHolder->FastGetAttr(puts[k].attribute, 0), puts[k].value) << "attribute " << k;
      } else {
        EXPECT_FALSE(IsSet(restoredHolder, puts[k].attribute)) << "attribute " << k;
      }
    }
  };
  expect(bytes, puts.size());

  for (std::size_t k = 0; k < puts.size(); ++k) {
    // A tag that opens no simple value, and the tag of a value of another kind, or of a form this version refuses.
    const std::uint8_t written = bytes[tags[k]];
    std::uint8_t other = 0;
    switch (written) {
      case 23: other = 24; break;
      case 24: other = 23; break;
      case 25: other = 26; break;
      case 26: other = 25; break;
      case 27:
      case 28: other = 29; break;
      case 33: other = 23; break;
      default: other = 32; break;  // a logical
    }
    for (std::uint8_t tag : {std::uint8_t{36}, other}) {
      SCOPED_TRACE(testing::Message() << "attribute " << k << " tag " << int{written} << " made " << int{tag});
      ZemTestBytes edited = bytes;
      edited[tags[k]] = tag;
      expect(edited, k);
    }
  }

  // Values whose tag is right but whose bytes are not: a string that is no UTF-8 and one whose length leaves no room
  // for its closing byte, an enumerator below the first.
  struct Damage {
    const char* name;
    std::size_t attribute;
    std::size_t offset;  // from the tag
    std::int32_t word;
    bool wholeWord;
  };
  const Damage damages[] = {
      {"string not UTF-8", 0, 5, 0xFF, false},
      {"string of length 0", 1, 1, 0, true},
      {"string longer than the block", 2, 1, 0x7FFFFFF0, true},
      {"binary longer than the block", 3, 1, 0x7FFFFFF0, true},
      {"binary of a negative length", 4, 1, -1, true},
      {"enumerator 0", 19, 1, 0, true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    ZemTestBytes edited = bytes;
    if (damage.wholeWord) {
      SetWord(edited, tags[damage.attribute] + damage.offset, damage.word);
    } else {
      edited[tags[damage.attribute] + damage.offset] = static_cast<std::uint8_t>(damage.word);
    }
    expect(edited, damage.attribute);
  }

  // The older forms: a logical read from a Boolean's tags, and, below format version 3, an enumeration carrying the
  // integer tag.
  ZemTestBytes older = bytes;
  ASSERT_EQ(older[tags[8]], 29);
  ASSERT_EQ(older[tags[14]], 31);
  ASSERT_EQ(older[tags[16]], 30);
  older[tags[14]] = 28;
  older[tags[16]] = 27;
  expect(older, puts.size());
  SetWord(older, 8, 2);
  older[tags[19]] = 23;
  older[tags[20]] = 23;
  expect(older, puts.size());

  // So does a reference, refused with it from version 3 on: #1's `next` in a small model.
  ZemScopedModel small;
  ZemTestBytes references = SmallModelBytes(fixture_, small.get());
  const auto record = static_cast<std::size_t>(
      ZemSdaiRollFormat::LoadNumber(references.data() + references.size() - 16 + 4, false));
  ASSERT_EQ(references[record + 12], 34);
  references[record + 12] = 23;
  ZemScopedModel refused;
  EXPECT_EQ(RestoreModel(references, refused.get()), 1);
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, corrupted)});
  SetWord(references, 8, 2);
  ZemScopedModel restored;
  EXPECT_EQ(RestoreModel(references, restored.get()), 0);
  EXPECT_TRUE(ModelsEqual(*small, *restored));
  EXPECT_TRUE(TakeRaises().empty());
}

// A restoration starts with the entity and type names that the restorations of the schema before it looked up: with
// them a model restores as the first time, and a name that the schema does not know, an entity's or that of a
// select value's type, is refused again with the same message.
TEST_F(RollAreaRestore, NamesLookedUpBeforeServeTheNextRestorationsAlike) {
  ZemScopedModel source;
  ZemRandomModelOptions options;
  options.namedPlainSelectValues = true;
  ASSERT_TRUE(FillRandomModel(source.get(), 11, 200, options));
  const ZemTestBytes bytes = RollModel(source.get(), true);
  ASSERT_FALSE(bytes.empty());

  // The first record's entity name, and the type name of the first typed select value, made unknown.
  ZemTestBytes unknownEntity = bytes;
  const auto record = static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + bytes.size() - 16 + 4, false));
  ASSERT_EQ(unknownEntity[record], ZemSdaiRollFormat::kString);
  unknownEntity[record + 5] = 'x';
  const std::string entityName(reinterpret_cast<const char*>(unknownEntity.data() + record + 5),
                               static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(bytes.data() + record + 1, false) - 1));
  ZemTestBytes unknownType = bytes;
  const std::uint8_t typed[] = {ZemSdaiRollFormat::kTypedValue, ZemSdaiRollFormat::kString};
  const auto at = std::search(unknownType.begin(), unknownType.end(), std::begin(typed), std::end(typed));
  ASSERT_NE(at, unknownType.end());
  at[6] = 'x';
  const std::string typeName(reinterpret_cast<const char*>(&at[6]),
                             static_cast<std::size_t>(ZemSdaiRollFormat::LoadNumber(&at[2], false) - 1));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZemScopedModel restored;
    EXPECT_EQ(RestoreModel(bytes, restored.get()), 0);
    EXPECT_TRUE(TakeRaises().empty());
    EXPECT_TRUE(ModelsEqual(*source, *restored));
    ZemScopedModel noEntity;
    EXPECT_EQ(RestoreModel(unknownEntity, noEntity.get()), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore : cannot create instance of entity :" + entityName)});
    ZemScopedModel noType;
    EXPECT_EQ(RestoreModel(unknownType, noType.get()), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore value of type " + typeName)});
  }
}

// A select value that none of the select's choices admits is refused as any value that its attribute cannot hold,
// each time such a value comes.
TEST_F(RollAreaRestore, SelectValueThatNoChoiceAdmitsIsRefused) {
  ZemScopedModel source;
  SdaiAppInstance* node = Node(source.get(), fixture_, 1);
  SdaiAppInstance* values = fixture_.valueHolder.entity->CreateEntityInstance(source.get());
  values->SetInstanceName(2);
  for (unsigned name : {3u, 4u}) {
    SdaiAppInstance* holder = fixture_.selectHolder.entity->CreateEntityInstance(source.get());
    holder->SetInstanceName(name);
    ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.target, node), 0);
  }
  const ZemTestBytes bytes = RollModel(source.get());
  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  EXPECT_TRUE(ModelsEqual(*source, *restored));

  // Both targets refer to key 1, the node; as references to key 2 they hold the value holder, which is no item_ref.
  for (const int refused : {0, 1}) {
    SCOPED_TRACE(refused);
    ZemTestBytes edited = bytes;
    const std::uint8_t reference[] = {34, 1, 0, 0, 0};
    auto at = edited.begin();
    for (int skip = 0; skip <= refused; ++skip) {
      at = std::search(skip == 0 ? edited.begin() : at + 1, edited.end(), std::begin(reference), std::end(reference));
      ASSERT_NE(at, edited.end());
    }
    at[1] = 2;
    ZemScopedModel again;
    EXPECT_EQ(RestoreModel(edited, again.get()), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")});
    EXPECT_EQ(static_cast<int>(again->Contents()->InstanceTotal()), 3 + refused) << "the restoration stops there";
  }
}

// A select attribute that refers to an instance not restored yet takes the select once that instance is restored:
// a callback sees the attribute set while the reference is read (the instance is announced as it is made), and
// unset while the instances it refers to are made. One that refers to an instance that no choice admits is refused
// as the runtime refuses it, once that instance is restored, and stays unset.
std::vector<bool> gTargetSetWhenAnnounced;
const SdaiAttr* gTarget = nullptr;
SdaiAppInstance* gFirstAnnounced = nullptr;
void AnnounceTarget(SdaiAppInstance* const& instance, const int&) {
  if (gFirstAnnounced == nullptr) gFirstAnnounced = instance;
  gTargetSetWhenAnnounced.push_back(gFirstAnnounced->FastTestAttr(gTarget));
}

TEST_F(RollAreaRestore, SelectReferringToAnInstanceMadeNowTakesItOnceRestored) {
  ZemScopedModel source;
  SdaiAppInstance* holder = fixture_.selectHolder.entity->CreateEntityInstance(source.get());
  holder->SetInstanceName(1);
  SdaiAppInstance* node = Node(source.get(), fixture_, 2);
  ASSERT_EQ(node->PutAttr(fixture_.node.next, Node(source.get(), fixture_, 3)), 0);
  SdaiAppInstance* values = fixture_.valueHolder.entity->CreateEntityInstance(source.get());
  values->SetInstanceName(4);
  ASSERT_EQ(values->PutAttr(fixture_.valueHolder.whole, 7), 0);
  ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.target, node), 0);
  SdaiSelectH measure(fixture_.measureValueType);
  measure.set(SdaiPrimitiveH(SdaiString("before")), SdaiString("label"));
  ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.measure, SdaiPrimitiveH(measure)), 0);
  const ZemTestBytes bytes = RollModel(source.get(), true);
  ASSERT_FALSE(bytes.empty());
  for (const bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "with a callback" : "without a callback");
    ZemScopedModel restored;
    gTargetSetWhenAnnounced.clear();
    gFirstAnnounced = nullptr;
    gTarget = fixture_.selectHolder.target;
    ASSERT_EQ(RestoreModel(bytes, restored.get(), announced ? AnnounceTarget : nullptr), 0);
    EXPECT_TRUE(TakeRaises().empty());
    EXPECT_TRUE(ModelsEqual(*source, *restored));
    if (announced) {
      EXPECT_EQ(gTargetSetWhenAnnounced, (std::vector<bool>{false, true, false, true}));
    }
  }

  // The target refers to key 4, the value holder, which is no item_ref.
  ZemTestBytes edited = bytes;
  const std::uint8_t reference[] = {34, 2, 0, 0, 0};
  const auto at = std::search(edited.begin(), edited.end(), std::begin(reference), std::end(reference));
  ASSERT_NE(at, edited.end());
  at[1] = 4;
  ZemScopedModel again;
  EXPECT_EQ(RestoreModel(edited, again.get()), 1);
  EXPECT_EQ(TakeRaises(),
            (std::vector<ZemTestRaise>{
                {"Platform/SdaiRuntime/Model", 27, "PutAttr: a value of kind 8 does not fit attribute target of select_holder"},
                RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")}));
  EXPECT_EQ(static_cast<int>(again->Contents()->InstanceTotal()), 2) << "the restoration stops there";
  SdaiEntityExtents* extent = again->Contents()->ExtentOf(fixture_.selectHolder.entity);
  ASSERT_NE(extent, nullptr);
  const SdaiAppInstance* first = extent->getInstances()[1];
  EXPECT_FALSE(first->FastTestAttr(fixture_.selectHolder.target));
  EXPECT_TRUE(first->FastTestAttr(fixture_.selectHolder.measure)) << "read before the target";
}

// Select values whose opening (the markers and type names before the value) came before are read as the first one
// was: the same model when the bytes are intact, and the same refusal for bytes after the opening that the first
// one would not pass, whichever value of that opening carries them.
TEST_F(RollAreaRestore, ValueAfterAnOpeningMetBeforeIsCheckedAsTheFirst) {
  constexpr int kHolders = 4;
  ZemScopedModel source;
  for (int name = 1; name <= kHolders; ++name) {
    SdaiAppInstance* holder = fixture_.selectHolder.entity->CreateEntityInstance(source.get());
    holder->SetInstanceName(static_cast<unsigned>(name));
    SdaiSelectH measure(fixture_.measureValueType);
    measure.set(SdaiPrimitiveH(SdaiString("ab")), SdaiString("label"));
    SdaiSelectH tint(fixture_.shadeType);
    tint.set(SdaiPrimitiveH(SdaiEnum(fixture_.statusType, 1 + name % 4)));
    SdaiSelectH shape(fixture_.shapeValueType);
    shape.set(SdaiPrimitiveH(1.5 * name), SdaiString("length_measure"));
    SdaiSelectH shade(fixture_.shadeType);
    shade.set(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 1 + name % 3)));
    SdaiSelectH anything(fixture_.anyItemType);
    anything.set(SdaiPrimitiveH(shade));
    ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.measure, SdaiPrimitiveH(measure)), 0);
    ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.tint, SdaiPrimitiveH(tint)), 0);
    ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.shape, SdaiPrimitiveH(shape)), 0);
    ASSERT_EQ(holder->PutAttr(fixture_.selectHolder.anything, SdaiPrimitiveH(anything)), 0);
  }
  const ZemTestBytes bytes = RollModel(source.get(), true);
  ASSERT_FALSE(bytes.empty());
  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0) << testing::PrintToString(TakeRaises());
  EXPECT_TRUE(ModelsEqual(*source, *restored));
  EXPECT_EQ(RollModel(restored.get(), true), bytes) << "every holder type restored as it was named";

  auto text = [](std::string_view name) {
    ZemTestBytes made(5 + name.size() + 1, 0);
    made[0] = ZemSdaiRollFormat::kString;
    made[1] = static_cast<std::uint8_t>(name.size() + 1);
    std::memcpy(made.data() + 5, name.data(), name.size());
    return made;
  };
  auto cat = [](std::initializer_list<ZemTestBytes> parts) {
    ZemTestBytes made;
    for (const ZemTestBytes& part : parts) {
      for (const std::uint8_t byte : part) made.push_back(byte);
    }
    return made;
  };
  const std::string corrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";
  struct Edit {
    const char* name;
    ZemTestBytes opening;  // the bytes searched: an opening, with the value's tag for some
    std::size_t at;        // the offset of the byte changed after those bytes
    std::uint8_t byte;
  };
  const Edit edits[] = {
      {"an enumeration position past the type's", cat({{33}, text("status"), {33}}), 0, 5},
      {"an enumeration position of 0", cat({{35}, text("shade"), {33}, text("colour"), {33}}), 0, 0},
      {"a value of a kind that no choice holds", cat({{37}, text("length_measure")}), 0, ZemSdaiRollFormat::kInteger},
      {"a string that is no UTF-8", cat({{37}, text("label"), {25}}), 4, 0xFF},
  };
  for (const Edit& edit : edits) {
    for (const int occurrence : {0, kHolders - 1}) {
      SCOPED_TRACE(testing::Message() << edit.name << ", in holder " << occurrence + 1);
      ZemTestBytes edited = bytes;
      auto found = edited.begin();
      for (int skip = 0; skip <= occurrence; ++skip) {
        found = std::search(skip == 0 ? edited.begin() : found + 1, edited.end(), edit.opening.begin(), edit.opening.end());
        ASSERT_NE(found, edited.end());
      }
      found[static_cast<std::ptrdiff_t>(edit.opening.size() + edit.at)] = edit.byte;
      ZemScopedModel again;
      EXPECT_EQ(RestoreModel(edited, again.get()), 1);
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, corrupted)});
    }
  }
}

// A set keeps one of equal members: a reference read again into a set of instances, and one to an instance of
// another entity, add nothing, and the restoration goes on; in a small set, and in one too large for a scan of the
// members before; with the members restored before the set, and made as the set is read (the holder first).
TEST_F(RollAreaRestore, SetOfInstancesTakesEachInstanceOnceAndNoOther) {
  for (const bool holderFirst : {false, true}) {
    for (const int count : {2, 40}) {
      // The names, which are the keys too: the holder's first or last, the nodes' and the value holder's.
      const int first = holderFirst ? 2 : 1;
      ZemScopedModel source;
      SdaiAppInstance* holder = fixture_.aggregateHolder.entity->CreateEntityInstance(source.get());
      holder->SetInstanceName(static_cast<unsigned>(holderFirst ? 1 : count + 2));
      std::vector<SdaiAppInstance*> nodes;
      for (int name = first; name < first + count; ++name) {
        nodes.push_back(Node(source.get(), fixture_, static_cast<unsigned>(name)));
      }
      const int other = first + count;
      fixture_.valueHolder.entity->CreateEntityInstance(source.get())->SetInstanceName(static_cast<unsigned>(other));
      SdaiAggrInstance* members = holder->CreateAggrAttr(fixture_.aggregateHolder.members);
      for (SdaiAppInstance* node : nodes) ASSERT_EQ(members->AddMember(node, 0), 0);
      const ZemTestBytes bytes = RollModel(source.get());

      for (const int key : {first, other}) {
        SCOPED_TRACE(std::to_string(count) + " members, holder " + (holderFirst ? "first" : "last") +
                     ", the second one's key made " + std::to_string(key));
        ZemTestBytes edited = bytes;
        const std::uint8_t references[] = {34, static_cast<std::uint8_t>(first), 0, 0, 0,
                                           34, static_cast<std::uint8_t>(first + 1), 0, 0, 0};
        const auto at = std::search(edited.begin(), edited.end(), std::begin(references), std::end(references));
        ASSERT_NE(at, edited.end());
        at[6] = static_cast<std::uint8_t>(key);
        ZemScopedModel restored;
        EXPECT_EQ(RestoreModel(edited, restored.get()), 0);
        EXPECT_TRUE(TakeRaises().empty());
        EXPECT_EQ(static_cast<int>(restored->Contents()->InstanceTotal()), count + 2);
        SdaiEntityExtents* extent = restored->Contents()->ExtentOf(fixture_.aggregateHolder.entity);
        ASSERT_NE(extent, nullptr);
        const SdaiAppInstance* restoredHolder = extent->getInstances()[1];
        auto* set = static_cast<ZemSdaiValueAggr*>(
            static_cast<SdaiAggrInstance*>(restoredHolder->FastGetAttr(fixture_.aggregateHolder.members, 0)));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->GetMemberCount(0), count - 1);
        for (int index = 0; index < count - 1; ++index) {
          EXPECT_EQ(static_cast<SdaiAppInstance*>(set->GetByIndex(index))->InstanceName(),
                    static_cast<unsigned>(index == 0 ? first : first + index + 1));
        }
        // The set still refuses a duplicate and takes a new member afterwards.
        auto* editable = static_cast<SdaiAggrInstance*>(set);
        EXPECT_EQ(editable->AddMember(static_cast<SdaiAppInstance*>(set->GetByIndex(count - 2)), 0), 1);
      }
    }
  }
}

// A list of instances of a supertype takes instances of its subtypes in any order, restored before the list is read
// or made as it is read; a reference to no instance passes over a member; a member of another entity or a key of no
// entry stops the restoration, with the members before it held. A set of a subtype passes over an instance that a
// list of the supertype took just before.
TEST_F(RollAreaRestore, ListOfInstancesTakesTheSubtypesOfItsEntityAndStopsAtAnother) {
  const ZemFixture& f = fixture_;
  const std::string corrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";
  struct Case {
    const char* name;
    int member;            // the member of the owners list edited (-1: none)
    int key;               // its key then; 0 refers to no instance, 99 to no entry
    std::uint8_t tag;      // its tag then
    const char* raise;     // null: none
    std::vector<int> owners;   // the owners held, as indexes into {node, part}
  };
  const Case cases[] = {
      {"intact", -1, 0, 34, nullptr, {0, 1, 0, 1}},
      {"reference to no instance", 1, 0, 34, nullptr, {0, 0, 1}},
      {"instance of another entity", 2, -1, 34, "corrupted", {0, 1}},
      {"key of no entry", 3, 99, 34, "Cannot restore : (found corrupted instance ID)", {0, 1, 0}},
      {"member of another kind", 0, -2, 23, "corrupted", {}},
  };
  for (const bool holdersFirst : {false, true}) {
    // The names are the keys: the holders' first or last.
    const int node = holdersFirst ? 3 : 1;
    const int part = node + 1;
    const int other = node + 2;
    const int listHolder = holdersFirst ? 1 : 4;
    const int setHolder = listHolder + 1;
    ZemScopedModel source;
    SdaiAppInstance* lists = f.aggregateHolder.entity->CreateEntityInstance(source.get());
    lists->SetInstanceName(static_cast<unsigned>(listHolder));
    SdaiAppInstance* sets = f.aggregateHolder.entity->CreateEntityInstance(source.get());
    sets->SetInstanceName(static_cast<unsigned>(setHolder));
    SdaiAppInstance* members[] = {Node(source.get(), f, static_cast<unsigned>(node)),
                                  f.part.entity->CreateEntityInstance(source.get())};
    members[1]->SetInstanceName(static_cast<unsigned>(part));
    f.valueHolder.entity->CreateEntityInstance(source.get())->SetInstanceName(static_cast<unsigned>(other));
    SdaiAggrInstance* owners = lists->CreateAggrAttr(f.aggregateHolder.owners);
    for (const int index : {0, 1, 0, 1}) ASSERT_EQ(owners->AddMember(members[index], 0), 0);
    ASSERT_EQ(sets->CreateAggrAttr(f.aggregateHolder.members)->AddMember(members[0], 0), 0);
    const ZemTestBytes bytes = RollModel(source.get());
    const auto reference = [](int key) {
      return std::array<std::uint8_t, 5>{34, static_cast<std::uint8_t>(key), 0, 0, 0};
    };

    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (holdersFirst ? ", holders first" : ", holders last"));
      ZemTestBytes edited = bytes;
      std::vector<std::uint8_t> list;
      for (const int index : {0, 1, 0, 1}) {
        const auto member = reference(index == 0 ? node : part);
        list.insert(list.end(), member.begin(), member.end());
      }
      const auto at = std::search(edited.begin(), edited.end(), list.begin(), list.end());
      ASSERT_NE(at, edited.end());
      if (c.member >= 0) {
        at[c.member * 5] = c.tag;
        at[c.member * 5 + 1] = static_cast<std::uint8_t>(c.key == -1 ? other : c.key < 0 ? node : c.key);
      }
      ZemScopedModel restored;
      EXPECT_EQ(RestoreModel(edited, restored.get()), c.raise == nullptr ? 0 : 1);
      std::vector<ZemTestRaise> raises;
      if (c.raise != nullptr) {
        raises.push_back(RollRaise(24, std::string(c.raise) == "corrupted" ? corrupted : std::string(c.raise)));
      }
      EXPECT_EQ(TakeRaises(), raises);
      if (c.member < 0) {
        EXPECT_TRUE(ModelsEqual(*source, *restored));
      }
      SdaiEntityExtents* extent = restored->Contents()->ExtentOf(f.aggregateHolder.entity);
      ASSERT_NE(extent, nullptr);
      const SdaiAppInstance* restoredLists = nullptr;
      for (const SdaiAppInstance* holder : extent->getInstances()) {
        if (holder != nullptr && holder->InstanceName() == static_cast<unsigned>(listHolder)) restoredLists = holder;
      }
      ASSERT_NE(restoredLists, nullptr);
      auto* restoredOwners =
          static_cast<SdaiAggrInstance*>(restoredLists->FastGetAttr(f.aggregateHolder.owners, 0));
      ASSERT_NE(restoredOwners, nullptr);
      std::vector<int> held;
      auto* values = static_cast<ZemSdaiValueAggr*>(restoredOwners);
      for (int index = 0; index < values->GetMemberCount(0); ++index) {
        const unsigned name = static_cast<SdaiAppInstance*>(values->GetByIndex(index))->InstanceName();
        held.push_back(name == static_cast<unsigned>(node) ? 0 : name == static_cast<unsigned>(part) ? 1 : -1);
      }
      EXPECT_EQ(held, c.owners);
    }

    // The set of nodes read after the list of base items: the part is passed over.
    SCOPED_TRACE(holdersFirst ? "set, holders first" : "set, holders last");
    ZemTestBytes edited = bytes;
    const auto nodeReference = reference(node);
    const std::uint8_t setHead[] = {23, 1, 0, 0, 0};
    std::vector<std::uint8_t> set(std::begin(setHead), std::end(setHead));
    set.insert(set.end(), nodeReference.begin(), nodeReference.end());
    const auto at = std::search(edited.begin(), edited.end(), set.begin(), set.end());
    ASSERT_NE(at, edited.end());
    at[6] = static_cast<std::uint8_t>(part);
    ZemScopedModel restored;
    EXPECT_EQ(RestoreModel(edited, restored.get()), 0);
    EXPECT_TRUE(TakeRaises().empty());
    SdaiEntityExtents* extent = restored->Contents()->ExtentOf(f.aggregateHolder.entity);
    ASSERT_NE(extent, nullptr);
    for (const SdaiAppInstance* holder : extent->getInstances()) {
      if (holder == nullptr || holder->InstanceName() != static_cast<unsigned>(setHolder)) continue;
      auto* restoredSet = static_cast<SdaiAggrInstance*>(holder->FastGetAttr(f.aggregateHolder.members, 0));
      ASSERT_NE(restoredSet, nullptr);
      EXPECT_EQ(restoredSet->GetMemberCount(0), 0);
    }
  }
}

// A list of reals or of integers whose members are read in one run: a member of another kind stops the restoration
// there, with the members before it held, as when they are read one by one.
TEST_F(RollAreaRestore, ListOfNumbersKeepsTheMembersBeforeOneOfAnotherKind) {
  struct Case {
    const char* name;
    const SdaiExplicitAttr* attribute;
    std::uint8_t tag;    // of the members
    std::uint8_t other;  // the tag that breaks one
    std::size_t size;    // of a member
  };
  const Case cases[] = {{"reals", fixture_.aggregateHolder.rows, 24, 23, 9},
                        {"integers", fixture_.aggregateHolder.matrix, 23, 24, 5}};
  const double numbers[] = {1.5, 2.5, 3.25, 4.75};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reals = c.tag == 24;
    ZemScopedModel source;
    SdaiAppInstance* holder = fixture_.aggregateHolder.entity->CreateEntityInstance(source.get());
    holder->SetInstanceName(1);
    SdaiAggrInstance* outer = holder->CreateAggrAttr(c.attribute);
    SdaiAggrInstance* inner = reals ? RowAt(outer, 0) : static_cast<ZemSdaiValueAggr*>(outer)->AddNestedAggr();
    ASSERT_NE(inner, nullptr);
    for (const double number : numbers) {
      ASSERT_EQ(inner->AddMember(reals ? SdaiPrimitiveH(number) : SdaiPrimitiveH(static_cast<int>(number * 4)), 0), 0);
    }
    if (reals) {
      ASSERT_NE(RowAt(outer, 1), nullptr);
    }
    const ZemTestBytes bytes = RollModel(source.get());
    ZemScopedModel intact;
    ASSERT_EQ(RestoreModel(bytes, intact.get()), 0);
    EXPECT_TRUE(ModelsEqual(*source, *intact));

    for (int broken = 0; broken < 4; ++broken) {
      SCOPED_TRACE(broken);
      ZemTestBytes edited = bytes;
      std::uint8_t member[9] = {c.tag};
      const auto integer = static_cast<std::int32_t>(numbers[broken] * 4);
      std::memcpy(member + 1, reals ? static_cast<const void*>(&numbers[broken]) : &integer, c.size - 1);
      const auto at = std::search(edited.begin(), edited.end(), member, member + c.size);
      ASSERT_NE(at, edited.end());
      *at = c.other;
      ZemScopedModel restored;
      EXPECT_EQ(RestoreModel(edited, restored.get()), 1);
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")});
      ZemSdaiValueAggr* restoredOuter = RestoredHolderAggregate(restored.get(), c.attribute);
      ASSERT_NE(restoredOuter, nullptr);
      auto* restoredInner = static_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(restoredOuter->GetByIndex(0)));
      ASSERT_NE(restoredInner, nullptr);
      ASSERT_EQ(restoredInner->GetMemberCount(0), broken);
      for (int index = 0; index < broken; ++index) {
        if (reals) {
          EXPECT_EQ(static_cast<double>(restoredInner->GetByIndex(index)), numbers[index]);
        } else {
          EXPECT_EQ(static_cast<int>(restoredInner->GetByIndex(index)), static_cast<int>(numbers[index] * 4));
        }
      }
    }
  }
}

// A failure inside one nested aggregate of a list of lists or an array of lists leaves the members read before it,
// and every member index after it still receives a new nested aggregate, empty, as the reading of the members that
// failed would have made.
TEST_F(RollAreaRestore, AFailureInANestedAggregateStillMakesTheNestedAggregatesAfterIt) {
  struct Case {
    const char* name;
    const SdaiExplicitAttr* attribute;
    std::uint8_t tag;  // of the members
    std::size_t size;  // of a member
  };
  const Case cases[] = {{"a list of lists of integers", fixture_.aggregateHolder.matrix, 23, 5},
                        {"an array of lists of reals", fixture_.aggregateHolder.rows, 24, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reals = c.tag == 24;
    const int rows = reals ? 2 : 3;  // the array has two positions
    ZemScopedModel source;
    SdaiAppInstance* holder = fixture_.aggregateHolder.entity->CreateEntityInstance(source.get());
    holder->SetInstanceName(1);
    SdaiAggrInstance* outer = holder->CreateAggrAttr(c.attribute);
    // Rows of two members, the last of one; the member broken is the second of the second row to last.
    std::vector<std::uint8_t> broken(c.size);
    for (int row = 0; row < rows; ++row) {
      SdaiAggrInstance* inner = reals ? RowAt(outer, row) : static_cast<ZemSdaiValueAggr*>(outer)->AddNestedAggr();
      ASSERT_NE(inner, nullptr);
      for (int member = 0; member < (row + 1 < rows ? 2 : 1); ++member) {
        const int number = 10 * row + member + 1;
        ASSERT_EQ(inner->AddMember(reals ? SdaiPrimitiveH(number + 0.5) : SdaiPrimitiveH(number), 0), 0);
        if (row == rows - 2 && member == 1) {
          broken[0] = c.tag;
          const double real = number + 0.5;
          std::memcpy(broken.data() + 1, reals ? static_cast<const void*>(&real) : &number, c.size - 1);
        }
      }
    }
    ZemTestBytes bytes = RollModel(source.get());
    const auto at = std::search(bytes.begin(), bytes.end(), broken.begin(), broken.end());
    ASSERT_NE(at, bytes.end());
    *at = 99;
    ZemScopedModel restored;
    EXPECT_EQ(RestoreModel(bytes, restored.get()), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, "Cannot restore : (RollArea is corrupted, or the schema was modified)")});
    ZemSdaiValueAggr* restoredOuter = RestoredHolderAggregate(restored.get(), c.attribute);
    ASSERT_NE(restoredOuter, nullptr);
    ASSERT_EQ(restoredOuter->GetMemberCount(0), rows);
    for (int row = 0; row < rows; ++row) {
      SCOPED_TRACE(row);
      auto* inner = static_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(restoredOuter->GetByIndex(row)));
      ASSERT_NE(inner, nullptr) << "every row has its nested aggregate";
      EXPECT_EQ(inner->GetMemberCount(0), row < rows - 2 ? 2 : row == rows - 2 ? 1 : 0);
    }
  }
}

TEST_F(RollAreaRestore, RefusesAreasAndModelsItCannotUse) {
  const std::vector<ZemTestRaise> corruptedArea{RollRaise(24, "Cannot restore from a corrupted RollArea ")};
  const std::vector<ZemTestRaise> wrongModel{
      RollRaise(24, "Cannot restore in this Model (check mode and associated schema)")};
  ZemScopedModel model;
  ZemSdaiRollArea unsealed;
  EXPECT_EQ(unsealed.BytesToSdai(model.get(), nullptr), 1);
  EXPECT_EQ(TakeRaises(), corruptedArea);

  ZemScopedModel source;
  ZemTestBytes bytes = RollModel(source.get());
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  EXPECT_EQ(area.BytesToSdai(nullptr, nullptr), 1);
  EXPECT_EQ(TakeRaises(), wrongModel);
  model->SetMode(0);
  EXPECT_EQ(area.BytesToSdai(model.get(), nullptr), 1);
  EXPECT_EQ(TakeRaises(), wrongModel);
  model->SetMode(1);
  EXPECT_EQ(area.BytesToSdai(model.get(), nullptr), 0);
}

// A model of format version 2 has no schema version, release or identifier in its header part: it is taken for
// version 1 and leaves the model's identifier alone. Format version 1 announces nothing.
TEST_F(RollAreaRestore, OlderFormatVersions) {
  ZemScopedModel source;
  SdaiAppInstance* first = Node(source.get(), fixture_, 1);
  ASSERT_EQ(first->PutAttr(fixture_.baseItem.id, SdaiString("one")), 0);
  ZemTestBytes bytes = RollModel(source.get());
  for (int version : {2, 1}) {
    SCOPED_TRACE(testing::Message() << "format version " << version);
    ZemTestBytes older = bytes;
    SetWord(older, 8, version);
    ZemScopedModel restored;
    const auto uuid = restored->Uuid();
    gAnnounced.clear();
    gAnnouncedInstances.clear();
    gNext = fixture_.node.next;
    EXPECT_EQ(RestoreModel(older, restored.get(), Announce), 0);
    EXPECT_EQ(restored->Uuid(), uuid);
    EXPECT_EQ(gAnnounced.size(), version == 2 ? 1u : 0u);
    const SdaiAppInstance* restoredFirst = FindInstance(*restored, version == 2 ? 1 : 1);
    ASSERT_NE(restoredFirst, nullptr);
    EXPECT_EQ(restoredFirst->FastGetAttr(fixture_.baseItem.id, 0), SdaiPrimitiveH(SdaiString("one")));
  }
}

TEST_F(RollAreaRestore, RestoresBesideInstancesAlreadyThereWithoutTheirNames) {
  ZemScopedModel source;
  ASSERT_TRUE(FillRandomModel(source.get(), 11, 20));
  const ZemTestBytes bytes = RollModel(source.get());
  ZemScopedModel target;
  SdaiAppInstance* present = Node(target.get(), fixture_, 1);
  ASSERT_EQ(target->Contents()->GetInstanceCount(), 1u);
  ASSERT_EQ(RestoreModel(bytes, target.get()), 0);
  EXPECT_EQ(target->Contents()->InstanceTotal(), 21u);
  EXPECT_EQ(target->Contents()->GetInstanceCount(), 21u) << "new instances are named on from the count";
  EXPECT_EQ(present->InstanceName(), 1u);
}

// The same roll area restores again into a second model; restoration clears the key high halves of its table.
TEST_F(RollAreaRestore, RestoresTheSameAreaTwice) {
  ZemScopedModel source;
  ASSERT_TRUE(FillRandomModel(source.get(), 12, 30));
  ZemTestBytes bytes = RollModel(source.get());
  const int entries = (static_cast<int>(bytes.size()) - ZemSdaiRollFormat::LoadNumber(bytes.data() + 24, false)) / 16 - 1;
  for (int k = 1; k <= entries; ++k) SetWord(bytes, bytes.size() - 16 * static_cast<std::size_t>(k) + 8, 0x5A5A5A5A);
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "restoration " << round + 1);
    ZemScopedModel restored;
    ASSERT_EQ(area.BytesToSdai(restored.get(), nullptr), 0);
    EXPECT_TRUE(ModelsEqual(*source, *restored));
  }
  for (int k = 1; k <= entries; ++k) {
    EXPECT_EQ(ZemSdaiRollFormat::LoadNumber(bytes.data() + bytes.size() - 16 * static_cast<std::size_t>(k) + 8, false), 0);
  }
}

// A thread's restoration starts with what its last restoration of a model of the same schema knew of the entities
// (kept by the thread): restorations of other models, of the same schema and in either byte order, one after the
// other on one thread, make each model with the same extents, in the same order, as a thread that kept nothing.
TEST_F(RollAreaRestore, RestorationsOneAfterAnotherOnAThreadMakeEachModelAsAFreshThreadDoes) {
  ZemScopedModel first;
  ZemScopedModel second;
  ASSERT_TRUE(FillRandomModel(first.get(), 31, 400));
  ASSERT_TRUE(FillRandomModel(second.get(), 32, 150));
  const ZemTestBytes firstBytes = RollModel(first.get());
  const ZemTestBytes secondBytes = RollModel(second.get());
  const ZemTestBytes firstOther = OtherByteOrder(firstBytes, *first->Underlying_schema());
  ASSERT_FALSE(firstBytes.empty());
  ASSERT_FALSE(secondBytes.empty());
  struct Case {
    const ZemTestBytes* bytes;
    const SdaiModel* source;
  };
  const std::vector<Case> cases = {{&firstBytes, first.get()}, {&secondBytes, second.get()}, {&firstOther, first.get()}};
  using Layout = std::vector<std::pair<std::string, std::vector<unsigned>>>;
  std::vector<Layout> fresh(cases.size());
  std::thread([&] {
    for (std::size_t index = 0; index < cases.size(); ++index) {
      ZemSdaiRollArea::ReleaseKeptMemory();
      ZemScopedModel restored;
      if (RestoreModel(*cases[index].bytes, restored.get()) == 0) fresh[index] = ExtentLayout(*restored);
    }
  }).join();
  for (const Layout& layout : fresh) ASSERT_FALSE(layout.empty());

  ZemSdaiRollArea::ReleaseKeptMemory();
  const std::size_t keptBefore = ZemSdaiRollKept::KeptBytes();
  for (const std::size_t index : {0, 1, 0, 2, 1, 2, 0}) {
    SCOPED_TRACE(testing::Message() << "case " << index);
    ZemScopedModel restored;
    ASSERT_EQ(RestoreModel(*cases[index].bytes, restored.get()), 0) << testing::PrintToString(TakeRaises());
    EXPECT_TRUE(ModelsEqual(*cases[index].source, *restored));
    EXPECT_EQ(ExtentLayout(*restored), fresh[index]);
    EXPECT_GT(ZemSdaiRollKept::KeptBytes(), keptBefore) << "the entity names are kept for the next restoration";
  }
  ZemSdaiRollArea::ReleaseKeptMemory();
  EXPECT_EQ(ZemSdaiRollKept::KeptBytes(), keptBefore);
  EXPECT_TRUE(TakeRaises().empty());
}

// ---- a million forward references

// The schema `name`, of one entity "link" with the attributes that `define` gives it, made when first asked for;
// null when it cannot be made.
SdaiSchema* LinkSchema(const char* name, const std::function<void(SDMDicoBuild&, SdaiEntity*)>& define) {
  SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(name);
  if (schema != nullptr) return schema;
  ZemSdaiDictionaryUnlock unlock;
  schema = SdaiSchema::Create(name);
  SDMDicoBuild build(schema);
  define(build, build.CreateEntity(schema, "link", nullptr));
  if (build.MakeSchemaReady(schema) != 0 || SdaiDictionaryRepo::TheOne()->Add(schema) != 0) return nullptr;
  return schema;
}

TEST(RollAreaChain, RestoresAMillionLongChainOfForwardReferences) {
  SdaiSchema* schema =
      LinkSchema("ZEM_ROLL_CHAIN", [](SDMDicoBuild& build, SdaiEntity* link) { build.CreateAttr(link, "next", link, 1); });
  ASSERT_NE(schema, nullptr);
  SdaiEntity* link = schema->EntityDefinition("link");
  const SdaiAttr* next = link->FindAttr("next");
  constexpr int kLength = 1000000;

  ZemScopedModel original("ZEM_ROLL_CHAIN");
  std::vector<SdaiAppInstance*> links;
  links.reserve(kLength);
  for (int k = 0; k < kLength; ++k) links.push_back(link->CreateEntityInstance(original.get()));
  for (int k = 0; k + 1 < kLength; ++k) ASSERT_EQ(links[static_cast<std::size_t>(k)]->PutAttr(next, links[static_cast<std::size_t>(k) + 1]), 0);
  const ZemTestBytes bytes = RollModel(original.get());
  ASSERT_FALSE(bytes.empty());

  ZemScopedModel restored("ZEM_ROLL_CHAIN");
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  const ZemSdaiInstanceList& created = restored->Contents()->Extents().at(0)->getInstances();
  ASSERT_EQ(created.Count(), kLength);
  // Each link was created when the one before it was read, so they were created in chain order.
  const SdaiAppInstance* at = created[1];
  for (int k = 1; k <= kLength; ++k) {
    ASSERT_EQ(at, created[k]);
    ASSERT_EQ(at->InstanceName(), static_cast<unsigned>(k));
    at = k < kLength ? static_cast<SdaiAppInstance*>(at->FastGetAttr(next, 0)) : at;
  }
  EXPECT_FALSE(created[kLength]->FastTestAttr(next));
}

}  // namespace

// A chain of forward references through the members of a list, and of a set too large for a scan of its members,
// deeper than instances made by references are restored by nested calls: every link is restored once, in chain
// order, with all of its members.
TEST(RollAreaChain, RestoresLongChainsThroughListAndSetMembers) {
  SdaiSchema* schema = LinkSchema("ZEM_ROLL_MEMBER_CHAIN", [](SDMDicoBuild& build, SdaiEntity* link) {
    build.CreateAttr(link, "list", build.CreateVarSizeAggrType(link, 1, 0, -1, -1), 1);
    build.CreateAttr(link, "set", build.CreateVarSizeAggrType(link, 0, 1, -1, -1), 1);
  });
  ASSERT_NE(schema, nullptr);
  SdaiEntity* link = schema->EntityDefinition("link");
  constexpr int kLength = 3000;
  constexpr int kSetMembers = 40;
  for (const char* through : {"list", "set"}) {
    SCOPED_TRACE(through);
    const SdaiAttr* attribute = link->FindAttr(through);
    ZemScopedModel original("ZEM_ROLL_MEMBER_CHAIN");
    std::vector<SdaiAppInstance*> links;
    for (int k = 0; k < kLength; ++k) links.push_back(link->CreateEntityInstance(original.get()));
    for (int k = 0; k + 1 < kLength; ++k) {
      // The next link first, then (in the set) links before this one, restored already when it is read.
      SdaiAggrInstance* members = links[static_cast<std::size_t>(k)]->CreateAggrAttr(attribute);
      ASSERT_EQ(members->AddMember(links[static_cast<std::size_t>(k) + 1], 0), 0);
      for (int back = 0; std::string_view(through) == "set" && back < std::min(k, kSetMembers - 1); ++back) {
        ASSERT_EQ(members->AddMember(links[static_cast<std::size_t>(k - 1 - back)], 0), 0);
      }
    }
    const ZemTestBytes bytes = RollModel(original.get());
    ASSERT_FALSE(bytes.empty());

    ZemScopedModel restored("ZEM_ROLL_MEMBER_CHAIN");
    ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
    EXPECT_TRUE(TakeRaises().empty());
    EXPECT_TRUE(ModelsEqual(*original, *restored));
    const ZemSdaiInstanceList& created = restored->Contents()->Extents().at(0)->getInstances();
    ASSERT_EQ(created.Count(), kLength);
    for (int k = 1; k <= kLength; ++k) ASSERT_EQ(created[k]->InstanceName(), static_cast<unsigned>(k));
  }
}

// The shapes of the aggregate types are kept by the thread for the next restoration of the schema, with the member
// entity that passed last: a list of links whose member is a stone (bytes changed) is refused alike by a thread
// that kept nothing and by one that restored good lists of that type before, and a good one restores after it.
// Large sets of instances whose members are the same instances, one read while the other is (its holder made by the
// other's last member) and one after both: each tells its own duplicates, and keeps every member the other took.
TEST(RollAreaChain, ALargeSetReadWhileAnotherIsReadKeepsItsOwnMembers) {
  SdaiSchema* schema = LinkSchema("ZEM_ROLL_NESTED_SETS", [](SDMDicoBuild& build, SdaiEntity* link) {
    build.CreateAttr(link, "set", build.CreateVarSizeAggrType(link, 0, 1, -1, -1), 1);
  });
  ASSERT_NE(schema, nullptr);
  SdaiEntity* link = schema->EntityDefinition("link");
  const SdaiAttr* set = link->FindAttr("set");
  constexpr int kShared = 40;
  ZemScopedModel original("ZEM_ROLL_NESTED_SETS");
  // In table order: the shared members (restored before any set is read), the outer holder, the holder made by the
  // outer set's last member, and a holder read after both.
  std::vector<SdaiAppInstance*> shared;
  for (int k = 0; k < kShared; ++k) shared.push_back(link->CreateEntityInstance(original.get()));
  SdaiAppInstance* outer = link->CreateEntityInstance(original.get());
  SdaiAppInstance* inner = link->CreateEntityInstance(original.get());
  SdaiAppInstance* after = link->CreateEntityInstance(original.get());
  for (SdaiAppInstance* holder : {outer, inner, after}) {
    SdaiAggrInstance* members = holder->CreateAggrAttr(set);
    for (SdaiAppInstance* member : shared) ASSERT_EQ(members->AddMember(member, 0), 0);
    if (holder == outer) {
      ASSERT_EQ(members->AddMember(inner, 0), 0);
    }
  }
  const ZemTestBytes bytes = RollModel(original.get());
  ASSERT_FALSE(bytes.empty());

  ZemScopedModel restored("ZEM_ROLL_NESTED_SETS");
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  EXPECT_TRUE(TakeRaises().empty());
  EXPECT_TRUE(ModelsEqual(*original, *restored));
  const ZemSdaiInstanceList& created = restored->Contents()->Extents().at(0)->getInstances();
  ASSERT_EQ(created.Count(), kShared + 3);
  for (const int holder : {kShared + 1, kShared + 2, kShared + 3}) {
    SCOPED_TRACE(holder);
    const auto* members = static_cast<SdaiAggrInstance*>(created[holder]->FastGetAttr(set, 0));
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(members->GetMemberCount(0), holder == kShared + 1 ? kShared + 1 : kShared);
  }
}

TEST(RollAreaChain, AMemberOfAnotherEntityIsRefusedAfterTheShapesWereKept) {
  SdaiSchema* schema = LinkSchema("ZEM_ROLL_KEPT_SHAPES", [](SDMDicoBuild& build, SdaiEntity* link) {
    build.CreateAttr(link, "links", build.CreateVarSizeAggrType(link, 1, 0, -1, -1), 1);
    build.CreateEntity(link->Schema(), "stone", nullptr);
  });
  ASSERT_NE(schema, nullptr);
  SdaiEntity* link = schema->EntityDefinition("link");
  SdaiEntity* stone = schema->EntityDefinition("stone");
  ASSERT_NE(stone, nullptr);
  ZemScopedModel original("ZEM_ROLL_KEPT_SHAPES");
  // The stone and the second link first, so that both are restored when the first link's list is read.
  SdaiAppInstance* third = stone->CreateEntityInstance(original.get());
  SdaiAppInstance* second = link->CreateEntityInstance(original.get());
  SdaiAppInstance* first = link->CreateEntityInstance(original.get());
  first->SetInstanceName(1);
  second->SetInstanceName(2);
  third->SetInstanceName(3);
  ASSERT_EQ(first->CreateAggrAttr(link->FindAttr("links"))->AddMember(second, 0), 0);
  const ZemTestBytes good = RollModel(original.get());
  ASSERT_FALSE(good.empty());

  // The key of the instance named `name`, from the table at the end of the block.
  auto keyOf = [&](std::uint32_t name) {
    for (std::size_t k = 1; k <= 3; ++k) {
      const std::uint8_t* entry = good.data() + good.size() - 16 * k;
      if (static_cast<std::uint32_t>(ZemSdaiRollFormat::LoadNumber(entry + 12, false)) == name) {
        return std::vector<std::uint8_t>(entry, entry + 4);
      }
    }
    return std::vector<std::uint8_t>{};
  };
  std::vector<std::uint8_t> toSecond = keyOf(2);
  const std::vector<std::uint8_t> toThird = keyOf(3);
  ASSERT_EQ(toSecond.size(), 4U);
  ASSERT_EQ(toThird.size(), 4U);
  toSecond.insert(toSecond.begin(), std::uint8_t{34});
  ZemTestBytes bad = good;
  const auto tableStart = bad.end() - 16 * 3;
  const auto reference = std::search(bad.begin(), tableStart, toSecond.begin(), toSecond.end());
  ASSERT_NE(reference, tableStart);
  ASSERT_EQ(std::search(reference + 1, tableStart, toSecond.begin(), toSecond.end()), tableStart);
  std::copy(toThird.begin(), toThird.end(), reference + 1);

  auto restore = [](const ZemTestBytes& bytes, std::vector<ZemTestRaise>& raises) {
    ZemScopedModel restored("ZEM_ROLL_KEPT_SHAPES");
    const int result = RestoreModel(bytes, restored.get());
    raises = TakeRaises();
    return result;
  };
  std::vector<ZemTestRaise> raises;
  ZemSdaiRollArea::ReleaseKeptMemory();
  const int fresh = restore(bad, raises);
  const std::vector<ZemTestRaise> freshRaises = raises;
  EXPECT_NE(fresh, 0);
  EXPECT_FALSE(freshRaises.empty());

  ZemSdaiRollArea::ReleaseKeptMemory();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZemScopedModel restored("ZEM_ROLL_KEPT_SHAPES");
    ASSERT_EQ(RestoreModel(good, restored.get()), 0);
    EXPECT_TRUE(ModelsEqual(*original, *restored));
    EXPECT_TRUE(TakeRaises().empty());
    EXPECT_EQ(restore(bad, raises), fresh);
    EXPECT_EQ(raises, freshRaises);
  }
  ZemSdaiRollArea::ReleaseKeptMemory();
}

// An instance made by a reference at the deepest nesting of aggregates that a value may have is read with its own
// aggregates counted from its record, not from the aggregates around the reference.
TEST(RollAreaChain, AnInstanceMadeInTheDeepestAggregateReadsItsOwnAggregates) {
  constexpr int kLevels = static_cast<int>(ZemSdaiRollFormat::kMaxAggregateNesting);
  SdaiSchema* schema = LinkSchema("ZEM_ROLL_DEEP_LINK", [](SDMDicoBuild& build, SdaiEntity* link) {
    SdaiAbstractType* type = link;
    for (int level = 0; level < kLevels; ++level) type = build.CreateVarSizeAggrType(type, 1, 0, -1, -1);
    build.CreateAttr(link, "deep", type, 1);
    build.CreateAttr(link, "list", build.CreateVarSizeAggrType(link, 1, 0, -1, -1), 1);
  });
  ASSERT_NE(schema, nullptr);
  SdaiEntity* link = schema->EntityDefinition("link");
  ZemScopedModel original("ZEM_ROLL_DEEP_LINK");
  SdaiAppInstance* links[3];
  for (SdaiAppInstance*& made : links) made = link->CreateEntityInstance(original.get());
  SdaiAggrInstance* innermost = links[0]->CreateAggrAttr(link->FindAttr("deep"));
  for (int level = 1; level < kLevels; ++level) innermost = static_cast<ZemSdaiValueAggr*>(innermost)->AddNestedAggr();
  ASSERT_NE(innermost, nullptr);
  ASSERT_EQ(innermost->AddMember(links[1], 0), 0);
  ASSERT_EQ(links[1]->CreateAggrAttr(link->FindAttr("list"))->AddMember(links[2], 0), 0);
  const ZemTestBytes bytes = RollModel(original.get());
  ASSERT_FALSE(bytes.empty());

  ZemScopedModel restored("ZEM_ROLL_DEEP_LINK");
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  EXPECT_TRUE(TakeRaises().empty());
  EXPECT_TRUE(ModelsEqual(*original, *restored));
}

// An array of lists with its first position unset: the roll area writes that position as a null aggregate, and it
// restores unset, not as a set value without an aggregate.
TEST_F(RollAreaRestore, AnUnsetArrayPositionOfAggregatesRestoresUnset) {
  ZemScopedModel source;
  SdaiAggrInstance* row = RowAt(HolderRows(source.get()), 1);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->AddMember(SdaiPrimitiveH(1.5), 0), 0);
  const ZemTestBytes bytes = RollModel(source.get());
  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  EXPECT_TRUE(ModelsEqual(*source, *restored));
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{});
  SdaiEntityExtents* extent = restored->Contents()->ExtentOf(fixture_.aggregateHolder.entity);
  ASSERT_NE(extent, nullptr);
  const SdaiAppInstance* restoredHolder = extent->getInstances()[1];
  ASSERT_NE(restoredHolder, nullptr);
  auto* restoredRows = static_cast<ZemSdaiValueAggr*>(
      static_cast<SdaiAggrInstance*>(restoredHolder->FastGetAttr(fixture_.aggregateHolder.rows, 0)));
  ASSERT_NE(restoredRows, nullptr);
  EXPECT_FALSE(restoredRows->TestByIndex(0));
  EXPECT_TRUE(restoredRows->TestByIndex(1));
}

// A large set restored through its member by member way keeps every member and still refuses duplicates when
// members are added to it afterwards, however it tells them.
TEST_F(RollAreaRestore, ALargeSetRestoredRefusesDuplicatesAddedLater) {
  ZemScopedModel source;
  SdaiAppInstance* holder = fixture_.aggregateHolder.entity->CreateEntityInstance(source.get());
  holder->SetInstanceName(1);
  auto* deep = static_cast<ZemSdaiValueAggr*>(holder->CreateAggrAttr(fixture_.aggregateHolder.deep));
  SdaiAggrInstance* set = static_cast<ZemSdaiValueAggr*>(deep->AddNestedAggr())->AddNestedAggr();
  ASSERT_NE(set, nullptr);
  constexpr int kMembers = 40;
  for (int member = 0; member < kMembers; ++member) ASSERT_EQ(set->AddMember(SdaiPrimitiveH(member * 3), 0), 0);
  const ZemTestBytes bytes = RollModel(source.get());
  ZemScopedModel restored;
  ASSERT_EQ(RestoreModel(bytes, restored.get()), 0);
  EXPECT_TRUE(ModelsEqual(*source, *restored));
  const SdaiAppInstance* restoredHolder = restored->Contents()->ExtentOf(fixture_.aggregateHolder.entity)->getInstances()[1];
  ASSERT_NE(restoredHolder, nullptr);
  auto* restoredDeep = static_cast<ZemSdaiValueAggr*>(
      static_cast<SdaiAggrInstance*>(restoredHolder->FastGetAttr(fixture_.aggregateHolder.deep, 0)));
  ASSERT_NE(restoredDeep, nullptr);
  auto* bag = static_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(restoredDeep->GetByIndex(0)));
  ASSERT_NE(bag, nullptr);
  SdaiAggrInstance* restoredSet = bag->GetByIndex(0);
  ASSERT_NE(restoredSet, nullptr);
  ASSERT_EQ(restoredSet->GetMemberCount(0), kMembers);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(restoredSet->AddMember(SdaiPrimitiveH(3 * (kMembers - 1)), 0), 1);
    EXPECT_EQ(restoredSet->AddMember(SdaiPrimitiveH(-1 - round), 0), 0);
    EXPECT_EQ(restoredSet->AddMember(SdaiPrimitiveH(-1 - round), 0), 1);
  }
  EXPECT_EQ(restoredSet->GetMemberCount(0), kMembers + 2);
}
