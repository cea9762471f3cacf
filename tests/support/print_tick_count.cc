// Prints the tick count (GetTickCount) in decimal: the clock the stub once
// named its work folder after, for the test that takes those names first.
#include <windows.h>

#include <cstdio>

int wmain() {
  printf("%lu\n", static_cast<unsigned long>(GetTickCount()));
  return 0;
}
