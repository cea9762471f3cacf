#include "common/export_lookup.h"

#include <cwchar>

const wchar_t kKernel32Name[] = L"kernel32.dll";

namespace {

// The file names of SystemLibrary, in its order.
constexpr const wchar_t* kSystemLibraryNames[] = {
    L"psapi.dll", L"wtsapi32.dll", L"iphlpapi.dll", L"dhcpcsvc.dll", L"crypt32.dll", L"secur32.dll",
};
static_assert(sizeof(kSystemLibraryNames) / sizeof(kSystemLibraryNames[0]) == kSystemLibraryCount,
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

HMODULE GetSystemLibrary(SystemLibrary library) {
  HMODULE module = static_cast<HMODULE>(g_system_libraries[library]);
  if (module == nullptr) {
    module = LoadSystemLibrary(kSystemLibraryNames[library]);
    if (module == nullptr) return nullptr;
    // Two threads may load it at once: both get the same module, and the
    // second load only raises a count that is never lowered.
    InterlockedExchangePointer(&g_system_libraries[library], module);
  }
  return module;
}

FARPROC LookUpSystemExport(SystemLibrary library, const char* name) {
  const HMODULE module = GetSystemLibrary(library);
  return module ? GetProcAddress(module, name) : nullptr;
}

void NarrowLibrarySearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryWFunction = BOOL(WINAPI*)(LPCWSTR);
  constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;
  const auto set_default_dll_directories = LookUpLoadedExport<SetDefaultDllDirectoriesFunction>(
      kKernel32Name, "SetDefaultDllDirectories");
  if (set_default_dll_directories != nullptr &&
      set_default_dll_directories(kLoadLibrarySearchSystem32)) {
    return;
  }
  const auto set_dll_directory =
      LookUpLoadedExport<SetDllDirectoryWFunction>(kKernel32Name, "SetDllDirectoryW");
  if (set_dll_directory != nullptr) set_dll_directory(L"");
}
