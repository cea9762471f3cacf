// hold_open PATH [share-read]
//
// Opens PATH for reading with no sharing at all, so that every other open
// fails with a sharing violation (with "share-read": sharing reading only,
// so that only opens for more than reading fail), prints "held" and keeps
// the file open until its standard input ends. A test driving it from Linux closes the pipe to
// release the file (or the test's end does, if it dies first).
// Exit status: 0; 1 when PATH could not be opened ("cannot open: error N").

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool share_read = argc == 3 && wcscmp(argv[2], L"share-read") == 0;
  if (argc != 2 && !share_read) {
    fprintf(stderr, "usage: hold_open PATH [share-read]\n");
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, share_read ? FILE_SHARE_READ : 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    printf("cannot open: error %lu\n", GetLastError());
    fflush(stdout);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char buffer[256];
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
  }
  CloseHandle(file);
  return 0;
}
