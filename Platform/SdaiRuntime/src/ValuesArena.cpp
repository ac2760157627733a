// The model's arena: chunks of a sixteenth of the arena so far, from 4 KiB to 256 KiB; a block larger than a quarter
// of the largest gets a chunk of its own, so that the free end of the current chunk is kept.

#include "ValuesArena.h"

#include <algorithm>
#include <new>

void* ZemSdaiArena::TakeSlow(std::size_t bytes) {
  if (closed_) return nullptr;
  if (bytes > kLargestChunk / 4) {
    auto chunk = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[bytes]);
    if (chunk == nullptr) return nullptr;
    std::byte* block = chunk.get();
    // Kept before the current chunk, whose free end stays in use.
    chunks_.insert(chunks_.begin(), std::move(chunk));
    chunkBytes_ += bytes;
    return block;
  }
  const std::size_t size = std::max(std::clamp(chunkBytes_ / 16, kFirstChunk, kLargestChunk), bytes);
  auto chunk = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
  if (chunk == nullptr) return nullptr;
  next_ = chunk.get();
  free_ = size;
  chunks_.push_back(std::move(chunk));
  chunkBytes_ += size;
  std::byte* block = next_;
  next_ += bytes;
  free_ -= bytes;
  return block;
}
