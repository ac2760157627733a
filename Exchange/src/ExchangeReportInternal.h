#pragma once
// Recording diagnostics: an error goes into the report and is raised through the runtime (id 24, bad data).

#include "ZemExchangeReport.h"

namespace ZemExchangeDetail {

inline constexpr const char* kExpressModule = "Exchange/ExpressReader";
inline constexpr const char* kReaderModule = "Exchange/ExchangeReader";
inline constexpr const char* kWriterModule = "Exchange/ExchangeWriter";

void AddError(ZemExchangeReport& report, const char* module, int sourceLine, ZemExchangeDiagnostic diagnostic);

}  // namespace ZemExchangeDetail
