// What a thread keeps of the roll areas it has written and restored: one block, one instance lookup and one
// restoration's state (ZemSdaiRollKept.h).

#include "ZemSdaiRollKept.h"

#include <atomic>
#include <cstdlib>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollIndex.h"
#include "ZemSdaiRollPlan.h"
#include "ZemSdaiRollRestoration.h"

namespace ZemSdaiRollKept {
namespace {

std::atomic<std::size_t> gKeptBytes{0};

struct KeptNames {
  std::shared_ptr<ZemSdaiRollPlans> plans;
  bool reversed = false;
  std::unique_ptr<ZemSdaiRollRestoration> restoration;
  std::size_t bytes = 0;
};

// Plain data, so that it can still be reached while the thread's objects are destroyed (a roll area released by
// one of them finds the thread closed and frees its block).
struct Kept {
  std::uint8_t* block = nullptr;
  std::size_t blockCapacity = 0;
  ZemSdaiRollInstanceKeys* lookup = nullptr;
  std::size_t lookupBytes = 0;
  KeptNames* names = nullptr;
  // The bytes of area per instance of the last roll area sealed, in 256ths, rounded up; 0 before the first.
  std::uint64_t areaPerInstance = 0;
  bool guarded = false;
  bool closed = false;
};
constinit thread_local Kept tKept;

// Frees what the thread keeps when it ends.
struct Guard {
  Guard() = default;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    Release();
    tKept.closed = true;
  }
};
thread_local Guard tGuard;

// Whether the thread may keep anything: once it has begun to end, nothing more is kept.
bool Open() {
  if (tKept.closed) return false;
  if (!tKept.guarded) {
    // Touching the guard makes it, so that it is destroyed when the thread ends.
    static_cast<void>(&tGuard);
    tKept.guarded = true;
  }
  return true;
}

void FreeBlock() {
  if (tKept.block == nullptr) return;
  std::free(tKept.block);
  gKeptBytes.fetch_sub(tKept.blockCapacity, std::memory_order_relaxed);
  tKept.block = nullptr;
  tKept.blockCapacity = 0;
}

void FreeLookup() {
  if (tKept.lookup == nullptr) return;
  delete tKept.lookup;
  gKeptBytes.fetch_sub(tKept.lookupBytes, std::memory_order_relaxed);
  tKept.lookup = nullptr;
  tKept.lookupBytes = 0;
}

void FreeNames() {
  if (tKept.names == nullptr) return;
  gKeptBytes.fetch_sub(tKept.names->bytes, std::memory_order_relaxed);
  delete tKept.names;
  tKept.names = nullptr;
}

}  // namespace

Block TakeBlock() {
  Block block{tKept.block, tKept.blockCapacity};
  if (block.bytes != nullptr) gKeptBytes.fetch_sub(block.capacity, std::memory_order_relaxed);
  tKept.block = nullptr;
  tKept.blockCapacity = 0;
  return block;
}

void KeepBlock(Block block) {
  if (block.bytes == nullptr) return;
  if (block.capacity < static_cast<std::size_t>(ZemSdaiRollFormat::kInitialSize) || block.capacity > kLargestKeptBlock ||
      !Open()) {
    std::free(block.bytes);
    return;
  }
  FreeBlock();
  tKept.block = block.bytes;
  tKept.blockCapacity = block.capacity;
  gKeptBytes.fetch_add(block.capacity, std::memory_order_relaxed);
}

std::unique_ptr<ZemSdaiRollInstanceKeys> TakeLookup() {
  std::unique_ptr<ZemSdaiRollInstanceKeys> lookup(tKept.lookup);
  if (lookup != nullptr) {
    gKeptBytes.fetch_sub(tKept.lookupBytes, std::memory_order_relaxed);
    lookup->Clear();
  }
  tKept.lookup = nullptr;
  tKept.lookupBytes = 0;
  return lookup;
}

void KeepLookup(std::unique_ptr<ZemSdaiRollInstanceKeys> lookup) {
  if (lookup == nullptr) return;
  const std::size_t bytes = lookup->StorageBytes();
  if (bytes > kLargestKeptLookup || !Open()) return;
  FreeLookup();
  tKept.lookup = lookup.release();
  tKept.lookupBytes = bytes;
  gKeptBytes.fetch_add(bytes, std::memory_order_relaxed);
}

std::unique_ptr<ZemSdaiRollRestoration> TakeRestoration(const ZemSdaiRollPlans* plans, bool reversed) {
  KeptNames* kept = tKept.names;
  if (kept == nullptr || kept->plans.get() != plans || kept->reversed != reversed) return nullptr;
  std::unique_ptr<ZemSdaiRollRestoration> restoration = std::move(kept->restoration);
  FreeNames();
  return restoration;
}

void KeepRestoration(std::shared_ptr<ZemSdaiRollPlans> plans, bool reversed,
                     std::unique_ptr<ZemSdaiRollRestoration> restoration) {
  if (restoration == nullptr || restoration->entityByName == nullptr || plans == nullptr ||
      restoration->entityByName->Count() > kMostKeptEntityNames || !Open()) {
    return;
  }
  restoration->ForgetModel();
  const std::size_t bytes = restoration->StorageBytes();
  if (bytes > kLargestKeptEntityNames) return;
  FreeNames();
  tKept.names = new KeptNames{std::move(plans), reversed, std::move(restoration), bytes};
  gKeptBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void NoteSealed(std::int64_t areaSize, std::int64_t instances) {
  if (areaSize <= 0 || instances <= 0) return;
  tKept.areaPerInstance = (static_cast<std::uint64_t>(areaSize) * 256 + static_cast<std::uint64_t>(instances) - 1) /
                          static_cast<std::uint64_t>(instances);
}

std::int64_t ExpectedAreaSize(std::int64_t instances) {
  constexpr auto kLargest = static_cast<std::uint64_t>(ZemSdaiRollFormat::kLargestBlock);
  const std::uint64_t per = tKept.areaPerInstance;
  if (instances <= 0 || per == 0) return 0;
  // Beyond the largest block the product is not needed, and could overflow.
  if (static_cast<std::uint64_t>(instances) > kLargest * 256 / per) return ZemSdaiRollFormat::kLargestBlock;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(instances) * per + 255) / 256);
}

void Release() {
  FreeBlock();
  FreeLookup();
  FreeNames();
  tKept.areaPerInstance = 0;
}

std::size_t KeptBytes() { return gKeptBytes.load(std::memory_order_relaxed); }

}  // namespace ZemSdaiRollKept

void ZemSdaiRollArea::ReleaseKeptMemory() { ZemSdaiRollKept::Release(); }
