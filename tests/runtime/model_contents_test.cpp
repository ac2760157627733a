// Contents: extents in the order of each entity's first instance, the positions of an extent across its blocks,
// collecting instances with subtypes, and the release of every owned value with the model.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include "model_test_schema.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEM_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEM_TEST_UNDER_ASAN 1
#endif
#ifdef ZEM_TEST_UNDER_ASAN
// From the sanitizer's runtime: the bytes its allocator has handed out and not had back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the process's allocator has handed out and not had back.
std::size_t HeapInUse() {
#ifdef ZEM_TEST_UNDER_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

#ifdef ZEM_TEST_UNDER_ASAN
constexpr int kInstancesPerModel = 1'000;  // unoptimised and instrumented: the test is about flatness, not size
#else
constexpr int kInstancesPerModel = 100'000;
#endif

using ContentsTest = ModelTest;

TEST_F(ContentsTest, ExtentsComeInTheOrderOfEachEntitysFirstInstance) {
  const ModelTestSchema& s = *schema_;
  std::vector<SdaiAppInstance*> rights = {Make(s.rightPart)};
  std::vector<SdaiAppInstance*> bases = {Make(s.baseItem)};
  rights.push_back(Make(s.rightPart));
  std::vector<SdaiAppInstance*> diamonds = {Make(s.diamond)};
  bases.push_back(Make(s.baseItem));

  SdaiModelContents* contents = model_->Contents();
  const std::vector<SdaiEntityExtents*>& extents = contents->Extents();
  ASSERT_EQ(extents.size(), 3u);
  EXPECT_EQ(extents[0]->Entity(), s.rightPart);
  EXPECT_EQ(extents[1]->Entity(), s.baseItem);
  EXPECT_EQ(extents[2]->Entity(), s.diamond);
  const std::vector<std::vector<SdaiAppInstance*>*> expected = {&rights, &bases, &diamonds};
  for (std::size_t e = 0; e < extents.size(); ++e) {
    SCOPED_TRACE(extents[e]->Entity()->Name().View());
    EXPECT_EQ(contents->ExtentOf(extents[e]->Entity()), extents[e]);
    const ZemSdaiInstanceList& list = extents[e]->getInstances();
    ASSERT_EQ(list.Count(), static_cast<int>(expected[e]->size()));
    for (int position = 1; position <= list.Count(); ++position) {
      EXPECT_EQ(list[position], (*expected[e])[static_cast<std::size_t>(position - 1)]);
    }
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[list.Count() + 1], nullptr);
  }
  EXPECT_EQ(contents->ExtentOf(s.leftPart), nullptr);
  EXPECT_EQ(contents->ExtentOf(s.otherItem), nullptr);
  EXPECT_EQ(contents->ExtentOf(nullptr), nullptr);
  EXPECT_EQ(contents->InstanceTotal(), 5u);
}

// Instances know their extent by a number that the extents of every model share: a number given back by a deleted
// model and given again to another model's extent never makes an instance of a living model take another extent.
TEST_F(ContentsTest, InstancesOfModelsMadeAndDeletedInTurnKeepTheirEntityAndModel) {
  const ModelTestSchema& s = *schema_;
  struct Held {
    SdaiModel* model;
    std::vector<std::pair<SdaiAppInstance*, SdaiEntity*>> instances;
  };
  std::vector<Held> living;
  const std::vector<SdaiEntity*> entities = {s.baseItem, s.rightPart, s.diamond, s.leftPart, s.shortened};
  for (int round = 0; round < 6; ++round) {
    SdaiModel* model = repo_->CreateModel(("turn" + std::to_string(round)).c_str(), "MODEL_TEST_SCHEMA");
    ASSERT_NE(model, nullptr);
    Held held{model, {}};
    // Each model makes its extents in another order, so that numbers given again meet other entities.
    for (std::size_t e = 0; e < entities.size(); ++e) {
      SdaiEntity* entity = entities[(e + static_cast<std::size_t>(round)) % entities.size()];
      held.instances.emplace_back(entity->CreateEntityInstance(model), entity);
    }
    living.push_back(std::move(held));
    if (round % 2 == 1) {  // the model before this one goes
      ASSERT_EQ(repo_->DeleteModel(living[living.size() - 2].model), 0);
      living.erase(living.end() - 2);
    }
    for (const Held& each : living) {
      for (const auto& [instance, entity] : each.instances) {
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->GetEntity(), entity);
        EXPECT_EQ(instance->Model(), each.model);
        EXPECT_EQ(instance->Arena(), each.model->Contents()->Arena());
      }
    }
  }
}

TEST_F(ContentsTest, AnExtentFindsEveryInstanceAcrossItsBlocks) {
  const ModelTestSchema& s = *schema_;
  // Enough instances for several block sizes, interleaved with another entity's.
  constexpr int kCount = 5000;
  std::vector<SdaiAppInstance*> made;
  for (int i = 0; i < kCount; ++i) {
    made.push_back(Make(s.diamond));
    ASSERT_EQ(made.back()->PutAttr(s.leftCount, SdaiPrimitiveH(i)), 0);
    if (i % 7 == 0) Make(s.baseItem);
  }
  const ZemSdaiInstanceList& list = model_->Contents()->ExtentOf(s.diamond)->getInstances();
  ASSERT_EQ(list.Count(), kCount);
  int index = 0;
  for (SdaiAppInstance* instance : list) {
    ASSERT_EQ(instance, made[static_cast<std::size_t>(index)]) << "at index " << index;
    ASSERT_EQ(list[index + 1], instance);
    ASSERT_EQ(static_cast<int>(instance->FastGetAttr(s.leftCount, 0)), index);
    ++index;
  }
  EXPECT_EQ(index, kCount);
  // No two instances share bytes: sorted by address, each ends before the next begins.
  std::set<const std::byte*> starts;
  for (SdaiAppInstance* instance : made) starts.insert(reinterpret_cast<const std::byte*>(instance));
  ASSERT_EQ(starts.size(), made.size());
  const std::size_t size = sizeof(SdaiAppInstance) + sizeof(SdaiValueSlot) * 12;
  for (auto at = starts.begin(), next = std::next(at); next != starts.end(); ++at, ++next) {
    ASSERT_GE(static_cast<std::size_t>(*next - *at), size);
  }
  const std::size_t memory = model_->Contents()->MemoryBytes();
  EXPECT_GE(memory, model_->Contents()->InstanceTotal() * sizeof(SdaiAppInstance) + kCount * 12 * 16);
}

// An extent of a few instances takes room for at most one instance more than it holds.
TEST_F(ContentsTest, SmallExtentsTakeLittleMoreRoomThanTheirInstances) {
  const ModelTestSchema& s = *schema_;
  const std::size_t stride = sizeof(SdaiAppInstance) + sizeof(SdaiValueSlot) * static_cast<std::size_t>(s.baseItem->SlotCount());
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    SdaiModel* model = repo_->CreateModel(("small" + std::to_string(count)).c_str(), "MODEL_TEST_SCHEMA");
    ASSERT_NE(model, nullptr);
    std::vector<SdaiAppInstance*> made;
    for (int i = 0; i < count; ++i) made.push_back(s.baseItem->CreateEntityInstance(model));
    const ZemSdaiInstanceList& list = model->Contents()->ExtentOf(s.baseItem)->getInstances();
    EXPECT_LE(list.MemoryBytes(), static_cast<std::size_t>(count + 1) * stride);
    ASSERT_EQ(list.Count(), count);
    for (int position = 1; position <= count; ++position) {
      EXPECT_EQ(list[position], made[static_cast<std::size_t>(position - 1)]);
    }
    EXPECT_EQ(repo_->DeleteModel(model), 0);
  }
}

// A reader may tell empty contents how many extents and bytes it is about to make (Expect): the contents then take
// their room in fewer, larger pieces, the first of the arena at most kMostExpectedBytes, and the instances, values
// and extents made are those made without the hint. Contents that hold instances already ignore it.
TEST_F(ContentsTest, ExpectedExtentsAndBytesChangeOnlyTheRoomTaken) {
  const ModelTestSchema& s = *schema_;
  const std::vector<SdaiEntity*> entities = {s.rightPart, s.diamond, s.leftPart, s.shortened};
  using Layout = std::vector<std::pair<const SdaiEntity*, std::vector<std::string>>>;
  // Instances of the entities in turns (several block sizes of each extent), each named by its number.
  const auto fill = [&](SdaiModel* model) {
    for (int n = 0; n < 3000; ++n) {
      SdaiAppInstance* instance = entities[static_cast<std::size_t>(n * 7 + n / 11) % entities.size()]->CreateEntityInstance(model);
      if (instance == nullptr || instance->PutAttr(s.name, SdaiString(("value " + std::to_string(n)).c_str())) != 0) {
        return false;
      }
    }
    return true;
  };
  const auto layoutOf = [&](const SdaiModel& model) {
    Layout layout;
    for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
      std::vector<std::string> values;
      for (const SdaiAppInstance* instance : extent->getInstances()) {
        values.emplace_back(static_cast<const SdaiString&>(instance->FastGetAttr(s.name, 0)).View());
      }
      layout.emplace_back(extent->Entity(), std::move(values));
    }
    return layout;
  };
  ASSERT_TRUE(fill(model_));
  const Layout expected = layoutOf(*model_);
  ASSERT_EQ(expected.size(), entities.size());

  constexpr std::size_t kMost = SdaiModelContents::kMostExpectedBytes;
  struct Hint {
    std::size_t extents;
    std::size_t bytes;
    bool afterAnInstance;  // told once the contents hold an instance: ignored
  };
  for (const Hint& hint : {Hint{0, 0, false}, Hint{3, 100, false}, Hint{40, std::size_t{96} << 10, false},
                           Hint{std::size_t{1} << 20, std::size_t{1} << 30, false},
                           Hint{40, std::size_t{96} << 10, true}}) {
    SCOPED_TRACE(testing::Message() << hint.extents << " extents, " << hint.bytes << " bytes"
                                    << (hint.afterAnInstance ? ", after an instance" : ""));
    SdaiModel* model = repo_->CreateModel("expecting", "MODEL_TEST_SCHEMA");
    ASSERT_NE(model, nullptr);
    SdaiModelContents* contents = model->CreateContents();
    SdaiAppInstance* early = hint.afterAnInstance ? s.baseItem->CreateEntityInstance(model) : nullptr;
    const std::size_t before = HeapInUse();
    contents->Expect(hint.extents, hint.bytes);
    SdaiAppInstance* first = s.baseItem->CreateEntityInstance(model);
    ASSERT_NE(first, nullptr);
    const std::size_t taken = HeapInUse() - before;
    if (!hint.afterAnInstance && hint.bytes > (std::size_t{16} << 10)) {
      EXPECT_GE(taken, std::min(hint.bytes, kMost)) << "the first piece of the arena holds what was expected";
    }
    EXPECT_LT(taken, kMost + (std::size_t{16} << 10));
    if (hint.afterAnInstance) {
      EXPECT_LT(taken, std::size_t{16} << 10);
    }
    // The instances made after the hint lie in extents of their own, after that of the first.
    ASSERT_TRUE(fill(model));
    Layout layout = layoutOf(*model);
    ASSERT_FALSE(layout.empty());
    EXPECT_EQ(layout.front().first, s.baseItem);
    EXPECT_EQ(layout.front().second.size(), early != nullptr ? 2u : 1u);
    layout.erase(layout.begin());
    EXPECT_EQ(layout, expected);
    EXPECT_EQ(first->GetEntity(), s.baseItem);
    EXPECT_EQ(first->Model(), model);
    EXPECT_EQ(repo_->DeleteModel(model), 0);
  }
}

// An extent told how many instances are about to be made in it (ExpectInstances) takes its next blocks in one piece,
// as many whole ones as that many instances fill: the instances are made across them in order, and the extent holds
// the blocks it holds without the hint; a count too large leaves at most the room of that many instances (and their
// entries in the table of blocks) unused.
TEST_F(ContentsTest, ExpectedInstancesComeInBlocksTakenAtOnce) {
  const ModelTestSchema& s = *schema_;
  const std::size_t stride = sizeof(SdaiAppInstance) + sizeof(SdaiValueSlot) * static_cast<std::size_t>(s.baseItem->SlotCount());
  struct Case {
    int before;  // instances made before the hint
    std::size_t expected;
    int made;  // in all
  };
  const auto fill = [&](SdaiModel* model, int from, int to, std::vector<SdaiAppInstance*>& made) {
    for (int n = from; n < to; ++n) {
      SdaiAppInstance* instance = s.baseItem->CreateEntityInstance(model);
      if (instance == nullptr || instance->PutAttr(s.name, SdaiString(("item " + std::to_string(n)).c_str())) != 0) {
        return false;
      }
      made.push_back(instance);
      // Another extent's instance and a value between them, so that the blocks of one extent are not neighbours.
      if (n % 3 == 0 && s.rightPart->CreateEntityInstance(model) == nullptr) return false;
    }
    return true;
  };
  for (const Case& c : {Case{0, 2, 1}, Case{0, 4, 4}, Case{0, 5, 3}, Case{1, 68, 68}, Case{0, 68, 10},
                        Case{0, 1000, 300}, Case{2, 3, 500}, Case{3, 40, 40}, Case{0, 0, 5},
                        Case{0, 1000, 1000}, Case{5, 700, 1200}, Case{0, 5000, 301}}) {
    SCOPED_TRACE(testing::Message() << c.before << " made before " << c.expected << " expected, " << c.made
                                    << " made");
    std::size_t memory[2] = {};
    for (const bool told : {false, true}) {
      SdaiModel* model = repo_->CreateModel(told ? "told" : "untold", "MODEL_TEST_SCHEMA");
      ASSERT_NE(model, nullptr);
      std::vector<SdaiAppInstance*> made;
      ASSERT_TRUE(fill(model, 0, c.before, made));
      SdaiEntityExtents* extent = model->CreateContents()->ExtentFor(s.baseItem);
      ASSERT_NE(extent, nullptr);
      if (told) model->Contents()->ExpectInstances(extent, c.expected);
      ASSERT_TRUE(fill(model, c.before, c.made, made));
      const ZemSdaiInstanceList& list = extent->getInstances();
      ASSERT_EQ(list.Count(), c.made);
      std::set<const std::byte*> starts;
      for (int position = 1; position <= c.made; ++position) {
        SdaiAppInstance* instance = list[position];
        ASSERT_EQ(instance, made[static_cast<std::size_t>(position - 1)]);
        ASSERT_EQ(static_cast<const SdaiString&>(instance->FastGetAttr(s.name, 0)).View(),
                  "item " + std::to_string(position - 1));
        starts.insert(reinterpret_cast<const std::byte*>(instance));
      }
      for (auto at = starts.begin(), next = std::next(at); next != starts.end(); ++at, ++next) {
        ASSERT_GE(static_cast<std::size_t>(*next - *at), stride);
      }
      memory[told ? 1 : 0] = list.MemoryBytes();
      EXPECT_EQ(repo_->DeleteModel(model), 0);
    }
    if (static_cast<std::size_t>(c.made) >= c.expected) {
      EXPECT_EQ(memory[1], memory[0]);
    } else {
      EXPECT_LE(memory[1], memory[0] + c.expected * (stride + 2 * sizeof(void*)) + 16 * sizeof(void*));
    }
  }
}

TEST_F(ContentsTest, CollectsTheInstancesOfAnEntityWithOrWithoutItsSubtypes) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* base = Make(s.baseItem);
  SdaiAppInstance* left = Make(s.leftPart);
  SdaiAppInstance* diamond = Make(s.diamond);
  SdaiAppInstance* right = Make(s.rightPart);
  SdaiAppInstance* shortened = Make(s.shortened);
  struct Case {
    const char* what;
    const SdaiEntity* entity;
    bool withSubtypes;
    std::set<SdaiAppInstance*> expected;
  };
  const std::vector<Case> cases = {
      {"left_part and subtypes", s.leftPart, true, {left, diamond}},
      {"left_part alone", s.leftPart, false, {left}},
      {"base_item alone", s.baseItem, false, {base}},
      {"right_part and subtypes", s.rightPart, true, {right, diamond, shortened}},
      {"an entity without instances", s.abstractThing, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SdaiSetClassOfSdaiEntityInstanceH into(0, 2147483647, 1);
    EXPECT_EQ(model_->GetEntityInstances(c.entity, &into, c.withSubtypes), static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::set<SdaiAppInstance*>(into.Members().begin(), into.Members().end()), c.expected);
    EXPECT_EQ(model_->GetEntityInstances(c.entity, &into, c.withSubtypes), 0);
  }
  SdaiSetClassOfSdaiEntityInstanceH all(0, 2147483647, 1);
  EXPECT_EQ(model_->GetEntityInstances(s.baseItem, &all), 5);
  EXPECT_EQ(model_->GetEntityInstances(s.baseItem, nullptr), 0);
  EXPECT_EQ(model_->GetEntityInstances(nullptr, &all), 0);
}

// Run under the address sanitizer, whose leak check at exit fails the program if anything here stays allocated.
TEST_F(ContentsTest, DeletingAModelReleasesStringsSelectsAndNestedAggregates) {
  const ModelTestSchema& s = *schema_;
  for (int i = 0; i < 50; ++i) {
    SdaiAppInstance* instance = Make(s.diamond);
    ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString("a name long enough to live on the heap"))), 0);
    ASSERT_EQ(instance->PutAttr(s.pick, SdaiPrimitiveH(SdaiString("a label in a select, also on the heap"))), 0);
    ASSERT_EQ(instance->PutAttr(s.data, SdaiPrimitiveH(SdaiBinary(64))), 0);
    auto* values = static_cast<ZemSdaiValueAggr*>(instance->CreateAggrAttr(s.values));
    ASSERT_NE(values, nullptr);
    for (int member = 0; member < 10; ++member) ASSERT_EQ(values->AddMember(SdaiPrimitiveH(member), 0), 0);
    auto* matrix = static_cast<ZemSdaiValueAggr*>(instance->CreateAggrAttr(s.matrix));
    ASSERT_NE(matrix, nullptr);
    for (int row = 0; row < 3; ++row) {
      SdaiAggrInstance* nested = matrix->AddNestedAggr();
      ASSERT_NE(nested, nullptr);
      ASSERT_EQ(nested->AddMember(SdaiPrimitiveH(row * 0.5), 0), 0);
    }
    // A value replaced in place releases the one before it.
    ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString("a second name that replaces the first one"))), 0);
  }
  // An aggregate that the model adopted goes with it too.
  SdaiAppInstance* adopter = Make(s.diamond);
  ASSERT_EQ(adopter->PutAttr(s.values, SdaiPrimitiveH(SdaiAggrInstance::Create(s.valuesType))), 0);
  EXPECT_EQ(repo_->DeleteModel(model_), 0);
  EXPECT_EQ(repo_->GetModel("model"), nullptr);
  model_ = nullptr;
}

// Values of any size are stored whole, also the first ones of a model, before its storage has grown.
TEST_F(ContentsTest, ValuesLargerThanTheModelsStorageSoFarAreStoredWhole) {
  const ModelTestSchema& s = *schema_;
  for (const std::size_t length : {std::size_t{20'000}, std::size_t{70'000}, std::size_t{300'000}, std::size_t{9}}) {
    SCOPED_TRACE(length);
    SdaiAppInstance* instance = Make(s.diamond);
    const std::string text(length, 'x');
    ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString(text.c_str()))), 0);
    auto* values = static_cast<ZemSdaiValueAggr*>(instance->CreateAggrAttr(s.values));
    ASSERT_NE(values, nullptr);
    const int members = static_cast<int>(length / 16) + 1;
    values->ReserveMembers(static_cast<std::size_t>(members));
    for (int member = 0; member < members; ++member) ASSERT_EQ(values->AddMember(SdaiPrimitiveH(member), 0), 0);
    EXPECT_EQ(static_cast<const SdaiString&>(instance->FastGetAttr(s.name, 0)).View(), text);
    ASSERT_EQ(values->GetMemberCount(0), members);
    EXPECT_EQ(static_cast<int>(values->GetByIndex(members - 1)), members - 1);
  }
}

const std::byte* BytesAt(const void* address) { return static_cast<const std::byte*>(address); }

// In a model an aggregate and its members are one block while they can be: made at their count (an array's
// positions in slots, a reserved list of integers in words) they lie back to back and waste nothing. However the storage moves afterwards
// (other values stored between members, a set's duplicate lookup, nested aggregates), every member stays readable,
// every nested aggregate knows its current slot, and a set still refuses duplicates.
TEST_F(ContentsTest, AggregatesLieWithTheirMembersAndKeepThemWhereverTheyMove) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* instance = Make(s.diamond);
  ZemSdaiArena* arena = instance->Arena();
  ASSERT_NE(arena, nullptr);
  SdaiAbstractType* integer = s.valuesType->Element_type();
  SdaiAggrType setOfInteger(SdaiAggrType::AggrKind::Set, integer, 0, -1, true, false);
  SdaiAggrType arrayOfInteger(SdaiAggrType::AggrKind::Array, integer, 1, 4, false, false);

  constexpr std::size_t kAggregate = sizeof(ZemSdaiValueAggr);
  constexpr std::size_t kSlot = sizeof(SdaiValueSlot);
  constexpr std::size_t kWord = sizeof(ZemSdaiMemberWord);
  ZemSdaiValueAggr* array = ZemSdaiValueAggr::CreateIn(&arrayOfInteger, arena);
  ZemSdaiValueAggr* list = ZemSdaiValueAggr::CreateIn(s.valuesType, arena);
  list->ReserveMembers(3);
  for (int member = 0; member < 3; ++member) ASSERT_EQ(list->AddMember(SdaiPrimitiveH(member), 0), 0);
  ZemSdaiValueAggr* next = ZemSdaiValueAggr::CreateIn(s.valuesType, arena);
  EXPECT_EQ(BytesAt(array->Members().data()), BytesAt(array) + kAggregate);
  EXPECT_EQ(BytesAt(list), BytesAt(array) + kAggregate + 4 * kSlot);
  EXPECT_EQ(BytesAt(list->Members().data()), BytesAt(list) + kAggregate);
  EXPECT_TRUE(list->KeepsWords());
  EXPECT_EQ(BytesAt(next), BytesAt(list) + kAggregate + 3 * kWord);
  for (ZemSdaiValueAggr* made : {array, list, next}) delete made;

  // Members that come one by one grow where they lie up to the most that an aggregate keeps behind it, then move.
  ZemSdaiValueAggr* grown = ZemSdaiValueAggr::CreateIn(s.valuesType, arena);
  for (int member = 0; member < 3000; ++member) ASSERT_EQ(grown->AddMember(SdaiPrimitiveH(member), 0), 0);
  ASSERT_EQ(grown->GetMemberCount(0), 3000);
  for (int member = 0; member < 3000; ++member) EXPECT_EQ(grown->GetByIndex(member).operator int(), member);
  EXPECT_EQ(grown->Domain(), s.valuesType);
  delete grown;

  struct Case {
    const char* what;
    const SdaiAggrType* type;
    bool reserve;
    bool valuesBetween;  // a string stored in the arena after each member
  };
  const Case cases[] = {
      {"a list reserved at its count", s.valuesType, true, false},
      {"a list grown member by member", s.valuesType, false, false},
      {"a list with other values between its members", s.valuesType, false, true},
      {"a set past the size of its duplicate lookup", &setOfInteger, false, true},
      {"a set reserved past that size", &setOfInteger, true, false},
  };
  constexpr int kMembers = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZemSdaiValueAggr* values = ZemSdaiValueAggr::CreateIn(c.type, arena);
    if (c.reserve) values->ReserveMembers(kMembers);
    for (int member = 0; member < kMembers; ++member) {
      ASSERT_EQ(values->AddMember(SdaiPrimitiveH(member), 0), 0);
      if (c.valuesBetween) {
        ASSERT_EQ(instance->PutAttrText(s.name, std::string(static_cast<std::size_t>(24 + member), 'n')), 0);
      }
    }
    ASSERT_EQ(values->GetMemberCount(0), kMembers);
    for (int member = 0; member < kMembers; ++member) EXPECT_EQ(static_cast<int>(values->GetByIndex(member)), member);
    if (c.type == &setOfInteger) {
      EXPECT_EQ(values->AddMember(SdaiPrimitiveH(kMembers / 2), 0), 1);
      EXPECT_EQ(values->AddMember(SdaiPrimitiveH(kMembers), 0), 0);
    }
    delete values;
  }

  auto* matrix = static_cast<ZemSdaiValueAggr*>(instance->CreateAggrAttr(s.matrix));
  ASSERT_NE(matrix, nullptr);
  for (int row = 0; row < kMembers; ++row) {
    SdaiAggrInstance* nested = matrix->AddNestedAggr();
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->AddMember(SdaiPrimitiveH(row * 0.5), 0), 0);
  }
  for (int row = 0; row < kMembers; ++row) {
    SCOPED_TRACE(row);
    SdaiAggrInstance* nested = matrix->GetByIndex(row);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->Owner(), &matrix->Members().Slots()[static_cast<std::size_t>(row)]);
    EXPECT_EQ(static_cast<double>(static_cast<ZemSdaiValueAggr*>(nested)->GetByIndex(0)), row * 0.5);
  }
  SdaiAggrInstance::DeleteAggr(matrix->GetByIndex(kMembers - 1), 0);
  EXPECT_EQ(matrix->Members()[kMembers - 1].payload.pointer, nullptr);
}

// Fills the model with `count` instances holding a string, a select and a list each.
void FillModel(const ModelTestSchema& s, SdaiModel* model, int count) {
  for (int i = 0; i < count; ++i) {
    SdaiAppInstance* instance = s.diamond->CreateEntityInstance(model);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString("an instance of the hundred models"))), 0);
    ASSERT_EQ(instance->PutAttr(s.pick, SdaiPrimitiveH(i * 0.25)), 0);
    SdaiAggrInstance* values = instance->CreateAggrAttr(s.values);
    ASSERT_NE(values, nullptr);
    for (int member = 0; member < 2; ++member) ASSERT_EQ(values->AddMember(SdaiPrimitiveH(member), 0), 0);
  }
}

// Deleting a model gives back everything it held: a hundred models made and deleted one after the other keep the
// heap at the size of one.
TEST_F(ContentsTest, ModelsMadeAndDeletedOneAfterTheOtherKeepTheHeapFlat) {
  const ModelTestSchema& s = *schema_;
  ASSERT_EQ(repo_->DeleteModel(model_), 0);
  model_ = nullptr;
  const std::size_t before = HeapInUse();
  std::size_t firstHeld = 0;
  std::size_t largestHeld = 0;
  std::size_t largestLeft = 0;
  for (int round = 0; round < 100; ++round) {
    SdaiModel* model = repo_->CreateModel("flat", "MODEL_TEST_SCHEMA");
    ASSERT_NE(model, nullptr);
    FillModel(s, model, kInstancesPerModel);
    const std::size_t held = std::max(HeapInUse(), before) - before;
    if (round == 0) firstHeld = held;
    largestHeld = std::max(largestHeld, held);
    ASSERT_EQ(repo_->DeleteModel(model), 0);
    largestLeft = std::max(largestLeft, std::max(HeapInUse(), before) - before);
  }
  EXPECT_GT(firstHeld, static_cast<std::size_t>(kInstancesPerModel) * 100);
  EXPECT_LE(largestHeld, firstHeld + firstHeld / 50);
  EXPECT_LE(largestLeft, std::size_t{64} << 10);
}

// A model past some MiB takes its storage in chunks of one large page each: the values stored before and after
// the change read back whole, the model counts its storage close to what its values take, and deleting it gives
// everything back (the sanitizer's leak and mismatch checks also see how each chunk is freed), the second such
// model as the first.
TEST_F(ContentsTest, ALargeModelKeepsEveryValueAcrossItsLargeChunks) {
  const ModelTestSchema& s = *schema_;
  ASSERT_EQ(repo_->DeleteModel(model_), 0);
  model_ = nullptr;
  auto nameOf = [](std::size_t n) { return "a name long enough for the arena, number " + std::to_string(n); };
  constexpr std::size_t kPast = std::size_t{24} << 20;
  const std::size_t before = HeapInUse();
  std::size_t left[2] = {};
  for (std::size_t& leftAfter : left) {
    SdaiModel* model = repo_->CreateModel("large", "MODEL_TEST_SCHEMA");
    ASSERT_NE(model, nullptr);
    {
      std::vector<SdaiAppInstance*> made;
      do {
        SdaiAppInstance* instance = s.diamond->CreateEntityInstance(model);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString(nameOf(made.size()).c_str()))), 0);
        made.push_back(instance);
      } while (model->Contents()->MemoryBytes() < kPast);
      // Every 997th value, and the last one, which lies in the last chunk.
      std::vector<std::size_t> checked;
      for (std::size_t n = 0; n < made.size(); n += 997) checked.push_back(n);
      checked.push_back(made.size() - 1);
      for (const std::size_t n : checked) {
        SCOPED_TRACE(n);
        EXPECT_EQ(static_cast<const SdaiString&>(made[n]->FastGetAttr(s.name, 0)).View(), nameOf(n));
      }
      EXPECT_LT(model->Contents()->MemoryBytes(), kPast + (std::size_t{3} << 20));
    }
    EXPECT_EQ(repo_->DeleteModel(model), 0);
    leftAfter = std::max(HeapInUse(), before) - before;
  }
  EXPECT_LE(left[0], std::size_t{64} << 10);
  EXPECT_LE(left[1], left[0] + (std::size_t{64} << 10));
}

// Values replaced again and again by values of other sizes leave their old blocks in the model's arena only up to a
// bound; beyond it they go to the heap and are freed as they are replaced. So the model's memory stays bounded
// however often a value is replaced, and every value read back is the last one stored.
TEST_F(ContentsTest, ReplacingValuesAgainAndAgainKeepsTheModelBounded) {
  const ModelTestSchema& s = *schema_;
  std::vector<SdaiAppInstance*> instances;
  for (int i = 0; i < 8; ++i) instances.push_back(Make(s.diamond));
  const std::size_t before = HeapInUse();
  std::size_t largestAfterHalf = 0;
  constexpr int kRounds = 40'000;
  for (int round = 0; round < kRounds; ++round) {
    SdaiAppInstance* instance = instances[static_cast<std::size_t>(round) % instances.size()];
    const std::string text(static_cast<std::size_t>(8 + round % 200), static_cast<char>('a' + round % 26));
    ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString(text.c_str()))), 0);
    ASSERT_EQ(instance->PutAttr(s.data, SdaiPrimitiveH(SdaiBinary(round % 300))), 0);
    SdaiAggrInstance* values = instance->CreateAggrAttr(s.values);
    for (int member = 0; member < round % 9; ++member) ASSERT_EQ(values->AddMember(SdaiPrimitiveH(member), 0), 0);
    if (round >= kRounds / 2) largestAfterHalf = std::max(largestAfterHalf, std::max(HeapInUse(), before) - before);
    ASSERT_EQ(static_cast<const SdaiString&>(instance->FastGetAttr(s.name, 0)).View(), text);
  }
  // Far below what keeping every replaced value would take (tens of megabytes), and not growing in the second half.
  EXPECT_LE(largestAfterHalf, std::size_t{2} << 20);
}

}  // namespace
