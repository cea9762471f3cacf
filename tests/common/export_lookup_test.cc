#include "common/export_lookup.h"

#include <gtest/gtest.h>

#include "common/error_util.h"
#include "common/scoped_handle.h"

namespace {

using GetTickCountFunction = DWORD(WINAPI*)();

TEST(ExportLookupTest, FindsAnExportOfALoadedLibrary) {
  const auto get_tick_count =
      LookUpLoadedExport<GetTickCountFunction>(L"kernel32.dll", "GetTickCount");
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
  const std::wstring long_name(MAX_PATH, L'a');
  const wchar_t* const names[] = {long_name.c_str(), L"", L"..\\system32\\winhttp.dll",
                                  L"../winhttp.dll", L"C:winhttp.dll"};
  for (const wchar_t* name : names) {
    SetLastError(0);
    EXPECT_EQ(LoadSystemLibrary(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << name;
  }
}

TEST(LastErrorTest, NeverZero) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastErrorOr(ERROR_GEN_FAILURE), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(HResultFromLastError(), static_cast<HRESULT>(0x80070005));
  SetLastError(0);
  EXPECT_EQ(LastErrorOr(ERROR_GEN_FAILURE), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(HResultFromLastError(), static_cast<HRESULT>(0x80004005));
}

}  // namespace
