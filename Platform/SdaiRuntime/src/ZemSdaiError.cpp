/*
 * Keeps the raised errors of each thread in a list of that thread's own and passes each new one to
 * a single handler shared by the process.
 */
#include "ZemSdaiError.h"

#include <atomic>

namespace {

thread_local std::vector<ZemSdaiRaise> raiseLog;
std::atomic<ZemSdaiRaiseHandler> raiseHandler{nullptr};

}  // namespace

void ZemSdaiTraceRaise(const char* module, int line, int id, const std::string& message) {
  raiseLog.push_back(ZemSdaiRaise{module ? module : "", line, id, message});
  // Runs on the raising thread, after the entry is logged.
  if (ZemSdaiRaiseHandler handler = raiseHandler.load(std::memory_order_acquire)) handler(raiseLog.back());
}

const std::vector<ZemSdaiRaise>& ZemSdaiRaiseLog() { return raiseLog; }

void ZemSdaiClearRaiseLog() { raiseLog.clear(); }

ZemSdaiRaiseHandler ZemSdaiSetRaiseHandler(ZemSdaiRaiseHandler handler) {
  return raiseHandler.exchange(handler, std::memory_order_acq_rel);
}
