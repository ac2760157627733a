#pragma once
// What every command of sdmbin shares: exit codes and the one-line error report, telling the kind of a file from
// its first bytes, finding the EXPRESS schema an exchange file names, writing an output only once it is complete,
// the raises of the library, the models a read hands over, and the progress and timing lines on standard error.

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ZemSDMBinary.h"
#include "ZemSdai.h"

namespace Sdmbin {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Writes "sdmbin: COMMAND: MESSAGE" as one line on standard error and returns kFailed.
int Fail(std::string_view command, std::string_view message);
// One line of warning on standard error.
void Warn(std::string_view command, std::string_view message);

// `messages` joined by "; " (empty for none).
std::string Joined(const std::vector<std::string>& messages);
// The messages raised through the runtime on this thread since the last call, joined by "; " (empty for none);
// the log is cleared.
std::string TakeRaises();
// The same, each raise in its own string.
std::vector<std::string> TakeRaiseList();

bool IsUrl(std::string_view path);

enum class FileKind {
  Exchange,            // ISO 10303-21 clear text
  Binary,              // a binary model file
  CompressedBinary,    // a zstd stream (a compressed binary model file)
  Unknown,
};
// The kind of the file at `path` told from its first bytes; false with `problem` set when it cannot be read.
bool SniffFile(const std::string& path, FileKind& kind, std::string& problem);

// The byte size of a file, 0 when it cannot be told.
std::uint64_t FileSize(const std::string& path);

// Where EXPRESS schemas are looked for: the files given one by one, then the folders, each in the order given,
// then the folders of the ZEM_SCHEMA_PATH variable (separated by ':'), or the schema folder that comes with sdmbin
// when the variable is not set.
struct SchemaSearch {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// The schema name that the FILE_SCHEMA entity of an exchange text's header gives (up to the first blank or brace),
// or empty when the header has none.
std::string FileSchemaName(std::string_view text);

// The schema folder that comes with sdmbin (set when it is built; empty for none).
std::string_view BuiltInSchemaFolder();

// The schema `name` (any letter case) of the dictionary, read when the dictionary lacks it from the first file given
// or the first folder of the search that declares it; of a folder's files that declare it, the last in name order. Null with `problem` set when no file declares it or it cannot be read.
SdaiSchema* FindSchema(const std::string& name, const SchemaSearch& search, std::string& problem);

// The records of the binary model file at `path` as far as they can be walked, for the commands that restore its
// models: a walk that fails is left for the read to report (nothing is raised or written here).
std::vector<ZemSDMBinaryRecord> WalkForRestoring(const std::string& path);

// Makes ready the schemas that the models of `records` need and their file does not carry: each is looked for as
// FindSchema does. False after reporting a schema that cannot be had.
bool LoadMissingSchemas(std::string_view command, const std::string& path, const std::vector<ZemSDMBinaryRecord>& records,
                        const SchemaSearch& search);

// Writes `bytes` into a temporary file beside `path` and renames it to `path`, so that `path` is replaced only by
// a complete file. False with `problem` set otherwise (no file is left behind).
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& problem);

// The set of models a read handed over; deleted (not the models) at the end of the scope.
class ReadModels {
 public:
  explicit ReadModels(SdaiSetClassOfSdaiModelH* set) : set_(set) {}
  ~ReadModels() { SdaiAggrInstance::DeleteAggr(set_, 0); }
  ReadModels(const ReadModels&) = delete;
  ReadModels& operator=(const ReadModels&) = delete;
  bool Empty() const { return set_ == nullptr || set_->Members().empty(); }
  std::vector<SdaiModel*> Models() const { return set_ != nullptr ? set_->Members() : std::vector<SdaiModel*>{}; }

 private:
  SdaiSetClassOfSdaiModelH* set_;
};

// The library writes some messages of the schema readers and writers to std::cerr; while an object of this class
// lives they are kept instead, for the command to report in its own form.
class StandardErrorCapture {
 public:
  StandardErrorCapture();
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  // The lines written so far.
  std::vector<std::string> Lines() const;

 private:
  std::stringbuf kept_;
  std::streambuf* previous_;
};

// A file object for the binary model file at `path`. A URL (http://, any letter case) is fetched once per process and
// read from memory, so that a command that walks a file and then reads it fetches it once; a fetch that fails
// leaves the URL to the file object, which reports it.
class FileSource {
 public:
  explicit FileSource(const std::string& path);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ZemSDMBinary& File() { return *file_; }

 private:
  std::unique_ptr<std::stringstream> stream_;
  std::unique_ptr<ZemSDMBinary> file_;
};

// Restores every model of the binary model file at `path` (a path or an "http://" URL) as one step. `messages`
// receives what the read wrote to standard error, then every message raised. The set of restored models, or null.
SdaiSetClassOfSdaiModelH* RestoreModels(const std::string& path, std::vector<std::string>& messages);

// Options every command shares.
struct Options {
  // Print how long each step took on standard error.
  bool times = false;
};
Options& GlobalOptions();

// One step of a command: on a terminal, for inputs above a few megabytes, a progress line on standard error while
// it runs; with --times, its duration on standard error when it ends.
class Step {
 public:
  Step(std::string label, std::uint64_t inputBytes);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  std::string label_;
  bool progress_ = false;
  std::chrono::steady_clock::time_point start_;
};

// 1234567 -> "1,234,567".
std::string Grouped(std::uint64_t number);

}  // namespace Sdmbin
