// Schema dictionary stream: writing, rebuilding and passing over generated schemas of hundreds to thousands of
// entities and defined types, next to a plain copy of the same bytes. Each reports its time per hundred entities.
// Before timing anything, every schema is written and rebuilt once and compared with its original; the program
// stops when one differs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../tests/binaryform/dico_schemas.h"
#include "SdaiDictionary.h"
#include "ZemSDMBinDico.h"
#include "ZemSdaiError.h"

namespace {

struct Workload {
  SdaiSchema* schema = nullptr;  // in the dictionary, so that a rebuild of its name is built and not added
  std::string bytes;
  int entities = 0;
  int types = 0;
};

constexpr std::pair<int, int> kSizes[] = {{500, 300}, {5000, 3000}};

Workload& WorkloadOf(int entities, int types) {
  static std::map<std::pair<int, int>, Workload> workloads;
  Workload& workload = workloads[{entities, types}];
  if (workload.schema != nullptr) return workload;
  const std::string name = "DICO_BENCH_" + std::to_string(entities);
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create(name.c_str()));
  if (!DicoSchemaGenerator(schema.get(), 2024).Fill(entities, types)) return workload;
  ZemSDMBinDico dico;
  std::ostringstream out;
  if (dico.Save(schema.get(), out) != 0) return workload;
  workload.bytes = out.str();
  workload.entities = entities;
  workload.types = types;
  ZemSdaiDictionaryUnlock unlock;
  if (SdaiDictionaryRepo::TheOne()->Add(schema.get()) == 0) workload.schema = schema.release();
  return workload;
}

// Writes and rebuilds once, under a name of its own, and compares the rebuilt schema with the original.
bool RoundTripsEqual(int entities, int types) {
  const Workload& workload = WorkloadOf(entities, types);
  if (workload.schema == nullptr) return false;
  const std::string name = "DICO_BENCH_CHECK_" + std::to_string(entities);
  std::istringstream in(workload.bytes);
  ZemSDMBinDico dico;
  if (dico.Restore(in, SdaiString(name.c_str()), entities, types) != 0) return false;
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  SdaiSchema* back = dictionary->GetSchemaDefinition(name);
  const bool equal = back != nullptr && DicoSchemaText(*back) == DicoSchemaText(*workload.schema) &&
                     in.tellg() == static_cast<std::streamoff>(workload.bytes.size());
  ZemSdaiDictionaryUnlock unlock;
  if (back != nullptr) dictionary->Remove(back);
  return equal;
}

void Report(benchmark::State& state, const Workload& workload) {
  const double hundreds = workload.entities / 100.0;
  state.counters["per_100_entities"] =
      benchmark::Counter(hundreds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["stream_bytes"] = static_cast<double>(workload.bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(workload.bytes.size()));
}

void BM_Save(benchmark::State& state) {
  const Workload& workload = WorkloadOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::ostringstream out;
  for (auto _ : state) {
    out.str(std::string());
    ZemSDMBinDico dico;
    benchmark::DoNotOptimize(dico.Save(workload.schema, out));
  }
  Report(state, workload);
}

// The whole rebuild: parse, build, make ready and add to the dictionary. Removing the schema again is not timed.
void BM_Restore(benchmark::State& state) {
  const Workload& workload = WorkloadOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string name = "DICO_BENCH_RESTORED_" + std::to_string(workload.entities);
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  for (auto _ : state) {
    std::istringstream in(workload.bytes);
    ZemSDMBinDico dico;
    benchmark::DoNotOptimize(dico.Restore(in, SdaiString(name.c_str()), workload.entities, workload.types));
    state.PauseTiming();
    if (SdaiSchema* restored = dictionary->GetSchemaDefinition(name)) {
      ZemSdaiDictionaryUnlock unlock;
      dictionary->Remove(restored);
    }
    state.ResumeTiming();
  }
  Report(state, workload);
}

// A rebuild under a name the dictionary holds: built in full, not added, and released again (timed).
void BM_RestoreHeldName(benchmark::State& state) {
  const Workload& workload = WorkloadOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const SdaiString name(workload.schema->Name());
  for (auto _ : state) {
    std::istringstream in(workload.bytes);
    ZemSDMBinDico dico;
    benchmark::DoNotOptimize(dico.Restore(in, name, workload.entities, workload.types));
  }
  Report(state, workload);
}

void BM_Skip(benchmark::State& state) {
  const Workload& workload = WorkloadOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::istringstream in(workload.bytes);
    benchmark::DoNotOptimize(ZemSDMBinDico::Skip(in, workload.entities, workload.types));
  }
  Report(state, workload);
}

// The floor: the same bytes read out of the same kind of stream.
void BM_CopyBaseline(benchmark::State& state) {
  const Workload& workload = WorkloadOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<char> copy(workload.bytes.size());
  for (auto _ : state) {
    std::istringstream in(workload.bytes);
    in.read(copy.data(), static_cast<std::streamsize>(copy.size()));
    benchmark::DoNotOptimize(copy.data());
  }
  Report(state, workload);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (const auto& [entities, types] : kSizes) benchmark->Args({entities, types});
}

BENCHMARK(BM_Save)->Apply(Sizes);
BENCHMARK(BM_Restore)->Apply(Sizes);
BENCHMARK(BM_RestoreHeldName)->Apply(Sizes);
BENCHMARK(BM_Skip)->Apply(Sizes);
BENCHMARK(BM_CopyBaseline)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [entities, types] : kSizes) {
    if (!RoundTripsEqual(entities, types)) {
      std::fprintf(stderr, "dico_bench: the schema of %d entities and %d defined types does not read back equal\n",
                   entities, types);
      return 1;
    }
  }
  ZemSdaiClearRaiseLog();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
