// The schema dictionary reader on any bytes. The first two bytes are the entity and defined-type counts of the
// schema record; the rest is the stream. Beyond "no crash, no hang, no leak":
// - Restore and the pass-over agree: the pass-over builds nothing, so it misses only what the builder refuses;
//   when Restore succeeds, both stop at the same byte;
// - a rebuilt schema writes a stream that rebuilds into a schema that writes the very same bytes;
// - a failed Restore leaves no schema in the dictionary.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "SdaiDictionary.h"
#include "ZemSDMBinDico.h"
#include "ZemSdaiError.h"

namespace {

constexpr const char* kName = "FUZZ_DICO";
constexpr const char* kAgainName = "FUZZ_DICO_AGAIN";

// The reader's messages to standard error, dropped so that fuzzing is not slowed down by them.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type byte) override { return traits_type::not_eof(byte); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void RemoveSchema(const char* name) {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* schema = dictionary->GetSchemaDefinition(name)) {
    ZemSdaiDictionaryUnlock unlock;
    dictionary->Remove(schema);
  }
}

std::string Save(SdaiSchema* schema) {
  std::ostringstream out;
  ZemSDMBinDico dico;
  Require(dico.Save(schema, out) == 0);
  return out.str();
}

int Restore(const std::string& bytes, const char* name, int entityCount, int typeCount, std::streamoff* stop) {
  std::istringstream in(bytes);
  ZemSDMBinDico dico;
  const int result = dico.Restore(in, SdaiString(name), entityCount, typeCount);
  *stop = in.good() ? static_cast<std::streamoff>(in.tellg()) : -1;
  return result;
}

// A rebuilt schema goes round once more and must write the same bytes both times.
void RequireStableRoundTrip(SdaiSchema* schema, int entityCount, int typeCount) {
  const std::string written = Save(schema);
  std::streamoff stop = 0;
  Require(Restore(written, kAgainName, entityCount, typeCount, &stop) == 0);
  Require(stop == static_cast<std::streamoff>(written.size()));
  SdaiSchema* again = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kAgainName);
  Require(again != nullptr);
  Require(Save(again) == written);
  RemoveSchema(kAgainName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Discard discard;
  static std::streambuf* const kept = std::cerr.rdbuf(&discard);
  static_cast<void>(kept);
  if (size < 2) return 0;
  const int entityCount = data[0];
  const int typeCount = data[1];
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::streamoff stop = 0;
  const int result = Restore(bytes, kName, entityCount, typeCount, &stop);
  std::istringstream again(bytes);
  const int skipped = ZemSDMBinDico::Skip(again, entityCount, typeCount);
  const std::streamoff skipStop = again.good() ? static_cast<std::streamoff>(again.tellg()) : -1;

  Require(result >= 0 && result <= 2 && skipped >= 0 && skipped <= 2);
  SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kName);
  if (result == 0) {
    Require(skipped == 0 && skipStop == stop && schema != nullptr);
    RequireStableRoundTrip(schema, entityCount, typeCount);
  } else {
    Require(schema == nullptr);
    // Restore refuses at the pass-over's first failure or before it, where only the builder could see a fault.
    Require(skipped == 0 || result == skipped || result == 2);
    if (result == 1) Require(skipped == 1);
  }
  RemoveSchema(kName);
  ZemSdaiClearRaiseLog();
  return 0;
}
