// read_attribute SCHEMA.exp FILE.stp NAME ENTITY.ATTRIBUTE: rolls the model of an exchange file into bytes (as a
// program keeps them in a store or sends them), deletes the model, and then answers from the bytes alone, without
// restoring anything: the saved schema, the model's identifier, and the value of one attribute of the instance
// saved as #NAME. A reference comes back as the saved name of the instance it refers to.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemSdaiRollArea.h"

namespace {

void PrintValue(const SdaiAttr* attribute, const SdaiPrimitiveH& value) {
  if (attribute->ValueTypeCode() == sdaiINSTANCE && value.UnderlyingTypeCode() == sdaiINTEGER) {
    std::printf("#%d\n", static_cast<int>(value));
    return;
  }
  switch (value.UnderlyingTypeCode()) {
    case sdaiNO_VALUE:
      std::printf("no value (unset, an aggregate, or not found)\n");
      break;
    case sdaiINTEGER:
      std::printf("%d\n", static_cast<int>(value));
      break;
    case sdaiREAL:
      std::printf("%g\n", static_cast<double>(value));
      break;
    case sdaiSTRING:
      std::printf("'%s'\n", static_cast<const SdaiString&>(value).CastToCharPtr());
      break;
    case sdaiENUMERATION:
      std::printf(".%.*s.\n", static_cast<int>(static_cast<const SdaiEnum&>(value).Name().size()),
                  static_cast<const SdaiEnum&>(value).Name().data());
      break;
    default:
      std::printf("a value of kind %d\n", static_cast<int>(value.UnderlyingTypeCode()));
  }
}

// The roll area bytes of the model of `exchangeFile`; the model is deleted again.
bool RollExchangeFile(const char* exchangeFile, std::vector<unsigned char>& bytes) {
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("STORE");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(exchangeFile, *repository, "drawing", read);
  if (model == nullptr) {
    std::fprintf(stderr, "%s", read.report.ErrorText().c_str());
    return false;
  }
  ZemSdaiRollArea area;
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) area.PutInstance(instance);
  }
  const bool rolled = area.SdaiToBytes(model) == 0;
  if (!rolled) std::fprintf(stderr, "rolling failed: %s\n", ZemSdaiRaiseLog().back().message.c_str());
  if (rolled) {
    const auto* first = static_cast<const unsigned char*>(area.Beginning());
    bytes.assign(first, first + area.Size());
  }
  repository->DeleteModel(model);
  return rolled;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string target = argc == 5 ? argv[4] : "";
  const std::size_t dot = target.find('.');
  if (argc != 5 || dot == std::string::npos) {
    std::fprintf(stderr, "usage: %s SCHEMA.exp FILE.stp NAME ENTITY.ATTRIBUTE\n", argv[0]);
    return 2;
  }
  ZemExchangeReport report;
  SdaiSchema* schema = ZemReadExpressFile(argv[1], report);
  if (schema == nullptr) {
    std::fprintf(stderr, "%s", report.ErrorText().c_str());
    return 1;
  }
  std::vector<unsigned char> bytes;
  if (!RollExchangeFile(argv[2], bytes)) return 1;

  // A roll area on bytes received from elsewhere: they stay ours, and their length bounds every read.
  ZemSdaiRollArea stored(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  SdaiString schemaName;
  int version = 0, release = 0;
  SdaiBinary uuid;
  if (stored.GetSchemaInfo(schemaName, version, release) != 0 || stored.GetUuid(uuid) != 0) {
    std::fprintf(stderr, "not a readable roll area\n");
    return 1;
  }
  std::printf("%zu bytes, %d instances of %s (version %d, release %d), model identifier of %d bytes\n", bytes.size(),
              stored.Nbr_Instances(), schemaName.CastToCharPtr(), version, release, uuid.length());

  // The attribute is named through the dictionary's schema of the saved schema name.
  SdaiEntity* entity = schema->EntityDefinition(target.substr(0, dot));
  SdaiAttr* attribute = entity != nullptr ? entity->FindAttr(target.substr(dot + 1)) : nullptr;
  if (attribute == nullptr) {
    std::fprintf(stderr, "%s names no attribute of %s\n", target.c_str(), schemaName.CastToCharPtr());
    return 1;
  }
  std::printf("#%s %s = ", argv[3], target.c_str());
  PrintValue(attribute, stored.ReadOneAttr(std::atoi(argv[3]), attribute));
  return 0;
}
