#pragma once
// The lexer of exchange files: tokens straight from the text in memory, no allocation. Comments (/* ... */) and
// blanks are passed over; the line count follows every line end consumed. A token that cannot be read comes back
// as Bad, with Problem() saying why; the lexer then stays where the bad token began.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ExchangeMessages.h"
#include "ExchangeText.h"

namespace ZemExchangeDetail {

enum class TokenKind : std::uint8_t {
  End,
  Keyword,      // an entity or type name; text is the name
  UserKeyword,  // !NAME
  Instance,     // #N; instance holds N
  Integer,
  Real,
  String,       // text is what lies between the apostrophes
  Binary,       // text is what lies between the double quotes
  Enumeration,  // .NAME.; text is NAME
  Dollar,
  Star,
  Open,
  Close,
  Comma,
  Equals,
  Semicolon,
  Bad,
};

struct Token {
  TokenKind kind = TokenKind::End;
  // A string that holds '', a backslash, a line end or a byte above 127, and so needs decoding.
  bool escaped = false;
  std::uint32_t instance = 0;
  int line = 0;
  std::string_view text;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  void Seek(std::size_t offset, int line) {
    at_ = offset;
    line_ = line;
  }
  std::size_t Offset() const { return at_; }
  int Line() const { return line_; }
  std::string_view Problem() const { return problem_; }

  // The next token. A one-character token right at the read position, the most common kind, is taken inline; the
  // rest in NextToken.
  Token Next() {
    if (at_ < text_.size()) {
      const TokenKind single = kSingles[static_cast<unsigned char>(text_[at_])];
      if (single != TokenKind::End) {
        Token token;
        token.kind = single;
        token.line = line_;
        token.text = Slice(at_, at_ + 1);
        ++at_;
        return token;
      }
    }
    return NextToken();
  }

  // Next where a value is expected: an instance name (#N) right at the read position, the most common value, is
  // taken inline too, and a string or an enumeration there without the dispatch of NextToken.
  Token NextValue() {
    const std::size_t start = at_;
    std::uint32_t name = 0;
    if (TakeInstanceName(name)) {
      Token token;
      token.kind = TokenKind::Instance;
      token.instance = name;
      token.line = line_;
      token.text = Slice(start, at_);
      return token;
    }
    if (start < text_.size() && (text_[start] == '\'' || text_[start] == '.')) {
      Token token;
      token.line = line_;
      return text_[start] == '\'' ? String(token) : Enumeration(token);
    }
    return Next();
  }

  // Next where a name is expected: a keyword right at the read position is taken inline too.
  Token NextName() {
    if (at_ < text_.size() && IsWordStart(text_[at_])) {
      Token token;
      token.kind = TokenKind::Keyword;
      token.line = line_;
      token.text = Word();
      return token;
    }
    return Next();
  }

  // Where a , or a ) is expected after a value: the one right at the read position, passed over, as its kind; End,
  // with nothing passed over, where neither stands there (Next then reads what does).
  TokenKind TakeSeparator() {
    if (at_ < text_.size()) {
      if (text_[at_] == ',') {
        ++at_;
        return TokenKind::Comma;
      }
      if (text_[at_] == ')') {
        ++at_;
        return TokenKind::Close;
      }
    }
    return TokenKind::End;
  }

  // Where a real is expected: a real (or an integer given for one) of the common forms that ReadShortDecimal reads,
  // right at the read position and ending its value (a , or a ) follows), passed over with its value. False, with
  // nothing passed over, for anything else, which Next then reads as before.
  bool TakeReal(double& value) {
    const char* const data = text_.data();
    const char* const end = data + text_.size();
    const char* const after = ReadShortDecimal(data + at_, end, value);
    if (after == nullptr || after == end || (*after != ',' && *after != ')')) return false;
    at_ = static_cast<std::size_t>(after - data);
    return true;
  }

  // Next without its inline part; kept out of line so that the callers of Next stay small.
  [[gnu::noinline]] Token NextToken() {
    Token token;
    if (!SkipBlanks()) return Bad(token, ExchangeMessage::kUnterminatedComment);
    token.line = line_;
    if (at_ >= text_.size()) return token;
    const std::size_t start = at_;
    const char c = text_[at_];
    switch (c) {
      case '$': return Single(token, TokenKind::Dollar);
      case '*': return Single(token, TokenKind::Star);
      case '(': return Single(token, TokenKind::Open);
      case ')': return Single(token, TokenKind::Close);
      case ',': return Single(token, TokenKind::Comma);
      case '=': return Single(token, TokenKind::Equals);
      case ';': return Single(token, TokenKind::Semicolon);
      case '#': return InstanceName(token);
      case '\'': return String(token);
      case '"': return Binary(token);
      case '.': return Enumeration(token);
      case '!':
        ++at_;
        if (at_ >= text_.size() || !IsWordStart(text_[at_])) return Bad(token, ExchangeMessage::kUnexpectedCharacter, start);
        token.kind = TokenKind::UserKeyword;
        token.text = Word();
        return token;
      default:
        break;
    }
    if (IsWordStart(c)) {
      token.kind = TokenKind::Keyword;
      token.text = Word();
      return token;
    }
    if (IsDigit(c) || ((c == '-' || c == '+') && at_ + 1 < text_.size() && IsDigit(text_[at_ + 1]))) return Number(token);
    return Bad(token, ExchangeMessage::kUnexpectedCharacter);
  }

  // Passes over blanks and comments; false at an unterminated comment.
  bool SkipBlanks() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if ((kClass[static_cast<unsigned char>(c)] & kBlank) != 0) {
        ++at_;
      } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
        const std::size_t close = text_.find("*/", at_ + 2);
        if (close == std::string_view::npos) return false;
        line_ += static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(at_),
                                             text_.begin() + static_cast<std::ptrdiff_t>(close), '\n'));
        at_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // After blanks, the exact text `word` (such as ISO-10303-21, which holds hyphens no keyword has).
  bool Match(std::string_view word) {
    if (!SkipBlanks() || text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Passes over the rest of a record up to and including its semicolon, minding strings, binaries and comments,
  // which may hold one. False, with Problem() saying why, at an unterminated string, binary or comment, or at the
  // end of the text.
  bool SkipToSemicolon() {
    const std::size_t size = text_.size();
    while (at_ < size) {
      at_ = FindStop(at_);
      if (at_ >= size) break;
      const char c = text_[at_];
      if (c == ';') {
        ++at_;
        return true;
      }
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if (c == '\'') {
        // A string with nothing to decode is passed over here; String reads the others.
        const std::size_t stop = FindStringStop(at_ + 1);
        if (stop < size && text_[stop] == '\'' && (stop + 1 == size || text_[stop + 1] != '\'')) {
          at_ = stop + 1;
          continue;
        }
        Token ignored;
        if (String(ignored).kind == TokenKind::Bad) return false;
      } else if (c == '"') {
        const std::size_t close = text_.find('"', at_ + 1);
        if (close == std::string_view::npos) {
          problem_ = ExchangeMessage::kUnterminatedBinary;
          return false;
        }
        at_ = close + 1;
      } else if (at_ + 1 < size && text_[at_ + 1] == '*') {
        if (!SkipBlanks()) {
          problem_ = ExchangeMessage::kUnterminatedComment;
          return false;
        }
      } else {
        ++at_;
      }
    }
    at_ = size;
    problem_ = ExchangeMessage::kEndsInsideInstance;
    return false;
  }

 private:
  // An instance name of one to ten digits, 1 to 2^32 - 1, right at the read position and not followed by a further
  // digit, passed over; false, with nothing passed over, for anything else, which InstanceName then reads.
  bool TakeInstanceName(std::uint32_t& name) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = at_;
    if (at >= size || data[at] != '#') return false;
    const std::size_t first = ++at;
    std::uint64_t number = 0;
    while (at < size && at - first < 10) {
      const unsigned digit = static_cast<unsigned char>(data[at]) - unsigned{'0'};
      if (digit > 9) break;
      number = number * 10 + digit;
      ++at;
    }
    if (at == first || number == 0 || number > 0xFFFFFFFFu || (at < size && IsDigit(data[at]))) return false;
    at_ = at;
    name = static_cast<std::uint32_t>(number);
    return true;
  }

  // Character classes, one table lookup per byte in the scanning loops.
  static constexpr std::uint8_t kBlank = 1;
  static constexpr std::uint8_t kDigit = 2;
  static constexpr std::uint8_t kWordStart = 4;
  static constexpr std::uint8_t kNeedsDecoding = 8;  // in a string: a backslash, a line end, a byte above 127
  static constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : std::string_view(" \r\t\f\v")) classes[c] = kBlank;
    for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit;
    for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kWordStart;
    for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kWordStart;
    classes['_'] = kWordStart;
    for (unsigned char c : std::string_view("\\\n\r")) classes[c] |= kNeedsDecoding;
    for (int c = 0x80; c <= 0xFF; ++c) classes[static_cast<std::size_t>(c)] |= kNeedsDecoding;
    return classes;
  }();
  // The kind of each character that is a token by itself; End for the others.
  static constexpr std::array<TokenKind, 256> kSingles = [] {
    std::array<TokenKind, 256> kinds{};
    kinds['$'] = TokenKind::Dollar;
    kinds['*'] = TokenKind::Star;
    kinds['('] = TokenKind::Open;
    kinds[')'] = TokenKind::Close;
    kinds[','] = TokenKind::Comma;
    kinds['='] = TokenKind::Equals;
    kinds[';'] = TokenKind::Semicolon;
    return kinds;
  }();
  // What stops the pass over a record: its end, a line end, and what may open a string, a binary or a comment.
  static constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : std::string_view(";\n'\"/")) stops[c] = true;
    return stops;
  }();

  // The first position from `at` on whose byte is one of kStops (; \n ' " /), or the text's size. Sixteen bytes a
  // step where the processor compares them at once.
  std::size_t FindStop(std::size_t at) const {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
#if defined(__SSE2__)
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i lineEnd = _mm_set1_epi8('\n');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('/');
    while (size - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, lineEnd)),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, apostrophe), _mm_cmpeq_epi8(bytes, quote)),
                       _mm_cmpeq_epi8(bytes, slash)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
      at += 16;
    }
#endif
    while (at < size && !kStops[static_cast<unsigned char>(data[at])]) ++at;
    return at;
  }

  // The first position from `at` on whose byte is an apostrophe or needs decoding in a string (see kNeedsDecoding),
  // or the text's size. Sixteen bytes a step where the processor compares them at once.
  std::size_t FindStringStop(std::size_t at) const {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
#if defined(__SSE2__)
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lineEnd = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    while (size - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, apostrophe), _mm_cmpeq_epi8(bytes, backslash)),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, lineEnd), _mm_cmpeq_epi8(bytes, carriageReturn)));
      // The top bit of each byte marks the bytes above 127.
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(bytes));
      if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
      at += 16;
    }
#endif
    while (at < size && data[at] != '\'' && (kClass[static_cast<unsigned char>(data[at])] & kNeedsDecoding) == 0) ++at;
    return at;
  }

  // Whether a byte of [from, to) needs decoding in a string (see kNeedsDecoding); counts the line ends among them.
  bool NeedsDecoding(std::size_t from, std::size_t to) {
    const char* const data = text_.data();
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lineEnd = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    while (to - from >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, lineEnd)),
                                        _mm_cmpeq_epi8(bytes, carriageReturn));
      // The top bit of each byte marks the bytes above 127.
      if ((_mm_movemask_epi8(hits) | _mm_movemask_epi8(bytes)) != 0) break;
      from += 16;
    }
#endif
    bool needs = false;
    for (std::size_t i = from; i < to; ++i) {
      const char c = data[i];
      if ((kClass[static_cast<unsigned char>(c)] & kNeedsDecoding) != 0) {
        needs = true;
        if (c == '\n') ++line_;
      }
    }
    return needs;
  }

  static constexpr bool IsDigit(char c) { return (kClass[static_cast<unsigned char>(c)] & kDigit) != 0; }
  static constexpr bool IsWordStart(char c) { return (kClass[static_cast<unsigned char>(c)] & kWordStart) != 0; }
  static constexpr bool IsWordPart(char c) { return (kClass[static_cast<unsigned char>(c)] & (kWordStart | kDigit)) != 0; }

  // The text from `start` up to `end`, both within it: no bounds check, unlike substr.
  std::string_view Slice(std::size_t start, std::size_t end) const { return {text_.data() + start, end - start}; }

  Token& Single(Token& token, TokenKind kind) {
    token.kind = kind;
    token.text = Slice(at_, at_ + 1);
    ++at_;
    return token;
  }
  Token& Bad(Token& token, std::string_view problem, std::size_t at = std::string_view::npos) {
    if (at != std::string_view::npos) at_ = at;
    token.kind = TokenKind::Bad;
    token.line = line_;
    problem_ = problem;
    return token;
  }
  // The letters, digits and underscores from the read position on, passed over; sixteen bytes a step where the
  // processor compares them at once.
  std::string_view Word() {
    const std::size_t start = at_;
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = at_;
#if defined(__SSE2__)
    // Signed comparisons: the bytes above 127 are below every bound, so none of them is a word's.
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i beforeLetters = _mm_set1_epi8('a' - 1);
    const __m128i afterLetters = _mm_set1_epi8('z' + 1);
    const __m128i beforeDigits = _mm_set1_epi8('0' - 1);
    const __m128i afterDigits = _mm_set1_epi8('9' + 1);
    const __m128i underscore = _mm_set1_epi8('_');
    while (size - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i folded = _mm_or_si128(bytes, caseBit);
      const __m128i letters =
          _mm_and_si128(_mm_cmpgt_epi8(folded, beforeLetters), _mm_cmplt_epi8(folded, afterLetters));
      const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(bytes, beforeDigits), _mm_cmplt_epi8(bytes, afterDigits));
      const __m128i word = _mm_or_si128(_mm_or_si128(letters, digits), _mm_cmpeq_epi8(bytes, underscore));
      const auto others = static_cast<unsigned>(~_mm_movemask_epi8(word)) & 0xFFFFu;
      if (others != 0) {
        at += static_cast<std::size_t>(std::countr_zero(others));
        at_ = at;
        return Slice(start, at);
      }
      at += 16;
    }
#endif
    while (at < size && IsWordPart(data[at])) ++at;
    at_ = at;
    return Slice(start, at);
  }

  Token& InstanceName(Token& token) {
    const std::size_t start = at_++;
    std::uint64_t number = 0;
    const std::size_t digits = at_;
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = at_;
    while (at < size && number <= 0xFFFFFFFFu) {
      const unsigned digit = static_cast<unsigned char>(data[at]) - unsigned{'0'};
      if (digit > 9) break;
      number = number * 10 + digit;
      ++at;
    }
    at_ = at;
    if (at_ == digits || number == 0 || number > 0xFFFFFFFFu) return Bad(token, ExchangeMessage::kBadInstanceName, start);
    token.kind = TokenKind::Instance;
    token.instance = static_cast<std::uint32_t>(number);
    token.text = Slice(start, at_);
    return token;
  }

  Token& String(Token& token) {
    const std::size_t start = at_;
    // The common string, with nothing to decode up to its closing apostrophe, is found in one pass.
    const std::size_t stop = FindStringStop(start + 1);
    if (stop < text_.size() && text_[stop] == '\'' && (stop + 1 == text_.size() || text_[stop + 1] != '\'')) {
      token.kind = TokenKind::String;
      token.escaped = false;
      token.text = Slice(start + 1, stop);
      at_ = stop + 1;
      return token;
    }
    const int line = line_;
    std::size_t at = at_ + 1;
    bool escaped = false;
    while (true) {
      const std::size_t close = text_.find('\'', at);
      if (close == std::string_view::npos) {
        line_ = line;
        return Bad(token, ExchangeMessage::kUnterminatedString, start);
      }
      if (NeedsDecoding(at, close)) escaped = true;
      // close > at - 1 >= start: the byte before the apostrophe is in the text.
      if (text_[close - 1] == '\\' && close - at >= 3 && text_[close - 2] == 'S' && text_[close - 3] == '\\' &&
          TakenBySEscape(at, close)) {
        at = close + 1;
        continue;
      }
      if (close + 1 < text_.size() && text_[close + 1] == '\'') {
        escaped = true;
        at = close + 2;
        continue;
      }
      token.kind = TokenKind::String;
      token.escaped = escaped;
      token.text = Slice(start + 1, close);
      at_ = close + 1;
      return token;
    }
  }

  // Whether the character at `at` is the one that a \S\ takes, the escapes read from `from` (where none is
  // open). An escape's own characters never start one: \\ is a backslash, and \S\ takes the character after it
  // whatever it is, an apostrophe too.
  bool TakenBySEscape(std::size_t from, std::size_t at) const {
    for (std::size_t i = from; i < at; ++i) {
      if (text_[i] != '\\') continue;
      if (text_.substr(i + 1, 2) == "S\\") {
        i += 3;
        if (i == at) return true;
      } else if (text_[i + 1] == '\\') {
        ++i;
      }
    }
    return false;
  }

  Token& Binary(Token& token) {
    const std::size_t close = text_.find('"', at_ + 1);
    if (close == std::string_view::npos) return Bad(token, ExchangeMessage::kUnterminatedBinary);
    token.kind = TokenKind::Binary;
    token.text = Slice(at_ + 1, close);
    at_ = close + 1;
    return token;
  }

  Token& Enumeration(Token& token) {
    const std::size_t start = at_++;
    const std::string_view name = Word();
    if (name.empty() || at_ >= text_.size() || text_[at_] != '.') {
      return Bad(token, ExchangeMessage::kUnterminatedEnumeration, start);
    }
    ++at_;
    token.kind = TokenKind::Enumeration;
    token.text = name;
    return token;
  }

  // Passes over the digits from the read position on, eight at a time while they come eight at a time.
  void SkipDigits() {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = at_;
    while (size - at >= 8) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, data + at, 8);
      if (!EightDigits(chunk)) break;
      at += 8;
    }
    while (at < size && IsDigit(data[at])) ++at;
    at_ = at;
  }

  Token& Number(Token& token) {
    const std::size_t start = at_;
    if (text_[at_] == '-' || text_[at_] == '+') ++at_;
    SkipDigits();
    token.kind = TokenKind::Integer;
    if (at_ < text_.size() && text_[at_] == '.') {
      token.kind = TokenKind::Real;
      ++at_;
      SkipDigits();
      if (at_ < text_.size() && (text_[at_] == 'E' || text_[at_] == 'e')) {
        std::size_t exponent = at_ + 1;
        if (exponent < text_.size() && (text_[exponent] == '-' || text_[exponent] == '+')) ++exponent;
        if (exponent < text_.size() && IsDigit(text_[exponent])) {
          at_ = exponent;
          while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
        }
      }
    }
    token.text = Slice(start, at_);
    return token;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  std::string_view problem_;
};

}  // namespace ZemExchangeDetail
