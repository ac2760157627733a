// The roll area's queries on any bytes: the header queries, and a single-attribute read of every attribute of the
// tests' fixture schema in every instance that the table names (and in one that it does not). Beyond "no crash, no
// hang, no leak, no read outside the bytes":
// - a header query that fails has raised a message of the roll area;
// - a read gives no value or a value of the attribute's own kind (an integer for an entity reference), never that
//   of another attribute, and nothing for a select or an aggregate;
// - the queries leave the bytes as they were.
//
// The seeds in fuzz/corpus/rollarea_queries/ are rolled random models of the fixture schema (tests/support): several
// sizes, an empty model, the same in big-endian order and in format version 2, and one with typed select values
// (format version 4).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollFormat.h"
#include "ZemTestSchema.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Every attribute of every entity of the fixture schema: explicit, derived and inverse.
const std::vector<SdaiAttr*>& FixtureAttributes() {
  static const std::vector<SdaiAttr*> attributes = [] {
    const ZemFixture fixture = BuildFixture();
    Require(fixture.Complete());
    std::vector<SdaiAttr*> all;
    for (const SdaiEntity* entity : fixture.schema->Entities()) {
      const ZemListPtrSdaiAttr& own = entity->Attributes();
      for (int position = 1; position <= own.Count(); ++position) all.push_back(own[position]);
    }
    return all;
  }();
  return attributes;
}

bool RaisedByTheRollArea() {
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    if (raise.module == "SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea") return true;
  }
  return false;
}

// The instance names of the table, as the block holds them.
std::vector<int> InstanceNames(const ZemSdaiRollArea& area, const std::vector<std::uint8_t>& bytes) {
  std::vector<int> names;
  if (area.Broken() != 0) return names;
  const bool reversed = ZemSdaiRollFormat::LoadNumber(bytes.data() + ZemSdaiRollFormat::kByteOrderAt, false) !=
                        ZemSdaiRollFormat::ComputeHostByteOrder();
  for (int k = 1; k <= area.Nbr_Instances(); ++k) {
    const std::size_t at = static_cast<std::size_t>(area.Size()) - 16 * static_cast<std::size_t>(k);
    names.push_back(ZemSdaiRollFormat::LoadNumber(bytes.data() + at + ZemSdaiRollFormat::kEntryNameAt, reversed));
  }
  return names;
}

bool OfItsKind(const SdaiPrimitiveH& value, const SdaiAttr* attribute) {
  if (value.IsNoValue()) return true;
  const SdaiPrimitiveType code = attribute->ValueTypeCode();
  if (code == sdaiSELECT || code == sdaiAGGR) return false;
  return value.UnderlyingTypeCode() == (code == sdaiINSTANCE ? sdaiINTEGER : code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<SdaiAttr*>& attributes = FixtureAttributes();
  ZemSdaiClearRaiseLog();
  std::vector<std::uint8_t> bytes(data, data + size);
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data(), bytes.size());

  SdaiString name;
  int version = 0;
  int release = 0;
  const int info = area.GetSchemaInfo(name, version, release);
  Require(info == 0 || info == 1);
  Require(info == 0 || RaisedByTheRollArea());
  SdaiBinary uuid;
  Require(area.GetUuid(uuid) <= 1);
  ZemSdaiClearRaiseLog();

  std::vector<int> names = InstanceNames(area, bytes);
  names.push_back(std::numeric_limits<int>::min());
  for (int instanceName : names) {
    for (SdaiAttr* attribute : attributes) {
      Require(OfItsKind(area.ReadOneAttr(instanceName, attribute), attribute));
    }
    ZemSdaiClearRaiseLog();
  }
  Require(std::equal(bytes.begin(), bytes.end(), data));
  return 0;
}
