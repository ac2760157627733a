// The model's arena: chunks of a sixteenth of the arena so far, from 4 KiB to kLargestChunk; a block that does not
// fit the free end of the current chunk is taken from the free end of an earlier chunk when it fits there, else it
// gets a chunk of its own when it is larger than kOwnChunkFrom, so that the free ends are kept for the smaller
// blocks that follow.

#include "ValuesArena.h"

#include <algorithm>
#include <new>
#include <vector>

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

}  // namespace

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
  if (bytes > kOwnChunkFrom) {
    auto chunk = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[bytes]);
    if (chunk == nullptr) return nullptr;
    std::byte* block = chunk.get();
    // The current chunk's free end stays in use (next_ and free_ are its own).
    chunks_.push_back(std::move(chunk));
    chunkBytes_ += bytes;
    return block;
  }
  const std::size_t size = std::max(std::clamp(chunkBytes_ / kGrowthDivisor, kFirstChunk, kLargestChunk), bytes);
  auto chunk = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
  if (chunk == nullptr) return nullptr;
  // The larger of the two free ends stays in use for the small blocks that fit it.
  if (free_ > spareFree_) {
    spareNext_ = next_;
    spareFree_ = free_;
  }
  next_ = chunk.get();
  free_ = size;
  chunks_.push_back(std::move(chunk));
  chunkBytes_ += size;
  std::byte* block = next_;
  next_ += bytes;
  free_ -= bytes;
  return block;
}
