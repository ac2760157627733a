#pragma once
// The roll area's byte format, shared by its writer and its reader.
//
// A block of area size S:
//   0 .. 35               header: "SDAI", then eight 32-bit words in the writer's byte order
//                         (byte-order flag, format version, S, saved instance count, data end, table mark,
//                         reserved, invalid flag)
//   36 .. data end - 1    values, one after another, each opened by a tag byte; nothing is aligned
//   data end ..           free while writing; after sealing 0 to 3 zero bytes up to a multiple of 4
//   table mark + 16 .. S-1 the instance table, 16-byte entries growing downwards: entry k at S - 16 k
//                         (instance key, record offset, key high half, instance name)
//
// Numbers are written in the writer's byte order and reversed by a reader on a host of the other order. Instance
// keys are opaque 4-byte tokens, never reversed. StoreNumber and LoadNumber below are the only code that knows the
// byte order.
//
// Format versions. The writer writes version 3, unless typed select values are asked for (see
// ZemSdaiRollArea::TypedSelectValues): it then writes version 4, the same bytes but for one value form of our own,
// which a reader of versions 1 to 3 refuses as a future version instead of misreading it:
//   typed select value   37, the name of the defined type that holds the value (a string), then the plain value
//                        (23 to 31: integer, real, string, binary, Boolean, logical), written for a select holding
//                        a plain value through a defined type (IFCLABEL('x') in an IfcValue), which version 3 writes
//                        as the plain value alone. References, enumerations and nested selects are written as in
//                        version 3; so is a plain value whose defined type is not known.
// A version 4 area without such values reads like version 3. Readers accept versions 1 to 4.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "SdaiFwd.h"
#include "ZemUnicodeString.h"

namespace ZemSdaiRollFormat {

// Nesting that readers take for corruption when it goes deeper: restoration and the single-attribute reads share
// these bounds, so that what one reads the other passes over, and the writer refuses deeper values, so that no
// block it seals as valid is refused. A select value holds at most this many selects, one in the other (the
// outermost counted); an aggregate value with members lies at most this many levels deep (the outermost being the
// first), an empty or null one at most one level deeper. The runtime itself accepts selects only this deep.
inline constexpr int kMaxSelectNesting = 64;
inline constexpr std::size_t kMaxAggregateNesting = 64;

inline constexpr std::int32_t kHeaderSize = 36;
inline constexpr std::int32_t kEntrySize = 16;
// Free bytes that every write leaves between the data and the table.
inline constexpr std::int32_t kReserve = 100;
// The first block of a growable roll area.
inline constexpr std::int32_t kInitialSize = 100000;
// The header and one table entry: the smallest caller's block that is taken.
inline constexpr std::int32_t kSmallestBlock = kHeaderSize + kEntrySize;
inline constexpr std::int32_t kWrittenFormatVersion = 3;
// Written when typed select values are asked for; the newest version that readers accept.
inline constexpr std::int32_t kTypedSelectFormatVersion = 4;
inline constexpr std::int32_t kNewestFormatVersion = kTypedSelectFormatVersion;
// Growth never makes a block larger than this (the area size is a signed 32-bit word).
inline constexpr std::int64_t kLargestBlock = 0x7FFFFFFC;

inline constexpr char kMagic[4] = {'S', 'D', 'A', 'I'};

// Offsets of the header words.
inline constexpr std::int32_t kByteOrderAt = 4;
inline constexpr std::int32_t kFormatVersionAt = 8;
inline constexpr std::int32_t kAreaSizeAt = 12;
inline constexpr std::int32_t kSavedInstanceCountAt = 16;
inline constexpr std::int32_t kDataEndAt = 20;
inline constexpr std::int32_t kTableMarkAt = 24;
inline constexpr std::int32_t kReservedAt = 28;
inline constexpr std::int32_t kInvalidAt = 32;

// Offsets inside a table entry.
inline constexpr std::int32_t kEntryKeyAt = 0;
inline constexpr std::int32_t kEntryRecordAt = 4;
inline constexpr std::int32_t kEntryKeyHighAt = 8;
inline constexpr std::int32_t kEntryNameAt = 12;

// The tag bytes. Booleans and logicals are their tag alone; 27 and 28 also read as a false and a true logical.
enum Tag : std::uint8_t {
  kInteger = 23,          // + 4-byte value
  kReal = 24,             // + 8-byte IEEE 754 value
  kString = 25,           // + 4-byte length L (UTF-8 bytes + 1) + the UTF-8 bytes + one zero byte
  kBinary = 26,           // + 4-byte length L + L bytes
  kFalse = 27,
  kTrue = 28,
  kUnknown = 29,
  kLogicalFalse = 30,
  kLogicalTrue = 31,
  kSelectAggregate = 32,  // a select holding an aggregate: never written, refused on reading
  kEnumeration = 33,      // + 4-byte enumerator position; in a select: 33, type name, then the enumeration value
  kReference = 34,        // + 4-byte instance key (0: no instance)
  kNestedSelect = 35,     // in a select: 35, type name, then the nested select value
  kEmptySelect = 36,      // a select holding nothing
  kTypedValue = 37,       // in a select, from format version 4: 37, defined type name, then a plain value (23..31)
};

// The value kind of a plain value by its opening tag (23 to 31, and 34); sdaiNO_VALUE for the other tags.
constexpr SdaiPrimitiveType KindOfPlainTag(std::uint8_t tag) {
  switch (tag) {
    case kInteger:
      return sdaiINTEGER;
    case kReal:
      return sdaiREAL;
    case kString:
      return sdaiSTRING;
    case kBinary:
      return sdaiBINARY;
    case kFalse:
    case kTrue:
      return sdaiBOOLEAN;
    case kUnknown:
    case kLogicalFalse:
    case kLogicalTrue:
      return sdaiLOGICAL;
    case kReference:
      return sdaiINSTANCE;
    default:
      return sdaiNO_VALUE;
  }
}

// Whether `tag` opens a plain value that a typed select value may hold: 23 to 31 (a reference has no defined type).
constexpr bool IsTypedValueTag(std::uint8_t tag) {
  const SdaiPrimitiveType kind = KindOfPlainTag(tag);
  return kind != sdaiNO_VALUE && kind != sdaiINSTANCE;
}

// The smallest number of bytes that one value of each value type code (1 to 10) takes, for testing a count read
// from the bytes against what the bytes can still hold. A select may be the single byte 36; an aggregate is at
// least its null flag, an empty name and a count.
inline constexpr std::int32_t kSmallestValue[11] = {0, 5, 9, 1, 1, 6, 5, 5, 1, 5, 12};

// The host byte-order flag: 1 on a little-endian host, 0 on a big-endian host.
constexpr std::int32_t ComputeHostByteOrder() { return std::endian::native == std::endian::little ? 1 : 0; }

inline std::uint32_t Reverse(std::uint32_t value) { return __builtin_bswap32(value); }
inline std::uint64_t Reverse(std::uint64_t value) { return __builtin_bswap64(value); }

// Writes `value` at `at` in the host's byte order.
inline void StoreNumber(std::uint8_t* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }
inline void StoreNumber(std::uint8_t* at, double value) { std::memcpy(at, &value, sizeof value); }

// Reads the number at `at`, written by a host whose byte order differs from this host's when `reversed`.
inline std::int32_t LoadNumber(const std::uint8_t* at, bool reversed) {
  std::uint32_t bits;
  std::memcpy(&bits, at, sizeof bits);
  return static_cast<std::int32_t>(reversed ? Reverse(bits) : bits);
}
inline double LoadReal(const std::uint8_t* at, bool reversed) {
  std::uint64_t bits;
  std::memcpy(&bits, at, sizeof bits);
  return std::bit_cast<double>(reversed ? Reverse(bits) : bits);
}

// An instance key as stored: 4 bytes compared as they are.
inline std::uint32_t LoadToken(const std::uint8_t* at) {
  std::uint32_t token;
  std::memcpy(&token, at, sizeof token);
  return token;
}
inline void StoreToken(std::uint8_t* at, std::uint32_t token) { std::memcpy(at, &token, sizeof token); }

// Whether `text` is well-formed UTF-8. Plain ASCII, the bulk of the strings in real models, is passed eight bytes
// at a time; the full check starts at the first word that holds a byte above 127, which begins a character since
// everything before it is ASCII.
inline bool IsValidText(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; size - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) return ZemUnicodeString::IsValidUTF8(text.substr(at));
  }
  if (at < size && size >= 8) {
    // The last bytes, as the word that ends the text: ASCII there too leaves nothing to check.
    std::uint64_t word;
    std::memcpy(&word, bytes + size - 8, sizeof word);
    if ((word & 0x8080808080808080ull) == 0) return true;
  } else if (size < 8) {
    // A short text as two half words that overlap, or its one to three bytes.
    std::uint32_t high = 0;
    if (size >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, bytes, sizeof first);
      std::memcpy(&last, bytes + size - 4, sizeof last);
      high = first | last;
    } else if (size > 0) {
      high = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[size / 2]) |
             static_cast<unsigned char>(bytes[size - 1]);
    }
    if ((high & 0x80808080u) == 0) return true;
  }
  for (; at < size; ++at) {
    if (static_cast<unsigned char>(bytes[at]) >= 0x80) return ZemUnicodeString::IsValidUTF8(text.substr(at));
  }
  return true;
}

// A read position over the bytes [0, limit) of a block. Every read checks that all it needs lies before the limit
// and advances the cursor only when it succeeds; a failed read leaves the cursor where it was. The bounds tests
// compare counts with what remains, never pointers, so no length read from the bytes can overflow them.
class Cursor {
 public:
  Cursor(const std::uint8_t* block, std::int32_t limit, std::int32_t position, bool reversed)
      : block_(block), limit_(limit > 0 && block != nullptr ? limit : 0), position_(position), reversed_(reversed) {}

  std::int32_t Position() const { return position_; }
  std::int32_t Remaining() const { return position_ >= 0 && position_ <= limit_ ? limit_ - position_ : 0; }
  bool Reversed() const { return reversed_; }

  bool Peek(std::uint8_t& byte) const {
    if (Remaining() < 1) return false;
    byte = block_[position_];
    return true;
  }
  bool Byte(std::uint8_t& byte) {
    if (!Peek(byte)) return false;
    position_ += 1;
    return true;
  }
  bool Number(std::int32_t& value) {
    if (Remaining() < 4) return false;
    value = LoadNumber(block_ + position_, reversed_);
    position_ += 4;
    return true;
  }
  bool Real(double& value) {
    if (Remaining() < 8) return false;
    value = LoadReal(block_ + position_, reversed_);
    position_ += 8;
    return true;
  }
  bool Token(std::uint32_t& token) {
    if (Remaining() < 4) return false;
    token = LoadToken(block_ + position_);
    position_ += 4;
    return true;
  }
  bool Bytes(std::int32_t count, std::span<const std::uint8_t>& bytes) {
    if (count < 0 || count > Remaining()) return false;
    bytes = std::span<const std::uint8_t>(block_ + position_, static_cast<std::size_t>(count));
    position_ += count;
    return true;
  }

 private:
  const std::uint8_t* block_;
  std::int32_t limit_;
  std::int32_t position_;
  bool reversed_;
};

}  // namespace ZemSdaiRollFormat

// The header of a roll area as the object keeps it: in host byte order.
struct ZemSdaiRollHeader {
  std::array<char, 4> magic{};
  std::int32_t byteOrder = 0;
  std::int32_t formatVersion = 0;
  std::int32_t areaSize = 0;
  std::int32_t savedInstanceCount = 0;
  std::int32_t dataEnd = 0;
  std::int32_t tableMark = 0;
  std::int32_t reserved = 0;
  std::int32_t invalid = 0;
};
