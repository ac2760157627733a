// Select and aggregate values: the bytes they are written as, and how they are read back into a destination.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "rollarea_peer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Braced parts such as {33} become one-byte vectors holding that value, because list
// initialisation of a vector prefers its elements to its size. Parts are joined in order, with
// nothing added between them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Gives five bytes, the tag and a four-byte value. Integers (23), enumerators (33), instance
// references (34) and the length in front of a text (25) are all built on it.
Bytes Word(std::uint8_t tag, std::int32_t value) {
  Bytes bytes{tag};
  AppendWord(bytes, value, false);
  return bytes;
}
Bytes Int(std::int32_t value) { return Word(23, value); }
Bytes Enum(std::int32_t value) { return Word(33, value); }
// The length counts the closing zero, so Str("x") is 25, the word 2, 'x' and 0, seven bytes in
// all, and an empty text still takes six.
Bytes Str(const std::string& text) {
  Bytes bytes = Word(25, static_cast<std::int32_t>(text.size()) + 1);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
// The null flag, the empty type name and the member count of an aggregate value.
Bytes Head(std::int32_t count, bool isNull = false, const std::string& name = "") {
  // The null flag uses the Boolean tags, 27 for false and 28 for true. With an empty name the head
  // is 1 + 6 + 5 = 12 bytes, the size that the tests below count with.
  return Cat({{static_cast<std::uint8_t>(isNull ? 28 : 27)}, Str(name), Int(count)});
}

// A defined type is first replaced by the final type beneath it. The last cast is unchecked, so
// pass only attributes whose domain ends in an aggregate type.
const SdaiAggrType* AggregateType(const SdaiAttr* attribute) {
  const SdaiAbstractType* domain = attribute->Domain();
  if (domain->Kind() == ZemSdaiTypeKind::Defined) domain = static_cast<const SdaiDefinedType*>(domain)->GetFinalType();
  return static_cast<const SdaiAggrType*>(domain);
}

// The reader raises this text with code 24 for several kinds of unreadable data, so the cases that
// expect it tell that reading stopped, not which byte stopped it.
const std::string kCorrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";

// Holds the schema fixture, the aggregate types taken from it and a fresh model for each test. The
// select and aggregate tests write through Written and read through Reading.
class RollAreaSelectAggregate : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = BuildFixture();
    // A fatal failure in SetUp keeps the test body from running, so no test works on type pointers
    // taken from an incomplete schema.
    ASSERT_TRUE(fixture_.Complete());
    matrix_ = AggregateType(fixture_.aggregateHolder.matrix);                        // LIST OF LIST OF INTEGER
    // The element type of the matrix is itself an aggregate type and not a defined one, so it is
    // cast directly without the unwrapping that AggregateType does.
    listOfIntegers_ = static_cast<const SdaiAggrType*>(matrix_->Element_type());    // LIST OF INTEGER
    palette_ = AggregateType(fixture_.aggregateHolder.palette);                      // LIST OF colour
    choices_ = AggregateType(fixture_.aggregateHolder.choices);                      // BAG OF any_item
    scoped_ = std::make_unique<ZemScopedModel>();
    model_ = scoped_->get();
    // TakeRaises is compared with exact lists, so raises left over from building the schema or the
    // model must be dropped before the test body starts.
    ZemSdaiClearRaiseLog();
  }

  // The bytes `write` puts after the header of an empty roll area.
  template <typename Write>
  Bytes Written(Write write) {
    // Every call gets an area of its own, so neither bytes nor options set by one `write` reach
    // the next.
    ZemSdaiRollArea area;
    write(area);
    // Fails the test when the roll broke. Tests that expect a broken roll therefore make their own
    // area instead of calling Written.
    EXPECT_EQ(area.Broken(), 0);
    return Peer::Data(area);
  }

  // Declared before scoped_, so it is destroyed after it: the model goes while the schema fixture
  // still exists.
  ZemFixture fixture_;
  const SdaiAggrType* matrix_ = nullptr;
  const SdaiAggrType* listOfIntegers_ = nullptr;
  const SdaiAggrType* palette_ = nullptr;
  const SdaiAggrType* choices_ = nullptr;
  std::unique_ptr<ZemScopedModel> scoped_;
  // Borrowed from scoped_, which keeps the model alive for the whole test; do not delete it here.
  SdaiModel* model_ = nullptr;
};

// A roll area over `data`, read into the fixture model.
class Reading {
 public:
  // block_ must stay declared before area_, since members are built in that order and area_ is
  // given the address and size of the finished block. Format version 3 is the default; typed
  // values (37) need 4.
  Reading(const Bytes& data, SdaiModel* model, int formatVersion = 3)
      : block_(BlockWithData(data, false, formatVersion)), area_(kZemSdaiReceivedBytes, block_.data(), block_.size()) {
    Peer::SetModel(area_, model);
  }
  ZemSdaiRollArea& Area() { return area_; }
  // The position is compared with the size of the whole block, so a value that is decoded
  // correctly but leaves trailing bytes unread is still noticed.
  bool ReadAll() const { return Peer::ReadPosition(area_) == static_cast<int>(block_.size()); }

 private:
  Bytes block_;
  ZemSdaiRollArea area_;
};

// ---- selects written

TEST_F(RollAreaSelectAggregate, SelectValueBytes) {
  // A select without a value is the single byte 36, with no type name, although the select itself
  // has a type.
  SdaiSelectH empty(fixture_.shadeType);
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, empty); }), Bytes{36});

  SdaiSelectH five(fixture_.measureValueType);
  five.set(SdaiPrimitiveH(5));
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, five); }), Int(5)) << "a plain value as itself";

  SdaiSelectH green(fixture_.shadeType);
  green.set(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 2)));
  const Bytes enumeration = Cat({{33}, Str("colour"), Enum(2)});
  // One byte for the tag 33, twelve for Str("colour") (1 + 4 + 7) and five for Enum(2) make 18.
  // The tag 33 thus occurs twice, once before the type name and once before the position.
  EXPECT_EQ(enumeration.size(), 18u);
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, green); }), enumeration);

  // A select held in a select is written as 35, the name of the inner select's type and then the
  // inner value. The real 1.5 is 0x3FF8000000000000, stored low byte first after the tag 24.
  SdaiSelectH inner(fixture_.measureValueType);
  inner.set(SdaiPrimitiveH(1.5));
  SdaiSelectH outer(fixture_.anyItemType);
  outer.set(SdaiPrimitiveH(inner));
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, outer); }),
            Cat({{35}, Str("measure_value"), {24, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}}));
}

// With the option on, a value set together with a type name gains 37 and that name in front.
// Values without a name stay plain, and enumerations stay as they are because their form names the
// type already. Each select is written both ways, so the default bytes are held fixed too.
TEST_F(RollAreaSelectAggregate, TypedSelectValueBytes) {
  SdaiSelectH label(fixture_.measureValueType);
  label.set(SdaiPrimitiveH(SdaiString("x")), SdaiString("label"));
  SdaiSelectH flag(fixture_.measureValueType);
  flag.set(SdaiPrimitiveH(SdaiBoolean(true)), SdaiString("flag"));
  SdaiSelectH unnamed(fixture_.measureValueType);
  unnamed.set(SdaiPrimitiveH(5));
  SdaiSelectH green(fixture_.shadeType);
  green.set(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 2)));
  SdaiSelectH inner(fixture_.measureValueType);
  inner.set(SdaiPrimitiveH(1.5), SdaiString("length_measure"));
  SdaiSelectH outer(fixture_.anyItemType);
  outer.set(SdaiPrimitiveH(inner));
  const Bytes real = {24, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  struct Case {
    const char* name;
    const SdaiSelectH* select;
    Bytes base;
    Bytes typed;
  };
  const Case cases[] = {
      {"string of a defined type", &label, Str("x"), Cat({{37}, Str("label"), Str("x")})},
      {"Boolean of a defined type", &flag, {28}, Cat({{37}, Str("flag"), {28}})},
      {"plain value without a type name", &unnamed, Int(5), Int(5)},
      {"enumeration", &green, Cat({{33}, Str("colour"), Enum(2)}), Cat({{33}, Str("colour"), Enum(2)})},
      {"nested select holding a typed real", &outer, Cat({{35}, Str("measure_value"), real}),
       Cat({{35}, Str("measure_value"), {37}, Str("length_measure"), real})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, *c.select); }), c.base) << "option off";
    EXPECT_EQ(Written([&](ZemSdaiRollArea& a) {
                // The option belongs to the area and has to be set before the value is written;
                // the area made for the `base` comparison above is not touched by it.
                a.TypedSelectValues();
                Peer::Write(a, *c.select);
              }),
              c.typed);
  }
}

// ---- aggregates written

TEST_F(RollAreaSelectAggregate, AggregateValueBytes) {
  // A null pointer is a value of its own: flag 28 and count 0. It differs from an existing list
  // without members, which has flag 27 and the same count.
  SdaiAggrInstance* none = nullptr;
  const Bytes nullAggregate = Written([&](ZemSdaiRollArea& a) { Peer::Write(a, none); });
  EXPECT_EQ(nullAggregate, Head(0, true));
  EXPECT_EQ(nullAggregate.size(), 12u);

  std::unique_ptr<SdaiAggrInstance> list(SdaiAggrInstance::Create(listOfIntegers_));
  SdaiAggrInstance* members = list.get();
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, members); }), Head(0));
  for (int value : {1, 2, 3}) ASSERT_EQ(list->AddMember(SdaiPrimitiveH(value), 0), 0);
  const Bytes three = Written([&](ZemSdaiRollArea& a) { Peer::Write(a, members); });
  EXPECT_EQ(three, Cat({Head(3), Int(1), Int(2), Int(3)}));
  // Twelve bytes of head and three integers of five bytes each: 12 + 15 = 27.
  EXPECT_EQ(three.size(), 27u);

  // Each nested aggregate is a complete aggregate value of its own.
  std::unique_ptr<SdaiAggrInstance> matrix(SdaiAggrInstance::Create(matrix_));
  auto* rows = static_cast<ZemSdaiValueAggr*>(matrix.get());
  // AddNestedAggr returns the new row, which is filled in place after it has joined the matrix, so
  // no row has to be copied or handed over.
  rows->AddNestedAggr()->AddMember(SdaiPrimitiveH(1), 0);
  SdaiAggrInstance* second = rows->AddNestedAggr();
  second->AddMember(SdaiPrimitiveH(2), 0);
  second->AddMember(SdaiPrimitiveH(3), 0);
  // The third row exists but has no members, so it must come out as Head(0) and not as the null
  // aggregate Head(0, true).
  rows->AddNestedAggr();
  SdaiAggrInstance* nested = matrix.get();
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, nested); }),
            Cat({Head(3), Head(1), Int(1), Head(2), Int(2), Int(3), Head(0)}));

  // Enumeration members carry no type name; selects holding enumerations carry one each.
  std::unique_ptr<SdaiAggrInstance> palette(SdaiAggrInstance::Create(palette_));
  palette->AddMember(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 1)), 0);
  palette->AddMember(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 3)), 0);
  SdaiAggrInstance* colours = palette.get();
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, colours); }), Cat({Head(2), Enum(1), Enum(3)}));

  std::unique_ptr<SdaiAggrInstance> choices(SdaiAggrInstance::Create(choices_));
  // The element type is a select that admits more than one kind of value, so every member has to
  // say which enumeration it belongs to. In the palette above the element type settles that for
  // all members.
  for (int position : {1, 2}) {
    SdaiSelectH choice(fixture_.anyItemType);
    choice.set(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, position)));
    ASSERT_EQ(choices->AddMember(SdaiPrimitiveH(choice), 0), 0);
  }
  SdaiAggrInstance* selects = choices.get();
  EXPECT_EQ(Written([&](ZemSdaiRollArea& a) { Peer::Write(a, selects); }),
            Cat({Head(2), {33}, Str("colour"), Enum(1), {33}, Str("colour"), Enum(2)}));
}

TEST_F(RollAreaSelectAggregate, AggregateOfNoValueKindBreaksTheRoll) {
  // A set of models is an aggregate whose members are not primitive values, so the writer has no
  // form for its elements. It is empty here, which shows that the kind of aggregate is refused and
  // not some member.
  SdaiSetClassOfSdaiModelH models(0, -1, 0);
  SdaiAggrInstance* collection = &models;
  ZemSdaiRollArea area;
  Peer::Write(area, collection);
  EXPECT_EQ(area.Broken(), 1);
  // Breaking the roll does not take back what was already put into the area, so Broken has to be
  // asked before the data is used.
  EXPECT_EQ(Peer::Data(area), Head(0)) << "the null flag, the name and the count stay written";
  // Two raises are expected in this order: the general one with code 38, then the one with code 21
  // that gives the reason.
  EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{RollRaise(38, "Roll failed. "),
                                                     RollRaise(21, "Roll does not supports Aggregates of ")}));
}

// ---- selects read

TEST_F(RollAreaSelectAggregate, SelectValuesRead) {
  {
    Reading reading(Cat({{33}, Str("colour"), Enum(1)}), model_);
    SdaiSelectH shade(fixture_.shadeType);
    Peer::Read(reading.Area(), shade);
    EXPECT_EQ(shade.getValue(), SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 1)));
    // The select was created without any value, so the name "colour" can only have come from the
    // bytes.
    EXPECT_EQ(shade.UnderlyingTypeName().View(), "colour");
    EXPECT_TRUE(reading.ReadAll());
  }
  {
    Reading reading(Int(5), model_);
    SdaiSelectH measure(fixture_.measureValueType);
    Peer::Read(reading.Area(), measure);
    EXPECT_EQ(measure.getValue(), SdaiPrimitiveH(5));
  }
  {
    Reading reading(Cat({{35}, Str("measure_value"), {24, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}}), model_);
    SdaiSelectH any(fixture_.anyItemType);
    Peer::Read(reading.Area(), any);
    const SdaiSelectH& held = any.getValue();
    EXPECT_EQ(held.Type(), fixture_.measureValueType);
    EXPECT_EQ(held.getValue(), SdaiPrimitiveH(1.5));
    EXPECT_TRUE(reading.ReadAll());
  }
  {
    // A plain value of the select's own replaces what the select held, with the name of the type that held it.
    const std::pair<Bytes, SdaiPrimitiveH> plain[] = {
        {{27}, SdaiPrimitiveH(SdaiBoolean(false))},
        {{28}, SdaiPrimitiveH(SdaiBoolean(true))},
        {{29}, SdaiPrimitiveH(SdaiLogical(SdaiLogical::Unknown))},
        {{30}, SdaiPrimitiveH(SdaiLogical(SdaiLogical::False))},
        {{31}, SdaiPrimitiveH(SdaiLogical(SdaiLogical::True))},
        {{24, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, SdaiPrimitiveH(1.5)},
        {Str("a text longer than a slot holds"), SdaiPrimitiveH(SdaiString("a text longer than a slot holds"))},
    };
    for (const auto& [bytes, expected] : plain) {
      SCOPED_TRACE(static_cast<int>(bytes[0]));
      Reading reading(bytes, model_);
      SdaiSelectH measure(fixture_.measureValueType);
      // The old value carries a type name so that the checks below notice a read that replaces the
      // value but leaves "count_measure" behind.
      measure.set(SdaiPrimitiveH(7), SdaiString("count_measure"));
      Peer::Read(reading.Area(), measure);
      EXPECT_EQ(measure.getValue(), expected);
      // The type code is compared as well as the value, so a Boolean true (28) that came back as a
      // Logical true (31) would fail here whatever the equality of primitives accepts.
      EXPECT_EQ(measure.getValue().UnderlyingTypeCode(), expected.UnderlyingTypeCode());
      EXPECT_EQ(measure.UnderlyingTypeName().View(), "");
      EXPECT_EQ(measure.Holder(), nullptr);
      EXPECT_TRUE(reading.ReadAll());
    }
  }
  {
    // Written for a select holding nothing: it reads back as one, not as a failure.
    Reading reading({36}, model_);
    SdaiSelectH shade(fixture_.shadeType);
    // The select holds an enumerator beforehand, so finding no value afterwards proves that the
    // byte 36 emptied it.
    shade.set(SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 2)));
    Peer::Read(reading.Area(), shade);
    EXPECT_TRUE(shade.getValue().IsNoValue());
    // A failed read also leaves the select without a value, so this flag is what tells a stored
    // "nothing" from an error.
    EXPECT_EQ(Peer::Failure(reading.Area()), 0);
    EXPECT_TRUE(reading.ReadAll());
  }
  // Checked once at the end for all the blocks above: none of these reads may raise anything.
  EXPECT_TRUE(TakeRaises().empty());
}

TEST_F(RollAreaSelectAggregate, TypedSelectValuesRead) {
  const Bytes real = {24, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  {
    Reading reading(Cat({{37}, Str("label"), Str("x")}), model_, 4);
    SdaiSelectH measure(fixture_.measureValueType);
    Peer::Read(reading.Area(), measure);
    EXPECT_EQ(measure.getValue(), SdaiPrimitiveH(SdaiString("x")));
    EXPECT_EQ(measure.UnderlyingTypeName().View(), "label");
    EXPECT_TRUE(reading.ReadAll());
  }
  {
    // The outer select receives the inner one under 35, and the inner one receives its real under
    // 37. The name "length_measure" must therefore end up on the inner select.
    Reading reading(Cat({{35}, Str("measure_value"), {37}, Str("length_measure"), real}), model_, 4);
    SdaiSelectH any(fixture_.anyItemType);
    Peer::Read(reading.Area(), any);
    const SdaiSelectH& held = any.getValue();
    EXPECT_EQ(held.getValue(), SdaiPrimitiveH(1.5));
    EXPECT_EQ(held.UnderlyingTypeName().View(), "length_measure");
    EXPECT_TRUE(reading.ReadAll());
  }
  {
    // Version 4 reads the forms of version 3 as they are.
    Reading reading(Cat({{33}, Str("colour"), Enum(1)}), model_, 4);
    SdaiSelectH shade(fixture_.shadeType);
    Peer::Read(reading.Area(), shade);
    EXPECT_EQ(shade.getValue(), SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 1)));
    EXPECT_TRUE(reading.ReadAll());
  }
  EXPECT_TRUE(TakeRaises().empty());
}

TEST_F(RollAreaSelectAggregate, SelectFailures) {
  // One malformed value with the single raise it must cause. Cases that do not give a format
  // version are read as version 3.
  struct Case {
    const char* name;
    Bytes data;
    ZemTestRaise raise;
    int formatVersion = 3;
  };
  const ZemTestRaise selectValue = RollRaise(24, "Cannot restore value of a Select ");
  // A known name is not enough: "shade" is no enumeration and "node" is an entity, so both are
  // refused. After 37 and a type name only a plain value may follow, not a reference (34), an
  // enumeration (33) or another 37. The last case announces a text of 9 bytes and supplies one, so
  // it fails as corrupted data and not as a bad select value.
  const Case cases[] = {
      {"byte below 23", {22}, RollRaise(24, "Cannot restore value of a Select ")},
      {"byte above 36", {37}, RollRaise(24, "Cannot restore value of a Select ")},
      {"enumeration type unknown", Cat({{33}, Str("nope"), Enum(1)}), RollRaise(24, "Cannot restore Enum of type nope")},
      {"enumeration type that is a select", Cat({{33}, Str("shade"), Enum(1)}),
       RollRaise(24, "Cannot restore Enum of type shade")},
      {"select type unknown", Cat({{35}, Str("nope"), Int(1)}), RollRaise(24, "Cannot restore Select of type nope")},
      {"select type that is an entity", Cat({{35}, Str("node"), Int(1)}),
       RollRaise(24, "Cannot restore Select of type node")},
      {"aggregate in a select", Cat({{32}, Str("point3")}), RollRaise(24, "Cannot restore Select of aggr point3")},
      {"truncated nested select", Cat({{35}, Str("measure_value")}), RollRaise(24, kCorrupted)},
      {"reference outside a restoration", Word(34, 1), RollRaise(24, "Cannot restore : (found corrupted instance ID)")},
      {"typed value below format version 4", Cat({{37}, Str("label"), Str("x")}), selectValue},
      {"typed value of an unknown type", Cat({{37}, Str("nope"), Str("x")}),
       RollRaise(24, "Cannot restore value of type nope"), 4},
      {"typed value of an entity", Cat({{37}, Str("node"), Str("x")}), RollRaise(24, "Cannot restore value of type node"),
       4},
      {"typed reference", Cat({{37}, Str("label"), Word(34, 1)}), selectValue, 4},
      {"typed enumeration", Cat({{37}, Str("colour"), Enum(1)}), selectValue, 4},
      {"typed nested select", Cat({{37}, Str("label"), {37}, Str("label"), Str("x")}), selectValue, 4},
      {"typed value cut after its type", Cat({{37}, Str("label")}), selectValue, 4},
      {"typed value with a cut type name", Bytes{37, 25, 9, 0, 0, 0, 'l'}, RollRaise(24, kCorrupted), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading reading(c.data, model_, c.formatVersion);
    SdaiSelectH any(fixture_.anyItemType);
    // Gives the select something to lose, so the check for no value below cannot pass just because
    // nothing was ever stored.
    any.set(SdaiPrimitiveH(7));
    Peer::Read(reading.Area(), any);
    EXPECT_TRUE(any.getValue().IsNoValue()) << "the select is emptied";
    EXPECT_EQ(Peer::Failure(reading.Area()), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{c.raise});
  }
}

// ---- aggregates read

TEST_F(RollAreaSelectAggregate, NullAggregateValueDeletesTheTarget) {
  Reading reading(Head(0, true), model_);
  // Held by a raw pointer on purpose: the reader deletes the aggregate and sets this pointer to
  // null, so a smart pointer owning it as well would delete it a second time.
  SdaiAggrInstance* target = SdaiAggrInstance::Create(listOfIntegers_);
  Peer::Read(reading.Area(), target);
  EXPECT_EQ(target, nullptr);  // AddressSanitizer reports a leak if it was not deleted
  EXPECT_EQ(Peer::Failure(reading.Area()), 0);
}

TEST_F(RollAreaSelectAggregate, ListsAndArraysReceiveTheirMembers) {
  {
    Reading reading(Head(0), model_);
    std::unique_ptr<SdaiAggrInstance> list(SdaiAggrInstance::Create(listOfIntegers_));
    list->AddMember(SdaiPrimitiveH(9), 0);
    SdaiAggrInstance* target = list.get();
    Peer::Read(reading.Area(), target);
    // The reader takes the pointer by reference and could replace it; for a value that is not null
    // it must fill the caller's own aggregate instead.
    EXPECT_EQ(target, list.get());
    EXPECT_EQ(list->GetMemberCount(0), 1) << "an empty list value leaves the target as it was";
  }
  {
    Reading reading(Cat({Head(3), Int(4), Int(5), Int(6)}), model_);
    std::unique_ptr<SdaiAggrInstance> list(SdaiAggrInstance::Create(listOfIntegers_));
    SdaiAggrInstance* target = list.get();
    Peer::Read(reading.Area(), target);
    auto* values = static_cast<ZemSdaiValueAggr*>(list.get());
    ASSERT_EQ(values->GetMemberCount(0), 3);
    for (int index = 0; index < 3; ++index) EXPECT_EQ(values->GetByIndex(index), SdaiPrimitiveH(4 + index));
    EXPECT_TRUE(reading.ReadAll());
  }
  // Both array types below are given the address of this element type, so it is declared ahead of
  // them and outlives them.
  SdaiSimpleType integer(sdaiINTEGER);
  SdaiAggrType fivePositions(SdaiAggrType::AggrKind::Array, &integer, 1, 5, false, true);
  {
    Reading reading(Cat({Head(3), Int(4), Int(5), Int(6)}), model_);
    std::unique_ptr<SdaiAggrInstance> array(SdaiAggrInstance::Create(&fivePositions));
    SdaiAggrInstance* target = array.get();
    Peer::Read(reading.Area(), target);
    auto* values = static_cast<ZemSdaiValueAggr*>(array.get());
    for (int index = 0; index < 3; ++index) EXPECT_EQ(values->GetByIndex(index), SdaiPrimitiveH(4 + index));
    // Bounds 1 to 5 are indexes 0 to 4 here. Three members fill 0 to 2, and the remaining
    // positions stay unset without counting as an error.
    EXPECT_FALSE(values->TestByIndex(3));
    EXPECT_FALSE(values->TestByIndex(4));
  }
  {
    SdaiAggrType twoPositions(SdaiAggrType::AggrKind::Array, &integer, 1, 2, false, true);
    Reading reading(Cat({Head(3), Int(4), Int(5), Int(6)}), model_);
    std::unique_ptr<SdaiAggrInstance> array(SdaiAggrInstance::Create(&twoPositions));
    SdaiAggrInstance* target = array.get();
    Peer::Read(reading.Area(), target);
    // Three members do not fit the bounds 1 to 2. The size is refused before the first member is
    // stored, so even index 0, which had room, is still unset.
    EXPECT_FALSE(static_cast<ZemSdaiValueAggr*>(array.get())->TestByIndex(0)) << "the array stays unchanged";
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{
                                RollRaise(36, "Restoration failed : an Array is too small to receive rolled data")});
  }
}

TEST_F(RollAreaSelectAggregate, NestedAggregatesAreMadeAtTheirMemberIndexes) {
  // The data is 51 bytes: 12 for the outer head, 12 + 5 for the row (1) and 12 + 10 for the row
  // (2, 3). The matrix starts without rows, so the reader has to make both.
  Reading reading(Cat({Head(2), Head(1), Int(1), Head(2), Int(2), Int(3)}), model_);
  std::unique_ptr<SdaiAggrInstance> matrix(SdaiAggrInstance::Create(matrix_));
  SdaiAggrInstance* target = matrix.get();
  Peer::Read(reading.Area(), target);
  EXPECT_TRUE(reading.ReadAll());
  auto* rows = static_cast<ZemSdaiValueAggr*>(matrix.get());
  ASSERT_EQ(rows->GetMemberCount(0), 2);
  auto* first = static_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(rows->GetByIndex(0)));
  auto* second = static_cast<ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(rows->GetByIndex(1)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetMemberCount(0), 1);
  EXPECT_EQ(first->GetByIndex(0), SdaiPrimitiveH(1));
  EXPECT_EQ(second->GetMemberCount(0), 2);
  EXPECT_EQ(second->GetByIndex(1), SdaiPrimitiveH(3));
}

// One temporary select serves every member; it is emptied before each, so a member holding nothing never shows the
// value of the member before it.
TEST_F(RollAreaSelectAggregate, TemporarySelectIsEmptiedForEachMember) {
  // An array keeps a position for a member that holds nothing, so the gap at index 1 can be seen
  // between its neighbours.
  SdaiAggrType threeChoices(SdaiAggrType::AggrKind::Array, fixture_.anyItem, 1, 3, false, true);
  Reading reading(Cat({Head(3), Int(5), {36}, Int(7)}), model_);
  std::unique_ptr<SdaiAggrInstance> array(SdaiAggrInstance::Create(&threeChoices));
  SdaiAggrInstance* target = array.get();
  Peer::Read(reading.Area(), target);
  EXPECT_EQ(Peer::Failure(reading.Area()), 0);
  auto* values = static_cast<ZemSdaiValueAggr*>(array.get());
  EXPECT_EQ(static_cast<const SdaiSelectH&>(values->GetByIndex(0)).getValue(), SdaiPrimitiveH(5));
  // If the select were not emptied between members, the 5 of index 0 would turn up here again.
  EXPECT_FALSE(values->TestByIndex(1));
  EXPECT_EQ(static_cast<const SdaiSelectH&>(values->GetByIndex(2)).getValue(), SdaiPrimitiveH(7));
}

TEST_F(RollAreaSelectAggregate, EnumerationMembersMayCarryTheIntegerTagBelowFormatVersion3) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "format version " << version);
    // The second member is tagged 23 instead of 33. Version 2 takes it as position 2 of the
    // enumeration; version 3 stops there and keeps only the first member.
    Reading reading(Cat({Head(2), Enum(1), Int(2)}), model_, version);
    std::unique_ptr<SdaiAggrInstance> palette(SdaiAggrInstance::Create(palette_));
    SdaiAggrInstance* target = palette.get();
    Peer::Read(reading.Area(), target);
    auto* values = static_cast<ZemSdaiValueAggr*>(palette.get());
    if (version == 2) {
      ASSERT_EQ(values->GetMemberCount(0), 2);
      EXPECT_EQ(values->GetByIndex(1), SdaiPrimitiveH(SdaiEnum(fixture_.colourType, 2)));
      EXPECT_TRUE(TakeRaises().empty());
    } else {
      EXPECT_EQ(values->GetMemberCount(0), 1) << "the members before the failure stay";
      EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, kCorrupted)});
    }
  }
}

TEST_F(RollAreaSelectAggregate, AggregateFailures) {
  // An enumeration type without a name: the message for it falls back on the type name found in
  // the bytes, "Y" in the case below.
  SdaiEnumerationType anonymous{ZemListValZemUnicodeString()};
  SdaiAggrType listOfAnonymous(SdaiAggrType::AggrKind::List, &anonymous, 0, -1, false, false);
  SdaiBinaryType binary(-1, false);
  SdaiAggrType listOfBinaries(SdaiAggrType::AggrKind::List, &binary, 0, -1, false, false);
  SdaiSetClassOfSdaiModelH models(0, -1, 0);
  enum class Target { List, None, Anonymous, Collection, Binaries };
  struct Case {
    const char* name;
    Target target;
    Bytes data;
    int formatVersion;
    ZemTestRaise raise;
    // For a target that was null from the start the number is not looked at.
    int membersLeft;  // -1: the target is deleted
  };
  // A flag or count that cannot be read costs the caller the target, while later errors keep it. A
  // wrong tag in the second member leaves the first in place. Three announced members with bytes
  // for two leave none at all, so the count is weighed against the remaining bytes before members
  // are stored, which also stops the huge count early.
  const Case cases[] = {
      {"unreadable null flag", Target::List, {99}, 3, RollRaise(24, kCorrupted), -1},
      {"unreadable count", Target::List, Cat({{27}, Str(""), {24}}), 3, RollRaise(24, kCorrupted), -1},
      {"members for no aggregate", Target::None, Cat({Head(1), Int(1)}), 3,
       RollRaise(24, "Cannot restore : (Received Null Aggregate)"), 0},
      {"negative count", Target::List, Head(-1), 3, RollRaise(27, "Cannot restore : (Received Aggregate of wrong type)"),
       0},
      {"element kind of no value", Target::Collection, Cat({Head(1, false, "X"), Int(1)}), 3,
       RollRaise(21, "Roll does not supports Aggregates of X"), 0},
      {"enumeration element of no named type", Target::Anonymous, Cat({Head(1, false, "Y"), Enum(1)}), 3,
       RollRaise(24, "Cannot restore value of type Y"), 0},
      {"wrong tag inside a member", Target::List, Cat({Head(3), Int(1), Word(33, 2), Int(3)}), 3,
       RollRaise(24, kCorrupted), 1},
      {"count beyond the bytes left", Target::List, Cat({Head(3), Int(1), Int(2)}), 3, RollRaise(24, kCorrupted), 0},
      {"huge count", Target::List, Cat({Head(0x7FFFFFFF), Int(1)}), 3, RollRaise(24, kCorrupted), 0},
      {"binary member in format version 1", Target::Binaries, Cat({Head(1), Word(26, 0)}), 1,
       RollRaise(24, "Cannot restore : data contains V1 format binary data."), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading reading(c.data, model_, c.formatVersion);
    SdaiAggrInstance* target = nullptr;
    std::unique_ptr<SdaiAggrInstance> owned;
    // `owned` and `target` point to the same aggregate for the created lists. The set of models
    // lives on the stack, so `owned` must stay empty for it.
    switch (c.target) {
      case Target::List:
        owned.reset(target = SdaiAggrInstance::Create(listOfIntegers_));
        break;
      case Target::Anonymous:
        owned.reset(target = SdaiAggrInstance::Create(&listOfAnonymous));
        break;
      case Target::Binaries:
        owned.reset(target = SdaiAggrInstance::Create(&listOfBinaries));
        break;
      case Target::Collection:
        target = &models;
        break;
      case Target::None:
        break;
    }
    Peer::Read(reading.Area(), target);
    EXPECT_EQ(Peer::Failure(reading.Area()), 1);
    EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{c.raise});
    // `target` was set to null by the reader, but `owned` still has the old address and must let
    // go of it without deleting.
    if (c.membersLeft < 0) {
      EXPECT_EQ(target, nullptr);
      static_cast<void>(owned.release());  // deleted by the decoder
    } else if (target != nullptr) {
      EXPECT_EQ(target->GetMemberCount(0), c.membersLeft);
    }
  }
}

// An aggregate type may hold itself through a defined type: the bytes then nest without bound, and the reader stops
// them at a fixed depth.
TEST_F(RollAreaSelectAggregate, NestingIsBounded) {
  SdaiDefinedType nest(nullptr, "nest");
  SdaiAggrType listOfNest(SdaiAggrType::AggrKind::List, &nest, 0, -1, false, false);
  SDMDicoBuild build;
  // The types form a circle, so it is closed in a second step: `nest` is made without an
  // underlying type, the list type takes its address, and only then does `nest` receive the list
  // type.
  build.SetUnderlyingType(&nest, &listOfNest);
  Bytes data;
  // A hundred heads announce one member each and a last one announces none, 101 × 12 = 1212 bytes.
  // The data is well formed at every level, so the depth alone makes the read fail.
  for (int level = 0; level < 100; ++level) data = Cat({data, Head(1)});
  data = Cat({data, Head(0)});
  Reading reading(data, model_);
  std::unique_ptr<SdaiAggrInstance> root(SdaiAggrInstance::Create(&listOfNest));
  SdaiAggrInstance* target = root.get();
  Peer::Read(reading.Area(), target);
  EXPECT_EQ(Peer::Failure(reading.Area()), 1);
  EXPECT_EQ(TakeRaises(), std::vector<ZemTestRaise>{RollRaise(24, kCorrupted)});
}

// The writer holds the readers' bound on selects held in selects: 64 selects, one in the other, are written, 65 break
// the roll with a message naming the bound.
TEST(RollAreaSelectNesting, SelectsAreWrittenAsDeepAsTheReadersTakeThemAndNoDeeper) {
  for (const int levels : {64, 65}) {
    SCOPED_TRACE(testing::Message() << levels << " selects");
    SdaiSelectH select;
    select.set(SdaiPrimitiveH(5));
    // Starts at 1 because the select holding 5 is already the first level; 64 levels take 63
    // wrappings.
    for (int level = 1; level < levels; ++level) {
      SdaiSelectH outer;
      outer.set(SdaiPrimitiveH(select), SdaiString("s"));
      select = outer;
    }
    // No fixture is used here, so the log is cleared by hand, after building the selects and
    // before the write under test.
    ZemSdaiClearRaiseLog();
    ZemSdaiRollArea area;
    Peer::Write(area, select);
    if (levels == 64) {
      EXPECT_EQ(area.Broken(), 0);
      Bytes expected;
      // Each wrapping adds 35 and Str("s"), 8 bytes, so 64 selects give 63 × 8 + 5 = 509 bytes,
      // the innermost adding only its integer.
      for (int level = 1; level < levels; ++level) expected = Cat({expected, {35}, Str("s")});
      EXPECT_EQ(Peer::Data(area), Cat({expected, Int(5)}));
      EXPECT_TRUE(TakeRaises().empty());
    } else {
      EXPECT_EQ(area.Broken(), 1);
      EXPECT_EQ(TakeRaises(), (std::vector<ZemTestRaise>{
                                  RollRaise(38, "Roll failed. "),
                                  RollRaise(21, "Roll does not support selects nested more than 64 deep ")}));
    }
  }
}

}  // namespace
