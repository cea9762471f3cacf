/* Imports a library that is not a known system library (iphlpapi.dll): the
   import check must refuse it, although XP exports the function. */
#include <windows.h>
#include <iphlpapi.h>

int main(void) {
  ULONG size = 0;
  return (int)GetIfTable(NULL, &size, FALSE);
}
