#pragma once
// The value texts of exchange files, each reader beside its writer: strings with their escapes, reals in their
// shortest round-trip form, integers and binaries.
//
// Strings, between apostrophes:
//   ''                an apostrophe           \\         a backslash
//   \S\c              the character c + 128 of the current code page (ISO 8859-1, page A, unless \PA\..\PI\ chose
//                     another; only page A is read); c is any character, an apostrophe too, which then ends no
//                     string
//   \X\hh             the ISO 8859-1 character hh (U+0000 to U+00FF)
//   \X2\hhhh...\X0\   UTF-16 code units, surrogate pairs combined
//   \X4\hhhhhhhh...\X0\  code points
// Line ends inside a string are no part of it. Other bytes stand for themselves, and must be UTF-8. The writer
// writes printable ASCII as itself (with '' and \\), and every other character in \X2\ runs, or \X4\ runs beyond
// the basic plane.
//
// Binaries, between double quotes: one hex digit giving the count of unused leading bits (0 to 3), then the bits
// in hex digits. The runtime keeps bytes, so only binaries of whole bytes are read (leading digit 0, an even count
// of further digits); the writer writes "0" and two digits a byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "SdaiValues.h"

namespace ZemExchangeDetail {

// Decodes the text between a string's apostrophes into UTF-8, appended to `out`. False, with `problem` set, for an
// escape this reader does not know or cannot read, or bytes that are not UTF-8.
bool DecodeString(std::string_view raw, std::string& out, std::string& problem);
// Appends the UTF-8 text `text` as a quoted string. False, with nothing appended, when `text` is not UTF-8.
bool AppendString(std::string_view text, std::string& out);

// An integer token (an optional sign and digits) that the runtime's integers hold.
bool ParseInteger(std::string_view text, int& value);
void AppendInteger(std::int64_t value, std::string& out);

// Whether the eight bytes of `chunk`, loaded from the text, are all decimal digits.
constexpr bool EightDigits(std::uint64_t chunk) {
  return (chunk & 0xF0F0F0F0F0F0F0F0u) == 0x3030303030303030u &&
         ((chunk + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) == 0x3030303030303030u;
}

// The real written [-]digits[.digits[(E|e)[+-]digits]] from `at` on, when its digits, leading zeros aside, make an
// integer of at most 2^53 and its power of ten (the exponent less the digits after the point) lies within +-22: that
// integer and the power are doubles exactly, so one multiplication or division gives the correctly rounded value,
// the one std::from_chars gives. The end of the real, or null, with nothing set, for any other text (a longer
// exponent, more digits), which the general conversion reads.
const char* ReadShortDecimal(const char* at, const char* end, double& value);

// A real token, or an integer token given for a real. False when it is not one or lies outside the range of
// doubles.
bool ParseReal(std::string_view text, double& value);
// Appends the shortest text that reads back to the same bits, always with a decimal point ("1.", "0.25",
// "1.5E-7"). False, with nothing appended, for an infinity or a NaN, which the format cannot hold.
bool AppendReal(double value, std::string& out);

// Decodes the text between a binary's double quotes. False, with `problem` set, for what is not a binary of whole
// bytes.
bool DecodeBinary(std::string_view raw, SdaiBinary& out, std::string& problem);
void AppendBinary(const SdaiBinary& value, std::string& out);

}  // namespace ZemExchangeDetail
