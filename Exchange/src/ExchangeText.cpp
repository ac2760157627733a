// Value texts of exchange files: see ExchangeText.h for the forms read and written.

#include "ExchangeText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "ExchangeMessages.h"
#include "ZemUnicodeString.h"

namespace ZemExchangeDetail {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Accepts both letter cases; -1 marks a character that is not a hex digit, so callers must test
// before using the result in arithmetic.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of the hex digits `text`; -1 when one is not a hex digit.
long HexNumber(std::string_view text) {
  // Empty text yields 0, not -1, so callers check the length themselves before they slice.
  long value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The caller rules out surrogates and values above 10FFFF, since this encodes whatever it is
// given. The lead byte carries the top bits and each following byte carries six more: E9 becomes
// C3 A9.
void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Always returns false, so a caller can set the problem and leave in one return expression.
bool Fail(std::string& problem, std::string_view message) {
  problem = message;
  return false;
}

// Reads the hex groups of \X2\ or \X4\ from `at` (just after the opening escape) up to \X0\; `at` ends after it.
bool DecodeHexRun(std::string_view raw, std::size_t& at, bool wide, std::string& out, std::string& problem) {
  const std::size_t group = wide ? 8 : 4;
  // A high surrogate waiting for its low half; 0 means none is waiting, which no real high
  // surrogate can equal.
  char32_t pendingHigh = 0;
  while (true) {
    // Tested before the length check, because the four-character terminator may be all that is
    // left, and that is shorter than a group of eight.
    if (raw.substr(at, 4) == "\\X0\\") {
      at += 4;
      return pendingHigh == 0 || Fail(problem, ExchangeMessage::kLoneSurrogate);
    }
    if (raw.size() - at < group) return Fail(problem, ExchangeMessage::kUnclosedHexRun);
    const long value = HexNumber(raw.substr(at, group));
    if (value < 0) return Fail(problem, ExchangeMessage::kBadHexRun);
    at += group;
    const auto code = static_cast<char32_t>(value);
    if (!wide && code >= 0xD800 && code <= 0xDBFF) {
      if (pendingHigh != 0) return Fail(problem, ExchangeMessage::kLoneSurrogate);
      pendingHigh = code;
      continue;
    }
    if (!wide && code >= 0xDC00 && code <= 0xDFFF) {
      if (pendingHigh == 0) return Fail(problem, ExchangeMessage::kLoneSurrogate);
      // Each half gives ten bits: D83D and DE00 make 10000 + (3D << 10) + 200 = 1F600, all in hex.
      AppendUtf8(0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00), out);
      pendingHigh = 0;
      continue;
    }
    // Reached by an ordinary unit after an unpaired high surrogate, by a surrogate written in the
    // wide form, or by a value beyond the Unicode range.
    if (pendingHigh != 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return Fail(problem, ExchangeMessage::kBadCodePoint);
    }
    AppendUtf8(code, out);
  }
}

}  // namespace

bool DecodeString(std::string_view raw, std::string& out, std::string& problem) {
  // The result is appended to out, so the UTF-8 check and the rollback at the end must cover only
  // what this call added.
  const std::size_t start = out.size();
  bool rawHighBytes = false;
  char codePage = 'A';
  std::size_t at = 0;
  while (at < raw.size()) {
    const char c = raw[at];
    if (c == '\'') {
      // The lexer only ends a string at a lone apostrophe: this is the first of a pair.
      out.push_back('\'');
      at += 2;
    } else if (c == '\\') {
      const std::string_view rest = raw.substr(at);
      if (rest.starts_with("\\\\")) {
        out.push_back('\\');
        at += 2;
      } else if (rest.starts_with("\\S\\") && rest.size() >= 4) {
        if (codePage != 'A') return Fail(problem, ExchangeMessage::kCodePage);
        // With page A the character's code plus 128 is itself the code point: 'i' is 105, giving
        // 233, which is U+00E9.
        AppendUtf8(static_cast<char32_t>(static_cast<unsigned char>(rest[3]) + 128), out);
        at += 4;
      } else if (rest.starts_with("\\P") && rest.size() >= 4 && rest[3] == '\\' && rest[2] >= 'A' && rest[2] <= 'I') {
        codePage = rest[2];
        at += 4;
      } else if (rest.starts_with("\\X2\\") || rest.starts_with("\\X4\\")) {
        at += 4;
        // The view rest still starts at the escape although at has moved on, so its third
        // character tells the two forms apart.
        if (!DecodeHexRun(raw, at, rest[2] == '4', out, problem)) return false;
      } else if (rest.starts_with("\\X\\") && rest.size() >= 5 && HexNumber(rest.substr(3, 2)) >= 0) {
        // Two hex digits give a code point from 0 to 255, whatever the code page. Missing or bad
        // digits fall through to the unknown escape failure.
        AppendUtf8(static_cast<char32_t>(HexNumber(rest.substr(3, 2))), out);
        at += 5;
      } else {
        return Fail(problem, ExchangeMessage::kUnknownEscape);
      }
    } else if (c == '\n' || c == '\r') {
      // A line break inside a string is layout, not content; a real one has to arrive as an
      // escape.
      ++at;
    } else {
      // Bytes from 80 up are copied unchecked, because a sequence spans several turns of this
      // loop. Escapes produce well-formed UTF-8, so only raw bytes make the final check necessary.
      rawHighBytes = rawHighBytes || static_cast<unsigned char>(c) >= 0x80;
      out.push_back(c);
      ++at;
    }
  }
  if (rawHighBytes && !ZemUnicodeString::IsValidUTF8(std::string_view(out).substr(start))) {
    out.resize(start);
    return Fail(problem, ExchangeMessage::kNotUtf8);
  }
  return true;
}

namespace {

// The code point of the UTF-8 sequence at `at` of valid UTF-8 `text`, and its length.
char32_t NextCodePoint(std::string_view text, std::size_t at, std::size_t& length) {
  // The lead byte alone decides the length, and the trailing bytes are read without a bounds
  // check, so the text must have been validated first.
  const auto lead = static_cast<unsigned char>(text[at]);
  auto trail = [&](std::size_t offset) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + offset]) & 0x3F); };
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    return (static_cast<char32_t>(lead & 0x1F) << 6) | trail(1);
  }
  if (lead < 0xF0) {
    length = 3;
    return (static_cast<char32_t>(lead & 0x0F) << 12) | (trail(1) << 6) | trail(2);
  }
  length = 4;
  return (static_cast<char32_t>(lead & 0x07) << 18) | (trail(1) << 12) | (trail(2) << 6) | trail(3);
}

void AppendHex(char32_t value, int digits, std::string& out) {
  // Writes the most significant digit first and pads with zeros: E9 with four digits gives 00E9.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

}  // namespace

bool AppendString(std::string_view text, std::string& out) {
  // Plain text is printable ASCII throughout, which allows skipping both the validation and the
  // UTF-8 decoding below.
  bool plain = true;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) plain = false;
  }
  // Checked before anything is appended, so a refused text leaves out untouched; NextCodePoint
  // also depends on it.
  if (!plain && !ZemUnicodeString::IsValidUTF8(text)) return false;
  out.push_back('\'');
  // 0: printable ASCII; 2: inside a \X2\ run; 4: inside a \X4\ run.
  int run = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 1;
    const char32_t code = plain ? static_cast<unsigned char>(text[at]) : NextCodePoint(text, at, length);
    // Control characters go into a hex run too. A line feed becomes 000A, which matters because
    // DecodeString drops raw line breaks.
    const int wanted = code >= 0x20 && code < 0x7F ? 0 : code < 0x10000 ? 2 : 4;
    // Neighbouring characters of the same kind share one run, and a change of kind closes the old
    // run before opening the next: a, U+00E9, b becomes 'a\X2\00E9\X0\b'.
    if (wanted != run) {
      if (run != 0) out += "\\X0\\";
      if (wanted == 2) out += "\\X2\\";
      if (wanted == 4) out += "\\X4\\";
      run = wanted;
    }
    if (run == 0) {
      // Apostrophe and backslash are doubled, the forms that DecodeString turns back into one.
      if (code == '\'') out.push_back('\'');
      if (code == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(code));
    } else {
      AppendHex(code, run == 2 ? 4 : 8, out);
    }
    at += length;
  }
  if (run != 0) out += "\\X0\\";
  out.push_back('\'');
  return true;
}

bool ParseInteger(std::string_view text, int& value) {
  // std::from_chars does not take a leading plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires the whole text to be consumed, so "12x" fails, though value then already holds 12. A
  // number out of range for int also fails.
  return problem == std::errc() && end == text.data() + text.size() && !text.empty();
}

void AppendInteger(std::int64_t value, std::string& out) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  std::array<char, 24> digits{};
  const auto [end, problem] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), end);
}

namespace {

// The powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number that eight decimal digits make, the first the most significant: pairs, then fours, then all eight
// combined by multiplications.
constexpr std::uint64_t ValueOfEightDigits(std::uint64_t chunk) {
  // Selects the bytes at positions 0 and 4, which hold every second pair.
  constexpr std::uint64_t kLowBytes = 0x000000FF000000FFu;
  // Needs eight ASCII digits loaded little-endian, the first in the lowest byte; this turns each
  // into its value.
  chunk -= 0x3030303030303030u;
  // Bytes 0, 2, 4 and 6 now hold the pairs: "12345678" gives 12, 34, 56 and 78. A pair is at most
  // 99, so it stays within its byte.
  chunk = chunk * 10 + (chunk >> 8);
  // The upper half of the sum collects 12 * 1000000 + 56 * 100 from one product and 34 * 10000 +
  // 78 from the other, which is 12345678. The lower half stays too small to carry into it.
  return static_cast<std::uint32_t>(((chunk & kLowBytes) * (100 + (std::uint64_t{1000000} << 32)) +
                                     ((chunk >> 16) & kLowBytes) * (1 + (std::uint64_t{10000} << 32))) >>
                                    32);
}

}  // namespace

// Returns the position after the number, or nullptr when the text does not fit this short way,
// which does not mean it is no number. An integer up to 2^53 and a power of ten up to 1e22 are
// both exact doubles, so a single multiplication or division rounds only once. "-12.5E1" gives
// digits 125 and power 0, hence -125. The value is set only on success.
const char* ReadShortDecimal(const char* at, const char* const end, double& value) {
  constexpr std::uint64_t kExactIntegers = std::uint64_t{1} << 53;
  const bool negative = at < end && *at == '-';
  if (negative) ++at;
  // Shared by both calls of take, so whole part and fraction form one integer: "1.25" leaves 125
  // with a fraction count of 2.
  std::uint64_t digits = 0;
  auto take = [&at, end, &digits] {
    const char* const from = at;
    // ValueOfEightDigits relies on the byte order; other machines use just the digit loop below.
    if constexpr (std::endian::native == std::endian::little) {
      while (end - at >= 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, at, 8);
        if (!EightDigits(chunk)) break;
        digits = digits * 100000000 + ValueOfEightDigits(chunk);
        at += 8;
      }
    }
    // The subtraction is unsigned, so characters below '0' wrap to large numbers and one
    // comparison rejects both sides.
    for (unsigned digit = 0; at < end && (digit = static_cast<unsigned char>(*at) - unsigned{'0'}) <= 9; ++at) {
      digits = digits * 10 + digit;
    }
    return at - from;
  };
  const char* const first = at;
  const std::ptrdiff_t whole = take();
  if (whole == 0) return nullptr;
  std::ptrdiff_t fraction = 0;
  const bool point = at < end && *at == '.';
  if (point) {
    ++at;
    fraction = take();
  }
  // The exponent, after a point only (as the lexer reads reals): at most four digits (writers give three, with
  // leading zeros), so that it cannot overflow.
  std::ptrdiff_t exponent = 0;
  if (point && at < end && (*at == 'E' || *at == 'e')) {
    ++at;
    const bool negativeExponent = at < end && *at == '-';
    if (at < end && (*at == '-' || *at == '+')) ++at;
    const char* const exponentDigits = at;
    for (; at < end && static_cast<unsigned char>(*at) - unsigned{'0'} <= 9; ++at) {
      if (at - exponentDigits == 4) return nullptr;
      exponent = exponent * 10 + (*at - '0');
    }
    if (at == exponentDigits) return nullptr;
    if (negativeExponent) exponent = -exponent;
  }
  const std::ptrdiff_t power = exponent - fraction;
  // Limits the power to -22 through 22, the range of the table.
  if (power <= -std::ssize(kExactPowersOfTen) || power >= std::ssize(kExactPowersOfTen)) return nullptr;
  // Beyond 19 digits the integer may have wrapped, unless the digits beyond are leading zeros.
  if (whole + fraction > 19) {
    std::ptrdiff_t zeros = 0;
    for (const char* digit = first; digit < at && (*digit == '0' || *digit == '.'); ++digit) zeros += *digit == '0';
    if (whole + fraction - zeros > 19) return nullptr;
  }
  if (digits > kExactIntegers) return nullptr;
  const double magnitude = power >= 0 ? static_cast<double>(digits) * kExactPowersOfTen[static_cast<std::size_t>(power)]
                                      : static_cast<double>(digits) / kExactPowersOfTen[static_cast<std::size_t>(-power)];
  // The sign is applied last, to the double, so "-0.0" keeps its negative zero.
  value = negative ? -magnitude : magnitude;
  return at;
}

bool ParseReal(std::string_view text, double& value) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // std::from_chars would accept ".5" and "-.5", but here a digit must precede the point.
  if (text.empty() || text[0] == '+' || text[0] == '.' || (text[0] == '-' && text.size() > 1 && text[1] == '.')) {
    return false;
  }
  // The short way counts only if it consumed everything. For "1E5" it stops at the E, having set
  // 1, and the general conversion then overwrites that with 100000.
  if (ReadShortDecimal(text.data(), text.data() + text.size(), value) == text.data() + text.size()) return true;
  const auto [end, problem] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  return problem == std::errc() && end == text.data() + text.size();
}

bool AppendReal(double value, std::string& out) {
  if (!std::isfinite(value)) return false;
  std::array<char, 32> shortest{};
  // Without a precision this gives the shortest text that reads back to the same double, in fixed
  // or exponent form.
  const auto [end, problem] = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value);
  const std::string_view text(shortest.data(), static_cast<std::size_t>(end - shortest.data()));
  const std::size_t exponent = text.find('e');
  const std::string_view mantissa = text.substr(0, exponent);
  out += mantissa;
  // The point is mandatory in the output, even with no fraction: 5 becomes "5." and 1e+30 becomes
  // "1.E30".
  if (mantissa.find('.') == std::string_view::npos) out.push_back('.');
  if (exponent != std::string_view::npos) {
    out.push_back('E');
    std::string_view power = text.substr(exponent + 1);
    // std::to_chars writes a sign and at least two exponent digits; the plus and the padding are
    // dropped, so e-07 ends as E-7.
    if (power.starts_with('+')) power.remove_prefix(1);
    const bool negative = power.starts_with('-');
    if (negative) {
      out.push_back('-');
      power.remove_prefix(1);
    }
    while (power.size() > 1 && power[0] == '0') power.remove_prefix(1);
    out += power;
  }
  return true;
}

bool DecodeBinary(std::string_view raw, SdaiBinary& out, std::string& problem) {
  // The text comes without its quotes, and its first digit must be 0 to 3.
  if (raw.empty() || HexValue(raw[0]) < 0 || HexValue(raw[0]) > 3) return Fail(problem, ExchangeMessage::kBadBinary);
  const std::string_view digits = raw.substr(1);
  for (char c : digits) {
    if (HexValue(c) < 0) return Fail(problem, ExchangeMessage::kBadBinary);
  }
  // Only whole bytes are taken: a leading 0 followed by an even number of digits. "0FF1A" gives
  // the bytes FF and 1A, and "0" alone an empty value.
  if (raw[0] != '0' || digits.size() % 2 != 0) return Fail(problem, ExchangeMessage::kPartialByteBinary);
  SdaiBinary bytes(static_cast<int>(digits.size() / 2));
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.putAtRaw(static_cast<int>(i / 2), static_cast<std::uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
  }
  // Assigned only after every check, so a failure leaves out as it was.
  out = std::move(bytes);
  return true;
}

void AppendBinary(const SdaiBinary& value, std::string& out) {
  // The 0 after the quote is the leading digit that DecodeBinary requires for whole bytes.
  out += "\"0";
  for (int i = 0; i < value.length(); ++i) {
    const std::uint8_t byte = value.getAtRaw(i);
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
  }
  out.push_back('"');
}

}  // namespace ZemExchangeDetail
