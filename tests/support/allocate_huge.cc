// allocate_huge MODE
// Fails one allocation the way product code can meet it, through the
// run-time support every program of the product links, and prints
// "survived" if it comes back. MODE: "new" (operator new of a size no heap
// grants), "string" (a text longer than its type allows: the library's
// length error), "vector" (a container growing past any heap). The process
// is expected to end with E_OUTOFMEMORY (0x8007000E) before printing.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  // Half the address space: no heap of either bitness grants it. Kept
  // from the optimizer.
  volatile size_t huge = ~static_cast<size_t>(0) / 2;
  if (wcscmp(argv[1], L"new") == 0) {
    char* block = new char[huge];
    printf("got %p\n", static_cast<void*>(block));
  } else if (wcscmp(argv[1], L"string") == 0) {
    std::wstring text;
    text.reserve(text.max_size() + 1);
  } else if (wcscmp(argv[1], L"vector") == 0) {
    std::vector<unsigned char> bytes;
    bytes.resize(huge);
  } else {
    return 2;
  }
  printf("survived\n");
  return 0;
}
