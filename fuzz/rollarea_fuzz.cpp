// The roll area reader on any bytes: a roll area on the received bytes, restored into a fresh model of the fixture
// schema of the tests. Beyond "no crash, no hang, no leak, no read outside the bytes":
// - a refusal or a failed restoration always raises a message of the roll area;
// - a model that restores rolls again, and those bytes restore too, to as many instances.
//
// The seeds in fuzz/corpus/rollarea/ are rolled random models of the fixture schema (tests/support): several
// sizes, an empty model, the same in big-endian order, with keys as another writer makes them, in format version 2,
// and one whose selects carry the types of their plain values (typed select values, format version 4).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"
#include "ZemTestSchema.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

SdaiVolatileModelRepo* Repo() {
  static SdaiVolatileModelRepo* const repo = [] {
    Require(BuildFixture().Complete());
    return SdaiSession::OpenSession()->OpenVolatileModelRepo("FUZZ_ROLLAREA");
  }();
  return repo;
}

bool RaisedByTheRollArea() {
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    if (raise.module == "SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea") return true;
  }
  return false;
}

std::vector<std::uint8_t> Roll(SdaiModel* model) {
  ZemSdaiRollArea area;
  if (model->TestContents()) {
    for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
      for (SdaiAppInstance* instance : extent->getInstances()) Require(area.PutInstance(instance) == 0);
    }
  }
  Require(area.SdaiToBytes(model) == 0);
  const auto* begin = static_cast<const std::uint8_t*>(area.Beginning());
  return std::vector<std::uint8_t>(begin, begin + area.Size());
}

std::size_t InstancesOf(const SdaiModel* model) {
  return model->TestContents() ? model->Contents()->InstanceTotal() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SdaiVolatileModelRepo* repo = Repo();
  ZemSdaiClearRaiseLog();
  // Restoration clears the key high halves of the table in place: it gets a copy.
  std::vector<std::uint8_t> bytes(data, data + size);
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  SdaiModel* model = repo->CreateModel("fuzzed", kZemFixtureSchemaName);
  Require(model != nullptr);
  const int result = area.Broken() != 0 ? 1 : area.BytesToSdai(model, nullptr);
  Require(result == 0 || RaisedByTheRollArea());
  if (result == 0) {
    std::vector<std::uint8_t> again = Roll(model);
    SdaiModel* second = repo->CreateModel("again", kZemFixtureSchemaName);
    ZemSdaiRollArea reader(kZemSdaiReceivedBytes, again.data(), again.size());
    Require(reader.BytesToSdai(second, nullptr) == 0);
    Require(InstancesOf(second) == InstancesOf(model));
    repo->DeleteModel(second);
  }
  repo->DeleteModel(model);
  ZemSdaiClearRaiseLog();
  return 0;
}
