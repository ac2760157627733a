/*
 * Rolls a model into bytes, restores one from bytes, and rewrites a rolled block as a writer of
 * the other byte order, or one with other instance keys, would store it. The rewriting goes from
 * the header to the table and from each table entry to its record, where the schema tells which
 * attributes follow. It reads from the untouched input and changes only a copy of the same size,
 * so lengths and offsets stay readable after their reversed form is stored.
 */
#include "rollarea_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "ZemSdaiRollFormat.h"

ZemTestBytes RollModel(SdaiModel* model, bool typedSelectValues) {
  std::vector<SdaiAppInstance*> instances;
  if (model->TestContents()) {
    for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
      for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
    }
  }
  std::stable_sort(instances.begin(), instances.end(), [](const SdaiAppInstance* first, const SdaiAppInstance* second) {
    return first->InstanceName() < second->InstanceName();
  });
  ZemSdaiRollArea area;
  if (typedSelectValues) area.TypedSelectValues();
  for (SdaiAppInstance* instance : instances) {
    // A refused instance also gives empty bytes, so callers test for emptiness before they use the
    // block.
    if (area.PutInstance(instance) != 0) return {};
  }
  if (area.SdaiToBytes(model) != 0) return {};
  const auto* begin = static_cast<const std::uint8_t*>(area.Beginning());
  return ZemTestBytes(begin, begin + area.Size());
}

int RestoreModel(const ZemTestBytes& bytes, SdaiModel* model, ZemSdaiRollArea::RestoreCallback callback) {
  // Declared before the area, so the bytes outlive the area that works on them.
  ZemTestBytes copy = bytes;
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, copy.data(), copy.size());
  if (area.Broken() != 0) return 1;
  return area.BytesToSdai(model, callback);
}

namespace {

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

// Walks a valid block value by value, and in a copy of it reverses every number (`flip`) or replaces every instance
// key, in the table and in references, by what `rekey` makes of it.
class BlockWalker {
 public:
  BlockWalker(const ZemTestBytes& block, const SdaiSchema& schema, bool flip,
              std::function<std::uint32_t(std::uint32_t)> rekey)
      : in_(block), out_(block), schema_(schema), flip_(flip), rekey_(std::move(rekey)) {
    // The flag is loaded without reversal on purpose: 0 reads as 0 in either order, and 01 00 00
    // 00 gives 1 only on a little-endian host, so a mismatch with the host's own flag means the
    // numbers need reversing.
    const std::int32_t flag = ZemSdaiRollFormat::LoadNumber(in_.data() + 4, false);
    reversed_ = flag != ZemSdaiRollFormat::ComputeHostByteOrder();
  }

  // Needs a block that carries a schema version, a release and an identifier, which format version
  // 2 lacks. Call it once per walker: a second call would turn the numbers back but leave the flag
  // changed.
  ZemTestBytes Walk() {
    if (flip_) {
      // The flag tells the writer's order and is never reversed: a little-endian writer's 1 is 01 00 00 00, a
      // big-endian writer's 0 is 00 00 00 00.
      const bool writtenLittle = in_[4] == 1;
      std::fill(out_.begin() + 4, out_.begin() + 8, 0);
      if (!writtenLittle) out_[4] = 1;
      // Seven words, at 8 to 32; the data begins at 36.
      for (int at = 8; at < 36; at += 4) Flip(at, 4);
    }

    const std::int32_t size = Number(12);
    const std::int32_t tableMark = Number(24);
    position_ = 36;
    String();
    Word(ZemSdaiRollFormat::kInteger);
    Word(ZemSdaiRollFormat::kInteger);
    Skip(1);
    Binary();
    // Entry 1 is the last 16 bytes, and the mark lies one entry below the lowest one. With size
    // 200 and two entries the mark is 152: the loop visits 184 and 168, then stops.
    for (std::int32_t entry = size - 16; entry > tableMark; entry -= 16) {
      position_ = Number(entry + 4);
      Record();
      Key(entry);
      Flip(entry + 4, 4);
      Flip(entry + 8, 4);
      Flip(entry + 12, 4);
    }
    return out_;
  }

 private:
  std::int32_t Number(std::int32_t at) const { return ZemSdaiRollFormat::LoadNumber(in_.data() + at, reversed_); }
  void Flip(std::int32_t at, int width) {
    if (flip_) std::reverse(out_.begin() + at, out_.begin() + at + width);
  }
  // Without a rekey function the key bytes stay as copied, which is what a change of byte order
  // needs.
  void Key(std::int32_t at) {
    if (rekey_) {
      ZemSdaiRollFormat::StoreToken(out_.data() + at, rekey_(ZemSdaiRollFormat::LoadToken(in_.data() + at)));
    }
  }
  void Skip(std::int32_t count) { position_ += count; }
  void Word(int tag) {
    EXPECT_EQ(in_[static_cast<std::size_t>(position_)], tag) << "at " << position_;
    Flip(position_ + 1, 4);
    Skip(5);
  }
  std::string String() {
    EXPECT_EQ(in_[static_cast<std::size_t>(position_)], ZemSdaiRollFormat::kString) << "at " << position_;
    const std::int32_t length = Number(position_ + 1);
    // The stored length counts the closing zero, so it is at least 1. "node" has length 5 and
    // takes 10 bytes: tag, four length bytes, five characters.
    std::string text(in_.begin() + position_ + 5, in_.begin() + position_ + 5 + length - 1);
    Flip(position_ + 1, 4);
    Skip(5 + length);
    return text;
  }
  void Binary() {
    const std::int32_t length = Number(position_ + 1);
    Flip(position_ + 1, 4);
    Skip(5 + length);
  }

  // A failed assertion leaves only this method; the walk goes on with the next entry, which sets
  // the position anew.
  void Record() {
    const std::string name = String();
    const SdaiEntity* entity = schema_.EntityDefinition(name);
    ASSERT_NE(entity, nullptr) << name;
    // The entity's own explicit attributes, then each supertype's list, one path after another.
    std::vector<const SdaiEntity*> pending{entity};
    while (!pending.empty()) {
      const SdaiEntity* next = pending.back();
      pending.pop_back();
      for (int position = 1; position <= next->Attributes().Count(); ++position) {
        const SdaiAttr* attribute = next->Attributes()[position];
        if (!attribute->IsExplicit()) continue;
        const std::uint8_t present = in_[static_cast<std::size_t>(position_)];
        Skip(1);
        // An unset attribute is its presence byte alone, so no value is passed over.
        if (present == ZemSdaiRollFormat::kTrue) Value(FinalType(attribute->Domain()));
      }
      // Pushed in reverse so that the first supertype is popped first, with its own supertypes
      // before the second. An entity reached by two paths is walked twice.
      for (auto super = next->Supertypes().rbegin(); super != next->Supertypes().rend(); ++super) {
        pending.push_back(*super);
      }
    }
  }

  void Value(const SdaiAbstractType* type) {
    ASSERT_NE(type, nullptr);
    switch (type->Kind()) {
      case ZemSdaiTypeKind::Simple:
      case ZemSdaiTypeKind::Enumeration:
      case ZemSdaiTypeKind::Entity:
        Plain();
        return;
      case ZemSdaiTypeKind::Select:
        Select();
        return;
      case ZemSdaiTypeKind::Aggregate: {
        Skip(1);
        String();
        // The count is read before Word moves the position past it. Members then follow one
        // another, and a nested aggregate recurses with its own header.
        const std::int32_t count = Number(position_ + 1);
        Word(ZemSdaiRollFormat::kInteger);
        const SdaiAbstractType* element = FinalType(static_cast<const SdaiAggrType*>(type)->Element_type());
        for (std::int32_t member = 0; member < count; ++member) Value(element);
        return;
      }
      case ZemSdaiTypeKind::Defined:
        FAIL() << "a defined type without final type";
    }
  }

  // A value told by its tag alone.
  void Plain() {
    switch (in_[static_cast<std::size_t>(position_)]) {
      case ZemSdaiRollFormat::kInteger:
      case ZemSdaiRollFormat::kEnumeration:
        Flip(position_ + 1, 4);
        Skip(5);
        return;
      case ZemSdaiRollFormat::kReal:
        Flip(position_ + 1, 8);
        Skip(9);
        return;
      case ZemSdaiRollFormat::kString:
        String();
        return;
      case ZemSdaiRollFormat::kBinary:
        Binary();
        return;
      case ZemSdaiRollFormat::kReference:
        Key(position_ + 1);  // keys are never reversed
        Skip(5);
        return;
      default:
        Skip(1);  // Booleans and logicals
        return;
    }
  }

  // Follows the tags instead of the schema, since the value may be of any member type. Every pass
  // of the loop consumes bytes or returns.
  void Select() {
    for (;;) {
      switch (in_[static_cast<std::size_t>(position_)]) {
        case ZemSdaiRollFormat::kEmptySelect:
          Skip(1);
          return;
        // Inside a select this tag is followed by a type name and then the tagged value, not
        // directly by a number as in Plain, so it must not reach the default case.
        case ZemSdaiRollFormat::kEnumeration:
          Skip(1);
          String();
          Plain();
          return;
        case ZemSdaiRollFormat::kNestedSelect:
          Skip(1);
          String();
          // Continues the loop, not the switch: the inner select's own tag comes next, to any
          // depth.
          continue;
        case ZemSdaiRollFormat::kTypedValue:
          Skip(1);
          String();
          Plain();
          return;
        default:
          Plain();
          return;
      }
    }
  }

  // Held by reference, like the schema, so both must outlive the walker.
  const ZemTestBytes& in_;
  ZemTestBytes out_;
  const SdaiSchema& schema_;
  bool flip_;
  std::function<std::uint32_t(std::uint32_t)> rekey_;
  bool reversed_ = false;
  std::int32_t position_ = 0;
};

}  // namespace

ZemTestBytes OtherByteOrder(const ZemTestBytes& block, const SdaiSchema& schema) {
  return BlockWalker(block, schema, true, nullptr).Walk();
}

ZemTestBytes Rekeyed(const ZemTestBytes& block, const SdaiSchema& schema,
                     const std::function<std::uint32_t(std::uint32_t)>& rekey) {
  return BlockWalker(block, schema, false, rekey).Walk();
}
