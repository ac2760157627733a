#pragma once
// What a reader or writer of the exchange library tells its caller: the errors that stopped it and the warnings
// about input it accepted although it breaks a rule. The library prints nothing; every error is also raised through
// the runtime's error call (id 24, bad data), warnings are only collected here.

#include <string>
#include <vector>

#include "ZemSdaiExchangeExport.h"

struct ZemExchangeDiagnostic {
  // The file the text came from, as the caller named it.
  std::string file;
  // 1-based; 0 when the message concerns the whole text.
  int line = 0;
  // 1-based; EXPRESS texts only (0 for exchange files, whose messages name the instance instead).
  int column = 0;
  // The N of the exchange file's instance #N the message concerns; 0 for none.
  unsigned instance = 0;
  std::string message;

  // "file:line:column: message" for EXPRESS texts, "file:line: #N: message" for exchange files; parts that are 0
  // are left out.
  ZEM_EXCHANGE_EXPORT std::string Text() const;
};

struct ZemExchangeReport {
  std::vector<ZemExchangeDiagnostic> errors;
  std::vector<ZemExchangeDiagnostic> warnings;

  bool Ok() const { return errors.empty(); }
  // Every error's Text(), one a line.
  ZEM_EXCHANGE_EXPORT std::string ErrorText() const;
};
