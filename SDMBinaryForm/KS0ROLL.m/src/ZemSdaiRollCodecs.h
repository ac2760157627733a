// The primitive values of a roll area, each encoder beside its decoder.
//
//   integer      23, 4-byte value                         real     24, 8-byte IEEE 754 value
//   string       25, 4-byte L = UTF-8 bytes + 1, the UTF-8 bytes, one zero byte
//   binary       26, 4-byte L, L bytes (format version 1 holds none)
//   Boolean      28 true, 27 false
//   logical      31 true, 30 false, 29 unknown (27 and 28 also read as false and true)
//   enumeration  33, 4-byte enumerator position (23 also accepted below format version 3)
//
// Numbers are in the writer's byte order. A decoder reads nothing once the failure flag is set; on a tag it does not
// accept, or a value that runs past the area size, it sets the flag, raises the corruption message and leaves both
// the read position and its target as they were.

#include <cstring>
#include <span>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollMessages.h"

using namespace ZemSdaiRollFormat;
using ZemSdaiRollMessage::kCorrupted;

namespace {

// A string or binary of `length` payload bytes takes its tag, its length word and the payload (and a string its zero
// byte): more than any block can hold when the length is near the top of the 32-bit range.
constexpr std::int64_t kLengthWordSize = 4;

}  // namespace

bool ZemSdaiRollArea::AcceptsTag(std::uint8_t tag, std::uint8_t expected) const {
  return tag == expected || (tag == kInteger && header_->formatVersion < 3);
}

// ---- integer

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const int& value) {
  if (std::uint8_t* at = Reserve(1 + 4)) {
    at[0] = kInteger;
    StoreNumber(at + 1, value);
  }
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(int& value) {
  if (failureFlag_ != 0) return *this;
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  std::int32_t number = 0;
  if (!cursor.Byte(tag) || tag != kInteger || !cursor.Number(number)) return Fail(__LINE__, kCorrupted);
  value = number;
  readPosition_ = cursor.Position();
  return *this;
}

// ---- real

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const double& value) {
  if (std::uint8_t* at = Reserve(1 + 8)) {
    at[0] = kReal;
    StoreNumber(at + 1, value);
  }
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(double& value) {
  if (failureFlag_ != 0) return *this;
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  double number = 0.0;
  if (!cursor.Byte(tag) || tag != kReal || !cursor.Real(number)) return Fail(__LINE__, kCorrupted);
  value = number;
  readPosition_ = cursor.Position();
  return *this;
}

// ---- string

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiString& value) {
  const std::string_view text = value.View();
  const std::int64_t length = static_cast<std::int64_t>(text.size()) + 1;
  if (std::uint8_t* at = Reserve(1 + kLengthWordSize + length)) {
    at[0] = kString;
    StoreNumber(at + 1, static_cast<std::int32_t>(length));
    if (!text.empty()) std::memcpy(at + 5, text.data(), text.size());
    at[5 + text.size()] = 0;
  }
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiString& value) {
  if (failureFlag_ != 0) return *this;
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  std::int32_t length = 0;
  std::span<const std::uint8_t> bytes;
  // The length counts the closing zero byte, so it is at least 1.
  if (!cursor.Byte(tag) || tag != kString || !cursor.Number(length) || length < 1 || !cursor.Bytes(length, bytes)) {
    return Fail(__LINE__, kCorrupted);
  }
  ZemUnicodeString text;
  if (!text.BuildFromUTF8(reinterpret_cast<const char*>(bytes.data()), length - 1)) return Fail(__LINE__, kCorrupted);
  value = SdaiString(std::move(text));
  readPosition_ = cursor.Position();
  return *this;
}

// ---- binary

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiBinary& value) {
  const std::int64_t length = value.length();
  if (std::uint8_t* at = Reserve(1 + kLengthWordSize + length)) {
    at[0] = kBinary;
    StoreNumber(at + 1, static_cast<std::int32_t>(length));
    if (length > 0) std::memcpy(at + 5, value.data(), static_cast<std::size_t>(length));
  }
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiBinary& value) {
  if (failureFlag_ != 0) return *this;
  if (header_->formatVersion == 1) return Fail(__LINE__, ZemSdaiRollMessage::kVersion1Binary);
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  std::int32_t length = 0;
  std::span<const std::uint8_t> bytes;
  if (!cursor.Byte(tag) || tag != kBinary || !cursor.Number(length) || !cursor.Bytes(length, bytes)) {
    return Fail(__LINE__, kCorrupted);
  }
  value = SdaiBinary(bytes.data(), length);
  readPosition_ = cursor.Position();
  return *this;
}

// ---- Boolean

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiBoolean& value) {
  if (std::uint8_t* at = Reserve(1)) at[0] = static_cast<int>(value) != 0 ? kTrue : kFalse;
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiBoolean& value) {
  if (failureFlag_ != 0) return *this;
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  if (!cursor.Byte(tag) || (tag != kTrue && tag != kFalse)) return Fail(__LINE__, kCorrupted);
  value = SdaiBoolean(tag == kTrue);
  readPosition_ = cursor.Position();
  return *this;
}

// ---- logical

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiLogical& value) {
  std::uint8_t tag = kUnknown;
  if (value == ZemSdaiStaticGlobalData::THEsdaiTRUE()) {
    tag = kLogicalTrue;
  } else if (value == ZemSdaiStaticGlobalData::THEsdaiFALSE()) {
    tag = kLogicalFalse;
  }
  if (std::uint8_t* at = Reserve(1)) at[0] = tag;
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiLogical& value) {
  if (failureFlag_ != 0) return *this;
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  if (!cursor.Byte(tag)) return Fail(__LINE__, kCorrupted);
  switch (tag) {
    case kFalse:
    case kLogicalFalse:
      value = ZemSdaiStaticGlobalData::THEsdaiFALSE();
      break;
    case kTrue:
    case kLogicalTrue:
      value = ZemSdaiStaticGlobalData::THEsdaiTRUE();
      break;
    case kUnknown:
      value = ZemSdaiStaticGlobalData::THEsdaiUNKNOWN();
      break;
    default:
      return Fail(__LINE__, kCorrupted);
  }
  readPosition_ = cursor.Position();
  return *this;
}

// ---- enumeration

ZemSdaiRollArea& ZemSdaiRollArea::operator<<(const SdaiEnum& value) {
  if (std::uint8_t* at = Reserve(1 + 4)) {
    at[0] = kEnumeration;
    StoreNumber(at + 1, static_cast<std::int32_t>(static_cast<int>(value)));
  }
  return *this;
}

ZemSdaiRollArea& ZemSdaiRollArea::operator>>(SdaiEnum& value) {
  if (failureFlag_ != 0) return *this;
  Cursor cursor(buffer_, ReadLimit(), readPosition_, Reversed());
  std::uint8_t tag = 0;
  std::int32_t position = 0;
  if (!cursor.Byte(tag) || !AcceptsTag(tag, kEnumeration) || !cursor.Number(position)) {
    return Fail(__LINE__, kCorrupted);
  }
  value.set(position);
  readPosition_ = cursor.Position();
  return *this;
}
