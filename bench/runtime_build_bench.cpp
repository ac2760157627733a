// Building models in the runtime: instances of an entity with four simple attributes (INTEGER, REAL, BOOLEAN and an
// enumeration), each set, for 10,000 to 1,000,000 instances. Reports instances per second and the bytes the
// contents hold per instance, beside a baseline that fills a plain vector of structs with the same four values.
//
// Goals: at least 10,000,000 instances per second on one core, and at most 32 bytes per instance plus 16 per
// attribute slot (96 here).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZemSdai.h"

namespace {

struct BuildSchema {
  SdaiEntity* sample = nullptr;
  SdaiEnumerationType* colour = nullptr;
  SdaiExplicitAttr* count = nullptr;
  SdaiExplicitAttr* measure = nullptr;
  SdaiExplicitAttr* flag = nullptr;
  SdaiExplicitAttr* shade = nullptr;
};

// ENTITY sample; count : INTEGER; measure : REAL; flag : BOOLEAN; shade : colour; END_ENTITY;
// with TYPE colour = ENUMERATION OF (red, green, blue).
const BuildSchema& TheBuildSchema() {
  static const BuildSchema built = [] {
    BuildSchema s;
    SdaiSchema* schema = SdaiSchema::Create("RUNTIME_BUILD_BENCH");
    SDMDicoBuild build(schema);
    ZemListValZemUnicodeString names;
    for (const char* name : {"red", "green", "blue"}) names.Append(ZemUnicodeString(name));
    s.colour = build.CreateEnumerationType(names);
    SdaiDefinedType* colour = build.CreateDefinedType(schema, "colour");
    build.SetUnderlyingType(colour, s.colour);
    s.sample = build.CreateEntity(schema, "sample", nullptr);
    s.count = build.CreateAttr(s.sample, "count", build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0), 0);
    s.measure = build.CreateAttr(s.sample, "measure", build.CreateSimpleType(SDMDicoBuild::Real, -1, 0), 0);
    s.flag = build.CreateAttr(s.sample, "flag", build.CreateSimpleType(SDMDicoBuild::Boolean, -1, 0), 0);
    s.shade = build.CreateAttr(s.sample, "shade", colour, 0);
    build.MakeSchemaReady(schema);
    ZemSdaiDictionaryUnlock unlock;
    SdaiDictionaryRepo::TheOne()->Add(schema);
    return s;
  }();
  return built;
}

void BM_BuildModel(benchmark::State& state) {
  const BuildSchema& s = TheBuildSchema();
  const auto count = static_cast<int>(state.range(0));
  SdaiVolatileModelRepo* repo = SdaiSession::OpenSession()->OpenVolatileModelRepo("RUNTIME_BUILD_BENCH");
  double bytesPerInstance = 0;
  int refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SdaiModel* model = repo->CreateModel("built", "RUNTIME_BUILD_BENCH");
    state.ResumeTiming();
    for (int n = 0; n < count; ++n) {
      SdaiAppInstance* instance = s.sample->CreateEntityInstance(model);
      if (instance == nullptr) {
        ++refused;
        continue;
      }
      refused += instance->PutAttr(s.count, SdaiPrimitiveH(n));
      refused += instance->PutAttr(s.measure, SdaiPrimitiveH(n * 0.25));
      refused += instance->PutAttr(s.flag, SdaiPrimitiveH(SdaiBoolean((n & 1) != 0)));
      refused += instance->PutAttr(s.shade, SdaiPrimitiveH(SdaiEnum(s.colour, 1 + n % 3)));
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(model->Contents());
    bytesPerInstance = static_cast<double>(model->Contents()->MemoryBytes()) / count;
    repo->DeleteModel(model);
    state.ResumeTiming();
  }
  if (refused != 0) state.SkipWithError("the runtime refused a value");
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["bytes_per_instance"] = bytesPerInstance;
  state.counters["bytes_goal"] = 32.0 + 16.0 * s.sample->SlotCount();
}

// The floor: the same four values appended to a plain vector of structs, which grows geometrically.
struct PlainSample {
  std::int64_t count;
  double measure;
  bool flag;
  int shade;
};

void BM_BaselinePlainVector(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  double bytesPerInstance = 0;
  for (auto _ : state) {
    std::vector<PlainSample> samples;
    for (int n = 0; n < count; ++n) samples.push_back(PlainSample{n, n * 0.25, (n & 1) != 0, 1 + n % 3});
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
    bytesPerInstance = static_cast<double>(samples.capacity() * sizeof(PlainSample)) / count;
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["bytes_per_instance"] = bytesPerInstance;
}

BENCHMARK(BM_BuildModel)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselinePlainVector)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
