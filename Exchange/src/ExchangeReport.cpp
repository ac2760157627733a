// Diagnostics: their text form, and the one place where an error is recorded and raised.

#include "ExchangeReportInternal.h"

#include <string>

#include "ZemSdaiError.h"

// Builds the one-line text of a diagnostic, such as "a.stp:12:5: #30: message", leaving out a
// line, column or instance that is not positive; AddError traces that text and ErrorText joins the
// stored ones.
std::string ZemExchangeDiagnostic::Text() const {
  std::string text = file;
  if (line > 0) {
    text += ':';
    text += std::to_string(line);
    if (column > 0) {
      text += ':';
      text += std::to_string(column);
    }
  }
  text += ": ";
  if (instance > 0) {
    text += '#';
    text += std::to_string(instance);
    text += ": ";
  }
  text += message;
  return text;
}

std::string ZemExchangeReport::ErrorText() const {
  std::string text;
  for (const ZemExchangeDiagnostic& error : errors) {
    text += error.Text();
    text += '\n';
  }
  return text;
}

namespace ZemExchangeDetail {

void AddError(ZemExchangeReport& report, const char* module, int sourceLine, ZemExchangeDiagnostic diagnostic) {
  // The text is taken before the diagnostic is moved into the report, since a moved-from
  // diagnostic no longer has dependable strings.
  ZemSdaiTraceRaise(module, sourceLine, sdaiSY_ERR, diagnostic.Text());
  report.errors.push_back(std::move(diagnostic));
}

}  // namespace ZemExchangeDetail
