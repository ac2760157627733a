// The exchange file reader on any bytes, read as an exchange text of the tests' fixture schema (tests/support),
// which the harness builds once, by the strict reader and by the one that keeps misfit values as warnings. Beyond
// "no crash, no hang, no leak, no read outside the bytes": a text that is refused gives at least one error and
// leaves no model behind; a model that is read is deleted again, so that every run starts from an empty
// repository; a text that the strict reader reads, the other reads too, with the same warnings.
//
// The seeds in fuzz/corpus/exchange_reader/ are small texts of the fixture schema written for the harness: every
// simple value, typed select values, nested aggregates, references forward and back, complex instances, the string
// encodings, and a few texts that the reader refuses or accepts with warnings.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZemExchangeFile.h"
#include "ZemSdai.h"
#include "ZemTestSchema.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

SdaiVolatileModelRepo* Repo() {
  static SdaiVolatileModelRepo* const repo = [] {
    Require(BuildFixture().Complete());
    return SdaiSession::OpenSession()->OpenVolatileModelRepo("FUZZ_EXCHANGE_READER");
  }();
  return repo;
}

// Reads `text`; whether a model was read.
bool ReadOnce(std::string_view text, bool strict, ZemExchangeReadResult& result) {
  SdaiVolatileModelRepo* repo = Repo();
  SdaiModel* model = ZemReadExchangeText(text, "fuzzed.stp", *repo, "fuzzed", result, {.strict = strict});
  if (model == nullptr) {
    Require(!result.report.errors.empty());
  } else {
    Require(result.report.errors.empty());
    repo->DeleteModel(model);
  }
  Require(repo->Models().empty());
  return model != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZemSdaiClearRaiseLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZemExchangeReadResult strict;
  ZemExchangeReadResult lenient;
  const bool strictRead = ReadOnce(text, true, strict);
  const bool lenientRead = ReadOnce(text, false, lenient);
  if (strictRead) Require(lenientRead && lenient.report.warnings.size() == strict.report.warnings.size());
  ZemSdaiClearRaiseLog();
  return 0;
}
