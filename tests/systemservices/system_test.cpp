/*
 * Checks environment lookup, path resolution and the fatal stop against the real operating system.
 * The path tests share a fixture that builds a temporary directory with a file, a subdirectory and
 * a link for each test and removes it afterwards. Their helper folds the return code and the
 * output pointer into one text, so a failed call compares as "<null>".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ZemSystem.h"

namespace {

namespace fs = std::filesystem;

TEST(ZemGetEnv, GivesTheValueOrNullWhenUnset) {
  const char* name = "ZEM_SYSTEM_SERVICES_TEST_VARIABLE";
  ASSERT_EQ(unsetenv(name), 0);
  EXPECT_EQ(ZemGetEnv(name), nullptr);

  ASSERT_EQ(setenv(name, "value 1", 1), 0);
  ASSERT_NE(ZemGetEnv(name), nullptr);
  EXPECT_STREQ(ZemGetEnv(name), "value 1");

  // Set to the empty text still counts as set.
  ASSERT_EQ(setenv(name, "", 1), 0);
  ASSERT_NE(ZemGetEnv(name), nullptr);
  EXPECT_STREQ(ZemGetEnv(name), "");

  ASSERT_EQ(unsetenv(name), 0);
  EXPECT_EQ(ZemGetEnv(name), nullptr);
  EXPECT_EQ(ZemGetEnv(""), nullptr);
  EXPECT_EQ(ZemGetEnv(nullptr), nullptr);
}

class ZemGetRealPathTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // holds the real directory name afterwards.
    std::string pattern = testing::TempDir() + "zem_realpath_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself lie behind a symlink; without canonical the expected
    // paths would differ from the resolved ones.
    directory_ = fs::canonical(pattern);
    file_ = directory_ / "model.bin";
    std::ofstream(file_) << "bytes";
    fs::create_directory(directory_ / "sub");
    fs::create_symlink(file_, directory_ / "link.bin");
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The resolved text, or "<null>" when the call failed; checks that result and pointer agree.
  static std::string Resolve(const std::string& path, int flags = 0) {
    // Starting from the address of a local tells an output that was never written apart from one
    // set to null.
    ZemUnicodeString sentinel;
    ZemUnicodeString* raw = &sentinel;
    const int result = ZemGetRealPath(ZemUnicodeString(path.c_str()), &raw, flags);
    if (raw == &sentinel) {
      ADD_FAILURE() << "the resolved path was not set";
      return "<unset>";
    }
    // The caller owns the returned string. Ownership is taken only after the sentinel check, since
    // deleting a local would be undefined.
    std::unique_ptr<ZemUnicodeString> resolved(raw);
    EXPECT_EQ(result == 0, resolved != nullptr);
    return resolved ? std::string(resolved->CastToCharPtr()) : "<null>";
  }

  fs::path directory_;
  fs::path file_;
};

TEST_F(ZemGetRealPathTest, ResolvesFilesSymlinksAndDotComponents) {
  EXPECT_EQ(Resolve(file_.string()), file_.string());
  EXPECT_EQ(Resolve((directory_ / "link.bin").string()), file_.string());
  EXPECT_EQ(Resolve((directory_ / "sub" / ".." / "." / "model.bin").string()), file_.string());
}

TEST_F(ZemGetRealPathTest, MissingPathsAndBadArgumentsGiveNull) {
  EXPECT_EQ(Resolve((directory_ / "absent.bin").string()), "<null>");
  EXPECT_EQ(Resolve((directory_ / "absent" / "model.bin").string()), "<null>");
  EXPECT_EQ(Resolve(""), "<null>");
  EXPECT_EQ(Resolve(file_.string(), 1), "<null>");

  // The link itself exists but its target does not, and that counts as a missing path.
  fs::create_symlink(directory_ / "absent.bin", directory_ / "dangling.bin");
  EXPECT_EQ(Resolve((directory_ / "dangling.bin").string()), "<null>");
  EXPECT_NE(ZemGetRealPath(ZemUnicodeString(file_.c_str()), nullptr, 0), 0);
}

TEST(ZemFatalErrorDeathTest, WritesMessageModuleAndLineThenStops) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ZemFatalError("AssertionFailed:type", nullptr, nullptr, nullptr,
                             "SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea", 812),
               "AssertionFailed:type \\(SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea:812\\)");
  // Null message parts are skipped without leaving a double space, and a null module is printed as
  // "?".
  EXPECT_DEATH(ZemFatalError("AssertionFailed:lZemModelContents", "first", nullptr, "third", nullptr, 7),
               "AssertionFailed:lZemModelContents first third \\(\\?:7\\)");
}

}  // namespace
