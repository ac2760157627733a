#pragma once
// Error raising of the SDAI runtime. Every raise is recorded in a log of the raising thread, which programs and
// tests read and clear; a program may also install a handler that sees each raise as it happens. A raise returns to
// its caller.

#include <string>
#include <vector>

// The numeric SDAI error identifiers in use.
enum SdaiErrorId : int {
  sdaiMO_NEXS = 12,  // model does not exist
  sdaiVA_NSET = 21,  // value that cannot be held
  sdaiSY_ERR = 24,   // corrupted, unreadable or incompatible data
  sdaiFN_NAVL = 27,  // refused, or value type not handled
  sdaiAI_NEXS = 36,  // array too small
  sdaiSY_ERR_OTHER = 38,  // every other failure
};

struct ZemSdaiRaise {
  std::string module;
  int line = 0;
  int id = 0;
  std::string message;
};

// Records one failure and returns.
void ZemSdaiTraceRaise(const char* module, int line, int id, const std::string& message);

// The raises recorded on this thread since the last clear, oldest first.
const std::vector<ZemSdaiRaise>& ZemSdaiRaiseLog();
void ZemSdaiClearRaiseLog();

// A handler called for every raise on any thread, after it is recorded; null removes it. Returns the previous one.
using ZemSdaiRaiseHandler = void (*)(const ZemSdaiRaise& raise);
ZemSdaiRaiseHandler ZemSdaiSetRaiseHandler(ZemSdaiRaiseHandler handler);
