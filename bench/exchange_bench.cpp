// Real exchange files (../shared/data/p21/ beside the project's root, or the folder ZEM_EXCHANGE_DATA names):
// each read into a model, written back to text, and, beside them in the same run, the same model rolled into a
// roll area and restored from it, with a plain copy of the file's bytes as the floor. Reports instances per second,
// bytes per second, the peak of heap memory in use while the benchmark ran above what was in use when it started
// (peak_MiB, counted by bench_heap.h; every file's model is read before the benchmarks start), the instance blocks
// of a model read (model_MiB), everything a model read or restored holds on the heap per instance
// (model_bytes_per_instance), and for the roll area its size against the text's and how many times faster rolling
// is than writing the text and restoring than reading it, timed beside it.
//
// Goals on one core: reading at least 500,000 instances per second, writing at least 1,000,000.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemSdaiRollArea.h"
#include "bench_heap.h"
#include "bench_support.h"

namespace {

using ZemBench::Clock;
using ZemBench::DataFolder;
using ZemBench::PeakMemory;
using ZemBench::ReadFile;
using ZemBench::Seconds;
using ZemBench::ShortestSeconds;

struct DataFile {
  std::string file;
  std::string schema;
  std::string express;
  std::string text;
  SdaiModel* model = nullptr;  // read once, for writing and rolling
  std::size_t instances = 0;
};

SdaiVolatileModelRepo* Repository() { return SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_BENCH"); }

std::string NextModelName() {
  static int serial = 0;
  return "bench_" + std::to_string(++serial);
}

bool Prepare(DataFile& data, std::string& problem) {
  const std::filesystem::path folder = DataFolder();
  data.text = ReadFile(folder / "p21" / data.file);
  if (data.text.empty()) {
    problem = "missing " + (folder / "p21" / data.file).string();
    return false;
  }
  if (!ZemBench::LoadSchema({data.file.c_str(), data.schema.c_str(), data.express.c_str()}, problem)) return false;
  ZemExchangeReadResult result;
  data.model = ZemReadExchangeText(data.text, data.file, *Repository(), NextModelName(), result);
  if (data.model == nullptr) {
    problem = result.report.ErrorText();
    return false;
  }
  data.instances = result.instanceCount;
  return true;
}

void Report(benchmark::State& state, const PeakMemory& peak, std::size_t instances, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * instances));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["peak_MiB"] = peak.AboveStartMiB();
}

double WriteSeconds(const DataFile& data) {
  return ShortestSeconds([&data] {
    std::string text;
    ZemExchangeReport report;
    ZemWriteExchangeText(*data.model, ZemExchangeHeader{}, text, report);
  });
}

double ReadSeconds(const DataFile& data) {
  SdaiVolatileModelRepo* repository = Repository();
  double seconds = 1e30;
  for (int run = 0; run < 3; ++run) {
    ZemExchangeReadResult result;
    const Clock::time_point start = Clock::now();
    SdaiModel* model = ZemReadExchangeText(data.text, data.file, *repository, "bench_ratio", result);
    seconds = std::min(seconds, Seconds(Clock::now() - start));
    if (model != nullptr) repository->DeleteModel(model);
  }
  return seconds;
}

void BM_CopyText(benchmark::State& state, const DataFile* data) {
  const PeakMemory peak;
  std::vector<char> copy(data->text.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data->text.data(), data->text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, peak, data->instances, data->text.size());
}

void BM_Read(benchmark::State& state, const DataFile* data) {
  const PeakMemory peak;
  SdaiVolatileModelRepo* repository = Repository();
  std::size_t modelBytes = 0;
  std::int64_t heldBytes = 0;
  for (auto _ : state) {
    ZemExchangeReadResult result;
    const std::int64_t before = ZemBench::HeapInUse();
    SdaiModel* model = ZemReadExchangeText(data->text, data->file, *repository, "bench_read", result);
    if (model == nullptr) {
      state.SkipWithError(result.report.ErrorText().c_str());
      return;
    }
    state.PauseTiming();
    heldBytes = ZemBench::HeapInUse() - before;
    modelBytes = model->Contents()->MemoryBytes();
    repository->DeleteModel(model);
    state.ResumeTiming();
  }
  Report(state, peak, data->instances, data->text.size());
  // The instance blocks of the model read (strings and aggregates aside).
  state.counters["model_MiB"] = static_cast<double>(modelBytes) / (1024.0 * 1024.0);
  // Everything the model read holds on the heap (instances, values, aggregates), per instance.
  state.counters["model_bytes_per_instance"] = static_cast<double>(heldBytes) / static_cast<double>(data->instances);
}

void BM_Write(benchmark::State& state, const DataFile* data) {
  const PeakMemory peak;
  ZemExchangeHeader header;
  std::string text;
  for (auto _ : state) {
    ZemExchangeReport report;
    if (!ZemWriteExchangeText(*data->model, header, text, report)) {
      state.SkipWithError(report.ErrorText().c_str());
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  Report(state, peak, data->instances, text.size());
}

std::vector<SdaiAppInstance*> InstancesByName(const SdaiModel& model) {
  std::vector<SdaiAppInstance*> instances;
  for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
  }
  std::sort(instances.begin(), instances.end(),
            [](const SdaiAppInstance* a, const SdaiAppInstance* b) { return a->InstanceName() < b->InstanceName(); });
  return instances;
}

// Rolls the model; false when the roll area refuses it.
bool Roll(SdaiModel* model, const std::vector<SdaiAppInstance*>& instances, std::vector<std::uint8_t>& bytes) {
  ZemSdaiRollArea area;
  for (SdaiAppInstance* instance : instances) {
    if (area.PutInstance(instance) != 0) return false;
  }
  if (area.SdaiToBytes(model) != 0) return false;
  const auto* begin = static_cast<const std::uint8_t*>(area.Beginning());
  bytes.assign(begin, begin + area.Size());
  return true;
}

void BM_Roll(benchmark::State& state, const DataFile* data) {
  const PeakMemory peak;
  const std::vector<SdaiAppInstance*> instances = InstancesByName(*data->model);
  std::vector<std::uint8_t> bytes;
  const double writeSeconds = WriteSeconds(*data);
  const double faultsBefore = ZemBench::PageFaults();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!Roll(data->model, instances, bytes)) {
      state.SkipWithError("the roll area refused the model");
      return;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  const double rollSeconds = Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  const double faults = ZemBench::PageFaults() - faultsBefore;
  Report(state, peak, data->instances, bytes.size());
  state.counters["page_faults_per_roll"] = faults / static_cast<double>(state.iterations());
  state.counters["roll_vs_text_size"] = static_cast<double>(bytes.size()) / static_cast<double>(data->text.size());
  // How many times faster rolling is than writing the same model as text.
  state.counters["write_vs_roll_time"] = writeSeconds / rollSeconds;
}

void BM_Restore(benchmark::State& state, const DataFile* data) {
  const PeakMemory peak;
  std::vector<std::uint8_t> bytes;
  if (!Roll(data->model, InstancesByName(*data->model), bytes)) {
    state.SkipWithError("the roll area refused the model");
    return;
  }
  SdaiVolatileModelRepo* repository = Repository();
  const double readSeconds = ReadSeconds(*data);
  std::vector<std::uint8_t> copy;
  Clock::duration restoring{};
  std::int64_t heldBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copy = bytes;  // restoring changes the table in place
    SdaiModel* model = repository->CreateModel("bench_restore", data->schema.c_str());
    const std::int64_t before = ZemBench::HeapInUse();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    {
      ZemSdaiRollArea area(kZemSdaiReceivedBytes, copy.data(), copy.size());
      if (area.BytesToSdai(model, nullptr) != 0) {
        state.SkipWithError("the roll area did not restore");
        return;
      }
      restoring += Clock::now() - start;
    }
    state.PauseTiming();
    heldBytes = ZemBench::HeapInUse() - before;
    repository->DeleteModel(model);
    state.ResumeTiming();
  }
  Report(state, peak, data->instances, bytes.size());
  // Everything the restored model holds on the heap, per instance, once the roll area is gone.
  state.counters["model_bytes_per_instance"] = static_cast<double>(heldBytes) / static_cast<double>(data->instances);
  // How many times faster restoring is than reading the same model from its text.
  state.counters["read_vs_restore_time"] = readSeconds / (Seconds(restoring) / static_cast<double>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::unique_ptr<DataFile>> files;
  for (const ZemBench::ExchangeFile& row : ZemBench::kExchangeFiles) {
    auto data = std::make_unique<DataFile>();
    data->file = row.file;
    data->schema = row.schema;
    data->express = row.express;
    std::string problem;
    if (!Prepare(*data, problem)) {
      std::fprintf(stderr, "exchange_bench: %s skipped: %s (ZEM_EXCHANGE_DATA names another data folder)\n",
                   row.file, problem.c_str());
      continue;
    }
    const DataFile* prepared = data.get();
    benchmark::RegisterBenchmark(("BM_CopyText/" + data->file).c_str(), BM_CopyText, prepared);
    benchmark::RegisterBenchmark(("BM_Read/" + data->file).c_str(), BM_Read, prepared)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Write/" + data->file).c_str(), BM_Write, prepared)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Roll/" + data->file).c_str(), BM_Roll, prepared)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Restore/" + data->file).c_str(), BM_Restore, prepared)
        ->Unit(benchmark::kMillisecond);
    files.push_back(std::move(data));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
