#pragma once
// What the benchmark programs share: the real data folder, its exchange files and their schemas, whole-file reads,
// and the shortest of a few timed runs, for baselines timed beside a benchmark in the same run.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "SdaiDictionary.h"
#include "ZemSdaiExchange.h"

namespace ZemBench {

// ../shared/data beside the project's root, or the folder ZEM_EXCHANGE_DATA names.
inline std::filesystem::path DataFolder() {
  if (const char* folder = std::getenv("ZEM_EXCHANGE_DATA"); folder != nullptr && *folder != '\0') return folder;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "data";
}

// The real exchange files of the data folder's p21/ and the schema each is read with (from its express/).
struct ExchangeFile {
  const char* file;
  const char* schema;
  const char* express;
};
inline constexpr ExchangeFile kExchangeFiles[] = {
    {"duplex.ifc", "IFC2X3", "IFC2X3_TC1.exp"},    {"AC20-FZK-Haus.ifc", "IFC4", "IFC4.exp"},
    {"IfcOpenHouse_IFC4.ifc", "IFC4", "IFC4.exp"}, {"Sample_entities.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"example.ifc", "IFC2X3", "IFC2X3_TC1.exp"},   {"as1-oc-214.stp", "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp"},
};

// Puts the schema of `data` into the dictionary, read from the data folder when the dictionary lacks it; false,
// with `problem` set, when it cannot be read.
inline bool LoadSchema(const ExchangeFile& data, std::string& problem) {
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(data.schema) != nullptr) return true;
  ZemExchangeReport report;
  if (ZemReadExpressFile((DataFolder() / "express" / data.express).string(), report) != nullptr) return true;
  problem = report.ErrorText();
  return false;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The page faults of the process so far: a block taken afresh from the system costs one per page written.
inline double PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The shortest of a few timed runs of `work`.
template <typename Work>
double ShortestSeconds(Work work, int runs = 3) {
  double shortest = 1e30;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    work();
    shortest = std::min(shortest, Seconds(Clock::now() - start));
  }
  return shortest;
}

}  // namespace ZemBench
