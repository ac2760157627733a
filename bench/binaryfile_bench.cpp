// The binary model file, written and read through ZemSDMBinary:
// - a file of four models of the everyday mix (bench_mix.h) of 400,000, 300,000, 200,000 and 100,000 instances,
//   written into a caller's stream, into a stream that keeps nothing (the file layer's own cost) and into a path on
//   /dev/shm and on the work disk (the folder ZEM_BENCH_DISK names, else the current folder; a path's file is
//   written as a temporary file, synced and renamed), and read back from a caller's stream, from one that cannot
//   seek (as a pipe), and from both paths. Beside them: a plain copy of the file's bytes in memory, and inside each
//   benchmark the roll area's own rolling or restoring of the same models (one run in every iteration, untimed by
//   the benchmark) and the plain storing or taking of the same bytes at the same place (copy_ms).
//   rate_vs_roll and rate_vs_restore are the file's rate over the roll area's; parts_vs_write and parts_vs_read
//   are the roll area's time plus the plain copy's over the file's (1: the file layer adds nothing);
// - every real exchange file (bench_support.h) as a binary file without and with its schema record, read from a
//   caller's stream beside reading the exchange text itself into a model, one run of each in every iteration.
// Every time compared is the shortest of its runs, which the machine's other load disturbs least. Reading also
// reports the peak of heap memory in use during Read (peak_MiB, counted by bench_heap.h) against the restored
// models' footprint (what Read leaves allocated, models_MiB) plus the largest payload (payload_MiB).
//
// Targets: writing at least 70% of the rolling rate, reading at least 80% of the restoring rate, and a reading peak
// below the restored models plus one payload (peak_vs_bound below 1).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "ZemSDMBinary.h"
#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemSdaiRollArea.h"
#include "bench_heap.h"
#include "bench_mix.h"
#include "bench_support.h"

namespace {

using ZemBench::Clock;
using ZemBench::Seconds;

constexpr int kModelSizes[] = {400000, 300000, 200000, 100000};
constexpr int kTotalInstances = 1000000;

// The models written and rolled.
constexpr const char* kSourceRepository = "BINARYFILE_BENCH_W";
// The repository that the records of the file read name: it holds only models read back, deleted after each read.
// Its name is as long as the other's, so that a file written from either has the same size.
constexpr const char* kFileRepository = "BINARYFILE_BENCH_R";
// Models of the roll area's own restoring, and of exchange texts read beside the binary files.
constexpr const char* kScratchRepository = "BINARYFILE_BENCH_SCRATCH";

SdaiVolatileModelRepo* Repository(const char* name) { return SdaiSession::OpenSession()->OpenVolatileModelRepo(name); }

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

// Writes `models` through a file object on a string stream.
std::string WriteToBytes(const std::vector<SdaiModel*>& models, bool withSchema) {
  std::stringstream stream;
  ZemSDMBinary file(stream);
  for (SdaiModel* model : models) {
    SdaiModel* added = model;
    file.Add(added);
  }
  const int result = withSchema ? file.WriteWithSchema() : file.Write();
  ZemSdaiClearRaiseLog();
  return result == 0 ? stream.str() : std::string();
}

// The roll area of each model record of a file without schema records.
std::vector<std::string_view> Payloads(const std::string& bytes) {
  std::vector<std::string_view> payloads;
  auto word = [&bytes](std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return static_cast<std::size_t>(value);
  };
  std::size_t offset = 16;
  for (std::size_t model = 0, count = word(12); model < count; ++model) {
    const std::size_t names = word(offset + 16) + word(offset + 20) + word(offset + 24);
    const std::size_t length = word(offset + 28);
    offset += 40 + names;
    payloads.emplace_back(bytes.data() + offset, length);
    offset += length;
  }
  return payloads;
}

struct MixFile {
  std::vector<SdaiModel*> models;
  // The file of the same models, whose records name kFileRepository, and its model records' roll areas.
  std::string bytes;
  std::vector<std::string_view> payloads;
  std::size_t largestPayload = 0;
};

const MixFile& TheMixFile() {
  static const MixFile file = [] {
    MixFile made;
    std::vector<SdaiModel*> written;
    for (int count : kModelSizes) {
      written.push_back(ZemBench::MakeMixModel(Repository(kFileRepository), count, "mix_" + std::to_string(count)));
    }
    made.bytes = WriteToBytes(written, false);
    for (SdaiModel* model : written) Repository(kFileRepository)->DeleteModel(model);
    made.payloads = Payloads(made.bytes);
    for (std::string_view payload : made.payloads) made.largestPayload = std::max(made.largestPayload, payload.size());
    for (int count : kModelSizes) {
      made.models.push_back(
          ZemBench::MakeMixModel(Repository(kSourceRepository), count, "mix_" + std::to_string(count)));
    }
    return made;
  }();
  return file;
}

void Report(benchmark::State& state, std::size_t instances, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(instances));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// Deletes the models of a set that a read handed over, and the set.
void DeleteRead(SdaiSetClassOfSdaiModelH* set) {
  if (set == nullptr) return;
  for (SdaiModel* model : set->Members()) static_cast<SdaiVolatileModelRepo*>(model->Repo())->DeleteModel(model);
  SdaiAggrInstance::DeleteAggr(set, 0);
}

std::size_t InstancesOf(const SdaiSetClassOfSdaiModelH* set) {
  std::size_t instances = 0;
  if (set == nullptr) return 0;
  for (const SdaiModel* model : set->Members()) {
    instances += model->TestContents() ? model->Contents()->InstanceTotal() : 0;
  }
  return instances;
}

// ---- the roll area's own rates, timed beside the file's ----

// The shortest of the iterations' times. A file operation and the baselines timed beside it, one run of each in
// every iteration, are compared on their shortest runs, which the machine's other load disturbs least.
class ShortestRun {
 public:
  void Add(Clock::duration run) { shortest_ = std::min(shortest_, ZemBench::Seconds(run)); }
  double Seconds() const { return shortest_; }

 private:
  double shortest_ = 1e30;
};

// Baselines timed once before a benchmark's iterations: the shortest of this many runs.
constexpr int kBaselineRuns = 5;

// Rolls every model as the writer does, each roll area released before the next; the time it took.
Clock::duration RollAll(const MixFile& file) {
  const Clock::time_point start = Clock::now();
  for (SdaiModel* model : file.models) benchmark::DoNotOptimize(ZemBench::RollModel(model)->Beginning());
  return Clock::now() - start;
}

// Restores every payload of the file, from `bytes` (a copy of it), into a new model of the scratch repository;
// false when one does not restore.
bool RestorePayloads(const MixFile& file, std::vector<std::uint8_t>& bytes, std::vector<SdaiModel*>& restored) {
  SdaiVolatileModelRepo* repository = Repository(kScratchRepository);
  for (std::string_view payload : file.payloads) {
    SdaiModel* model =
        repository->CreateModel(("restored_" + std::to_string(restored.size())).c_str(), ZemBench::kMixSchemaName);
    restored.push_back(model);
    ZemSdaiRollArea area(kZemSdaiReceivedBytes, bytes.data() + (payload.data() - file.bytes.data()), payload.size());
    if (area.BytesToSdai(model, nullptr) != 0) return false;
  }
  return true;
}

void DeleteRestored(std::vector<SdaiModel*>& restored) {
  for (SdaiModel* model : restored) Repository(kScratchRepository)->DeleteModel(model);
  restored.clear();
}

// Restores every payload of the file and deletes the models again, adding the time of restoring to `restoring`;
// false when one does not restore.
bool RestoreAll(const MixFile& file, std::vector<std::uint8_t>& bytes, ShortestRun& restoring) {
  std::vector<SdaiModel*> restored;
  const Clock::time_point start = Clock::now();
  const bool done = RestorePayloads(file, bytes, restored);
  restoring.Add(Clock::now() - start);
  DeleteRestored(restored);
  return done;
}

void BM_CopyFileBytes(benchmark::State& state) {
  const MixFile& file = TheMixFile();
  std::vector<char> copy(file.bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), file.bytes.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, kTotalInstances, copy.size());
}

void BM_RollModels(benchmark::State& state) {
  const MixFile& file = TheMixFile();
  std::size_t size = 0;
  for (auto _ : state) {
    size = 0;
    for (SdaiModel* model : file.models) size += static_cast<std::size_t>(ZemBench::RollModel(model)->Size());
  }
  Report(state, kTotalInstances, size);
}

void BM_RestoreModels(benchmark::State& state) {
  const MixFile& file = TheMixFile();
  std::vector<std::uint8_t> bytes(file.bytes.begin(), file.bytes.end());
  for (auto _ : state) {
    std::vector<SdaiModel*> restored;
    const bool done = RestorePayloads(file, bytes, restored);
    state.PauseTiming();
    DeleteRestored(restored);
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the roll area did not restore");
      return;
    }
  }
  Report(state, kTotalInstances, file.bytes.size());
}

// ---- where a file goes and comes from ----

enum class Place { kStream, kUnseekableStream, kDiscardingStream, kSharedMemory, kWorkDisk };

std::string PathOf(Place place) {
  const std::string name = "binaryfile_bench_" + std::to_string(::getpid()) + ".sdm";
  if (place == Place::kSharedMemory) return "/dev/shm/" + name;
  const char* folder = std::getenv("ZEM_BENCH_DISK");
  return ((folder != nullptr ? std::filesystem::path(folder) : std::filesystem::current_path()) / name).string();
}

// A stream buffer over bytes that cannot be positioned and hands them out 64 KiB at a time, as a pipe does.
class PipeBuffer : public std::streambuf {
 public:
  explicit PipeBuffer(std::string_view bytes) : bytes_(bytes) {}

 protected:
  int_type underflow() override {
    if (given_ >= bytes_.size()) return traits_type::eof();
    const std::size_t chunk = std::min<std::size_t>(bytes_.size() - given_, std::size_t{64} << 10);
    char* begin = const_cast<char*>(bytes_.data()) + given_;
    setg(begin, begin, begin + chunk);
    given_ += chunk;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string_view bytes_;
  std::size_t given_ = 0;
};

// A stream buffer that counts what is written into it and keeps none of it: the file layer's own cost, without
// the cost of a stream that stores the bytes.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t Count() const { return count_; }

 protected:
  int_type overflow(int_type character) override {
    if (!traits_type::eq_int_type(character, traits_type::eof())) ++count_;
    return traits_type::not_eof(character);
  }
  std::streamsize xsputn(const char*, std::streamsize count) override {
    count_ += static_cast<std::size_t>(count);
    return count;
  }

 private:
  std::size_t count_ = 0;
};

// The file's bytes cut as the writer writes them: each record's header and names, then its roll area.
template <typename Piece>
void ForEachPiece(const MixFile& file, Piece piece) {
  const char* done = file.bytes.data();
  for (std::string_view payload : file.payloads) {
    piece(std::string_view(done, static_cast<std::size_t>(payload.data() - done)), false);
    piece(payload, true);
    done = payload.data() + payload.size();
  }
}

// A plain file of `bytes` at `path`, as the path output makes it: a temporary file beside it, synced and renamed.
bool WritePlainFile(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".plain";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0 &&
                       ::fsync(::fileno(out)) == 0;
  return std::fclose(out) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Storing the file's bytes, as they are, where `place` says: the floor of writing there.
double PlainWriteSeconds(const MixFile& file, Place place, const std::string& path) {
  return ZemBench::ShortestSeconds(
      [&] {
        if (place == Place::kStream) {
          std::stringstream stream;
          ForEachPiece(file, [&stream](std::string_view piece, bool) { stream.write(piece.data(), piece.size()); });
          benchmark::DoNotOptimize(stream.tellp());
        } else if (!path.empty()) {
          WritePlainFile(path, file.bytes);
        }
      },
      kBaselineRuns);
}

void BM_Write(benchmark::State& state, Place place) {
  const MixFile& file = TheMixFile();
  const std::string path = place == Place::kSharedMemory || place == Place::kWorkDisk ? PathOf(place) : "";
  const double copySeconds = PlainWriteSeconds(file, place, path);
  ShortestRun rolling;
  ShortestRun writing;
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rolling.Add(RollAll(file));
    state.ResumeTiming();
    std::stringstream stream;
    CountingBuffer counting;
    std::iostream discarding(&counting);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<ZemSDMBinary> binary;
    if (place == Place::kStream) binary = std::make_unique<ZemSDMBinary>(stream);
    if (place == Place::kDiscardingStream) binary = std::make_unique<ZemSDMBinary>(discarding);
    if (!path.empty()) binary = std::make_unique<ZemSDMBinary>(path.c_str());
    for (SdaiModel* model : file.models) {
      SdaiModel* added = model;
      binary->Add(added);
    }
    const int result = binary->Write();
    binary.reset();
    writing.Add(Clock::now() - start);
    if (result != 0) {
      state.SkipWithError("the file was not written");
      return;
    }
    state.PauseTiming();
    if (place == Place::kStream) size = stream.str().size();
    if (place == Place::kDiscardingStream) size = counting.Count();
    if (!path.empty()) size = static_cast<std::size_t>(std::filesystem::file_size(path));
    state.ResumeTiming();
  }
  if (!path.empty()) std::filesystem::remove(path);
  if (size != file.bytes.size()) state.SkipWithError("the file written has another size");
  Report(state, kTotalInstances, size);
  const double rollSeconds = rolling.Seconds();
  state.counters["write_ms"] = writing.Seconds() * 1e3;
  state.counters["roll_ms"] = rollSeconds * 1e3;
  state.counters["copy_ms"] = copySeconds * 1e3;
  state.counters["rate_vs_roll"] = rollSeconds / writing.Seconds();
  // 1 when writing costs no more than rolling the models plus storing their bytes where they go.
  state.counters["parts_vs_write"] = (rollSeconds + copySeconds) / writing.Seconds();
}

// ---- reading ----

struct ReadMemory {
  std::int64_t peak = 0;
  std::int64_t models = 0;
};

// One Read of `binary`, timed; its peak of heap memory and what it left allocated (the models and their set).
SdaiSetClassOfSdaiModelH* TimedRead(ZemSDMBinary& binary, ShortestRun& reading, ReadMemory& memory) {
  const std::int64_t before = ZemBench::HeapInUse();
  const ZemBench::PeakMemory peak;
  const Clock::time_point start = Clock::now();
  SdaiSetClassOfSdaiModelH* set = binary.Read();
  reading.Add(Clock::now() - start);
  memory.peak = std::max(memory.peak, peak.AboveStart());
  memory.models = ZemBench::HeapInUse() - before;
  return set;
}

void ReportReadMemory(benchmark::State& state, const ReadMemory& memory, std::size_t largestPayload) {
  state.counters["peak_MiB"] = MiB(static_cast<double>(memory.peak));
  state.counters["models_MiB"] = MiB(static_cast<double>(memory.models));
  state.counters["payload_MiB"] = MiB(static_cast<double>(largestPayload));
  state.counters["peak_vs_bound"] =
      static_cast<double>(memory.peak) / static_cast<double>(memory.models + static_cast<std::int64_t>(largestPayload));
}

// Reads the file's pieces from `in`, each roll area into a block of its own length, released before the next.
bool ReadPieces(const MixFile& file, std::istream& in) {
  std::vector<char> names;
  bool read = true;
  ForEachPiece(file, [&](std::string_view piece, bool payload) {
    std::unique_ptr<char, decltype(&std::free)> block(payload ? static_cast<char*>(std::malloc(piece.size())) : nullptr,
                                                      &std::free);
    if (!payload) names.resize(piece.size());
    in.read(payload ? block.get() : names.data(), static_cast<std::streamsize>(piece.size()));
    read = read && in.gcount() == static_cast<std::streamsize>(piece.size());
  });
  return read;
}

// Taking the file's bytes, as they are, from where `place` says: the floor of reading from there.
double PlainReadSeconds(const MixFile& file, Place place, const std::string& path, std::stringstream& stored) {
  return ZemBench::ShortestSeconds(
      [&] {
        if (place == Place::kStream) {
          stored.clear();
          stored.seekg(0);
          benchmark::DoNotOptimize(ReadPieces(file, stored));
        } else if (place == Place::kUnseekableStream) {
          PipeBuffer pipe(file.bytes);
          std::istream piped(&pipe);
          benchmark::DoNotOptimize(ReadPieces(file, piped));
        } else {
          std::ifstream in(path, std::ios::binary);
          benchmark::DoNotOptimize(ReadPieces(file, in));
        }
      },
      kBaselineRuns);
}

void BM_Read(benchmark::State& state, Place place) {
  const MixFile& file = TheMixFile();
  std::vector<std::uint8_t> copy(file.bytes.begin(), file.bytes.end());
  const std::string path = place == Place::kSharedMemory || place == Place::kWorkDisk ? PathOf(place) : "";
  if (!path.empty()) std::ofstream(path, std::ios::binary) << file.bytes;
  std::stringstream stored(file.bytes);
  const double copySeconds = PlainReadSeconds(file, place, path, stored);
  ShortestRun restoring;
  ShortestRun reading;
  ReadMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    if (!RestoreAll(file, copy, restoring)) {
      state.SkipWithError("the roll area did not restore");
      break;
    }
    PipeBuffer pipe(file.bytes);
    std::iostream piped(&pipe);
    std::unique_ptr<ZemSDMBinary> binary;
    if (place == Place::kStream) binary = std::make_unique<ZemSDMBinary>(stored);
    if (place == Place::kUnseekableStream) binary = std::make_unique<ZemSDMBinary>(piped);
    if (!path.empty()) binary = std::make_unique<ZemSDMBinary>(path.c_str());
    state.ResumeTiming();
    SdaiSetClassOfSdaiModelH* set = TimedRead(*binary, reading, memory);
    state.PauseTiming();
    const bool complete = InstancesOf(set) == static_cast<std::size_t>(kTotalInstances);
    DeleteRead(set);
    binary.reset();
    ZemSdaiClearRaiseLog();
    state.ResumeTiming();
    if (!complete) {
      state.SkipWithError("the file did not read back whole");
      break;
    }
  }
  if (!path.empty()) std::filesystem::remove(path);
  Report(state, kTotalInstances, file.bytes.size());
  const double restoreSeconds = restoring.Seconds();
  state.counters["read_ms"] = reading.Seconds() * 1e3;
  state.counters["restore_ms"] = restoreSeconds * 1e3;
  state.counters["copy_ms"] = copySeconds * 1e3;
  state.counters["rate_vs_restore"] = restoreSeconds / reading.Seconds();
  // 1 when reading costs no more than taking the bytes from where they are plus restoring the models.
  state.counters["parts_vs_read"] = (restoreSeconds + copySeconds) / reading.Seconds();
  ReportReadMemory(state, memory, file.largestPayload);
}

// ---- real exchange files ----

struct ExchangeData {
  ZemBench::ExchangeFile row{};
  std::string text;
  std::string binary;            // written without schema records
  std::string binaryWithSchema;  // written with its schema record
  std::size_t instances = 0;
};

bool PrepareExchange(ExchangeData& data, std::string& problem) {
  const std::filesystem::path path = ZemBench::DataFolder() / "p21" / data.row.file;
  data.text = ZemBench::ReadFile(path);
  if (data.text.empty()) {
    problem = "missing " + path.string();
    return false;
  }
  if (!ZemBench::LoadSchema(data.row, problem)) return false;
  ZemExchangeReadResult result;
  SdaiVolatileModelRepo* repository = Repository(kFileRepository);
  SdaiModel* model = ZemReadExchangeText(data.text, data.row.file, *repository, data.row.file, result);
  if (model == nullptr) {
    problem = result.report.ErrorText();
    return false;
  }
  data.instances = result.instanceCount;
  data.binary = WriteToBytes({model}, false);
  data.binaryWithSchema = WriteToBytes({model}, true);
  repository->DeleteModel(model);
  if (data.binary.empty() || data.binaryWithSchema.empty()) {
    problem = "the binary model file was not written";
    return false;
  }
  return true;
}

// Reads the exchange text into a model and deletes it again, adding the time of reading to `reading`; false when
// the text does not read.
bool ReadText(const ExchangeData& data, ShortestRun& reading) {
  SdaiVolatileModelRepo* repository = Repository(kScratchRepository);
  ZemExchangeReadResult result;
  const Clock::time_point start = Clock::now();
  SdaiModel* model = ZemReadExchangeText(data.text, data.row.file, *repository, "text", result);
  reading.Add(Clock::now() - start);
  if (model == nullptr) return false;
  repository->DeleteModel(model);
  return true;
}

void BM_ReadExchangeFile(benchmark::State& state, const ExchangeData* data, bool withSchema) {
  const std::string& bytes = withSchema ? data->binaryWithSchema : data->binary;
  std::stringstream stored(bytes);
  ShortestRun textReading;
  ShortestRun reading;
  ReadMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ReadText(*data, textReading)) {
      state.SkipWithError("the exchange text did not read");
      return;
    }
    state.ResumeTiming();
    ZemSDMBinary binary(stored);
    SdaiSetClassOfSdaiModelH* set = TimedRead(binary, reading, memory);
    state.PauseTiming();
    const bool complete = InstancesOf(set) == data->instances;
    DeleteRead(set);
    ZemSdaiClearRaiseLog();
    state.ResumeTiming();
    if (!complete) {
      state.SkipWithError("the binary file did not read back whole");
      return;
    }
  }
  Report(state, data->instances, bytes.size());
  const double readSeconds = reading.Seconds();
  const double textSeconds = textReading.Seconds();
  state.counters["instances"] = static_cast<double>(data->instances);
  state.counters["text_ms"] = textSeconds * 1e3;
  state.counters["binary_ms"] = readSeconds * 1e3;
  // How many times faster the binary file reads than the exchange text, and its size against the text's.
  state.counters["text_vs_binary_time"] = textSeconds / readSeconds;
  state.counters["binary_vs_text_size"] = static_cast<double>(bytes.size()) / static_cast<double>(data->text.size());
  state.counters["text_KiB"] = static_cast<double>(data->text.size()) / 1024.0;
  state.counters["binary_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_MiB"] = MiB(static_cast<double>(memory.peak));
}

}  // namespace

BENCHMARK(BM_CopyFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollModels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreModels)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, stream, Place::kStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, discarding_stream, Place::kDiscardingStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, shm_path, Place::kSharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, disk_path, Place::kWorkDisk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, stream, Place::kStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, unseekable_stream, Place::kUnseekableStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, shm_path, Place::kSharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, disk_path, Place::kWorkDisk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  static std::vector<std::unique_ptr<ExchangeData>> files;
  for (const ZemBench::ExchangeFile& row : ZemBench::kExchangeFiles) {
    auto data = std::make_unique<ExchangeData>();
    data->row = row;
    std::string problem;
    if (!PrepareExchange(*data, problem)) {
      std::fprintf(stderr, "binaryfile_bench: %s skipped: %s\n", row.file, problem.c_str());
      continue;
    }
    for (const bool withSchema : {false, true}) {
      const std::string name =
          std::string(withSchema ? "BM_ReadExchangeFile/with_schema/" : "BM_ReadExchangeFile/") + row.file;
      benchmark::RegisterBenchmark(name.c_str(), BM_ReadExchangeFile, data.get(), withSchema)
          ->Unit(benchmark::kMillisecond);
    }
    files.push_back(std::move(data));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
