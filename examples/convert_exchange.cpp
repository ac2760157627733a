// convert_exchange SCHEMA.exp FILE.stp OUT.sdmb: reads an EXPRESS schema and an exchange file of that schema, and
// writes the model into a binary model file together with its schema, so that a reader whose dictionary lacks the
// schema rebuilds it from the file (see list_models).

#include <cstdio>
#include <string>

#include "ZemSDMBinary.h"
#include "ZemSdai.h"
#include "ZemSdaiExchange.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SCHEMA.exp FILE.stp OUT.sdmb\n", argv[0]);
    return 2;
  }
  ZemExchangeReport report;
  if (ZemReadExpressFile(argv[1], report) == nullptr) {
    std::fprintf(stderr, "%s", report.ErrorText().c_str());
    return 1;
  }
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("DRAWINGS");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(argv[2], *repository, "drawing", read);
  if (model == nullptr) {
    std::fprintf(stderr, "%s", read.report.ErrorText().c_str());
    return 1;
  }
  std::printf("read %zu instances of %s from %s\n", read.instanceCount, model->SchemaName().CastToCharPtr(), argv[2]);

  // The file object holds the path (it must outlive the object) and the set of models to write.
  const std::string path = argv[3];
  ZemSDMBinary file(path.c_str());
  file.Add(model);
  if (file.WriteWithSchema() != 0) {
    std::fprintf(stderr, "writing %s failed: %s\n", path.c_str(),
                 ZemSdaiRaiseLog().empty() ? "" : ZemSdaiRaiseLog().back().message.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
