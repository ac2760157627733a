// The model's arena: chunks of a sixteenth of the arena so far, from 4 KiB to kLargestChunk, and of kLargeChunk
// (aligned to it, in large pages where the system has them) once the arena holds kLargePagesFrom bytes; a block that
// does not fit the free end of the current chunk is taken from the free end of an earlier chunk when it fits there,
// else it gets a chunk of its own when it is larger than kOwnChunkFrom, so that the free ends are kept for the
// smaller blocks that follow.

#include "ValuesArena.h"

#include <algorithm>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "SdaiAggregates.h"
#include "ZemSdaiThreads.h"

namespace {

// The numbers given back by deleted arenas, and the next number never given yet; under the runtime lock.
std::vector<std::uint16_t>& FreeArenaNumbers() {
  // Never destroyed: a model released during static destruction may still give its number back.
  static auto* const numbers = new std::vector<std::uint16_t>();
  return *numbers;
}
std::size_t nextArenaNumber = 1;

// A large model writes its chunks once from end to end, and its instances refer to one another across all of them:
// in large pages that is a fault for every 2 MiB instead of every 4 KiB (a third of the time a model of a million
// instances takes to restore) and far fewer misses of the address translation. Only advice, for a chunk that is one
// large page, aligned to it; the bytes are the same without.
void AskForLargePages(std::byte* chunk, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(chunk, size, MADV_HUGEPAGE);
#else
  (void)chunk;
  (void)size;
#endif
}

}  // namespace

void ZemSdaiArena::LargeChunkDelete::operator()(std::byte* chunk) const {
  ::operator delete[](chunk, std::align_val_t{kLargeChunk});
}

ZemSdaiArena* ZemSdaiArenaTable::arenas_[ZemSdaiArenaTable::kCapacity] = {};

std::uint16_t ZemSdaiArenaTable::Add(ZemSdaiArena* arena) {
  ZemSdaiRuntimeLock lock;
  std::vector<std::uint16_t>& free = FreeArenaNumbers();
  std::uint16_t number = 0;
  if (!free.empty()) {
    number = free.back();
    free.pop_back();
  } else {
    if (nextArenaNumber == kCapacity) return 0;
    number = static_cast<std::uint16_t>(nextArenaNumber++);
  }
  arenas_[number] = arena;
  return number;
}

void ZemSdaiArenaTable::Remove(std::uint16_t number) {
  if (number == 0) return;
  ZemSdaiRuntimeLock lock;
  arenas_[number] = nullptr;
  FreeArenaNumbers().push_back(number);
}

std::uint16_t ZemSdaiArenaTable::NumberOf(const ZemSdaiArena* arena) { return arena->Number(); }

ZemSdaiArenaRoom& ZemSdaiArenaTable::RoomOf(ZemSdaiArena* arena) { return arena->Room(); }

ZemSdaiArena::ZemSdaiArena() : number_(ZemSdaiArenaTable::Add(this)) {}

ZemSdaiArena::~ZemSdaiArena() { ZemSdaiArenaTable::Remove(number_); }

void* ZemSdaiArena::TakeSlow(std::size_t bytes) {
  if (closed_) return nullptr;
  if (bytes <= spareFree_) {
    std::byte* block = spareNext_;
    spareNext_ += bytes;
    spareFree_ -= bytes;
    return block;
  }
  if (bytes > kOwnChunkFrom && bytes >= expected_) {
    auto chunk = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[bytes]);
    if (chunk == nullptr) return nullptr;
    std::byte* block = chunk.get();
    // The current chunk's free end stays in use (the room is its own).
    chunks_.push_back(std::move(chunk));
    chunkBytes_ += bytes;
    return block;
  }
  std::byte* taken = nullptr;
  std::size_t size = 0;
  if (chunkBytes_ >= kLargePagesFrom) {
    size = kLargeChunk;
    auto chunk = std::unique_ptr<std::byte[], LargeChunkDelete>(
        static_cast<std::byte*>(::operator new[](size, std::align_val_t{kLargeChunk}, std::nothrow)));
    if (chunk == nullptr) return nullptr;
    AskForLargePages(chunk.get(), size);
    taken = chunk.get();
    largeChunks_.push_back(std::move(chunk));
  } else {
    size = std::max({std::clamp(chunkBytes_ / kGrowthDivisor, kFirstChunk, kLargestChunk), bytes, expected_});
    expected_ = 0;
    auto chunk = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
    if (chunk == nullptr) return nullptr;
    taken = chunk.get();
    chunks_.push_back(std::move(chunk));
  }
  // The larger of the two free ends stays in use for the small blocks that fit it.
  if (room_.free > spareFree_) {
    spareNext_ = room_.next;
    spareFree_ = room_.free;
  }
  room_.next = taken;
  room_.free = size;
  chunkBytes_ += size;
  std::byte* block = room_.next;
  room_.next += bytes;
  room_.free -= bytes;
  return block;
}
