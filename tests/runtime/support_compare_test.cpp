// The deep comparison: it accepts equal models and values, rejects every single change with a message that names
// where it is, and compares reals by bits, bags and sets as multisets, lists and arrays in order.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiModel.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"

namespace {

// The seed and the count together determine a random model, so every model to be compared has to
// be filled with the same pair.
constexpr std::uint32_t kSeed = 31;
constexpr int kInstances = 250;

// The first instance of `entity` in `model` for which `accept` holds.
SdaiAppInstance* FirstOf(const SdaiModel& model, const SdaiEntity* entity,
                         const std::function<bool(SdaiAppInstance*)>& accept = {}) {
  // An entity without an extent is treated like one without instances. Callers that dereference
  // the result depend on the random models holding a matching instance.
  const SdaiEntityExtents* extent = model.Contents()->ExtentOf(entity);
  if (extent == nullptr) return nullptr;
  for (SdaiAppInstance* instance : extent->getInstances()) {
    // An empty std::function is false, so without a predicate the first instance of the extent is
    // taken.
    if (!accept || accept(instance)) return instance;
  }
  return nullptr;
}

class ModelsEqualTest : public ::testing::Test {
 protected:
  // Fills both models from the same seed, so they start as equal twins. An ASSERT that fails here
  // keeps the test body from running on an incomplete fixture.
  void SetUp() override {
    ASSERT_TRUE(fixture_.Complete());
    ASSERT_TRUE(expected_.get() && actual_.get());
    ASSERT_TRUE(FillRandomModel(expected_.get(), kSeed, kInstances));
    ASSERT_TRUE(FillRandomModel(actual_.get(), kSeed, kInstances));
  }

  // Declared before the models, so the schema is built before they are created from it and is
  // destroyed after them.
  ZemFixture fixture_ = BuildFixture();
  ZemScopedModel expected_;
  // The twin sits in a repository of another name, so equality must not depend on where a model is
  // stored.
  ZemScopedModel actual_{kZemFixtureSchemaName, "ZEM_COMPARE_OTHER_REPO"};
};

TEST_F(ModelsEqualTest, AcceptsAModelWithItselfAndWithItsTwinFromTheSameSeed) {
  EXPECT_TRUE(ModelsEqual(*expected_, *expected_));
  EXPECT_TRUE(ModelsEqual(*expected_, *actual_));
  // Both directions are checked, since a comparison that walks just the expected side could miss
  // something extra in the other.
  EXPECT_TRUE(ModelsEqual(*actual_, *expected_));

  SdaiAppInstance* found = FindInstance(*actual_, 17);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->InstanceName(), 17u);
  // The twin also has an instance 17, so the model pointer shows that the right one was searched.
  EXPECT_EQ(found->Model(), actual_.get());
  // Names run from 1 to the instance count, so 251 and 0 are the nearest ones outside on either
  // side.
  EXPECT_EQ(FindInstance(*actual_, kInstances + 1), nullptr);
  EXPECT_EQ(FindInstance(*actual_, 0), nullptr);
}

// Every mutation is applied to a fresh twin, and the message must then report exactly one
// difference, at the instance the mutation returns. A new entry therefore has to change a single
// thing and return the instance it touched.
TEST_F(ModelsEqualTest, RejectsEverySingleChangeNamingTheInstanceAndTheAttribute) {
  const ZemFixture& f = fixture_;
  const auto& v = f.valueHolder;
  const auto& a = f.aggregateHolder;
  // Yields null when the attribute holds no aggregate, because a dynamic_cast of null is null; the
  // search for a filled matrix below tests for that.
  auto aggregate = [](SdaiAppInstance* instance, const SdaiAttr* attr) {
    return dynamic_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(instance->FastGetAttr(attr, 0)));
  };
  struct Mutation {
    const char* what;
    // Changes one thing in `model`; returns the changed instance.
    std::function<SdaiAppInstance*(SdaiModel& model)> apply;
    const char* mentions;  // what the message says after naming the instance
  };
  const Mutation mutations[] = {
      {"an integer changed",
       [&](SdaiModel& model) {
         SdaiAppInstance* instance = FirstOf(model, v.entity);
         // Flipping the lowest bit changes the value whatever it was: 6 becomes 7 and 7 becomes 6.
         instance->PutAttr(v.whole, static_cast<int>(instance->FastGetAttr(v.whole, 0)) ^ 1);
         return instance;
       },
       "attribute whole: expected "},
      {"a reference redirected",
       [&](SdaiModel& model) {
         // The node must already have a successor, or the change would set an attribute instead of
         // redirecting a reference, and the message would not show an expected '#'.
         SdaiAppInstance* instance =
             FirstOf(model, f.node.entity, [&](SdaiAppInstance* node) { return node->FastTestAttr(f.node.next); });
         SdaiAppInstance* target = instance->FastGetAttr(f.node.next, 0);
         // Picks the first node other than the current target. That may be the instance itself,
         // which is still a different reference.
         instance->PutAttr(f.node.next,
                           FirstOf(model, f.node.entity, [&](SdaiAppInstance* node) { return node != target; }));
         return instance;
       },
       "attribute next: expected #"},
      {"an attribute unset",
       [&](SdaiModel& model) {
         SdaiAppInstance* instance = FirstOf(model, v.entity);
         instance->UnsetAttr(v.text);
         return instance;
       },
       "attribute text: expected '"},
      {"a list member appended",
       [&](SdaiModel& model) {
         SdaiAppInstance* instance = FirstOf(model, a.entity);
         // The lists now differ in length, so the message shows the whole list; a changed member
         // in lists of equal length is reported by its index instead, as in the matrix case.
         aggregate(instance, a.names)->AddMember(SdaiString("appended"), 0);
         return instance;
       },
       "attribute names: expected LIST("},
      {"a real changed in its last bit",
       [&](SdaiModel& model) {
         SdaiAppInstance* instance = FirstOf(model, v.entity);
         const double measure = instance->FastGetAttr(v.measure, 0);
         // Flips the last bit of the representation, the smallest change a real can have, which a
         // comparison with a tolerance would let through.
         instance->PutAttr(v.measure, std::bit_cast<double>(std::bit_cast<std::uint64_t>(measure) ^ 1u));
         return instance;
       },
       "attribute measure: expected "},
      {"an enumeration changed",
       [&](SdaiModel& model) {
         SdaiAppInstance* instance = FirstOf(model, v.entity);
         const int colour = static_cast<const SdaiEnum&>(instance->FastGetAttr(v.colourValue, 0));
         // Moves to the next of three enumerators and wraps round: 1 to 2, 2 to 3, 3 to 1. The
         // result is a valid position that differs from the old one.
         instance->PutAttr(v.colourValue, SdaiEnum(f.colourType, colour % 3 + 1));
         return instance;
       },
       "attribute colour_value: expected ."},
      {"a member of a nested list changed",
       [&](SdaiModel& model) {
         // Looks for a holder whose matrix has a non-empty first row, so that the member [0][0]
         // exists to be changed.
         SdaiAppInstance* instance = FirstOf(model, a.entity, [&](SdaiAppInstance* holder) {
           ZemSdaiValueAggr* matrix = aggregate(holder, a.matrix);
           return matrix != nullptr && matrix->GetMemberCount(0) > 0 &&
                  static_cast<SdaiAggrInstance*>(matrix->GetByIndex(0))->GetMemberCount(0) > 0;
         });
         auto* row = dynamic_cast<ZemSdaiValueAggr*>(
             static_cast<SdaiAggrInstance*>(aggregate(instance, a.matrix)->GetByIndex(0)));
         row->PutByIndex(0, static_cast<int>(row->GetByIndex(0)) ^ 4);
         return instance;
       },
       "attribute matrix[0][0]: expected "},
      {"a plain select value given a type name",
       [&](SdaiModel& model) {
         SdaiAppInstance* instance = FirstOf(model, f.selectHolder.entity);
         SdaiSelectH measure = instance->FastGetAttr(f.selectHolder.measure, 0);
         // The value is put back unchanged and just a type name is added, so a comparison that
         // looked at the value alone would find the two equal.
         measure.set(SdaiPrimitiveH(measure.getValue()), SdaiString("some_type"));
         instance->PutAttr(f.selectHolder.measure, measure);
         return instance;
       },
       "attribute measure: expected ("},
      {"an instance added", [&](SdaiModel& model) { return f.node.entity->CreateEntityInstance(&model); },
       ", which the expected model lacks"},
  };
  for (const Mutation& mutation : mutations) {
    SCOPED_TRACE(mutation.what);
    // A new model for each mutation, so that changes do not add up and the count of one difference
    // holds.
    ZemScopedModel changed(kZemFixtureSchemaName, "ZEM_COMPARE_OTHER_REPO");
    ASSERT_TRUE(FillRandomModel(changed.get(), kSeed, kInstances));
    SdaiAppInstance* instance = mutation.apply(*changed);
    ASSERT_NE(instance, nullptr);
    const ::testing::AssertionResult result = ModelsEqual(*expected_, *changed);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("1 difference(s)"), std::string::npos) << message;
    // The space and bracket after the number matter: without them "#1" would also be found in
    // "#17".
    EXPECT_NE(message.find("instance #" + std::to_string(instance->InstanceName()) + " ("), std::string::npos)
        << message;
    EXPECT_NE(message.find(mutation.mentions), std::string::npos) << message;
  }
}

// Aggregates and selects made by hand: what a comparison of values gets wrong most easily.
class ValuesEqualTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixture_.Complete()); }

  // A new aggregate of the attribute's type holding `members` (an array takes them position by position, a
  // member with no value leaving its position unset).
  SdaiAggrInstance* Aggregate(const SdaiExplicitAttr* attr, const std::vector<SdaiPrimitiveH>& members) {
    const auto* type = static_cast<const SdaiAggrType*>(attr->Domain());
    auto* aggregate = dynamic_cast<ZemSdaiValueAggr*>(SdaiAggrInstance::Create(type));
    // Owned from the moment of creation, so the raw pointers in the case tables stay valid until
    // the fixture is destroyed, and the aggregates are released even when a test stops early.
    owned_.emplace_back(aggregate);
    for (std::size_t k = 0; k < members.size(); ++k) {
      // An array is written by 0-based position and a member without value is passed over. From p,
      // unset, q the calls set positions 0 and 2 and leave 1 unset. The other kinds have no
      // positions to leave open, so each member is added in turn.
      const int refused = type->GetAggrKind() == SdaiAggrType::AggrKind::Array
                              ? (members[k].IsNoValue() ? 0 : aggregate->PutByIndex(static_cast<int>(k), members[k]))
                              : aggregate->AddMember(members[k], 0);
      EXPECT_EQ(refused, 0) << DescribeValue(members[k]);
    }
    return aggregate;
  }
  SdaiSelectH Select(const SdaiSelectType* type, const SdaiPrimitiveH& value) {
    SdaiSelectH select(type);
    select.set(value);
    return select;
  }
  // The length comes from the list itself, so {1, 2} and {1, 2, 0} give binaries of 2 and 3 bytes
  // that share a beginning.
  SdaiBinary Bytes(std::initializer_list<std::uint8_t> bytes) {
    return SdaiBinary(std::data(bytes), static_cast<int>(bytes.size()));
  }

  // Aggregates are released through the library's own function, which the default deleter of
  // unique_ptr would bypass.
  struct AggregateDeleter {
    void operator()(SdaiAggrInstance* aggregate) const { SdaiAggrInstance::DeleteAggr(aggregate, 0); }
  };
  ZemFixture fixture_ = BuildFixture();
  // Declared after the fixture and therefore destroyed before it, while the types the aggregates
  // were created from still exist.
  std::vector<std::unique_ptr<SdaiAggrInstance, AggregateDeleter>> owned_;
};

TEST_F(ValuesEqualTest, ComparesRealsByBitsBagsAndSetsAsMultisetsListsAndArraysInOrder) {
  const auto& a = fixture_.aggregateHolder;
  // A NaN is unequal to itself under ==, and 0.0 equals -0.0. The table expects the opposite in
  // both cases, which a comparison of the bits gives.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SdaiPrimitiveH unset;
  const SdaiEnum red(fixture_.colourType, 1);
  const SdaiEnum green(fixture_.colourType, 2);
  struct Case {
    const char* what;
    // The handle keeps the kind of what it is built from, so 1 and 1.0 stay an integer and a real
    // and are expected to differ.
    SdaiPrimitiveH expected;
    SdaiPrimitiveH actual;
    bool equal;
  };
  // The bags {1, 1, 2} and {1, 2, 2} have the same size and the same distinct members, so a check
  // that each member occurs on the other side would accept them; the occurrences have to be
  // counted. A null aggregate equals another null one but not an empty list.
  const Case cases[] = {
      {"zero and negative zero", 0.0, -0.0, false},
      {"the same NaN", nan, nan, true},
      {"an integer and a real", 1, 1.0, false},
      {"a Boolean and a logical", SdaiBoolean(true), SdaiLogical(SdaiLogical::True), false},
      {"strings differing in an accent", SdaiString("caf\u00e9"), SdaiString("cafe"), false},
      {"two empty binaries", SdaiBinary(0), SdaiBinary(0), true},
      {"binaries differing in length", Bytes({1, 2}), Bytes({1, 2, 0}), false},
      {"enumerations of the same name", red, SdaiEnum(fixture_.colourType, 1), true},
      {"enumerations of other names", red, green, false},
      {"an enumeration held directly or in a nested select",
       Select(fixture_.anyItemType, red), Select(fixture_.anyItemType, Select(fixture_.shadeType, red)), false},
      {"equal nested selects", Select(fixture_.anyItemType, Select(fixture_.shadeType, red)),
       Select(fixture_.anyItemType, Select(fixture_.shadeType, red)), true},
      {"a bag in another order", Aggregate(a.blobs, {Bytes({1}), Bytes({2}), Bytes({2})}),
       Aggregate(a.blobs, {Bytes({2}), Bytes({1}), Bytes({2})}), true},
      {"bags with other multiplicities", Aggregate(a.blobs, {Bytes({1}), Bytes({1}), Bytes({2})}),
       Aggregate(a.blobs, {Bytes({1}), Bytes({2}), Bytes({2})}), false},
      {"a set in another order", Aggregate(a.tags, {SdaiString("x"), SdaiString("y")}),
       Aggregate(a.tags, {SdaiString("y"), SdaiString("x")}), true},
      {"a list in another order", Aggregate(a.names, {SdaiString("x"), SdaiString("y")}),
       Aggregate(a.names, {SdaiString("y"), SdaiString("x")}), false},
      {"a bag of selects in another order",
       Aggregate(a.choices, {Select(fixture_.anyItemType, red), Select(fixture_.anyItemType, 5)}),
       Aggregate(a.choices, {Select(fixture_.anyItemType, 5), Select(fixture_.anyItemType, red)}), true},
      {"an empty list and a null aggregate", Aggregate(a.names, {}), static_cast<SdaiAggrInstance*>(nullptr), false},
      {"two null aggregates", static_cast<SdaiAggrInstance*>(nullptr), static_cast<SdaiAggrInstance*>(nullptr), true},
      {"an array with another position unset",
       Aggregate(a.slots, {SdaiString("p"), unset, SdaiString("q")}),
       Aggregate(a.slots, {SdaiString("p"), SdaiString("q"), unset}), false},
      {"equal sparse arrays", Aggregate(a.slots, {unset, SdaiString("p")}),
       Aggregate(a.slots, {unset, SdaiString("p")}), true},
      {"a list and a bag of the same members", Aggregate(a.names, {SdaiString("x")}),
       Aggregate(a.tags, {SdaiString("x")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ::testing::AssertionResult result = ValuesEqual(c.expected, c.actual);
    // The message of the result is shown on failure, so a pair wrongly found different also tells
    // where the comparison saw the difference.
    EXPECT_EQ(static_cast<bool>(result), c.equal) << result.message();
  }
}

TEST_F(ValuesEqualTest, MessagesShowBothValuesAndThePathToTheMember) {
  const auto& a = fixture_.aggregateHolder;
  // The first members agree, so the path must lead to the second one, index 1 counted from 0, and
  // show that member instead of the whole lists.
  const ::testing::AssertionResult list =
      ValuesEqual(Aggregate(a.names, {SdaiString("x"), SdaiString("y")}),
                  Aggregate(a.names, {SdaiString("x"), SdaiString("z")}));
  EXPECT_STREQ(list.message(), "value[1]: expected 'y', actual 'z'");
  // Members of a bag have no position to report, so the message quotes the member left without a
  // partner. An empty binary is shown with its size, which keeps it recognisable.
  const ::testing::AssertionResult bag =
      ValuesEqual(Aggregate(a.blobs, {SdaiBinary(0)}), Aggregate(a.blobs, {Bytes({0xAB})}));
  EXPECT_NE(std::string(bag.message()).find("the expected member \"\" (0 bytes) has no equal in the actual BAG"),
            std::string::npos)
      << bag.message();
}

}  // namespace
