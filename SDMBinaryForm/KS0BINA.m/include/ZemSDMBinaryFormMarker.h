#pragma once

#include "ZemSDMBinaryFormExport.h"

// Tells a loader that this library is present: returns 1 and does nothing else.
extern "C" ZEM_SDMBIN_EXPORT int TORVALE_WORKS_KRN2_INTERNAL_ZemSDMBinaryForm();
