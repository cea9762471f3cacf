#include "stubs/exestub/launch.h"

DWORD RunAndWait(const std::wstring& file, const std::wstring& parameters,
                 const std::wstring& directory, DWORD time_limit_ms, DWORD* exit_code) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

bool DeleteDirectoryTree(const std::wstring& directory) { return false; }
