#pragma once
// Exchange text read in tests: the model read, its problems reported as failures of the test.

#include <gtest/gtest.h>

#include <string>

#include "ZemSdaiExchange.h"

// The model that `text` reads into `repository` under `name`; a failure to read or a warning fails the test.
inline SdaiModel* ZemTestReadExchange(const std::string& text, const char* name, SdaiVolatileModelRepo& repository) {
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeText(text, name, repository, name, read);
  EXPECT_NE(model, nullptr) << read.report.ErrorText();
  EXPECT_TRUE(read.report.warnings.empty()) << read.report.warnings.front().Text();
  return model;
}
