// The models of a binary model file written back as exchange text: dump, and convert of a binary model file.

#include <iostream>

#include "SdmbinCommands.h"
#include "ZemSDMBinary.h"
#include "ZemSdaiExchange.h"

#ifndef ZEM_SDMBIN_VERSION
#define ZEM_SDMBIN_VERSION "0"
#endif

namespace Sdmbin {

namespace {

std::string ModelLabel(const SdaiModel& model) { return std::string(model.Name().View()); }

// The exchange text of `model`, or false after reporting every value the text cannot hold.
bool ExchangeText(std::string_view command, const SdaiModel& model, std::string& text) {
  // The exchange header takes the model's own name, so each model in a joined output can still be
  // told apart by its header.
  ZemExchangeHeader header;
  header.name = ModelLabel(model);
  header.originatingSystem = "sdmbin " ZEM_SDMBIN_VERSION;
  ZemExchangeReport report;
  if (ZemWriteExchangeText(model, header, text, report)) return true;
  (void)TakeRaises();
  // Every refused value gets its own line before the closing count, so two bad values give three
  // lines on standard error.
  for (const ZemExchangeDiagnostic& error : report.errors) Fail(command, error.Text());
  Fail(command, "model " + ModelLabel(model) + ": " + std::to_string(report.errors.size()) +
                    (report.errors.size() == 1 ? " value" : " values") +
                    " cannot be written as exchange text (a select value whose defined type the binary file does not "
                    "carry is named above); nothing written");
  return false;
}

}  // namespace

// All chosen models are turned into one string before any output is opened. If the second of three
// models fails, the text of the first is dropped and an existing output file stays as it was.
int WriteModelsAsExchange(std::string_view command, const std::string& path, const SchemaSearch& search,
                          const std::string& model, const std::string& output, bool onlyOne) {
  // Schemas must be in place before RestoreModels runs, so the file is walked once for its records
  // and then read again for its models.
  if (!LoadMissingSchemas(command, path, WalkForRestoring(path), search)) return kFailed;
  std::vector<std::string> messages;
  ReadModels read(RestoreModels(path, messages));
  const std::string raised = Joined(messages);
  if (read.Empty()) return Fail(command, "cannot read " + path + (raised.empty() ? "" : ": " + raised));
  // One message is enough to refuse the whole file, even when other models were restored, so a
  // partial result is not passed off as complete.
  if (!raised.empty()) return Fail(command, "some models of " + path + " cannot be read: " + raised);
  std::vector<SdaiModel*> chosen;
  for (SdaiModel* candidate : read.Models()) {
    // An empty name chooses every model; otherwise the match is exact, including case.
    if (model.empty() || ModelLabel(*candidate) == model) chosen.push_back(candidate);
  }
  if (chosen.empty()) return Fail(command, path + " holds no model named " + model);
  if (onlyOne && chosen.size() > 1) {
    return Fail(command, path + " holds " + std::to_string(chosen.size()) +
                             " models; name the one to convert with --model NAME (sdmbin ls lists them)");
  }
  std::string text;
  {
    // A size of 0 keeps the progress line off when the text goes to standard output. The inner
    // scope ends the step, and so its timing, before anything is written.
    Step step("writing exchange text", output.empty() ? 0 : FileSize(path));
    for (SdaiModel* each : chosen) {
      std::string one;
      if (!ExchangeText(command, *each, one)) return kFailed;
      text += one;
    }
  }
  if (output.empty()) {
    std::cout << text << std::flush;
    // The flush above makes a failed write, such as a full disk behind a redirect, show in the
    // stream state tested here.
    return std::cout ? kOk : Fail(command, "cannot write the standard output");
  }
  std::string problem;
  if (!WriteWholeFile(output, text, problem)) return Fail(command, problem);
  return kOk;
}

int Dump(const DumpRequest& request) {
  // With false for onlyOne, a file of several models is dumped as their texts one after another.
  return WriteModelsAsExchange("dump", request.path, request.search, request.model, request.output, false);
}

}  // namespace Sdmbin
