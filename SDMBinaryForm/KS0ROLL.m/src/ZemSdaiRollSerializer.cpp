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
#include "ZemSdaiRollKept.h"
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

constexpr std::int64_t kReferenceSize = 1 + 4;
// An aggregate's null flag, empty type name and member count.
constexpr std::int64_t kAggregateHeadSize = 1 + 6 + 5;

// The bytes of one member of an aggregate whose members all take the same room (0 for the other kinds).
constexpr std::int64_t FixedMemberSize(SdaiPrimitiveType kind) {
  switch (kind) {
    case sdaiINTEGER:
    case sdaiENUMERATION:
      return ZemSdaiRollEncoding::kNumberSize;
    case sdaiREAL:
      return ZemSdaiRollEncoding::kRealSize;
    case sdaiBOOLEAN:
      return 1;
    default:
      return 0;
  }
}

// Asks for the cache line at `address`. A prefetch alone does not count as an effect for the compiler, which then
// takes a function that only reads ahead for one without effects and drops its calls; the empty volatile statement
// keeps them.
inline void ReadAhead(const void* address) {
  __builtin_prefetch(address);
  __asm__ volatile("");
}

}  // namespace

// ---- registration

inline void ZemSdaiRollArea::TakeEntry() { header_->tableMark -= kEntrySize; }

int ZemSdaiRollArea::PutInstance(SdaiAppInstance* const instance) {
  // Mostly an instance met for the first time, with room for its entry: registered inline.
  if (instance != nullptr && instanceIndex_ != nullptr && Writable()) {
    ZemSdaiRollHeader& header = *header_;
    if (header.tableMark - header.dataEnd >= kReserve + 1) {
      if (instanceIndex_->RegisterAtFreeName(instance) != 0) {
        TakeEntry();
        return 0;
      }
    }
  }
  return RegisterOther(instance);
}

// Out of line, so that the inline case keeps to a few registers.
[[gnu::noinline]] int ZemSdaiRollArea::RegisterOther(SdaiAppInstance* const instance) {
  if (!Writable()) return 1;
  if (instance == nullptr) return 0;
  if (instanceIndex_ == nullptr) MakeInstanceIndex(instance);
  ZemSdaiRollInstanceKeys::Found found = instanceIndex_->Find(instance);
  if (found.registered) return 0;
  if (header_->tableMark - header_->dataEnd < kReserve + 1 && !RoomForEntry()) return 1;
  if (found.key == 0) {
    found.key = instanceIndex_->AddRegistered(instance);
  } else {
    instanceIndex_->Register(instance);
  }
  TakeEntry();
  return 0;
}

// Sized for the instances of the model of the first instance met: a model is mostly rolled whole. A block of this
// object's own grows once, for their table entries and about as many bytes of records, rather than by half again
// and again, each time moving the table and copying the data.
//
// When the thread has sealed a roll area before, its instances are taken to be as large as those, with a little
// room on top: a thread mostly rolls the same models again, or alike, and its kept block, the last area's size, then
// grows by a few pages at its end (realloc keeps what the block's pages hold, and a large block is moved by its
// pages, not copied), instead of a new block being taken whose every page is a page fault when first written.
void ZemSdaiRollArea::MakeInstanceIndex(const SdaiAppInstance* first) {
  instanceIndex_ = ZemSdaiRollKept::TakeLookup();
  if (instanceIndex_ == nullptr) instanceIndex_ = std::make_unique<ZemSdaiRollInstanceKeys>();
  const SdaiModel* model = first->Model();
  if (model == nullptr || !model->TestContents()) return;
  const std::size_t count = model->Contents()->InstanceTotal();
  instanceIndex_->Expect(count, model->Contents()->GetInstanceCount());
  if (growable_ == 0) return;
  const std::int64_t last = ZemSdaiRollKept::ExpectedAreaSize(static_cast<std::int64_t>(count));
  if (last > 0) {
    const std::int64_t room = last + last / 1024 + kReserve + 4096;
    const std::int64_t target = (room + header_->dataEnd - kHeaderSize + 3) / 4 * 4;
    // Nothing is written beyond the header part yet, mostly: a kept block larger than the first one is grown where
    // it lies, a first block taken anew.
    if (target > header_->areaSize && target < kLargestBlock / 2) {
      GrowTo(target, capacity_ <= static_cast<std::size_t>(kInitialSize));
    }
    return;
  }
  const std::int64_t expected = static_cast<std::int64_t>(count) * (kEntrySize + kExpectedRecordSize);
  const std::int64_t free = static_cast<std::int64_t>(header_->tableMark) - header_->dataEnd - kReserve;
  // When the index is made, all that was written lies below the data end: only the data and the table move.
  if (expected > free && expected < kLargestBlock / 2) Grow(static_cast<int>(expected), true);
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
  UsePlansOf(schema);
  const std::array<std::uint8_t, 16>& uuid = model_->Uuid();
  *this << schema->Name() << schema->Version() << schema->Release() << SdaiBoolean(true)
        << SdaiBinary(uuid.data(), static_cast<int>(uuid.size()));
  header_->savedInstanceCount = model_->TestContents() ? static_cast<std::int32_t>(model_->Contents()->GetInstanceCount()) : 0;

  WriteRecords();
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
  if (header.invalid == 0) ZemSdaiRollKept::NoteSealed(header.areaSize, Nbr_Instances());
  ZemSdaiRollKept::KeepLookup(std::move(instanceIndex_));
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

// The records are written in table order, so what the next ones read is known. In a model too large for the caches
// the instances themselves lie in the model's blocks, mostly read in order, and come ahead by themselves; their
// strings, selects and aggregates lie in the model's arena (or on the heap), each a wait of its own when its record
// is written. They are asked for while the records before them are written: what the slots of the instance of an
// entry far ahead point to, with the line after an aggregate, where its member slots mostly lie. The instances that
// references lead to are not asked for: finding them takes the members of the aggregates that hold them, which would
// have to be read early, a wait each, and they mostly lie near the instances that the records before referred to.
// In a smaller model all of it is mostly at hand, and asking costs more than it saves.
void ZemSdaiRollArea::Prefetch(std::int64_t entry) {
  constexpr std::int64_t kFar = 24;
  const SdaiAppInstance* far = instanceIndex_->InstanceOfEntry(entry + kFar);
  if (far == nullptr) return;
  const SdaiValueSlot* slots = far->Slots();
  for (int slot = 0, count = far->SlotCount(); slot < count; ++slot) {
    const char* payload = static_cast<const char*>(slots[slot].payload.pointer);
    // A short string or binary lies in the slot itself.
    if (!ZemSdaiSlot::OwnsPayload(slots[slot].code) || (slots[slot].flags & ZemSdaiSlot::kInSlot) != 0 ||
        payload == nullptr) {
      continue;
    }
    ReadAhead(payload);
    if (slots[slot].code == sdaiAGGR) ReadAhead(payload + 64);
  }
}

// ---- records
//
// One set of encoders writes a record to either of two sinks. The direct sink writes from the data end up to the
// reserve below the table, testing each value against that limit held with it; a record that meets the limit, or
// holds a value that cannot be rolled, is given up and written again through the checked sink, which takes room
// value by value as every other write does, grows the block as needed and raises what cannot be rolled.

// Writes values at the places its room taker gives (null when there is none).
template <class Taker>
class ZemSdaiRollArea::ByteSink {
 public:
  void Tag(std::uint8_t tag) {
    if (std::uint8_t* at = Take(1)) at[0] = tag;
  }
  void Integer(std::int32_t value) {
    if (std::uint8_t* at = Take(ZemSdaiRollEncoding::kNumberSize)) ZemSdaiRollEncoding::StoreInteger(at, value);
  }
  void Enumeration(std::int32_t position) {
    if (std::uint8_t* at = Take(ZemSdaiRollEncoding::kNumberSize)) ZemSdaiRollEncoding::StoreEnumeration(at, position);
  }
  void Real(double value) {
    if (std::uint8_t* at = Take(ZemSdaiRollEncoding::kRealSize)) ZemSdaiRollEncoding::StoreReal(at, value);
  }
  void Text(std::string_view text) {
    if (std::uint8_t* at = Take(ZemSdaiRollEncoding::TextSize(text))) ZemSdaiRollEncoding::StoreText(at, text);
  }
  void Bytes(std::span<const std::uint8_t> bytes) {
    if (std::uint8_t* at = Take(ZemSdaiRollEncoding::BytesSize(bytes))) ZemSdaiRollEncoding::StoreBytes(at, bytes);
  }
  // The null flag, the empty type name and the member count.
  void AggregateHead(bool isNull, int count) {
    if (std::uint8_t* at = Take(kAggregateHeadSize)) {
      at[0] = isNull ? kTrue : kFalse;
      at[1] = kString;
      StoreNumber(at + 2, 1);
      at[6] = 0;
      ZemSdaiRollEncoding::StoreInteger(at + 7, count);
    }
  }
  // Members of a fixed-size kind (integer, enumeration, real, Boolean), in one piece; a member that holds no value of
  // the kind gives the kind's empty value.
  void FixedMembers(SdaiPrimitiveType kind, const ZemSdaiMembers& all) {
    namespace Held = ZemSdaiRollSlots;
    std::uint8_t* at = Take(FixedMemberSize(kind) * static_cast<std::int64_t>(all.size()));
    if (at == nullptr) return;
    // Member words are all of their kind.
    if (all.WordKind() == kind && kind == sdaiREAL) {
      for (const ZemSdaiMemberWord& member : all.Words()) {
        ZemSdaiRollEncoding::StoreReal(at, member.real);
        at += ZemSdaiRollEncoding::kRealSize;
      }
      return;
    }
    if (all.WordKind() == kind && kind == sdaiINTEGER) {
      for (const ZemSdaiMemberWord& member : all.Words()) {
        ZemSdaiRollEncoding::StoreInteger(at, static_cast<int>(member.integer));
        at += ZemSdaiRollEncoding::kNumberSize;
      }
      return;
    }
    const std::span<const SdaiValueSlot> members = all.Slots();
    switch (kind) {
      case sdaiINTEGER:
        for (const SdaiValueSlot& member : members) {
          ZemSdaiRollEncoding::StoreInteger(at, member.code == sdaiINTEGER ? Held::Integer(member) : 0);
          at += ZemSdaiRollEncoding::kNumberSize;
        }
        return;
      case sdaiENUMERATION:
        for (const SdaiValueSlot& member : members) {
          ZemSdaiRollEncoding::StoreEnumeration(at, member.code == sdaiENUMERATION ? Held::EnumerationPosition(member) : 0);
          at += ZemSdaiRollEncoding::kNumberSize;
        }
        return;
      case sdaiREAL:
        for (const SdaiValueSlot& member : members) {
          ZemSdaiRollEncoding::StoreReal(at, member.code == sdaiREAL ? Held::Real(member) : 0.0);
          at += ZemSdaiRollEncoding::kRealSize;
        }
        return;
      default:
        for (const SdaiValueSlot& member : members) *at++ = member.code == sdaiBOOLEAN && Held::Boolean(member) ? kTrue : kFalse;
        return;
    }
  }
  // The entity name that opens a record.
  void RecordName(const ZemSdaiRollPlan& plan) {
    if (std::uint8_t* at = Take(static_cast<std::int64_t>(plan.nameValueSize))) {
      std::memcpy(at, plan.nameValue.data(), plan.nameValueSize);
    }
  }
  bool Typed() const { return area_.typedSelectValues_ != 0; }

 protected:
  explicit ByteSink(ZemSdaiRollArea& area) : area_(area) {}
  std::uint8_t* Take(std::int64_t count) { return static_cast<Taker*>(this)->TakeRoom(count); }
  ZemSdaiRollArea& area_;
};

class ZemSdaiRollArea::CheckedSink : public ByteSink<CheckedSink> {
 public:
  explicit CheckedSink(ZemSdaiRollArea& area) : ByteSink(area) {}
  std::uint8_t* TakeRoom(std::int64_t count) { return area_.Reserve(count); }
  void Reference(SdaiAppInstance* instance) {
    std::uint8_t* at = Take(kReferenceSize);
    if (at == nullptr) return;
    // Registering the instance may move the table, and with it a block that had to grow: never the data.
    const std::ptrdiff_t offset = at - area_.buffer_;
    const std::uint32_t key = area_.KeyForReference(instance);
    if (area_.header_->invalid != 0) return;
    at = area_.buffer_ + offset;
    at[0] = kReference;
    StoreNumber(at + 1, static_cast<std::int32_t>(key));
  }
  // Raises why the value cannot be rolled and breaks the roll area; false, so that encoding stops.
  bool Refuse(bool rollFailed, int line, SdaiErrorId id, std::string_view message) {
    if (rollFailed) area_.I_Broke_It();
    Raise(line, id, message);
    area_.header_->invalid = 1;
    return false;
  }
  bool Failed() const { return area_.header_->invalid != 0; }
};

class ZemSdaiRollArea::DirectSink : public ByteSink<DirectSink> {
 public:
  explicit DirectSink(ZemSdaiRollArea& area) : ByteSink(area) { Resume(); }
  // Writes on from the data end, after a record written through the checked sink.
  void Resume() {
    at_ = area_.buffer_ + area_.header_->dataEnd;
    limit_ = Limit();
    stopped_ = false;
  }
  // Where the next record begins.
  std::int32_t Offset() const { return static_cast<std::int32_t>(at_ - area_.buffer_); }

  std::uint8_t* TakeRoom(std::int64_t count) {
    if (count > limit_ - at_) {
      stopped_ = true;
      limit_ = at_;
      return nullptr;
    }
    std::uint8_t* at = at_;
    // A place in the block, never null (which spares the compiler a false alarm about writes through null).
    if (at == nullptr) __builtin_unreachable();
    at_ += count;
    return at;
  }
  // Writes the reference to `instance` at `at` when it needs nothing more: no instance, or one registered already,
  // whose key, found inline, is all there is to it (mostly the case). False, with nothing written, otherwise.
  bool KnownReference(std::uint8_t* at, SdaiAppInstance* instance) {
    const ZemSdaiRollInstanceKeys::Found found =
        instance != nullptr ? area_.instanceIndex_->Find(instance) : ZemSdaiRollInstanceKeys::Found{};
    if (!found.registered && instance != nullptr) return false;
    at[0] = kReference;
    StoreNumber(at + 1, static_cast<std::int32_t>(found.key));
    return true;
  }
  void Reference(SdaiAppInstance* instance) {
    std::uint8_t* at = Take(kReferenceSize);
    if (at == nullptr) return;
    if (KnownReference(at, instance)) return;
    const std::ptrdiff_t offset = at - area_.buffer_;
    const std::ptrdiff_t end = at_ - area_.buffer_;
    const std::uint32_t key = area_.KeyForReference(instance);
    if (area_.autoComplementation_ != 0) {
      // Registering added a table entry: the limit comes down with the table, and the places are taken anew from
      // where the block lies now.
      at = area_.buffer_ + offset;
      at_ = area_.buffer_ + end;
      limit_ = Limit();
      if (area_.header_->invalid != 0) {
        stopped_ = true;
        return;
      }
    }
    at[0] = kReference;
    StoreNumber(at + 1, static_cast<std::int32_t>(key));
  }
  bool Refuse(bool, int, SdaiErrorId, std::string_view) { return Stop(); }
  bool Failed() const { return stopped_; }
  // The whole record of `instance`. Room for the name and the fixed part of every attribute record is tested once
  // (the plan's bound); a string, a binary or the members of an aggregate test what they add, together with that
  // bound, so that what follows always fits. Selects and the aggregates other than a plain list of numbers or
  // references go through the encoders. False when the record is given up. Record and Aggregate are made part of
  // the walk of the records: a call for each record and each aggregate, with the registers saved and the sink's
  // places loaded again, cost about a tenth of rolling a model.
  [[gnu::always_inline]] inline bool Record(const ZemSdaiRollPlan& plan, const SdaiAppInstance* instance);

 private:
  // Every write keeps the reserve free between the data and the table.
  std::uint8_t* Limit() const { return area_.buffer_ + (static_cast<std::int64_t>(area_.header_->tableMark) - kReserve); }
  bool Stop() {
    stopped_ = true;
    return false;
  }
  // Whether `count` more bytes fit at `at` with the record's bound on top.
  bool Fits(const std::uint8_t* at, std::int64_t count, std::int64_t bound) const { return count + bound <= limit_ - at; }
  [[gnu::always_inline]] inline bool Aggregate(SdaiAggrInstance* aggregate, std::uint8_t*& at, std::int64_t bound);
  // A value written through the encoders from `at`, after which `ahead` more bytes must still fit with the bound;
  // `at` is then where the encoders stopped.
  template <class Encode>
  bool Through(std::uint8_t*& at, std::int64_t bound, std::int64_t ahead, Encode encode) {
    at_ = at;
    if (!encode() || stopped_) return Stop();
    at = at_;
    return Fits(at, ahead, bound) || Stop();
  }
  // A reference to an instance that is not registered: registration may move the block and the limit.
  bool OtherReference(SdaiAppInstance* target, std::uint8_t*& at, std::int64_t bound, std::int64_t ahead) {
    return Through(at, bound, ahead, [&] {
      Reference(target);
      return true;
    });
  }

  std::uint8_t* at_ = nullptr;
  std::uint8_t* limit_ = nullptr;
  bool stopped_ = false;
};

inline bool ZemSdaiRollArea::DirectSink::Record(const ZemSdaiRollPlan& plan, const SdaiAppInstance* instance) {
  namespace Held = ZemSdaiRollSlots;
  namespace Encoding = ZemSdaiRollEncoding;
  const std::int64_t bound = plan.recordBound;
  std::uint8_t* at = at_;
  if (!Fits(at, 0, bound)) return Stop();
  // The entity name in whole blocks of 16 bytes: what they write past the name lies within the bound, and the
  // values that follow, or compaction, write over it.
  const char* name = plan.nameValue.data();
  std::memcpy(at, name, 32);
  for (std::size_t copied = 32; copied < plan.nameValueSize; copied += 16) std::memcpy(at + copied, name + copied, 16);
  at += plan.nameValueSize;
  const SdaiValueSlot* slots = instance->Slots();
  for (const ZemSdaiRollPlanItem& item : plan.items) {
    if (item.slot < 0 || !slots[item.slot].IsSet()) {
      *at++ = kFalse;
      continue;
    }
    const SdaiValueSlot& slot = slots[item.slot];
    // A value of another kind than the attribute's is refused by the checked encoders.
    if (slot.code != item.code) return Stop();
    *at++ = kTrue;
    switch (item.code) {
      case sdaiINTEGER:
        Encoding::StoreInteger(at, Held::Integer(slot));
        at += Encoding::kNumberSize;
        break;
      case sdaiREAL:
        Encoding::StoreReal(at, Held::Real(slot));
        at += Encoding::kRealSize;
        break;
      case sdaiBOOLEAN:
        *at++ = Held::Boolean(slot) ? kTrue : kFalse;
        break;
      case sdaiLOGICAL:
        *at++ = Encoding::LogicalTag(Held::Logical(slot));
        break;
      case sdaiENUMERATION:
        Encoding::StoreEnumeration(at, Held::EnumerationPosition(slot));
        at += Encoding::kNumberSize;
        break;
      case sdaiSTRING: {
        const std::string_view text = Held::String(slot);
        const std::int64_t size = Encoding::TextSize(text);
        if (!Fits(at, size, bound)) return Stop();
        Encoding::StoreText(at, text);
        at += size;
        break;
      }
      case sdaiBINARY: {
        const std::span<const std::uint8_t> bytes = Held::Binary(slot);
        const std::int64_t size = Encoding::BytesSize(bytes);
        if (!Fits(at, size, bound)) return Stop();
        Encoding::StoreBytes(at, bytes);
        at += size;
        break;
      }
      case sdaiINSTANCE: {
        SdaiAppInstance* target = Held::Instance(slot);
        if (KnownReference(at, target)) {
          at += kReferenceSize;
          break;
        }
        if (!OtherReference(target, at, bound, 0)) return false;
        break;
      }
      case sdaiSELECT:
        if (!Through(at, bound, 0, [&] { return area_.EncodeSelect(*this, slot); })) return false;
        break;
      case sdaiAGGR:
        if (!Aggregate(Held::Aggregate(slot), at, bound)) return false;
        break;
      default:
        return Stop();
    }
  }
  at_ = at;
  return true;
}

// An aggregate of numbers, enumerations, Booleans or references in one piece; the others through the encoders.
inline bool ZemSdaiRollArea::DirectSink::Aggregate(SdaiAggrInstance* aggregate, std::uint8_t*& at, std::int64_t bound) {
  namespace Held = ZemSdaiRollSlots;
  // A slot owns value aggregates only (a collection is never adopted): the type is read in place, without a call.
  assert(aggregate == nullptr || dynamic_cast<const ZemSdaiValueAggr*>(aggregate) != nullptr);
  const auto* values = static_cast<const ZemSdaiValueAggr*>(aggregate);
  const SdaiAggrType* type = values != nullptr ? values->ZemSdaiValueAggr::Domain() : nullptr;
  if (type == nullptr) {
    return Through(at, bound, 0, [&] { return area_.EncodeAggregate(*this, aggregate); });
  }
  const SdaiPrimitiveType kind = type->ElementValueTypeCode();
  const std::int64_t memberSize = kind == sdaiINSTANCE ? kReferenceSize : FixedMemberSize(kind);
  if (memberSize == 0) return Through(at, bound, 0, [&] { return area_.EncodeAggregate(*this, aggregate); });
  const ZemSdaiMembers members = values->Members();
  const auto count = static_cast<std::int64_t>(members.size());
  if (!Fits(at, kAggregateHeadSize + memberSize * count, bound)) return Stop();
  at[0] = kFalse;
  at[1] = kString;
  StoreNumber(at + 2, 1);
  at[6] = 0;
  ZemSdaiRollEncoding::StoreInteger(at + 7, static_cast<std::int32_t>(count));
  at += kAggregateHeadSize;
  // Reals kept as member words, the most common aggregate (coordinates, directions, matrices): the room was tested.
  if (kind == sdaiREAL && members.WordKind() == sdaiREAL) {
    for (const ZemSdaiMemberWord& member : members.Words()) {
      ZemSdaiRollEncoding::StoreReal(at, member.real);
      at += ZemSdaiRollEncoding::kRealSize;
    }
    return true;
  }
  if (kind != sdaiINSTANCE) {
    at_ = at;
    FixedMembers(kind, members);
    at = at_;
    return true;
  }
  const std::span<const ZemSdaiMemberWord> words = members.Words();
  const std::span<const SdaiValueSlot> slots = members.Slots();
  for (std::int64_t member = 0; member < count; ++member) {
    SdaiAppInstance* target = nullptr;
    if (!words.empty()) {
      target = words[static_cast<std::size_t>(member)].instance;
    } else if (const SdaiValueSlot& slot = slots[static_cast<std::size_t>(member)]; slot.code == sdaiINSTANCE) {
      target = Held::Instance(slot);
    }
    if (KnownReference(at, target)) {
      at += kReferenceSize;
      continue;
    }
    if (!OtherReference(target, at, bound, kReferenceSize * (count - 1 - member))) return false;
  }
  return true;
}

// Every registered instance gets its table entry (key, record offset, 0, name) and its record, in table order,
// entries registered during the walk (by auto-complementation) too: the bound is read anew. The entry is written
// whole here, once, rather than at registration and again for the offset. The direct sink writes the records one
// after the other; the data end stays at the start of the record being written, where a record given up is written
// again through the checked sink.
void ZemSdaiRollArea::WriteRecords() {
  // A header part that did not fit broke the roll area before the first record.
  if (!Writable() || instanceIndex_ == nullptr) return;
  // Models of this many instances and more (with their lookup and roll area some tens of MiB) are taken for too
  // large for the caches.
  constexpr std::size_t kLargeModel = 131072;
  ZemSdaiRollInstanceKeys& keys = *instanceIndex_;
  const bool large = keys.EntryCount() >= kLargeModel;
  // The header and the lookup stay where they are while the block may move and the table grow; the block is the
  // roll area's own and unsealed throughout, so that only the invalid flag tells whether writing goes on.
  ZemSdaiRollHeader& header = *header_;
  DirectSink direct(*this);
  for (std::int64_t k = 1; static_cast<std::int64_t>(header.areaSize) - kEntrySize * k > header.tableMark; ++k) {
    std::uint8_t* entry = buffer_ + (header.areaSize - kEntrySize * k);
    SdaiAppInstance* app = keys.InstanceOfEntry(k);
    assert(app);
    if (app == nullptr) continue;
    const std::int32_t start = direct.Offset();
    header.dataEnd = start;
    StoreNumber(entry + kEntryKeyAt, static_cast<std::int32_t>(keys.KeyOfEntry(k)));
    StoreNumber(entry + kEntryRecordAt, start);
    StoreNumber(entry + kEntryKeyHighAt, 0);
    StoreNumber(entry + kEntryNameAt, static_cast<std::int32_t>(app->InstanceName()));
    if (large) Prefetch(k);
    SdaiEntity* entity = app->GetEntity();
    if (entity == nullptr) continue;
    const ZemSdaiRollPlan& plan = PlanFor(entity);
    if (direct.Record(plan, app)) continue;
    header.dataEnd = start;
    if (header.invalid != 0) return;  // broken while the record was written (a reference that found no room)
    CheckedSink checked(*this);
    EncodeRecord(checked, plan, app);
    if (header.invalid != 0) return;
    direct.Resume();
  }
  header.dataEnd = direct.Offset();
}

void ZemSdaiRollArea::AttrToBytes(const ZemSdaiRollPlan& plan, SdaiAppInstance* instance) {
  if (instance == nullptr) return;
  CheckedSink checked(*this);
  EncodeAttributes(checked, plan, instance);
}

template <class Sink>
bool ZemSdaiRollArea::EncodeRecord(Sink& sink, const ZemSdaiRollPlan& plan, const SdaiAppInstance* instance) {
  sink.RecordName(plan);
  return !sink.Failed() && EncodeAttributes(sink, plan, instance);
}

template <class Sink>
bool ZemSdaiRollArea::EncodeAttributes(Sink& sink, const ZemSdaiRollPlan& plan, const SdaiAppInstance* instance) {
  const SdaiValueSlot* slots = instance->Slots();
  for (const ZemSdaiRollPlanItem& item : plan.items) {
    if (item.slot < 0 || !slots[item.slot].IsSet()) {
      sink.Tag(kFalse);
      continue;
    }
    sink.Tag(kTrue);
    const SdaiValueSlot& slot = slots[item.slot];
    if (!ZemSdaiIsValueTypeCode(item.code) || slot.code != item.code) {
      return sink.Refuse(false, __LINE__, sdaiFN_NAVL, ZemSdaiRollMessage::kAttributeType);
    }
    if (!EncodeSlot(sink, item.code, slot) || sink.Failed()) return false;
  }
  return !sink.Failed();
}

// ---- values held in slots

// The value a slot holds as a value of kind `code` (1 to 10); a slot that holds no value of that kind gives the
// kind's empty value, as a value handle converts.
template <class Sink>
bool ZemSdaiRollArea::EncodeSlot(Sink& sink, SdaiPrimitiveType code, const SdaiValueSlot& slot) {
  namespace Held = ZemSdaiRollSlots;
  const bool holds = slot.code == code;
  switch (code) {
    case sdaiINTEGER:
      sink.Integer(holds ? Held::Integer(slot) : 0);
      return true;
    case sdaiREAL:
      sink.Real(holds ? Held::Real(slot) : 0.0);
      return true;
    case sdaiBOOLEAN:
      sink.Tag(holds && Held::Boolean(slot) ? kTrue : kFalse);
      return true;
    case sdaiLOGICAL:
      sink.Tag(ZemSdaiRollEncoding::LogicalTag(holds ? Held::Logical(slot) : SdaiLogical(SdaiLogical::Unknown)));
      return true;
    case sdaiSTRING:
      sink.Text(holds ? Held::String(slot) : std::string_view());
      return true;
    case sdaiBINARY:
      sink.Bytes(holds ? Held::Binary(slot) : std::span<const std::uint8_t>());
      return true;
    case sdaiENUMERATION:
      sink.Enumeration(holds ? Held::EnumerationPosition(slot) : 0);
      return true;
    case sdaiSELECT:
      if (!holds) {
        sink.Tag(kEmptySelect);
        return true;
      }
      return EncodeSelect(sink, slot);
    case sdaiINSTANCE:
      sink.Reference(holds ? Held::Instance(slot) : nullptr);
      return true;
    case sdaiAGGR:
      return EncodeAggregate(sink, holds ? Held::Aggregate(slot) : nullptr);
    default:
      return true;
  }
}

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(SdaiAppInstance* const& instance) {
  CheckedSink checked(*this);
  checked.Reference(instance);
  return *this;
}

// ---- selects

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiSelectH& value) {
  // Written from its stored form, as a select that a model holds.
  SdaiValueSlot stored;
  ZemSdaiSlot::Assign(stored, SdaiPrimitiveH(value));
  CheckedSink checked(*this);
  EncodeSelect(checked, stored);
  ZemSdaiSlot::Clear(stored);
  return *this;
}

// The value held by the stored select of `value` (a slot of code 8): a nested select is written after its marker
// and type name, without recursion.
template <class Sink>
bool ZemSdaiRollArea::EncodeSelect(Sink& sink, const SdaiValueSlot& value) {
  namespace Held = ZemSdaiRollSlots;
  const SdaiValueSlot* select = &value;
  for (int depth = 0;; ++depth) {
    const SdaiValueSlot& held = ZemSdaiSlot::StoredSelect(*select).value;
    const int code = held.code;
    // A select holding a plain value through a defined type, with typed select values: the marker and type name.
    if (sink.Typed() && code >= sdaiINTEGER && code <= sdaiBINARY) {
      const std::string_view typeName = ZemSdaiSlot::SelectTypeName(*select);
      if (!typeName.empty()) {
        sink.Tag(kTypedValue);
        sink.Text(typeName);
      }
    }
    switch (code) {
      case 0:  // holds nothing
        sink.Tag(kEmptySelect);
        return true;
      case sdaiINTEGER:
        sink.Integer(Held::Integer(held));
        return true;
      case sdaiREAL:
        sink.Real(Held::Real(held));
        return true;
      case sdaiBOOLEAN:
        sink.Tag(Held::Boolean(held) ? kTrue : kFalse);
        return true;
      case sdaiLOGICAL:
        sink.Tag(ZemSdaiRollEncoding::LogicalTag(Held::Logical(held)));
        return true;
      case sdaiSTRING:
        sink.Text(Held::String(held));
        return true;
      case sdaiBINARY:
        sink.Bytes(Held::Binary(held));
        return true;
      case sdaiENUMERATION:
        sink.Tag(kEnumeration);
        sink.Text(ZemSdaiSlot::SelectTypeName(*select));
        sink.Enumeration(Held::EnumerationPosition(held));
        return true;
      case sdaiINSTANCE:
        sink.Reference(Held::Instance(held));
        return true;
      case sdaiSELECT:
        if (depth + 1 >= kMaxSelectNesting) {
          return sink.Refuse(true, __LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kSelectsTooDeep);
        }
        sink.Tag(kNestedSelect);
        sink.Text(ZemSdaiSlot::SelectTypeName(*select));
        select = &held;
        continue;
      case sdaiAGGR:
        return sink.Refuse(true, __LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kSelectWithAggregate);
      default:
        return sink.Refuse(true, __LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kInvalidSelectValue);
    }
  }
}

// ---- aggregates

// The head of an aggregate value, and the element kind through `kind`; true when its members follow.
template <class Sink>
bool ZemSdaiRollArea::EncodeAggregateHead(Sink& sink, SdaiAggrInstance* aggregate, SdaiPrimitiveType& kind,
                                          bool& refused) {
  const bool isNull = aggregate == nullptr;
  const int count = isNull ? 0 : aggregate->GetMemberCount(0);
  sink.AggregateHead(isNull, count);
  if (isNull) return false;
  kind = aggregate->GetAggrElementsType();
  if (!ZemSdaiIsValueTypeCode(kind)) {
    refused = true;
    return sink.Refuse(true, __LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kAggregatesOf);
  }
  return !sink.Failed() && count > 0;
}

template <class Sink>
bool ZemSdaiRollArea::EncodeMembers(Sink& sink, SdaiPrimitiveType kind, const ZemSdaiMembers& members) {
  if (FixedMemberSize(kind) != 0) {
    sink.FixedMembers(kind, members);
    return !sink.Failed();
  }
  if (kind == sdaiINSTANCE) {
    if (members.WordKind() == sdaiINSTANCE) {
      for (const ZemSdaiMemberWord& member : members.Words()) {
        sink.Reference(member.instance);
        if (sink.Failed()) return false;
      }
      return true;
    }
    for (const SdaiValueSlot& member : members) {
      sink.Reference(member.code == sdaiINSTANCE ? ZemSdaiRollSlots::Instance(member) : nullptr);
      if (sink.Failed()) return false;
    }
    return true;
  }
  for (const SdaiValueSlot& member : members) {
    if (!EncodeSlot(sink, kind, member) || sink.Failed()) return false;
  }
  return true;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(SdaiAggrInstance* const& aggregate) {
  CheckedSink checked(*this);
  EncodeAggregate(checked, aggregate);
  return *this;
}

// Nested aggregates are written on an explicit stack, as deep as the readers take them: every level on the stack
// holds members, and so does a nested aggregate that would open one more.
template <class Sink>
bool ZemSdaiRollArea::EncodeAggregate(Sink& sink, SdaiAggrInstance* aggregate) {
  SdaiPrimitiveType rootKind = sdaiNO_VALUE;
  bool refused = false;
  if (!EncodeAggregateHead(sink, aggregate, rootKind, refused)) return !refused && !sink.Failed();
  const ZemSdaiValueAggr* values = ValuesOf(aggregate);
  if (values == nullptr) return EncodeOtherMembers(sink, aggregate, rootKind);
  if (rootKind != sdaiAGGR) return EncodeMembers(sink, rootKind, values->Members());
  struct Level {
    const ZemSdaiValueAggr* aggregate;
    std::size_t next;
  };
  std::vector<Level> levels{{values, 0}};
  while (!levels.empty()) {
    Level& level = levels.back();
    const ZemSdaiMembers members = level.aggregate->Members();
    if (level.next >= members.size()) {
      levels.pop_back();
      continue;
    }
    const SdaiValueSlot member = members[level.next++];
    SdaiAggrInstance* nested = member.code == sdaiAGGR ? ZemSdaiRollSlots::Aggregate(member) : nullptr;
    SdaiPrimitiveType kind = sdaiNO_VALUE;
    if (!EncodeAggregateHead(sink, nested, kind, refused)) {
      if (refused || sink.Failed()) return false;
      continue;
    }
    if (levels.size() >= kMaxAggregateNesting) {
      return sink.Refuse(true, __LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kAggregatesTooDeep);
    }
    const ZemSdaiValueAggr* nestedValues = ValuesOf(nested);
    if (nestedValues == nullptr) {
      if (!EncodeOtherMembers(sink, nested, kind)) return false;
    } else if (kind != sdaiAGGR) {
      if (!EncodeMembers(sink, kind, nestedValues->Members())) return false;
    } else {
      levels.push_back({nestedValues, 0});
    }
  }
  return !sink.Failed();
}

// The members of an aggregate that keeps no value slots (a collection of the runtime), taken through its iterator.
// Such collections hold plain values only.
template <class Sink>
bool ZemSdaiRollArea::EncodeOtherMembers(Sink& sink, SdaiAggrInstance* aggregate, SdaiPrimitiveType kind) {
  if (kind == sdaiAGGR) return sink.Refuse(true, __LINE__, sdaiVA_NSET, ZemSdaiRollMessage::kAggregatesOf);
  SdaiIterInstance iterator(aggregate, 0);
  iterator.Beginning();
  while (iterator.Next()) {
    SdaiValueSlot member;
    if (!ZemSdaiSlot::Assign(member, iterator.GetCurrentValue())) member = SdaiValueSlot{};
    const bool encoded = EncodeSlot(sink, kind, member);
    ZemSdaiSlot::Clear(member);
    if (!encoded || sink.Failed()) return false;
  }
  return true;
}
