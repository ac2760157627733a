#pragma once
// Runs a step with the process's file size limit lowered, so that a write stops midway as on a full disk. SIGXFSZ is
// ignored meanwhile: the write that passes the limit fails with EFBIG ("File too large") instead of ending the
// process. Limit and signal disposition are restored after the step.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

template <typename Step>
void ZemWithFileSizeLimit(rlim_t bytes, Step&& step) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit restore = limit;
  limit.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  step();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &restore), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &before, nullptr), 0);
}
