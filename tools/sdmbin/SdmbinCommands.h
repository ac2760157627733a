#pragma once
// The commands of sdmbin. Each returns the process's exit code: 0 done, 1 failed work (one line on standard error
// says why), 2 a request that cannot be carried out as asked.

#include <string>
#include <vector>

#include "SdmbinSupport.h"

namespace Sdmbin {

struct ConvertRequest {
  // Every path but the last is an input; the last is the output.
  std::vector<std::string> paths;
  SchemaSearch search;
  bool noSchema = false;
  bool textSchema = false;
  // The base format only: no typed select values and no integrity trailer, which the tool writes otherwise.
  bool baseFormat = false;
  // The zstd level of the whole file; 0 writes it uncompressed.
  int compressionLevel = 0;
  // The model to write when a binary model file holding several is converted to exchange text.
  std::string model;
  // Refuse an exchange file with a value that does not fit its attribute or a value for a derived attribute,
  // which are otherwise read with a warning.
  bool strict = false;
};
int Convert(const ConvertRequest& request);

struct FileRequest {
  std::string path;
  bool json = false;
  // Where the schemas that the file does not carry are looked for (the commands that restore models).
  SchemaSearch search;
};
int List(const FileRequest& request);
int Schemas(const FileRequest& request);
int Verify(const FileRequest& request);
int Stats(const FileRequest& request);

struct DumpRequest {
  std::string path;
  SchemaSearch search;
  std::string model;
  // Empty: standard output.
  std::string output;
};
int Dump(const DumpRequest& request);

// The models of a binary model file written as exchange texts: the one named `model` (every model when empty)
// into `output`, or on standard output when it is empty. Shared by `dump` and by `convert` of a binary file.
int WriteModelsAsExchange(std::string_view command, const std::string& path, const SchemaSearch& search,
                          const std::string& model, const std::string& output, bool onlyOne);

}  // namespace Sdmbin
