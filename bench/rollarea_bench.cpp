// Rolling and restoring whole models through a roll area, on generated models of 10,000 to 1,000,000 instances of
// an everyday mix: points with a list of three reals, polylines with lists of references to points, and named
// products with strings, an enumeration, optional attributes and a select. Reports instances per second, bytes per
// second and bytes per instance, beside a plain copy of the same bytes in the same run, and beside building the same
// model through the runtime's calls, which restoration cannot beat.
//
// Goals on one core: rolling at least 20,000,000 instances per second, restoring at least 5,000,000.
//
//   TYPE length = REAL;  TYPE count = INTEGER;  TYPE label = STRING;
//   TYPE kind = ENUMERATION OF (part, assembly, tool, material);
//   TYPE measure = SELECT (length, count, label);
//   ENTITY point;    coordinates : LIST [3:3] OF REAL;                               END_ENTITY;
//   ENTITY polyline; points : LIST [2:?] OF point;                                   END_ENTITY;
//   ENTITY product;  name : label; description : OPTIONAL STRING; category : kind;
//                    weight : OPTIONAL measure; outline : OPTIONAL polyline;         END_ENTITY;
// Of every ten instances six are points, two polylines of three to five points and two products.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"

namespace {

constexpr const char* kSchemaName = "ROLLAREA_BENCH";

struct MixSchema {
  SdaiEntity* point = nullptr;
  SdaiEntity* polyline = nullptr;
  SdaiEntity* product = nullptr;
  SdaiExplicitAttr* coordinates = nullptr;
  SdaiExplicitAttr* points = nullptr;
  SdaiExplicitAttr* name = nullptr;
  SdaiExplicitAttr* description = nullptr;
  SdaiExplicitAttr* category = nullptr;
  SdaiExplicitAttr* weight = nullptr;
  SdaiExplicitAttr* outline = nullptr;
  SdaiEnumerationType* kind = nullptr;
  SdaiSelectType* measure = nullptr;
};

const MixSchema& TheSchema() {
  static const MixSchema built = [] {
    MixSchema s;
    SdaiSchema* schema = SdaiSchema::Create(kSchemaName);
    SDMDicoBuild build(schema);
    SdaiAbstractType* real = build.CreateSimpleType(SDMDicoBuild::Real, -1, 0);
    SdaiAbstractType* string = build.CreateSimpleType(SDMDicoBuild::String, -1, 0);
    SdaiDefinedType* length = build.CreateDefinedType(schema, "length");
    build.SetUnderlyingType(length, real);
    SdaiDefinedType* count = build.CreateDefinedType(schema, "count");
    build.SetUnderlyingType(count, build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0));
    SdaiDefinedType* label = build.CreateDefinedType(schema, "label");
    build.SetUnderlyingType(label, string);
    ZemListValZemUnicodeString names;
    for (const char* name : {"part", "assembly", "tool", "material"}) names.Append(ZemUnicodeString(name));
    s.kind = build.CreateEnumerationType(names);
    SdaiDefinedType* kind = build.CreateDefinedType(schema, "kind");
    build.SetUnderlyingType(kind, s.kind);
    s.measure = build.CreateSelectType();
    for (SdaiNamedType* choice : {static_cast<SdaiNamedType*>(length), static_cast<SdaiNamedType*>(count),
                                  static_cast<SdaiNamedType*>(label)}) {
      build.AddTypeToSelect(s.measure, choice);
    }
    SdaiDefinedType* measure = build.CreateDefinedType(schema, "measure");
    build.SetUnderlyingType(measure, s.measure);

    s.point = build.CreateEntity(schema, "point", nullptr);
    s.coordinates = build.CreateAttr(s.point, "coordinates", build.CreateVarSizeAggrType(real, 1, 0, 3, 3), 0);
    s.polyline = build.CreateEntity(schema, "polyline", nullptr);
    s.points = build.CreateAttr(s.polyline, "points", build.CreateVarSizeAggrType(s.point, 1, 0, 2, -1), 0);
    s.product = build.CreateEntity(schema, "product", nullptr);
    s.name = build.CreateAttr(s.product, "name", label, 0);
    s.description = build.CreateAttr(s.product, "description", string, 1);
    s.category = build.CreateAttr(s.product, "category", kind, 0);
    s.weight = build.CreateAttr(s.product, "weight", measure, 1);
    s.outline = build.CreateAttr(s.product, "outline", s.polyline, 1);
    build.MakeSchemaReady(schema);
    ZemSdaiDictionaryUnlock unlock;
    SdaiDictionaryRepo::TheOne()->Add(schema);
    return s;
  }();
  return built;
}

SdaiVolatileModelRepo* Repo() { return SdaiSession::OpenSession()->OpenVolatileModelRepo("ROLLAREA_BENCH"); }

// A model of `count` instances of the mix, the same for the same count.
SdaiModel* MakeModel(int count, const std::string& name) {
  const MixSchema& s = TheSchema();
  SdaiModel* model = Repo()->CreateModel(name.c_str(), kSchemaName);
  std::uint64_t random = 0x9E3779B97F4A7C15ull;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  std::vector<SdaiAppInstance*> points;
  std::vector<SdaiAppInstance*> polylines;
  for (int k = 0; k < count; ++k) {
    const int slot = k % 10;
    if (slot < 6 || points.size() < 5) {
      SdaiAppInstance* point = s.point->CreateEntityInstance(model);
      SdaiAggrInstance* coordinates = point->CreateAggrAttr(s.coordinates);
      for (int axis = 0; axis < 3; ++axis) {
        coordinates->AddMember(SdaiPrimitiveH(static_cast<double>(next() % 100000) / 8.0), 0);
      }
      points.push_back(point);
    } else if (slot < 8) {
      SdaiAppInstance* polyline = s.polyline->CreateEntityInstance(model);
      SdaiAggrInstance* members = polyline->CreateAggrAttr(s.points);
      const int length = 3 + static_cast<int>(next() % 3);
      for (int m = 0; m < length; ++m) {
        members->AddMember(SdaiPrimitiveH(points[points.size() - 1 - next() % 5]), 0);
      }
      polylines.push_back(polyline);
    } else {
      SdaiAppInstance* product = s.product->CreateEntityInstance(model);
      product->PutAttr(s.name, SdaiString(("product-" + std::to_string(k)).c_str()));
      if (next() % 2 == 0) product->PutAttr(s.description, SdaiString("a product of the everyday mix"));
      product->PutAttr(s.category, SdaiEnum(s.kind, 1 + static_cast<int>(next() % 4)));
      if (next() % 2 == 0) {
        SdaiSelectH weight(s.measure);
        weight.set(SdaiPrimitiveH(static_cast<double>(next() % 1000) / 4.0));
        product->PutAttr(s.weight, weight);
      }
      if (!polylines.empty() && next() % 2 == 0) product->PutAttr(s.outline, polylines.back());
    }
  }
  return model;
}

// Registers every instance, extent by extent, as the binary model file writer does, and rolls the model.
std::unique_ptr<ZemSdaiRollArea> Roll(SdaiModel* model) {
  auto area = std::make_unique<ZemSdaiRollArea>();
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) area->PutInstance(instance);
  }
  area->SdaiToBytes(model);
  return area;
}

struct Fixture {
  SdaiModel* model = nullptr;
  std::vector<std::uint8_t> bytes;
};

// One model and its bytes per size, made once for all the benchmarks of that size.
const Fixture& FixtureOf(int count) {
  static std::vector<std::unique_ptr<Fixture>> made;
  for (const auto& fixture : made) {
    if (static_cast<int>(fixture->model->Contents()->InstanceTotal()) == count) return *fixture;
  }
  auto fixture = std::make_unique<Fixture>();
  fixture->model = MakeModel(count, "mix_" + std::to_string(count));
  std::unique_ptr<ZemSdaiRollArea> area = Roll(fixture->model);
  const auto* begin = static_cast<const std::uint8_t*>(area->Beginning());
  fixture->bytes.assign(begin, begin + area->Size());
  made.push_back(std::move(fixture));
  return *made.back();
}

void Report(benchmark::State& state, int count, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["bytes_per_instance"] = static_cast<double>(bytes) / count;
}

void BM_Roll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Fixture& fixture = FixtureOf(count);
  std::size_t size = 0;
  for (auto _ : state) {
    std::unique_ptr<ZemSdaiRollArea> area = Roll(fixture.model);
    size = static_cast<std::size_t>(area->Size());
    benchmark::DoNotOptimize(area->Beginning());
  }
  if (size != fixture.bytes.size()) state.SkipWithError("the model rolled to another size");
  Report(state, count, size);
}

void BM_Restore(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Fixture& fixture = FixtureOf(count);
  std::vector<std::uint8_t> bytes = fixture.bytes;
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SdaiModel* model = Repo()->CreateModel("restored", kSchemaName);
    state.ResumeTiming();
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
    failed += area.BytesToSdai(model, nullptr);
    state.PauseTiming();
    if (model->Contents()->InstanceTotal() != static_cast<std::size_t>(count)) ++failed;
    Repo()->DeleteModel(model);
    state.ResumeTiming();
  }
  if (failed != 0) state.SkipWithError("restoration failed");
  Report(state, count, bytes.size());
}

// The floor of restoration: building the same model through the runtime's calls.
void BM_BuildSameModel(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Fixture& fixture = FixtureOf(count);
  for (auto _ : state) {
    SdaiModel* model = MakeModel(count, "built");
    state.PauseTiming();
    Repo()->DeleteModel(model);
    state.ResumeTiming();
  }
  Report(state, count, fixture.bytes.size());
}

// The floor: copying the same bytes.
void BM_CopyBytes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Fixture& fixture = FixtureOf(count);
  std::vector<std::uint8_t> copy(fixture.bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), fixture.bytes.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, count, copy.size());
}

BENCHMARK(BM_Roll)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSameModel)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBytes)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
