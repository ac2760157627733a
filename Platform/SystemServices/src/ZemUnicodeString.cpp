/*
 * Lets bytes into the string only after IsValidUTF8 has accepted them whole, so the methods that
 * read it need no check of their own.
 */
#include "ZemUnicodeString.h"

#include <cstring>

ZemUnicodeString::ZemUnicodeString(const char* text) {
  if (text == nullptr) return;
  std::string_view bytes(text);
  if (IsValidUTF8(bytes)) bytes_.assign(bytes);
}

ZemUnicodeString::ZemUnicodeString(std::string_view utf8) {
  // Invalid input gives no sign here other than the empty string; BuildFromUTF8 reports it.
  if (IsValidUTF8(utf8)) bytes_.assign(utf8);
}

bool ZemUnicodeString::BuildFromUTF8(const char* text, int length) {
  // Cleared first, so that each refusal below leaves the string empty.
  bytes_.clear();
  if (length < 0 || (text == nullptr && length > 0)) return false;
  std::string_view bytes(text ? text : "", static_cast<std::size_t>(length));
  if (!IsValidUTF8(bytes)) return false;
  bytes_.assign(bytes);
  return true;
}

void ZemUnicodeString::ConvertToUTF8(char* buffer, int* length) const {
  if (!bytes_.empty()) std::memcpy(buffer, bytes_.data(), bytes_.size());
  if (length != nullptr) *length = static_cast<int>(bytes_.size());
}

// Well-formed UTF-8 as the Unicode standard defines it (table 3-7): no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool ZemUnicodeString::IsValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // The range of the second byte, narrowed for four leads: E0 80 80 would be overlong, and ED A0
    // 80 would be the surrogate U+D800.
    unsigned char low = 0x80, high = 0xBF;
    // Leads C0 and C1 could only begin overlong forms, so they fall through to the refusal, as do
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // i is below size, so this cannot wrap. E2 82 at the end needs 2 more bytes but has 1, and is
    // refused before anything past the end is read.
    if (need > size - i - 1) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k <= need; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += need + 1;
  }
  return true;
}
