#pragma once
// Every message that the roll area raises, exactly as it must read (trailing blanks included), with the module
// path it is raised under. Messages that end in a name are the prefix to which the name is appended.

#include <string>
#include <string_view>

#include "ZemSdaiError.h"

namespace ZemSdaiRollMessage {

inline constexpr const char* kModule = "SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea";

// Received bytes.
inline constexpr std::string_view kCorruptedData = "Cannot read model from corrupted/invalid data";
inline constexpr std::string_view kFutureVersion = "Cannot read model: saved format belongs to a future version";
inline constexpr std::string_view kInvalidWhenSaved = "Cannot read model from data : data were invalid when saved ";

// Writing.
inline constexpr std::string_view kRollFailed = "Roll failed. ";
inline constexpr std::string_view kNotEnoughMemory = "Not enough memory. ";
inline constexpr std::string_view kNotAuthorized = "Transfer NT-UNIX Not Authorized";
inline constexpr std::string_view kAttrListMissing = "attrList not existent. ";
inline constexpr std::string_view kAttributeType = "Attribute type could not be retrieved";
inline constexpr std::string_view kSelectWithAggregate = "Cannot save a select containing an Aggr ";
inline constexpr std::string_view kInvalidSelectValue = "Invalid value in Select ";
inline constexpr std::string_view kAggregatesOf = "Roll does not supports Aggregates of ";
// Values nested deeper than the readers take (ZemSdaiRollFormat's nesting bounds, whose numbers these name).
inline constexpr std::string_view kAggregatesTooDeep = "Roll does not support aggregates nested more than 64 deep ";
inline constexpr std::string_view kSelectsTooDeep = "Roll does not support selects nested more than 64 deep ";

// Reading values.
inline constexpr std::string_view kCorrupted = "Cannot restore : (RollArea is corrupted, or the schema was modified)";
inline constexpr std::string_view kVersion1Binary = "Cannot restore : data contains V1 format binary data.";
inline constexpr std::string_view kSelectValue = "Cannot restore value of a Select ";
inline constexpr std::string_view kEnumOfType = "Cannot restore Enum of type ";
inline constexpr std::string_view kSelectOfType = "Cannot restore Select of type ";
inline constexpr std::string_view kSelectOfAggregate = "Cannot restore Select of aggr ";
inline constexpr std::string_view kNullAggregate = "Cannot restore : (Received Null Aggregate)";
inline constexpr std::string_view kAggregateWrongType = "Cannot restore : (Received Aggregate of wrong type)";
inline constexpr std::string_view kArrayTooSmall = "Restoration failed : an Array is too small to receive rolled data";
inline constexpr std::string_view kValueOfType = "Cannot restore value of type ";

// Restoring a model.
inline constexpr std::string_view kCorruptedRollArea = "Cannot restore from a corrupted RollArea ";
inline constexpr std::string_view kWrongModel = "Cannot restore in this Model (check mode and associated schema)";
inline constexpr std::string_view kAllocationFailed = "Cannot restore : Allocation Failed";
inline constexpr std::string_view kCorruptedInstanceId = "Cannot restore : (found corrupted instance ID)";
inline constexpr std::string_view kCannotCreateInstance = "Cannot restore : cannot create instance of entity :";

// Broken runtime invariants, given to ZemFatalError.
inline constexpr const char* kFatalType = "AssertionFailed:type";
inline constexpr const char* kFatalContents = "AssertionFailed:lZemModelContents";

// "Cannot restore : the Schema associated  to the saved form ( <saved>) is different from the Schema associated to
// the destination model (<destination>). "
inline std::string SchemaMismatch(std::string_view saved, std::string_view destination) {
  std::string message = "Cannot restore : the Schema associated  to the saved form ( ";
  message.append(saved).append(") is different from the Schema associated to the destination model (");
  message.append(destination).append("). ");
  return message;
}

// "Cannot restore : Version of Schema <name> are not compatible in the saved form (V<v>.R<r>) and destination
// model  (V<v>.R<r>). "
inline std::string VersionMismatch(std::string_view savedName, int savedVersion, int savedRelease, int version,
                                   int release) {
  std::string message = "Cannot restore : Version of Schema ";
  message.append(savedName).append(" are not compatible in the saved form (V");
  message.append(std::to_string(savedVersion)).append(".R").append(std::to_string(savedRelease));
  message.append(") and destination model  (V");
  message.append(std::to_string(version)).append(".R").append(std::to_string(release)).append("). ");
  return message;
}

inline void Raise(int line, SdaiErrorId id, std::string_view message) {
  ZemSdaiTraceRaise(kModule, line, id, std::string(message));
}
inline void Raise(int line, SdaiErrorId id, std::string_view prefix, std::string_view name) {
  std::string message(prefix);
  message.append(name);
  ZemSdaiTraceRaise(kModule, line, id, message);
}

}  // namespace ZemSdaiRollMessage
