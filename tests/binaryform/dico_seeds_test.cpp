// The seed corpus of the dictionary reader's fuzz harness (fuzz/corpus/dico_restore/) is what Save writes for a few
// small schemas, each file opened by the entity and defined-type counts (one byte each). The committed files are
// also golden streams: this test fails when Save no longer writes them. With ZEM_WRITE_SEEDS set it writes them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "ZemTestSchema.h"
#include "dico_test_util.h"

namespace {

struct Seed {
  const char* file;
  std::function<SdaiSchema*(std::unique_ptr<DicoTestSchema>&)> make;
};

SdaiSchema* OneEntity(std::unique_ptr<DicoTestSchema>& made) {
  made = std::make_unique<DicoTestSchema>("DICO_SEED_ONE");
  made->Entity("e")->SetFlag(true);
  return made->schema.get();
}

SdaiSchema* InverseBounds(std::unique_ptr<DicoTestSchema>& made) {
  made = std::make_unique<DicoTestSchema>("DICO_SEED_INVERSE");
  SdaiEntity* a = made->Entity("a");
  SdaiEntity* b = made->Entity("b", a);
  SdaiExplicitAttr* r = made->Attr(b, "r", a, true);
  made->build.CreateInverseAttr(a, "all", b, r, 1, 0, 1, -1);
  made->build.CreateInverseAttr(a, "some", b, r, 1, 1, 0, 3);
  made->build.CreateInverseAttr(b, "one", b, r, 0, 0, -1, -1);
  return made->schema.get();
}

// Arrays of negative bounds, one of -1 among them, and of an absent bound.
SdaiSchema* ArrayBounds(std::unique_ptr<DicoTestSchema>& made) {
  made = std::make_unique<DicoTestSchema>("DICO_SEED_ARRAY_BOUNDS");
  SdaiEntity* e = made->Entity("e");
  SdaiAbstractType* integer = made->Simple(SDMDicoBuild::Integer);
  made->Attr(e, "shifted", made->build.CreateArrayType(integer, {-2, 3}, 0, 0));
  made->Attr(e, "ending", made->build.CreateArrayType(integer, {-3, -1}, 1, 1));
  made->Attr(e, "open", made->build.CreateArrayType(integer, {-1, std::nullopt}, 0, 0));
  return made->schema.get();
}

SdaiSchema* Generated(std::unique_ptr<DicoTestSchema>& made) {
  made = std::make_unique<DicoTestSchema>("DICO_SEED_GENERATED");
  return DicoSchemaGenerator(made->schema.get(), 7).Fill(12, 8) ? made->schema.get() : nullptr;
}

SdaiSchema* Fixture(std::unique_ptr<DicoTestSchema>&) { return BuildFixtureSchema(); }

TEST(DicoSeeds, CommittedCorpusIsWhatSaveWrites) {
  const Seed seeds[] = {
      {"one_entity", OneEntity}, {"inverse_bounds", InverseBounds}, {"generated", Generated}, {"fixture", Fixture},
      {"array_bounds", ArrayBounds}};
  const bool write = std::getenv("ZEM_WRITE_SEEDS") != nullptr;
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.file);
    std::unique_ptr<DicoTestSchema> made;
    SdaiSchema* schema = seed.make(made);
    ASSERT_NE(schema, nullptr);
    const DicoSaved saved = DicoSave(schema);
    ASSERT_EQ(saved.result, 0) << saved.errors;
    ASSERT_LE(schema->Entities().size(), 255u);
    ASSERT_LE(schema->DefinedTypes().size(), 255u);
    const std::string content = std::string(1, static_cast<char>(schema->Entities().size())) +
                                static_cast<char>(schema->DefinedTypes().size()) + saved.bytes;
    const std::string path = std::string(ZEM_SOURCE_DIR) + "/fuzz/corpus/dico_restore/" + seed.file;
    if (write) {
      std::ofstream(path, std::ios::binary) << content;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(committed, content) << "regenerate with ZEM_WRITE_SEEDS=1";
  }
}

}  // namespace
