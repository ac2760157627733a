#pragma once
// Byte layout of the schema dictionary stream, shared by its writer and its reader.
//
// Every number is an index: 0..127 is one byte; 128..32256 is two bytes, (value >> 8) + 128 then value & 255;
// anything larger is 255 and the four bytes of the value, lowest first. A name is its bytes and one zero byte.
// Bounds are indexes too: a negative bound travels as its 32-bit two's complement in the four-byte form, and an
// absent bound as that of -1 (255 255 255 255 255), so that these forms cannot say a bound of -1 itself.
//
//   1. entity names, in entity-list order
//   2. supertype records: entity index, count n, n supertype indexes; then 0
//   3. defined-type names, in defined-type-list order
//   4. per entity: (attribute name, type)*, empty name, m = attributes + 1, (m + 7) / 8 bytes of bits
//      (bit 0 the entity's flag, bit b the optional flag of attribute b, lowest bit first)
//   5. inverse records: entity index, name, domain entity index, position of the inverted attribute among the
//      domain's own explicit attributes, cardinality code [, minimum]; then 0
//   6. the underlying type of each defined type
//
// The stream does not carry the two counts: the schema record header does. Combined index: entity i is i, defined
// type j is (number of entities) + j, 0 names nothing.
//
// Type: one tag, then what the tag needs.
//   122 integer, 123 real, 124 Boolean, 125 logical; 126 string and 127 binary, then the width (0: none);
//   128 enumeration, then the count and the names; 129 select, then member indexes and 0;
//   130 named type, then its index;
//   131..138 array with lower bound 0 or 1: 131 + 4 lower + 2 unique + sparse, then the upper bound;
//   139..142 other arrays: 139 + 2 unique + sparse, then lower and upper;
//   143..154 list, bag, set: 143 + 4 b + 2 list + unique, b = 0 no bound, 1 lower only, 2 lower and upper;
//   162..165 array with a bound of -1: 162 + 2 unique + sparse, then an index whose bit 0 says that the lower bound
//            follows and bit 1 that the upper bound follows, then those bounds; here 255 255 255 255 255 is -1.
//            Written only for such arrays, so that every other schema gives the same bytes as before bounds could
//            be -1; readers that know only the tags up to 161 refuse it as a corrupted stream.
//   an aggregate tag is followed directly by its element type, so nested aggregates form a chain of tags.
//
// Inverse cardinality code: 0 not an aggregate; 2 + d no maximum and a minimum below 1; otherwise
// 4 max + d + 6 then the minimum (minimum 0 or more), or 4 max + d + 4 (no minimum). An aggregate inverse with no
// maximum and a minimum of 1 or more (SET [1:?] OF) is written with maximum 0 and its minimum: 6 + d, minimum. A
// minimum above a maximum of 0 never occurs in a valid schema, so the reader takes maximum 0 with a minimum of 1 or
// more back as "no maximum"; a reader that does not know this still stays in step with the bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ZemSDMBinDicoFormat {

inline constexpr const char* kModule = "SDMBinaryForm/KS0BINA.m/src/ZemSDMBinDico";

// Index forms.
inline constexpr unsigned kOneByteMaximum = 127;
inline constexpr unsigned kTwoByteMaximum = 32256;
inline constexpr unsigned kTwoByteBase = 128;
inline constexpr unsigned kFourByteMark = 255;

// Type tags.
inline constexpr int kTagFirst = 121;  // 121 + the runtime's code of a simple type
inline constexpr int kTagInteger = 122;
inline constexpr int kTagReal = 123;
inline constexpr int kTagBoolean = 124;
inline constexpr int kTagLogical = 125;
inline constexpr int kTagString = 126;
inline constexpr int kTagBinary = 127;
inline constexpr int kTagEnumeration = 128;
inline constexpr int kTagSelect = 129;
inline constexpr int kTagNamed = 130;
inline constexpr int kTagArray = 131;           // lower bound 0 or 1 in the tag
inline constexpr int kTagArrayBounds = 139;     // both bounds follow
inline constexpr int kTagVarSize = 143;         // list, bag, set
inline constexpr int kTagVarSizeWritten = 154;  // the last list, bag or set tag a writer makes
inline constexpr int kTagArrayMinusOne = 162;   // an array with a bound of -1; which bounds follow is an index
inline constexpr int kTagLast = 165;            // the last tag a reader accepts

// What follows the tag of an array with a bound of -1.
inline constexpr unsigned kLowerFollows = 1;
inline constexpr unsigned kUpperFollows = 2;
// The bytes of the four-byte index form that the base array and list tags give to an absent bound.
inline constexpr unsigned kAbsentBound = 0xFFFFFFFFu;

// Inverse cardinality codes.
inline constexpr unsigned kCodeSingle = 0;
inline constexpr unsigned kCodeUnbounded = 2;      // + duplicates
inline constexpr unsigned kCodeBounded = 4;        // + 4 max + duplicates (+ 2 when the minimum follows)
inline constexpr unsigned kCodeMinimumFollows = 2;
// The largest maximum whose code 4 max + 7 still fits an index.
inline constexpr unsigned kMaximumCardinality = (0xFFFFFFFFu - 7u) / 4u;

// Names are read into a 200-byte buffer with their zero byte: at most 199 bytes of name.
inline constexpr std::size_t kNameBufferSize = 200;
inline constexpr std::size_t kNameMaximum = kNameBufferSize - 1;

// Every open-ended loop of the reader (supertype records, attribute names, inverse records, select members) stops
// here: a corrupted stream cannot keep it looping for ever. The writer refuses a schema that would need more.
inline constexpr unsigned kRoundLimit = 10000000;

// Aggregate types nested in one another: the reader keeps the open chain in a fixed array, so corrupted input cannot
// deepen it without bound; the writer refuses deeper chains. Real schemas nest a handful of levels; the bound is the
// roll area's for aggregate values, so that every schema whose values a roll area carries can be written too.
inline constexpr int kAggregateDepthLimit = 64;

// SDAI error identifier of the raised messages.
inline constexpr int kErrorOther = 38;

// Writer messages (standard error, followed by a source line number or a context and a new line).
inline constexpr std::string_view kOstreamFailed = "ZemSDMBinDico : ostream failed : ";
inline constexpr std::string_view kOstreamFailedShort = "ostream failed : ";
inline constexpr std::string_view kSupertypeNotIndexed = " Internal error : save schema impossible l.";
inline constexpr std::string_view kNameNotSavable =
    "ZemSDMBinDico : save schema impossible, name empty, holding a zero byte or longer than 199 bytes : ";
inline constexpr std::string_view kTypeNotIndexed =
    "ZemSDMBinDico : save schema impossible, named type outside the schema : ";
inline constexpr std::string_view kInverseDomainNotIndexed =
    "ZemSDMBinDico : save schema impossible, inverse domain outside the schema : ";
inline constexpr std::string_view kInvertedNotOwn =
    "ZemSDMBinDico : save schema impossible, inverted attribute not an own explicit attribute of the domain : ";
inline constexpr std::string_view kInverseBoundsNotSavable =
    "ZemSDMBinDico : save schema impossible, inverse bounds cannot be written : ";
inline constexpr std::string_view kAggregateTooDeep =
    "ZemSDMBinDico : save schema impossible, aggregate types nested more than 64 deep : ";
inline constexpr std::string_view kTooManyRounds =
    "ZemSDMBinDico : save schema impossible, more than 10000000 records in one list : ";
inline constexpr std::string_view kAbsentDefinition =
    "ZemSDMBinDico : save schema impossible, absent entry in the entity or defined-type list : ";
inline constexpr std::string_view kTypeNotSavable = "ZemSDMBinDico : save schema impossible, type of unknown kind : ";
// Raised (error id 38) for a type of unknown kind.
inline constexpr const char* kUnknownType = "ZemSDMBinDico::RestoreType : unknown type";

// Reader messages.
inline constexpr std::string_view kIstreamFailed = "istream failed : ";                   // standard error + line
inline constexpr std::string_view kRestoreTypeError = " Error in ZemSDMBinDico::RestoreType";  // standard error
inline constexpr const char* kCorruptedStream = "SDMBinDico : Attempt to restore schema from corrupted stream";

}  // namespace ZemSDMBinDicoFormat
