// Real exchange files (../shared/data/p21/ beside the project's root, or the folder ZEM_EXCHANGE_DATA names):
// each read into a model, written back to text, and, beside them in the same run, the same model rolled into a
// roll area and restored from it, with a plain copy of the file's bytes as the floor. Reports instances per second,
// bytes per second, the peak of heap memory in use while the benchmark ran above what was in use when it started
// (peak_MiB; every file's model is read before the benchmarks start), the instance blocks of a model read
// (model_MiB), and for the roll area its size against the text's and how many times faster rolling is than
// writing the text and restoring than reading it, timed beside it.
//
// Goals on one core: reading at least 500,000 instances per second, writing at least 1,000,000.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemSdaiRollArea.h"

namespace {

std::filesystem::path DataFolder() {
  if (const char* folder = std::getenv("ZEM_EXCHANGE_DATA"); folder != nullptr && *folder != '\0') return folder;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "data";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Heap bytes in use and their peak, counted by the program's operator new and delete (which every library of the
// process calls), so that a benchmark's peak is its own and not what earlier ones left to the allocator.
std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};

void CountAllocation(void* block) {
  const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
  const std::int64_t now = heapInUse.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void CountRelease(void* block) {
  heapInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

// The peak of heap memory in use while a benchmark runs, above what was in use when it started.
class PeakMemory {
 public:
  PeakMemory() : base_(heapInUse.load()) { heapPeak.store(base_); }
  double AboveStartMiB() const { return static_cast<double>(heapPeak.load() - base_) / (1024.0 * 1024.0); }

 private:
  std::int64_t base_;
};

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
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(data.schema) == nullptr) {
    ZemExchangeReport report;
    if (ZemReadExpressFile((folder / "express" / data.express).string(), report) == nullptr) {
      problem = report.ErrorText();
      return false;
    }
  }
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

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The shortest of a few timed runs of `work`, for the ratios against the text form measured beside the roll area.
template <typename Work>
double ShortestSeconds(Work work) {
  double shortest = 1e30;
  for (int run = 0; run < 3; ++run) {
    const Clock::time_point start = Clock::now();
    work();
    shortest = std::min(shortest, Seconds(Clock::now() - start));
  }
  return shortest;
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
  for (auto _ : state) {
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(data->text, data->file, *repository, "bench_read", result);
    if (model == nullptr) {
      state.SkipWithError(result.report.ErrorText().c_str());
      return;
    }
    state.PauseTiming();
    modelBytes = model->Contents()->MemoryBytes();
    repository->DeleteModel(model);
    state.ResumeTiming();
  }
  Report(state, peak, data->instances, data->text.size());
  // The instance blocks of the model read (strings and aggregates aside).
  state.counters["model_MiB"] = static_cast<double>(modelBytes) / (1024.0 * 1024.0);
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
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!Roll(data->model, instances, bytes)) {
      state.SkipWithError("the roll area refused the model");
      return;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  const double rollSeconds = Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  Report(state, peak, data->instances, bytes.size());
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
  for (auto _ : state) {
    state.PauseTiming();
    copy = bytes;  // restoring changes the table in place
    SdaiModel* model = repository->CreateModel("bench_restore", data->schema.c_str());
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, copy.data(), copy.size());
    if (area.BytesToSdai(model, nullptr) != 0) {
      state.SkipWithError("the roll area did not restore");
      return;
    }
    restoring += Clock::now() - start;
    state.PauseTiming();
    repository->DeleteModel(model);
    state.ResumeTiming();
  }
  Report(state, peak, data->instances, bytes.size());
  // How many times faster restoring is than reading the same model from its text.
  state.counters["read_vs_restore_time"] = readSeconds / (Seconds(restoring) / static_cast<double>(state.iterations()));
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  CountAllocation(block);
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  CountRelease(block);
  std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept { operator delete(block); }

int main(int argc, char** argv) {
  static std::vector<std::unique_ptr<DataFile>> files;
  const char* table[][3] = {
      {"duplex.ifc", "IFC2X3", "IFC2X3_TC1.exp"},        {"AC20-FZK-Haus.ifc", "IFC4", "IFC4.exp"},
      {"IfcOpenHouse_IFC4.ifc", "IFC4", "IFC4.exp"},     {"Sample_entities.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
      {"example.ifc", "IFC2X3", "IFC2X3_TC1.exp"},       {"as1-oc-214.stp", "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp"},
  };
  for (const auto& row : table) {
    auto data = std::make_unique<DataFile>();
    data->file = row[0];
    data->schema = row[1];
    data->express = row[2];
    std::string problem;
    if (!Prepare(*data, problem)) {
      std::fprintf(stderr, "exchange_bench: %s skipped: %s (ZEM_EXCHANGE_DATA names another data folder)\n", row[0],
                   problem.c_str());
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
