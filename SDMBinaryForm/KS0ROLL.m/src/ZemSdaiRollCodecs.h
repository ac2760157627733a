#pragma once
// The primitive values of a roll area, each encoder beside its decoder. They are inline: every record is made of
// them, one call per value.
//
//   integer      23, 4-byte value                         real     24, 8-byte IEEE 754 value
//   string       25, 4-byte L = UTF-8 bytes + 1, the UTF-8 bytes, one zero byte
//   binary       26, 4-byte L, L bytes (format version 1 holds none)
//   Boolean      28 true, 27 false
//   logical      31 true, 30 false, 29 unknown (27 and 28 also read as false and true)
//   enumeration  33, 4-byte enumerator position (23 also accepted below format version 3)
//
// Each encoder is a Store function of ZemSdaiRollEncoding, which writes the value's bytes where room for them was
// taken, and an operator<< that takes that room first. Numbers are in the writer's byte order. A decoder reads
// nothing once the failure flag is set; on a tag it does not accept, or a value that runs past the area size, it
// sets the flag, raises the corruption message and leaves both the read position and its target as they were.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollMessages.h"


// ---- temporary values of a schema's types

// A new enumeration value of `type` (a final type), or null when it is no enumeration type.
inline std::unique_ptr<SdaiEnum> ZemSdaiNewEnumOf(const SdaiAbstractType* type) {
  if (type == nullptr || type->Kind() != ZemSdaiTypeKind::Enumeration) return nullptr;
  return std::unique_ptr<SdaiEnum>(static_cast<const SdaiEnumerationType*>(type)->CreateEnum());
}

// A new select value of `type` (a final type), or null when it is no select type.
inline std::unique_ptr<SdaiSelectH> ZemSdaiNewSelectOf(const SdaiAbstractType* type) {
  if (type == nullptr || type->Kind() != ZemSdaiTypeKind::Select) return nullptr;
  return std::unique_ptr<SdaiSelectH>(static_cast<const SdaiSelectType*>(type)->CreateSelect());
}

// ---- writing room and reading position

inline bool ZemSdaiRollArea::Writable() const {
  return buffer_ != nullptr && sealed_ == 0 && header_->invalid == 0;
}

// The space rule: a write of n bytes keeps the reserve free between the data and the table; the slow path grows the
// block or breaks the roll area.
inline std::uint8_t* ZemSdaiRollArea::Reserve(std::int64_t needed) {
  ZemSdaiRollHeader& header = *header_;
  if (buffer_ == nullptr || sealed_ != 0 || header.invalid != 0 ||
      static_cast<std::int64_t>(header.tableMark) - header.dataEnd < needed + ZemSdaiRollFormat::kReserve) {
    return ReserveSlow(needed);
  }
  std::uint8_t* at = buffer_ + header.dataEnd;
  header.dataEnd += static_cast<std::int32_t>(needed);
  return at;
}

inline bool ZemSdaiRollArea::Reversed() const { return reversed_ != 0; }

inline std::int32_t ZemSdaiRollArea::ReadLimit() const {
  return buffer_ != nullptr && readable_ != 0 ? header_->areaSize : 0;
}

// The bytes that a restoration's records are read from: the block, its read limit, the format version, whether its
// numbers are reversed, and the tag that a reference may carry besides its own (the integer tag below format
// version 3). None of them changes while a restoration lasts; nor does the entry count while keys are entries
// (ZemSdaiRollEntryIndex::DirectCount), which the walk of the table sets, and which is 0 (every key asks the
// index) otherwise.
// Without initializers, so that a reader's local one costs nothing until it is set.
struct ZemSdaiRollRecordBytes {
  const std::uint8_t* buffer;
  std::uint32_t limit;
  std::int32_t version;
  bool reversed;
  std::uint8_t referenceTag;
  std::uint32_t directEntries;
};

inline ZemSdaiRollRecordBytes ZemSdaiRollArea::RecordBytes() const {
  const std::int32_t version = header_->formatVersion;
  return {buffer_, static_cast<std::uint32_t>(std::max(ReadLimit(), 0)), version, Reversed(),
          version < 3 ? ZemSdaiRollFormat::kInteger : ZemSdaiRollFormat::kReference, 0};
}

inline ZemSdaiRollFormat::Cursor ZemSdaiRollArea::ReadCursor() const {
  return ZemSdaiRollFormat::Cursor(buffer_, ReadLimit(), readPosition_, Reversed());
}

inline bool ZemSdaiRollArea::AcceptsTag(std::uint8_t tag, std::uint8_t expected) const {
  return tag == expected || (tag == ZemSdaiRollFormat::kInteger && header_->formatVersion < 3);
}

// ---- entity reference: 34, 4-byte instance key (23 also accepted below format version 3)

inline bool ZemSdaiRollArea::ReadToken(std::uint32_t& token) {
  if (failureFlag_ != 0) return false;
  const std::int32_t position = readPosition_;
  if (position < 0 || position > ReadLimit() - 5 || !AcceptsTag(buffer_[position], ZemSdaiRollFormat::kReference)) {
    Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
    return false;
  }
  token = ZemSdaiRollFormat::LoadToken(buffer_ + position + 1);
  readPosition_ = position + 5;
  return true;
}

// ---- integer

namespace ZemSdaiRollEncoding {
inline constexpr std::int64_t kNumberSize = 1 + 4;
inline void StoreInteger(std::uint8_t* at, std::int32_t value) {
  at[0] = ZemSdaiRollFormat::kInteger;
  ZemSdaiRollFormat::StoreNumber(at + 1, value);
}
}  // namespace ZemSdaiRollEncoding

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const int& value) {
  if (std::uint8_t* at = Reserve(ZemSdaiRollEncoding::kNumberSize)) ZemSdaiRollEncoding::StoreInteger(at, value);
  return *this;
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(int& value) {
  if (failureFlag_ != 0) return *this;
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  std::int32_t number = 0;
  if (!cursor.Byte(tag) || tag != ZemSdaiRollFormat::kInteger || !cursor.Number(number)) return Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
  value = number;
  readPosition_ = cursor.Position();
  return *this;
}

// ---- real

namespace ZemSdaiRollEncoding {
inline constexpr std::int64_t kRealSize = 1 + 8;
inline void StoreReal(std::uint8_t* at, double value) {
  at[0] = ZemSdaiRollFormat::kReal;
  ZemSdaiRollFormat::StoreNumber(at + 1, value);
}
}  // namespace ZemSdaiRollEncoding

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const double& value) {
  if (std::uint8_t* at = Reserve(ZemSdaiRollEncoding::kRealSize)) ZemSdaiRollEncoding::StoreReal(at, value);
  return *this;
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(double& value) {
  if (failureFlag_ != 0) return *this;
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  double number = 0.0;
  if (!cursor.Byte(tag) || tag != ZemSdaiRollFormat::kReal || !cursor.Real(number)) return Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
  value = number;
  readPosition_ = cursor.Position();
  return *this;
}

// ---- string

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiString& value) {
  WriteText(value.View());
  return *this;
}

namespace ZemSdaiRollEncoding {
// Copies `count` bytes; the short ones, most strings of a model, by two moves of a fixed size that overlap, inline,
// rather than by a call.
inline void CopyBytes(std::uint8_t* to, const void* from, std::size_t count) {
  const auto* source = static_cast<const std::uint8_t*>(from);
  if (count > 32) {
    std::memcpy(to, source, count);
  } else if (count >= 16) {
    std::memcpy(to, source, 16);
    std::memcpy(to + count - 16, source + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, source, 8);
    std::memcpy(to + count - 8, source + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, source, 4);
    std::memcpy(to + count - 4, source + count - 4, 4);
  } else if (count > 0) {
    // One to three bytes: the first, the middle and the last cover them (a loop would become a call).
    to[0] = source[0];
    to[count / 2] = source[count / 2];
    to[count - 1] = source[count - 1];
  }
}
inline std::int64_t TextSize(std::string_view text) { return 1 + 4 + static_cast<std::int64_t>(text.size()) + 1; }
inline void StoreText(std::uint8_t* at, std::string_view text) {
  at[0] = ZemSdaiRollFormat::kString;
  ZemSdaiRollFormat::StoreNumber(at + 1, static_cast<std::int32_t>(text.size() + 1));
  CopyBytes(at + 5, text.data(), text.size());
  at[5 + text.size()] = 0;
}
}  // namespace ZemSdaiRollEncoding

inline void ZemSdaiRollArea::WriteText(std::string_view text) {
  if (std::uint8_t* at = Reserve(ZemSdaiRollEncoding::TextSize(text))) ZemSdaiRollEncoding::StoreText(at, text);
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiString& value) {
  std::string_view text;
  if (ReadText(text)) value = SdaiString(text);
  return *this;
}

// The string decoder without the string: the checked UTF-8 bytes where they lie in the block.
inline bool ZemSdaiRollArea::ReadText(std::string_view& text) {
  if (failureFlag_ != 0) return false;
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  std::int32_t length = 0;
  std::span<const std::uint8_t> bytes;
  // The length counts the closing zero byte, so it is at least 1.
  if (!cursor.Byte(tag) || tag != ZemSdaiRollFormat::kString || !cursor.Number(length) || length < 1 || !cursor.Bytes(length, bytes)) {
    Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
    return false;
  }
  const std::string_view read(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length - 1));
  if (!ZemSdaiRollFormat::IsValidText(read)) {
    Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
    return false;
  }
  text = read;
  readPosition_ = cursor.Position();
  return true;
}

// ---- binary

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiBinary& value) {
  WriteBytes(std::span<const std::uint8_t>(value.data(), static_cast<std::size_t>(value.length())));
  return *this;
}

namespace ZemSdaiRollEncoding {
inline std::int64_t BytesSize(std::span<const std::uint8_t> bytes) { return 1 + 4 + static_cast<std::int64_t>(bytes.size()); }
inline void StoreBytes(std::uint8_t* at, std::span<const std::uint8_t> bytes) {
  at[0] = ZemSdaiRollFormat::kBinary;
  ZemSdaiRollFormat::StoreNumber(at + 1, static_cast<std::int32_t>(bytes.size()));
  CopyBytes(at + 5, bytes.data(), bytes.size());
}
}  // namespace ZemSdaiRollEncoding

inline void ZemSdaiRollArea::WriteBytes(std::span<const std::uint8_t> bytes) {
  if (std::uint8_t* at = Reserve(ZemSdaiRollEncoding::BytesSize(bytes))) ZemSdaiRollEncoding::StoreBytes(at, bytes);
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiBinary& value) {
  std::span<const std::uint8_t> bytes;
  if (ReadBytes(bytes)) value = SdaiBinary(bytes.data(), static_cast<int>(bytes.size()));
  return *this;
}

// The binary decoder without the binary: the bytes where they lie in the block.
inline bool ZemSdaiRollArea::ReadBytes(std::span<const std::uint8_t>& bytes) {
  if (failureFlag_ != 0) return false;
  if (header_->formatVersion == 1) {
    Fail(__LINE__, ZemSdaiRollMessage::kVersion1Binary);
    return false;
  }
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  std::int32_t length = 0;
  std::span<const std::uint8_t> read;
  if (!cursor.Byte(tag) || tag != ZemSdaiRollFormat::kBinary || !cursor.Number(length) || !cursor.Bytes(length, read)) {
    Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
    return false;
  }
  bytes = read;
  readPosition_ = cursor.Position();
  return true;
}

// ---- Boolean

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiBoolean& value) {
  if (std::uint8_t* at = Reserve(1)) at[0] = static_cast<int>(value) != 0 ? ZemSdaiRollFormat::kTrue : ZemSdaiRollFormat::kFalse;
  return *this;
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiBoolean& value) {
  if (failureFlag_ != 0) return *this;
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  if (!cursor.Byte(tag) || (tag != ZemSdaiRollFormat::kTrue && tag != ZemSdaiRollFormat::kFalse)) return Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
  value = SdaiBoolean(tag == ZemSdaiRollFormat::kTrue);
  readPosition_ = cursor.Position();
  return *this;
}

// ---- logical

namespace ZemSdaiRollEncoding {
// The runtime's true and false logicals (ZemSdaiStaticGlobalData::THEsdaiTRUE and THEsdaiFALSE); anything else is
// unknown.
inline std::uint8_t LogicalTag(const SdaiLogical& value) {
  if (value.value() == SdaiLogical::True) return ZemSdaiRollFormat::kLogicalTrue;
  if (value.value() == SdaiLogical::False) return ZemSdaiRollFormat::kLogicalFalse;
  return ZemSdaiRollFormat::kUnknown;
}
}  // namespace ZemSdaiRollEncoding

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiLogical& value) {
  if (std::uint8_t* at = Reserve(1)) at[0] = ZemSdaiRollEncoding::LogicalTag(value);
  return *this;
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiLogical& value) {
  if (failureFlag_ != 0) return *this;
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  if (!cursor.Byte(tag)) return Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
  switch (tag) {
    case ZemSdaiRollFormat::kFalse:
    case ZemSdaiRollFormat::kLogicalFalse:
      value = SdaiLogical(SdaiLogical::False);
      break;
    case ZemSdaiRollFormat::kTrue:
    case ZemSdaiRollFormat::kLogicalTrue:
      value = SdaiLogical(SdaiLogical::True);
      break;
    case ZemSdaiRollFormat::kUnknown:
      value = SdaiLogical(SdaiLogical::Unknown);
      break;
    default:
      return Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
  }
  readPosition_ = cursor.Position();
  return *this;
}

// ---- enumeration

namespace ZemSdaiRollEncoding {
inline void StoreEnumeration(std::uint8_t* at, std::int32_t position) {
  at[0] = ZemSdaiRollFormat::kEnumeration;
  ZemSdaiRollFormat::StoreNumber(at + 1, position);
}
}  // namespace ZemSdaiRollEncoding

inline ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiEnum& value) {
  if (std::uint8_t* at = Reserve(ZemSdaiRollEncoding::kNumberSize)) {
    ZemSdaiRollEncoding::StoreEnumeration(at, static_cast<std::int32_t>(static_cast<int>(value)));
  }
  return *this;
}

inline ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiEnum& value) {
  if (failureFlag_ != 0) return *this;
  ZemSdaiRollFormat::Cursor cursor = ReadCursor();
  std::uint8_t tag = 0;
  std::int32_t position = 0;
  if (!cursor.Byte(tag) || !AcceptsTag(tag, ZemSdaiRollFormat::kEnumeration) || !cursor.Number(position)) {
    return Fail(__LINE__, ZemSdaiRollMessage::kCorrupted);
  }
  value.set(position);
  readPosition_ = cursor.Position();
  return *this;
}
