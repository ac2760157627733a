#pragma once
// Symbol visibility of the binary form library: it is built with hidden visibility, and only what carries
// ZEM_SDMBIN_EXPORT is exported.

#define ZEM_SDMBIN_EXPORT __attribute__((visibility("default")))
