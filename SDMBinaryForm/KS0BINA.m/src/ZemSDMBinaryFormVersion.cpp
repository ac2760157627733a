/*
 * Exposes two version macros through C-linkage functions, as text and as number.
 */
#include "ZemSDMBinaryFormVersion.h"

extern "C" const char* ZemSDMBinaryFormVersion() { return ZEM_SDMBIN_VERSION_STRING; }

extern "C" int ZemSDMBinaryFormVersionNumber() { return ZEM_SDMBIN_VERSION; }
