#pragma once
// A small schema with what the golden and the error tests need: a root with a subtype that redeclares its
// attribute as derived and another that does not (so that they combine into complex instances), nested selects of
// typed values, every simple type, aggregates of each kind, an abstract entity, and two selects that choose each
// other, which let a text nest values without end.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "SdaiDictionary.h"
#include "ZemSdaiExchange.h"

namespace ZemExchangeTest {

inline constexpr const char* kGoldenSchema = R"(
SCHEMA golden;
TYPE label = STRING; END_TYPE;
TYPE count = INTEGER; END_TYPE;
TYPE length = REAL; END_TYPE;
TYPE flag = BOOLEAN; END_TYPE;
TYPE blob = BINARY; END_TYPE;
TYPE colour = ENUMERATION OF (red, green, blue); END_TYPE;
TYPE measure_value = SELECT (length, count); END_TYPE;
TYPE simple_value = SELECT (label, flag, colour); END_TYPE;
TYPE value = SELECT (measure_value, simple_value, unit); END_TYPE;
TYPE deep_a = SELECT (deep_b, label); END_TYPE;
TYPE deep_b = SELECT (deep_a); END_TYPE;
ENTITY unit;
  dimensions : count;
END_ENTITY;
ENTITY length_unit SUBTYPE OF (unit);
END_ENTITY;
ENTITY si_unit SUBTYPE OF (unit);
  prefix : OPTIONAL colour;
  name : label;
DERIVE
  SELF\unit.dimensions : count := 0;
END_ENTITY;
ENTITY abstract_thing ABSTRACT SUPERTYPE;
  id : INTEGER;
END_ENTITY;
ENTITY property;
  name : label;
  nominal : OPTIONAL value;
  values : LIST [0:?] OF value;
END_ENTITY;
ENTITY holder;
  data : blob;
  bits : OPTIONAL BINARY;
  whole : LIST [0:?] OF LIST [1:2] OF INTEGER;
  flags : ARRAY [1:3] OF OPTIONAL LOGICAL;
  measure : REAL;
  members : SET [0:?] OF unit;
END_ENTITY;
ENTITY note;
  body : label;
END_ENTITY;
ENTITY deep_holder;
  item : deep_a;
END_ENTITY;
END_SCHEMA;
)";

inline constexpr const char* kGoldenHeader =
    "ISO-10303-21;\n"
    "HEADER;\n"
    "FILE_DESCRIPTION(('golden cases'),'2;1');\n"
    "FILE_NAME('golden.stp','2024-01-01T00:00:00',('an author'),('an organization'),'a preprocessor','a system','');\n"
    "FILE_SCHEMA(('GOLDEN'));\n"
    "ENDSEC;\n";

// A text of the golden schema whose data section holds `data`.
inline std::string GoldenFileWith(std::string_view data) {
  return std::string(kGoldenHeader) + "DATA;\n" + std::string(data) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The golden schema in the dictionary, read now when it is missing.
inline bool GoldenSchemaReady() {
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("GOLDEN") != nullptr) return true;
  ZemExchangeReport report;
  const bool read = ZemReadExpressText(kGoldenSchema, "golden.exp", report) != nullptr;
  EXPECT_TRUE(read) << report.ErrorText();
  return read;
}

}  // namespace ZemExchangeTest
