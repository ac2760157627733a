#pragma once
// The roll area: the instances of one SDAI model serialized ("rolled") into one byte block, and restored from it.
// The byte layout is described in docs/FORMAT.md.
//
// Writing: register the instances with PutInstance (or turn on AutoComplementation), then SdaiToBytes(model);
// Size() bytes from Beginning() are the result. Reading: a roll area on received bytes (best with their length),
// then BytesToSdai into an empty model of the same schema, or the queries that restore nothing.
//
// Every failure is raised through ZemSdaiTraceRaise (module "SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea") before
// the operation returns its result: id 24 for bytes that cannot be read (corrupted, another schema or version),
// 27 for bytes refused outright (no "SDAI" magic, a future format version), 21 for a value that cannot be rolled,
// 36 for an array too small, 38 for the rest (out of memory, a broken roll area). A roll area serves one thread at
// a time; it never owns the models, and owns its block only when it made it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ZemSDMBinaryFormExport.h"
#include "ZemSdai.h"

struct ZemSdaiRollHeader;
namespace ZemSdaiRollFormat {
class Cursor;
}
struct ZemSdaiRollPlan;
struct ZemSdaiRollEntityEntry;
struct ZemSdaiRollPlanItem;
struct ZemSdaiRollRecordBytes;
struct ZemSdaiRollAggregateFrame;
struct ZemSdaiRollInstanceFrame;
struct ZemSdaiRollAggregateHead;
struct ZemSdaiRollAggregateShape;
class ZemSdaiRollInstanceSet;
struct ZemSdaiRollKnownOpening;
class ZemSdaiRollPlans;
class ZemSdaiRollInstanceKeys;
class ZemSdaiRollRestoration;
struct ZemSdaiArenaRoom;

// Selects the constructor on received bytes whose number is known.
struct ZemSdaiReceivedBytes {
  explicit ZemSdaiReceivedBytes() = default;
};
inline constexpr ZemSdaiReceivedBytes kZemSdaiReceivedBytes{};

class ZemSdaiRollArea {
 public:
  // Called for each restored instance as it is created, before any of its attributes is restored.
  using RestoreCallback = void (*)(SdaiAppInstance* const& instance, const int& name);

  // An empty roll area for writing, with a growable block of its own (100000 bytes at first; Size() is 0 when even
  // that could not be had).
  ZEM_SDMBIN_EXPORT ZemSdaiRollArea();
  // A roll area for writing into the caller's block of `size` bytes, which never grows and stays the caller's.
  // A block smaller than the header and one table entry (52 bytes), or a negative size, gives a roll area without
  // a buffer that refuses every write.
  ZEM_SDMBIN_EXPORT ZemSdaiRollArea(void* buffer, int size);
  // A roll area for reading the finished bytes of a roll area received from elsewhere; the bytes stay the caller's
  // and are trusted to hold the area size their header gives. Bytes that are not a readable roll area leave it
  // broken, raised with id 27 (see Broken()).
  ZEM_SDMBIN_EXPORT explicit ZemSdaiRollArea(void* bytes);
  // The same for `length` received bytes: a header that does not fit in them, or an area size beyond them, is
  // refused.
  ZEM_SDMBIN_EXPORT ZemSdaiRollArea(ZemSdaiReceivedBytes, void* bytes, std::size_t length);
  ZEM_SDMBIN_EXPORT ~ZemSdaiRollArea();
  ZemSdaiRollArea(const ZemSdaiRollArea&) = delete;
  ZemSdaiRollArea& operator=(const ZemSdaiRollArea&) = delete;

  // Registers `instance` for rolling (null and instances already registered are accepted as they are). 0 when it is
  // registered; 1 when the roll area is sealed or broken, or no room can be had: a caller's block without room for
  // the entry refuses it without a message and stays valid; a block that could not grow breaks the roll area
  // ("Roll failed. " and "Not enough memory. ", id 38).
  ZEM_SDMBIN_EXPORT int PutInstance(SdaiAppInstance* const instance);
  // Rolls every registered instance of `model` (and, with auto-complementation, every instance they refer to),
  // compacts the block and seals it. 0 on success; 1 when the roll area was already sealed or broken (nothing
  // raised), or when rolling failed: "Roll failed. " (id 38) and the reason are raised (among them a select or an
  // aggregate nested deeper than readers take, 64 levels), and the block, still sealed, is marked invalid so that no
  // reader takes it. A reference to an instance that is not registered is written all the same, and restoring those
  // bytes then fails.
  ZEM_SDMBIN_EXPORT int SdaiToBytes(SdaiModel* model);
  // Restores the instances of a sealed roll area into `model`, open for writing and of the same schema and version.
  // Into an empty model the instances keep their saved names. `callback` (may be null) sees each instance as it is
  // created. 0 when everything was restored; 1 after a failure, raised: id 24 for a broken roll area, a model that
  // is not open for writing, another schema or schema version, or corrupted bytes; 36 for an array too small; 21 or
  // 27 for an aggregate that does not fit its attribute. What was restored before the failure stays in the model.
  ZEM_SDMBIN_EXPORT int BytesToSdai(SdaiModel* model, RestoreCallback callback);

  // The first byte of the block (the header), or null.
  ZEM_SDMBIN_EXPORT void* Beginning() const;
  // The area size, or 0 without a buffer.
  ZEM_SDMBIN_EXPORT int Size() const;
  // The number of instance table entries.
  ZEM_SDMBIN_EXPORT int Nbr_Instances() const;
  // 1 when the roll area is broken (invalid), else 0.
  ZEM_SDMBIN_EXPORT int Broken() const;
  // From now on, every entity reference written also registers the referenced instance.
  ZEM_SDMBIN_EXPORT void AutoComplementation();
  // Writes every select value that holds a plain value through a defined type (an integer, real, string, binary,
  // Boolean or logical: IFCLABEL('x') in an IfcValue) with the name of that type, so that restoring gives the select
  // its type again, and seals the roll area as format version 4, which readers of versions 1 to 3 refuse. Off by
  // default: without it the roll area is format version 3 and such a value is written without its type. Ignored
  // once the roll area is sealed.
  ZEM_SDMBIN_EXPORT void TypedSelectValues();
  // Hands the block to the caller, who releases it with free().
  ZEM_SDMBIN_EXPORT void DoNotDeallocate();
  // Memory kept between roll areas. A thread keeps, for the next roll area it makes, the block of the last one of
  // its own that it released without handing the block to the caller (when that block is at most 128 MiB), and the
  // lookup of instances its last roll used (at most 64 MiB), so that rolling one model after another does not take
  // fresh pages from the system each time. What a thread keeps is freed when the thread ends, or now by this call
  // (for the calling thread).
  ZEM_SDMBIN_EXPORT static void ReleaseKeptMemory();
  // Breaks the roll area, raising "Roll failed. " and "Transfer NT-UNIX Not Authorized" (id 38).
  ZEM_SDMBIN_EXPORT void VeryDangerous();

  // Questions answered straight from the bytes of a sealed roll area, restoring nothing; each leaves the buffer as
  // it is, and raises (id 24) what it cannot read.
  // The saved schema name, version and release (1 and 1 before format version 3). 0 when the header part was read,
  // 1 otherwise. The read position is left where it was.
  ZEM_SDMBIN_EXPORT int GetSchemaInfo(SdaiString& name, int& version, int& release);
  // The saved model identifier. 0 when the roll area carries one and it was read, 1 otherwise (roll areas before
  // format version 3 carry none). The read position is left where it was.
  ZEM_SDMBIN_EXPORT int GetUuid(SdaiBinary& uuid);
  // The value of `attribute` in the saved instance named `instanceName`, walked with the dictionary's schema of the
  // saved schema name; an entity reference comes back as the saved instance name of the referenced instance (an
  // integer). No value when the instance, its entity or the attribute is not found, when the attribute is unset or
  // an aggregate, when a select attribute is set before or at it, and after any failure.
  ZEM_SDMBIN_EXPORT SdaiPrimitiveH ReadOneAttr(int instanceName, SdaiAttr* attribute);

 private:
  // Single-attribute reads (ZemSdaiRollQueries.cpp).
  bool QueryReadable(std::string_view message);
  std::int32_t EntryNamed(int instanceName) const;
  void ReadQueriedValue(SdaiPrimitiveType kind, SdaiEnum& enumeration, SdaiPrimitiveH& value);
  void PassOverSelect();
  void PassOverAggregate(const SdaiAbstractType* type);

 private:
  friend class ZemSdaiRollAreaTestPeer;

  // Buffer and header.
  int MoreMoreMore(int needed);
  int Grow(int needed, bool writtenOnly);
  int GrowTo(std::int64_t newSize, bool writtenOnly);
  void Tass();
  void I_Broke_It();
  int RollCheck();
  static void invert(int& value);
  static void invert(double& value);
  static std::int32_t HostByteOrder();

  void Clear();
  void Receive(void* bytes, std::size_t length, bool lengthKnown);
  // Secures `needed` free bytes at the data end (beyond the reserve) and returns where to write them, advancing the
  // data end; null when nothing may be written.
  std::uint8_t* Reserve(std::int64_t needed);
  std::uint8_t* ReserveSlow(std::int64_t needed);
  // Whether another table entry fits; grows the block when it can, and leaves a caller's block that is full as it
  // is, valid.
  bool RoomForEntry();
  // Breaks the roll area for lack of room (a failed growth, or a caller's block that is full).
  void OutOfRoom();
  bool Writable() const;
  // Whether a reader of these bytes must reverse their numbers.
  bool Reversed() const;
  std::int32_t ReadLimit() const;
  // A cursor at the read position; the decoders read through it and move the read position only on success.
  ZemSdaiRollFormat::Cursor ReadCursor() const;
  // The decoders fail through here: failure flag set, `message` raised with error id 24.
  ZemSdaiRollArea& Fail(int line, std::string_view message);
  // Whether `tag` opens a value whose own tag is `expected`: below format version 3, enumeration values and entity
  // references may carry the integer tag instead.
  bool AcceptsTag(std::uint8_t tag, std::uint8_t expected) const;

  // Encoders: each appends one value at the data end.
  ZemSdaiRollArea& operator<<(const int& value);
  ZemSdaiRollArea& operator<<(const double& value);
  ZemSdaiRollArea& operator<<(const SdaiString& value);
  ZemSdaiRollArea& operator<<(const SdaiBinary& value);
  ZemSdaiRollArea& operator<<(const SdaiBoolean& value);
  ZemSdaiRollArea& operator<<(const SdaiLogical& value);
  ZemSdaiRollArea& operator<<(const SdaiEnum& value);
  ZemSdaiRollArea& operator<<(SdaiAppInstance* const& instance);
  ZemSdaiRollArea& operator<<(const SdaiSelectH& value);
  ZemSdaiRollArea& operator<<(SdaiAggrInstance* const& aggregate);

  // Decoders: each reads one value at the read position, or, once the failure flag is set, nothing.
  ZemSdaiRollArea& operator>>(int& value);
  ZemSdaiRollArea& operator>>(double& value);
  ZemSdaiRollArea& operator>>(SdaiString& value);
  ZemSdaiRollArea& operator>>(SdaiBinary& value);
  ZemSdaiRollArea& operator>>(SdaiBoolean& value);
  ZemSdaiRollArea& operator>>(SdaiLogical& value);
  ZemSdaiRollArea& operator>>(SdaiEnum& value);
  ZemSdaiRollArea& operator>>(SdaiAppInstance*& instance);
  ZemSdaiRollArea& operator>>(SdaiSelectH& value);
  // Reads an aggregate value into the aggregate `aggregate` points to; a null aggregate value, or a failure while
  // its header is read, deletes that aggregate and leaves `aggregate` null.
  ZemSdaiRollArea& operator>>(SdaiAggrInstance*& aggregate);

  // Serialization.
  void GetAttrList(SdaiEntity* entity, ZemListPtrSdaiAttr* list);
  // The record plan of `entity`, made on first use: found inline (ZemSdaiRollPlan.h), made by MakePlan.
  const ZemSdaiRollPlan& PlanFor(SdaiEntity* entity);
  const ZemSdaiRollPlan& MakePlan(SdaiEntity* entity);
  // Takes the plans of `schema` that the dictionary's current state gives, forgetting any plan found before: called
  // as a roll or a restoration starts, so that none made before a change of the dictionary serves it.
  void UsePlansOf(const SdaiSchema* schema);
  void Prefetch(std::int64_t entry);
  void WriteRecords();
  void AttrToBytes(const ZemSdaiRollPlan& plan, SdaiAppInstance* instance);
  // The sinks that the encoders of records write to (ZemSdaiRollSerializer.cpp), and the encoders: each is given
  // the sink to write to, and returns false when encoding stops (a value that cannot be rolled, or no room).
  template <class Taker>
  class ByteSink;
  class CheckedSink;
  class DirectSink;
  template <class Sink>
  bool EncodeRecord(Sink& sink, const ZemSdaiRollPlan& plan, const SdaiAppInstance* instance);
  template <class Sink>
  bool EncodeAttributes(Sink& sink, const ZemSdaiRollPlan& plan, const SdaiAppInstance* instance);
  template <class Sink>
  bool EncodeSlot(Sink& sink, SdaiPrimitiveType code, const SdaiValueSlot& slot);
  template <class Sink>
  bool EncodeSelect(Sink& sink, const SdaiValueSlot& select);
  template <class Sink>
  bool EncodeAggregateHead(Sink& sink, SdaiAggrInstance* aggregate, SdaiPrimitiveType& kind, bool& refused);
  template <class Sink>
  bool EncodeMembers(Sink& sink, SdaiPrimitiveType kind, const ZemSdaiMembers& members);
  template <class Sink>
  bool EncodeAggregate(Sink& sink, SdaiAggrInstance* aggregate);
  template <class Sink>
  bool EncodeOtherMembers(Sink& sink, SdaiAggrInstance* aggregate, SdaiPrimitiveType kind);
  // A string given by its UTF-8 bytes and a binary by its bytes, as the string and binary encoders write them.
  void WriteText(std::string_view text);
  bool ReadText(std::string_view& text);
  bool ReadBytes(std::span<const std::uint8_t>& bytes);
  void WriteBytes(std::span<const std::uint8_t> bytes);
  void MakeInstanceIndex(const SdaiAppInstance* first);
  // Registration beyond its inline case: the first instance, one registered already or keyed by a reference, one
  // kept apart from the names, or a table that needs room.
  int RegisterOther(SdaiAppInstance* instance);
  // Takes the room of the next registered instance's table entry, which the records' walk writes, with the
  // offset of the instance's record.
  void TakeEntry();
  // The key that a reference to `instance` carries; registers it when auto-complementation is on.
  std::uint32_t KeyForReference(SdaiAppInstance* instance);

  // Restoration.
  SdaiAppInstance* RetrieveInstance(SdaiAppInstance* const key);
  void BytesToAttr(const ZemSdaiRollPlan& plan, SdaiAppInstance* instance);
  ZemSdaiRollRestoration& Restoration();
  // What a reference read leaves to be done: the instance it created, whose attributes are read next with the plan
  // of its entity, and where the reading goes on after them.
  struct Created {
    SdaiAppInstance* instance = nullptr;
    std::int32_t resumePosition = -1;
    const ZemSdaiRollPlan* plan = nullptr;
  };
  // Creates the instance of a table entry into `created` and returns it (null on failure).
  SdaiAppInstance* CreateFromEntry(std::int32_t entry, Created& created);
  // CreateFromEntry while every instance is made the plain way, inline in the walk of the table, and its way for
  // an instance that needs a new block of its extent.
  SdaiAppInstance* CreatePlain(std::int32_t entry, Created& created);
  SdaiAppInstance* CreateInNewBlock(std::int32_t entry, Created& created, const ZemSdaiRollEntityEntry& known,
                                    std::int32_t attributes);
  SdaiAppInstance* CreateFirstPlain(std::int32_t entry, Created& created, ZemSdaiRollEntityEntry& known,
                                    std::int32_t attributes);
  // The instances a new extent takes room for, from its entity's count in the last model restored.
  std::size_t ExpectedCount(std::size_t lastCount) const;
  SdaiAppInstance* AdoptPlain(SdaiAppInstance* instance, std::int32_t entry, Created& created,
                              const ZemSdaiRollEntityEntry& known, std::int32_t attributes);
  // CreateFromEntry for every instance beyond its usual case.
  SdaiAppInstance* CreateFromEntryElsewhere(std::int32_t entry, Created& created);
  // The entity entry of a name read (found or added), and of the name at the read position (then passed over).
  ZemSdaiRollEntityEntry* EntityNamed(std::string_view name);
  ZemSdaiRollEntityEntry* EntityHere();
  bool Creatable(const SdaiEntity* entity) const;
  // The names that restorations of the schema met before, taken as this one starts, and those it met first, given
  // back as it ends.
  void TakeNamesMet();
  void GiveNamesMet();
  bool ReadToken(std::uint32_t& token);
  SdaiAppInstance* ResolveReference(std::uint32_t token, Created& created);
  void ReadSelect(SdaiValueSlot& select, ZemSdaiArena* arena, Created& created);
  void ReadSelectPlainValue(ZemSdaiStoredSelect& select, std::uint8_t tag, ZemSdaiArena* arena, Created& created);
  void ReadSelectOtherValue(ZemSdaiStoredSelect& select, std::uint8_t tag, ZemSdaiArena* arena, Created& created);
  // Reads the type name and plain value of a typed select value, after its marker, into the stored select of
  // `select`.
  void ReadTypedValue(SdaiValueSlot& select, ZemSdaiArena* arena, Created& created);
  void ReadSelectValue(SdaiSelectH& select, Created& created);
  const SdaiAbstractType* NamedFinalType(std::string_view name, const SdaiNamedType** named);
  const SdaiAbstractType* MarkedType(ZemSdaiTypeKind kind, std::string_view refusal);
  // Reads a value of kind 1 to 9; enumeration and select values are read into `enumeration` and `select`.
  void ReadValue(SdaiPrimitiveType kind, SdaiEnum* enumeration, SdaiSelectH* select, SdaiPrimitiveH& value,
                 Created& created);
  // Reads the header of an aggregate value into `aggregate`; true when a frame for its members was pushed.
  bool BeginAggregate(SdaiAggrInstance*& aggregate);
  bool ReadAggregateHead(SdaiAggrInstance*& aggregate, ZemSdaiRollAggregateHead& head);
  ZemSdaiRollAggregateFrame& PushAggregate(SdaiAggrInstance* aggregate, ZemSdaiRollAggregateHead& head);
  const ZemSdaiRollAggregateShape& ShapeOf(const SdaiAggrType* domain);
  const ZemSdaiRollAggregateShape& MakeShape(const SdaiAggrType* domain);
  bool ReadAttributeAggregate(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, SdaiAggrInstance*& aggregate,
                              ZemSdaiRollAggregateHead& head);
  // False: nothing was read or made, and the aggregate takes ReadAttributeAggregate. True: read, or a failure
  // (failureFlag_) while its members were read.
  bool ReadFlatAggregate(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, const ZemSdaiRollRecordBytes& bytes,
                         std::int32_t& position);
  // False: nothing was read or made. True: read, or a failure (failureFlag_) while its members were read.
  bool ReadInstanceAggregate(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot);
  bool ReadInstanceMembers(SdaiValueSlot& slot, const ZemSdaiRollAggregateShape& shape, ZemSdaiArena* arena,
                           std::int32_t& position, std::span<SdaiAppInstance* const> checked);
  void PushInstance(const Created& created);
  // Runs the restoration frames above the given depths until they are done or a failure stops them.
  void RunRestoration(std::size_t instanceBase, std::size_t aggregateBase);
  void StepInstance();
  // Reads the attributes of an instance whose record nothing has read yet, taking frames only where they are needed;
  // an instance a reference makes is restored by a nested call (RestoreMadeNow).
  void RestoreRecord(const Created& self);
  bool RestoreMadeNow(const Created& made);
  // The select and the aggregate attribute values of a record that RestoreRecord reads; false when the record's
  // reading ends there.
  bool RestoreSelectAttribute(const Created& self, const ZemSdaiRollPlanItem& item);
  bool RestorePendingSelect(const Created& self, const ZemSdaiRollPlanItem& item, const Created& made);
  bool RestoreAggregateAttribute(const Created& self, std::int32_t next);
  void RestoreOnFrames(const Created& made);
  bool RestoreLargeSet(const Created& self, std::int32_t next, SdaiAggrInstance* aggregate,
                       ZemSdaiRollAggregateHead& head);
  void MembersOnFrames(const Created& self, std::int32_t next, SdaiAggrInstance* aggregate,
                       ZemSdaiRollAggregateHead& head, std::int32_t index, SdaiAppInstance* waiting,
                       std::unique_ptr<ZemSdaiRollInstanceSet> held);
  ZemSdaiRollInstanceFrame& OpenFrame(const Created& self, std::int32_t next);
  bool AssignPending(ZemSdaiRollInstanceFrame& frame);
  bool AssignValue(SdaiAppInstance& instance, const ZemSdaiRollPlanItem& item, const SdaiPrimitiveH& value);
  bool ReadByHandle(std::size_t self, const ZemSdaiRollPlanItem& item);
  bool StoreDirect(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, Created& created);
  // Reads the value of `item`, of a direct store other than kInstance, whose tag lies at `position` in `bytes`, into
  // `slot`, and moves `position` past it; false after a failure.
  bool ReadDirectValue(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, const ZemSdaiRollRecordBytes& bytes,
                       std::int32_t& position);
  // The bytes of a restoration's records, taken once for a record.
  ZemSdaiRollRecordBytes RecordBytes() const;
  // The failure of a value read at `position`, which the read position takes: out of line, off the reading's way.
  bool FailAt(std::int32_t position, int line, std::string_view message);
  bool StoreInstance(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, SdaiAppInstance* instance);
  enum class SelectRead { kStored, kAbsent, kFailed, kRefused, kPending, kByHandle };
  bool SelectAdmits(const SdaiSelectType* type, const SdaiValueSlot& held);
  bool AdmitsInstance(const SdaiSelectType* type, const SdaiValueSlot& held);
  enum class MemberRead { kStored, kFailed, kPending, kByHandle };
  bool ReadPlainMembers(SdaiAggrInstance* aggregate, const ZemSdaiRollPlanItem& member, bool isSet,
                        ZemSdaiRollInstanceSet* held, std::int32_t& index, std::int32_t count, Created& created,
                        SdaiAppInstance*& waiting, bool restoreNow = false);
  bool PutPlainMember(ZemSdaiValueAggr& values, SdaiAppInstance* instance, const SdaiEntity* entity, bool isSet,
                      ZemSdaiRollInstanceSet* held, SdaiAppInstance*& waiting);
  ZemSdaiRollPlanItem MemberPlanFor(const SdaiAggrType* domain, SdaiPrimitiveType kind);
  MemberRead ReadMember(const ZemSdaiRollAggregateFrame& frame, SdaiValueSlot& slot, Created& created,
                        SdaiPrimitiveH& value);
  MemberRead ReadInstanceWord(const ZemSdaiRollAggregateFrame& frame, Created& created, SdaiPrimitiveH& value);
  MemberRead ReadSlotMembers(ZemSdaiValueAggr& values, const ZemSdaiRollPlanItem& member, bool isSet,
                             std::int32_t& index, std::int32_t count, bool restoreNow, Created& created,
                             SdaiPrimitiveH& value);
  bool AddMemberByHandle(ZemSdaiValueAggr& values, bool isSet, const SdaiPrimitiveH& value);
  bool RestoreSlotMembers(ZemSdaiValueAggr& values, const ZemSdaiRollAggregateHead& head);
  bool RestoreNestedMembers(const Created& self, std::int32_t next, SdaiAggrInstance* aggregate,
                            ZemSdaiRollAggregateHead& head);
  SelectRead ReadSelectInto(const ZemSdaiRollPlanItem& item, SdaiValueSlot& slot, Created& created,
                            SdaiPrimitiveH& value, bool keepPending = false);
  std::int32_t SelectOpening(std::int32_t start, std::uint8_t& last, int& markers) const;
  std::int32_t OpeningReading() const;
  bool KnownValueFits(const ZemSdaiRollKnownOpening& known, std::int32_t at, std::int32_t& position) const;
  bool ReadKnownSelect(const ZemSdaiRollKnownOpening& known, SdaiValueSlot& slot, ZemSdaiArena* arena,
                       std::int32_t at, std::int32_t position, Created& created);
  SelectRead SettleRead(const SdaiSelectType* type, SdaiValueSlot& slot, ZemSdaiArena* arena, const Created& created,
                        SdaiPrimitiveH& value, bool admitted, bool keepPending = false);
  void KeepOpening(const SdaiSelectType* type, const SdaiValueSlot& slot, std::int32_t start, std::int32_t end,
                   std::uint8_t last, int markers);
  bool SettleSelect(SelectRead read, SdaiAppInstance& instance, const ZemSdaiRollPlanItem& item,
                    const SdaiPrimitiveH& value);
  // The arena of the destination model's values (null before it has contents).
  ZemSdaiArena* Arena();
  // The room of that arena, which selects and strings read are taken from inline (null before it has contents).
  ZemSdaiArenaRoom* ArenaRoom();
  void StepAggregate();
  void Unwind(std::size_t instanceBase, std::size_t aggregateBase);

  // The fields of a roll area.
  std::uint8_t* buffer_ = nullptr;
  // The bytes allocated for a block of this object's own, at least the area size while it is written.
  std::size_t capacity_ = 0;
  std::uint8_t* dataStart_ = nullptr;
  SdaiModel* model_ = nullptr;
  std::int32_t growable_ = 0;
  std::unique_ptr<ZemSdaiRollHeader> header_;  // host byte order
  std::unique_ptr<ZemSdaiRollInstanceKeys> instanceIndex_;  // while writing
  std::int32_t failureFlag_ = 0;
  std::unique_ptr<SdaiAppInstance*[]> instanceSlots_;  // during one restoration: the instance of entry k at k - 1
  std::int32_t readPosition_ = 0;
  std::int32_t sealed_ = 0;
  RestoreCallback restoreCallback_ = nullptr;
  // The attribute list used last and its entity; the lists themselves belong to the plans.
  const ZemListPtrSdaiAttr* attributeList_ = nullptr;
  SdaiEntity* cachedEntity_ = nullptr;
  std::int32_t nestingDepth_ = 0;
  // How many calls of RestoreRecord are under way (bounded by kDirectRecordDepth).
  std::int32_t recordDepth_ = 0;
  std::uint8_t autoComplementation_ = 0;
  std::uint8_t ownsBuffer_ = 0;
  // 1 after TypedSelectValues(): plain select values are written with their defined type's name.
  std::uint8_t typedSelectValues_ = 0;
  // 1 when the area size bounds readable bytes: the block is this object's or the caller's, or received bytes
  // passed the header checks.
  std::uint8_t readable_ = 0;
  // 1 when the bytes were written on a host of the other byte order.
  std::uint8_t reversed_ = 0;
  const ZemSdaiRollPlan* cachedPlan_ = nullptr;
  // The plans of the schema of the entities met last, shared with other roll areas of the schema, and those of
  // other schemas met in this operation.
  std::shared_ptr<ZemSdaiRollPlans> plans_;
  std::vector<std::shared_ptr<ZemSdaiRollPlans>> otherPlans_;
  std::unique_ptr<ZemSdaiRollRestoration> restoration_;  // during one restoration
};
