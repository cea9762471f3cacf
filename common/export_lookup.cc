#include "common/export_lookup.h"

#include <cwchar>

const wchar_t kKernel32Name[] = L"kernel32.dll";

namespace {

// The names of SystemLibrary, in its order, each ended by a NUL.
constexpr wchar_t kSystemLibraryNames[] = L"psapi.dll\0wtsapi32.dll\0iphlpapi.dll\0";

constexpr int CountNames(const wchar_t* names, int length) {
  int count = 0;
  for (int i = 0; i < length; ++i) count += names[i] == L'\0';
  return count;
}
// One name per library, and the terminator of the text itself.
static_assert(CountNames(kSystemLibraryNames, sizeof(kSystemLibraryNames) / sizeof(wchar_t)) ==
                  kSystemLibraryCount + 1,
              "one name per SystemLibrary");

// The libraries loaded so far (zero-filled: none). Never released.
void* volatile g_system_libraries[kSystemLibraryCount];

}  // namespace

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

FARPROC LookUpSystemExport(SystemLibrary library, const char* name) {
  HMODULE module = static_cast<HMODULE>(g_system_libraries[library]);
  if (module == nullptr) {
    const wchar_t* file_name = kSystemLibraryNames;
    for (int i = 0; i < library; ++i) file_name += wcslen(file_name) + 1;
    module = LoadSystemLibrary(file_name);
    if (module == nullptr) return nullptr;
    // Two threads may load it at once: both get the same module, and the
    // second load only raises a count that is never lowered.
    InterlockedExchangePointer(&g_system_libraries[library], module);
  }
  return GetProcAddress(module, name);
}
