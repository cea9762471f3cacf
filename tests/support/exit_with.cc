// exit_with CODE [SLEEP_MS [FILE]]
// A child program for the launch tests. Writes its process id in decimal to
// FILE (relative names land in the working directory it was started in),
// then sleeps SLEEP_MS milliseconds, then exits with CODE (a signed decimal,
// so negative exit codes can be produced).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 255;
  const long code = wcstol(argv[1], nullptr, 10);
  const unsigned long sleep_ms = argc > 2 ? wcstoul(argv[2], nullptr, 10) : 0;
  if (argc > 3) {
    HANDLE h = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 254;
    char text[16];
    const int n = snprintf(text, sizeof(text), "%lu", GetCurrentProcessId());
    DWORD written = 0;
    WriteFile(h, text, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(h);
  }
  if (sleep_ms) Sleep(sleep_ms);
  ExitProcess(static_cast<UINT>(code));
}
