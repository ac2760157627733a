#pragma once
// A Unicode string held as UTF-8 bytes. Every way of filling it keeps the bytes valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

class ZemUnicodeString {
 public:
  ZemUnicodeString() = default;
  // A zero-terminated UTF-8 text; null gives the empty string. Invalid UTF-8 leaves the string empty.
  ZemUnicodeString(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
  explicit ZemUnicodeString(std::string_view utf8);

  // Fills the string from `length` bytes of UTF-8. Returns false, and leaves the string empty, when the bytes are
  // not well-formed UTF-8 (overlong forms, surrogates, code points above U+10FFFF, truncated sequences) or when
  // `length` is negative.
  [[nodiscard]] bool BuildFromUTF8(const char* text, int length);

  // Writes the UTF-8 bytes (no terminator) into `buffer`, which holds at least GetLengthInByte() bytes, and stores
  // their number in `*length`.
  void ConvertToUTF8(char* buffer, int* length) const;
  // The number of UTF-8 bytes: the buffer size that ConvertToUTF8 needs.
  int GetLengthInByte() const { return static_cast<int>(bytes_.size()); }
  // The zero-terminated UTF-8 text; valid until the string changes.
  const char* CastToCharPtr() const { return bytes_.c_str(); }

  std::string_view View() const { return bytes_; }
  const std::string& Utf8() const { return bytes_; }
  bool IsEmpty() const { return bytes_.empty(); }

  friend bool operator==(const ZemUnicodeString&, const ZemUnicodeString&) = default;
  friend auto operator<=>(const ZemUnicodeString&, const ZemUnicodeString&) = default;

  // True when the bytes are well-formed UTF-8.
  static bool IsValidUTF8(std::string_view bytes);

 private:
  std::string bytes_;
};
