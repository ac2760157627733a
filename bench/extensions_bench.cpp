// The binary model file's extensions on real exchange files (../shared/data/p21/ beside the project's root, or the
// folder ZEM_EXCHANGE_DATA names): each file's model written as a binary model file of the base format, with typed
// select values, with the integrity trailer too, and compressed at zstd levels 3 and 19, then each read back, beside
// reading the exchange text itself in the same run.
//
// Counters: file_bytes; vs_text and vs_gzip6, the file's size against the text's and against the text compressed
// by gzip -6 (goals for the compressed files: at most 0.25 and at most 1); text_vs_read_time, how many times faster
// the read is than reading the text (goal for the compressed files: at least 3); and for the files with a trailer,
// check_cost, the read's time against the same file's read without a trailer, less one (goal: under 0.05). Every
// read hashes its records, trailer or not (a trailer may follow the last record): BM_Hash gives what hashing a
// file's bytes costs against reading it (hash_vs_read).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZemSDMBinTrailer.h"
#include "ZemSDMBinary.h"
#include "ZemSdai.h"
#include "ZemSdaiExchange.h"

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

// The size of the file compressed by gzip -6, or 0 when gzip cannot be run.
std::size_t GzipSize(const std::filesystem::path& path) {
  const std::string command = "gzip -6 -c '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::size_t size = 0;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) size += got;
  return pclose(pipe) == 0 ? size : 0;
}

struct Variant {
  const char* name;
  bool typed;
  bool trailer;
  int level;
  // The variant whose read this one's check cost is measured against.
  const char* unchecked;
};
const Variant kVariants[] = {
    {"base", false, false, 0, nullptr},
    {"typed", true, false, 0, nullptr},
    {"typed_trailer", true, true, 0, "typed"},
    {"zstd3_typed", true, false, 3, nullptr},
    {"zstd3_typed_trailer", true, true, 3, "zstd3_typed"},
    {"zstd9_typed_trailer", true, true, 9, nullptr},
    {"zstd19_typed_trailer", true, true, 19, nullptr},
};

struct DataFile {
  std::string file;
  std::string schema;
  std::string text;
  std::size_t gzipBytes = 0;
  std::size_t instances = 0;
  std::map<std::string, std::string> written;  // by variant name
};

SdaiVolatileModelRepo* Repository() { return SdaiSession::OpenSession()->OpenVolatileModelRepo("EXTENSIONS_BENCH"); }

bool Prepare(DataFile& data, const std::string& express, std::string& problem) {
  const std::filesystem::path folder = DataFolder();
  data.text = ReadFile(folder / "p21" / data.file);
  if (data.text.empty()) {
    problem = "missing " + (folder / "p21" / data.file).string();
    return false;
  }
  data.gzipBytes = GzipSize(folder / "p21" / data.file);
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(data.schema) == nullptr) {
    ZemExchangeReport report;
    if (ZemReadExpressFile((folder / "express" / express).string(), report) == nullptr) {
      problem = report.ErrorText();
      return false;
    }
  }
  ZemExchangeReadResult result;
  SdaiModel* model = ZemReadExchangeText(data.text, data.file, *Repository(), data.file, result);
  if (model == nullptr) {
    problem = result.report.ErrorText();
    return false;
  }
  data.instances = result.instanceCount;
  for (const Variant& variant : kVariants) {
    std::stringstream stream;
    ZemSDMBinary file(stream);
    file.TypedSelectValues(variant.typed);
    file.IntegrityTrailer(variant.trailer);
    file.Compression(variant.level);
    file.Add(model);
    if (file.Write() != 0) {
      problem = std::string("writing failed: ") + variant.name;
      return false;
    }
    data.written[variant.name] = stream.str();
  }
  // The reads restore a model of the same name into the same repository.
  Repository()->DeleteModel(model);
  return true;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double ReadTextSeconds(const DataFile& data) {
  double shortest = 1e30;
  for (int run = 0; run < 3; ++run) {
    ZemExchangeReadResult result;
    const Clock::time_point start = Clock::now();
    SdaiModel* model = ZemReadExchangeText(data.text, data.file, *Repository(), "bench_text", result);
    shortest = std::min(shortest, Seconds(Clock::now() - start));
    if (model != nullptr) Repository()->DeleteModel(model);
  }
  return shortest;
}

// Reads the file once; false when it gave no model.
bool ReadOnce(const std::string& bytes, Clock::duration& reading) {
  std::stringstream stream(bytes);
  ZemSDMBinary file(stream);
  const Clock::time_point start = Clock::now();
  SdaiSetClassOfSdaiModelH* models = file.Read();
  reading += Clock::now() - start;
  if (models == nullptr) return false;
  for (SdaiModel* model : models->Members()) static_cast<SdaiVolatileModelRepo*>(model->Repo())->DeleteModel(model);
  SdaiAggrInstance::DeleteAggr(models, 0);
  return true;
}

double ReadFileSeconds(const std::string& bytes) {
  double shortest = 1e30;
  for (int run = 0; run < 5; ++run) {
    Clock::duration reading{};
    if (!ReadOnce(bytes, reading)) return 0;
    shortest = std::min(shortest, Seconds(reading));
  }
  return shortest;
}

void BM_ReadText(benchmark::State& state, const DataFile* data) {
  for (auto _ : state) {
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(data->text, data->file, *Repository(), "bench_text", result);
    if (model == nullptr) {
      state.SkipWithError(result.report.ErrorText().c_str());
      return;
    }
    state.PauseTiming();
    Repository()->DeleteModel(model);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data->instances));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data->text.size()));
  state.counters["file_bytes"] = static_cast<double>(data->text.size());
  state.counters["gzip6_bytes"] = static_cast<double>(data->gzipBytes);
}

void BM_ReadFile(benchmark::State& state, const DataFile* data, const Variant* variant) {
  const std::string& bytes = data->written.at(variant->name);
  const double textSeconds = ReadTextSeconds(*data);
  Clock::duration reading{};
  for (auto _ : state) {
    if (!ReadOnce(bytes, reading)) {
      state.SkipWithError("the file gave no model");
      return;
    }
  }
  const double seconds = Seconds(reading) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data->instances));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["vs_text"] = static_cast<double>(bytes.size()) / static_cast<double>(data->text.size());
  if (data->gzipBytes > 0) {
    state.counters["vs_gzip6"] = static_cast<double>(bytes.size()) / static_cast<double>(data->gzipBytes);
  }
  state.counters["text_vs_read_time"] = textSeconds / seconds;
  if (variant->unchecked != nullptr) {
    // Shortest runs of both, one after the other, so that both see the same machine.
    const double checked = ReadFileSeconds(bytes);
    const double unchecked = ReadFileSeconds(data->written.at(variant->unchecked));
    if (checked > 0 && unchecked > 0) state.counters["check_cost"] = checked / unchecked - 1.0;
  }
}

void BM_Hash(benchmark::State& state, const DataFile* data) {
  const std::string& bytes = data->written.at("typed_trailer");
  const double readSeconds = ReadFileSeconds(bytes);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZemSDMBinHash::Of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  }
  const double hashSeconds = Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  if (readSeconds > 0) state.counters["hash_vs_read"] = hashSeconds / readSeconds;
}

}  // namespace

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
    std::string problem;
    if (!Prepare(*data, row[2], problem)) {
      std::fprintf(stderr, "extensions_bench: %s skipped: %s (ZEM_EXCHANGE_DATA names another data folder)\n", row[0],
                   problem.c_str());
      continue;
    }
    const DataFile* prepared = data.get();
    benchmark::RegisterBenchmark(("BM_ReadText/" + data->file).c_str(), BM_ReadText, prepared)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Hash/" + data->file).c_str(), BM_Hash, prepared)->Unit(benchmark::kMicrosecond);
    for (const Variant& variant : kVariants) {
      benchmark::RegisterBenchmark(("BM_ReadFile/" + data->file + "/" + variant.name).c_str(), BM_ReadFile, prepared,
                                   &variant)
          ->Unit(benchmark::kMillisecond);
    }
    files.push_back(std::move(data));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
