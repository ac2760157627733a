#pragma once
// Environment lookup, path resolution and the fatal-error stop.

#include "ZemUnicodeString.h"

// The value of the environment variable `name`, or null when it is unset.
const char* ZemGetEnv(const char* name);

// Resolves `path` to an absolute path without symbolic links. On success `*resolved` receives a new string that the
// caller deletes, and the result is 0; otherwise `*resolved` is null and the result is non-zero. `flags` is
// reserved and must be 0.
int ZemGetRealPath(const ZemUnicodeString& path, ZemUnicodeString** resolved, int flags);

// Writes `message` (and the optional details) with the module and line to standard error, then aborts.
[[noreturn]] void ZemFatalError(const char* message, const char* detail1, const char* detail2, const char* detail3,
                                const char* module, int line);
