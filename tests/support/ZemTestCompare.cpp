/*
 * Compares two models, or two single values, and turns what differs into a gtest result with a
 * readable message. For models, the instances on each side are first indexed by name number, then
 * paired, and each pair is walked attribute by attribute through a slot map that bridges two
 * copies of a schema. Values go through one recursive comparer, which dispatches on the kind of
 * value and stops at the first difference inside that value. The model comparison carries on past
 * a difference and gathers them, while the value comparison reports just one. Two lookup helpers
 * that walk the model's extents serve the tests directly.
 */
#include "ZemTestCompare.h"

#include <algorithm>
#include <initializer_list>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "ZemTestDescribe.h"

namespace {

// Caps the messages kept for a failure, not the differences counted, so a badly broken model still
// gives a short report with the true total.
constexpr std::size_t kReportedDifferences = 8;

// Concatenation by appending: GCC 12 warns wrongly (-Wrestrict) on some chains of operator+ that start with a literal.
std::string Join(std::initializer_list<std::string_view> parts) {
  // The parts are views, often of temporaries such as std::to_string results. Those live until the
  // end of the full expression that calls this, so the text must be copied here and no view kept.
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// Folds ASCII a to z alone, independent of the locale; other bytes, such as those of UTF-8
// letters, must match exactly. The four-iterator std::equal also compares lengths, so "red" does
// not equal "redder".
bool SameName(std::string_view first, std::string_view second) {
  return std::equal(first.begin(), first.end(), second.begin(), second.end(), [](char a, char b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(a) == upper(b);
  });
}

// Where two values first differ: the member path below the attribute and, when the values alone do not say it, a
// note.
struct Difference {
  // Built from the inside out: the leaf starts it empty and each enclosing ordered aggregate puts
  // its own index in front. It stays empty when the attribute's value itself differs.
  std::string path;
  // The innermost pair that was told apart, not necessarily the attribute's whole value. For
  // selects, bags and sets it is the whole select or aggregate.
  SdaiPrimitiveH expected;
  SdaiPrimitiveH actual;
  std::string note;
};

// Recursive comparison of two values. SameValue picks the rule by kind, and the select and
// aggregate rules call it again for what they hold. References are compared by number without
// entering the instance they point to, so cycles among instances cannot make the recursion
// endless.
class ValueComparer {
 public:
  // With models, a reference must point into its own model.
  ValueComparer(const SdaiModel* expectedModel, const SdaiModel* actualModel)
      : expectedModel_(expectedModel), actualModel_(actualModel) {}

  // True when equal; otherwise fills `difference` (when given) with the first difference found.
  bool Same(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual, Difference* difference) const {
    return SameValue(expected, actual, difference);
  }

 private:
  // Returns false in every case, so callers can write `same || Differ(...)`. It replaces the whole
  // record, path included, which is why indices are added after it returns. A null `difference`
  // means the caller wants the verdict alone.
  static bool Differ(Difference* difference, const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual,
                     std::string note = {}) {
    if (difference != nullptr) *difference = Difference{{}, expected, actual, std::move(note)};
    return false;
  }

  bool SameValue(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual, Difference* difference) const {
    const SdaiPrimitiveType code = expected.UnderlyingTypeCode();
    // Kinds must match before the casts below, which read both values as the same kind. No numeric
    // conversion takes place: integer 1 and real 1.0 differ.
    if (code != actual.UnderlyingTypeCode()) return Differ(difference, expected, actual, "the kinds differ");
    bool same = true;
    switch (code) {
      // Two values without content are equal, since the kinds already match.
      case sdaiNO_VALUE:
        break;
      case sdaiINTEGER:
        same = static_cast<int>(expected) == static_cast<int>(actual);
        break;
      case sdaiREAL:
        // Comparing the bits makes a NaN equal to a NaN with the same payload, which == would
        // deny, and tells 0.0 from -0.0, which == would not.
        same = std::bit_cast<std::uint64_t>(static_cast<double>(expected)) ==
               std::bit_cast<std::uint64_t>(static_cast<double>(actual));
        break;
      case sdaiBOOLEAN:
        same = static_cast<const SdaiBoolean&>(expected) == static_cast<const SdaiBoolean&>(actual);
        break;
      case sdaiLOGICAL:
        same = static_cast<const SdaiLogical&>(expected) == static_cast<const SdaiLogical&>(actual);
        break;
      case sdaiSTRING:
        same = static_cast<const SdaiString&>(expected).View() == static_cast<const SdaiString&>(actual).View();
        break;
      case sdaiBINARY:
        same = static_cast<const SdaiBinary&>(expected) == static_cast<const SdaiBinary&>(actual);
        break;
      case sdaiENUMERATION: {
        const SdaiEnum& first = expected;
        const SdaiEnum& second = actual;
        // The number decides only when both names are empty. If one name is empty and the other is
        // not, SameName is already false; if both are the same non-empty name, the numbers may
        // differ, as they can between two copies of a schema.
        same = SameName(first.Name(), second.Name()) &&
               (!first.Name().empty() || static_cast<int>(first) == static_cast<int>(second));
        break;
      }
      case sdaiSELECT:
        return SameSelect(expected, actual, difference);
      case sdaiINSTANCE:
        return SameInstance(expected, actual, difference);
      case sdaiAGGR:
        return SameAggregate(expected, actual, difference);
      default:
        return Differ(difference, expected, actual, "a value of unknown kind");
    }
    return same || Differ(difference, expected, actual);
  }

  bool SameSelect(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual, Difference* difference) const {
    const SdaiSelectH& first = expected;
    const SdaiSelectH& second = actual;
    // The type name counts even when the held values agree: 5 held under the name count differs
    // from a 5 with no type name.
    if (!SameName(first.UnderlyingTypeName().View(), second.UnderlyingTypeName().View())) {
      return Differ(difference, expected, actual, "the select type names differ");
    }
    // Takes the difference found inside the select so that its note can be passed on. Its path and
    // values are dropped, and the report shows both selects whole, type names included.
    Difference inner;
    if (SameValue(first.getValue(), second.getValue(), difference != nullptr ? &inner : nullptr)) return true;
    return Differ(difference, expected, actual, inner.note);
  }

  bool SameInstance(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual, Difference* difference) const {
    const SdaiAppInstance* first = expected;
    const SdaiAppInstance* second = actual;
    if (first == nullptr || second == nullptr) {
      // Two null references are equal; a null and a real one differ. Past this point both pointers
      // can be followed.
      return first == second || Differ(difference, expected, actual);
    }
    // Checked before the numbers, because a reference that still points into the other model could
    // carry the right number and pass unnoticed. A null model switches the check off.
    if (expectedModel_ != nullptr && first->Model() != expectedModel_) {
      return Differ(difference, expected, actual, "the expected reference points outside the expected model");
    }
    if (actualModel_ != nullptr && second->Model() != actualModel_) {
      return Differ(difference, expected, actual, "the actual reference points outside the actual model");
    }
    return first->InstanceName() == second->InstanceName() || Differ(difference, expected, actual);
  }

  bool SameAggregate(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual, Difference* difference) const {
    const SdaiAggrInstance* first = expected;
    const SdaiAggrInstance* second = actual;
    if (first == nullptr || second == nullptr) {
      return first == second || Differ(difference, expected, actual);
    }
    // Settles the kind for both sides, so the later choice between ordered and multiset comparison
    // needs to look at one of them only.
    if (first->GetAggrTypeName().View() != second->GetAggrTypeName().View()) {
      return Differ(difference, expected, actual, "the aggregate kinds differ");
    }
    const auto* firstMembers = dynamic_cast<const ZemSdaiValueAggr*>(first);
    const auto* secondMembers = dynamic_cast<const ZemSdaiValueAggr*>(second);
    if (firstMembers == nullptr || secondMembers == nullptr) {
      return Differ(difference, expected, actual, "not a value aggregate");
    }
    const int count = firstMembers->GetMemberCount(0);
    // With equal counts, one index range serves both aggregates below, and the multiset match
    // needs to run in one direction only.
    if (count != secondMembers->GetMemberCount(0)) {
      return Differ(difference, expected, actual,
                    Join({"member counts ", std::to_string(count), " and ",
                          std::to_string(secondMembers->GetMemberCount(0))}));
    }
    const SdaiString kind = first->GetAggrTypeName();
    if (kind == "BAG" || kind == "SET") return SameMultiset(*firstMembers, *secondMembers, expected, actual, difference);
    for (int index = 0; index < count; ++index) {
      const SdaiPrimitiveH firstMember = firstMembers->GetByIndex(index);
      const SdaiPrimitiveH secondMember = secondMembers->GetByIndex(index);
      // Whether the position is set is compared first, and the values only if that agrees.
      // Otherwise an unset position would be described as a mere difference in value.
      bool same = firstMembers->TestByIndex(index) == secondMembers->TestByIndex(index) ||
                  Differ(difference, firstMember, secondMember, "the position is set in one aggregate only");
      same = same && SameValue(firstMember, secondMember, difference);
      if (!same) {
        // Inserted at the front because the recursion unwinds from the inside. For a difference at
        // member 0 of the list at index 2, the inner call writes "[0]" and the outer one makes it
        // "[2][0]".
        if (difference != nullptr) difference->path.insert(0, Join({"[", std::to_string(index), "]"}));
        return false;
      }
    }
    return true;
  }

  // Every member of the first matches a distinct equal member of the second. Equality is an equivalence, so
  // taking the first unused equal member never blocks a match that another choice would have allowed.
  bool SameMultiset(const ZemSdaiValueAggr& first, const ZemSdaiValueAggr& second, const SdaiPrimitiveH& expected,
                    const SdaiPrimitiveH& actual, Difference* difference) const {
    const int count = first.GetMemberCount(0);
    // Marks members of the second aggregate already paired, so duplicates are counted properly.
    // With (1, 1, 2) against (1, 2, 2), the first 1 takes position 0, the second 1 finds no free
    // equal, and the bags differ.
    std::vector<bool> used(static_cast<std::size_t>(count), false);
    for (int index = 0; index < count; ++index) {
      const SdaiPrimitiveH member = first.GetByIndex(index);
      bool matched = false;
      for (int other = 0; other < count && !matched; ++other) {
        // Passes null for the difference because a failed trial here is just a step in the search,
        // not something to report.
        if (used[static_cast<std::size_t>(other)] || !SameValue(member, second.GetByIndex(other), nullptr)) continue;
        used[static_cast<std::size_t>(other)] = true;
        matched = true;
      }
      if (!matched) {
        return Differ(difference, expected, actual,
                      "the expected member " + DescribeValue(member) + " has no equal in the actual " +
                          std::string(first.GetAggrTypeName().View()));
      }
    }
    // Both sides have `count` members and each match used up a different one, so nothing is left
    // over in the second.
    return true;
  }

  const SdaiModel* expectedModel_;
  const SdaiModel* actualModel_;
};

std::string DescribeInstance(const SdaiAppInstance& instance) {
  return Join({"#", std::to_string(instance.InstanceName()), " (", instance.GetEntity()->Name().View(), ")"});
}

using InstancesByName = std::map<unsigned, const SdaiAppInstance*>;

// The model's instances by name; false, with `problem` set, when two share a name.
bool CollectInstances(const SdaiModel& model, const char* which, InstancesByName& instances, std::string& problem) {
  // A model without contents leaves the map empty and so compares equal to one that has contents
  // but no instances.
  if (!model.TestContents()) return true;
  for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
    for (const SdaiAppInstance* instance : extent->getInstances()) {
      // emplace keeps the first entry and reports failure on a repeated name. Instances are paired
      // by number, so a repeated number would make the pairing ambiguous, and the comparison ends
      // there.
      if (!instances.emplace(instance->InstanceName(), instance).second) {
        problem = std::string("two instances of the ") + which + " model are named #" +
                  std::to_string(instance->InstanceName());
        return false;
      }
    }
  }
  return true;
}

// Holds the state of one comparison. The counters and messages are not reset by Compare, so each
// comparison needs a new object, and both models must outlive it.
class ModelComparer {
 public:
  ModelComparer(const SdaiModel& expected, const SdaiModel& actual)
      : expected_(expected), actual_(actual), values_(&expected, &actual) {}

  ::testing::AssertionResult Compare() {
    InstancesByName expectedInstances;
    InstancesByName actualInstances;
    std::string problem;
    // The expected model is collected first; if it fails, the actual one is not looked at and
    // `problem` describes the expected model.
    if (!CollectInstances(expected_, "expected", expectedInstances, problem) ||
        !CollectInstances(actual_, "actual", actualInstances, problem)) {
      return ::testing::AssertionFailure() << problem;
    }
    // The map is ordered, so differences come out by rising instance number whatever the order of
    // the extents.
    for (const auto& [name, instance] : expectedInstances) {
      auto found = actualInstances.find(name);
      if (found == actualInstances.end()) {
        Report("instance " + DescribeInstance(*instance) + " is missing from the actual model");
      } else {
        CompareInstances(*instance, *found->second);
      }
    }
    // The first pass cannot see instances that exist in the actual model alone, so a second one
    // looks for them.
    for (const auto& [name, instance] : actualInstances) {
      if (!expectedInstances.contains(name)) {
        Report("the actual model has instance " + DescribeInstance(*instance) + ", which the expected model lacks");
      }
    }
    if (differences_ == 0) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << differences_ << " difference(s) between the models";
    for (const std::string& message : messages_) failure << "\n  " << message;
    // Shown when messages were held back: with 11 differences, 8 are listed and then "...".
    if (differences_ > messages_.size()) failure << "\n  ...";
    return failure;
  }

 private:
  void Report(std::string message) {
    // Counted before the cap is applied, so the total stays right after messages stop being
    // stored.
    ++differences_;
    if (messages_.size() < kReportedDifferences) messages_.push_back(std::move(message));
  }

  void CompareInstances(const SdaiAppInstance& expected, const SdaiAppInstance& actual) {
    const SdaiEntity* expectedEntity = expected.GetEntity();
    const SdaiEntity* actualEntity = actual.GetEntity();
    if (!SameName(expectedEntity->Name().View(), actualEntity->Name().View())) {
      Report(Join({"instance #", std::to_string(expected.InstanceName()), " is a "}) +
             std::string(expectedEntity->Name().View()) + " in the expected model and a " +
             std::string(actualEntity->Name().View()) + " in the actual one");
      // Attributes of two different entities have no meaningful pairing, so the mismatch is
      // reported once instead of once per attribute.
      return;
    }
    const std::vector<int>* slots = SlotMap(expectedEntity, actualEntity);
    if (slots == nullptr) {
      Report("instance " + DescribeInstance(expected) + ": the entity's attributes differ between the two schemas");
      return;
    }
    const std::vector<SdaiExplicitAttr*>& expectedLayout = expectedEntity->LayoutAttributes();
    const std::vector<SdaiExplicitAttr*>& actualLayout = actualEntity->LayoutAttributes();
    for (std::size_t slot = 0; slot < expectedLayout.size(); ++slot) {
      const SdaiExplicitAttr* expectedAttr = expectedLayout[slot];
      // The same attribute may sit in another slot of the actual layout, so each side is read
      // through its own attribute object.
      const SdaiExplicitAttr* actualAttr = actualLayout[static_cast<std::size_t>((*slots)[slot])];
      const bool expectedSet = expected.FastTestAttr(expectedAttr);
      const bool actualSet = actual.FastTestAttr(actualAttr);
      const SdaiPrimitiveH expectedValue = expected.FastGetAttr(expectedAttr, 0);
      const SdaiPrimitiveH actualValue = actual.FastGetAttr(actualAttr, 0);
      const std::string where =
          "instance " + DescribeInstance(expected) + ", attribute " + std::string(expectedAttr->Name().View());
      if (expectedSet != actualSet) {
        Report(where + ": expected " + (expectedSet ? DescribeValue(expectedValue) : "unset") + ", actual " +
               (actualSet ? DescribeValue(actualValue) : "unset"));
        // One side has no value to describe or compare, so this attribute is finished and the next
        // one follows.
        continue;
      }
      Difference difference;
      // Yields at most one difference per attribute, so the total counts differing attributes, not
      // differing members within an aggregate.
      if (!values_.Same(expectedValue, actualValue, &difference)) {
        std::string message = where + difference.path + ": expected " + DescribeValue(difference.expected) +
                              ", actual " + DescribeValue(difference.actual);
        if (!difference.note.empty()) message += " (" + difference.note + ")";
        Report(std::move(message));
      }
    }
  }

  // For each slot of the expected entity's layout, the slot of the same attribute (by entity and attribute name)
  // in the actual entity's layout; null when the two layouts do not correspond.
  const std::vector<int>* SlotMap(const SdaiEntity* expected, const SdaiEntity* actual) {
    // Inserts an empty entry at once. Each early return below leaves it empty, which records that
    // the layouts do not correspond, so later instances of the same pair get null without a new
    // search.
    auto [found, added] = slotMaps_.try_emplace({expected, actual});
    if (!added) return found->second ? &*found->second : nullptr;
    const std::vector<SdaiExplicitAttr*>& expectedLayout = expected->LayoutAttributes();
    const std::vector<SdaiExplicitAttr*>& actualLayout = actual->LayoutAttributes();
    // With equal sizes, checking that each expected attribute is found is enough to notice a
    // missing one.
    if (expectedLayout.size() != actualLayout.size()) return nullptr;
    std::vector<int> slots;
    for (const SdaiExplicitAttr* attr : expectedLayout) {
      auto match = std::find_if(actualLayout.begin(), actualLayout.end(), [attr](const SdaiExplicitAttr* other) {
        // The declaring entity must match too, since an entity can inherit attributes of the same
        // name from different supertypes.
        return SameName(attr->Name().View(), other->Name().View()) &&
               SameName(attr->Entity()->Name().View(), other->Entity()->Name().View());
      });
      if (match == actualLayout.end()) return nullptr;
      // With expected layout (a, b) and actual layout (b, a), the result is {1, 0}.
      slots.push_back(static_cast<int>(match - actualLayout.begin()));
    }
    // Stored only once complete, so a partial map is never cached. The returned pointer stays
    // valid as more pairs are added, because std::map does not move its elements.
    found->second = std::move(slots);
    return &*found->second;
  }

  const SdaiModel& expected_;
  const SdaiModel& actual_;
  ValueComparer values_;
  std::size_t differences_ = 0;
  std::vector<std::string> messages_;
  std::map<std::pair<const SdaiEntity*, const SdaiEntity*>, std::optional<std::vector<int>>> slotMaps_;
};

}  // namespace

// Each extent of `model` in order, as its entity's name and the names of its instances in order.
std::vector<std::pair<std::string, std::vector<unsigned>>> ExtentLayout(const SdaiModel& model) {
  // Extents without instances are listed too, with an empty list of names, so layouts can differ
  // even where ModelsEqual finds the models equal.
  std::vector<std::pair<std::string, std::vector<unsigned>>> layout;
  if (model.Contents() == nullptr) return layout;
  for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
    std::vector<unsigned> names;
    for (const SdaiAppInstance* instance : extent->getInstances()) names.push_back(instance->InstanceName());
    layout.emplace_back(std::string(extent->Entity()->Name().View()), std::move(names));
  }
  return layout;
}

::testing::AssertionResult ModelsEqual(const SdaiModel& expected, const SdaiModel& actual) {
  return ModelComparer(expected, actual).Compare();
}

::testing::AssertionResult ValuesEqual(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual) {
  Difference difference;
  // Null models turn off the check of where references point, as single values come with no model
  // to check against.
  if (ValueComparer(nullptr, nullptr).Same(expected, actual, &difference)) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "value" << difference.path << ": expected " << DescribeValue(difference.expected) << ", actual "
          << DescribeValue(difference.actual);
  if (!difference.note.empty()) failure << " (" << difference.note << ")";
  return failure;
}

// Walks the extents on each call without an index, so the cost grows with the model. If a name
// occurs twice, the first in extent order is returned.
SdaiAppInstance* FindInstance(const SdaiModel& model, unsigned name) {
  if (!model.TestContents()) return nullptr;
  for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) {
      if (instance->InstanceName() == name) return instance;
    }
  }
  return nullptr;
}
