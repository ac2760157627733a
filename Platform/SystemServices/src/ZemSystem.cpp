/*
 * Wraps C library calls for the environment, path resolution and aborting, with checks of their
 * arguments.
 */
#include "ZemSystem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

const char* ZemGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  // The text belongs to the environment, and a later change to the variable may invalidate it.
  return std::getenv(name);
}

int ZemGetRealPath(const ZemUnicodeString& path, ZemUnicodeString** resolved, int flags) {
  if (resolved == nullptr) return 1;
  *resolved = nullptr;
  if (flags != 0 || path.IsEmpty()) return 1;
  // Given no buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> absolute(realpath(path.CastToCharPtr(), nullptr), &std::free);
  if (!absolute) return 1;
  std::string_view text(absolute.get());
  // Checked first, since the constructor would turn invalid bytes into an empty string and the
  // call would still report success.
  if (!ZemUnicodeString::IsValidUTF8(text)) return 1;
  *resolved = new ZemUnicodeString(text);
  return 0;
}

void ZemFatalError(const char* message, const char* detail1, const char* detail2, const char* detail3,
                   const char* module, int line) {
  std::fprintf(stderr, "%s", message ? message : "fatal error");
  for (const char* detail : {detail1, detail2, detail3})
    if (detail) std::fprintf(stderr, " %s", detail);
  std::fprintf(stderr, " (%s:%d)\n", module ? module : "?", line);
  std::fflush(stderr);
  std::abort();
}
