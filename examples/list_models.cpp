// list_models FILE.sdmb: reads a binary model file back into a fresh session, whose dictionary is empty: the
// schemas come from the file's schema records. Lists each model with its schema, repository and instances.

#include <cstdio>

#include "ZemSDMBinary.h"
#include "ZemSdai.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.sdmb\n", argv[0]);
    return 2;
  }
  SdaiSession::OpenSession();
  ZemSDMBinary file(argv[1]);
  // Read restores every model into the repository its record names; the set is then ours to delete (the models
  // stay in their repositories).
  SdaiSetClassOfSdaiModelH* models = file.Read();
  if (models == nullptr) {
    for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) std::fprintf(stderr, "%s\n", raise.message.c_str());
    return 1;
  }
  for (int position = 1; position <= models->GetMemberCount(); ++position) {
    const SdaiModel* model = (*models)[position];
    const SdaiSchema* schema = model->Underlying_schema();
    std::printf("model %s in repository %s, schema %s (version %d, release %d): %zu instances\n",
                model->Name().CastToCharPtr(), model->Repo()->Repo_name().CastToCharPtr(),
                model->SchemaName().CastToCharPtr(), schema->Version(), schema->Release(),
                model->Contents()->InstanceTotal());
    for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
      std::printf("  %-10s %d\n", extent->Entity()->Name().CastToCharPtr(), extent->getInstances().Count());
    }
  }
  delete models;
  return 0;
}
