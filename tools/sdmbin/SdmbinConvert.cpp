// sdmbin convert: exchange files into one binary model file (one model each, named after its file), or a binary
// model file back into an exchange file. The direction is told from the first bytes of the inputs.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>

#include "SdmbinCommands.h"
#include "ZemSDMBinary.h"
#include "ZemSdaiExchange.h"

namespace Sdmbin {

namespace {

constexpr std::string_view kCommand = "convert";
// The repository that the models of converted exchange files belong to (a binary model file records it).
constexpr const char* kRepositoryName = "sdmbin";

bool ReadWholeFile(const std::string& path, std::string& text, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot open " + path;
    return false;
  }
  try {
    // The size taken first: a file that memory cannot hold is refused before any of it is read.
    text.reserve(static_cast<std::size_t>(FileSize(path)));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // A file buffer read directly (not through its stream) throws when reading fails.
    problem = "cannot read " + path;
    return false;
  } catch (const std::exception&) {
    // std::bad_alloc or std::length_error
    problem = "cannot read " + path + ": it is too large to hold in memory";
    return false;
  }
  if (in.bad()) {
    problem = "cannot read " + path;
    return false;
  }
  return true;
}

// The models made by this conversion, deleted from their repository when it ends.
class MadeModels {
 public:
  explicit MadeModels(SdaiVolatileModelRepo& repository) : repository_(repository) {}
  ~MadeModels() {
    for (SdaiModel* model : models_) repository_.DeleteModel(model);
  }
  MadeModels(const MadeModels&) = delete;
  MadeModels& operator=(const MadeModels&) = delete;
  void Keep(SdaiModel* model) { models_.push_back(model); }
  const std::vector<SdaiModel*>& Models() const { return models_; }

 private:
  SdaiVolatileModelRepo& repository_;
  std::vector<SdaiModel*> models_;
};

// Sets SAVEV1 for the writing of text-form schema records, and puts it back as it was.
class TextSchemaForm {
 public:
  explicit TextSchemaForm(bool wanted) : wanted_(wanted) {
    if (!wanted_) return;
    if (const char* value = std::getenv("SAVEV1")) previous_ = value;
    setenv("SAVEV1", "1", 1);
  }
  ~TextSchemaForm() {
    if (!wanted_) return;
    if (previous_.has_value()) {
      setenv("SAVEV1", previous_->c_str(), 1);
    } else {
      unsetenv("SAVEV1");
    }
  }
  TextSchemaForm(const TextSchemaForm&) = delete;
  TextSchemaForm& operator=(const TextSchemaForm&) = delete;

 private:
  bool wanted_;
  std::optional<std::string> previous_;
};

int ExchangeToBinary(const ConvertRequest& request, const std::vector<std::string>& inputs, const std::string& output) {
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo(kRepositoryName);
  MadeModels made(*repository);
  std::uint64_t totalBytes = 0;
  for (const std::string& input : inputs) {
    const std::string modelName = std::filesystem::path(input).stem().string();
    const std::uint64_t size = FileSize(input);
    totalBytes += size;
    std::string text;
    std::string problem;
    SdaiModel* model = nullptr;
    ZemExchangeReadResult result;
    if (!ReadWholeFile(input, text, problem)) return Fail(kCommand, problem);
    const std::string schemaName = FileSchemaName(text);
    if (schemaName.empty()) return Fail(kCommand, input + ": the header names no schema (FILE_SCHEMA)");
    if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(schemaName) == nullptr) {
      Step step("reading the schema " + schemaName, 0);
      if (FindSchema(schemaName, request.search, problem) == nullptr) return Fail(kCommand, input + ": " + problem);
    }
    {
      Step step("reading " + input, size);
      model = ZemReadExchangeText(text, input, *repository, modelName, result, {.strict = request.strict});
    }
    (void)TakeRaises();
    if (model == nullptr) {
      return Fail(kCommand, result.report.errors.empty() ? input + ": cannot be read"
                                                         : result.report.errors.front().Text());
    }
    made.Keep(model);
    for (const ZemExchangeDiagnostic& warning : result.report.warnings) Warn(kCommand, warning.Text());
  }

  ZemSDMBinary file(output.c_str());
  // Typed select values keep the defined type of a plain select value, so converting back gives the same model; the
  // trailer lets a reader tell a damaged file from a good one. Readers of the base format read neither.
  file.TypedSelectValues(!request.baseFormat);
  file.IntegrityTrailer(!request.baseFormat);
  file.Compression(request.compressionLevel);
  for (SdaiModel* model : made.Models()) {
    SdaiModel* added = model;
    (void)file.Add(added);
  }
  int written = 0;
  std::vector<std::string> schemaMessages;
  {
    Step step("rolling and writing " + output, totalBytes);
    const TextSchemaForm form(request.textSchema);
    const StandardErrorCapture capture;
    written = request.noSchema ? file.Write() : file.WriteWithSchema();
    schemaMessages = capture.Lines();
  }
  // The dictionary form cannot hold every schema; the file object then writes the text form, which can.
  for (const std::string& message : schemaMessages) Warn(kCommand, message + " (the schema is written in the text form)");
  const std::string raised = TakeRaises();
  if (written != 0) {
    // The file object replaces the output only with a complete file: nothing is left at OUT.
    return Fail(kCommand, "cannot write " + output + (raised.empty() ? "" : ": " + raised));
  }
  return kOk;
}

}  // namespace

int Convert(const ConvertRequest& request) {
  if (request.paths.size() < 2) {
    std::cerr << "sdmbin: convert: give at least one input and the output (sdmbin convert --help)" << std::endl;
    return kUsage;
  }
  const std::vector<std::string> inputs(request.paths.begin(), request.paths.end() - 1);
  const std::string& output = request.paths.back();
  std::vector<FileKind> kinds;
  for (const std::string& input : inputs) {
    FileKind kind = FileKind::Unknown;
    std::string problem;
    // A URL is read as a binary model file (the file object fetches it); exchange files are read from paths.
    if (IsUrl(input)) {
      kinds.push_back(FileKind::Binary);
      continue;
    }
    if (!SniffFile(input, kind, problem)) return Fail(kCommand, problem);
    if (kind == FileKind::Unknown) {
      return Fail(kCommand, input + " is neither an exchange file (ISO-10303-21) nor a binary model file");
    }
    kinds.push_back(kind);
  }
  const bool allExchange = std::all_of(kinds.begin(), kinds.end(), [](FileKind kind) { return kind == FileKind::Exchange; });
  if (allExchange) {
    std::set<std::string> names;
    for (const std::string& input : inputs) {
      if (!names.insert(std::filesystem::path(input).stem().string()).second) {
        std::cerr << "sdmbin: convert: two inputs would give the model name "
                  << std::filesystem::path(input).stem().string() << "; rename one of them" << std::endl;
        return kUsage;
      }
    }
    return ExchangeToBinary(request, inputs, output);
  }
  if (inputs.size() != 1) {
    std::cerr << "sdmbin: convert: only exchange files convert several into one; give one binary model file"
              << std::endl;
    return kUsage;
  }
  return WriteModelsAsExchange(kCommand, inputs.front(), request.search, request.model, output, true);
}

}  // namespace Sdmbin
