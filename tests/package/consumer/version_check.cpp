// Fails when the installed version header and the installed library disagree.
#include <cstdio>
#include <cstring>

#include "ZemSDMBinaryFormVersion.h"

int main() {
  std::printf("ZemSDMBinaryForm %s (compiled against %s)\n", ZemSDMBinaryFormVersion(), ZEM_SDMBIN_VERSION_STRING);
  const bool same = ZemSDMBinaryFormVersionNumber() == ZEM_SDMBIN_VERSION &&
                    std::strcmp(ZemSDMBinaryFormVersion(), ZEM_SDMBIN_VERSION_STRING) == 0;
  return same ? 0 : 1;
}
