// The value handle: kinds, conversions, equality; enumeration values; select values and their type names; the
// runtime's constants.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values_test_types.h"

namespace {

// The length comes from the list: Bytes({1, 2, 255}) has length 3, and its last byte is read with
// getAtRaw(2).
SdaiBinary Bytes(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::uint8_t> data(bytes);
  return SdaiBinary(data.data(), static_cast<int>(data.size()));
}

// Without a name the one-argument set is used, which leaves the select with no explicit type name.
// That differs from a named select in equality and in UnderlyingTypeName, so a null name is not
// passed on as an empty string.
SdaiSelectH Select(const SdaiSelectType* type, const SdaiPrimitiveH& value, const char* name = nullptr) {
  SdaiSelectH select(type);
  if (name != nullptr) {
    select.set(value, SdaiString(name));
  } else {
    select.set(value);
  }
  return select;
}

// Every conversion other than the one to `held` gives that kind's empty value.
void ExpectEmptyConversionsExcept(const SdaiPrimitiveH& handle, int held) {
  // The kind given in held is left out, as its conversion yields the real value. For sdaiNO_VALUE
  // nothing is left out, and all ten conversions are checked.
  if (held != sdaiINTEGER) {
    EXPECT_EQ(handle.operator int(), 0);
  }
  if (held != sdaiREAL) {
    // Numbers are not converted into each other: a handle holding the integer -7 gives 0.0 as a
    // double, not -7.0.
    EXPECT_EQ(handle.operator double(), 0.0);
  }
  if (held != sdaiBOOLEAN) {
    EXPECT_FALSE(handle.operator const SdaiBoolean&().value());
  }
  if (held != sdaiLOGICAL) {
    // The empty logical is Unknown, whereas the empty Boolean above is false.
    EXPECT_EQ(handle.operator const SdaiLogical&().value(), SdaiLogical::Unknown);
  }
  if (held != sdaiSTRING) {
    EXPECT_TRUE(handle.operator const SdaiString&().IsEmpty());
  }
  if (held != sdaiBINARY) {
    EXPECT_EQ(handle.operator const SdaiBinary&().length(), 0);
  }
  if (held != sdaiENUMERATION) {
    // Position 0 stands for no element, since elements are numbered from 1; the empty enumeration
    // has no type either.
    EXPECT_EQ(static_cast<int>(handle.operator const SdaiEnum&()), 0);
    EXPECT_EQ(handle.operator const SdaiEnum&().Type(), nullptr);
  }
  if (held != sdaiSELECT) {
    EXPECT_EQ(handle.operator const SdaiSelectH&().Type(), nullptr);
    EXPECT_TRUE(handle.operator const SdaiSelectH&().getValue().IsNoValue());
  }
  if (held != sdaiINSTANCE) {
    EXPECT_EQ(handle.operator SdaiAppInstance*(), nullptr);
  }
  if (held != sdaiAGGR) {
    EXPECT_EQ(handle.operator SdaiAggrInstance*(), nullptr);
  }
}

// The held value, converted out and wrapped again, is the same value.
SdaiPrimitiveH RoundTrip(const SdaiPrimitiveH& handle) {
  // The conversion has to match the kind held, because any other one would give an empty value and
  // the comparison with the original would fail.
  switch (handle.UnderlyingTypeCode()) {
    case sdaiINTEGER: return SdaiPrimitiveH(handle.operator int());
    case sdaiREAL: return SdaiPrimitiveH(handle.operator double());
    case sdaiBOOLEAN: return SdaiPrimitiveH(handle.operator const SdaiBoolean&());
    case sdaiLOGICAL: return SdaiPrimitiveH(handle.operator const SdaiLogical&());
    case sdaiSTRING: return SdaiPrimitiveH(handle.operator const SdaiString&());
    case sdaiBINARY: return SdaiPrimitiveH(handle.operator const SdaiBinary&());
    case sdaiENUMERATION: return SdaiPrimitiveH(handle.operator const SdaiEnum&());
    case sdaiSELECT: return SdaiPrimitiveH(handle.operator const SdaiSelectH&());
    case sdaiINSTANCE: return SdaiPrimitiveH(handle.operator SdaiAppInstance*());
    // The pointer is wrapped as it is, so even a null one gives a handle of kind sdaiAGGR and not
    // one without a value.
    case sdaiAGGR: return SdaiPrimitiveH(handle.operator SdaiAggrInstance*());
    default: return SdaiPrimitiveH();
  }
}

}  // namespace

class ValueHandleTest : public ValuesTest {};

TEST_F(ValueHandleTest, KindsAndConversionsByTable) {
  SdaiAppInstance* instance = Make(types_->node);
  // Declared before the table, so that the aggregate outlives the handles that refer to it.
  ScopedAggregate list(types_->listOfInteger);
  struct Case {
    const char* name;
    SdaiPrimitiveH handle;
    SdaiPrimitiveType code;
  };
  // The checks after the loop pick rows by position, for example 5 for the string and 9 for the
  // instance, so new rows belong at the end.
  const std::vector<Case> cases = {
      {"no value", SdaiPrimitiveH(), sdaiNO_VALUE},
      {"integer", SdaiPrimitiveH(-7), sdaiINTEGER},
      {"real", SdaiPrimitiveH(2.5), sdaiREAL},
      {"Boolean", SdaiPrimitiveH(SdaiBoolean(true)), sdaiBOOLEAN},
      {"logical", SdaiPrimitiveH(SdaiLogical(SdaiLogical::True)), sdaiLOGICAL},
      {"string", SdaiPrimitiveH(SdaiString("gr\xC3\xBCn")), sdaiSTRING},
      {"binary", SdaiPrimitiveH(Bytes({1, 2, 255})), sdaiBINARY},
      {"enumeration", SdaiPrimitiveH(SdaiEnum(types_->colour, 2)), sdaiENUMERATION},
      {"select", SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5), "count")), sdaiSELECT},
      {"instance", SdaiPrimitiveH(instance), sdaiINSTANCE},
      {"aggregate", SdaiPrimitiveH(list.get()), sdaiAGGR},
      {"null aggregate", SdaiPrimitiveH(static_cast<SdaiAggrInstance*>(nullptr)), sdaiAGGR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.handle.UnderlyingTypeCode(), c.code);
    // The null aggregate row matters here: its pointer is null, yet it has a kind and is not "no
    // value".
    EXPECT_EQ(c.handle.IsNoValue(), c.code == sdaiNO_VALUE);
    ExpectEmptyConversionsExcept(c.handle, c.code);
    EXPECT_TRUE(RoundTrip(c.handle) == c.handle);
    const SdaiPrimitiveH copy = c.handle;
    EXPECT_TRUE(copy == c.handle);
  }
  EXPECT_EQ(cases[1].handle.operator int(), -7);
  EXPECT_EQ(cases[2].handle.operator double(), 2.5);
  EXPECT_EQ(cases[5].handle.operator const SdaiString&().View(), "gr\xC3\xBCn");
  EXPECT_EQ(cases[6].handle.operator const SdaiBinary&().getAtRaw(2), 255);
  // The row was built with position 2 of colour, and counting from 1 that is green.
  EXPECT_EQ(cases[7].handle.operator const SdaiEnum&().Name(), "green");
  EXPECT_EQ(cases[8].handle.operator const SdaiSelectH&().getValue().operator int(), 5);
  EXPECT_EQ(cases[9].handle.operator SdaiAppInstance*(), instance);
}

TEST_F(ValueHandleTest, EmptyConversionsOfATemporaryAreStaticObjects) {
  // A reference taken from a handle that is gone at once must stay valid.
  const SdaiString& text = SdaiPrimitiveH(5);
  // The conversion returns a reference, so binding it does not prolong the life of the temporary
  // handle, which is destroyed at the end of this statement. The empty object must therefore live
  // outside the handle.
  const SdaiBinary& bytes = SdaiPrimitiveH(5);
  const SdaiSelectH& select = SdaiPrimitiveH(5);
  const SdaiEnum& enumeration = SdaiPrimitiveH(5);
  const SdaiLogical& logical = SdaiPrimitiveH(5);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(bytes.length(), 0);
  EXPECT_TRUE(select.getValue().IsNoValue());
  EXPECT_EQ(static_cast<int>(enumeration), 0);
  EXPECT_EQ(logical.value(), SdaiLogical::Unknown);
  // Two different handles, one of an integer and one of a real, give the very same address, which
  // shows that the empty string is one shared object.
  EXPECT_EQ(&text, &SdaiPrimitiveH(2.0).operator const SdaiString&());
}

TEST_F(ValueHandleTest, CopiesAndMovesOfASelectHandle) {
  SdaiPrimitiveH original(Select(types_->anyItem, SdaiPrimitiveH(SdaiString("a"))));
  SdaiPrimitiveH copy = original;
  // Replaces the select in the copy only. If the two handles shared it, the original would now
  // read "b" instead of "a".
  copy = SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(SdaiString("b"))));
  EXPECT_EQ(original.operator const SdaiSelectH&().getValue().operator const SdaiString&().View(), "a");

  SdaiPrimitiveH moved = std::move(original);
  EXPECT_EQ(moved.operator const SdaiSelectH&().getValue().operator const SdaiString&().View(), "a");
  // A moved-from handle is still safe to read: it gives the empty select.
  EXPECT_TRUE(original.operator const SdaiSelectH&().getValue().IsNoValue());  // NOLINT(bugprone-use-after-move)
  // A moved-from handle can be assigned to again and then holds a full value, here the select with
  // "b".
  original = copy;
  EXPECT_TRUE(original == copy);
}

TEST_F(ValueHandleTest, EqualityByTable) {
  SdaiAppInstance* first = Make(types_->node);
  SdaiAppInstance* second = Make(types_->node);
  // Both lists have one type and no members, so nothing but their identity can tell them apart in
  // the table.
  ScopedAggregate list(types_->listOfInteger);
  ScopedAggregate otherList(types_->listOfInteger);
  struct Case {
    const char* name;
    SdaiPrimitiveH a;
    SdaiPrimitiveH b;
    bool equal;
  };
  // The kind counts before the value: 1 and 1.0 differ, and so do a Boolean and a logical that are
  // both true. Within one kind reals compare as numbers, so 0.0 equals -0.0, while instances and
  // aggregates compare by pointer. For selects the explicit name takes part as well, without
  // regard to case.
  const std::vector<Case> cases = {
      {"no values", SdaiPrimitiveH(), SdaiPrimitiveH(), true},
      {"no value and 0", SdaiPrimitiveH(), SdaiPrimitiveH(0), false},
      {"integers", SdaiPrimitiveH(3), SdaiPrimitiveH(3), true},
      {"integer and real of one number", SdaiPrimitiveH(1), SdaiPrimitiveH(1.0), false},
      {"reals 0 and -0", SdaiPrimitiveH(0.0), SdaiPrimitiveH(-0.0), true},
      {"Boolean and logical true", SdaiPrimitiveH(SdaiBoolean(true)), SdaiPrimitiveH(SdaiLogical(SdaiLogical::True)),
       false},
      {"logicals", SdaiPrimitiveH(SdaiLogical(SdaiLogical::False)), SdaiPrimitiveH(SdaiLogical(SdaiLogical::False)),
       true},
      {"strings differing in case", SdaiPrimitiveH(SdaiString("a")), SdaiPrimitiveH(SdaiString("A")), false},
      {"binaries", SdaiPrimitiveH(Bytes({1, 2})), SdaiPrimitiveH(Bytes({1, 2})), true},
      {"binaries of other lengths", SdaiPrimitiveH(Bytes({1, 2})), SdaiPrimitiveH(Bytes({1, 2, 0})), false},
      {"enumerations", SdaiPrimitiveH(SdaiEnum(types_->colour, 1)), SdaiPrimitiveH(SdaiEnum(types_->colour, 1)), true},
      {"enumerations of other types", SdaiPrimitiveH(SdaiEnum(types_->colour, 1)),
       SdaiPrimitiveH(SdaiEnum(types_->status, 1)), false},
      {"instances by identity", SdaiPrimitiveH(first), SdaiPrimitiveH(second), false},
      {"same instance", SdaiPrimitiveH(first), SdaiPrimitiveH(first), true},
      {"equal empty aggregates by identity", SdaiPrimitiveH(list.get()), SdaiPrimitiveH(otherList.get()), false},
      {"selects of one value", SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5))),
       SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5))), true},
      {"selects of one value, one named", SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5), "count")),
       SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5))), false},
      {"select names ignore case", SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5), "count")),
       SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5), "COUNT")), true},
      {"select and its plain value", SdaiPrimitiveH(Select(types_->anyItem, SdaiPrimitiveH(5))), SdaiPrimitiveH(5),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Each pair is compared both ways round, since equality has to be symmetric.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST_F(ValueHandleTest, EnumerationByNameAndPosition) {
  SdaiEnum value(types_->colour);
  EXPECT_EQ(static_cast<int>(value), 0);
  EXPECT_EQ(value.Name(), "");
  // Names are matched without regard to case, and Name then returns the schema's spelling: "BLUE"
  // sets position 3 and reads back as "blue".
  EXPECT_TRUE(value.set("BLUE"));
  EXPECT_EQ(static_cast<int>(value), 3);
  EXPECT_EQ(value.Name(), "blue");
  // An unknown name is reported by the result and leaves the value as it was, so position 3 is
  // still held.
  EXPECT_FALSE(value.set("purple"));
  EXPECT_EQ(static_cast<int>(value), 3);
  // Setting by position reports nothing. Positions outside the elements of the type, here 4 and
  // -1, show up only as an empty name.
  value.set(4);
  EXPECT_EQ(value.Name(), "");
  value.set(-1);
  EXPECT_EQ(value.Name(), "");

  SdaiEnum untyped;
  // Without a type there are no element names to search, so even a name that a colour might have
  // is refused.
  EXPECT_FALSE(untyped.set("red"));
  EXPECT_EQ(untyped.Name(), "");
}

TEST_F(ValueHandleTest, SelectUnderlyingTypeNameByTable) {
  struct Case {
    const char* name;
    SdaiSelectH select;
    const char* expected;
  };
  SdaiSelectH renamed = Select(types_->anyItem, SdaiPrimitiveH(5), "count");
  // Set a second time without a name: the earlier "count" must not stay attached to the new value
  // 6.
  renamed.set(SdaiPrimitiveH(6));
  // An explicit name wins, even over the type of an enumeration: a colour value set as "status"
  // gives "status". Without one, an enumeration or a nested select supplies the name of its own
  // defined type. In the remaining cases, such as a plain value, an anonymous enumeration or a
  // nested select without type, the name is empty.
  const std::vector<Case> cases = {
      {"explicit name", Select(types_->anyItem, SdaiPrimitiveH(5), "count"), "count"},
      {"explicit name before the enumeration's", Select(types_->shade, SdaiEnum(types_->colour, 1), "status"),
       "status"},
      {"enumeration value", Select(types_->shade, SdaiEnum(types_->status, 2)), "status"},
      {"nested select", Select(types_->anyItem, Select(types_->shade, SdaiEnum(types_->colour, 1))), "shade"},
      {"nested select without type", Select(types_->anyItem, SdaiSelectH()), ""},
      {"enumeration of no defined type", Select(types_->shade, SdaiEnum(types_->anonymousEnum, 1)), ""},
      {"plain value", Select(types_->anyItem, SdaiPrimitiveH(5)), ""},
      {"set without a name forgets the name", renamed, ""},
      {"no value", SdaiSelectH(types_->anyItem), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.select.UnderlyingTypeName().View(), c.expected);
  }

  SdaiSelectH select = Select(types_->anyItem, SdaiPrimitiveH(5), "count");
  // Clears the value together with its explicit name but keeps the select's own type.
  select.nullify();
  EXPECT_TRUE(select.getValue().IsNoValue());
  EXPECT_TRUE(select.UnderlyingTypeName().IsEmpty());
  EXPECT_EQ(select.Type(), types_->anyItem);
}

TEST(ValueConstantsTest, LogicalsBooleansAndNoValue) {
  EXPECT_EQ(ZemSdaiStaticGlobalData::THEsdaiTRUE().value(), SdaiLogical::True);
  EXPECT_EQ(ZemSdaiStaticGlobalData::THEsdaiFALSE().value(), SdaiLogical::False);
  EXPECT_EQ(ZemSdaiStaticGlobalData::THEsdaiUNKNOWN().value(), SdaiLogical::Unknown);
  EXPECT_TRUE(ZemSdaiStaticGlobalData::TheNO_VALUE().IsNoValue());
  EXPECT_EQ(ZemSdaiStaticGlobalData::TheNO_VALUE().UnderlyingTypeCode(), sdaiNO_VALUE);
  // A Boolean compared directly with a logical goes by truth value, unlike two handles holding
  // them, which differ by kind. Unknown equals neither true nor false, so both are tried.
  EXPECT_TRUE(SdaiBoolean(true) == ZemSdaiStaticGlobalData::THEsdaiTRUE());
  EXPECT_FALSE(SdaiBoolean(true) == ZemSdaiStaticGlobalData::THEsdaiUNKNOWN());
  EXPECT_FALSE(SdaiBoolean(false) == ZemSdaiStaticGlobalData::THEsdaiUNKNOWN());
}
