// Records, lines and escapes of the text form of a schema (the layout is described in SaveFormLines.h).

#include "SaveFormLines.h"

#include <algorithm>
#include <charconv>

namespace ZemSdaiSaveForm {

namespace {

// Turns tokens into record text, cuts records into lines, and does both steps in reverse.
// RecordWriter puts one space before each token it appends, and AppendRecord splits the finished
// text. On the way back AssembleRecords rejoins the pieces and RecordReader takes the tokens off
// the front, undoing the escapes. The two sides must agree on separators, escapes and the bound
// format, so a change to one needs the same change in the other.
bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for a character that is no hex digit. Lower case is read too, though the writer uses
// upper case.
int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

RecordWriter& RecordWriter::Word(std::string_view keyword) {
  text_.push_back(' ');
  text_.append(keyword);
  return *this;
}

// The name "a b" becomes a\sb. An empty name needs a token of its own, as writing nothing would
// leave a doubled or trailing space, which the reader refuses.
RecordWriter& RecordWriter::Name(std::string_view name) {
  text_.push_back(' ');
  if (name.empty()) {
    text_.append(kEmptyToken);
    return *this;
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text_.append("\\\\");
    } else if (c == ' ') {
      text_.append("\\s");
    } else if (IsControl(byte)) {
      text_.append("\\x");
      text_.push_back(kHexDigits[byte >> 4]);
      text_.push_back(kHexDigits[byte & 0xF]);
    } else {
      text_.push_back(c);
    }
  }
  return *this;
}

RecordWriter& RecordWriter::None() {
  text_.push_back(' ');
  text_.append(kNoneToken);
  return *this;
}

RecordWriter& RecordWriter::Number(long long number) {
  text_.push_back(' ');
  text_.append(std::to_string(number));
  return *this;
}

RecordWriter& RecordWriter::Bound(const std::optional<int>& bound, int format) {
  if (bound) return Number(*bound);
  if (format == kFormat) return Number(-1);
  text_.push_back(' ');
  text_.append(kAbsentBoundToken);
  return *this;
}

void AppendRecord(ZemListValZemUnicodeString& lines, std::string_view record) {
  std::size_t at = 0;
  bool first = true;
  while (at < record.size()) {
    // The '&' takes one byte of every further line. A record of 2000 ASCII bytes is cut into
    // pieces of 999, 998 and 3 bytes.
    const std::size_t room = first ? kMaxLineBytes : kMaxLineBytes - 1;
    std::size_t end = std::min(record.size(), at + room);
    // Cut before a character, never inside one: every line must be UTF-8 of its own.
    while (end < record.size() && end > at && IsUtf8Continuation(static_cast<unsigned char>(record[end]))) --end;
    std::string line;
    line.reserve(end - at + 1);
    if (!first) line.push_back(kContinuation);
    line.append(record.substr(at, end - at));
    lines.Append(ZemUnicodeString(std::string_view(line)));
    at = end;
    first = false;
  }
}

// badLine follows the position being checked, so that an early return leaves it on the offending
// line; success sets it to 0. Positions count from 1.
bool AssembleRecords(const ZemListValZemUnicodeString& lines, std::vector<Record>& records, int& badLine) {
  records.clear();
  for (int position = 1; position <= lines.Size(); ++position) {
    const std::string_view line = lines[position].View();
    badLine = position;
    if (line.empty() || line.size() > kMaxLineBytes) return false;
    for (const char c : line) {
      if (IsControl(static_cast<unsigned char>(c))) return false;
    }
    if (line.front() == kContinuation) {
      // A continuation needs a record before it and at least one byte after the '&'.
      if (records.empty() || line.size() == 1) return false;
      records.back().text.append(line.substr(1));
    } else {
      records.push_back(Record{std::string(line), position});
    }
  }
  badLine = 0;
  return true;
}

// A failure sticks: after it, no later read succeeds, so callers can chain reads and test the
// outcome once. The token is a view into the record's text, which must outlive it.
bool RecordReader::Next(std::string_view& token) {
  if (failed_ || rest_.empty()) {
    failed_ = true;
    return false;
  }
  const std::size_t space = rest_.find(' ');
  token = rest_.substr(0, space);
  if (space == std::string_view::npos) {
    rest_ = {};
  } else {
    rest_.remove_prefix(space + 1);
    // A space must separate two tokens: none may follow at the end, none may be doubled.
    if (rest_.empty()) failed_ = true;
  }
  if (token.empty()) failed_ = true;
  return !failed_;
}

bool RecordReader::Word(std::string_view& keyword) { return Next(keyword); }

bool RecordReader::Name(std::string& name, bool& none) {
  std::string_view token;
  if (!Next(token)) return false;
  name.clear();
  // Compared before the escapes are undone. A real name made of a backslash and a minus is written
  // with its backslash doubled, so it cannot be taken for none.
  none = token == kNoneToken;
  if (none || token == kEmptyToken) return true;
  name.reserve(token.size());
  for (std::size_t at = 0; at < token.size(); ++at) {
    if (token[at] != '\\') {
      name.push_back(token[at]);
      continue;
    }
    // A lone backslash at the end of the token gives '\0' here, which matches no escape and fails
    // below.
    const char kind = at + 1 < token.size() ? token[at + 1] : '\0';
    if (kind == '\\' || kind == 's') {
      name.push_back(kind == 's' ? ' ' : '\\');
      at += 1;
      continue;
    }
    // For \x0A, high is 0 and low is 10, giving byte 10. \x41 would give 65, no control character,
    // and is refused.
    const int high = kind == 'x' && at + 3 < token.size() ? HexValue(token[at + 2]) : -1;
    const int low = high >= 0 ? HexValue(token[at + 3]) : -1;
    // Only the control characters are written as "\xHH"; anything else would not be UTF-8 of its own.
    if (low < 0 || !IsControl(static_cast<unsigned char>(high * 16 + low))) {
      failed_ = true;
      return false;
    }
    name.push_back(static_cast<char>(high * 16 + low));
    at += 3;
  }
  return true;
}

bool RecordReader::Name(std::string& name) {
  bool none = false;
  if (!Name(name, none)) return false;
  if (none) failed_ = true;
  return !failed_;
}

bool RecordReader::Number(int& number) {
  std::string_view token;
  if (!Next(token)) return false;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
  // The whole token must be the number: "12x" fails, and so does a value that does not fit an int.
  if (error != std::errc() || end != token.data() + token.size()) failed_ = true;
  return !failed_;
}

bool RecordReader::Bound(std::optional<int>& bound, int format) {
  std::string_view token;
  if (!Next(token)) return false;
  // In format 1 a "?" falls through to the number parser and fails there, while -1 becomes an
  // absent bound further down.
  if (token == kAbsentBoundToken && format != kFormat) {
    bound.reset();
    return true;
  }
  int number = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
  if (error != std::errc() || end != token.data() + token.size()) failed_ = true;
  bound = format == kFormat && number == -1 ? std::nullopt : std::optional<int>(number);
  return !failed_;
}

bool RecordReader::Flag(bool& flag) {
  std::string_view token;
  if (!Next(token)) return false;
  if (token != "0" && token != "1") failed_ = true;
  flag = token == "1";
  return !failed_;
}

}  // namespace ZemSdaiSaveForm
