/*
 * Tests the export and system-library helpers and the last-error helpers. LookUpLoadedExport only
 * finds functions in modules that are already loaded, and LookUpExport gives null for a null
 * module. LoadSystemLibrary loads a bare file name from the system folder and refuses any other
 * name with ERROR_BAD_PATHNAME. LookUpSystemExport returns the same address on repeated calls and
 * sets ERROR_PROC_NOT_FOUND for an unknown name. LastErrorOr and HResultFromLastError replace a
 * last error of 0 with a failure code.
 */
#include "common/export_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error_util.h"
#include "common/scoped_handle.h"

namespace {

using GetTickCountFunction = DWORD(WINAPI*)();

TEST(ExportLookupTest, FindsAnExportOfALoadedLibrary) {
  const auto get_tick_count =
      LookUpLoadedExport<GetTickCountFunction>(L"kernel32.dll", "GetTickCount");
  // Stops the test before the address comparison, which would be meaningless against null.
  ASSERT_NE(get_tick_count, nullptr);
  // The very function the import table binds.
  EXPECT_EQ(reinterpret_cast<void*>(get_tick_count), reinterpret_cast<void*>(&GetTickCount));
}

TEST(ExportLookupTest, MissingExportOrModuleGivesNull) {
  EXPECT_EQ(LookUpLoadedExport<GetTickCountFunction>(L"kernel32.dll", "NoSuchExportAnywhere"),
            nullptr);
  // Never loads what is not loaded already.
  EXPECT_EQ(LookUpLoadedExport<GetTickCountFunction>(L"no_such_library.dll", "GetTickCount"),
            nullptr);
  EXPECT_EQ(LookUpExport(nullptr, "GetTickCount"), nullptr);
}

TEST(ExportLookupTest, LoadsASystemLibraryFromTheSystemFolder) {
  ScopedModule module(LoadSystemLibrary(L"winhttp.dll"));
  ASSERT_TRUE(module.IsValid()) << GetLastError();
  // The module's path must equal the system folder plus "\winhttp.dll", compared without regard to
  // case.
  wchar_t loaded_from[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(module.Get(), loaded_from, MAX_PATH), 0u);
  wchar_t expected[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(expected, MAX_PATH);
  ASSERT_GT(length, 0u);
  lstrcatW(expected, L"\\winhttp.dll");
  EXPECT_EQ(lstrcmpiW(loaded_from, expected), 0) << "loaded from " << loaded_from;
  EXPECT_NE(LookUpExport(module.Get(), "WinHttpOpen"), nullptr);
}

TEST(ExportLookupTest, RefusesAnythingButABareNameThatFits) {
  // A name of MAX_PATH characters, an empty name, relative paths with either separator, and a
  // drive-relative name must each be refused.
  const std::wstring long_name(MAX_PATH, L'a');
  const wchar_t* const names[] = {long_name.c_str(), L"", L"..\\system32\\winhttp.dll",
                                  L"../winhttp.dll", L"C:winhttp.dll"};
  for (const wchar_t* name : names) {
    // Clearing the code first means a stale ERROR_BAD_PATHNAME from an earlier call cannot make
    // the check pass.
    SetLastError(0);
    EXPECT_EQ(LoadSystemLibrary(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << name;
  }
}

// The module that holds |address|, and the path it was loaded from.
std::wstring ModulePathOf(FARPROC address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS treats the pointer as an address inside the module. UNCHANGED_REFCOUNT adds no
  // reference, so nothing has to be freed. On failure the empty path matches neither folder.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module)) {
    return std::wstring();
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

TEST(ExportLookupTest, SystemExportsComeFromTheSystemFolder) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(folder, MAX_PATH), 0u);
  const std::wstring system = folder;
  std::wstring wow64;
  BOOL is_wow64 = FALSE;
  // For a native process wow64 stays empty, and is_in rejects an empty folder, so only the system
  // folder can match.
  if (IsWow64Process(GetCurrentProcess(), &is_wow64) && is_wow64 &&
      GetSystemWow64DirectoryW(folder, MAX_PATH) > 0) {
    wow64 = folder;
  }
  struct Case {
    SystemLibrary library;
    const wchar_t* file_name;
    const char* name;
  };
  const Case cases[] = {
      {kPsapiLibrary, L"psapi.dll", "EnumProcesses"},
      {kWtsapiLibrary, L"wtsapi32.dll", "WTSQuerySessionInformationW"},
      {kIphlpapiLibrary, L"iphlpapi.dll", "GetIfTable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FARPROC first = LookUpSystemExport(c.library, c.name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, LookUpSystemExport(c.library, c.name));  // loaded once, kept
    // A 32-bit process on 64-bit Windows asks for the system folder and is
    // given the 32-bit one, under whose name the module may be listed.
    const std::wstring path = ModulePathOf(first);
    const auto is_in = [&](const std::wstring& folder_path) {
      const std::wstring expected = folder_path + L"\\" + c.file_name;
      return !folder_path.empty() && lstrcmpiW(path.c_str(), expected.c_str()) == 0;
    };
    EXPECT_TRUE(is_in(system) || is_in(wow64)) << path;
    // Cleared so that the check below sees the code set by this lookup.
    SetLastError(0);
    EXPECT_EQ(LookUpSystemExport(c.library, "NoSuchExportAnywhere"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
}

TEST(LastErrorTest, NeverZero) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastErrorOr(ERROR_GEN_FAILURE), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // 0x80070005 is HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
  EXPECT_EQ(HResultFromLastError(), static_cast<HRESULT>(0x80070005));
  SetLastError(0);
  EXPECT_EQ(LastErrorOr(ERROR_GEN_FAILURE), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // With a last error of 0 the result is E_FAIL (0x80004005), never a success code.
  EXPECT_EQ(HResultFromLastError(), static_cast<HRESULT>(0x80004005));
}

}  // namespace
