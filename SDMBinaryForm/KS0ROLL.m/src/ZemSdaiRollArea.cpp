// The roll area's block: the three constructors, growth, compaction, the broken state and the accessors.
//
// Header (36 bytes), written in the writer's byte order:
//   0 "SDAI" | 4 byte-order flag (1 little-endian writer, 0 big-endian; never reversed) | 8 format version (3; 4
//   with typed select values)
//   12 area size | 16 saved instance count | 20 data end | 24 table mark | 28 reserved (0) | 32 invalid flag
// The data grows upwards from offset 36 and the instance table downwards from the end of the block; only growth
// and the final compaction move the table.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollIndex.h"
#include "ZemSdaiRollKept.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"
#include "ZemSdaiRollRestoration.h"

using namespace ZemSdaiRollFormat;
using ZemSdaiRollMessage::Raise;

namespace {

// The host byte-order flag of the process, computed by the first construction. Atomic, because RollCheck computes
// it again while other roll areas may read it.
std::atomic<std::int32_t> gHostByteOrder{0};
std::once_flag gHostByteOrderOnce;

std::int64_t RoundDown(std::int64_t value, std::int64_t multiple) { return value / multiple * multiple; }

}  // namespace

std::int32_t ZemSdaiRollArea::HostByteOrder() {
  std::call_once(gHostByteOrderOnce, [] { gHostByteOrder.store(ComputeHostByteOrder(), std::memory_order_relaxed); });
  return gHostByteOrder.load(std::memory_order_relaxed);
}

int ZemSdaiRollArea::RollCheck() {
  gHostByteOrder.store(ComputeHostByteOrder(), std::memory_order_relaxed);
  return 1;
}

void ZemSdaiRollArea::Clear() {
  header_ = std::make_unique<ZemSdaiRollHeader>();
  std::memcpy(header_->magic.data(), kMagic, sizeof kMagic);
  header_->byteOrder = HostByteOrder();
  header_->formatVersion = kWrittenFormatVersion;
}

ZemSdaiRollArea::ZemSdaiRollArea() {
  Clear();
  ownsBuffer_ = 1;
  growable_ = 1;
  // Not zeroed: every byte of a sealed area is written, by the records, the table or compaction. The block that
  // the thread kept from an earlier roll area serves when there is one; the area size is the first block's all
  // the same.
  const ZemSdaiRollKept::Block kept = ZemSdaiRollKept::TakeBlock();
  buffer_ = kept.bytes;
  capacity_ = kept.capacity;
  if (buffer_ == nullptr) {
    buffer_ = static_cast<std::uint8_t*>(std::malloc(kInitialSize));
    capacity_ = kInitialSize;
  }
  if (buffer_ == nullptr) {
    capacity_ = 0;
    // Without a block nothing can be written.
    header_->invalid = 1;
    return;
  }
  dataStart_ = buffer_ + kHeaderSize;
  header_->areaSize = kInitialSize;
  header_->dataEnd = kHeaderSize;
  header_->tableMark = kInitialSize - kEntrySize;
  readPosition_ = kHeaderSize;
  readable_ = 1;
}

ZemSdaiRollArea::ZemSdaiRollArea(void* buffer, int size) {
  Clear();
  header_->invalid = 1;
  // A negative size is refused like a small one.
  if (buffer == nullptr || size < kSmallestBlock) return;
  buffer_ = static_cast<std::uint8_t*>(buffer);
  dataStart_ = buffer_ + kHeaderSize;
  header_->areaSize = size;
  header_->dataEnd = kHeaderSize;
  header_->tableMark = size - kEntrySize;
  header_->invalid = 0;
  readPosition_ = kHeaderSize;
  readable_ = 1;
}

ZemSdaiRollArea::ZemSdaiRollArea(void* bytes) { Receive(bytes, 0, false); }

ZemSdaiRollArea::ZemSdaiRollArea(ZemSdaiReceivedBytes, void* bytes, std::size_t length) {
  Receive(bytes, length, true);
}

void ZemSdaiRollArea::Receive(void* bytes, std::size_t length, bool lengthKnown) {
  Clear();
  header_->invalid = 1;
  sealed_ = 1;
  buffer_ = static_cast<std::uint8_t*>(bytes);
  dataStart_ = buffer_ != nullptr ? buffer_ + kHeaderSize : nullptr;
  readPosition_ = kHeaderSize;
  if (buffer_ == nullptr || (lengthKnown && length < static_cast<std::size_t>(kHeaderSize)) ||
      std::memcmp(buffer_, kMagic, sizeof kMagic) != 0) {
    Raise(__LINE__, sdaiFN_NAVL, ZemSdaiRollMessage::kCorruptedData);
    return;
  }
  ZemSdaiRollHeader& header = *header_;
  header.byteOrder = LoadNumber(buffer_ + kByteOrderAt, false);
  const bool reversed = header.byteOrder != HostByteOrder();
  reversed_ = reversed ? 1 : 0;
  header.formatVersion = LoadNumber(buffer_ + kFormatVersionAt, reversed);
  if (header.formatVersion < 1 || header.formatVersion > kNewestFormatVersion) {
    Raise(__LINE__, sdaiFN_NAVL, ZemSdaiRollMessage::kFutureVersion);
    return;
  }
  header.areaSize = LoadNumber(buffer_ + kAreaSizeAt, reversed);
  header.savedInstanceCount = header.formatVersion == 1 ? 0 : LoadNumber(buffer_ + kSavedInstanceCountAt, reversed);
  header.dataEnd = LoadNumber(buffer_ + kDataEndAt, reversed);
  header.tableMark = LoadNumber(buffer_ + kTableMarkAt, reversed);
  const std::int32_t savedInvalid = LoadNumber(buffer_ + kInvalidAt, reversed);

  // The area must hold its header, and the table must lie between the header and the end of the area (an empty
  // table has its mark 16 bytes below the end), within the bytes received when their number is known.
  const bool sizeFits = header.areaSize >= kHeaderSize &&
                        (!lengthKnown || static_cast<std::uint64_t>(header.areaSize) <= length);
  const bool tableFits = header.tableMark >= kHeaderSize - kEntrySize &&
                         header.tableMark <= static_cast<std::int64_t>(header.areaSize) - kEntrySize;
  if (!sizeFits || !tableFits) {
    Raise(__LINE__, sdaiFN_NAVL, ZemSdaiRollMessage::kCorruptedData);
    return;
  }
  if (savedInvalid != 0) {
    Raise(__LINE__, sdaiFN_NAVL, ZemSdaiRollMessage::kInvalidWhenSaved);
    return;
  }
  header.invalid = 0;
  readable_ = 1;
}

ZemSdaiRollArea::~ZemSdaiRollArea() {
  if (ownsBuffer_ != 0) ZemSdaiRollKept::KeepBlock({buffer_, capacity_});
  ZemSdaiRollKept::KeepLookup(std::move(instanceIndex_));
  dataStart_ = nullptr;
  nestingDepth_ = 0;
}

void* ZemSdaiRollArea::Beginning() const { return buffer_; }

int ZemSdaiRollArea::Size() const { return buffer_ != nullptr ? header_->areaSize : 0; }

int ZemSdaiRollArea::Nbr_Instances() const {
  if (buffer_ == nullptr || readable_ == 0) return 0;
  const std::int64_t entries =
      (static_cast<std::int64_t>(header_->areaSize) - header_->tableMark) / kEntrySize - 1;
  return entries > 0 ? static_cast<int>(entries) : 0;
}

int ZemSdaiRollArea::Broken() const { return header_->invalid; }

void ZemSdaiRollArea::AutoComplementation() { autoComplementation_ = 1; }

void ZemSdaiRollArea::TypedSelectValues() {
  if (sealed_ != 0) return;
  typedSelectValues_ = 1;
  header_->formatVersion = kTypedSelectFormatVersion;
}

void ZemSdaiRollArea::DoNotDeallocate() { ownsBuffer_ = 0; }

void ZemSdaiRollArea::I_Broke_It() {
  Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kRollFailed);
  header_->invalid = 1;
}

void ZemSdaiRollArea::VeryDangerous() {
  Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kRollFailed);
  header_->invalid = 1;
  MoreMoreMore(1);  // refused: the area is invalid now
  Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kNotAuthorized);
}

void ZemSdaiRollArea::invert(int& value) {
  value = static_cast<int>(Reverse(static_cast<std::uint32_t>(value)));
}

void ZemSdaiRollArea::invert(double& value) {
  value = std::bit_cast<double>(Reverse(std::bit_cast<std::uint64_t>(value)));
}

ZemSdaiRollArea& ZemSdaiRollArea::Fail(int line, std::string_view message) {
  failureFlag_ = 1;
  Raise(line, sdaiSY_ERR, message);
  return *this;
}

namespace {

// A large block is written once from end to end, a page at a time: large pages make that a few hundred page faults
// instead of tens of thousands. Only advice; the bytes are the same without. It is given for every page that the
// block touches, its first and last included: a block of its own mapping is then advised whole, and stays one
// mapping that a later realloc can grow where it lies (advice for a part of it would split it in several, and
// growing it would take a new block, all of whose pages fault again).
void AskForLargePages(std::uint8_t* block, std::int64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  if (size < static_cast<std::int64_t>(2 * kLargePage)) return;
  static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = begin & ~(kPage - 1);
  const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(size) + kPage - 1) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

// Growth: the block becomes one and a half times its size, with the need added on top when a single write needs
// more than half, rounded up to a multiple of 4. The table moves to the new end, keeping its order and its distances
// from the end.
int ZemSdaiRollArea::MoreMoreMore(int needed) { return Grow(needed, false); }

// With `writtenOnly`, the new block is taken afresh and only the data up to the data end and the table are copied
// into it, not the free middle (which a record being written may use, so only where none is).
int ZemSdaiRollArea::Grow(int needed, bool writtenOnly) {
  if (growable_ == 0 || sealed_ != 0 || header_->invalid != 0 || needed < 0) return 1;
  const std::int64_t size = header_->areaSize;
  const std::int64_t half = size / 2;
  return GrowTo(RoundDown(size + 3 + half + (needed > half ? needed : 0), 4), writtenOnly);
}

// The block becomes `newSize` bytes (a multiple of 4, larger than the area size).
int ZemSdaiRollArea::GrowTo(std::int64_t newSize, bool writtenOnly) {
  if (growable_ == 0 || sealed_ != 0 || header_->invalid != 0 || newSize <= header_->areaSize) return 1;
  ZemSdaiRollHeader& header = *header_;
  const std::int64_t size = header.areaSize;
  const std::int64_t tableBytes = RoundDown(size - header.tableMark, kEntrySize) - kEntrySize;
  if (newSize <= static_cast<std::int64_t>(capacity_)) {
    // The block has the room already: only the table moves.
    if (tableBytes > 0) {
      std::memmove(buffer_ + (newSize - tableBytes), buffer_ + header.tableMark + kEntrySize,
                   static_cast<std::size_t>(tableBytes));
    }
    header.tableMark = static_cast<std::int32_t>(newSize - tableBytes - kEntrySize);
    header.areaSize = static_cast<std::int32_t>(newSize);
    return 0;
  }
  void* grown = nullptr;
  if (newSize <= kLargestBlock) {
    grown = writtenOnly ? std::malloc(static_cast<std::size_t>(newSize))
                        : std::realloc(buffer_, static_cast<std::size_t>(newSize));
  }
  if (grown == nullptr) {
    I_Broke_It();
    Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kNotEnoughMemory);
    return 1;
  }
  auto* block = static_cast<std::uint8_t*>(grown);
  AskForLargePages(block, newSize);
  if (writtenOnly) {
    std::memcpy(block, buffer_, static_cast<std::size_t>(header.dataEnd));
    if (tableBytes > 0) {
      std::memcpy(block + (newSize - tableBytes), buffer_ + header.tableMark + kEntrySize,
                  static_cast<std::size_t>(tableBytes));
    }
    std::free(buffer_);
  } else if (tableBytes > 0) {
    std::memmove(block + (newSize - tableBytes), block + header.tableMark + kEntrySize,
                 static_cast<std::size_t>(tableBytes));
  }
  buffer_ = block;
  capacity_ = static_cast<std::size_t>(newSize);
  dataStart_ = buffer_ + kHeaderSize;
  header.tableMark = static_cast<std::int32_t>(newSize - tableBytes - kEntrySize);
  header.areaSize = static_cast<std::int32_t>(newSize);
  return 0;
}

// Compaction: the table follows the data at the next multiple of 4, the gap is zeroed, and a block of this object's
// own is shrunk to the area size.
void ZemSdaiRollArea::Tass() {
  if (sealed_ != 0 || header_->invalid != 0 || buffer_ == nullptr) return;
  ZemSdaiRollHeader& header = *header_;
  const std::int64_t tableBytes = RoundDown(static_cast<std::int64_t>(header.areaSize) - header.tableMark, kEntrySize);
  const std::int64_t tableBase = RoundDown(static_cast<std::int64_t>(header.dataEnd) + 3, 4);
  if (tableBytes > kEntrySize) {
    std::memmove(buffer_ + tableBase, buffer_ + header.tableMark + kEntrySize,
                 static_cast<std::size_t>(tableBytes - kEntrySize));
  }
  std::memset(buffer_ + header.dataEnd, 0, static_cast<std::size_t>(tableBase - header.dataEnd));
  header.tableMark = static_cast<std::int32_t>(tableBase - kEntrySize);
  header.areaSize = static_cast<std::int32_t>(header.tableMark + tableBytes);
  const std::int64_t room = static_cast<std::int64_t>(capacity_) - header.areaSize;
  if (growable_ != 0 && room > 0) {
    if (void* shrunk = std::realloc(buffer_, static_cast<std::size_t>(header.areaSize))) {
      buffer_ = static_cast<std::uint8_t*>(shrunk);
      capacity_ = static_cast<std::size_t>(header.areaSize);
      dataStart_ = buffer_ + kHeaderSize;
    }
  }
}

void ZemSdaiRollArea::OutOfRoom() {
  I_Broke_It();
  Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kNotEnoughMemory);
}

// A write finds no room: a growable block grows until the reserve is kept, a caller's block breaks the roll area, so
// that it is never sealed as valid with values missing.
std::uint8_t* ZemSdaiRollArea::ReserveSlow(std::int64_t needed) {
  if (!Writable()) return nullptr;
  ZemSdaiRollHeader& header = *header_;
  while (static_cast<std::int64_t>(header.tableMark) - header.dataEnd < needed + kReserve) {
    if (growable_ == 0 || needed > kLargestBlock) {
      OutOfRoom();
      return nullptr;
    }
    if (MoreMoreMore(static_cast<int>(needed)) != 0) return nullptr;
  }
  std::uint8_t* at = buffer_ + header.dataEnd;
  header.dataEnd += static_cast<std::int32_t>(needed);
  return at;
}

// Room for one more table entry. A block of this object's own grows (a failed growth breaks the roll area); a
// caller's block never grows, and without room it refuses the entry quietly: the roll area stays valid, and what
// was registered before is rolled as it would have been.
bool ZemSdaiRollArea::RoomForEntry() {
  if (!Writable()) return false;
  while (header_->tableMark - header_->dataEnd < kReserve + 1) {
    if (MoreMoreMore(0) != 0) return false;
  }
  return true;
}
