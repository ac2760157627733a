// Entities and their instance layouts: supertypes reached along several paths, slot lookup, inherited attribute
// lookup, the subtype test, and the checks that make a schema ready (supertype cycles, redeclarations, ready
// entities stay fixed).

#include <gtest/gtest.h>

#include <set>

#include "SdaiDictionary.h"
#include "dictionary_test_util.h"

namespace {

// Every explicit attribute of `entity` and of its ancestors, each once.
std::set<const SdaiExplicitAttr*> ExplicitOfAncestors(const SdaiEntity* entity) {
  std::set<const SdaiExplicitAttr*> found;
  std::vector<const SdaiEntity*> stack{entity};
  while (!stack.empty()) {
    const SdaiEntity* current = stack.back();
    stack.pop_back();
    for (int at = 1; at <= current->Attributes().Count(); ++at) {
      const SdaiAttr* attribute = current->Attributes()[at];
      if (attribute->IsExplicit()) found.insert(static_cast<const SdaiExplicitAttr*>(attribute));
    }
    for (const SdaiEntity* super : current->Supertypes()) stack.push_back(super);
  }
  return found;
}

// The layout of `entity` holds every explicit attribute of its ancestry exactly once, and SlotOf agrees with it.
void ExpectConsistentLayout(const SdaiEntity* entity) {
  SCOPED_TRACE(entity->Name().View());
  ASSERT_TRUE(entity->IsReady());
  const std::vector<SdaiExplicitAttr*>& layout = entity->LayoutAttributes();
  EXPECT_EQ(entity->SlotCount(), static_cast<int>(layout.size()));
  const std::set<const SdaiExplicitAttr*> expected = ExplicitOfAncestors(entity);
  const std::set<const SdaiExplicitAttr*> inLayout(layout.begin(), layout.end());
  EXPECT_EQ(inLayout.size(), layout.size()) << "an attribute has two slots";
  EXPECT_EQ(inLayout, expected);
  for (std::size_t slot = 0; slot < layout.size(); ++slot) {
    EXPECT_EQ(entity->SlotOf(layout[slot]), static_cast<int>(slot)) << layout[slot]->Name().View();
  }
}

// root(r1, r2) ; left : root (l1) ; right : root (x1, x2) ; bottom : left, right (b1) ; other (o1).
// `bottom` is made first, so its ancestors lie after it in the entity list.
struct Diamond {
  explicit Diamond(const char* name = "DIAMOND") : s(name) {
    bottom = s.Entity("bottom");
    root = s.Entity("root");
    left = s.Entity("left", root);
    right = s.Entity("right", root);
    other = s.Entity("other");
    bottom->AddSuper(left);
    bottom->AddSuper(right);
    SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
    r1 = s.Attr(root, "r1", integer);
    r2 = s.Attr(root, "r2", integer, true);
    inverse = s.build.CreateInverseAttr(root, "used_by", other, nullptr, 1, 0, 0, -1);
    l1 = s.Attr(left, "l1", integer);
    x1 = s.Attr(right, "x1", integer);
    derived = s.build.CreateDerivedAttr(right, "twice", integer, nullptr);
    x2 = s.Attr(right, "x2", integer);
    b1 = s.Attr(bottom, "b1", integer);
    o1 = s.Attr(other, "o1", integer);
  }
  ZemOwnSchema s;
  SdaiEntity *bottom, *root, *left, *right, *other;
  SdaiExplicitAttr *r1, *r2, *l1, *x1, *x2, *b1, *o1;
  SdaiInverseAttr* inverse;
  SdaiDerivedAttr* derived;
};

TEST(DictionaryLayout, SharedAncestorContributesOnce) {
  Diamond d;
  ASSERT_EQ(d.s.build.MakeSchemaReady(d.s.get()), 0);
  EXPECT_EQ(d.bottom->Index(), 1);
  EXPECT_EQ(d.other->Index(), 5);
  for (const SdaiEntity* entity : d.s.get()->Entities()) ExpectConsistentLayout(entity);
  EXPECT_EQ(d.bottom->SlotCount(), 6);
  EXPECT_EQ(d.left->SlotCount(), 3);
  EXPECT_EQ(d.root->SlotCount(), 2);
  // Ranks count explicit attributes only, so the derived attribute between x1 and x2 leaves no gap.
  EXPECT_EQ(d.x2->Rank(), 1);
  EXPECT_EQ(d.bottom->SlotOf(d.x2), d.bottom->SlotOf(d.x1) + 1);

  // No slot for attributes that are not stored, or of entities that are not ancestors.
  EXPECT_EQ(d.bottom->SlotOf(d.inverse), -1);
  EXPECT_EQ(d.bottom->SlotOf(d.derived), -1);
  EXPECT_EQ(d.bottom->SlotOf(d.o1), -1);
  EXPECT_EQ(d.left->SlotOf(d.x1), -1);
  EXPECT_EQ(d.root->SlotOf(d.b1), -1);
  EXPECT_EQ(d.bottom->SlotOf(nullptr), -1);
  // An attribute of another schema's entity at the same position in its list.
  Diamond elsewhere("ELSEWHERE");
  ASSERT_EQ(elsewhere.s.build.MakeSchemaReady(elsewhere.s.get()), 0);
  EXPECT_EQ(d.bottom->SlotOf(elsewhere.b1), -1);
  EXPECT_EQ(d.bottom->SlotOf(elsewhere.r1), -1);
}

TEST(DictionaryLayout, InheritedAttributesFoundThroughEveryPath) {
  Diamond d;
  ASSERT_EQ(d.s.build.MakeSchemaReady(d.s.get()), 0);
  struct Case {
    SdaiEntity* from;
    const char* name;
    SdaiAttr* expected;
  } cases[] = {
      {d.bottom, "b1", d.b1},
      {d.bottom, "L1", d.l1},
      {d.bottom, "x2", d.x2},
      {d.bottom, "R1", d.r1},
      {d.bottom, "used_by", d.inverse},
      {d.bottom, "TWICE", d.derived},
      {d.left, "r2", d.r2},
      {d.right, "r2", d.r2},
      {d.left, "x1", nullptr},
      {d.root, "b1", nullptr},
      {d.bottom, "o1", nullptr},
      {d.bottom, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from->Name().View()) + "." + c.name);
    EXPECT_EQ(c.from->FindAttr(c.name), c.expected);
  }
  EXPECT_TRUE(d.bottom->IsSubtypeOf(d.root));
  EXPECT_TRUE(d.bottom->IsSubtypeOf(d.left));
  EXPECT_TRUE(d.bottom->IsSubtypeOf(d.right));
  EXPECT_TRUE(d.bottom->IsSubtypeOf(d.bottom));
  EXPECT_FALSE(d.left->IsSubtypeOf(d.right));
  EXPECT_FALSE(d.root->IsSubtypeOf(d.bottom));
  EXPECT_FALSE(d.bottom->IsSubtypeOf(d.other));
  EXPECT_FALSE(d.bottom->IsSubtypeOf(nullptr));
}

TEST(DictionaryLayout, DeepLatticeLayoutsAreConsistent) {
  // Layers of entities, each a subtype of two of the layer above: many shared ancestors, many paths.
  ZemOwnSchema s("LATTICE");
  SdaiAbstractType* real = s.Simple(SDMDicoBuild::Real);
  std::vector<SdaiEntity*> above;
  for (int layer = 0; layer < 6; ++layer) {
    std::vector<SdaiEntity*> current;
    for (int i = 0; i < 4; ++i) {
      SdaiEntity* entity = s.Entity(("e" + std::to_string(layer) + "_" + std::to_string(i)).c_str());
      if (!above.empty()) {
        entity->AddSuper(above[static_cast<std::size_t>(i)]);
        entity->AddSuper(above[static_cast<std::size_t>((i + 1) % 4)]);
      }
      for (int a = 0; a < i; ++a) s.Attr(entity, ("a" + std::to_string(a)).c_str(), real);
      current.push_back(entity);
    }
    above = current;
  }
  ASSERT_EQ(s.build.MakeSchemaReady(s.get()), 0);
  for (const SdaiEntity* entity : s.get()->Entities()) ExpectConsistentLayout(entity);
  // The bottom layer reaches every entity of the layers above.
  EXPECT_TRUE(above[0]->IsSubtypeOf(s.get()->EntityDefinition("e0_3")));
  // e5_0 reaches e4_0..1 (0 + 1 attributes), e3_0..2 (0 + 1 + 2), and all of layers 2 to 0 (6 each).
  EXPECT_EQ(above[0]->SlotCount(), 1 + 3 + 3 * 6);
}

TEST(DictionaryLayout, SupertypeCycleRefusedWithoutLooping) {
  ZemOwnSchema s("CYCLE");
  SdaiEntity* a = s.Entity("a");
  SdaiEntity* b = s.Entity("b", a);
  SdaiEntity* c = s.Entity("c", b);
  SdaiEntity* outside = s.Entity("outside", c);
  a->AddSuper(c);
  a->AddSuper(c);  // already there
  EXPECT_EQ(a->Supertypes().size(), 1u);
  s.Attr(a, "x", s.Simple(SDMDicoBuild::Integer));

  // Lookups walk the cycle once round.
  EXPECT_TRUE(a->IsSubtypeOf(c));
  EXPECT_TRUE(c->IsSubtypeOf(a));
  EXPECT_FALSE(a->IsSubtypeOf(outside));
  EXPECT_NE(outside->FindAttr("x"), nullptr);
  EXPECT_EQ(outside->FindAttr("y"), nullptr);

  ZemSdaiClearRaiseLog();
  EXPECT_FALSE(s.get()->BuildHashStructures());
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "cycle"));
  EXPECT_EQ(s.build.MakeSchemaReady(s.get()), 1);
  for (const SdaiEntity* entity : {a, b, c, outside}) EXPECT_FALSE(entity->IsReady());
  EXPECT_FALSE(s.get()->IsReady());
}

// An entity that is its own supertype is the shortest cycle, refused with the message of the longer ones.
TEST(DictionaryLayout, EveryLengthOfSupertypeCycleIsRefusedWithOneMessage) {
  for (const int length : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "a cycle of " << length);
    ZemOwnSchema s("CYCLE_OF_ANY_LENGTH");
    std::vector<SdaiEntity*> cycle;
    for (int at = 0; at < length; ++at) cycle.push_back(s.Entity(std::string(1, static_cast<char>('a' + at)).c_str()));
    for (int at = 0; at < length; ++at) cycle[static_cast<std::size_t>(at)]->AddSuper(cycle[(at + 1) % length]);
    s.Entity("outside");
    EXPECT_TRUE(cycle[0]->IsSubtypeOf(cycle.back()));
    ZemSdaiClearRaiseLog();
    EXPECT_EQ(s.build.MakeSchemaReady(s.get()), 1);
    ASSERT_FALSE(ZemSdaiRaiseLog().empty());
    EXPECT_EQ(ZemSdaiRaiseLog().back().message,
              "BuildHashStructures: schema 'CYCLE_OF_ANY_LENGTH': entity 'a' is its own supertype through a cycle");
    EXPECT_FALSE(s.get()->IsReady());
  }
}

TEST(DictionaryLayout, RedeclarationMustNameAnAncestorsAttribute) {
  ZemOwnSchema s("REDECLARE");
  SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
  SdaiEntity* base = s.Entity("base");
  SdaiEntity* sub = s.Entity("sub", base);
  SdaiEntity* unrelated = s.Entity("unrelated");
  SdaiExplicitAttr* count = s.Attr(base, "count", integer);
  SdaiExplicitAttr* own = s.Attr(unrelated, "own", integer);
  ASSERT_NE(s.build.CreateDerivedAttr(sub, "count", integer, count), nullptr);
  ASSERT_EQ(s.build.MakeSchemaReady(s.get()), 0);
  // The redeclared attribute keeps its slot in the subtype.
  EXPECT_EQ(sub->SlotOf(count), 0);

  ZemOwnSchema t("REDECLARE_BAD");
  SdaiEntity* lone = t.Entity("lone");
  SdaiEntity* stranger = t.Entity("stranger");
  SdaiExplicitAttr* strangers = t.Attr(stranger, "value", t.Simple(SDMDicoBuild::Integer));
  ASSERT_NE(t.build.CreateDerivedAttr(lone, "value", integer, strangers), nullptr);
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(t.build.MakeSchemaReady(t.get()), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "redeclares"));
  (void)own;
}

TEST(DictionaryLayout, ReadyEntitiesKeepTheirLayout) {
  Diamond d;
  ASSERT_EQ(d.s.build.MakeSchemaReady(d.s.get()), 0);
  const std::vector<SdaiExplicitAttr*> before = d.bottom->LayoutAttributes();
  SdaiAbstractType* integer = d.s.Simple(SDMDicoBuild::Integer);

  ZemSdaiClearRaiseLog();
  EXPECT_EQ(d.s.Attr(d.root, "late", integer), nullptr);
  EXPECT_EQ(d.s.build.CreateInverseAttr(d.root, "late_inverse", d.other, nullptr, 0, 0, 1, 1), nullptr);
  d.bottom->AddSuper(d.other);
  EXPECT_EQ(d.bottom->Supertypes().size(), 2u);
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 3u);

  // A new entity makes the schema not ready until it is made ready again; the old layouts stay as they were.
  SdaiEntity* later = d.s.Entity("later", d.bottom);
  EXPECT_FALSE(d.s.get()->IsReady());
  ASSERT_NE(d.s.Attr(later, "z", integer), nullptr);
  ASSERT_EQ(d.s.build.MakeSchemaReady(d.s.get()), 0);
  EXPECT_EQ(d.bottom->LayoutAttributes(), before);
  ExpectConsistentLayout(later);
  EXPECT_EQ(later->SlotCount(), 7);
}

TEST(DictionaryLayout, AttributeNamesAreUniqueWithinAnEntity) {
  ZemOwnSchema s("NAMES");
  SdaiEntity* entity = s.Entity("thing");
  SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
  ASSERT_NE(s.Attr(entity, "size", integer), nullptr);
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(s.Attr(entity, "SIZE", integer), nullptr);
  EXPECT_EQ(s.build.CreateDerivedAttr(entity, "Size", integer, nullptr), nullptr);
  EXPECT_EQ(s.Attr(entity, "", integer), nullptr);
  EXPECT_EQ(s.Attr(entity, "untyped", nullptr), nullptr);
  EXPECT_EQ(s.Attr(nullptr, "orphan", integer), nullptr);
  EXPECT_EQ(s.build.CreateInverseAttr(entity, "no_domain", nullptr, nullptr, 0, 0, 1, 1), nullptr);
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 6u);
  EXPECT_EQ(entity->Attributes().Count(), 1);
}

}  // namespace
