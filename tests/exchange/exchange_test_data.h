#pragma once
// The shared real data (EXPRESS schemas in express/, exchange files in p21/, written by others) lives at
// ../shared/data/ beside the project's root, or in the folder that the environment variable ZEM_EXCHANGE_DATA
// names. Tests that need it skip when it is missing, with a message that says so, except under CI (CI=true),
// where a missing file fails them.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <filesystem>
#include <string>
#include <string_view>

#include "SdaiDictionary.h"
#include "ZemSdaiExchange.h"

namespace ZemExchangeTest {

inline std::filesystem::path DataFolder() {
  const char* folder = std::getenv("ZEM_EXCHANGE_DATA");
  if (folder != nullptr && *folder != '\0') return folder;
  return std::filesystem::path(ZEM_SOURCE_DIR).parent_path() / "shared" / "data";
}

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// The path of `relative` under the data folder, or empty when it is not there.
inline std::string DataFile(std::string_view relative) {
  const std::filesystem::path path = DataFolder() / relative;
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored) ? path.string() : std::string();
}

// The schema of the dictionary named `name`, read from express/`file` when the dictionary lacks it; null (with a
// test failure) when it cannot be read.
inline SdaiSchema* SchemaFromData(const char* name, std::string_view file) {
  if (SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(name)) return schema;
  ZemExchangeReport report;
  SdaiSchema* schema = ZemReadExpressFile(DataFile(std::string("express/") + std::string(file)), report);
  EXPECT_NE(schema, nullptr) << report.ErrorText();
  return schema;
}

// The real exchange files of the data folder, with the schema each one names and the EXPRESS file that holds it.
struct RealFile {
  const char* file;
  const char* schema;
  const char* express;
};

inline constexpr RealFile kRealFiles[] = {
    {"duplex.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"AC20-FZK-Haus.ifc", "IFC4", "IFC4.exp"},
    {"IfcOpenHouse_IFC4.ifc", "IFC4", "IFC4.exp"},
    {"Sample_entities.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"example.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"as1-oc-214.stp", "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp"},
};

inline void PrintTo(const RealFile& data, std::ostream* out) { *out << data.file; }

// A test name part made of a file name: every character that is no letter or digit becomes '_'.
inline std::string TestNameOf(std::string_view file) {
  std::string name(file);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace ZemExchangeTest

// In a test body: declares `variable` holding the path of the data file `relative`, or ends the test when the
// file is missing: skipped, or failed under CI.
#define ZEM_EXCHANGE_DATA_FILE(variable, relative)                                                            \
  const std::string variable = ZemExchangeTest::DataFile(relative);                                          \
  if (variable.empty()) {                                                                                    \
    if (ZemExchangeTest::UnderCi()) {                                                                        \
      FAIL() << "the shared data file " << (relative) << " is missing under " << ZemExchangeTest::DataFolder(); \
    } else {                                                                                                 \
      GTEST_SKIP() << "the shared data file " << (relative) << " is missing under "                          \
                   << ZemExchangeTest::DataFolder()                                                          \
                   << "; skipped (ZEM_EXCHANGE_DATA names another data folder; CI=true makes this a failure)"; \
    }                                                                                                        \
  }
