// Types of the dictionary: value type codes (through chains and loops of defined types), kind tests, the builder's
// simple and aggregate types, enumerations and selects.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiValues.h"
#include "dictionary_test_util.h"

namespace {

// Keeps the order of the arguments, which decides the positions in an enumeration: {"red",
// "Green", "blue"} gives 1, 2 and 3.
ZemListValZemUnicodeString Names(std::initializer_list<const char*> names) {
  ZemListValZemUnicodeString list;
  for (const char* name : names) list.Append(ZemUnicodeString(name));
  return list;
}

// Runs each kind of type through a chain of three defined types and an attribute, and expects the
// same code at the ends of the chain and from the attribute. The schema is never made ready,
// because a ready entity takes no more attributes and the loop adds one per case.
TEST(DictionaryTypes, ValueTypeCodesDirectAndThroughDefinedTypes) {
  ZemOwnSchema s("CODES");
  SdaiEntity* entity = s.Entity("thing");
  SdaiSelectType* select = s.build.CreateSelectType();
  s.build.AddTypeToSelect(select, entity);
  struct Case {
    const char* name;
    SdaiAbstractType* type;
    int code;
  } cases[] = {
      {"boolean", s.Simple(SDMDicoBuild::Boolean), sdaiBOOLEAN},
      {"logical", s.Simple(SDMDicoBuild::Logical), sdaiLOGICAL},
      {"integer", s.Simple(SDMDicoBuild::Integer), sdaiINTEGER},
      {"real", s.Simple(SDMDicoBuild::Real), sdaiREAL},
      {"string", s.Simple(SDMDicoBuild::String, 8, 1), sdaiSTRING},
      {"binary", s.Simple(SDMDicoBuild::Binary), sdaiBINARY},
      {"enumeration", s.build.CreateEnumerationType(Names({"a", "b"})), sdaiENUMERATION},
      {"select", select, sdaiSELECT},
      {"entity", entity, sdaiINSTANCE},
      {"array", s.build.CreateArrayType(s.Simple(SDMDicoBuild::Real), 1, 3, 0, 0), sdaiAGGR},
      {"list", s.build.CreateVarSizeAggrType(entity, 1, 0, 0, -1), sdaiAGGR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(c.type->ValueTypeCode(), c.code);
    // One defined type over it, and a chain of two more over that one.
    SdaiDefinedType* first = s.Defined((std::string("d1_") + c.name).c_str(), c.type);
    // The prefixes d1_, d2_ and d3_ keep the names apart, since the defined types and the entity
    // share one name space in the schema.
    SdaiDefinedType* second = s.Defined((std::string("d2_") + c.name).c_str(), first);
    SdaiDefinedType* third = s.Defined((std::string("d3_") + c.name).c_str(), second);
    EXPECT_EQ(first->ValueTypeCode(), c.code);
    EXPECT_EQ(third->ValueTypeCode(), c.code);
    // GetFinalType follows the whole chain, third to second to first to the case's type, while
    // UnderlyingType takes a single step.
    EXPECT_EQ(third->GetFinalType(), c.type);
    EXPECT_EQ(third->UnderlyingType(), second);
    // An attribute answers the code of its domain's final type.
    SdaiExplicitAttr* attribute = s.Attr(entity, (std::string("a_") + c.name).c_str(), third);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->ValueTypeCode(), c.code);
  }
}

TEST(DictionaryTypes, LoopsAndMissingLinksGiveNoCodeAndNoFinalType) {
  ZemOwnSchema s("LOOPS");
  SdaiDefinedType* self = s.Defined("self", nullptr);
  // Defined() was given null and so set no underlying type, which leaves the loop of length one to
  // be closed here.
  s.build.SetUnderlyingType(self, self);
  // ring1 -> ring2 -> ring3 -> ring1, reached from a tail that enters the ring.
  SdaiDefinedType* ring1 = s.Defined("ring1", nullptr);
  // ring2 lies over ring1 and ring3 over ring2; the ring can only be closed over ring3 once that
  // exists. Following the underlying types from tail gives ring2, ring1, ring3 and ring2 again,
  // never tail. A walk that only watched for its starting point would therefore not end.
  SdaiDefinedType* ring2 = s.Defined("ring2", ring1);
  SdaiDefinedType* ring3 = s.Defined("ring3", ring2);
  s.build.SetUnderlyingType(ring1, ring3);
  SdaiDefinedType* tail = s.Defined("tail", ring2);
  SdaiDefinedType* open = s.Defined("open", nullptr);
  // The missing link is one step further down here, so the walk has to give up after a step that
  // succeeded.
  SdaiDefinedType* overOpen = s.Defined("over_open", open);
  for (SdaiDefinedType* defined : {self, ring1, ring2, ring3, tail, open, overOpen}) {
    SCOPED_TRACE(defined->Name().View());
    EXPECT_EQ(defined->GetFinalType(), nullptr);
    // 0 stands for no code, so none of the value type codes may be 0.
    EXPECT_EQ(static_cast<int>(defined->ValueTypeCode()), 0);
  }
  // Such a schema cannot be made ready.
  ZemSdaiClearRaiseLog();
  EXPECT_EQ(s.build.MakeSchemaReady(s.get()), 1);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "self"));
  EXPECT_FALSE(s.get()->IsReady());
}

TEST(DictionaryTypes, KindNames) {
  ZemOwnSchema s("KINDS");
  SdaiEntity* entity = s.Entity("thing");
  SdaiAbstractType* string = s.Simple(SDMDicoBuild::String);
  SdaiAbstractType* binary = s.Simple(SDMDicoBuild::Binary);
  SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
  SdaiAbstractType* defined = s.Defined("label", string);
  SdaiAbstractType* enumeration = s.build.CreateEnumerationType(Names({"x"}));
  SdaiAbstractType* select = s.build.CreateSelectType();
  SdaiAbstractType* aggregate = s.build.CreateVarSizeAggrType(integer, 0, 1, -1, -1);
  // The order matters: position k here belongs to character k of each expected string. The last
  // name is no kind at all and has to be answered with false for every type.
  const char* kinds[] = {"SdaiSimpleType", "SdaiStringType", "SdaiBinaryType",   "NamedType",
                         "SdaiNamedType",  "SdaiEntity",     "SdaiDefinedType",  "SdaiEnumerationType",
                         "SdaiSelectType", "SdaiAggrType",   "SdaiAbstractType", "SdaiNothing"};
  // Read an expected string by position. For the entity, "000111000010" has a 1 at positions 3, 4,
  // 5 and 10, which are NamedType, SdaiNamedType, SdaiEntity and SdaiAbstractType. The defined
  // type over a string has no 1 at SdaiSimpleType or SdaiStringType: it answers for itself, not
  // for its underlying type.
  struct Case {
    SdaiAbstractType* type;
    const char* expected;  // one letter per kind name above: 1 when the type is of that kind
  } cases[] = {
      {integer, "100000000010"}, {string, "110000000010"},      {binary, "101000000010"}, {entity, "000111000010"},
      {defined, "000110100010"}, {enumeration, "000000010010"}, {select, "000000001010"}, {aggregate, "000000000110"},
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      SCOPED_TRACE(std::string(kinds[k]) + " of case " + c.expected);
      EXPECT_EQ(c.type->IsKindOf(kinds[k]), c.expected[k] == '1');
    }
  }
}

TEST(DictionaryTypes, SimpleTypeWidthsAndRefusedKinds) {
  ZemOwnSchema s("WIDTHS");
  // The first three fields go into the builder and the last three are what the type must report. A
  // width of 0 counts as no width, just like -1, and Width() then gives -1. The fixed flag is kept
  // on its own: binary with width 0 and fixed 1 has no width but is still fixed.
  struct Case {
    int kind, width, fixed;
    bool hasWidth;
    int keptWidth;
    bool keptFixed;
  } cases[] = {
      {SDMDicoBuild::String, -1, 0, false, -1, false}, {SDMDicoBuild::String, 0, 0, false, -1, false},
      {SDMDicoBuild::String, 8, 1, true, 8, true},     {SDMDicoBuild::Binary, -1, 0, false, -1, false},
      {SDMDicoBuild::Binary, 0, 1, false, -1, true},   {SDMDicoBuild::Binary, 32, 0, true, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width << " fixed " << c.fixed);
    SdaiSimpleType* type = s.Simple(c.kind, c.width, c.fixed);
    ASSERT_NE(type, nullptr);
    if (c.kind == SDMDicoBuild::String) {
      // The builder returns the common base type, and the width and the flag are read from the
      // derived class. The cast also proves that the right class was made for the kind.
      const auto* string = dynamic_cast<const SdaiStringType*>(type);
      ASSERT_NE(string, nullptr);
      EXPECT_EQ(string->TestWidth(), c.hasWidth);
      EXPECT_EQ(string->Width(), c.keptWidth);
      EXPECT_EQ(string->Fixed(), c.keptFixed);
    } else {
      const auto* binary = dynamic_cast<const SdaiBinaryType*>(type);
      ASSERT_NE(binary, nullptr);
      EXPECT_EQ(binary->TestWidth(), c.hasWidth);
      EXPECT_EQ(binary->Width(), c.keptWidth);
      EXPECT_EQ(binary->Fixed(), c.keptFixed);
    }
  }
  ZemSdaiClearRaiseLog();
  // A number that names no kind gives null and a raise, not some default type.
  EXPECT_EQ(s.Simple(6), nullptr);
  EXPECT_EQ(s.Simple(-1), nullptr);
  EXPECT_TRUE(ZemRaised(sdaiFN_NAVL, "kind"));
}

TEST(DictionaryTypes, AggregateKindsFlagsAndBounds) {
  ZemOwnSchema s("AGGREGATES");
  SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
  // The list flag is looked at first: with it set the result is a LIST, and unique is only a
  // property of it. Without it, unique chooses between SET and BAG. A bound of -1 means that the
  // bound is absent.
  struct Case {
    int list, unique, lower, upper;
    SdaiAggrType::AggrKind kind;
    const char* name;
    bool keptUnique;
  } cases[] = {
      {1, 0, 0, -1, SdaiAggrType::AggrKind::List, "LIST", false},
      {1, 1, 1, 5, SdaiAggrType::AggrKind::List, "LIST", true},
      {0, 1, -1, -1, SdaiAggrType::AggrKind::Set, "SET", true},
      {0, 0, 2, 2, SdaiAggrType::AggrKind::Bag, "BAG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "list " << c.list << " unique " << c.unique);
    SdaiAggrType* type = s.build.CreateVarSizeAggrType(integer, c.list, c.unique, c.lower, c.upper);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetAggrKind(), c.kind);
    EXPECT_STREQ(type->AggrTypeName(), c.name);
    EXPECT_EQ(type->Unique(), c.keptUnique);
    // No variable size aggregate is sparse; the array made after the loop is.
    EXPECT_FALSE(type->Sparse());
    EXPECT_EQ(type->Lower(), c.lower);
    EXPECT_EQ(type->Upper(), c.upper);
    EXPECT_EQ(type->Element_type(), integer);
  }
  // Both flags are set, so the array has to report unique as well as sparse.
  SdaiAggrType* array = s.build.CreateArrayType(integer, 2, 6, 1, 1);
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array->AggrTypeName(), "ARRAY");
  EXPECT_TRUE(array->Unique());
  EXPECT_TRUE(array->Sparse());
  EXPECT_EQ(array->Lower(), 2);
  EXPECT_EQ(array->Upper(), 6);

  ZemSdaiClearRaiseLog();
  // Four refusals, each with one raise: no element type, a lower bound of 3 above an upper bound
  // of 2, a lower bound of -2 for a set or bag, and an array from 5 to 1. Only -1 is read as
  // absent in the int form, so -2 is a real negative bound.
  EXPECT_EQ(s.build.CreateVarSizeAggrType(nullptr, 1, 0, -1, -1), nullptr);
  EXPECT_EQ(s.build.CreateVarSizeAggrType(integer, 1, 0, 3, 2), nullptr);
  EXPECT_EQ(s.build.CreateVarSizeAggrType(integer, 0, 0, -2, -1), nullptr);
  EXPECT_EQ(s.build.CreateArrayType(integer, 5, 1, 0, 0), nullptr);
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 4u);
}

TEST(DictionaryTypes, ArrayBoundsMayBeNegativeAndAnAbsentBoundIsNoValue) {
  ZemOwnSchema s("NEGATIVE_BOUNDS");
  SdaiAbstractType* integer = s.Simple(SDMDicoBuild::Integer);
  // An empty optional stands for the "?" bound, which leaves -1 free to be a real array bound.
  constexpr std::optional<int> kAbsent;
  struct Case {
    const char* express;
    SdaiAggrType* type;
    SdaiAggrBounds bounds;
    // Members of a newly created aggregate. An array with both bounds has all its positions from
    // the start, upper - lower + 1 of them: [-2:3] gives 3 - (-2) + 1 = 6. With a bound absent the
    // count is 0, and a new list is empty.
    int positions;
  } cases[] = {
      {"[-2:3]", s.build.CreateArrayType(integer, {-2, 3}, 0, 0), {-2, 3}, 6},
      {"[-1:-1]", s.build.CreateArrayType(integer, {-1, -1}, 0, 0), {-1, -1}, 1},
      {"[-3:-1]", s.build.CreateArrayType(integer, {-3, -1}, 0, 1), {-3, -1}, 3},
      {"[?:3]", s.build.CreateArrayType(integer, {kAbsent, 3}, 0, 0), {kAbsent, 3}, 0},
      {"[-1:?]", s.build.CreateArrayType(integer, {-1, kAbsent}, 0, 0), {-1, kAbsent}, 0},
      // The int form takes -1 as absent, and any other value as itself.
      {"int form -1 and 3", s.build.CreateArrayType(integer, -1, 3, 0, 0), {kAbsent, 3}, 0},
      {"int form -2 and -2", s.build.CreateArrayType(integer, -2, -2, 0, 0), {-2, -2}, 1},
      {"LIST [?:3]", s.build.CreateVarSizeAggrType(integer, 1, 0, {kAbsent, 3}), {kAbsent, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.express);
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(c.type->Bounds(), c.bounds);
    EXPECT_EQ(c.type->TestLower(), c.bounds.lower.has_value());
    EXPECT_EQ(c.type->TestUpper(), c.bounds.upper.has_value());
    // Lower() and Upper() give -1 for an absent bound too, so through them [-1:-1] looks the same
    // as no bounds at all. Only TestLower(), TestUpper() and Bounds() tell the two apart.
    EXPECT_EQ(c.type->Lower(), c.bounds.lower.value_or(-1));
    EXPECT_EQ(c.type->Upper(), c.bounds.upper.value_or(-1));
    // The caller owns what Create returns. The type stays with the schema, which outlives the
    // aggregate here.
    std::unique_ptr<SdaiAggrInstance> aggregate(SdaiAggrInstance::Create(c.type));
    ASSERT_NE(aggregate, nullptr);
    EXPECT_EQ(aggregate->GetMemberCount(0), c.positions);
  }

  ZemSdaiClearRaiseLog();
  // The first and third calls fail because the lower bound is above the upper one. The bounds of
  // the second would do for an array, but a list takes no negative bound, and in this form -1 is
  // not read as absent.
  EXPECT_EQ(s.build.CreateArrayType(integer, {3, -2}, 0, 0), nullptr);
  EXPECT_EQ(s.build.CreateVarSizeAggrType(integer, 1, 0, {-1, 3}), nullptr) << "a LIST bound is not negative";
  EXPECT_EQ(s.build.CreateVarSizeAggrType(integer, 0, 1, {0, -2}), nullptr);
  ASSERT_EQ(ZemSdaiRaiseLog().size(), 3u);
  // The log keeps the raises in the order of the calls, so entries 0 and 1 belong to the first two
  // refusals.
  EXPECT_EQ(ZemSdaiRaiseLog()[0].message, "CreateArrayType: bounds [3:-2] do not fit");
  EXPECT_EQ(ZemSdaiRaiseLog()[1].message, "CreateVarSizeAggrType: bounds [-1:3] do not fit");
}

TEST(DictionaryTypes, EnumerationPositionsValuesAndDefiningType) {
  ZemOwnSchema s("ENUMS");
  SdaiEnumerationType* colours = s.build.CreateEnumerationType(Names({"red", "Green", "blue"}));
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours->Elements().Size(), 3);
  EXPECT_EQ(colours->Position("red"), 1);
  EXPECT_EQ(colours->Position("GREEN"), 2);
  EXPECT_EQ(colours->Position("Blue"), 3);
  // Positions start at 1, which leaves 0 to mean that the name is not an element. The empty name
  // is treated the same way.
  EXPECT_EQ(colours->Position("violet"), 0);
  EXPECT_EQ(colours->Position(""), 0);

  // A new value belongs to the caller and starts at 0, which is the position of no element.
  std::unique_ptr<SdaiEnum> value(colours->CreateEnum());
  EXPECT_EQ(value->Type(), colours);
  EXPECT_EQ(static_cast<int>(*value), 0);

  // The first defined type over it is the one that defines it.
  EXPECT_EQ(colours->DefinedBy(), nullptr);
  // Defined() also sets the underlying type, and that step records the defining type. The second
  // defined type, "hue", must not replace the first.
  SdaiDefinedType* colour = s.Defined("colour", colours);
  s.Defined("hue", colours);
  EXPECT_EQ(colours->DefinedBy(), colour);

  ZemSdaiClearRaiseLog();
  // "on" and "ON" are the same element when case is ignored. The builder and the direct Create
  // both refuse such a list, with one raise each.
  EXPECT_EQ(s.build.CreateEnumerationType(Names({"on", "off", "ON"})), nullptr);
  EXPECT_EQ(SdaiEnumerationType::Create(Names({"a", "A"})), nullptr);
  EXPECT_EQ(ZemSdaiRaiseLog().size(), 2u);
  // Made without a builder, so it belongs to the test and is freed here, not by the schema.
  std::unique_ptr<SdaiEnumerationType> made = SdaiEnumerationType::Create(Names({"a", "b"}));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Position("B"), 2);
}

TEST(DictionaryTypes, SelectChoicesValuesAndDefiningType) {
  ZemOwnSchema s("SELECTS");
  SdaiEntity* node = s.Entity("node");
  SdaiDefinedType* label = s.Defined("label", s.Simple(SDMDicoBuild::String));
  SdaiSelectType* select = s.build.CreateSelectType();
  s.build.AddTypeToSelect(select, label);
  s.build.AddTypeToSelect(select, node);
  // A repeated choice is dropped, and the first one keeps its place ahead of node.
  s.build.AddTypeToSelect(select, label);  // already a choice
  ASSERT_EQ(select->Selections().size(), 2u);
  EXPECT_EQ(select->Selections()[0], label);
  EXPECT_EQ(select->Selections()[1], node);

  // The caller owns the new value, which knows its type but holds nothing yet.
  std::unique_ptr<SdaiSelectH> value(select->CreateSelect());
  EXPECT_EQ(value->Type(), select);
  EXPECT_TRUE(value->getValue().IsNoValue());

  SdaiDefinedType* choice = s.Defined("choice", select);
  s.Defined("other_choice", select);
  EXPECT_EQ(select->DefinedBy(), choice);

  // A large select keeps its choices unique and in order.
  SdaiSelectType* large = s.build.CreateSelectType();
  std::vector<SdaiDefinedType*> members;
  for (int i = 0; i < 40; ++i) members.push_back(s.Defined(("m" + std::to_string(i)).c_str(), label));
  for (SdaiDefinedType* member : members) s.build.AddTypeToSelect(large, member);
  // The second pass offers all 40 members again. The size has to stay 40, not 80, with the order
  // of the first pass.
  for (SdaiDefinedType* member : members) s.build.AddTypeToSelect(large, member);
  ASSERT_EQ(large->Selections().size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(large->Selections()[i], members[i]);
}

// A chain of `levels` selects, each the only choice of the one above it through a defined type; the last one's
// choices are `bottom`. Returns the top select.
SdaiSelectType* SelectChain(ZemOwnSchema& s, const std::string& prefix, int levels,
                            std::initializer_list<SdaiNamedType*> bottom) {
  // The chain is built from the bottom up, starting with the select that holds the given choices.
  SdaiSelectType* below = s.build.CreateSelectType();
  for (SdaiNamedType* choice : bottom) s.build.AddTypeToSelect(below, choice);
  // Starts at 1 because the bottom select already counts as a level: 64 levels take 63 rounds, and
  // 1 level returns the bottom select itself.
  for (int level = 1; level < levels; ++level) {
    SdaiSelectType* above = s.build.CreateSelectType();
    // A select has no name and is not a named type, so it becomes a choice through a defined type
    // over it. The prefix has to be different for each chain in a schema, because names such as
    // deep1 may be used only once.
    s.build.AddTypeToSelect(above, s.Defined((prefix + std::to_string(level)).c_str(), below));
    below = above;
  }
  return below;
}

TEST(DictionaryTypes, SelectsAdmitSimpleValuesThroughNestedChoicesWithinTheDepthLimit) {
  ZemOwnSchema s("SELECT_CHECKS");
  SdaiDefinedType* label = s.Defined("label", s.Simple(SDMDicoBuild::String));
  SdaiDefinedType* count = s.Defined("count", s.Simple(SDMDicoBuild::Integer));
  SdaiDefinedType* ratio = s.Defined("ratio", s.Simple(SDMDicoBuild::Real));
  SdaiEntity* node = s.Entity("node");

  SdaiSelectType* inner = s.build.CreateSelectType();
  s.build.AddTypeToSelect(inner, label);
  s.build.AddTypeToSelect(inner, node);
  SdaiSelectType* outer = s.build.CreateSelectType();
  s.build.AddTypeToSelect(outer, count);
  // From here a value offered to outer can match count directly, or label and node one select
  // further down.
  s.build.AddTypeToSelect(outer, s.Defined("inner_choice", inner));
  // A loop of selects: the outer one is a choice of the inner one as well.
  s.build.AddTypeToSelect(inner, s.Defined("outer_choice", outer));

  const SdaiPrimitiveH text(SdaiString("a"));
  const SdaiPrimitiveH whole(3);
  const SdaiPrimitiveH real(0.5);
  // The string does not fit count, so it is found through inner_choice and then label.
  EXPECT_TRUE(ZemSdaiTypeAdmits(outer, text));
  EXPECT_TRUE(ZemSdaiTypeAdmits(outer, whole));
  EXPECT_TRUE(ZemSdaiTypeAdmits(inner, whole));  // through the loop
  // The ratio type exists in the schema but is not yet a choice of either select. To refuse the
  // value, the search has to try every choice and still end, although the two selects contain each
  // other.
  EXPECT_FALSE(ZemSdaiTypeAdmits(outer, real));
  EXPECT_FALSE(ZemSdaiTypeAdmits(outer, SdaiPrimitiveH(SdaiBoolean(true))));

  // A choice added after the first answers counts from then on, also for the select it is nested in.
  s.build.AddTypeToSelect(inner, ratio);
  // The same question was answered with no a moment ago. An answer remembered for outer must not
  // survive a change to inner.
  EXPECT_TRUE(ZemSdaiTypeAdmits(outer, real));
  // So does a defined type given another underlying type.
  SdaiDefinedType* later = s.build.CreateDefinedType(s.get(), "later");
  SdaiSelectType* waiting = s.build.CreateSelectType();
  s.build.AddTypeToSelect(waiting, later);
  // A choice without an underlying type admits nothing. Once it gets one, the select has to give
  // the new answer although its own list of choices has not changed.
  EXPECT_FALSE(ZemSdaiTypeAdmits(waiting, SdaiPrimitiveH(SdaiBoolean(true))));
  s.build.SetUnderlyingType(later, s.Simple(SDMDicoBuild::Boolean));
  EXPECT_TRUE(ZemSdaiTypeAdmits(waiting, SdaiPrimitiveH(SdaiBoolean(true))));

  // Nested selects are followed 64 levels deep, no further, whether the value comes plain or held by a select of
  // the type itself.
  SdaiSelectType* deepest = SelectChain(s, "deep", 64, {label});
  // The top select counts as level 1, so label is a choice of level 64 in the first chain and of
  // level 65 in this one. The string fits both, and only the depth differs.
  SdaiSelectType* tooDeep = SelectChain(s, "too_deep", 65, {label});
  EXPECT_TRUE(ZemSdaiTypeAdmits(deepest, text));
  EXPECT_FALSE(ZemSdaiTypeAdmits(tooDeep, text));
  // The value is now wrapped in a select of the very type it is checked against. That must neither
  // use up a level nor get round the limit, so both answers stay as for the plain string.
  SdaiSelectH held(deepest);
  held.set(text);
  EXPECT_TRUE(ZemSdaiTypeAdmits(deepest, SdaiPrimitiveH(held)));
  SdaiSelectH heldTooDeep(tooDeep);
  heldTooDeep.set(text);
  EXPECT_FALSE(ZemSdaiTypeAdmits(tooDeep, SdaiPrimitiveH(heldTooDeep)));

  // A value held by a select of another type is admitted through that type met as a choice, with its held value
  // checked there: the inner select of the loop above holds a string or a node, never a Boolean.
  SdaiSelectH inInner(inner);
  inInner.set(text);
  EXPECT_TRUE(ZemSdaiTypeAdmits(outer, SdaiPrimitiveH(inInner)));
  inInner.set(SdaiPrimitiveH(SdaiBoolean(true)));
  // Meeting inner as a choice of outer is not enough: the held value is checked as well. None of
  // label, node, ratio or count, the last reached round the loop, is a Boolean.
  EXPECT_FALSE(ZemSdaiTypeAdmits(outer, SdaiPrimitiveH(inInner)));
  // The Boolean does fit the select that holds it, but outer has no path to that select, so the
  // value is refused.
  SdaiSelectH inUnrelated(waiting);
  inUnrelated.set(SdaiPrimitiveH(SdaiBoolean(true)));
  EXPECT_FALSE(ZemSdaiTypeAdmits(outer, SdaiPrimitiveH(inUnrelated)));
  // The bottom select of a chain is met 64 levels down, where its own choices are one level too deep.
  SdaiSelectType* bottom = s.build.CreateSelectType();
  s.build.AddTypeToSelect(bottom, label);
  // 63 selects with bottom under them make 64 levels, the same depth as the deepest chain accepted
  // above.
  SdaiSelectType* overBottom = SelectChain(s, "over_bottom", 63, {s.Defined("bottom_choice", bottom)});
  SdaiSelectH inBottom(bottom);
  inBottom.set(text);
  EXPECT_TRUE(ZemSdaiTypeAdmits(overBottom, SdaiPrimitiveH(inBottom)));
  // Two more selects on top put bottom at level 2 + 63 + 1 = 66, past the limit, so the value that
  // was just admitted is refused.
  SdaiSelectType* overOverBottom = SelectChain(s, "over_over_bottom", 2, {s.Defined("over_bottom_choice", overBottom)});
  EXPECT_FALSE(ZemSdaiTypeAdmits(overOverBottom, SdaiPrimitiveH(inBottom)));
}

}  // namespace
