// The runtime lock: one recursive mutex for the process.

#include "ZemSdaiThreads.h"

#include <mutex>

namespace {

std::recursive_mutex& RuntimeMutex() {
  // Never destroyed: a model or repository released during static destruction may still take it.
  static std::recursive_mutex* const mutex = new std::recursive_mutex();
  return *mutex;
}

}  // namespace

ZemSdaiRuntimeLock::ZemSdaiRuntimeLock() { RuntimeMutex().lock(); }

ZemSdaiRuntimeLock::~ZemSdaiRuntimeLock() { RuntimeMutex().unlock(); }
