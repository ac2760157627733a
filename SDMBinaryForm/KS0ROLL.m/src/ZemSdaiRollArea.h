#pragma once
// The roll area: the instances of one SDAI model serialized ("rolled") into one byte block, and restored from it.
// The byte layout is described in ZemSdaiRollFormat.h.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZemSDMBinaryFormExport.h"
#include "ZemSdai.h"

struct ZemSdaiRollHeader;

// Selects the constructor on received bytes whose number is known.
struct ZemSdaiReceivedBytes {
  explicit ZemSdaiReceivedBytes() = default;
};
inline constexpr ZemSdaiReceivedBytes kZemSdaiReceivedBytes{};

class ZEM_SDMBIN_EXPORT ZemSdaiRollArea {
 public:
  // Called for each restored instance as it is created, before any of its attributes is restored.
  using RestoreCallback = void (*)(SdaiAppInstance* const& instance, const int& name);

  // An empty roll area for writing, with a growable block of its own.
  ZemSdaiRollArea();
  // A roll area for writing into the caller's block of `size` bytes, which never grows and stays the caller's.
  // A block smaller than the header and one table entry (52 bytes), or a negative size, gives a roll area without
  // a buffer that refuses every write.
  ZemSdaiRollArea(void* buffer, int size);
  // A roll area for reading the finished bytes of a roll area received from elsewhere; the bytes stay the caller's
  // and are trusted to hold the area size their header gives.
  explicit ZemSdaiRollArea(void* bytes);
  // The same for `length` received bytes: a header that does not fit in them, or an area size beyond them, is
  // refused.
  ZemSdaiRollArea(ZemSdaiReceivedBytes, void* bytes, std::size_t length);
  ~ZemSdaiRollArea();
  ZemSdaiRollArea(const ZemSdaiRollArea&) = delete;
  ZemSdaiRollArea& operator=(const ZemSdaiRollArea&) = delete;

  // The first byte of the block (the header), or null.
  void* Beginning() const;
  // The area size, or 0 without a buffer.
  int Size() const;
  // The number of instance table entries.
  int Nbr_Instances() const;
  // 1 when the roll area is broken (invalid), else 0.
  int Broken() const;
  // From now on, every entity reference written also registers the referenced instance.
  void AutoComplementation();
  // Hands the block to the caller, who releases it with free().
  void DoNotDeallocate();
  // Breaks the roll area.
  void VeryDangerous();

 private:
  friend class ZemSdaiRollAreaTestPeer;

  // Buffer and header.
  int MoreMoreMore(int needed);
  void Tass();
  void I_Broke_It();
  int RollCheck();
  static void invert(int& value);
  static void invert(double& value);
  static std::int32_t HostByteOrder();

  void Clear();
  void Receive(void* bytes, std::size_t length, bool lengthKnown);
  // Secures `needed` free bytes at the data end (beyond the reserve) and returns where to write them, advancing the
  // data end; null when nothing may be written.
  std::uint8_t* Reserve(std::int64_t needed);
  // Whether another table entry fits; grows the block when it can.
  bool RoomForEntry();
  // Breaks the roll area for lack of room (a failed growth, or a caller's block that is full).
  void OutOfRoom();
  bool Writable() const;
  // Whether a reader of these bytes must reverse their numbers.
  bool Reversed() const;
  std::int32_t ReadLimit() const;
  // The decoders fail through here: failure flag set, `message` raised with error id 24.
  ZemSdaiRollArea& Fail(int line, std::string_view message);
  // Whether `tag` opens a value whose own tag is `expected`: below format version 3, enumeration values and entity
  // references may carry the integer tag instead.
  bool AcceptsTag(std::uint8_t tag, std::uint8_t expected) const;

  // Encoders: each appends one value at the data end.
  ZemSdaiRollArea& operator<<(const int& value);
  ZemSdaiRollArea& operator<<(const double& value);
  ZemSdaiRollArea& operator<<(const SdaiString& value);
  ZemSdaiRollArea& operator<<(const SdaiBinary& value);
  ZemSdaiRollArea& operator<<(const SdaiBoolean& value);
  ZemSdaiRollArea& operator<<(const SdaiLogical& value);
  ZemSdaiRollArea& operator<<(const SdaiEnum& value);

  // Decoders: each reads one value at the read position, or, once the failure flag is set, nothing.
  ZemSdaiRollArea& operator>>(int& value);
  ZemSdaiRollArea& operator>>(double& value);
  ZemSdaiRollArea& operator>>(SdaiString& value);
  ZemSdaiRollArea& operator>>(SdaiBinary& value);
  ZemSdaiRollArea& operator>>(SdaiBoolean& value);
  ZemSdaiRollArea& operator>>(SdaiLogical& value);
  ZemSdaiRollArea& operator>>(SdaiEnum& value);

  // The fields of a roll area.
  std::uint8_t* buffer_ = nullptr;
  std::uint8_t* dataStart_ = nullptr;
  SdaiModel* model_ = nullptr;
  std::int32_t growable_ = 0;
  std::unique_ptr<ZemSdaiRollHeader> header_;  // host byte order
  std::int32_t failureFlag_ = 0;
  std::int32_t readPosition_ = 0;
  std::int32_t sealed_ = 0;
  RestoreCallback restoreCallback_ = nullptr;
  std::int32_t nestingDepth_ = 0;
  std::uint8_t autoComplementation_ = 0;
  std::uint8_t ownsBuffer_ = 0;
  // 1 when the area size bounds readable bytes: the block is this object's or the caller's, or received bytes
  // passed the header checks.
  std::uint8_t readable_ = 0;
};
