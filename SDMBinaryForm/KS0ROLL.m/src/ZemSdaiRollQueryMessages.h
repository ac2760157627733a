#pragma once
// The messages of the roll area's header queries and single-attribute reads, exactly as they must read (trailing
// blanks included). They join the roll area's other messages (ZemSdaiRollMessages.h) in the same namespace.

#include <string>
#include <string_view>

#include "ZemSdaiRollMessages.h"

namespace ZemSdaiRollMessage {

inline constexpr std::string_view kCorruptedForReading = "Cannot read from a corrupted RollArea ";
inline constexpr std::string_view kInstanceNotFound = "Could not find #ele ";
// Followed by the entity name read from the record (no blank after the colon).
inline constexpr std::string_view kCannotFindEntity = "Cannot restore : cannot create find entity :";
inline constexpr std::string_view kNotTreatedInReadOneAttr =
    "Attribute type not treated in ReadOneAttr : unreliable result";

// "Cannot read attr : Versions of Schema <name> are not compatible in the saved form and destination model  ."
inline std::string ReadAttrVersionMismatch(std::string_view savedName) {
  std::string message = "Cannot read attr : Versions of Schema ";
  message.append(savedName).append(" are not compatible in the saved form and destination model  .");
  return message;
}

// "Cannot read attr : the Schema <name> of the saved form is not in the dictionary": without the schema the
// record cannot be walked.
inline std::string ReadAttrUnknownSchema(std::string_view savedName) {
  std::string message = "Cannot read attr : the Schema ";
  message.append(savedName).append(" of the saved form is not in the dictionary");
  return message;
}

}  // namespace ZemSdaiRollMessage
