#pragma once
// Short texts of values and types, for test messages and the demonstration. They need no test framework.

#include <string>

#include "SdaiDictionary.h"
#include "SdaiValues.h"

// A value as the comparison messages show it: 42, 1.5, NaN(0x7ff8000000000000), .T., .U., 'text', "0AFF" (2 bytes),
// .red., shade(.red.) (a select with its type name), #12, LIST(1, 2), ARRAY(1, ?) (an unset position), unset.
// Long values are cut after about 160 characters, with "...".
std::string DescribeValue(const SdaiPrimitiveH& value);

// A type in EXPRESS terms: INTEGER, STRING(8) FIXED, ENUMERATION OF (red, green), SELECT (a, b),
// LIST [1:?] OF STRING, ARRAY [2:6] OF OPTIONAL label; named types by their name.
std::string DescribeType(const SdaiAbstractType* type);
