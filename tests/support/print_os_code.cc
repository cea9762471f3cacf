// Prints what this process learns about the Windows version, one
// "key=value" line each, for the host-facts tests (which run copies of this
// program under Wine's per-program version overrides):
//   os, os_again   GetOsCode() on a first and a second call
//   vista          IsVistaOrLater() as 0 or 1
//   major, minor, platform   GetVersionExW's own answer
#include <windows.h>

#include <cstdio>

#include "common/host_facts.h"

int wmain() {
  const int first = GetOsCode();
  const int second = GetOsCode();
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  const BOOL got = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
  printf("os=%d\nos_again=%d\nvista=%d\n", first, second, IsVistaOrLater() ? 1 : 0);
  printf("got=%d\nmajor=%lu\nminor=%lu\nplatform=%lu\n", got ? 1 : 0, info.dwMajorVersion,
         info.dwMinorVersion, info.dwPlatformId);
  fflush(stdout);
  return 0;
}
