// The command line of sdmbin: help and version on standard output with exit 0, and every usage error as one line
// on standard error with exit 2 and nothing on standard output.

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

using ZemToolTest::Sdmbin;

// Each test starts the built program through Sdmbin and judges it from outside, by the exit code
// and the two captured streams. The first test asks for the general help, then for the help of
// each command in a fixed list, then for the version. The second runs a table of wrong command
// lines against small files in a scratch folder and holds each to the same four checks. The tests
// share no state, so they can run in any order.
TEST(ToolUsage, HelpOfEachCommandAndVersionGoToStandardOutput) {
  const ZemToolTest::ToolRun top = Sdmbin({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_EQ(top.err, "");
  for (const char* command : {"convert", "ls", "schemas", "verify", "dump", "stats"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(top.out.find(std::string("  ") + command + " "), std::string::npos) << top.out;
    const ZemToolTest::ToolRun help = Sdmbin({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find(std::string("sdmbin ") + command), std::string::npos) << help.out;
  }
  const ZemToolTest::ToolRun version = Sdmbin({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 looks only at the start of the text: it gives 0 for a matching prefix
  // and npos otherwise.
  EXPECT_EQ(version.out.rfind("sdmbin ", 0), 0u) << version.out;
}

TEST(ToolUsage, EveryUsageErrorIsOneLineWithExitTwo) {
  ZemToolTest::Scratch scratch;
  ZemToolTest::WriteFile(scratch / "a.ifc", "ISO-10303-21;\n");
  // The length is given because the literal holds zero bytes: without the 16, the string would end
  // after its first byte.
  ZemToolTest::WriteFile(scratch / "b.zsb", std::string("\x01\0\0\0\x01\0\0\0\x10\0\0\0\x01\0\0\0", 16));
  // A second a.ifc in another folder has the same stem, "a", which is what the case of two inputs
  // of one model name needs.
  const std::string otherFolder = scratch / "other";
  std::filesystem::create_directories(otherFolder);
  ZemToolTest::WriteFile(otherFolder + "/a.ifc", "ISO-10303-21;\n");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"no command", {}},
      {"an unknown command", {"frobnicate"}},
      {"an unknown option", {"verify", "--fast", scratch / "b.zsb"}},
      {"convert without its output", {"convert", scratch / "a.ifc"}},
      {"convert without arguments", {"convert"}},
      {"--no-schema with --text-schema", {"convert", "--no-schema", "--text-schema", scratch / "a.ifc", "x.zsb"}},
      {"a --schema file that is not there", {"convert", "--schema", scratch / "none.exp", scratch / "a.ifc", "x.zsb"}},
      {"a --schema-dir folder that is not there", {"convert", "--schema-dir", scratch / "none", scratch / "a.ifc", "x"}},
      {"--compress at level 0", {"convert", "--compress=0", scratch / "a.ifc", "x.zsb"}},
      {"--compress beyond level 19", {"convert", "--compress=20", scratch / "a.ifc", "x.zsb"}},
      {"--compress with --base-format", {"convert", "--compress", "--base-format", scratch / "a.ifc", "x.zsb"}},
      {"two inputs of one model name", {"convert", scratch / "a.ifc", otherFolder + "/a.ifc", scratch / "x.zsb"}},
      {"several binary inputs", {"convert", scratch / "b.zsb", scratch / "b.zsb", scratch / "x.ifc"}},
      {"ls without its file", {"ls"}},
      {"ls with two files", {"ls", scratch / "b.zsb", scratch / "b.zsb"}},
      {"schemas without its file", {"schemas"}},
      {"verify without its file", {"verify"}},
      {"dump without its file", {"dump"}},
      {"dump -o without a path", {"dump", scratch / "b.zsb", "-o"}},
      {"stats without its file", {"stats"}},
  };
  for (const Case& usage : cases) {
    SCOPED_TRACE(usage.label);
    const ZemToolTest::ToolRun run = Sdmbin(usage.arguments);
    // A child that ends by a signal leaves -1 here and one that cannot be started gives 127, so
    // neither passes for a usage error.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("sdmbin: ", 0), 0u) << run.err;
  }
  // Only the case of two inputs of one model name has this path as its output, so the check shows
  // that convert refused before it wrote anything.
  EXPECT_FALSE(std::filesystem::exists(scratch / "x.zsb"));
}

}  // namespace
