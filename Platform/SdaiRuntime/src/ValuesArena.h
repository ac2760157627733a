#pragma once
// A model's arena: the storage of the model's extents and instance blocks, and of the strings, binaries, selects and
// aggregates (with their members) that its instances hold. Blocks are taken by bumping a pointer through chunks and
// are never returned one by one: the chunks go all at once when the model's contents are deleted.
//
// A value replaced by one that does not fit its block leaves the old block unused inside the arena (abandoned). So
// that a model whose values are replaced again and again cannot grow without limit, the arena counts those bytes,
// and once they pass a quarter of the chunks' bytes (beyond a first allowance) it takes no more blocks: the model's
// values are then stored on the heap one by one, as values outside a model always are, and freed when replaced. The
// waste is therefore at most a quarter of the arena plus the allowance.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "SdaiAggregates.h"

class ZemSdaiArena {
 public:
  ZemSdaiArena();
  ~ZemSdaiArena();
  ZemSdaiArena(const ZemSdaiArena&) = delete;
  ZemSdaiArena& operator=(const ZemSdaiArena&) = delete;

  // Every block is aligned to 8 bytes and its size rounded up to 8.
  static constexpr std::size_t RoundUp(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

  // A block of `bytes` bytes, or null when the arena takes no more blocks (the caller then uses the heap).
  void* Take(std::size_t bytes) {
    bytes = RoundUp(bytes);
    if (bytes > room_.free) return TakeSlow(bytes);
    std::byte* block = room_.next;
    room_.next += bytes;
    room_.free -= bytes;
    return block;
  }
  // Take for a block that the current chunk has room for; null, with nothing taken, when it has not.
  void* TakeHere(std::size_t bytes) {
    bytes = RoundUp(bytes);
    if (bytes > room_.free) return nullptr;
    std::byte* block = room_.next;
    room_.next += bytes;
    room_.free -= bytes;
    return block;
  }
  // Lengthens the block of `bytes` bytes (as asked of Take) by `more` bytes where it lies, when it is the last block
  // taken and the chunk has room; false, with nothing changed, otherwise.
  bool Extend(const void* block, std::size_t bytes, std::size_t more) {
    more = RoundUp(more);
    if (static_cast<const std::byte*>(block) + RoundUp(bytes) != room_.next || more > room_.free) return false;
    room_.next += more;
    room_.free -= more;
    return true;
  }
  // Records that a block of `bytes` bytes (as asked of Take) is no longer used.
  void Abandon(std::size_t bytes) {
    abandoned_ += RoundUp(bytes);
    if (abandoned_ > kAllowance && abandoned_ > chunkBytes_ / 4) {
      closed_ = true;
      room_.free = 0;  // every Take now goes to TakeSlow, which refuses
      spareFree_ = 0;
    }
  }
  // Makes the first chunk, while the arena has none, `bytes` bytes when that is more than a first chunk is, for an
  // owner that knows it is about to take about as many.
  void Expect(std::size_t bytes) {
    if (chunkBytes_ == 0 && !closed_) expected_ = RoundUp(bytes);
  }
  // Bytes of the chunks, and of the blocks left unused in them.
  std::size_t MemoryBytes() const { return chunkBytes_; }
  std::size_t AbandonedBytes() const { return abandoned_; }
  // Whether the arena still takes blocks.
  bool TakesBlocks() const { return !closed_; }
  // The arena's number in ZemSdaiArenaTable; 0 when it has none, and then holds no aggregate.
  std::uint16_t Number() const { return number_; }
  // The free room of the current chunk, which Take takes its blocks from the front of.
  ZemSdaiArenaRoom& Room() { return room_; }

 private:
  // A new chunk is a sixteenth of the chunks so far, within these bounds: the free end of the last chunk, which the
  // model has not used, stays below a seventeenth of the arena or 16 KiB, whichever is less (beyond the first chunks
  // of 4 KiB). Once the chunks hold kLargePagesFrom bytes, every new chunk is one large page of kLargeChunk bytes,
  // aligned to its size: the free end then stays below 2 MiB, an eighth of the arena at most. A block that neither
  // the current chunk nor the spare free end can take gets a chunk of its own when it is larger than kOwnChunkFrom;
  // a smaller one leaves less than that behind in the chunk it does not fit. An owner that expects many bytes may
  // make the first chunk larger (Expect): its free end is then what the owner did not take of what it expected.
  static constexpr std::size_t kFirstChunk = std::size_t{4} << 10;
  static constexpr std::size_t kGrowthDivisor = 16;
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 14;
  static constexpr std::size_t kLargePagesFrom = std::size_t{16} << 20;
  static constexpr std::size_t kLargeChunk = std::size_t{2} << 20;
  struct LargeChunkDelete {
    void operator()(std::byte* chunk) const;
  };
  static constexpr std::size_t kAllowance = std::size_t{64} << 10;
  static constexpr std::size_t kOwnChunkFrom = std::size_t{1} << 10;

  void* TakeSlow(std::size_t bytes);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::vector<std::unique_ptr<std::byte[], LargeChunkDelete>> largeChunks_;
  ZemSdaiArenaRoom room_;
  // The free end of an earlier chunk, for blocks that the current one cannot take.
  std::byte* spareNext_ = nullptr;
  std::size_t spareFree_ = 0;
  std::size_t chunkBytes_ = 0;
  std::size_t expected_ = 0;  // the size of the first chunk, when larger than kFirstChunk (Expect)
  std::size_t abandoned_ = 0;
  bool closed_ = false;
  std::uint16_t number_ = 0;
};
