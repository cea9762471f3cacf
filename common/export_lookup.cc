#include "common/export_lookup.h"

#include <cwchar>

const wchar_t kKernel32Name[] = L"kernel32.dll";

FARPROC LookUpExport(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return GetProcAddress(module, name);
}

HMODULE LoadSystemLibrary(const wchar_t* file_name) {
  wchar_t path[MAX_PATH];
  const UINT folder_length = GetSystemDirectoryW(path, MAX_PATH);
  if (folder_length == 0) return nullptr;
  const int name_length = file_name ? static_cast<int>(wcslen(file_name)) : 0;
  // A bare file name only (no way out of the folder), and the folder, a
  // backslash, the name and the terminator must fit.
  bool bare = name_length > 0;
  for (int i = 0; i < name_length; ++i) {
    if (file_name[i] == L'\\' || file_name[i] == L'/' || file_name[i] == L':') bare = false;
  }
  if (!bare || folder_length >= MAX_PATH ||
      folder_length + 1 + static_cast<UINT>(name_length) >= MAX_PATH) {
    SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  path[folder_length] = L'\\';
  lstrcpyW(path + folder_length + 1, file_name);
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
