// Questions answered straight from the bytes of a sealed roll area, without a model: the header part (schema name,
// version, release, model identifier) and the value of one attribute of one saved instance.
//
//   header part   schema name (string); from format version 3 on: schema version, release (integers), UUID flag
//                 (Boolean), model UUID (binary)
//   table entry   instance key (opaque) | record offset | key high half | instance name
//   record        entity name (string), then per attribute of the entity's list: the presence flag (Boolean) and,
//                 when true, the value by the attribute's value type code
//   aggregate     null flag (Boolean), type name (string), member count (integer), then the members, each by the
//                 encoding of the aggregate's element kind; a nested aggregate is a whole aggregate value
//
// The bytes carry no kind for aggregate members, so the walk takes the element kinds from the attribute's type in
// the dictionary's schema and passes over every member by its own encoding: reals, strings, binaries, selects and
// nested aggregates take the bytes they take, and every attribute after an aggregate is read where it lies.
// Nesting follows the schema's types, on an explicit stack and at most as deep as restoration accepts.

#include <cstdint>
#include <memory>
#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollQueryMessages.h"

using namespace ZemSdaiRollFormat;
namespace Message = ZemSdaiRollMessage;

namespace {

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

// Table entry k (counted from 1) of a block of `areaSize` bytes.
const std::uint8_t* EntryAt(const std::uint8_t* block, std::int32_t areaSize, std::int32_t k) {
  return block + (areaSize - static_cast<std::int64_t>(kEntrySize) * k);
}

}  // namespace

// ---- what every query needs

// The failure flag is cleared; a roll area that is broken, still being written or without readable bytes is
// refused with `message`.
bool ZemSdaiRollArea::QueryReadable(std::string_view message) {
  failureFlag_ = 0;
  if (header_->invalid != 0 || sealed_ == 0 || ReadLimit() == 0) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, message);
    return false;
  }
  return true;
}

// ---- header queries

int ZemSdaiRollArea::GetSchemaInfo(SdaiString& name, int& version, int& release) {
  if (!QueryReadable(Message::kCorruptedForReading)) return 1;
  const std::int32_t kept = readPosition_;
  readPosition_ = kHeaderSize;
  *this >> name;
  version = 1;
  release = 1;
  if (header_->formatVersion >= 3 && failureFlag_ == 0) *this >> version >> release;
  readPosition_ = kept;
  return failureFlag_;
}

int ZemSdaiRollArea::GetUuid(SdaiBinary& uuid) {
  if (!QueryReadable(Message::kCorruptedForReading)) return 1;
  if (header_->formatVersion < 3) return 1;
  const std::int32_t kept = readPosition_;
  readPosition_ = kHeaderSize;
  SdaiString name;
  int version = 0;
  int release = 0;
  SdaiBoolean hasUuid(false);
  *this >> name >> version >> release >> hasUuid;
  if (hasUuid.value()) *this >> uuid;
  readPosition_ = kept;
  return hasUuid.value() ? failureFlag_ : 1;
}

// ---- single-attribute reads

// The first table entry (counted from 1) whose instance name is `instanceName`, or 0.
std::int32_t ZemSdaiRollArea::EntryNamed(int instanceName) const {
  const int count = Nbr_Instances();
  for (std::int32_t k = 1; k <= count; ++k) {
    if (LoadNumber(EntryAt(buffer_, header_->areaSize, k) + kEntryNameAt, Reversed()) == instanceName) return k;
  }
  return 0;
}

// Reads one value of a kind other than an aggregate. An entity reference gives its instance key as an integer,
// unresolved; a select is passed over and gives nothing.
void ZemSdaiRollArea::ReadQueriedValue(SdaiPrimitiveType kind, SdaiEnum& enumeration, SdaiPrimitiveH& value) {
  if (kind == sdaiINSTANCE) {
    std::uint32_t token = 0;
    if (ReadToken(token)) value = static_cast<int>(token);
    return;
  }
  if (kind == sdaiSELECT) {
    PassOverSelect();
    return;
  }
  Created none;
  ReadValue(kind, &enumeration, nullptr, value, none);
}

// A select value is told by its first byte: a plain value or a reference as itself, 33 with a type name and an
// enumeration value, 35 with a type name and a nested select value, 36 for a select holding nothing, and from format
// version 4 on 37 with a type name and a plain value. Byte 32 (a select holding an aggregate) is refused as
// restoration refuses it.
void ZemSdaiRollArea::PassOverSelect() {
  SdaiPrimitiveH scratch;
  SdaiEnum enumeration;
  for (int depth = 0; failureFlag_ == 0; ++depth) {
    std::uint8_t tag = 0;
    if (!ReadCursor().Peek(tag)) {
      Fail(__LINE__, Message::kCorrupted);
      return;
    }
    switch (tag) {
      case kEmptySelect:
        ++readPosition_;
        return;
      case kEnumeration: {
        ++readPosition_;
        SdaiString typeName;
        *this >> typeName >> enumeration;
        return;
      }
      case kNestedSelect: {
        ++readPosition_;
        SdaiString typeName;
        *this >> typeName;
        if (depth + 1 >= kMaxSelectNesting) Fail(__LINE__, Message::kCorrupted);
        continue;
      }
      case kSelectAggregate: {
        ++readPosition_;
        SdaiString typeName;
        *this >> typeName;
        failureFlag_ = 1;
        Message::Raise(__LINE__, sdaiSY_ERR, Message::kSelectOfAggregate, typeName.View());
        return;
      }
      case kReference:
        ReadQueriedValue(sdaiINSTANCE, enumeration, scratch);
        return;
      case kTypedValue: {
        if (header_->formatVersion < kTypedSelectFormatVersion) {
          Fail(__LINE__, Message::kSelectValue);
          return;
        }
        ++readPosition_;
        SdaiString typeName;
        *this >> typeName;
        if (failureFlag_ == 0 && (!ReadCursor().Peek(tag) || !IsTypedValueTag(tag))) {
          Fail(__LINE__, Message::kSelectValue);
          return;
        }
        if (failureFlag_ == 0) ReadQueriedValue(KindOfPlainTag(tag), enumeration, scratch);
        return;
      }
      default:
        if (tag < kInteger || tag > kLogicalTrue) {
          Fail(__LINE__, Message::kSelectValue);
          return;
        }
        ReadQueriedValue(KindOfPlainTag(tag), enumeration, scratch);
        return;
    }
  }
}

// Passes over one aggregate value of the aggregate type `type`, its members by the element kinds of the schema.
void ZemSdaiRollArea::PassOverAggregate(const SdaiAbstractType* type) {
  struct Level {
    const SdaiAbstractType* element;  // the final type of the members
    SdaiPrimitiveType kind;
    std::int32_t left;
  };
  std::vector<Level> levels;
  SdaiPrimitiveH scratch;
  SdaiEnum enumeration;
  const SdaiAbstractType* opening = type;  // the aggregate value read next, when not null
  while (failureFlag_ == 0) {
    if (opening != nullptr) {
      if (opening->Kind() != ZemSdaiTypeKind::Aggregate) {
        Fail(__LINE__, Message::kCorrupted);
        return;
      }
      SdaiBoolean isNull(false);
      SdaiString name;
      int count = 0;
      *this >> isNull >> name >> count;
      const SdaiAbstractType* element = FinalType(static_cast<const SdaiAggrType*>(opening)->Element_type());
      opening = nullptr;
      if (failureFlag_ != 0) return;
      if (!isNull.value() && count != 0) {
        const SdaiPrimitiveType kind = element != nullptr ? element->ValueTypeCode() : sdaiNO_VALUE;
        if (count < 0) {
          failureFlag_ = 1;
          Message::Raise(__LINE__, sdaiFN_NAVL, Message::kAggregateWrongType);
          return;
        }
        if (!ZemSdaiIsValueTypeCode(kind)) {
          failureFlag_ = 1;
          Message::Raise(__LINE__, sdaiVA_NSET, Message::kAggregatesOf, name.View());
          return;
        }
        // A count that the bytes left cannot hold is corruption, found before any member is read.
        if (count > ReadCursor().Remaining() / kSmallestValue[kind] || levels.size() >= kMaxAggregateNesting) {
          Fail(__LINE__, Message::kCorrupted);
          return;
        }
        levels.push_back({element, kind, count});
      }
    }
    if (levels.empty()) return;
    Level& level = levels.back();
    if (level.left == 0) {
      levels.pop_back();
      continue;
    }
    --level.left;
    if (level.kind == sdaiAGGR) {
      opening = level.element;
    } else {
      ReadQueriedValue(level.kind, enumeration, scratch);
    }
  }
}

SdaiPrimitiveH ZemSdaiRollArea::ReadOneAttr(int instanceName, SdaiAttr* attribute) {
  const SdaiPrimitiveH& noValue = ZemSdaiStaticGlobalData::TheNO_VALUE();
  if (!QueryReadable(Message::kCorruptedRollArea)) return noValue;
  readPosition_ = kHeaderSize;

  SdaiString savedName;
  *this >> savedName;
  if (failureFlag_ != 0) {
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kCorruptedRollArea);
    return noValue;
  }
  const SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(savedName.View());
  if (schema == nullptr) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::ReadAttrUnknownSchema(savedName.View()));
    return noValue;
  }
  int savedVersion = 1;
  if (header_->formatVersion >= 3) {
    // The release is not compared and the identifier not used; both are only passed over.
    int savedRelease = 0;
    SdaiBoolean hasUuid(false);
    *this >> savedVersion >> savedRelease >> hasUuid;
    if (hasUuid.value()) {
      SdaiBinary uuid;
      *this >> uuid;
    }
  }
  if (savedVersion != schema->Version()) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::ReadAttrVersionMismatch(savedName.View()));
    return noValue;
  }
  if (Nbr_Instances() == 0) return noValue;

  const std::int32_t entry = EntryNamed(instanceName);
  if (entry == 0) {
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kInstanceNotFound);
    return noValue;
  }
  const std::int32_t record = LoadNumber(EntryAt(buffer_, header_->areaSize, entry) + kEntryRecordAt, Reversed());
  SdaiString entityName;
  if (failureFlag_ == 0) {
    if (record < kHeaderSize) {
      Fail(__LINE__, Message::kCorrupted);
    } else {
      readPosition_ = record;
      *this >> entityName;
    }
  }
  SdaiEntity* entity = entityName.IsEmpty() ? nullptr : schema->EntityDefinition(entityName.View());
  if (entity == nullptr) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kCannotFindEntity, entityName.View());
    return noValue;
  }

  // The list is this read's own: the attribute-list cache of rolling and restoring is left empty.
  cachedPlan_ = nullptr;
  cachedEntity_ = nullptr;
  attributeList_ = nullptr;
  ZemListPtrSdaiAttr attributes;
  GetAttrList(entity, &attributes);

  SdaiPrimitiveH value;
  bool found = false;
  for (int position = 1; position <= attributes.Count(); ++position) {
    const SdaiAttr* current = attributes[position];
    SdaiBoolean present(false);
    *this >> present;
    if (failureFlag_ != 0) break;
    // The same attribute is written once per path to its entity, set in all or none: the first answers.
    if (!present.value()) {
      if (current == attribute) break;
      continue;
    }
    value.Clear();
    const SdaiPrimitiveType code = current->ValueTypeCode();
    switch (code) {
      case sdaiAGGR:
        // Passed over; it gives no value, so that a caller never receives that of another attribute.
        PassOverAggregate(FinalType(current->Domain()));
        break;
      case sdaiENUMERATION: {
        const SdaiAbstractType* type = FinalType(current->Domain());
        const std::unique_ptr<SdaiEnum> enumeration = ZemSdaiNewEnumOf(type);
        if (enumeration == nullptr) {
          Fail(__LINE__, Message::kCorrupted);
          break;
        }
        ReadQueriedValue(code, *enumeration, value);
        break;
      }
      case sdaiINTEGER:
      case sdaiREAL:
      case sdaiBOOLEAN:
      case sdaiLOGICAL:
      case sdaiSTRING:
      case sdaiBINARY:
      case sdaiINSTANCE: {
        SdaiEnum unused;
        ReadQueriedValue(code, unused, value);
        break;
      }
      default:
        // A select, whose value a query does not give, or a kind the roll area does not know: the bytes that
        // follow cannot be trusted to be read right.
        failureFlag_ = 1;
        Message::Raise(__LINE__, sdaiFN_NAVL, Message::kNotTreatedInReadOneAttr);
        break;
    }
    if (failureFlag_ != 0) break;
    if (current == attribute) {
      found = true;
      break;
    }
  }
  if (failureFlag_ != 0 || !found) return noValue;

  // A reference gives the name of the instance whose entry carries its key; a key that no entry carries stays.
  if (attribute->ValueTypeCode() == sdaiINSTANCE) {
    const auto key = static_cast<std::uint32_t>(static_cast<int>(value));
    const int count = Nbr_Instances();
    for (std::int32_t k = 1; k <= count; ++k) {
      const std::uint8_t* at = EntryAt(buffer_, header_->areaSize, k);
      if (LoadToken(at + kEntryKeyAt) == key) {
        value = static_cast<int>(LoadNumber(at + kEntryNameAt, Reversed()));
        break;
      }
    }
  }
  return value;
}
