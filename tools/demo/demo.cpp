// zem-demo [instances [seed]]: builds the fixture schema on the runtime, fills a model of it with seeded random
// instances (1000 and seed 1 by default), and prints the schema, the model's extents and a few sample instances.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "ZemSdai.h"
#include "ZemTestDescribe.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"

namespace {

// The program runs in one pass: main reads the two numbers, builds and prints the schema, opens
// the session, fills a model, prints it and closes the session. The printing functions take const
// references and write straight to standard output, while usage and failure messages go to
// standard error. PrintModel goes through the extents twice, first for the counts and then for
// samples, which it hands to PrintInstance. This constant limits the samples of each extent.
constexpr int kSamplesPerEntity = 1;

// A non-negative number from the command line, or `fallback` when absent; false when malformed.
bool ParseNumber(int argc, char** argv, int index, std::uint32_t fallback, std::uint32_t& value) {
  if (index >= argc) {
    value = fallback;
    return true;
  }
  const std::string_view text(argv[index]);
  // Both checks are needed: "12x" parses as 12 but stops at the x, while an empty text reaches its
  // end with an error. A minus sign is not accepted for an unsigned type, and 4294967296 is out of
  // range.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

void PrintSchema(const SdaiSchema& schema) {
  std::printf("Schema %s (version %d, release %d)\n", schema.Name().CastToCharPtr(), schema.Version(),
              schema.Release());
  std::printf("\n%zu entities:\n", schema.Entities().size());
  for (const SdaiEntity* entity : schema.Entities()) {
    std::string supertypes;
    for (const SdaiEntity* supertype : entity->Supertypes()) {
      // The first supertype opens the clause and later ones add a comma, so A and B give " SUBTYPE
      // OF (A, B)"; with no supertype the text stays empty and gets no closing bracket.
      supertypes += supertypes.empty() ? " SUBTYPE OF (" : ", ";
      supertypes += supertype->Name().View();
    }
    if (!supertypes.empty()) supertypes += ")";
    int explicitCount = 0, derivedCount = 0, inverseCount = 0;
    const ZemListPtrSdaiAttr& attributes = entity->Attributes();
    // Positions in this list run from 1 to Count() inclusive.
    for (int position = 1; position <= attributes.Count(); ++position) {
      // The conditional below selects one of the three counters itself, and the increment applies
      // to it; what is neither explicit nor derived counts as inverse.
      const SdaiAttr* attr = attributes[position];
      (attr->IsExplicit() ? explicitCount : attr->IsDerived() ? derivedCount : inverseCount)++;
    }
    std::printf("  %-17s%s%s\n", entity->Name().CastToCharPtr(), entity->Abstract() ? " ABSTRACT" : "",
                supertypes.c_str());
    std::printf("  %-17s %d explicit, %d derived, %d inverse own attributes; %d value slots\n", "", explicitCount,
                derivedCount, inverseCount, entity->SlotCount());
  }
  std::printf("\n%zu defined types:\n", schema.DefinedTypes().size());
  for (const SdaiDefinedType* defined : schema.DefinedTypes()) {
    std::printf("  %-17s = %s\n", defined->Name().CastToCharPtr(), DescribeType(defined->UnderlyingType()).c_str());
  }
}

// A value is fetched only after FastTestAttr says that the attribute is set; otherwise the line
// reads "unset".
void PrintInstance(const SdaiAppInstance& instance) {
  std::printf("  #%u = %s\n", instance.InstanceName(), instance.GetEntity()->Name().CastToCharPtr());
  for (const SdaiExplicitAttr* attr : instance.GetEntity()->LayoutAttributes()) {
    const std::string value =
        instance.FastTestAttr(attr) ? DescribeValue(instance.FastGetAttr(attr, 0)) : std::string("unset");
    std::printf("      %-16s %s\n", attr->Name().CastToCharPtr(), value.c_str());
  }
}

// A model without contents is reported with 0 instances and nothing more, since both loops need
// the extents.
void PrintModel(const SdaiModel& model) {
  const SdaiModelContents* contents = model.Contents();
  std::printf("\nModel %s of %s: %zu instances\n", model.Name().CastToCharPtr(), model.SchemaName().CastToCharPtr(),
              contents != nullptr ? contents->InstanceTotal() : 0);
  if (contents == nullptr) return;
  for (const SdaiEntityExtents* extent : contents->Extents()) {
    std::printf("  %-17s %6d\n", extent->Entity()->Name().CastToCharPtr(), extent->getInstances().Count());
  }
  std::printf("\nSample instances:\n");
  for (const SdaiEntityExtents* extent : contents->Extents()) {
    const ZemSdaiInstanceList& instances = extent->getInstances();
    // Both limits matter: an empty extent prints no sample, and a full one stops after
    // kSamplesPerEntity.
    for (int position = 1; position <= instances.Count() && position <= kSamplesPerEntity; ++position) {
      PrintInstance(*instances[position]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t instanceCount = 0;
  std::uint32_t seed = 0;
  // The limit on the count also keeps the later cast to int in range. The checks run left to
  // right, so instanceCount is compared only once it has been parsed.
  if (argc > 3 || !ParseNumber(argc, argv, 1, 1000, instanceCount) || !ParseNumber(argc, argv, 2, 1, seed) ||
      instanceCount > 10'000'000) {
    std::fprintf(stderr, "usage: zem-demo [instances (at most 10000000) [seed]]\n");
    return 2;
  }

  SdaiSchema* schema = BuildFixtureSchema();
  if (schema == nullptr) {
    std::fprintf(stderr, "zem-demo: the fixture schema could not be built\n");
    return 1;
  }
  PrintSchema(*schema);

  SdaiSession::OpenSession();
  {
    // The inner block makes the scoped model go away before CloseSession is called on the normal
    // path.
    ZemScopedModel model(kZemFixtureSchemaName, "DEMO_REPO");
    if (model.get() == nullptr || !FillRandomModel(model.get(), seed, static_cast<int>(instanceCount))) {
      std::fprintf(stderr, "zem-demo: the model could not be filled\n");
      for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
        std::fprintf(stderr, "  %s:%d (%d) %s\n", raise.module.c_str(), raise.line, raise.id, raise.message.c_str());
      }
      return 1;
    }
    PrintModel(*model);
  }
  SdaiSession::CloseSession();
  return 0;
}
