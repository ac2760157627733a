#pragma once
// The exchange library: EXPRESS schemas in, exchange files in and out.

#include "ZemExchangeFile.h"
#include "ZemExchangeReport.h"
#include "ZemExpressReader.h"
