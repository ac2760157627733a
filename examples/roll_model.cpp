// roll_model: builds a small model through the runtime, rolls it into a roll area (one block of bytes), restores
// the bytes into a second, empty model of the same schema, and prints what each model holds.
//
// The steps every round trip takes:
//   1. the schema is in the runtime's dictionary (here read from an EXPRESS text);
//   2. every instance to be rolled is registered with PutInstance, then SdaiToBytes(model) writes and seals them;
//   3. Beginning() and Size() give the bytes, to keep or send anywhere;
//   4. a roll area made on received bytes (kZemSdaiReceivedBytes, the bytes and their length) restores them with
//      BytesToSdai into an empty model of the same schema.
// Failures return 1 (0 is success) and are raised through the runtime: ZemSdaiRaiseLog() lists them.

#include <cstdio>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemSdaiRollArea.h"

namespace {

constexpr const char* kSchemaText = R"(
SCHEMA EXAMPLE_SHAPES;
  ENTITY point;
    x : REAL;
    y : REAL;
  END_ENTITY;
  ENTITY polyline;
    name : STRING;
    points : LIST [2:?] OF point;
  END_ENTITY;
END_SCHEMA;
)";

// The last raise of this thread, for a failure message.
const char* LastRaise() { return ZemSdaiRaiseLog().empty() ? "" : ZemSdaiRaiseLog().back().message.c_str(); }

void PrintCounts(const SdaiModel& model) {
  std::printf("model %s: %zu instances\n", model.Name().CastToCharPtr(), model.Contents()->InstanceTotal());
  for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
    std::printf("  %-10s %d\n", extent->Entity()->Name().CastToCharPtr(), extent->getInstances().Count());
  }
}

// A polyline of `count` points along a diagonal.
void AddPolyline(SdaiModel* model, const char* name, int count) {
  SdaiEntity* point = model->GetEntityDefinition("POINT");
  SdaiEntity* polyline = model->GetEntityDefinition("POLYLINE");
  SdaiAppInstance* line = polyline->CreateEntityInstance(model);
  line->PutAttr(polyline->FindAttr("NAME"), SdaiString(name));
  SdaiAggrInstance* points = line->CreateAggrAttr(polyline->FindAttr("POINTS"));
  for (int i = 0; i < count; ++i) {
    SdaiAppInstance* p = point->CreateEntityInstance(model);
    p->PutAttr(point->FindAttr("X"), 1.5 * i);
    p->PutAttr(point->FindAttr("Y"), 2.0 * i);
    points->AddMember(p, 0);
  }
}

}  // namespace

int main() {
  ZemExchangeReport report;
  if (ZemReadExpressText(kSchemaText, "example_shapes.exp", report) == nullptr) {
    std::fprintf(stderr, "schema: %s\n", report.ErrorText().c_str());
    return 1;
  }
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXAMPLES");
  SdaiModel* drawing = repository->CreateModel("drawing", "EXAMPLE_SHAPES");
  AddPolyline(drawing, "outline", 4);
  AddPolyline(drawing, "axis", 2);
  PrintCounts(*drawing);

  // Roll: register every instance, then write and seal.
  std::vector<unsigned char> bytes;
  {
    ZemSdaiRollArea area;
    for (const SdaiEntityExtents* extent : drawing->Contents()->Extents()) {
      for (SdaiAppInstance* instance : extent->getInstances()) area.PutInstance(instance);
    }
    if (area.SdaiToBytes(drawing) != 0) {
      std::fprintf(stderr, "rolling failed: %s\n", LastRaise());
      return 1;
    }
    const auto* first = static_cast<const unsigned char*>(area.Beginning());
    bytes.assign(first, first + area.Size());
  }  // the roll area frees its block here; `bytes` is what would be stored or sent
  std::printf("rolled into %zu bytes\n", bytes.size());

  // Restore: a roll area on the received bytes (which stay ours), into an empty model of the same schema.
  SdaiModel* copy = repository->CreateModel("copy", "EXAMPLE_SHAPES");
  ZemSdaiRollArea received(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  if (received.BytesToSdai(copy, nullptr) != 0) {
    std::fprintf(stderr, "restoring failed: %s\n", LastRaise());
    return 1;
  }
  PrintCounts(*copy);
  return 0;
}
