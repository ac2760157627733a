// A model's contents: the instance name counter and one extent per entity, each extent holding the blocks in which
// its instances lie side by side.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "ModelInternal.h"
#include "ValuesArena.h"
#include "SdaiModel.h"
#include "ZemSdaiError.h"

namespace {

constexpr const char* kModule = "Platform/SdaiRuntime/Model";

// The extents that the table of a model's contents names by entity index.
constexpr std::size_t kIndexedExtents = 65535;

// The extent numbers that a model's contents reserve at once: as many as they hold extents, within these bounds.
constexpr std::size_t kFewestReservedNumbers = 8;
constexpr std::size_t kMostReservedNumbers = 64;

// The extents that a model's contents take room for at first.
constexpr std::size_t kFirstExtents = 16;

// The blocks after the lead ones that an extent's table of blocks takes room for at first; a full table is
// replaced by one twice as large.
constexpr std::size_t kFirstMoreBlocks = 4;

// The bytes of the blocks that an extent expecting many instances takes in one piece, at most: a larger piece would
// be memory of its own, mapped and faulted in anew by every model, where blocks one at a time reuse the memory of
// the models released before.
constexpr std::size_t kMostPieceBytes = std::size_t{1} << 20;

// Whether `entity` or one of its ancestors redeclares an inherited explicit attribute as derived.
bool HasRedeclared(const SdaiEntity* entity) {
  return ZemSdaiModelDetail::AnyInLineage(entity, [](const SdaiEntity* member) {
    return ZemSdaiModelDetail::AnyOwnDerived(
        member, [](const SdaiDerivedAttr* derived) { return derived->Redeclares() != nullptr; });
  });
}

// The numbers given back by deleted models, and the next number never given yet; under the runtime lock.
std::vector<std::uint32_t>& FreeExtentNumbers() {
  // Never destroyed: a model released during static destruction may still give its numbers back.
  static auto* const numbers = new std::vector<std::uint32_t>();
  return *numbers;
}
std::uint32_t nextExtentNumber = 0;

}  // namespace

SdaiEntityExtents* ZemSdaiExtentTable::extents_[ZemSdaiExtentTable::kCapacity] = {};

std::uint32_t ZemSdaiExtentTable::Add(SdaiEntityExtents* extent) {
  ZemSdaiRuntimeLock lock;
  std::vector<std::uint32_t>& free = FreeExtentNumbers();
  std::uint32_t number = kNoNumber;
  if (!free.empty()) {
    number = free.back();
    free.pop_back();
  } else {
    if (nextExtentNumber == kCapacity) return kNoNumber;
    number = nextExtentNumber++;
  }
  extents_[number] = extent;
  return number;
}

void ZemSdaiExtentTable::Remove(std::uint32_t number) {
  if (number == kNoNumber) return;
  ZemSdaiRuntimeLock lock;
  extents_[number] = nullptr;
  FreeExtentNumbers().push_back(number);
}

void ZemSdaiExtentTable::Reserve(std::size_t count, std::vector<std::uint32_t>& numbers) {
  ZemSdaiRuntimeLock lock;
  std::vector<std::uint32_t>& free = FreeExtentNumbers();
  for (; count > 0 && !free.empty(); --count) {
    numbers.push_back(free.back());
    free.pop_back();
  }
  for (; count > 0 && nextExtentNumber != kCapacity; --count) numbers.push_back(nextExtentNumber++);
}

void ZemSdaiExtentTable::RemoveAll(const std::vector<std::uint32_t>& numbers) {
  if (numbers.empty()) return;
  ZemSdaiRuntimeLock lock;
  std::vector<std::uint32_t>& free = FreeExtentNumbers();
  for (const std::uint32_t number : numbers) {
    extents_[number] = nullptr;
    free.push_back(number);
  }
}

void ZemSdaiInstanceList::AddBlock(SdaiModelContents& contents) {
  const std::size_t capacity = BlockCapacity(blockCount_);
  // All-zero bytes are unset slots: one clear of the block, a library call that stores a wide word at a time, leaves
  // each instance only its header to write when it is made.
  std::byte* block = contents.TakeInstanceBlock(capacity * stride_);
  std::memset(block, 0, capacity * stride_);
  PutBlock(contents, block);
  next_ = block;
  free_ = capacity;
}

void ZemSdaiInstanceList::AddBlocks(SdaiModelContents& contents, std::size_t count) {
  if (free_ != 0) return;
  std::size_t blocks = 0;
  std::size_t room = 0;
  while (count_ + room + BlockCapacity(blockCount_ + blocks) <= count &&
         (room + BlockCapacity(blockCount_ + blocks)) * stride_ <= kMostPieceBytes) {
    room += BlockCapacity(blockCount_ + blocks++);
  }
  if (blocks < 2) return;
  std::byte* piece = contents.TakeInstanceBlock(room * stride_);
  std::memset(piece, 0, room * stride_);
  next_ = piece;
  free_ = room;
  for (std::byte* block = piece; blocks > 0; --blocks) {
    const std::size_t capacity = BlockCapacity(blockCount_);
    PutBlock(contents, block);
    block += capacity * stride_;
  }
}

void ZemSdaiInstanceList::PutBlock(SdaiModelContents& contents, std::byte* block) {
  if (blockCount_ < kLeadBlocks) {
    lead_[blockCount_] = block;
  } else {
    // The table lives with the blocks, so that an extent takes no allocation of its own; room for the first few
    // blocks after the lead ones at once, as most extents that need one need more. A replaced table stays unused
    // with the blocks: the tables an extent had hold fewer entries together than its last one.
    const std::size_t more = blockCount_ - kLeadBlocks;
    if (more == moreRoom_) {
      const std::size_t room = more == 0 ? kFirstMoreBlocks : 2 * more;
      auto** table = reinterpret_cast<std::byte**>(contents.TakeInstanceBlock(room * sizeof(std::byte*)));
      if (more != 0) std::memcpy(table, more_, more * sizeof(std::byte*));
      more_ = table;
      moreRoom_ = room;
    }
    more_[more] = block;
  }
  ++blockCount_;
}

std::size_t ZemSdaiInstanceList::MemoryBytes() const {
  std::size_t bytes = moreRoom_ * sizeof(more_[0]);
  for (std::size_t block = 0; block < blockCount_; ++block) bytes += BlockCapacity(block) * stride_;
  return bytes;
}

std::byte* SdaiModelContents::TakeInstanceBlock(std::size_t bytes) {
  if (void* block = arena_->Take(bytes)) return static_cast<std::byte*>(block);
  heapBlocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
  return heapBlocks_.back().get();
}

void SdaiModelContents::Expect(std::size_t extents, std::size_t bytes) {
  if (instanceTotal_ != 0 || !extents_.empty()) return;
  // One extent per entity of the schema at most.
  extents = std::min(extents, extentByEntityIndex_.size());
  if (extents > extents_.capacity()) extents_.reserve(extents);
  // One reservation of numbers for them all, within the bounds of a reservation.
  if (spareNumbers_.empty() && extents > kFewestReservedNumbers) {
    const std::size_t count = std::min(extents, kMostReservedNumbers);
    spareNumbers_.reserve(kMostReservedNumbers);
    ZemSdaiExtentTable::Reserve(count, spareNumbers_);
  }
  arena_->Expect(std::min(bytes, kMostExpectedBytes));
}

SdaiModelContents::SdaiModelContents(SdaiModel* model) : arena_(std::make_unique<ZemSdaiArena>()), model_(model) {
  if (model_ != nullptr && model_->Underlying_schema() != nullptr) {
    // Another thread may be adding a combined entity to the schema.
    ZemSdaiRuntimeLock lock;
    extentByEntityIndex_.resize(model_->Underlying_schema()->Entities().size() + 1, 0);
  }
}

SdaiModelContents::~SdaiModelContents() {
  // Every payload goes before any block: an aggregate knows its owning slot, and a nested value may be released
  // through it. Payloads in the arena are only destroyed here; the arena's chunks go after this body.
  for (SdaiEntityExtents* extent : extents_) {
    if (extent->slotCount_ == 0) continue;
    ZemSdaiInstanceList& list = extent->instances_;
    std::size_t remaining = list.count_;
    for (std::size_t block = 0; remaining > 0; ++block) {
      const std::size_t held = std::min(remaining, ZemSdaiInstanceList::BlockCapacity(block));
      std::byte* place = list.Block(block);
      for (std::size_t instance = 0; instance < held; ++instance, place += list.stride_) {
        SdaiValueSlot* slots = reinterpret_cast<SdaiAppInstance*>(place)->Slots();
        for (std::size_t slot = 0; slot < extent->slotCount_; ++slot) {
          if (ZemSdaiSlot::OwnsPayload(slots[slot].code)) ZemSdaiSlot::Clear(slots[slot]);
        }
      }
      remaining -= held;
    }
  }
  // The numbers of the extents and those reserved for later ones go back together.
  for (const SdaiEntityExtents* extent : extents_) spareNumbers_.push_back(extent->number_);
  ZemSdaiExtentTable::RemoveAll(spareNumbers_);
  for (SdaiEntityExtents* extent : extents_) {
    // Those in the arena are only destroyed; the arena's chunks go after this body.
    if (extent->inArena_) extent->~SdaiEntityExtents();
  }
}

SdaiEntityExtents* SdaiModelContents::ExtentOf(const SdaiEntity* entity) const {
  if (entity == nullptr) return nullptr;
  const auto index = static_cast<std::size_t>(entity->Index());
  if (index < extentByEntityIndex_.size() && extentByEntityIndex_[index] != 0) {
    SdaiEntityExtents* extent = extents_[extentByEntityIndex_[index] - 1];
    if (extent->Entity() == entity) return extent;
  }
  // The extents past the table's reach.
  for (std::size_t at = kIndexedExtents; at < extents_.size(); ++at) {
    if (extents_[at]->Entity() == entity) return extents_[at];
  }
  return nullptr;
}

SdaiEntityExtents* SdaiModelContents::MakeExtent(SdaiEntity* entity) {
  const auto index = static_cast<std::size_t>(entity->Index());
  if (index >= extentByEntityIndex_.size()) extentByEntityIndex_.resize(index + 1, 0);
  // The extent lies in the arena with the model's instances, unless the arena takes no more blocks.
  SdaiEntityExtents* extent = nullptr;
  if (void* place = arena_->Take(sizeof(SdaiEntityExtents))) {
    extent = new (place) SdaiEntityExtents(entity);
    extent->inArena_ = true;
  } else {
    ownedExtents_.push_back(std::make_unique<SdaiEntityExtents>(entity));
    extent = ownedExtents_.back().get();
  }
  // Numbers are reserved a few at a time, more as the extents grow in number: a model of many entities takes the
  // runtime lock a few times, not once per extent.
  if (spareNumbers_.empty()) {
    spareNumbers_.reserve(kMostReservedNumbers);
    ZemSdaiExtentTable::Reserve(std::clamp<std::size_t>(extents_.size(), kFewestReservedNumbers, kMostReservedNumbers),
                                spareNumbers_);
  }
  if (!spareNumbers_.empty()) {
    extent->number_ = spareNumbers_.back();
    spareNumbers_.pop_back();
    ZemSdaiExtentTable::Place(extent->number_, extent);
  }
  if (extent->number_ == ZemSdaiExtentTable::kNoNumber) {
    if (extent->inArena_) {
      extent->~SdaiEntityExtents();
    } else {
      ownedExtents_.pop_back();
    }
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR_OTHER, "CreateInstance: the models of the session hold too many extents");
    return nullptr;
  }
  extent->model_ = model_;
  extent->arena_ = arena_.get();
  extent->slotCount_ = static_cast<std::size_t>(entity->SlotCount());
  const bool redeclares = entity->IsReady() ? entity->RedeclaresAttributes() : HasRedeclared(entity);
  extent->instanceFlags_ = redeclares ? SdaiAppInstance::kHasRedeclared : 0;
  extent->instances_.stride_ = sizeof(SdaiAppInstance) + sizeof(SdaiValueSlot) * extent->slotCount_;
  // Models mostly hold instances of some tens of entities.
  if (extents_.empty()) extents_.reserve(kFirstExtents);
  extents_.push_back(extent);
  // An entity of another schema may share the index; the first one keeps the table entry.
  if (extentByEntityIndex_[index] == 0 && extents_.size() <= kIndexedExtents) {
    extentByEntityIndex_[index] = static_cast<std::uint16_t>(extents_.size());
  }
  return extent;
}

SdaiAppInstance* SdaiModelContents::CreateInstanceElsewhere(SdaiEntity* entity) {
  if (entity == nullptr) return nullptr;
  if (instanceCount_ == kMaxInstanceCount) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiSY_ERR_OTHER,
                      "CreateInstance: the instance count cannot grow beyond " + std::to_string(instanceCount_));
    return nullptr;
  }
  SdaiEntityExtents* extent = ExtentFor(entity);
  if (extent == nullptr) return nullptr;
  lastExtent_ = extent;
  return Place(extent);
}

SdaiEntityExtents* SdaiModelContents::ExtentFor(SdaiEntity* entity) {
  SdaiEntityExtents* extent = ExtentOf(entity);
  if (extent != nullptr) return extent;
  // An extent that the table does not name, while its entry is taken by an entity of another schema with the same
  // index, is searched for. A free entry tells that no extent of the index lies within the table's reach, and
  // ExtentOf has looked beyond it.
  const auto index = static_cast<std::size_t>(entity->Index());
  if (index < extentByEntityIndex_.size() && extentByEntityIndex_[index] != 0) {
    for (SdaiEntityExtents* candidate : extents_) {
      if (candidate->Entity() == entity) return candidate;
    }
  }
  return MakeExtent(entity);
}

std::size_t SdaiModelContents::MemoryBytes() const {
  std::size_t bytes = extents_.capacity() * sizeof(extents_[0]) + ownedExtents_.capacity() * sizeof(ownedExtents_[0]) +
                      extentByEntityIndex_.capacity() * sizeof(extentByEntityIndex_[0]);
  for (const SdaiEntityExtents* extent : extents_) {
    bytes += sizeof(SdaiEntityExtents) + extent->instances_.MemoryBytes();
  }
  return bytes;
}
