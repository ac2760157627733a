// sdmbin's commands on real exchange files, each run in a process of its own: conversion with the schema found
// each way, verification in a fresh process (whose dictionary has only what the file carries), several files in
// one, files served over HTTP, and what a failed command leaves: an error line, exit 1, nothing at the output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../exchange/exchange_golden_schema.h"
#include "ZemTestCompare.h"
#include "ZemTestHttpServer.h"
#include "tool_run.h"

namespace {

using ZemToolTest::RealFile;
using ZemToolTest::ToolRun;
using ZemToolTest::Scratch;
using ZemToolTest::Sdmbin;

std::string Express(const char* file) { return ZemExchangeTest::DataFile(std::string("express/") + file); }
std::string Stem(const char* file) { return std::filesystem::path(file).stem().string(); }

std::string Grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

void ExpectFailedWith(const ToolRun& run, std::string_view command, std::string_view part) {
  EXPECT_EQ(run.exitCode, 1);
  // verify reports each model on standard output, also when it fails; the others give no result then.
  if (command != "verify") {
    EXPECT_EQ(run.out, "");
  }
  ASSERT_FALSE(run.ErrorLines().empty());
  const std::string last = run.ErrorLines().back();
  EXPECT_EQ(last.rfind("sdmbin: " + std::string(command) + ": ", 0), 0u) << run.err;
  EXPECT_NE(last.find(part), std::string::npos) << run.err;
}


class ToolRealFiles : public testing::TestWithParam<RealFile> {};

// Every real file converted with its schema, then verified by a process that has never seen the schema: it
// rebuilds it from the file's schema record and restores every instance.
TEST_P(ToolRealFiles, ConvertWithItsSchemaThenVerifyInAFreshProcess) {
  const RealFile& data = GetParam();
  ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + data.file);
  ZEM_EXCHANGE_DATA_FILE(schema, std::string("express/") + data.express);
  Scratch scratch;
  const std::string binary = scratch / (Stem(data.file) + ".zsb");
  const ToolRun convert = Sdmbin({"convert", path, binary, "--schema", schema});
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(convert.out, "");
  ASSERT_EQ(convert.ErrorLines().size(), data.warnings) << convert.err;
  for (const std::string& line : convert.ErrorLines()) {
    EXPECT_EQ(line.rfind("sdmbin: convert: warning: ", 0), 0u) << line;
  }
  const ToolRun verify = Sdmbin({"verify", binary});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, Stem(data.file) + ": restored, " + Grouped(data.instances) + " instances\n");
  EXPECT_EQ(verify.err, "");

  // Back to exchange text, by another fresh process: the text reads into a model deep-equal to the original's, the
  // defined types of plain select values included.
  const std::string back = scratch / ("back-" + std::string(data.file));
  const ToolRun convertBack = Sdmbin({"convert", binary, back});
  ASSERT_EQ(convertBack.exitCode, 0) << convertBack.err;
  EXPECT_EQ(convertBack.out + convertBack.err, "");
  ASSERT_NE(ZemExchangeTest::SchemaFromData(data.schema, data.express), nullptr);
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("TOOL_ROUND_TRIP");
  ZemExchangeReadResult originalRead;
  ZemExchangeReadResult backRead;
  SdaiModel* original = ZemReadExchangeFile(path, *repository, "original", originalRead);
  SdaiModel* copy = ZemReadExchangeFile(back, *repository, "back", backRead);
  ASSERT_NE(original, nullptr) << originalRead.report.ErrorText();
  ASSERT_NE(copy, nullptr) << backRead.report.ErrorText();
  EXPECT_TRUE(ModelsEqual(*original, *copy));
  repository->DeleteModel(original);
  repository->DeleteModel(copy);
}

INSTANTIATE_TEST_SUITE_P(Data, ToolRealFiles, testing::ValuesIn(ZemToolTest::kRealFiles),
                         [](const testing::TestParamInfo<RealFile>& param) {
                           std::string name = param.param.file;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(ToolConvert, FindsTheSchemaByItsNameInFoldersAndTheSearchPathOrSaysWhichIsMissing) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  ZEM_EXCHANGE_DATA_FILE(schema, "express/IFC2X3_TC1.exp");
  const std::string folder = std::filesystem::path(schema).parent_path().string();
  Scratch scratch;
  const std::string empty = scratch / "empty";
  std::filesystem::create_directories(empty);
  struct Way {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::string> environment;
  };
  const Way ways[] = {
      // ZEM_SCHEMA_PATH set to nothing: no folder of its own, and not the schemas that come with the tool either.
      {"--schema-dir", {"--schema-dir", empty, "--schema-dir", folder}, {"ZEM_SCHEMA_PATH="}},
      {"ZEM_SCHEMA_PATH", {}, {"ZEM_SCHEMA_PATH=" + empty + ":" + folder}},
      // A --schema file of another schema is passed over.
      {"--schema of another schema, then the path", {"--schema", Express("IFC4.exp")}, {"ZEM_SCHEMA_PATH=" + folder}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    const std::string binary = scratch / "sample.zsb";
    std::vector<std::string> arguments = {"convert", path, binary};
    arguments.insert(arguments.end(), way.options.begin(), way.options.end());
    const ToolRun convert = Sdmbin(arguments, way.environment);
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_EQ(Sdmbin({"verify", binary}).out, "Sample_entities: restored, 466 instances\n");
    std::filesystem::remove(binary);
  }
  const ToolRun missing = Sdmbin({"convert", path, scratch / "sample.zsb", "--schema-dir", empty}, {"ZEM_SCHEMA_PATH="});
  ExpectFailedWith(missing, "convert", "no EXPRESS file declares the schema IFC2X3");
  EXPECT_FALSE(std::filesystem::exists(scratch / "sample.zsb"));
}

// Without --schema and ZEM_SCHEMA_PATH, the schemas that come with the tool: each one found by the name a file
// gives, IFC4 in its 2016 edition, which files with indexed polygonal faces need.
TEST(ToolConvert, FindsTheSchemasThatComeWithItWithoutBeingTold) {
  const std::filesystem::path folder = ZEM_SDMBIN_SCHEMA_DIR;
  if (!std::filesystem::is_regular_file(folder / "IFC4_ADD2.exp")) {
    if (ZemExchangeTest::UnderCi()) FAIL() << "the schemas that come with sdmbin are missing: " << folder;
    GTEST_SKIP() << "the schemas that come with sdmbin are missing: " << folder;
  }
  Scratch scratch;
  const auto text = [](std::string_view schema, std::string_view data) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
           "FILE_SCHEMA(('" + std::string(schema) + "'));\nENDSEC;\nDATA;\n" + std::string(data) +
           "ENDSEC;\nEND-ISO-10303-21;\n";
  };
  const struct {
    const char* fileSchema;
    const char* listed;
  } schemas[] = {
      {"IFC2X3", "IFC2X3"},
      {"IFC4", "IFC4"},
      {"IFC4X3_ADD2", "IFC4X3_ADD2"},
      {"CONFIG_CONTROL_DESIGN", "config_control_design"},
      {"AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }", "AUTOMOTIVE_DESIGN"},
      {"AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF { 1 0 10303 442 1 1 4 }",
       "ap242_managed_model_based_3d_engineering_mim_lf"},
  };
  for (const auto& schema : schemas) {
    SCOPED_TRACE(schema.fileSchema);
    ZemToolTest::WriteFile(scratch / "empty.stp", text(schema.fileSchema, ""));
    const ToolRun convert = Sdmbin({"convert", scratch / "empty.stp", scratch / "empty.zsb"}, {"ZEM_SCHEMA_PATH"});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    const ToolRun listed = Sdmbin({"schemas", scratch / "empty.zsb"});
    EXPECT_EQ(listed.out.substr(0, listed.out.find(' ')), schema.listed) << listed.out;
  }

  const std::string faces = scratch / "faces.ifc";
  ZemToolTest::WriteFile(faces, text("IFC4",
                                     "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.)),$);\n"
                                     "#2=IFCINDEXEDPOLYGONALFACE((1,2,3));\n"
                                     "#3=IFCPOLYGONALFACESET(#1,.T.,(#2),$);\n"));
  const ToolRun convert = Sdmbin({"convert", faces, scratch / "faces.zsb"}, {"ZEM_SCHEMA_PATH"});
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(Sdmbin({"verify", scratch / "faces.zsb"}).out, "faces: restored, 3 instances\n");
  // The 2013 edition, given, is taken before the folder, and has no such entity.
  ExpectFailedWith(Sdmbin({"convert", faces, scratch / "old.zsb", "--schema", (folder / "IFC4.exp").string()}),
                   "convert", "the schema has no entity IFCINDEXEDPOLYGONALFACE");
}

// A value for a derived attribute and one that does not fit its attribute: read with a warning each, refused with
// --strict.
TEST(ToolConvert, StrictRefusesWhatIsOtherwiseReadWithAWarning) {
  Scratch scratch;
  ZemToolTest::WriteFile(scratch / "golden.exp", ZemExchangeTest::kGoldenSchema);
  ZemToolTest::WriteFile(scratch / "units.stp",
                         ZemExchangeTest::GoldenFileWith("#1=UNIT(3);\n#2=SI_UNIT(3,$,'m');\n#3=UNIT('three');\n"));
  const std::vector<std::string> arguments = {"convert", scratch / "units.stp", scratch / "units.zsb", "--schema",
                                              scratch / "golden.exp"};
  const ToolRun lenient = Sdmbin(arguments);
  ASSERT_EQ(lenient.exitCode, 0) << lenient.err;
  const std::string file = scratch / "units.stp";
  EXPECT_EQ(lenient.ErrorLines(),
            (std::vector<std::string>{
                "sdmbin: convert: warning: " + file +
                    ":9: #2: a value for a derived attribute, dropped (written *): SI_UNIT.dimensions",
                "sdmbin: convert: warning: " + file +
                    ":10: #3: UNIT.dimensions: a value that does not fit count, found 'three'; the attribute is left "
                    "unset",
            }));
  EXPECT_EQ(Sdmbin({"verify", scratch / "units.zsb"}).out, "units: restored, 3 instances\n");

  std::vector<std::string> strict = arguments;
  strict[2] = scratch / "strict.zsb";
  strict.push_back("--strict");
  ExpectFailedWith(Sdmbin(strict), "convert", file + ":9: #2: a derived attribute, written *: SI_UNIT.dimensions");
  EXPECT_FALSE(std::filesystem::exists(scratch / "strict.zsb"));
}

TEST(ToolConvert, SeveralExchangeFilesOfTwoSchemasGoIntoOneFileOneModelEach) {
  ZEM_EXCHANGE_DATA_FILE(sample, "p21/Sample_entities.ifc");
  ZEM_EXCHANGE_DATA_FILE(house, "p21/IfcOpenHouse_IFC4.ifc");
  Scratch scratch;
  const std::string binary = scratch / "two.zsb";
  const ToolRun convert = Sdmbin({"convert", sample, house, binary, "--schema", Express("IFC2X3_TC1.exp"), "--schema",
                              Express("IFC4.exp")});
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  const ToolRun verify = Sdmbin({"verify", binary});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out,
            "Sample_entities: restored, 466 instances\n"
            "IfcOpenHouse_IFC4: restored, 2,885 instances\n");
  // Converting such a file back needs the model named; dump writes one or all.
  ExpectFailedWith(Sdmbin({"convert", binary, scratch / "back.ifc"}), "convert", "--model");
  EXPECT_FALSE(std::filesystem::exists(scratch / "back.ifc"));
  ASSERT_EQ(Sdmbin({"convert", binary, scratch / "back.ifc", "--model", "IfcOpenHouse_IFC4"}).exitCode, 0);
  EXPECT_NE(ZemToolTest::ReadFile(scratch / "back.ifc").find("FILE_SCHEMA(('IFC4'));"), std::string::npos);
  const ToolRun one = Sdmbin({"dump", binary, "--model", "Sample_entities"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out.rfind("ISO-10303-21;\n", 0), 0u);
  EXPECT_NE(one.out.find("FILE_SCHEMA(('IFC2X3'));"), std::string::npos);
  EXPECT_EQ(one.out.find("FILE_SCHEMA(('IFC4'));"), std::string::npos);
  const ToolRun both = Sdmbin({"dump", binary});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(both.out, one.out + ZemToolTest::ReadFile(scratch / "back.ifc"));
  ExpectFailedWith(Sdmbin({"dump", binary, "--model", "absent"}), "dump", "holds no model named absent");
}

// Schema records are what lets a fresh process read the file: without them it has no schema for the models; in
// the text form it rebuilds the schema as well as from the dictionary form.
TEST(ToolConvert, SchemaRecordsInEitherFormOrNone) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string schema = Express("IFC2X3_TC1.exp");
  ASSERT_EQ(Sdmbin({"convert", path, scratch / "text.zsb", "--schema", schema, "--text-schema"}).exitCode, 0);
  ASSERT_EQ(Sdmbin({"convert", path, scratch / "none.zsb", "--schema", schema, "--no-schema"}).exitCode, 0);
  ASSERT_EQ(Sdmbin({"convert", path, scratch / "dictionary.zsb", "--schema", schema}).exitCode, 0);
  EXPECT_LT(std::filesystem::file_size(scratch / "none.zsb"), std::filesystem::file_size(scratch / "dictionary.zsb"));
  EXPECT_EQ(Sdmbin({"verify", scratch / "text.zsb"}).out, "Sample_entities: restored, 466 instances\n");
  // Without schema records the schema comes from the search, or the command says which one it lacks.
  ExpectFailedWith(Sdmbin({"verify", scratch / "none.zsb"}, {"ZEM_SCHEMA_PATH="}), "verify",
                   "does not carry the schema of its model Sample_entities, and no EXPRESS file declares the schema "
                   "IFC2X3");
  const ToolRun searched = Sdmbin({"verify", scratch / "none.zsb", "--schema", schema});
  EXPECT_EQ(searched.exitCode, 0) << searched.err;
  EXPECT_EQ(searched.out, "Sample_entities: restored, 466 instances\n");
  const ToolRun listed = Sdmbin({"schemas", scratch / "none.zsb"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.out, "IFC2X3  not carried  needed by 1 model\n");
}

// The base format does not carry the defined type of a plain select value: writing the models of such a file back
// as exchange text would change them, so dump and convert name every such value, write nothing, and exit 1.
TEST(ToolDump, NamesEveryValueThatTheBaseFormatCannotTypeAndWritesNothing) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string binary = scratch / "sample.zsb";
  ASSERT_EQ(Sdmbin({"convert", path, binary, "--schema", Express("IFC2X3_TC1.exp"), "--base-format"}).exitCode, 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"dump", binary}, std::vector<std::string>{"dump", binary, "-o", scratch / "d.ifc"},
        std::vector<std::string>{"convert", binary, scratch / "d.ifc"}}) {
    SCOPED_TRACE(arguments.size());
    const ToolRun run = Sdmbin(arguments);
    ExpectFailedWith(run, arguments[0], "nothing written");
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_GE(lines.size(), 2u);
    const std::string prefix =
        "sdmbin: " + arguments[0] + ": Sample_entities: #";
    for (std::size_t at = 0; at + 1 < lines.size(); ++at) {
      EXPECT_EQ(lines[at].rfind(prefix, 0), 0u) << lines[at];
      EXPECT_NE(lines[at].find(": a select value whose defined type cannot be told: IFC"), std::string::npos)
          << lines[at];
    }
    EXPECT_NE(lines.back().find(std::to_string(lines.size() - 1) + " values cannot be written"), std::string::npos)
        << lines.back();
    EXPECT_FALSE(std::filesystem::exists(scratch / "d.ifc"));
  }
}

// ls and schemas read the record headers only; their output, golden, for a file of two models of two schemas.
TEST(ToolList, ModelsAndSchemasOfAFileInTextAndJson) {
  ZEM_EXCHANGE_DATA_FILE(sample, "p21/Sample_entities.ifc");
  ZEM_EXCHANGE_DATA_FILE(house, "p21/IfcOpenHouse_IFC4.ifc");
  Scratch scratch;
  const std::string binary = scratch / "two.zsb";
  ASSERT_EQ(Sdmbin({"convert", sample, house, binary, "--schema", Express("IFC2X3_TC1.exp"), "--schema",
                    Express("IFC4.exp"), "--text-schema"})
                .exitCode,
            0);
  const ToolRun list = Sdmbin({"ls", binary});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out,
            "Sample_entities    IFC2X3  sdmbin  1.1  39,212 bytes   466 instances    typed select values, integrity "
            "trailer\n"
            "IfcOpenHouse_IFC4  IFC4    sdmbin  1.1  178,556 bytes  2,885 instances  typed select values, integrity "
            "trailer\n");
  const ToolRun json = Sdmbin({"ls", "--json", binary});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, "{\"file\":\"" + binary +
                          "\",\"compressed\":false,\"integrity_trailer\":\"present\",\"models\":["
                          "{\"name\":\"Sample_entities\",\"schema\":\"IFC2X3\",\"repository\":\"sdmbin\",\"version\":1,"
                          "\"release\":1,\"payload_bytes\":39212,\"instances\":466,\"roll_area_version\":4,"
                          "\"typed_select_values\":true},"
                          "{\"name\":\"IfcOpenHouse_IFC4\",\"schema\":\"IFC4\",\"repository\":\"sdmbin\",\"version\":1,"
                          "\"release\":1,\"payload_bytes\":178556,\"instances\":2885,\"roll_area_version\":4,"
                          "\"typed_select_values\":true}],"
                          "\"schema_records\":[{\"schema\":\"IFC2X3\",\"form\":\"text\"},"
                          "{\"schema\":\"IFC4\",\"form\":\"text\"}]}\n");
  const ToolRun schemas = Sdmbin({"schemas", binary});
  EXPECT_EQ(schemas.exitCode, 0) << schemas.err;
  EXPECT_EQ(schemas.out,
            "IFC2X3  carried (text form)  needed by 1 model\n"
            "IFC4    carried (text form)  needed by 1 model\n");
  EXPECT_EQ(list.err + json.err + schemas.err, "");
  ZemToolTest::WriteFile(scratch / "cut.zsb", ZemToolTest::ReadFile(binary).substr(0, 1000));
  for (const char* command : {"ls", "schemas"}) {
    SCOPED_TRACE(command);
    ExpectFailedWith(Sdmbin({command, scratch / "cut.zsb"}), command, "cannot list");
  }
}

// stats: one table per model whose instance counts add up to the model's, and whose record bytes fit in its roll
// area; then its largest instances, largest first.
TEST(ToolStats, InstancesAndBytesPerEntityAndTheLargestInstances) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string binary = scratch / "sample.zsb";
  ASSERT_EQ(Sdmbin({"convert", path, binary, "--schema", Express("IFC2X3_TC1.exp")}).exitCode, 0);
  const ToolRun stats = Sdmbin({"stats", binary});
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  std::istringstream lines(stats.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "model Sample_entities (IFC2X3): 466 instances, 39,212 bytes rolled");
  // A base-format file is rolled again as it holds its models: the same bytes as its payload.
  ASSERT_EQ(Sdmbin({"convert", path, scratch / "base.zsb", "--schema", Express("IFC2X3_TC1.exp"), "--base-format"})
                .exitCode,
            0);
  const ToolRun base = Sdmbin({"stats", scratch / "base.zsb"});
  EXPECT_EQ(base.out.substr(0, base.out.find('\n')), "model Sample_entities (IFC2X3): 466 instances, 37,800 bytes rolled");
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("entity ", 0), 0u) << line;
  const auto number = [](std::string text) {
    std::erase(text, ',');
    return std::stoull(text);
  };
  std::uint64_t instances = 0;
  std::uint64_t bytes = 0;
  std::uint64_t previousBytes = UINT64_MAX;
  while (std::getline(lines, line) && line != "largest instances:") {
    std::istringstream row(line);
    std::string entity, count, total, each;
    row >> entity >> count >> total >> each;
    ASSERT_FALSE(each.empty()) << line;
    EXPECT_EQ(entity.rfind("Ifc", 0), 0u) << line;
    EXPECT_LE(number(total), previousBytes) << "entities in order of their bytes";
    previousBytes = number(total);
    instances += number(count);
    bytes += number(total);
  }
  EXPECT_EQ(instances, 466u);
  EXPECT_GT(bytes, 466u * 8);
  EXPECT_LT(bytes, 39212u);
  std::vector<std::uint64_t> largest;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string name, entity, size, unit;
    row >> name >> entity >> size >> unit;
    EXPECT_EQ(name.front(), '#') << line;
    EXPECT_EQ(unit, "bytes") << line;
    largest.push_back(number(size));
  }
  EXPECT_EQ(largest.size(), 10u);
  EXPECT_TRUE(std::is_sorted(largest.rbegin(), largest.rend()));
}

// convert writes typed select values and the integrity trailer by default: a changed byte in a model's record is
// refused by name instead of restoring changed data. --compress makes the whole file one zstd stream that every
// command reads; --base-format writes what every base-format reader reads, and restores as the same model but for
// the types of plain select values.
TEST(ToolExtensions, TheTrailerRefusesAChangedRecordAndCompressedAndBaseFormatFilesRead) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string schema = Express("IFC2X3_TC1.exp");
  const std::string checked = scratch / "checked.zsb";
  ASSERT_EQ(Sdmbin({"convert", path, checked, "--schema", schema}).exitCode, 0);
  std::string bytes = ZemToolTest::ReadFile(checked);
  // Past the schema record, inside the model's roll area.
  bytes[bytes.size() * 9 / 10] ^= 0x10;
  ZemToolTest::WriteFile(scratch / "changed.zsb", bytes);
  const ToolRun refused = Sdmbin({"verify", scratch / "changed.zsb"});
  ExpectFailedWith(refused, "verify", "no model restored");
  EXPECT_EQ(refused.out.rfind("Sample_entities: not restored: ZemSDMBinary : record 2 (model Sample_entities) does "
                              "not match the file's integrity trailer\n",
                              0),
            0u)
      << refused.out;
  ExpectFailedWith(Sdmbin({"convert", scratch / "changed.zsb", scratch / "changed.ifc"}), "convert",
                   "does not match the file's integrity trailer");
  EXPECT_FALSE(std::filesystem::exists(scratch / "changed.ifc"));
  // A damaged trailer checks nothing: the models restore, and verify says the file is not sound.
  std::string damaged = ZemToolTest::ReadFile(checked);
  damaged[damaged.size() - 30] ^= 0x01;
  ZemToolTest::WriteFile(scratch / "damaged.zsb", damaged);
  const ToolRun unchecked = Sdmbin({"verify", scratch / "damaged.zsb"});
  ExpectFailedWith(unchecked, "verify", "every model restored, but: ZemSDMBinary : integrity trailer damaged");
  EXPECT_EQ(unchecked.out.rfind("Sample_entities: restored, 466 instances\n", 0), 0u) << unchecked.out;
  EXPECT_NE(Sdmbin({"ls", scratch / "damaged.zsb"}).out.find("damaged integrity trailer"), std::string::npos);

  struct Variant {
    const char* file;
    std::vector<std::string> options;
    const char* extensions;
  };
  const Variant variants[] = {
      {"fast.zsb", {"--compress=1"}, "typed select values, integrity trailer, compressed"},
      {"compressed.zsb", {"--compress"}, "typed select values, integrity trailer, compressed"},
      {"smallest.zsb", {"--compress=19"}, "typed select values, integrity trailer, compressed"},
      {"base.zsb", {"--base-format"}, "base format"}};
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.file);
    std::vector<std::string> arguments = {"convert", path, scratch / variant.file, "--schema", schema};
    arguments.insert(arguments.end(), variant.options.begin(), variant.options.end());
    ASSERT_EQ(Sdmbin(arguments).exitCode, 0);
    EXPECT_EQ(Sdmbin({"verify", scratch / variant.file}).out, "Sample_entities: restored, 466 instances\n");
    const ToolRun list = Sdmbin({"ls", scratch / variant.file});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.rfind("Sample_entities  IFC2X3  sdmbin  1.1  ", 0), 0u) << list.out;
    EXPECT_EQ(list.out.substr(list.out.rfind("instances  ") + 11), std::string(variant.extensions) + "\n");
  }
  const auto size = [&scratch](const char* file) { return std::filesystem::file_size(scratch / file); };
  EXPECT_LT(size("compressed.zsb") * 2, size("checked.zsb"));
  EXPECT_LE(size("smallest.zsb"), size("compressed.zsb"));
  EXPECT_LE(size("compressed.zsb"), size("fast.zsb"));
  EXPECT_LT(size("base.zsb"), size("checked.zsb"));
  ASSERT_EQ(Sdmbin({"convert", scratch / "compressed.zsb", scratch / "back.ifc"}).exitCode, 0);
  EXPECT_EQ(Sdmbin({"convert", scratch / "base.zsb", scratch / "base.ifc"}).exitCode, 1);
}

TEST(ToolVerify, ReadsAFileServedOverHttp) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string binary = scratch / "sample.zsb";
  ASSERT_EQ(Sdmbin({"convert", path, binary, "--schema", Express("IFC2X3_TC1.exp")}).exitCode, 0);
  ZemTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.Serve("/models/sample.zsb", ZemToolTest::ReadFile(binary));
  const ToolRun verify = Sdmbin({"verify", server.Url("/models/sample.zsb")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, "Sample_entities: restored, 466 instances\n");
  EXPECT_EQ(server.Requests(), 1) << "walking the file and reading it fetch it once";
  // The scheme in any letter case is a URL to the tool.
  const ToolRun mixedCase = Sdmbin({"verify", "Http" + server.Url("/models/sample.zsb").substr(4)});
  EXPECT_EQ(mixedCase.exitCode, 0) << mixedCase.err;
  const ToolRun list = Sdmbin({"ls", server.Url("/models/sample.zsb")});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.rfind("Sample_entities  IFC2X3  sdmbin  1.1  39,212 bytes  466 instances", 0), 0u) << list.out;
  ExpectFailedWith(Sdmbin({"verify", server.Url("/models/none.zsb")}), "verify", "File does not exist");
  ASSERT_EQ(Sdmbin({"convert", server.Url("/models/sample.zsb"), scratch / "fetched.ifc"}).exitCode, 0);
  EXPECT_EQ(ZemToolTest::ReadFile(scratch / "fetched.ifc").rfind("ISO-10303-21;\n", 0), 0u);
}

// A progress line for inputs above a few megabytes, on a terminal only, erased once the step is done.
TEST(ToolProgress, ShownOnATerminalForABigInputOnly) {
  Scratch scratch;
  ZemToolTest::WriteFile(scratch / "big.exp",
                         "SCHEMA big_points;\nENTITY point;\n  x : REAL;\n  y : REAL;\n  name : STRING;\nEND_ENTITY;\n"
                         "END_SCHEMA;\n");
  std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                     "FILE_SCHEMA(('BIG_POINTS'));\nENDSEC;\nDATA;\n";
  for (int name = 1; name <= 100000; ++name) {
    text += "#" + std::to_string(name) + "=POINT(1.5,2.5,'a name long enough to make the file a few megabytes');\n";
  }
  text += "ENDSEC;\nEND-ISO-10303-21;\n";
  ASSERT_GT(text.size(), 5u << 20);
  ZemToolTest::WriteFile(scratch / "big.stp", text);
  const std::vector<std::string> arguments = {"convert", scratch / "big.stp", scratch / "big.zsb", "--schema",
                                              scratch / "big.exp"};
  const ToolRun onTerminal = ZemToolTest::SdmbinOnATerminal(arguments);
  EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("\rsdmbin: reading " + scratch / "big.stp" + "..."), std::string::npos)
      << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("\rsdmbin: rolling and writing " + scratch / "big.zsb" + "..."), std::string::npos)
      << onTerminal.err;
  EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - 4), "\r\x1b[K") << "the last line is erased";
  std::filesystem::remove(scratch / "big.zsb");
  const ToolRun notOnTerminal = Sdmbin(arguments);
  EXPECT_EQ(notOnTerminal.exitCode, 0);
  EXPECT_EQ(notOnTerminal.err, "");
  // A small input shows none on a terminal either.
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  const ToolRun small = ZemToolTest::SdmbinOnATerminal({"convert", path, scratch / "small.zsb", "--schema",
                                                        Express("IFC2X3_TC1.exp")});
  EXPECT_EQ(small.exitCode, 0);
  EXPECT_EQ(small.err, "");
}

TEST(ToolErrors, AnOutputThatCannotBeWrittenFailsWithExitOne) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string schema = Express("IFC2X3_TC1.exp");
  ExpectFailedWith(Sdmbin({"convert", path, scratch / "no/such/folder/x.zsb", "--schema", schema}), "convert",
                   "cannot write");
  // A folder where the file should go.
  std::filesystem::create_directories(scratch / "taken.zsb");
  ExpectFailedWith(Sdmbin({"convert", path, scratch / "taken.zsb", "--schema", schema}), "convert", "cannot write");
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "taken.zsb"));
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "taken.zsb"));
}

// Inputs cut short, or that are neither kind of file: a clear error, exit 1, and nothing written at OUT (an
// output that was there before stays as it was).
TEST(ToolErrors, ATruncatedInputLeavesNothingAtTheOutput) {
  ZEM_EXCHANGE_DATA_FILE(path, "p21/Sample_entities.ifc");
  Scratch scratch;
  const std::string binary = scratch / "sample.zsb";
  ASSERT_EQ(Sdmbin({"convert", path, binary, "--schema", Express("IFC2X3_TC1.exp")}).exitCode, 0);
  const std::string bytes = ZemToolTest::ReadFile(binary);
  const std::string text = ZemToolTest::ReadFile(path);
  // Cut inside the model's roll area, after the schema record.
  ZemToolTest::WriteFile(scratch / "cut.zsb", bytes.substr(0, bytes.size() - bytes.size() / 10));
  ZemToolTest::WriteFile(scratch / "cut.ifc", text.substr(0, text.size() / 2));
  ZemToolTest::WriteFile(scratch / "noise", "not a model file at all\n");
  ZemToolTest::WriteFile(scratch / "previous.ifc", "previous");
  struct Case {
    std::vector<std::string> arguments;
    const char* output;
    const char* part;
  };
  const Case cases[] = {
      {{"verify", scratch / "cut.zsb"}, nullptr, "no model restored"},
      {{"convert", scratch / "cut.zsb", scratch / "out.ifc"}, "out.ifc", "Model reading failed"},
      {{"convert", scratch / "cut.zsb", scratch / "previous.ifc"}, "previous.ifc", "Model reading failed"},
      {{"dump", scratch / "cut.zsb", "-o", scratch / "out.ifc"}, "out.ifc", "Model reading failed"},
      {{"convert", scratch / "cut.ifc", scratch / "out.zsb", "--schema", Express("IFC2X3_TC1.exp")}, "out.zsb",
       "cut.ifc"},
      {{"convert", scratch / "noise", scratch / "out.zsb"}, "out.zsb",
       "is neither an exchange file (ISO-10303-21) nor a binary model file"},
      {{"convert", scratch / "missing.ifc", scratch / "out.zsb"}, "out.zsb", "cannot open"},
      {{"convert", scratch.Path().string(), scratch / "out.zsb"}, "out.zsb", "is not a regular file (a directory)"},
      {{"convert", "/dev/zero", scratch / "out.zsb"}, "out.zsb", "/dev/zero is not a regular file (a device)"},
      {{"verify", scratch / "missing.zsb"}, nullptr, "File does not exist"},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.arguments[0] + " " + failing.arguments[1]);
    ExpectFailedWith(Sdmbin(failing.arguments), failing.arguments[0], failing.part);
    if (failing.output == nullptr) continue;
    if (std::string_view(failing.output) == "previous.ifc") {
      EXPECT_EQ(ZemToolTest::ReadFile(scratch / "previous.ifc"), "previous");
    } else {
      EXPECT_FALSE(std::filesystem::exists(scratch / failing.output));
    }
  }
  // No temporary file is left beside the outputs either.
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

}  // namespace
