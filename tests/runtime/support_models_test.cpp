// The fixture schema and the random model generator: the schema has what its description promises, and the
// generator is deterministic, valid and covers every value kind and reference kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiModel.h"
#include "ZemSdaiError.h"
#include "ZemTestCompare.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "ZemUnicodeString.h"

namespace {

// A defined type is followed to the type it finally stands for, so that the casts and kind checks
// below see the string, binary or aggregate type itself. Any other type comes back unchanged, and
// so does null, which Visit passes for a value held in a select.
SdaiAbstractType* Final(SdaiAbstractType* type) {
  return type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined
             ? static_cast<SdaiDefinedType*>(type)->GetFinalType()
             : type;
}

// Counts the bytes that do not continue a character, since UTF-8 continuation bytes have the form
// 10xxxxxx. For "gr\xC3\xBCn" the bytes are 67 72 C3 BC 6E; BC is skipped, so five bytes give 4.
int CodePoints(std::string_view utf8) {
  int count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

TEST(FixtureSchema, IsBuiltOnceReadyAndHasWhatItsDescriptionSays) {
  const ZemFixture f = BuildFixture();
  // Fatal, because all later checks dereference members of the fixture.
  ASSERT_TRUE(f.Complete());
  // Building again under the default name must return the schema that exists, not make a second
  // one.
  EXPECT_EQ(BuildFixtureSchema(), f.schema);
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kZemFixtureSchemaName), f.schema);
  EXPECT_TRUE(f.schema->IsReady());
  EXPECT_TRUE(SdaiDictionaryRepo::TheOne()->IsLocked());

  // A second name gives a second schema of the same shape.
  const ZemFixture other = BuildFixture("ZEM_FIXTURE_COPY");
  ASSERT_TRUE(other.Complete());
  EXPECT_NE(other.schema, f.schema);
  EXPECT_EQ(other.schema->Entities().size(), f.schema->Entities().size());
  EXPECT_EQ(other.schema->DefinedTypes().size(), f.schema->DefinedTypes().size());

  EXPECT_TRUE(f.baseItem.entity->Abstract());
  // The vectors are compared in order, so a swap of the two supertypes fails here too.
  EXPECT_EQ(f.part.entity->Supertypes(), (std::vector<SdaiEntity*>{f.namedItem.entity, f.measuredItem.entity}));
  // base_item, reached along two paths, contributes its slots once; the redeclared quantity keeps its slot.
  EXPECT_EQ(f.part.entity->SlotCount(), 2 + 2 + 2 + 3);
  // The slot is looked up through the supertype's attribute, the same pointer that TakeInstance
  // meets when it walks the layout of a part.
  EXPECT_GE(f.part.entity->SlotOf(f.measuredItem.quantity), 0);
  EXPECT_EQ(f.part.quantity->Redeclares(), f.measuredItem.quantity);
  EXPECT_EQ(f.measuredItem.density->Redeclares(), nullptr);

  EXPECT_TRUE(f.baseItem.referrers->Aggregate());
  EXPECT_EQ(f.baseItem.referrers->Min_cardinality(), 1);
  EXPECT_EQ(f.baseItem.referrers->Max_cardinality(), -1);
  EXPECT_EQ(f.baseItem.referrers->Inverted_attr(), f.node.owner);
  EXPECT_FALSE(f.node.previous->Aggregate());
  EXPECT_EQ(f.node.inHolders->Inverted_attr(), f.aggregateHolder.members);
  EXPECT_TRUE(f.node.inHolders->Duplicates());

  // Both helpers resolve the domain through Final first, so an attribute declared with a defined
  // type over a string or binary is found as well; a domain of another kind gives null.
  auto stringType = [](SdaiExplicitAttr* attr) { return dynamic_cast<SdaiStringType*>(Final(attr->Domain())); };
  auto binaryType = [](SdaiExplicitAttr* attr) { return dynamic_cast<SdaiBinaryType*>(Final(attr->Domain())); };
  ASSERT_NE(stringType(f.valueHolder.text), nullptr);
  EXPECT_FALSE(stringType(f.valueHolder.text)->TestWidth());
  EXPECT_EQ(stringType(f.valueHolder.shortText)->Width(), 20);
  EXPECT_FALSE(stringType(f.valueHolder.shortText)->Fixed());
  EXPECT_EQ(stringType(f.valueHolder.fixedText)->Width(), 8);
  EXPECT_TRUE(stringType(f.valueHolder.fixedText)->Fixed());
  EXPECT_FALSE(binaryType(f.valueHolder.data)->TestWidth());
  EXPECT_EQ(binaryType(f.valueHolder.data32)->Width(), 32);
  // UnderlyingType is checked at the type positiveLength is directly built on, whereas
  // ValueTypeCode tells the primitive kind that values of the attribute have.
  EXPECT_EQ(f.positiveLength->UnderlyingType(), f.lengthMeasure);
  EXPECT_EQ(f.valueHolder.length->ValueTypeCode(), sdaiREAL);

  struct AggregateShape {
    SdaiExplicitAttr* attr;
    SdaiAggrType::AggrKind kind;
    int lower, upper;
    bool unique, sparse, nested;
  };
  using K = SdaiAggrType::AggrKind;
  const auto& a = f.aggregateHolder;
  // VisitAggregate reads a lower bound of -1 as 0 and an upper bound of -1 as no limit: names with
  // {1, -1} needs at least one member, and palette with {0, 3} takes at most three.
  const AggregateShape shapes[] = {
      {a.matrix, K::List, -1, -1, false, false, true},  {a.members, K::Set, -1, -1, true, false, false},
      {a.point, K::Array, 1, 3, false, false, false},   {a.choices, K::Bag, -1, -1, false, false, false},
      {a.names, K::List, 1, -1, false, false, false},   {a.slots, K::Array, 2, 6, false, true, false},
      {a.rows, K::Array, 1, 2, false, false, true},     {a.palette, K::List, 0, 3, true, false, false},
      {a.tags, K::Set, 1, 5, true, false, false},       {a.deep, K::List, -1, -1, false, false, true},
  };
  for (const AggregateShape& shape : shapes) {
    SCOPED_TRACE(shape.attr->Name().View());
    const auto* type = dynamic_cast<SdaiAggrType*>(Final(shape.attr->Domain()));
    // Fatal, as the type is dereferenced next; a failure ends the whole test, not just this row.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetAggrKind(), shape.kind);
    EXPECT_EQ(type->Lower(), shape.lower);
    EXPECT_EQ(type->Upper(), shape.upper);
    EXPECT_EQ(type->Unique(), shape.unique);
    EXPECT_EQ(type->Sparse(), shape.sparse);
    // The element type goes through Final too, so an element declared by a defined type over an
    // aggregate counts as nested.
    EXPECT_EQ(Final(type->Element_type())->Kind() == ZemSdaiTypeKind::Aggregate, shape.nested);
  }
}

// Counts of everything a generated model holds, gathered by walking every value of every instance.
struct Census {
  // Keyed by type code. Visit adds one for each value it sees, so a list of two integers adds one
  // under sdaiAGGR and two under sdaiINTEGER.
  std::map<int, int> valueCodes;  // every value, nested ones included
  // An unset quantity of a part goes under unsetOptionals whatever its flag says; redeclaredSet
  // counts the parts where it is set, which a valid model must not have.
  int unsetOptionals = 0, unsetRequired = 0, redeclaredSet = 0;
  // A null aggregate is a set attribute or member whose pointer is null, unlike an unset one;
  // bound violations are not counted for arrays.
  int nullAggregates = 0, emptyAggregates = 0, nestedAggregates = 0, arrayHoles = 0, boundViolations = 0;
  // Counts equal pairs, not members: three equal members of a set add 1 for the second and 2 for
  // the third, 3 in all.
  int duplicateMembers = 0;
  // Plain means the kinds left to the default branch of VisitSelect: integer, real, Boolean,
  // logical, string and binary. The named ones are a subset of these.
  int selectPlain = 0, selectPlainNamed = 0, selectEnumeration = 0, selectNested = 0, selectInstance = 0;
  int selectEmpty = 0, selectAggregate = 0;
  // Null references are counted under outsideModel together with those into another model.
  int forward = 0, backward = 0, self = 0, outsideModel = 0;
  int nonAsciiStrings = 0, emptyStrings = 0, widthViolations = 0;
  int emptyBinaries = 0, longerBinaries = 0;
  std::map<std::string, int> instancesPerEntity;
  std::vector<std::pair<unsigned, unsigned>> references;  // from, to
};

// Keeps references to the fixture and the model, so both must outlive it. The counts add up in
// census_ and Take returns a copy, so one object serves one walk.
class CensusTaker {
 public:
  CensusTaker(const ZemFixture& fixture, const SdaiModel& model) : fixture_(fixture), model_(model) {}

  Census Take() {
    for (const SdaiEntityExtents* extent : model_.Contents()->Extents()) {
      for (const SdaiAppInstance* instance : extent->getInstances()) TakeInstance(*instance);
    }
    return census_;
  }

 private:
  void TakeInstance(const SdaiAppInstance& instance) {
    census_.instancesPerEntity[std::string(instance.GetEntity()->Name().View())]++;
    for (SdaiExplicitAttr* attr : instance.GetEntity()->LayoutAttributes()) {
      // The layout of a part lists the inherited quantity by the supertype's pointer. The test is
      // for exactly the part entity, because in the other entities that attribute follows its own
      // optional flag.
      const bool redeclared = attr == fixture_.measuredItem.quantity && instance.GetEntity() == fixture_.part.entity;
      if (!instance.FastTestAttr(attr)) {
        (attr->Optional_flag() || redeclared ? census_.unsetOptionals : census_.unsetRequired)++;
        continue;
      }
      census_.redeclaredSet += redeclared;
      // The declared domain travels with the value, since the value itself does not tell its width
      // or bounds.
      Visit(instance.FastGetAttr(attr, 0), attr->Domain(), instance);
    }
  }

  // Branches on the kind the value really has, not on the declared type. The type may be null;
  // width checks are then skipped, while counting and the UTF-8 check still happen.
  void Visit(const SdaiPrimitiveH& value, SdaiAbstractType* type, const SdaiAppInstance& owner) {
    census_.valueCodes[value.UnderlyingTypeCode()]++;
    SdaiAbstractType* final = Final(type);
    switch (value.UnderlyingTypeCode()) {
      case sdaiSTRING: {
        const std::string_view text = static_cast<const SdaiString&>(value).View();
        census_.emptyStrings += text.empty();
        census_.nonAsciiStrings += std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
        if (const auto* string = dynamic_cast<const SdaiStringType*>(final); string != nullptr && string->TestWidth()) {
          const int length = CodePoints(text);
          // String widths are in characters, not bytes: twenty two-byte characters fit a width of
          // 20 although they take 40 bytes. A fixed width must be met exactly, any other is an
          // upper limit.
          census_.widthViolations += string->Fixed() ? length != string->Width() : length > string->Width();
        }
        EXPECT_TRUE(ZemUnicodeString::IsValidUTF8(text));
        break;
      }
      case sdaiBINARY: {
        const int length = static_cast<const SdaiBinary&>(value).length();
        (length == 0 ? census_.emptyBinaries : census_.longerBinaries)++;
        if (const auto* binary = dynamic_cast<const SdaiBinaryType*>(final); binary != nullptr && binary->TestWidth()) {
          // Binary widths are in bits while length() is in bytes: with a width of 32, four bytes
          // give 32 and fit, five give 40 and count as a violation.
          census_.widthViolations += length * 8 > binary->Width();
        }
        break;
      }
      case sdaiINSTANCE:
        Reference(owner, static_cast<SdaiAppInstance*>(value));
        break;
      case sdaiSELECT:
        VisitSelect(value, owner);
        break;
      case sdaiAGGR:
        VisitAggregate(static_cast<SdaiAggrInstance*>(value), dynamic_cast<SdaiAggrType*>(final), owner);
        break;
      default:
        break;
    }
  }

  void VisitSelect(const SdaiSelectH& select, const SdaiAppInstance& owner) {
    const SdaiPrimitiveH& held = select.getValue();
    switch (held.UnderlyingTypeCode()) {
      // Returns before Visit, so an empty select adds nothing to valueCodes beyond the select
      // itself.
      case sdaiNO_VALUE:
        census_.selectEmpty++;
        return;
      case sdaiENUMERATION:
        census_.selectEnumeration++;
        break;
      case sdaiSELECT:
        census_.selectNested++;
        break;
      case sdaiINSTANCE:
        census_.selectInstance++;
        break;
      case sdaiAGGR:
        census_.selectAggregate++;
        break;
      default:
        census_.selectPlain++;
        // The name is examined for plain values only, because an enumeration or a nested select
        // can supply the name of its own type without being given one.
        census_.selectPlainNamed += !select.UnderlyingTypeName().IsEmpty();
        break;
    }
    // No declared type is passed on, so strings and binaries inside a select are not measured
    // against a width, and a non-null aggregate there would fail the type check in VisitAggregate.
    Visit(held, nullptr, owner);
  }

  void VisitAggregate(const SdaiAggrInstance* aggregate, const SdaiAggrType* type, const SdaiAppInstance& owner) {
    if (aggregate == nullptr) {
      census_.nullAggregates++;
      return;
    }
    // A fatal assertion leaves only this function; the test is marked as failed and the walk goes
    // on with the next value.
    ASSERT_NE(type, nullptr);
    const auto* members = dynamic_cast<const ZemSdaiValueAggr*>(aggregate);
    ASSERT_NE(members, nullptr);
    const int count = members->GetMemberCount(0);
    census_.emptyAggregates += count == 0;
    // An array's bounds are index limits, not member counts: ARRAY [2:6] has five places, so
    // comparing its count with them would be wrong.
    if (type->GetAggrKind() != SdaiAggrType::AggrKind::Array) {
      // For tags, with bounds 1 and 5, a count of 0 or 6 is a violation; for members, with -1 and
      // -1, no count is.
      census_.boundViolations += count < std::max(type->Lower(), 0) || (type->Upper() >= 0 && count > type->Upper());
    }
    // A set is unique by its kind, whatever its flag says.
    const bool unique = type->Unique() || type->GetAggrKind() == SdaiAggrType::AggrKind::Set;
    for (int index = 0; index < count; ++index) {
      // Holes are skipped before the value is read, so they reach neither the duplicate check nor
      // Visit.
      if (!members->TestByIndex(index)) {
        census_.arrayHoles++;
        continue;
      }
      const SdaiPrimitiveH member = members->GetByIndex(index);
      if (member.UnderlyingTypeCode() == sdaiAGGR) census_.nestedAggregates++;
      // Each member is compared with the ones before it, so a pair is looked at once; the cost
      // grows with the square of the count.
      for (int other = 0; unique && other < index; ++other) {
        census_.duplicateMembers += ValuesEqual(members->GetByIndex(other), member) ? 1 : 0;
      }
      Visit(member, type->Element_type(), owner);
    }
  }

  void Reference(const SdaiAppInstance& from, const SdaiAppInstance* to) {
    if (to == nullptr || to->Model() != &model_) {
      census_.outsideModel++;
      return;
    }
    // The direction follows from the instance names: 3 referring to 7 is forward, 7 referring to 3
    // is backward.
    const unsigned a = from.InstanceName(), b = to->InstanceName();
    (b > a ? census_.forward : b < a ? census_.backward : census_.self)++;
    census_.references.emplace_back(a, b);
  }

  const ZemFixture& fixture_;
  const SdaiModel& model_;
  Census census_;
};

// The number of instances that lie on a reference cycle through at least two instances.
int InstancesOnLongCycles(const std::vector<std::pair<unsigned, unsigned>>& references) {
  // The sets merge repeated references, and references to oneself are dropped, because a loop of a
  // single instance is not a long cycle.
  std::map<unsigned, std::set<unsigned>> targets;
  for (auto [from, to] : references) {
    if (from != to) targets[from].insert(to);
  }
  int onCycle = 0;
  // Searches from each instance for a way back to it. With 1→2, 2→3, 3→1 and 3→4 the starts 1, 2
  // and 3 return to themselves, while 4 refers to nothing and is not tried, so the result is 3.
  for (const auto& [start, first] : targets) {
    std::set<unsigned> seen;
    // The search begins with the targets of the start, not the start itself; meeting the start
    // later therefore proves a real path back.
    std::vector<unsigned> pending(first.begin(), first.end());
    bool back = false;
    while (!pending.empty() && !back) {
      const unsigned current = pending.back();
      pending.pop_back();
      back = current == start;
      // Stops loops that do not pass through the start: with 1→2, 2→3 and 3→2, the search from 1
      // meets 2 again, drops it and ends without counting 1.
      if (!seen.insert(current).second) continue;
      if (auto found = targets.find(current); found != targets.end()) {
        pending.insert(pending.end(), found->second.begin(), found->second.end());
      }
    }
    onCycle += back;
  }
  return onCycle;
}

class RandomModels : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on an incomplete fixture.
  void SetUp() override { ASSERT_TRUE(fixture_.Complete()); }
  ZemFixture fixture_ = BuildFixture();
};

TEST_F(RandomModels, SameSeedGivesTheSameModelAnotherSeedAnother) {
  ZemScopedModel first;
  ZemScopedModel twin(kZemFixtureSchemaName, "ZEM_OTHER_REPO");
  ZemScopedModel other;
  ASSERT_TRUE(first.get() && twin.get() && other.get());
  // The twin lives in another repository, so the equality below also shows that the repository has
  // no influence on the content.
  ASSERT_NE(first->Repo(), twin->Repo());
  ASSERT_TRUE(FillRandomModel(first.get(), 77, 300));
  ASSERT_TRUE(FillRandomModel(twin.get(), 77, 300));
  ASSERT_TRUE(FillRandomModel(other.get(), 78, 300));

  EXPECT_EQ(first->Contents()->InstanceTotal(), 300u);
  EXPECT_TRUE(ModelsEqual(*first, *twin));
  EXPECT_FALSE(ModelsEqual(*first, *other));
  // A model that has instances is refused.
  EXPECT_FALSE(FillRandomModel(first.get(), 77, 10));
}

TEST_F(RandomModels, SmallModelsAreValidToo) {
  // In a model of one instance, a reference that stays inside the model can only point at that
  // instance itself.
  for (int count : {0, 1, 2, 7}) {
    SCOPED_TRACE(count);
    ZemScopedModel model;
    ASSERT_TRUE(FillRandomModel(model.get(), 5, count));
    // For an empty model the success of the fill is all there is to check.
    if (count == 0) continue;
    Census census = CensusTaker(fixture_, *model).Take();
    EXPECT_EQ(census.unsetRequired, 0);
    EXPECT_EQ(census.outsideModel, 0);
  }
}

TEST_F(RandomModels, CoverEveryValueAndReferenceKindAndStayValid) {
  ZemScopedModel model;
  // The log may hold entries from earlier work; once cleared, whatever it contains was raised by
  // the fill.
  ZemSdaiClearRaiseLog();
  // Seed and count are fixed and the generator is deterministic, so the minimum counts below hold
  // on every run or on none. Changing either number, or the order of the generator's draws, can
  // shift them.
  ASSERT_TRUE(FillRandomModel(model.get(), 2024, 400));
  // The message is evaluated only when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(ZemSdaiRaiseLog().empty()) << ZemSdaiRaiseLog().front().message;
  Census census = CensusTaker(fixture_, *model).Take();

  for (SdaiEntity* entity : fixture_.ConcreteEntities()) {
    EXPECT_GT(census.instancesPerEntity[std::string(entity->Name().View())], 20) << entity->Name().View();
  }
  // Looked up with count, since indexing would insert an entry for the abstract entity.
  EXPECT_EQ(census.instancesPerEntity.count("base_item"), 0u);
  // Relies on the codes from sdaiINTEGER to sdaiAGGR being consecutive; a gap would read as a
  // count of 0 and fail.
  for (int code = sdaiINTEGER; code <= sdaiAGGR; ++code) {
    EXPECT_GT(census.valueCodes[code], 20) << "value type code " << code;
  }

  // Validity.
  EXPECT_EQ(census.unsetRequired, 0);
  EXPECT_EQ(census.redeclaredSet, 0);
  EXPECT_EQ(census.boundViolations, 0);
  EXPECT_EQ(census.duplicateMembers, 0);
  EXPECT_EQ(census.widthViolations, 0);
  EXPECT_EQ(census.outsideModel, 0);
  // What the binary form cannot carry is left out.
  EXPECT_EQ(census.arrayHoles, 0);
  EXPECT_EQ(census.selectPlainNamed, 0);
  EXPECT_EQ(census.selectAggregate, 0);
  EXPECT_EQ(census.selectEmpty, 0);

  EXPECT_GT(census.unsetOptionals, 100);
  EXPECT_GT(census.nullAggregates, 0);
  EXPECT_GT(census.emptyAggregates, 10);
  EXPECT_GT(census.nestedAggregates, 50);
  EXPECT_GT(census.selectPlain, 20);
  EXPECT_GT(census.selectEnumeration, 20);
  EXPECT_GT(census.selectNested, 20);
  EXPECT_GT(census.selectInstance, 20);
  EXPECT_GT(census.forward, 50);
  EXPECT_GT(census.backward, 50);
  EXPECT_GT(census.self, 5);
  EXPECT_GT(InstancesOnLongCycles(census.references), 5);
  EXPECT_GT(census.nonAsciiStrings, 50);
  EXPECT_GT(census.emptyStrings, 5);
  EXPECT_GT(census.emptyBinaries, 5);
  EXPECT_GT(census.longerBinaries, 50);
}

TEST_F(RandomModels, OptionsAddWhatRoundTripsLeaveOut) {
  ZemRandomModelOptions options;
  options.sparseArrayHoles = true;
  options.namedPlainSelectValues = true;
  options.nullAggregates = false;
  ZemScopedModel model;
  // Same seed and count as in the test before, so the options are the only difference in the
  // input.
  ASSERT_TRUE(FillRandomModel(model.get(), 2024, 400, options));
  Census census = CensusTaker(fixture_, *model).Take();
  EXPECT_GT(census.arrayHoles, 5);
  EXPECT_GT(census.selectPlainNamed, 20);
  // Equal counts mean that no plain value was left without a name, which the minimum above would
  // not show.
  EXPECT_EQ(census.selectPlainNamed, census.selectPlain);
  EXPECT_EQ(census.nullAggregates, 0);
  EXPECT_EQ(census.unsetRequired, 0);
}

}  // namespace
