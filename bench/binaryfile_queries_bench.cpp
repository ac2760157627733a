// Looking into a binary model file without restoring it, beside reading it whole, and reading the models of one
// schema out of a file of two. The file: 1,000 models of 1,000 instances of the everyday mix (bench_mix.h), in
// memory (a caller's stream) and on /dev/shm (a path).
//
// Goals: listing the models at least 1,000 times faster than reading the file; a partial read of half the models
// costs about half a whole read (the other half's payloads are passed over, never held or restored).
//
// Counters: models and instances per second; read_over_list is how many listings take the time of one read
// (measured in the same benchmark); partial_over_whole is a partial read's time over a whole read's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZemSDMBinIO.h"
#include "ZemSDMBinary.h"
#include "ZemSdai.h"
#include "bench_mix.h"

namespace {

constexpr int kModels = 1000;
constexpr int kInstancesPerModel = 1000;
constexpr const char* kSecondSchema = "EVERYDAY_MIX_B";

using Clock = std::chrono::steady_clock;

SdaiVolatileModelRepo* Repository(const char* name) { return SdaiSession::OpenSession()->OpenVolatileModelRepo(name); }

// Writes `kModels` models into bytes, the first half of schema A, the second of `secondSchema` (A too when null).
std::string WriteFile(const char* secondSchema) {
  SdaiVolatileModelRepo* source = Repository("QUERIES_SOURCE");
  std::vector<SdaiModel*> models;
  for (int k = 0; k < kModels; ++k) {
    const std::string schema = secondSchema != nullptr && k >= kModels / 2 ? secondSchema : ZemBench::kMixSchemaName;
    models.push_back(ZemBench::MakeMixModel(source, kInstancesPerModel, "model_" + std::to_string(k), schema));
  }
  std::stringstream stream;
  ZemSDMBinary file(stream);
  for (SdaiModel* model : models) file.Add(model);
  file.Write();
  // Deleted, so that reading makes the models again under their names in that repository.
  for (SdaiModel* model : models) source->DeleteModel(model);
  return stream.str();
}

const std::string& OneSchemaFile() {
  static const std::string bytes = WriteFile(nullptr);
  return bytes;
}

const std::string& TwoSchemaFile() {
  static const std::string bytes = WriteFile(kSecondSchema);
  return bytes;
}

const std::string& SharedMemoryPath() {
  static const std::string path = [] {
    const std::filesystem::path place = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string file = (place / ("zem_queries_bench_" + std::to_string(getpid()) + ".zsb")).string();
    std::ofstream(file, std::ios::binary) << OneSchemaFile();
    return file;
  }();
  return path;
}

// A caller's stream over the file's bytes, without copying them.
class BytesStream {
 public:
  explicit BytesStream(const std::string& bytes) : buffer_(bytes.data(), bytes.size()), stream_(&buffer_) {}
  std::iostream& Get() { return stream_; }

 private:
  ZemSDMBinMemoryBuffer buffer_;
  std::iostream stream_;
};

void DeleteRead(SdaiSetClassOfSdaiModelH* set) {
  if (set == nullptr) return;
  std::vector<SdaiModel*> models = set->Members();
  SdaiAggrInstance::DeleteAggr(set, 0);
  for (SdaiModel* model : models) static_cast<SdaiVolatileModelRepo*>(model->Repo())->DeleteModel(model);
}

// Seconds of one whole read of `bytes` (the models deleted afterwards, outside the time).
double TimeRead(const std::string& bytes) {
  BytesStream stream(bytes);
  ZemSDMBinary file(stream.Get());
  const auto start = Clock::now();
  SdaiSetClassOfSdaiModelH* set = file.Read();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  DeleteRead(set);
  return seconds;
}

void BM_ListModelNames(benchmark::State& state, bool fromPath) {
  const std::string& bytes = OneSchemaFile();
  SdaiSession::OpenSession();
  const double read = TimeRead(bytes);
  double listing = 0;
  std::int64_t listings = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    SdaiSetClassOfSdaiString* names = nullptr;
    if (fromPath) {
      ZemSDMBinary file(SharedMemoryPath().c_str());
      names = file.ReadModelName();
    } else {
      BytesStream stream(bytes);
      ZemSDMBinary file(stream.Get());
      names = file.ReadModelName();
    }
    listing += std::chrono::duration<double>(Clock::now() - start).count();
    ++listings;
    if (names == nullptr || names->GetMemberCount() != kModels) state.SkipWithError("the listing is not whole");
    delete names;
  }
  state.counters["models_per_second"] = benchmark::Counter(static_cast<double>(kModels) * listings,
                                                           benchmark::Counter::kIsRate);
  state.counters["read_over_list"] = read / (listing / static_cast<double>(listings));
}

void BM_ListRecords(benchmark::State& state) {
  const std::string& bytes = OneSchemaFile();
  SdaiSession::OpenSession();
  for (auto _ : state) {
    BytesStream stream(bytes);
    ZemSDMBinary file(stream.Get());
    std::vector<ZemSDMBinaryRecord> records;
    if (file.ListRecords(records) != 0 || records.size() != kModels) state.SkipWithError("the list is not whole");
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["models_per_second"] =
      benchmark::Counter(static_cast<double>(kModels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ReadWhole(benchmark::State& state) {
  const std::string& bytes = OneSchemaFile();
  for (auto _ : state) {
    BytesStream stream(bytes);
    ZemSDMBinary file(stream.Get());
    SdaiSetClassOfSdaiModelH* set = file.Read();
    state.PauseTiming();
    if (set == nullptr || set->GetMemberCount() != kModels) state.SkipWithError("the read is not whole");
    DeleteRead(set);
    state.ResumeTiming();
  }
  state.counters["instances_per_second"] =
      benchmark::Counter(static_cast<double>(kModels) * kInstancesPerModel * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ReadPartially(benchmark::State& state) {
  const std::string& bytes = TwoSchemaFile();
  double partial = 0;
  double whole = 0;
  for (auto _ : state) {
    BytesStream stream(bytes);
    ZemSDMBinary file(stream.Get());
    const auto start = Clock::now();
    SdaiSetClassOfSdaiModelH* set = file.Read_Partially(SdaiString(kSecondSchema));
    partial += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    if (set == nullptr || set->GetMemberCount() != kModels / 2) state.SkipWithError("the partial read is not whole");
    DeleteRead(set);
    whole += TimeRead(bytes);
    state.ResumeTiming();
  }
  state.counters["restored_instances_per_second"] =
      benchmark::Counter(static_cast<double>(kModels / 2) * kInstancesPerModel * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["partial_over_whole"] = partial / whole;
}

BENCHMARK_CAPTURE(BM_ListModelNames, stream, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ListModelNames, shm_path, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPartially)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SdaiSession::OpenSession();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(SharedMemoryPath());
  return 0;
}
