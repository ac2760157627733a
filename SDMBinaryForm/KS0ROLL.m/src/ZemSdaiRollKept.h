#pragma once
// What a thread keeps of the roll areas it has written and restored, for the next one.
//
// Rolling a model takes a block about as large as its roll area and a lookup of its instances (24 bytes or so per
// instance). Taken afresh from the system for every roll, each page of them costs a page fault when it is first
// written, and for a model of some thousands of instances those faults cost as much as the rolling itself. So each
// thread keeps, of the roll areas of its own that it has released:
//   - one block: that of the last roll area released without handing its block to the caller, when the block is
//     at least the first block's size and at most kLargestKeptBlock bytes (a sealed block is its area's size, an
//     unsealed one what it grew to);
//   - one instance lookup: that of the last roll, when its storage is at most kLargestKeptLookup bytes;
//   - the area size per instance of the last roll area it sealed, by which the next one is sized: a block sized
//     anew by a rough guess would mostly be another block than the kept one, with pages all new;
//   - the state of the last restoration that ended, with the plans of its schema, its model forgotten
//     (ZemSdaiRollRestoration::ForgetModel): the next restoration of a model of that schema, read in the same byte
//     order, starts with the entities it knew and the record openings they are known by, instead of building the
//     table again (a small model of many entities spends as much on that as on its instances), with the shapes of
//     the aggregate types, the select openings and type names it met and what the runtime's checks of select
//     values answered, and without making and clearing the state's tables again. At most kMostKeptEntityNames
//     names in kLargestKeptEntityNames bytes, everything included: the names of damaged records are kept too.
// A newer one takes the place of what was kept, which is freed. Everything kept goes back to the system when the
// thread ends and when ZemSdaiRollArea::ReleaseKeptMemory() is called on the thread.

#include <cstddef>
#include <cstdint>
#include <memory>

class ZemSdaiRollInstanceKeys;
class ZemSdaiRollPlans;
class ZemSdaiRollRestoration;

namespace ZemSdaiRollKept {

inline constexpr std::size_t kLargestKeptBlock = std::size_t{128} << 20;
inline constexpr std::size_t kLargestKeptLookup = std::size_t{64} << 20;
inline constexpr std::size_t kMostKeptEntityNames = 4096;
inline constexpr std::size_t kLargestKeptEntityNames = std::size_t{1} << 20;

struct Block {
  std::uint8_t* bytes = nullptr;
  std::size_t capacity = 0;
};

// The thread's kept block, now the caller's (none when nothing is kept).
Block TakeBlock();
// Keeps `block` (taken with malloc, `capacity` bytes) for the thread's next roll area, or frees it.
void KeepBlock(Block block);
// The thread's kept instance lookup, emptied, or null.
std::unique_ptr<ZemSdaiRollInstanceKeys> TakeLookup();
void KeepLookup(std::unique_ptr<ZemSdaiRollInstanceKeys> lookup);
// The thread's kept restoration state when it was kept with `plans` and `reversed`, now the caller's; null
// otherwise (what is kept stays).
std::unique_ptr<ZemSdaiRollRestoration> TakeRestoration(const ZemSdaiRollPlans* plans, bool reversed);
// Keeps `restoration`, the state of a restoration of a model of the schema of `plans`, read with byte order
// `reversed`, with its model forgotten, or frees it.
void KeepRestoration(std::shared_ptr<ZemSdaiRollPlans> plans, bool reversed,
                     std::unique_ptr<ZemSdaiRollRestoration> restoration);
// Notes the area size of a roll area of `instances` instances that the thread sealed, by which the next one
// expects its own size.
void NoteSealed(std::int64_t areaSize, std::int64_t instances);
// The area size that a roll area of `instances` instances takes when its instances are as large as those of the
// thread's last sealed one; 0 when the thread has sealed none.
std::int64_t ExpectedAreaSize(std::int64_t instances);
// Frees what the thread keeps (and forgets the last area size).
void Release();
// The bytes kept by every thread of the process.
std::size_t KeptBytes();

}  // namespace ZemSdaiRollKept
