// Rolling a model: registration of instances, the header part, one record per instance, and the entity reference,
// select and aggregate values.
//
//   header part   schema name (string), schema version, schema release (integers), true (Boolean), model UUID
//                 (binary of 16 bytes)
//   record        entity name (string), then per attribute of the entity's list: false (27) when unset, or true (28)
//                 and the value by the attribute's value type code
//   reference     34, the 4-byte key of the referenced instance (0: none)
//   select        the held value: 36 for nothing; a plain value as itself; 33, type name, enumeration value; 35,
//                 type name, nested select value. A select holding an aggregate cannot be rolled. With typed
//                 select values (format version 4), a plain value held through a defined type is 37, the type's
//                 name, then the plain value.
//   aggregate     null flag (Boolean), type name (always the empty string), member count (integer), then each member
//                 by the aggregate's element kind, a nested aggregate as an aggregate value
//
// Registered instances get the keys 1, 2, ... and the table entries in the same order; the entry of key k is entry
// k, whose key high half is 0.

#include <cassert>
#include <cstring>
#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollIndex.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"
#include "ZemSdaiRollSlots.h"

using namespace ZemSdaiRollFormat;
using ZemSdaiRollMessage::Raise;

namespace {

// What a record takes, about, in an everyday model: the entity name and a few values. Rather too much than too
// little: pages of the block that are never written cost nothing, while growing once more copies the data written
// so far and moves the table.
constexpr std::int64_t kExpectedRecordSize = 64;

static_assert(kMaxAggregateNesting == 64 && kMaxSelectNesting == 64, "the messages of too deep values name the bounds");

}  // namespace

// ---- registration

int ZemSdaiRollArea::PutInstance(SdaiAppInstance* const instance) {
  if (!Writable()) return 1;
  if (instance == nullptr) return 0;
  if (instanceIndex_ == nullptr) MakeInstanceIndex(instance);
  ZemSdaiRollInstanceKeys::Found found = instanceIndex_->Find(instance);
  if (found.registered) return 0;
  if (!RoomForEntry()) return 1;
  if (found.key == 0) {
    found.key = instanceIndex_->AddRegistered(instance);
  } else {
    instanceIndex_->Register(instance);
  }
  std::uint8_t* entry = buffer_ + header_->tableMark;
  StoreNumber(entry + kEntryKeyAt, static_cast<std::int32_t>(found.key));
  StoreNumber(entry + kEntryRecordAt, 0);
  StoreNumber(entry + kEntryKeyHighAt, 0);
  StoreNumber(entry + kEntryNameAt, static_cast<std::int32_t>(instance->InstanceName()));
  header_->tableMark -= kEntrySize;
  return 0;
}

// Sized for the instances of the model of the first instance met: a model is mostly rolled whole. A block of this
// object's own grows once, for their table entries and about as many bytes of records, rather than by half again
// and again, each time moving the table and copying the data.
void ZemSdaiRollArea::MakeInstanceIndex(const SdaiAppInstance* first) {
  instanceIndex_ = std::make_unique<ZemSdaiRollInstanceKeys>();
  const SdaiModel* model = first->Model();
  if (model == nullptr || !model->TestContents()) return;
  const std::size_t count = model->Contents()->InstanceTotal();
  instanceIndex_->Expect(count);
  const std::int64_t expected = static_cast<std::int64_t>(count) * (kEntrySize + kExpectedRecordSize);
  const std::int64_t free = static_cast<std::int64_t>(header_->tableMark) - header_->dataEnd - kReserve;
  if (growable_ != 0 && expected > free && expected < kLargestBlock / 2) MoreMoreMore(static_cast<int>(expected));
}

// A reference to an instance that is not registered, when auto-complementation is off, gets a key of its own that
// no entry carries: the record of that instance is missing, and a reader says so.
std::uint32_t ZemSdaiRollArea::KeyForReference(SdaiAppInstance* instance) {
  if (instance == nullptr) return 0;
  if (instanceIndex_ == nullptr) MakeInstanceIndex(instance);
  const ZemSdaiRollInstanceKeys::Found found = instanceIndex_->Find(instance);
  if (found.registered) return found.key;
  if (autoComplementation_ != 0) {
    if (PutInstance(instance) == 0) return instanceIndex_->Find(instance).key;
    // A caller's block without room for the entry: the reference would be lost, so the roll breaks as a write
    // without room does.
    if (header_->invalid == 0) OutOfRoom();
    return 0;
  }
  return found.key != 0 ? found.key : instanceIndex_->AddKey(instance);
}

// ---- the model

int ZemSdaiRollArea::SdaiToBytes(SdaiModel* model) {
  if (!Writable()) return 1;
  model_ = model;
  assert(model_);
  readPosition_ = kHeaderSize;
  header_->dataEnd = kHeaderSize;
  SdaiSchema* schema = model_ != nullptr ? model_->Underlying_schema() : nullptr;
  if (schema == nullptr || !schema->TestName()) {
    I_Broke_It();
    return 1;
  }
  const std::array<std::uint8_t, 16>& uuid = model_->Uuid();
  *this << schema->Name() << schema->Version() << schema->Release() << SdaiBoolean(true)
        << SdaiBinary(uuid.data(), static_cast<int>(uuid.size()));
  header_->savedInstanceCount = model_->TestContents() ? static_cast<std::int32_t>(model_->Contents()->GetInstanceCount()) : 0;

  // Entries registered while the walk goes on (by auto-complementation) are reached too: the bound is read anew.
  for (std::int64_t k = 1; static_cast<std::int64_t>(header_->areaSize) - kEntrySize * k > header_->tableMark; ++k) {
    std::uint8_t* entry = buffer_ + (header_->areaSize - kEntrySize * k);
    if (LoadNumber(entry + kEntryRecordAt, false) != 0) continue;
    SdaiAppInstance* app = instanceIndex_ != nullptr ? instanceIndex_->InstanceOfEntry(k) : nullptr;
    assert(app);
    if (app == nullptr) continue;
    StoreNumber(entry + kEntryRecordAt, header_->dataEnd);
    if (instanceIndex_ != nullptr) Prefetch(k);
    WriteRecord(app);
    if (header_->invalid != 0) break;
  }
  if (header_->invalid == 0) Tass();

  // The header copy goes into the block, in this host's byte order.
  const ZemSdaiRollHeader& header = *header_;
  std::memcpy(buffer_, header.magic.data(), header.magic.size());
  StoreNumber(buffer_ + kByteOrderAt, header.byteOrder);
  StoreNumber(buffer_ + kFormatVersionAt, header.formatVersion);
  StoreNumber(buffer_ + kAreaSizeAt, header.areaSize);
  StoreNumber(buffer_ + kSavedInstanceCountAt, header.savedInstanceCount);
  StoreNumber(buffer_ + kDataEndAt, header.dataEnd);
  StoreNumber(buffer_ + kTableMarkAt, header.tableMark);
  StoreNumber(buffer_ + kReservedAt, 0);
  StoreNumber(buffer_ + kInvalidAt, header.invalid);
  sealed_ = 1;
  instanceIndex_.reset();
  return header.invalid;
}

namespace {

// The value aggregate behind `aggregate`, or null for a collection of the runtime: only value aggregates have an
// aggregate type.
const ZemSdaiValueAggr* ValuesOf(const SdaiAggrInstance* aggregate) {
  if (aggregate->Domain() == nullptr) return nullptr;
  assert(dynamic_cast<const ZemSdaiValueAggr*>(aggregate) != nullptr);
  return static_cast<const ZemSdaiValueAggr*>(aggregate);
}

}  // namespace

// The records are written in table order, so what the next ones read is known: instances lie in the model's blocks,
// but their strings, selects and aggregates, and the members of aggregates, are on the heap, where each would cost
// a wait. They are asked for a few records ahead, in three steps: the instance, then the objects its slots point to,
// then the members of its aggregates.
void ZemSdaiRollArea::Prefetch(std::int64_t entry) {
  constexpr std::int64_t kAhead = 12;
  if (const SdaiAppInstance* far = instanceIndex_->InstanceOfEntry(entry + 3 * kAhead)) {
    __builtin_prefetch(far);
    __builtin_prefetch(reinterpret_cast<const char*>(far) + 64);
  }
  if (const SdaiAppInstance* near = instanceIndex_->InstanceOfEntry(entry + 2 * kAhead)) {
    const SdaiValueSlot* slots = near->Slots();
    for (int slot = 0, count = near->SlotCount(); slot < count; ++slot) {
      if (ZemSdaiSlot::OwnsPayload(slots[slot].code) && slots[slot].payload.pointer != nullptr) {
        __builtin_prefetch(slots[slot].payload.pointer);
      }
    }
  }
  if (const SdaiAppInstance* next = instanceIndex_->InstanceOfEntry(entry + kAhead)) {
    const SdaiValueSlot* slots = next->Slots();
    for (int slot = 0, count = next->SlotCount(); slot < count; ++slot) {
      if (slots[slot].code != sdaiAGGR || slots[slot].payload.pointer == nullptr) continue;
      if (const ZemSdaiValueAggr* values = ValuesOf(ZemSdaiRollSlots::Aggregate(slots[slot]))) {
        __builtin_prefetch(values->Members().data());
      }
    }
  }
}

void ZemSdaiRollArea::WriteRecord(SdaiAppInstance* instance) {
  SdaiEntity* entity = instance->GetEntity();
  if (entity == nullptr) return;
  const ZemSdaiRollPlan& plan = PlanFor(entity);
  *this << entity->Name();
  ++nestingDepth_;
  AttrToBytes(plan, instance);
  --nestingDepth_;
}

void ZemSdaiRollArea::AttrToBytes(const ZemSdaiRollPlan& plan, SdaiAppInstance* instance) {
  if (instance == nullptr) return;
  const SdaiValueSlot* slots = instance->Slots();
  for (const ZemSdaiRollPlanItem& item : plan.items) {
    if (item.slot < 0 || !slots[item.slot].IsSet()) {
      *this << SdaiBoolean(false);
      continue;
    }
    *this << SdaiBoolean(true);
    const SdaiValueSlot& slot = slots[item.slot];
    if (!ZemSdaiIsValueTypeCode(item.code) || slot.code != item.code) {
      Raise(__LINE__, sdaiFN_NAVL, ZemSdaiRollMessage::kAttributeType);
      header_->invalid = 1;
    } else if (item.code == sdaiAGGR) {
      *this << ZemSdaiRollSlots::Aggregate(slot);
    } else {
      WriteSlot(item.code, slot);
    }
    if (header_->invalid != 0) return;
  }
}

// ---- values held in slots

void ZemSdaiRollArea::WriteSlot(SdaiPrimitiveType code, const SdaiValueSlot& slot) {
  namespace Held = ZemSdaiRollSlots;
  const bool holds = slot.code == code;
  switch (code) {
    case sdaiINTEGER:
      *this << (holds ? Held::Integer(slot) : 0);
      break;
    case sdaiREAL:
      *this << (holds ? Held::Real(slot) : 0.0);
      break;
    case sdaiBOOLEAN:
      *this << SdaiBoolean(holds && Held::Boolean(slot));
      break;
    case sdaiLOGICAL:
      *this << (holds ? Held::Logical(slot) : SdaiLogical(SdaiLogical::Unknown));
      break;
    case sdaiSTRING:
      WriteText(holds ? Held::String(slot) : std::string_view());
      break;
    case sdaiBINARY:
      WriteBytes(holds ? Held::Binary(slot) : std::span<const std::uint8_t>());
      break;
    case sdaiENUMERATION:
      *this << SdaiEnum(nullptr, holds ? Held::EnumerationPosition(slot) : 0);
      break;
    case sdaiSELECT:
      if (holds) {
        *this << Held::Select(slot);
      } else {
        WriteTag(kEmptySelect);
      }
      break;
    case sdaiINSTANCE: {
      SdaiAppInstance* instance = holds ? Held::Instance(slot) : nullptr;
      *this << instance;
      break;
    }
    default:
      break;
  }
}

void ZemSdaiRollArea::WriteTag(std::uint8_t tag) {
  if (std::uint8_t* at = Reserve(1)) at[0] = tag;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(SdaiAppInstance* const& instance) {
  std::uint8_t* at = Reserve(1 + 4);
  if (at == nullptr) return *this;
  // Registering the instance may move the table, never the data.
  const std::ptrdiff_t offset = at - buffer_;
  const std::uint32_t key = KeyForReference(instance);
  if (header_->invalid != 0) return *this;
  at = buffer_ + offset;
  at[0] = kReference;
  StoreNumber(at + 1, static_cast<std::int32_t>(key));
  return *this;
}

// ---- selects

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiSelectH& value) {
  // A nested select is written after its marker and type name, without recursion.
  const SdaiSelectH* select = &value;
  for (int depth = 0;; ++depth) {
    const SdaiPrimitiveH& held = select->getValue();
    if (typedSelectValues_ != 0) WriteTypeOfPlainValue(*select);
    switch (held.UnderlyingTypeCode()) {
      case sdaiNO_VALUE:
        WriteTag(kEmptySelect);
        return *this;
      case sdaiINTEGER:
        return *this << static_cast<int>(held);
      case sdaiREAL:
        return *this << static_cast<double>(held);
      case sdaiBOOLEAN:
        return *this << static_cast<const SdaiBoolean&>(held);
      case sdaiLOGICAL:
        return *this << static_cast<const SdaiLogical&>(held);
      case sdaiSTRING:
        return *this << static_cast<const SdaiString&>(held);
      case sdaiBINARY:
        return *this << static_cast<const SdaiBinary&>(held);
      case sdaiENUMERATION:
        WriteTag(kEnumeration);
        return *this << select->UnderlyingTypeName() << static_cast<const SdaiEnum&>(held);
      case sdaiINSTANCE: {
        SdaiAppInstance* instance = held;
        return *this << instance;
      }
      case sdaiSELECT:
        if (depth + 1 >= kMaxSelectNesting) {
          I_Broke_It();
          Raise(__LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kSelectsTooDeep);
          return *this;
        }
        WriteTag(kNestedSelect);
        *this << select->UnderlyingTypeName();
        select = &static_cast<const SdaiSelectH&>(held);
        continue;
      case sdaiAGGR:
        I_Broke_It();
        Raise(__LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kSelectWithAggregate);
        return *this;
      default:
        I_Broke_It();
        Raise(__LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kInvalidSelectValue);
        return *this;
    }
  }
}

// The marker and type name that open a typed select value, for a select holding a plain value through a defined
// type; nothing for any other select, or a plain value whose type is not known.
void ZemSdaiRollArea::WriteTypeOfPlainValue(const SdaiSelectH& select) {
  const SdaiPrimitiveType code = select.getValue().UnderlyingTypeCode();
  if (code < sdaiINTEGER || code > sdaiBINARY) return;
  const SdaiString typeName = select.UnderlyingTypeName();
  if (typeName.IsEmpty()) return;
  WriteTag(kTypedValue);
  *this << typeName;
}

// ---- aggregates

bool ZemSdaiRollArea::WriteAggregateHead(SdaiAggrInstance* aggregate) {
  const bool isNull = aggregate == nullptr;
  const int count = isNull ? 0 : aggregate->GetMemberCount(0);
  // The null flag, the empty type name and the member count, in one reservation.
  if (std::uint8_t* at = Reserve(1 + 6 + 5)) {
    at[0] = isNull ? kTrue : kFalse;
    at[1] = kString;
    StoreNumber(at + 2, 1);
    at[6] = 0;
    at[7] = kInteger;
    StoreNumber(at + 8, count);
  }
  if (isNull) return false;
  if (!ZemSdaiIsValueTypeCode(aggregate->GetAggrElementsType())) {
    I_Broke_It();
    Raise(__LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kAggregatesOf);
    return false;
  }
  return header_->invalid == 0 && count > 0;
}

// Members of the fixed-size kinds are written in one reservation; the others one by one.
void ZemSdaiRollArea::WriteMembers(SdaiPrimitiveType kind, std::span<const SdaiValueSlot> members) {
  namespace Held = ZemSdaiRollSlots;
  const auto count = static_cast<std::int64_t>(members.size());
  switch (kind) {
    case sdaiINTEGER:
    case sdaiENUMERATION:
      if (std::uint8_t* at = Reserve(5 * count)) {
        const std::uint8_t tag = kind == sdaiINTEGER ? kInteger : kEnumeration;
        for (const SdaiValueSlot& member : members) {
          const bool holds = member.code == kind;
          at[0] = tag;
          StoreNumber(at + 1, !holds ? 0 : kind == sdaiINTEGER ? Held::Integer(member) : Held::EnumerationPosition(member));
          at += 5;
        }
      }
      return;
    case sdaiREAL:
      if (std::uint8_t* at = Reserve(9 * count)) {
        for (const SdaiValueSlot& member : members) {
          at[0] = kReal;
          StoreNumber(at + 1, member.code == sdaiREAL ? Held::Real(member) : 0.0);
          at += 9;
        }
      }
      return;
    case sdaiBOOLEAN:
      if (std::uint8_t* at = Reserve(count)) {
        for (const SdaiValueSlot& member : members) *at++ = member.code == sdaiBOOLEAN && Held::Boolean(member) ? kTrue : kFalse;
      }
      return;
    default:
      for (const SdaiValueSlot& member : members) {
        WriteSlot(kind, member);
        if (header_->invalid != 0) return;
      }
      return;
  }
}

// Nested aggregates are written on an explicit stack, as deep as the readers take them: every level on the stack
// holds members, and so does a nested aggregate that would open one more.
ZemSdaiRollArea& ZemSdaiRollArea::operator<<(SdaiAggrInstance* const& aggregate) {
  if (!WriteAggregateHead(aggregate)) return *this;
  const ZemSdaiValueAggr* values = ValuesOf(aggregate);
  if (values == nullptr) {
    WriteOtherMembers(aggregate, aggregate->GetAggrElementsType());
    return *this;
  }
  const SdaiPrimitiveType rootKind = values->GetAggrElementsType();
  if (rootKind != sdaiAGGR) {
    WriteMembers(rootKind, values->Members());
    return *this;
  }
  struct Level {
    const ZemSdaiValueAggr* aggregate;
    std::size_t next;
  };
  std::vector<Level> levels{{values, 0}};
  while (!levels.empty() && header_->invalid == 0) {
    Level& level = levels.back();
    const std::span<const SdaiValueSlot> members = level.aggregate->Members();
    if (level.next >= members.size()) {
      levels.pop_back();
      continue;
    }
    const SdaiValueSlot& member = members[level.next++];
    SdaiAggrInstance* nested = member.code == sdaiAGGR ? ZemSdaiRollSlots::Aggregate(member) : nullptr;
    if (!WriteAggregateHead(nested)) continue;
    if (levels.size() >= kMaxAggregateNesting) {
      I_Broke_It();
      Raise(__LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kAggregatesTooDeep);
      break;
    }
    const ZemSdaiValueAggr* nestedValues = ValuesOf(nested);
    const SdaiPrimitiveType kind = nested->GetAggrElementsType();
    if (nestedValues == nullptr) {
      WriteOtherMembers(nested, kind);
    } else if (kind != sdaiAGGR) {
      WriteMembers(kind, nestedValues->Members());
    } else {
      levels.push_back({nestedValues, 0});
    }
  }
  return *this;
}

// The members of an aggregate that keeps no value slots (a collection of the runtime), taken through its iterator.
// Such collections hold plain values only.
void ZemSdaiRollArea::WriteOtherMembers(SdaiAggrInstance* aggregate, SdaiPrimitiveType kind) {
  if (kind == sdaiAGGR) {
    I_Broke_It();
    Raise(__LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kAggregatesOf);
    return;
  }
  SdaiIterInstance iterator(aggregate, 0);
  iterator.Beginning();
  while (iterator.Next() && header_->invalid == 0) {
    SdaiValueSlot member;
    if (!ZemSdaiSlot::Assign(member, iterator.GetCurrentValue())) member = SdaiValueSlot{};
    WriteSlot(kind, member);
    ZemSdaiSlot::Clear(member);
  }
}
