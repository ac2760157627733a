// The EXPRESS reader on any bytes, read as a schema text. Beyond "no crash, no hang, no leak, no read outside the
// bytes": a text that is refused gives at least one error and leaves no schema of its own behind; a schema that is
// read is ready and in the dictionary, and is removed again so that the process does not gather schemas.
//
// The seeds in fuzz/corpus/express_reader/ are small schemas written for the harness: simple and defined types,
// aggregates with bounds, enumerations and selects, entities with supertypes, derived and inverse attributes, and
// the blocks the reader passes over.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "SdaiDictionary.h"
#include "ZemExpressReader.h"
#include "ZemSdaiError.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZemSdaiClearRaiseLog();
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  const std::size_t schemasBefore = dictionary->Schemas().size();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZemExchangeReport report;
  SdaiSchema* schema = ZemReadExpressText(text, "fuzzed.exp", report);
  if (schema == nullptr) {
    Require(!report.errors.empty());
    Require(dictionary->Schemas().size() == schemasBefore);
  } else {
    Require(schema->IsReady());
    Require(dictionary->GetSchemaDefinition(schema->Name().View()) == schema);
    ZemSdaiDictionaryUnlock unlock;
    Require(dictionary->Remove(schema) == 0);
  }
  Require(dictionary->Schemas().size() == schemasBefore);
  ZemSdaiClearRaiseLog();
  return 0;
}
