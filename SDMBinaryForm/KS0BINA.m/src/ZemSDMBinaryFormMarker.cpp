/*
 * Exports one C-linkage function whose result is the constant 1.
 */
#include "ZemSDMBinaryFormMarker.h"

extern "C" int TORVALE_WORKS_KRN2_INTERNAL_ZemSDMBinaryForm() { return 1; }
