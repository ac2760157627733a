#pragma once
// Helpers shared by the dictionary's source files: the raise module, and the letter-case folding that every name
// lookup of the dictionary uses (EXPRESS names ignore ASCII letter case).

#include <string>
#include <string_view>

#include "ZemSdaiError.h"

namespace ZemSdaiDictionaryDetail {

inline constexpr const char* kModule = "Platform/SdaiRuntime/Dictionary";

// The key of a name in the dictionary's lookup tables: the name with ASCII letters upper-cased.
inline std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Records a refusal of the dictionary (id 27: refused).
inline void Refuse(int line, const std::string& message) { ZemSdaiTraceRaise(kModule, line, sdaiFN_NAVL, message); }

inline std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace ZemSdaiDictionaryDetail
