#pragma once
// Runs the built sdmbin as a child process, as a user would: its arguments, an environment of the test's own, its
// standard output and error captured apart, its exit code. A scratch folder per test holds what it writes.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../exchange/exchange_test_data.h"

namespace ZemToolTest {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;

  // The lines of standard error.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// In a child process: becomes sdmbin with `arguments` (exit 127 when it cannot be started).
[[noreturn]] inline void ExecSdmbin(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = ZEM_SDMBIN_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Runs sdmbin with `arguments`; `environment` entries ("NAME=value", or "NAME" to remove it) change the test's own
// environment for the child only. Standard input is empty.
inline ToolRun Sdmbin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  const std::filesystem::path scratch = std::filesystem::temp_directory_path();
  std::random_device random;
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(random());
  const std::filesystem::path outPath = scratch / ("sdmbin-out-" + tag);
  const std::filesystem::path errPath = scratch / ("sdmbin-err-" + tag);
  ToolRun run;
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& entry : environment) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string::npos) {
        unsetenv(entry.c_str());
      } else {
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
    }
    ExecSdmbin(arguments);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  std::error_code ignored;
  std::filesystem::remove(outPath, ignored);
  std::filesystem::remove(errPath, ignored);
  return run;
}

// Runs sdmbin with its standard output and error on a terminal (a pseudo-terminal whose every byte is returned).
inline ToolRun SdmbinOnATerminal(const std::vector<std::string>& arguments) {
  ToolRun run;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ExecSdmbin(arguments);
  }
  if (child < 0) return run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed its side
    run.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// A fresh folder for one test, removed with everything in it at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("sdmbin-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real data files, their schemas and instance counts, and the warnings that converting each gives: the
// quirks that the exchange reader accepts with a warning, and for AP214 a schema whose dictionary form cannot be
// written (its record takes the text form).
struct RealFile {
  const char* file;
  const char* schema;
  const char* express;
  std::size_t instances;
  std::size_t warnings;
};
inline constexpr RealFile kRealFiles[] = {
    {"duplex.ifc", "IFC2X3", "IFC2X3_TC1.exp", 38898, 0},
    {"AC20-FZK-Haus.ifc", "IFC4", "IFC4_ADD2.exp", 44249, 5},
    {"IfcOpenHouse_IFC4.ifc", "IFC4", "IFC4_ADD2.exp", 2885, 0},
    {"Sample_entities.ifc", "IFC2X3", "IFC2X3_TC1.exp", 466, 0},
    {"example.ifc", "IFC2X3", "IFC2X3_TC1.exp", 6490, 5},
    {"as1-oc-214.stp", "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp", 6425, 1},
};
inline void PrintTo(const RealFile& data, std::ostream* out) { *out << data.file; }

}  // namespace ZemToolTest
