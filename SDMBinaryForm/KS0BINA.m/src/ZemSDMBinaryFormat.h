#pragma once
// Byte layout of the binary model file, shared by its writer, its readers and its queries.
//
// A file is a general header, then records one directly after another, without padding:
//   general header (16 bytes): byte-order word (1 written on a little-endian host, 0 on a big-endian one), format
//     version 1, general header length 16, model count (the number of model records, > 0).
//   record header (40 bytes, ten words):
//      0 total length             = (header-and-names length) + (payload length), in 32-bit arithmetic
//      4 header-and-names length  = 40 + (record kind) + (schema-name length) + (repository-name length)
//      8 marker 191
//     12 persistent flag 0
//     16 record kind: the model-name length (0 or more) for a model record, -1 for a text-form schema record,
//        -2 for a dictionary-form schema record
//     20 schema-name length
//     24 repository-name length (0 for a schema record)
//     28 payload length: the roll area's size (model record), 0 (dictionary form), creation + update lines (text)
//     32 first number:  schema version (model), entity count (dictionary form), creation lines (text form)
//     36 second number: schema release (model), defined-type count (dictionary form), update lines (text form)
//   a model record: header, model name, schema name, repository name (their bytes, no terminator), then the roll
//     area (its own 36-byte header first, in its own byte order);
//   a schema record: header, schema name, then the schema dictionary stream (whose length is recorded nowhere) or
//     the creation lines and then the update lines, each ended by a newline.
// Schema records stand before the first model record of their schema and are not counted. Nothing is defined
// after the last counted model record: readers stop there.
//
// Extensions of our own, each written only on request (ZemSDMBinary's options) and recognised by every reader of
// this library: roll areas of format version 4 (typed select values, described with the roll area's format); an
// integrity trailer after the last counted model record (ZemSDMBinTrailer.h), which base readers never read; and
// the whole file as one zstd frame (ZemSDMBinZstd.h), told from its first bytes.
//
// Every word is a signed 32-bit number in the writer's byte order. A reader whose own byte-order flag differs from
// the byte-order word (any other value counts as different) reverses the general header's last three words and
// every record header word; names, roll areas, dictionary streams and text lines are never reversed.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ZemSDMBinary.h"
#include "ZemSdaiError.h"

namespace ZemSDMBinaryFormat {

inline constexpr std::int32_t kFormatVersion = 1;
inline constexpr std::int32_t kGeneralHeaderLength = 16;
inline constexpr std::int32_t kRecordHeaderLength = 40;
inline constexpr std::int32_t kMarker = 191;
inline constexpr std::int32_t kTextSchemaRecord = -1;
inline constexpr std::int32_t kDictionarySchemaRecord = -2;
// A text-form schema line holds at most this many characters before its newline.
inline constexpr int kMaxSchemaLine = 999;

// Bounds of the model set and of the other collections the file object makes.
inline constexpr int kSetLower = 0;
inline constexpr int kSetUpper = 2147483647;
inline constexpr int kSetCopyOnWrite = 1;

// The process's byte-order flag (1 on a little-endian host, 0 on a big-endian one), as the first construction of
// a file object computed it.
std::int32_t HostByteOrder();

// The environment variable that makes schema records take the text form.
inline constexpr const char* kTextSchemaVariable = "SAVEV1";

// A mask travels as the first model of this schema, holding one instance of kMaskEntity whose attribute
// kMaskAttribute names the schema the mask applies to.
inline constexpr const char* kMaskSchema = "SchemaMask";
inline constexpr const char* kMaskEntity = "SchemaRef";
inline constexpr const char* kMaskAttribute = "Name";
inline constexpr const char* kMaskName = "Anonymous";

}  // namespace ZemSDMBinaryFormat

// One record header, in host byte order once read.
struct ZemSDMBinary::ModelHeader {
  std::int32_t totalLength = 0;
  std::int32_t headerLength = ZemSDMBinaryFormat::kRecordHeaderLength;
  std::int32_t marker = ZemSDMBinaryFormat::kMarker;
  std::int32_t persistent = 0;
  std::int32_t kind = 0;
  std::int32_t schemaNameLength = 0;
  std::int32_t repositoryNameLength = 0;
  std::int32_t payloadLength = 0;
  std::int32_t firstNumber = 1;
  std::int32_t secondNumber = 1;

  // The template {0, 40, 191, 0, 0, 0, 0, 0, 1, 1} that every header starts from.
  void Reset() { *this = ModelHeader(); }
  // Sets both lengths from the others, by the rule of the layout (32-bit two's-complement arithmetic).
  void ComputeLengths() {
    headerLength = Sum(Sum(Sum(ZemSDMBinaryFormat::kRecordHeaderLength, kind), schemaNameLength),
                       repositoryNameLength);
    totalLength = Sum(headerLength, payloadLength);
  }
  bool LengthsAgree() const { return totalLength == Sum(headerLength, payloadLength); }

  std::array<std::int32_t, 10> Words() const {
    return {totalLength, headerLength, marker, persistent, kind, schemaNameLength, repositoryNameLength,
            payloadLength, firstNumber, secondNumber};
  }
  void SetWords(const std::array<std::int32_t, 10>& words) {
    totalLength = words[0];
    headerLength = words[1];
    marker = words[2];
    persistent = words[3];
    kind = words[4];
    schemaNameLength = words[5];
    repositoryNameLength = words[6];
    payloadLength = words[7];
    firstNumber = words[8];
    secondNumber = words[9];
  }
  // The 40 bytes as this host writes them.
  std::array<char, 40> Bytes() const {
    std::array<char, 40> bytes{};
    const std::array<std::int32_t, 10> words = Words();
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
  }

  static std::int32_t Sum(std::int32_t first, std::int32_t second) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(second));
  }
};

// Every message that the file object raises, exactly as it must read (leading and trailing blanks included).
namespace ZemSDMBinaryMessage {

inline constexpr const char* kModule = "SDMBinaryForm/KS0BINA.m/src/ZemSDMBinary";

// Headers.
inline constexpr std::string_view kHeaderReadingFailed = "ZemSDMBinary : Header reading failed";
inline constexpr std::string_view kIncompatibleVersion = " Incompatible Version of ZemSDMBinary";
inline constexpr std::string_view kNoModelStored = "ZemSDMBinary : file is invalid (no model stored)";
inline constexpr std::string_view kModelHeaderFailed = "ZemSDMBinary : Reading failed with model header";
inline constexpr std::string_view kInvalidMarker = "Model Header Binary file is invalid";
inline constexpr std::string_view kInvalidLength = "Length Binary file is invalid in model";
inline constexpr std::string_view kPersistentRepository = "Persistant Repository not Available";

// Adding models, and writing them.
inline constexpr std::string_view kModelNotExist = "Model not exist";
inline constexpr std::string_view kMaskNull = "Impossible Write Mask : Mask NULL";
inline constexpr std::string_view kMaskWithoutModel = "Impossible Add model from mask";
inline constexpr std::string_view kNoModelToWrite = "ZemSDMBinary : You must have at least one model before writing ";
inline constexpr std::string_view kCannotOpenOutput = "ZemSDMBinary : could not open stream for writing";
inline constexpr std::string_view kRollFailed = "Transfer SDM Data to Binary File failed ";
// "<what> (<reason>)".
inline std::string WithReason(std::string_view what, std::string_view reason) {
  std::string message(what);
  message.append(" (").append(reason).append(")");
  return message;
}
// "ZemSDMBinary : writing failed (<reason>)": a write, flush, sync or close of an opened output failed.
inline std::string WriteFailed(std::string_view reason) { return WithReason("ZemSDMBinary : writing failed", reason); }
// "ZemSDMBinary : schema <name> cannot be written in dictionary form; written in text form"
inline std::string SchemaInTextForm(std::string_view schemaName) {
  std::string message = "ZemSDMBinary : schema ";
  message.append(schemaName).append(" cannot be written in dictionary form; written in text form");
  return message;
}

// Reading models.
inline constexpr std::string_view kAddBeforeRead = "ZemSDMBinary : do not use Add() before Read()";
inline constexpr std::string_view kFileDoesNotExist = "ZemSDMBinary::Read = File does not exist";
inline constexpr std::string_view kModelReadingFailed = "Model reading failed";
inline constexpr std::string_view kSchemaRestorationFailed = "Schema restoration failed";
inline constexpr std::string_view kCannotCreateModel = "Impossible create model";
inline constexpr std::string_view kReadIncompatibleVersion = "Imcompatible Version ";
inline constexpr std::string_view kTransferFailed = "Transfer from Binary to SDM failed";
inline constexpr std::string_view kPartiallyProcessed = "Models partially processed";

// The extensions of our own: the integrity trailer and compression.
inline constexpr std::string_view kHeaderDamaged =
    "ZemSDMBinary : general header does not match the file's integrity trailer";
inline constexpr std::string_view kTrailerDamaged =
    "ZemSDMBinary : integrity trailer damaged; the records are not checked";
// "ZemSDMBinary : record <k> (model <name>) does not match the file's integrity trailer": records counted from 1,
// schema records included ("schema <name>" for those).
inline std::string RecordDamaged(std::size_t record, std::string_view what, std::string_view name) {
  std::string message = "ZemSDMBinary : record " + std::to_string(record);
  if (!what.empty()) message.append(" (").append(what).append(" ").append(name).append(")");
  message.append(" does not match the file's integrity trailer");
  return message;
}
// "ZemSDMBinary : compressed file unreadable (<reason>)"
inline std::string CompressedUnreadable(std::string_view reason) {
  return WithReason("ZemSDMBinary : compressed file unreadable", reason);
}

// Queries that restore nothing, and reading the models of one schema.
inline constexpr std::string_view kNoModelBeforeReading = " You must have none model before reading";
inline constexpr std::string_view kQueryFileDoesNotExist = " File does not exist";
inline constexpr std::string_view kPartialIncompatibleVersion = "ZemSDMBinary : Incompatible schema Version ";
inline constexpr std::string_view kNoModelForSchema = "No Model Corresponding to Input schema";
inline constexpr std::string_view kMaskRestitution = "Probleme restitution modeles";

// Text-form schema records, written to the standard error stream (followed by the line number and a newline).
inline constexpr std::string_view kCannotReadCreationLine = "ZemSDMBinary::ReadSchema Impossible to read crt ";
inline constexpr std::string_view kCannotReadUpdateLine = "ZemSDMBinary::ReadSchema Impossible to read upd ";

inline void Raise(int line, int id, std::string_view message) {
  ZemSdaiTraceRaise(kModule, line, id, std::string(message));
}

}  // namespace ZemSDMBinaryMessage
