#pragma once
// Heap bytes in use and their peak, counted by the program's own malloc, calloc, realloc, free and aligned
// allocations, which every library of the process calls (operator new included, and the raw blocks of roll areas
// and payloads), so that a benchmark's peak is its own and not what earlier ones left to the allocator. Blocks
// are counted at their usable size.
//
// The allocation functions are defined here, not declared: include this header in one source file of a program
// only (a benchmark program is one source file). glibc's own entry points do the allocating.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace ZemBench {

inline std::atomic<std::int64_t> heapInUse{0};
inline std::atomic<std::int64_t> heapPeak{0};

inline void CountHeap(std::int64_t change) {
  const std::int64_t now = heapInUse.fetch_add(change, std::memory_order_relaxed) + change;
  std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

inline std::int64_t UsableSize(void* block) {
  return block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
}

inline void* Counted(void* block) {
  if (block != nullptr) CountHeap(UsableSize(block));
  return block;
}

inline std::int64_t HeapInUse() { return heapInUse.load(); }

// The peak of heap memory in use since construction (or the last Restart), above what was in use then.
class PeakMemory {
 public:
  PeakMemory() { Restart(); }
  void Restart() {
    base_ = heapInUse.load();
    heapPeak.store(base_);
  }
  std::int64_t AboveStart() const { return heapPeak.load() - base_; }
  double AboveStartMiB() const { return static_cast<double>(AboveStart()) / (1024.0 * 1024.0); }

 private:
  std::int64_t base_ = 0;
};

}  // namespace ZemBench

extern "C" {

void* malloc(std::size_t size) noexcept { return ZemBench::Counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) noexcept { return ZemBench::Counted(__libc_calloc(count, size)); }

void free(void* block) noexcept {
  if (block == nullptr) return;
  ZemBench::CountHeap(-ZemBench::UsableSize(block));
  __libc_free(block);
}

void* realloc(void* block, std::size_t size) noexcept {
  const std::int64_t before = ZemBench::UsableSize(block);
  void* moved = __libc_realloc(block, size);
  // A failed realloc keeps the block; a realloc to 0 bytes frees it.
  if (moved != nullptr) {
    ZemBench::CountHeap(ZemBench::UsableSize(moved) - before);
  } else if (size == 0) {
    ZemBench::CountHeap(-before);
  }
  return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return ZemBench::Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* made = memalign(alignment, size);
  if (made == nullptr) return ENOMEM;
  *block = made;
  return 0;
}

void* valloc(std::size_t size) noexcept { return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(std::size_t size) noexcept {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return memalign(page, (size + page - 1) / page * page);
}

}  // extern "C"
