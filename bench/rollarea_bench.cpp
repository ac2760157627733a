// Rolling and restoring whole models through a roll area, on generated models of 10,000 to 1,000,000 instances of
// the everyday mix (bench_mix.h). Reports instances per second, bytes per second and bytes per instance, beside a
// plain copy of the same bytes in the same run, and beside building the same model through the runtime's calls,
// which restoration cannot beat.
//
// Goals on one core: rolling at least 20,000,000 instances per second, restoring at least 5,000,000.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"
#include "bench_mix.h"
#include "bench_support.h"

namespace {

using ZemBench::kMixSchemaName;
using ZemBench::RollModel;

SdaiVolatileModelRepo* Repo() { return SdaiSession::OpenSession()->OpenVolatileModelRepo("ROLLAREA_BENCH"); }

SdaiModel* MakeModel(int count, const std::string& name) { return ZemBench::MakeMixModel(Repo(), count, name); }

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
  std::unique_ptr<ZemSdaiRollArea> area = RollModel(fixture->model);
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
  const double faultsBefore = ZemBench::PageFaults();
  for (auto _ : state) {
    std::unique_ptr<ZemSdaiRollArea> area = RollModel(fixture.model);
    size = static_cast<std::size_t>(area->Size());
    benchmark::DoNotOptimize(area->Beginning());
  }
  const double faults = ZemBench::PageFaults() - faultsBefore;
  if (size != fixture.bytes.size()) state.SkipWithError("the model rolled to another size");
  Report(state, count, size);
  state.counters["page_faults_per_roll"] = faults / static_cast<double>(state.iterations());
}

void BM_Restore(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Fixture& fixture = FixtureOf(count);
  std::vector<std::uint8_t> bytes = fixture.bytes;
  int failed = 0;
  double faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SdaiModel* model = Repo()->CreateModel("restored", kMixSchemaName);
    state.ResumeTiming();
    const double faultsBefore = ZemBench::PageFaults();
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
    failed += area.BytesToSdai(model, nullptr);
    faults += ZemBench::PageFaults() - faultsBefore;
    state.PauseTiming();
    if (model->Contents()->InstanceTotal() != static_cast<std::size_t>(count)) ++failed;
    Repo()->DeleteModel(model);
    state.ResumeTiming();
  }
  if (failed != 0) state.SkipWithError("restoration failed");
  Report(state, count, bytes.size());
  state.counters["page_faults_per_restore"] = faults / static_cast<double>(state.iterations());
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
