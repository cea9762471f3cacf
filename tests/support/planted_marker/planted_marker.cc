// A library to plant beside a program under the names of the libraries it
// might load (iphlpapi.dll, psapi.dll, ...). Whenever a process loads it, it
// leaves "<its own path>.loaded" behind, holding the path of that process's
// executable, so that a test sees that the planted file ran and where from.
// It exports nothing: it is never meant to be used, only to be noticed.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH + 8] = {};
  const DWORD length = GetModuleFileNameW(instance, marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  lstrcatW(marker, L".loaded");
  HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  wchar_t program[MAX_PATH + 2] = {};
  const DWORD program_length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  program[program_length] = L'\n';
  DWORD written = 0;
  WriteFile(file, program, (program_length + 1) * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return TRUE;
}
