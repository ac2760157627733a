// Restoring a model: the checks of the header part, the walk of the instance table, and the creation of each
// instance from its table entry and the entity name that opens its record.
//
//   header part   schema name (string); from format version 3 on: schema version, release (integers), UUID flag
//                 (Boolean), model UUID (binary)
//   table entry   instance key (opaque) | record offset | key high half (cleared, never used) | instance name
//   record        entity name (string), then the attribute records
//
// Instances are created in table order, except that an instance referred to by a value read is created at that
// moment, and its attributes are restored before the referring value is assigned.

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollIndex.h"
#include "ZemSdaiRollKept.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"
#include "ZemSdaiRollRestoration.h"
#include "ZemSystem.h"

using namespace ZemSdaiRollFormat;
namespace Message = ZemSdaiRollMessage;

ZemSdaiRollRestoration& ZemSdaiRollArea::Restoration() {
  if (restoration_ == nullptr) restoration_ = std::make_unique<ZemSdaiRollRestoration>();
  return *restoration_;
}

int ZemSdaiRollArea::BytesToSdai(SdaiModel* model, RestoreCallback callback) {
  failureFlag_ = 0;
  if (header_->invalid != 0 || sealed_ == 0 || ReadLimit() == 0) {
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kCorruptedRollArea);
    failureFlag_ = 1;
    return 1;
  }
  readPosition_ = kHeaderSize;
  model_ = model;
  SdaiSchema* schema = model != nullptr ? model->Underlying_schema() : nullptr;
  if (model == nullptr || model->Mode() != 1 || schema == nullptr || !schema->TestName()) {
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kWrongModel);
    failureFlag_ = 1;
    return 1;
  }
  UsePlansOf(schema);

  SdaiString savedName;
  *this >> savedName;
  if (failureFlag_ != 0 || savedName.View() != schema->Name().View()) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::SchemaMismatch(savedName.View(), schema->Name().View()));
    return 1;
  }
  int savedVersion = 1;
  int savedRelease = 1;
  if (header_->formatVersion >= 3) {
    *this >> savedVersion;
    *this >> savedRelease;
    SdaiBoolean hasUuid(false);
    *this >> hasUuid;
    if (hasUuid.value()) {
      SdaiBinary saved;
      *this >> saved;
      // Only bytes that were read go into the model's identifier.
      if (failureFlag_ == 0) {
        std::array<std::uint8_t, 16> uuid = model->Uuid();
        std::copy_n(saved.data(), std::min<std::size_t>(uuid.size(), static_cast<std::size_t>(saved.length())),
                    uuid.begin());
        model->SetUuid(uuid);
      }
    }
  }
  if (savedVersion != schema->Version()) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR,
                   Message::VersionMismatch(savedName.View(), savedVersion, savedRelease, schema->Version(),
                                            schema->Release()));
    return 1;
  }
  // Into a model that holds instances already, the saved names are not given again.
  if (model->TestContents() && model->Contents()->GetInstanceCount() != 0) header_->savedInstanceCount = 0;

  restoreCallback_ = callback;
  const int count = Nbr_Instances();
  if (count == 0) return failureFlag_;

  instanceSlots_.reset(new (std::nothrow) SdaiAppInstance*[static_cast<std::size_t>(count)]());
  // The state of the thread's last restoration of a model of the schema serves when there is one (TakeNamesMet).
  if (plans_ != nullptr && plans_->Schema() == schema) restoration_ = ZemSdaiRollKept::TakeRestoration(plans_.get(), Reversed());
  if (restoration_ == nullptr) restoration_.reset(new (std::nothrow) ZemSdaiRollRestoration);
  if (instanceSlots_ == nullptr || restoration_ == nullptr ||
      !restoration_->entries.Build(buffer_, header_->areaSize, count, Reversed())) {
    Message::Raise(__LINE__, sdaiSY_ERR_OTHER, Message::kAllocationFailed);
    failureFlag_ = 1;
    instanceSlots_.reset();
    restoration_.reset();
    return 1;
  }
  // No callback runs, so nothing changes the model's mode while the restoration lasts.
  const bool plain = !Reversed() && header_->savedInstanceCount != 0 &&
                    (header_->formatVersion <= 1 || restoreCallback_ == nullptr) && model->Mode() == 1;
  restoration_->plainCreation = plain;
  restoration_->tableEnd = buffer_ + header_->areaSize;
  restoration_->recordBytes = RecordBytes();
  restoration_->recordBytes.directEntries = restoration_->entries.DirectCount();
  TakeNamesMet();
  // What the walk reads for every entry stays as it is while the restoration lasts: taken once.
  const ZemSdaiRollEntryIndex& entries = restoration_->entries;
  const std::uint32_t direct = restoration_->recordBytes.directEntries;
  const std::uint8_t* const tableEnd = restoration_->tableEnd;
  SdaiAppInstance* const* const restored = instanceSlots_.get();
  for (std::int32_t k = 1; k <= count && failureFlag_ == 0; ++k) {
    const std::uint32_t token = LoadToken(tableEnd - static_cast<std::int64_t>(kEntrySize) * k);
    if (token == 0) continue;
    const std::int32_t entry = entries.FindFrom(direct, token);
    if (entry == 0) {
      Fail(__LINE__, Message::kCorruptedInstanceId);
      break;
    }
    if (restored[static_cast<std::size_t>(entry - 1)] != nullptr) continue;
    Created created;
    if ((plain ? CreatePlain(entry, created) : CreateFromEntryElsewhere(entry, created)) != nullptr) {
      RestoreRecord(created);
    }
  }
  if (restoration_->contents != nullptr) restoration_->extentsMade = restoration_->contents->Extents().size();
  restoration_->entriesRead = static_cast<std::size_t>(count);
  GiveNamesMet();
  instanceSlots_.reset();
  restoration_.reset();

  if (!model->TestContents()) return failureFlag_;
  SdaiModelContents* contents = model->Contents();
  if (contents == nullptr) ZemFatalError(Message::kFatalContents, nullptr, nullptr, nullptr, Message::kModule, __LINE__);
  if (static_cast<std::int32_t>(contents->GetInstanceCount()) < header_->savedInstanceCount) {
    contents->SetInstanceCount(static_cast<unsigned>(header_->savedInstanceCount));
  }
  return failureFlag_;
}

ZemSdaiRollEntityEntry* ZemSdaiRollArea::EntityNamed(std::string_view name) {
  ZemSdaiRollRestoration& restoration = Restoration();
  if (restoration.entityByName == nullptr) restoration.entityByName = std::make_unique<ZemSdaiRollEntityNames>();
  ZemSdaiRollEntityEntry* entry = restoration.entityByName->Find(name);
  if (entry == nullptr) {
    entry = &restoration.entityByName->Add(name, false);
    SdaiEntity* entity = !name.empty() && model_ != nullptr ? model_->GetEntityDefinition(name) : nullptr;
    entry->entity = entity;
    entry->creatable = Creatable(entity);
  }
  return entry;
}

// An entity whose instances are made through the contents (ZemSdaiRollEntityEntry::creatable).
bool ZemSdaiRollArea::Creatable(const SdaiEntity* entity) const {
  return entity != nullptr && model_ != nullptr && entity->Schema() == model_->Underlying_schema() &&
         entity->IsReady() && !entity->Abstract();
}

// A restoration starts with the entity and type names that the restorations of models of the schema before it met,
// as the schema told them: a name is looked up in the schema once, not once per restoration. The names a
// restoration met first are given to the plans when it ends (GiveNamesMet).
//
// The thread's last restoration of a model of the schema leaves its state, which the next one starts with instead
// (ZemSdaiRollKept, taken by BytesToSdai): the entities, their plans and the record openings they are known by hold
// for every model of the schema read in the same byte order, only the extents are the model's own; so do the shapes
// of the aggregate types it met, the select openings, the type names and what the runtime's checks of select values
// answered.
void ZemSdaiRollArea::TakeNamesMet() {
  ZemSdaiRollRestoration& restoration = *restoration_;
  if (plans_ == nullptr || model_ == nullptr || plans_->Schema() != model_->Underlying_schema()) {
    restoration.entityByName = std::make_unique<ZemSdaiRollEntityNames>();
    return;
  }
  restoration.namesOf = plans_;
  if (restoration.entityByName == nullptr) {
    restoration.entityByName = std::make_unique<ZemSdaiRollEntityNames>();
    std::vector<const ZemSdaiRollPlans::MetName*> entities;
    std::vector<const ZemSdaiRollPlans::MetName*> types;
    plans_->NamesMet(entities, types);
    for (const ZemSdaiRollPlans::MetName* met : entities) {
      if (restoration.entityByName->Find(met->name) != nullptr) continue;
      ZemSdaiRollEntityEntry& entry = restoration.entityByName->Add(met->name, true);
      entry.entity = const_cast<SdaiEntity*>(met->entity);
      entry.creatable = Creatable(met->entity);
    }
    for (const ZemSdaiRollPlans::MetName* met : types) {
      restoration.typeByName.Keep(met->name, true, met->named, met->finalType);
    }
  }
  restoration.entityNamesMet = restoration.entityByName->Count();
}

void ZemSdaiRollArea::GiveNamesMet() {
  ZemSdaiRollRestoration& restoration = *restoration_;
  if (restoration.namesOf == nullptr || restoration.entityByName == nullptr) return;
  std::vector<ZemSdaiRollPlans::MetName> entities;
  for (std::size_t index = restoration.entityNamesMet; index < restoration.entityByName->Count(); ++index) {
    const ZemSdaiRollEntityEntry& entry = restoration.entityByName->At(index);
    entities.push_back({std::string(entry.name), entry.entity, nullptr, nullptr});
  }
  if (!entities.empty() || !restoration.typeNamesLookedUp.empty()) {
    restoration.namesOf->AddNamesMet(entities, restoration.typeNamesLookedUp);
  }
  // The plans of the entries are those of the set the state is kept with, while the roll area kept it.
  if (plans_ == restoration.namesOf) {
    std::shared_ptr<ZemSdaiRollPlans> plans = restoration.namesOf;
    ZemSdaiRollKept::KeepRestoration(std::move(plans), Reversed(), std::move(restoration_));
  }
}

// A name whose exact bytes were read before gives its entry without the string decoder's check (they passed it
// then); any other takes the decoder, which refuses bytes that are no string. Either way the entry is then known by
// the record's opening bytes.
ZemSdaiRollEntityEntry* ZemSdaiRollArea::EntityHere() {
  if (failureFlag_ != 0) return nullptr;
  ZemSdaiRollRestoration& restoration = restoration_ != nullptr ? *restoration_ : Restoration();
  if (restoration.entityByName == nullptr) restoration.entityByName = std::make_unique<ZemSdaiRollEntityNames>();
  const std::int32_t position = readPosition_;
  const std::int32_t limit = ReadLimit();
  ZemSdaiRollEntityEntry* known = nullptr;
  if (position >= 0 && position <= limit - 5 && buffer_[position] == kString) {
    const std::int32_t length = LoadNumber(buffer_ + position + 1, Reversed());
    if (length >= 1 && length <= limit - position - 5) {
      known = restoration.entityByName->Find(
          std::string_view(reinterpret_cast<const char*>(buffer_ + position + 5), static_cast<std::size_t>(length - 1)));
      if (known != nullptr) readPosition_ = position + 5 + length;
    }
  }
  if (known == nullptr) {
    std::string_view text;
    if (!ReadText(text)) return nullptr;
    known = EntityNamed(text);
  }
  // The record lies before the read position now.
  restoration.entityByName->KnowRecord(*known, buffer_ + position, static_cast<std::size_t>(readPosition_ - position));
  return known;
}

// CreateFromEntry during a restoration that makes every instance the plain way (ZemSdaiRollRestoration::
// plainCreation), while no failure stopped it. The usual instance, of an entity whose instances were made before,
// from a record that opened with the same bytes, into room left in its extent, takes no call; one that needs a new
// block takes CreateInNewBlock, any other CreateFromEntryElsewhere, from the start.
inline SdaiAppInstance* ZemSdaiRollArea::CreatePlain(std::int32_t entry, Created& created) {
  ZemSdaiRollRestoration& restoration = *restoration_;
  const std::uint8_t* bytes = restoration.tableEnd - static_cast<std::int64_t>(kEntrySize) * entry;
  const std::int32_t record = LoadNumber(bytes + kEntryRecordAt, false);
  const std::int32_t limit = header_->areaSize;
  if (record < kHeaderSize || record > limit - 8) return CreateFromEntryElsewhere(entry, created);
  // A name of at least 2 bytes makes a record opening of at least 8 bytes.
  const std::int32_t length = LoadNumber(buffer_ + record + 1, false);
  if (length < 3 || length > limit - record - 5) return CreateFromEntryElsewhere(entry, created);
  // The two entities that followed the last one made the last times are tried first, the latest first.
  ZemSdaiRollEntityEntry* const previous = restoration.lastPlain;
  ZemSdaiRollEntityEntry* const following = previous != nullptr ? previous->following : nullptr;
  ZemSdaiRollEntityEntry* known = restoration.entityByName->FindRecord(
      buffer_ + record, static_cast<std::size_t>(length) + 5, following,
      previous != nullptr ? previous->followingBefore : nullptr);
  // An entity whose first instance was made through its extent, which made its plan too: a creation that fails stops
  // the restoration, and no callback runs between the two.
  if (known == nullptr) return CreateFromEntryElsewhere(entry, created);
  if (previous != nullptr && known != following) {
    previous->followingBefore = following;
    previous->following = known;
  }
  restoration.lastPlain = known;
  if (known->extent == nullptr) {
    if (!known->creatable) return CreateFromEntryElsewhere(entry, created);
    return CreateFirstPlain(entry, created, *known, record + 5 + length);
  }
  SdaiAppInstance* instance = restoration.contents->CreateInstanceInRoom(known->extent);
  if (instance == nullptr) return CreateInNewBlock(entry, created, *known, record + 5 + length);
  return AdoptPlain(instance, entry, created, *known, record + 5 + length);
}

// The end of CreatePlain, once `instance` is made for table entry `entry` of entity `known`: it is named and takes
// its slot, and the reading goes on at its first attribute record, `attributes`.
inline SdaiAppInstance* ZemSdaiRollArea::AdoptPlain(SdaiAppInstance* instance, std::int32_t entry, Created& created,
                                                    const ZemSdaiRollEntityEntry& known, std::int32_t attributes) {
  const std::uint8_t* bytes = restoration_->tableEnd - static_cast<std::int64_t>(kEntrySize) * entry;
  created.resumePosition = readPosition_;
  created.instance = instance;
  created.plan = known.plan;
  instance->SetInstanceName(static_cast<unsigned>(LoadNumber(bytes + kEntryNameAt, false)));
  instanceSlots_[static_cast<std::size_t>(entry - 1)] = instance;
  readPosition_ = attributes;
  return instance;
}

// CreatePlain for an instance whose extent has no room left: the contents take a new block, or it raises when the
// instance count cannot grow.
[[gnu::noinline]] SdaiAppInstance* ZemSdaiRollArea::CreateInNewBlock(std::int32_t entry, Created& created,
                                                                    const ZemSdaiRollEntityEntry& known,
                                                                    std::int32_t attributes) {
  SdaiAppInstance* instance = restoration_->contents->CreateInstanceIn(known.extent);
  if (instance == nullptr) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kCannotCreateInstance, known.name);
    return nullptr;
  }
  return AdoptPlain(instance, entry, created, known, attributes);
}

// The instances that an extent of `lastCount` instances in the last model restored with this state is expected to
// take in this one: as many, or, when this roll area holds fewer entries than that model's, the same share of them.
std::size_t ZemSdaiRollArea::ExpectedCount(std::size_t lastCount) const {
  const auto entries = static_cast<std::size_t>(std::max(Nbr_Instances(), 0));
  const std::size_t before = restoration_->entriesRead;
  if (before <= entries) return std::min(lastCount, entries);
  // Both counts are table entries of a block below 2 GiB, so the product fits.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(lastCount) * entries / before);
}

// CreatePlain for the first instance of a creatable entity known by its record opening (from an earlier restoration
// of the thread): its extent is made now, as CreateFromEntryElsewhere makes it.
[[gnu::noinline]] SdaiAppInstance* ZemSdaiRollArea::CreateFirstPlain(std::int32_t entry, Created& created,
                                                                    ZemSdaiRollEntityEntry& known,
                                                                    std::int32_t attributes) {
  ZemSdaiRollRestoration& restoration = *restoration_;
  SdaiModelContents* contents = model_->CreateContents();
  if (restoration.contents == nullptr) {
    // The first instance: the contents take their room for about as many extents as the last restoration made, and
    // for about as many bytes as the roll area holds (a restored model takes more than its area).
    contents->Expect(restoration.extentsMade, static_cast<std::size_t>(header_->areaSize));
    restoration.contents = contents;
  }
  // The extent takes room for about as many instances as the last model restored with the table held, in one
  // piece: for fewer, in proportion, when this roll area holds fewer entries than that model's did, so that what
  // a guess too large leaves unused stays within the room of this area's instances.
  SdaiEntityExtents* extent = contents->ExtentFor(known.entity);
  if (extent != nullptr && known.lastCount > 1) contents->ExpectInstances(extent, ExpectedCount(known.lastCount));
  SdaiAppInstance* instance = extent != nullptr ? contents->CreateInstanceIn(extent) : nullptr;
  if (instance == nullptr) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kCannotCreateInstance, known.name);
    created.instance = nullptr;
    return nullptr;
  }
  known.extent = extent;
  if (known.plan == nullptr) known.plan = &PlanFor(known.entity);
  return AdoptPlain(instance, entry, created, known, attributes);
}

// Creates the instance of table entry `entry`, names it and announces it; the read position is then at its first
// attribute record, and `created` tells where the reading went on before.
SdaiAppInstance* ZemSdaiRollArea::CreateFromEntry(std::int32_t entry, Created& created) {
  if (restoration_ != nullptr && restoration_->plainCreation && failureFlag_ == 0) return CreatePlain(entry, created);
  return CreateFromEntryElsewhere(entry, created);
}

[[gnu::noinline]] SdaiAppInstance* ZemSdaiRollArea::CreateFromEntryElsewhere(std::int32_t entry, Created& created) {
  const std::uint8_t* bytes = buffer_ + (header_->areaSize - static_cast<std::int64_t>(kEntrySize) * entry);
  const bool reversed = Reversed();
  const std::int32_t name = LoadNumber(bytes + kEntryNameAt, reversed);
  const std::int32_t record = LoadNumber(bytes + kEntryRecordAt, reversed);
  created.resumePosition = readPosition_;

  ZemSdaiRollEntityEntry* known = nullptr;
  if (record < kHeaderSize) {
    Fail(__LINE__, Message::kCorrupted);
  } else {
    readPosition_ = record;
    known = EntityHere();
  }
  SdaiEntity* entity = known != nullptr ? known->entity : nullptr;
  SdaiAppInstance* instance = nullptr;
  if (entity != nullptr) {
    // A creatable entity passes every check of CreateEntityInstance but the model's mode, which a callback may change.
    if (known->creatable && model_->Mode() == 1) {
      SdaiModelContents* contents = model_->CreateContents();
      if (restoration_ != nullptr) restoration_->contents = contents;
      if (known->extent != nullptr) {
        instance = contents->CreateInstanceIn(known->extent);
      } else {
        instance = contents->CreateInstance(entity);
        known->extent = contents->ExtentOf(entity);
      }
    } else {
      instance = entity->CreateEntityInstance(model_);
    }
  }
  if (instance == nullptr) {
    failureFlag_ = 1;
    Message::Raise(__LINE__, sdaiSY_ERR, Message::kCannotCreateInstance,
                   known != nullptr ? std::string_view(known->name) : std::string_view());
    readPosition_ = created.resumePosition;
    created.instance = nullptr;
    return nullptr;
  }
  if (header_->savedInstanceCount != 0) instance->SetInstanceName(static_cast<unsigned>(name));
  if (header_->formatVersion > 1 && restoreCallback_ != nullptr) restoreCallback_(instance, name);
  if (instanceSlots_ != nullptr) instanceSlots_[static_cast<std::size_t>(entry - 1)] = instance;
  if (known->plan == nullptr) known->plan = &PlanFor(entity);
  created.instance = instance;
  created.plan = known->plan;
  return instance;
}

// ---- entity references

SdaiAppInstance* ZemSdaiRollArea::RetrieveInstance(SdaiAppInstance* const key) {
  const auto token = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key));
  Created created;
  SdaiAppInstance* instance = ResolveReference(token, created);
  if (created.instance != nullptr) RestoreOnFrames(created);
  return instance;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiAppInstance*& instance) {
  std::uint32_t token = 0;
  if (!ReadToken(token)) return *this;
  instance = RetrieveInstance(reinterpret_cast<SdaiAppInstance*>(static_cast<std::uintptr_t>(token)));
  return *this;
}
