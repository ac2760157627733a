// Instances: creation and naming, the kind check of PutAttr, the slot layout seen through instances, unset values
// and aggregate attributes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model_test_schema.h"

namespace {

using InstanceTest = ModelTest;

// An instance's name is the contents' count plus one, taken at creation. The test follows that
// count through a first pair of instances, a jump and a rename, and checks that it stays separate
// from the number of instances held.
TEST_F(InstanceTest, NamesComeFromTheSettableCount) {
  // The model has no contents until its first instance is made, so this check has to come before
  // the first Make.
  EXPECT_FALSE(model_->TestContents());
  SdaiAppInstance* first = Make(schema_->baseItem);
  ASSERT_TRUE(model_->TestContents());
  SdaiAppInstance* second = Make(schema_->diamond);
  EXPECT_EQ(first->InstanceName(), 1u);
  EXPECT_EQ(second->InstanceName(), 2u);
  EXPECT_EQ(first->GetEntity(), schema_->baseItem);
  EXPECT_EQ(second->Model(), model_);

  SdaiModelContents* contents = model_->Contents();
  // The count is the last name given out, not a tally. After it is set to 100 the next instance is
  // named 101, while InstanceTotal() still reports the 3 instances that exist.
  contents->SetInstanceCount(100);
  SdaiAppInstance* third = Make(schema_->leftPart);
  EXPECT_EQ(third->InstanceName(), 101u);
  EXPECT_EQ(contents->GetInstanceCount(), 101u);
  EXPECT_EQ(contents->InstanceTotal(), 3u);

  // Renaming touches the instance alone. The count stays at 101 rather than following the name
  // down to 7, so names already given out are not handed out again.
  third->SetInstanceName(7);
  EXPECT_EQ(third->InstanceName(), 7u);
  EXPECT_EQ(contents->GetInstanceCount(), 101u);
  EXPECT_TRUE(ZemSdaiRaiseLog().empty());
}

// A refused creation returns null and raises sdaiFN_NAVL. Each row breaks one condition and keeps
// the others valid, so a row that fails points to the check that was lost.
TEST_F(InstanceTest, CreationIsRefusedOutsideTheModelsSchemaAndForAbstractOrReadOnly) {
  SdaiModel* readOnly = repo_->CreateModel("read_only", "MODEL_TEST_SCHEMA");
  ASSERT_NE(readOnly, nullptr);
  // The mode is changed after the model exists, and the last row depends on it: the same entity
  // can be instantiated in model_, which was not switched.
  readOnly->SetMode(0);
  struct Case {
    const char* what;
    SdaiEntity* entity;
    SdaiModel* model;
  } cases[] = {
      {"no model", schema_->baseItem, nullptr},
      {"entity of another schema", schema_->otherItem, model_},
      {"abstract entity", schema_->abstractThing, model_},
      {"read-only model", schema_->baseItem, readOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.entity->CreateEntityInstance(c.model), nullptr);
    EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
  }
  // A refusal must come before the contents are created, otherwise a failed call would leave an
  // empty contents object behind and TestContents() would turn true.
  EXPECT_FALSE(readOnly->TestContents());
  EXPECT_FALSE(model_->TestContents());
}

// One row of the kind table: the attribute, a value, and whether PutAttr takes it.
struct PutCase {
  std::string what;
  const SdaiExplicitAttr* attribute;
  SdaiPrimitiveH value;
  // Selects the branch of the check loop: true expects result 0 and the value readable afterwards,
  // false expects result 1, sdaiFN_NAVL and the slot as it was.
  bool accepted;
};

// All rows write to the same target in the order listed, so a refused row is also checked against
// what earlier rows stored. For example, leftCount holds integer 4 from the first row when the
// real 4.0 is refused, and must still hold integer 4 afterwards.
TEST_F(InstanceTest, PutAttrChecksTheValueKindAgainstTheDomain) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* target = Make(s.diamond);
  SdaiAppInstance* leftInstance = Make(s.leftPart);
  SdaiAppInstance* rightInstance = Make(s.rightPart);
  SdaiAppInstance* foreignAggregateOwner = Make(s.diamond);
  // CreateAggrAttr ties the aggregate to a slot of the other instance. Its type fits s.values, so
  // ownership is the one reason left for PutAttr to refuse it.
  SdaiAggrInstance* foreignAggregate = foreignAggregateOwner->CreateAggrAttr(s.values);
  ASSERT_NE(foreignAggregate, nullptr);
  // This aggregate starts without an owner and passes to the target when its row is accepted, so
  // the test must not delete it. The one below is refused and remains the test's to delete.
  SdaiAggrInstance* freeAggregate = SdaiAggrInstance::Create(s.valuesType);
  SdaiAggrInstance* wrongAggregate = SdaiAggrInstance::Create(s.matrixType);

  // Kinds are matched without conversion: an integer is refused on a REAL, and a logical on a
  // BOOLEAN even when it is True. Enumerators count from 1, so with three colours 3 is accepted
  // while 0 and 4 are refused. The free aggregate comes before the refused ones, so those rows
  // also show that a refusal does not displace the aggregate already held.
  const std::vector<PutCase> cases = {
      {"integer on INTEGER", s.leftCount, SdaiPrimitiveH(4), true},
      {"real on INTEGER", s.leftCount, SdaiPrimitiveH(4.0), false},
      {"string on INTEGER", s.tag, SdaiPrimitiveH(SdaiString("4")), false},
      {"real on defined REAL", s.rightLength, SdaiPrimitiveH(2.5), true},
      {"integer on defined REAL", s.rightLength, SdaiPrimitiveH(2), false},
      {"string on defined STRING", s.name, SdaiPrimitiveH(SdaiString("n")), true},
      {"Boolean on BOOLEAN", s.rightFlag, SdaiPrimitiveH(SdaiBoolean(true)), true},
      {"logical on BOOLEAN", s.rightFlag, SdaiPrimitiveH(SdaiLogical(SdaiLogical::True)), false},
      {"logical on LOGICAL", s.state, SdaiPrimitiveH(SdaiLogical(SdaiLogical::Unknown)), true},
      {"binary on BINARY", s.data, SdaiPrimitiveH(SdaiBinary(3)), true},
      {"colour on colour", s.leftColour, SdaiPrimitiveH(SdaiEnum(s.colour, 3)), true},
      {"size on colour", s.leftColour, SdaiPrimitiveH(SdaiEnum(s.size, 1)), false},
      {"colour without enumerator", s.leftColour, SdaiPrimitiveH(SdaiEnum(s.colour, 0)), false},
      {"colour beyond its enumerators", s.leftColour, SdaiPrimitiveH(SdaiEnum(s.colour, 4)), false},
      {"integer on colour", s.leftColour, SdaiPrimitiveH(1), false},
      {"subtype instance on base_item", s.other_, SdaiPrimitiveH(leftInstance), true},
      {"null instance", s.other_, SdaiPrimitiveH(static_cast<SdaiAppInstance*>(nullptr)), false},
      {"real in select", s.pick, SdaiPrimitiveH(1.5), true},
      {"colour in select", s.pick, SdaiPrimitiveH(SdaiEnum(s.colour, 1)), true},
      {"size in select", s.pick, SdaiPrimitiveH(SdaiEnum(s.size, 1)), false},
      {"integer in select", s.pick, SdaiPrimitiveH(1), false},
      {"left_part subtype in select", s.pick, SdaiPrimitiveH(target), true},
      {"right_part in select", s.pick, SdaiPrimitiveH(rightInstance), false},
      {"free aggregate of the type", s.values, SdaiPrimitiveH(freeAggregate), true},
      {"aggregate of another type", s.values, SdaiPrimitiveH(wrongAggregate), false},
      {"aggregate owned elsewhere", s.values, SdaiPrimitiveH(foreignAggregate), false},
      {"null aggregate", s.matrix, SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(nullptr)), true},
      {"integer on aggregate", s.values, SdaiPrimitiveH(1), false},
      {"attribute of another branch", s.sizeValue, SdaiPrimitiveH(SdaiEnum(s.size, 1)), false},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SdaiExplicitAttr* attribute = c.attribute;
    // Read before the call so that a refused row can prove the slot unchanged. For an attribute
    // not yet set, such as s.tag, this is the no-value handle.
    const SdaiPrimitiveH before = target->FastGetAttr(attribute, 0);
    const int result = target->PutAttr(attribute, c.value);
    if (c.accepted) {
      EXPECT_EQ(result, 0);
      // Must be 0 even when the row before was refused, as with the real on rightLength after the
      // string on tag: an earlier raise may not be reported for a later success.
      EXPECT_EQ(LastRaiseId(), 0);
      const SdaiPrimitiveH stored = target->FastGetAttr(attribute, 0);
      // A plain value put on a select attribute is wrapped in a select of the attribute's type.
      // Storing 1.5 reads back as a select of s.choice whose getValue() is 1.5, so the comparison
      // has to unwrap it first.
      if (attribute == s.pick) {
        ASSERT_EQ(stored.UnderlyingTypeCode(), sdaiSELECT);
        const SdaiSelectH& select = stored;
        EXPECT_EQ(select.Type(), s.choice);
        EXPECT_TRUE(select.getValue() == c.value);
      } else {
        EXPECT_TRUE(stored == c.value);
      }
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
      EXPECT_TRUE(target->FastGetAttr(attribute, 0) == before);
    }
  }
  // A null attribute is refused like a wrong kind and is not dereferenced.
  EXPECT_EQ(target->PutAttr(nullptr, SdaiPrimitiveH(1)), 1);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
  // The refused aggregates stay with their owners or with the caller.
  EXPECT_EQ(foreignAggregate->Owner(), foreignAggregateOwner->SlotFor(s.values));
  SdaiAggrInstance::DeleteAggr(wrongAggregate, 0);
}

// Here the caller supplies the select itself, so PutAttr must not wrap it a second time, and must
// check what it contains as well as its type.
TEST_F(InstanceTest, ASelectValueOfTheAttributesTypeIsStoredAsItIs) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* target = Make(s.diamond);
  SdaiSelectH select(s.choice);
  // The second argument names the member type the value was chosen as. It has to survive storage,
  // because the string alone does not carry that name.
  select.set(SdaiPrimitiveH(SdaiString("label text")), SdaiString("label"));
  ASSERT_EQ(target->PutAttr(s.pick, SdaiPrimitiveH(select)), 0);
  // The handle gets a name because the reference taken from it on the next line may point into it,
  // and both are used until the checks are done.
  const SdaiPrimitiveH handle = target->FastGetAttr(s.pick, 0);
  const SdaiSelectH& stored = handle;
  EXPECT_TRUE(stored == select);
  EXPECT_EQ(stored.UnderlyingTypeName(), SdaiString("label"));

  // The select has the right type but holds a Boolean, which s.choice does not admit, so matching
  // the type alone is not enough.
  SdaiSelectH wrongContent(s.choice);
  wrongContent.set(SdaiPrimitiveH(SdaiBoolean(true)));
  EXPECT_EQ(target->PutAttr(s.pick, SdaiPrimitiveH(wrongContent)), 1);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
  // A select holding nothing is refused. It is not a way to clear the attribute, unlike an empty
  // SdaiPrimitiveH, which unsets it.
  EXPECT_EQ(target->PutAttr(s.pick, SdaiPrimitiveH(SdaiSelectH(s.choice))), 1);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
}

TEST_F(InstanceTest, InheritedAttributesOfTwoPathsHaveOneSlotEachWithoutOverlap) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* instance = Make(s.diamond);
  // Created directly after the instance and left unset, so that a write landing in another
  // instance's slots would show up as a set attribute here.
  SdaiAppInstance* neighbour = Make(s.diamond);
  SdaiAppInstance* referenced = Make(s.baseItem);
  // Has no owner until PutAttr stores it below. From then on it belongs to the instance, so no
  // delete follows.
  SdaiAggrInstance* values = SdaiAggrInstance::Create(s.valuesType);
  // base_item arrives through left_part and through right_part, and is stored once.
  ASSERT_EQ(instance->SlotCount(), 12);

  // Twelve rows, one for each slot of a diamond. The null aggregate for s.matrix counts as a
  // stored value, so that slot is exercised too.
  const std::vector<std::pair<const SdaiExplicitAttr*, SdaiPrimitiveH>> assignments = {
      {s.name, SdaiPrimitiveH(SdaiString("diamond one"))},
      {s.tag, SdaiPrimitiveH(17)},
      {s.leftCount, SdaiPrimitiveH(-3)},
      {s.leftColour, SdaiPrimitiveH(SdaiEnum(s.colour, 2))},
      {s.rightLength, SdaiPrimitiveH(8.25)},
      {s.rightFlag, SdaiPrimitiveH(SdaiBoolean(true))},
      {s.state, SdaiPrimitiveH(SdaiLogical(SdaiLogical::False))},
      {s.pick, SdaiPrimitiveH(SdaiEnum(s.colour, 1))},
      {s.values, SdaiPrimitiveH(values)},
      {s.matrix, SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(nullptr))},
      {s.other_, SdaiPrimitiveH(referenced)},
      {s.data, SdaiPrimitiveH(SdaiBinary(5))},
  };
  // Collects slot addresses. Two attributes sharing a slot would collapse into one entry and leave
  // fewer than twelve.
  std::set<const SdaiValueSlot*> slots;
  for (const auto& [attribute, value] : assignments) {
    SCOPED_TRACE(attribute->Name().View());
    ASSERT_EQ(instance->PutAttr(attribute, value), 0);
    const SdaiValueSlot* slot = instance->SlotFor(attribute);
    ASSERT_NE(slot, nullptr);
    // Together with the next check this keeps the slot in the half-open range from Slots() to
    // Slots() + SlotCount(), so index 12 would already be outside.
    EXPECT_GE(slot, instance->Slots());
    EXPECT_LT(slot, instance->Slots() + instance->SlotCount());
    slots.insert(slot);
  }
  EXPECT_EQ(slots.size(), assignments.size());
  // Every value survives all the others being set, and the neighbour is untouched.
  for (const auto& [attribute, value] : assignments) {
    SCOPED_TRACE(attribute->Name().View());
    const SdaiPrimitiveH stored = instance->FastGetAttr(attribute, 0);
    if (attribute == s.pick) {
      EXPECT_TRUE(static_cast<const SdaiSelectH&>(stored).getValue() == value);
    } else {
      EXPECT_TRUE(stored == value);
    }
    EXPECT_FALSE(neighbour->FastTestAttr(attribute));
  }
  // The attributes a supertype's instances have sit in their own layout too.
  SdaiAppInstance* left = Make(s.leftPart);
  EXPECT_EQ(left->SlotCount(), 4);
  EXPECT_EQ(left->PutAttr(s.name, SdaiPrimitiveH(SdaiString("left"))), 0);
  // Slots are looked up by the instance's entity. An attribute the entity does not have yields
  // null, and PutAttr turns that into a refusal instead of writing.
  EXPECT_EQ(left->SlotFor(s.rightLength), nullptr);
  EXPECT_EQ(left->PutAttr(s.rightLength, SdaiPrimitiveH(1.0)), 1);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
}

TEST_F(InstanceTest, UnsetValuesAndNamedReads) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* instance = Make(s.diamond);
  for (const SdaiExplicitAttr* attribute : s.diamond->LayoutAttributes()) {
    SCOPED_TRACE(attribute->Name().View());
    EXPECT_FALSE(instance->FastTestAttr(attribute));
    // An unset slot reads as no value, whereas the attribute buffer below reports the kind the
    // attribute is declared with. Code that needs to know whether a value is present must
    // therefore not ask the buffer for its type.
    EXPECT_EQ(instance->FastGetAttr(attribute, 0).UnderlyingTypeCode(), sdaiNO_VALUE);
    ZemSdaiAttrBuffer buffer(instance, attribute);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.Slot(), instance->SlotFor(attribute));
    EXPECT_EQ(buffer.UnderlyingTypeCode(), attribute->ValueTypeCode());
  }
  EXPECT_EQ(ZemSdaiAttrBuffer(instance, s.pick).UnderlyingTypeCode(), sdaiSELECT);
  EXPECT_EQ(ZemSdaiAttrBuffer(instance, s.leftColour).UnderlyingTypeCode(), sdaiENUMERATION);
  // A buffer for an attribute the instance lacks converts to false, so callers have to test it
  // before using its slot.
  EXPECT_FALSE(ZemSdaiAttrBuffer(instance, s.sizeValue));

  ASSERT_EQ(instance->PutAttr(s.tag, SdaiPrimitiveH(5)), 0);
  ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH(SdaiString("named"))), 0);
  // Lookup by name works in upper and in lower case. An unknown name gives no value, the same
  // answer as an attribute that is unset, so GetAttr alone cannot tell the two apart.
  EXPECT_EQ(static_cast<int>(instance->GetAttr("TAG")), 5);
  EXPECT_EQ(static_cast<const SdaiString&>(instance->GetAttr("name")), SdaiString("named"));
  EXPECT_TRUE(instance->GetAttr("no_such_attribute").IsNoValue());

  instance->UnsetAttr(s.tag);
  EXPECT_FALSE(instance->FastTestAttr(s.tag));
  EXPECT_TRUE(instance->GetAttr("tag").IsNoValue());
  // Putting an empty handle succeeds and unsets the attribute, which makes it equivalent to
  // UnsetAttr rather than a kind mismatch.
  ASSERT_EQ(instance->PutAttr(s.name, SdaiPrimitiveH()), 0);
  EXPECT_FALSE(instance->FastTestAttr(s.name));
}

TEST_F(InstanceTest, AnAttributeRedeclaredAsDerivedStaysUnset) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* shortened = Make(s.shortened);
  // A Boolean is the right kind for rightFlag, so the refusal comes from the redeclaration in the
  // instance's own entity. The check therefore needs the entity as well as the attribute, since
  // the same attribute object is accepted on a right part below.
  EXPECT_EQ(shortened->PutAttr(s.rightFlag, SdaiPrimitiveH(SdaiBoolean(true))), 1);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
  EXPECT_FALSE(shortened->FastTestAttr(s.rightFlag));
  EXPECT_EQ(shortened->PutAttr(s.rightLength, SdaiPrimitiveH(2.0)), 0);
  // The supertype's own instances still store it.
  SdaiAppInstance* right = Make(s.rightPart);
  EXPECT_EQ(right->PutAttr(s.rightFlag, SdaiPrimitiveH(SdaiBoolean(false))), 0);
  EXPECT_TRUE(right->FastTestAttr(s.rightFlag));
}

TEST_F(InstanceTest, DeletingTheAggregateOfAnAttributeLeavesASetNullAggregate) {
  const ModelTestSchema& s = *schema_;
  SdaiAppInstance* instance = Make(s.diamond);
  SdaiAggrInstance* matrix = instance->CreateAggrAttr(s.matrix);
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(matrix->Domain(), s.matrixType);
  EXPECT_EQ(matrix->Owner(), instance->SlotFor(s.matrix));
  auto* rows = static_cast<ZemSdaiValueAggr*>(matrix);
  SdaiAggrInstance* row = rows->AddNestedAggr();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->AddMember(SdaiPrimitiveH(1.5), 0), 0);
  // Reading the attribute returns the very aggregate that was created, not a copy, so members
  // added through either pointer are seen by both.
  EXPECT_EQ(static_cast<SdaiAggrInstance*>(instance->FastGetAttr(s.matrix, 0)), matrix);

  // Creating again replaces the aggregate with a new empty one.
  SdaiAggrInstance* fresh = instance->CreateAggrAttr(s.matrix);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetMemberCount(0), 0);

  // Deleting an aggregate clears the pointer in its owner's slot but keeps the slot's kind. The
  // attribute stays set and reads as a null aggregate, the same state that putting a null
  // aggregate gives, and distinct from unset.
  SdaiAggrInstance::DeleteAggr(fresh, 0);
  EXPECT_TRUE(instance->FastTestAttr(s.matrix));
  const SdaiPrimitiveH held = instance->FastGetAttr(s.matrix, 0);
  EXPECT_EQ(held.UnderlyingTypeCode(), sdaiAGGR);
  EXPECT_EQ(static_cast<SdaiAggrInstance*>(held), nullptr);
  EXPECT_EQ(ZemSdaiAttrBuffer(instance, s.matrix).UnderlyingTypeCode(), sdaiAGGR);

  // An attribute that is not an aggregate gives null and a raise, and its slot is left untouched.
  EXPECT_EQ(instance->CreateAggrAttr(s.tag), nullptr);
  EXPECT_EQ(LastRaiseId(), sdaiFN_NAVL);
  EXPECT_FALSE(instance->FastTestAttr(s.tag));
}

}  // namespace

// Forty levels of diamonds: the bottom entity reaches the root along 2^40 paths. Creating its instances and
// refusing a redeclared attribute must visit each ancestor once.
TEST(InstanceLineage, ADeepLatticeOfDiamondsIsWalkedOnceForEachAncestor) {
  // Each level adds three entities, so the lattice has 1 + 3 * 40 = 121 of them. A walk that
  // followed every path would take about 10^12 steps, so a regression shows as a test that does
  // not finish rather than as a failed expectation.
  constexpr int kLevels = 40;
  SdaiSchema* schema = SdaiSchema::Create("MODEL_TEST_LATTICE");
  SDMDicoBuild build(schema);
  SdaiEntity* top = build.CreateEntity(schema, "level0", nullptr);
  SdaiExplicitAttr* flag = build.CreateAttr(top, "flag", build.CreateSimpleType(SDMDicoBuild::Boolean, -1, 0), 0);
  SdaiExplicitAttr* count = build.CreateAttr(top, "count", build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0), 0);
  // `top` moves down as the lattice grows: it starts as the root, is the shared supertype of the
  // next pair, and after the loop is level40, the entity at the bottom.
  for (int level = 1; level <= kLevels; ++level) {
    const std::string suffix = std::to_string(level);
    SdaiEntity* left = build.CreateEntity(schema, ("left" + suffix).c_str(), top);
    SdaiEntity* right = build.CreateEntity(schema, ("right" + suffix).c_str(), top);
    top = build.CreateEntity(schema, ("level" + suffix).c_str(), left);
    top->AddSuper(right);
  }
  // Placed after the loop so that it redeclares the root's flag on the bottom entity, forty levels
  // away, and before the schema is made ready.
  ASSERT_NE(build.CreateDerivedAttr(top, "flag", build.CreateSimpleType(SDMDicoBuild::Boolean, -1, 0), flag),
            nullptr);
  ASSERT_EQ(build.MakeSchemaReady(schema), 0);
  {
    // The unlock lasts for this block only, so the dictionary is open for the Add and no longer.
    // Add has to precede CreateModel, which finds the schema by its name.
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(SdaiDictionaryRepo::TheOne()->Add(schema), 0);
  }
  SdaiVolatileModelRepo* repo = SdaiSession::OpenSession()->OpenVolatileModelRepo("MODEL_TEST_LATTICE_REPO");
  SdaiModel* model = repo->CreateModel("lattice", "MODEL_TEST_LATTICE");
  ASSERT_NE(model, nullptr);
  SdaiAppInstance* bottom = top->CreateEntityInstance(model);
  ASSERT_NE(bottom, nullptr);
  // One slot each for flag and count, although both are inherited along every path. The redeclared
  // flag still keeps its slot.
  EXPECT_EQ(bottom->SlotCount(), 2);
  EXPECT_EQ(bottom->PutAttr(flag, SdaiPrimitiveH(SdaiBoolean(true))), 1);
  EXPECT_EQ(bottom->PutAttr(count, SdaiPrimitiveH(3)), 0);
  EXPECT_EQ(static_cast<int>(bottom->FastGetAttr(count, 0)), 3);
  // The refused PutAttr above left an entry in the raise log, which would otherwise remain after
  // this test.
  ZemSdaiClearRaiseLog();
  // The model goes before the schema is removed, because its instances refer to the schema's
  // entities.
  repo->DeleteModel(model);
  ZemSdaiDictionaryUnlock unlock;
  EXPECT_EQ(SdaiDictionaryRepo::TheOne()->Remove(schema), 0);
}
