/*
 * Tests the file helpers and the shell-folder lookup against real files in a temporary folder.
 * ReadWholeFile appends to the vector, enforces an inclusive size limit, and returns Win32 errors
 * as HRESULTs. A File opens read-only, ReadFromStart always reads from offset 0, and Close may be
 * called twice. FileExists is also true for folders, and GetLastWriteTime works on folders.
 * GetFolderPath and GetShellFolderPath must give the same existing path.
 */
#include "common/file.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include "common/result_codes.h"
#include "common/shell_folder.h"
#include "tests/testlib/test_util.h"

TEST(ReadWholeFileTest, EmptyMissingAndContent) {
  ScopedTempDir dir;
  const std::wstring empty = dir.Child(L"empty");
  ASSERT_TRUE(WriteFileText(empty, ""));
  std::vector<uint8_t> bytes;
  EXPECT_EQ(S_OK, ReadWholeFile(empty, &bytes));
  EXPECT_TRUE(bytes.empty());

  // 0x80070002 is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), ReadWholeFile(dir.Child(L"missing"), &bytes));

  const std::wstring seven = dir.Child(L"seven");
  ASSERT_TRUE(WriteFileText(seven, "abcdefg"));
  // A preset byte shows that the read appends to the vector rather than replacing its contents.
  bytes = {'x'};
  EXPECT_EQ(S_OK, ReadWholeFile(seven, &bytes));  // appends
  EXPECT_EQ(std::string("xabcdefg"), std::string(bytes.begin(), bytes.end()));
}

TEST(ReadWholeFileTest, RefusesAFileAboveTheLimit) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"big");
  ASSERT_TRUE(WriteFileText(path, std::string(100, 'z')));
  std::vector<uint8_t> bytes;
  // A limit of 99 for a 100-byte file is refused and leaves the vector empty; a limit of exactly
  // 100 is accepted, so the limit is inclusive.
  EXPECT_EQ(E_FILE_TOO_LARGE, ReadWholeFile(path, &bytes, 99));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(S_OK, ReadWholeFile(path, &bytes, 100));
  EXPECT_EQ(100u, bytes.size());
}

TEST(ReadWholeFileTest, SharingViolationIsReported) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"locked");
  ASSERT_TRUE(WriteFileText(path, "data"));
  // Share mode 0 denies every other open while h is held.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  std::vector<uint8_t> bytes;
  // 0x80070020 is HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION).
  EXPECT_EQ(static_cast<HRESULT>(0x80070020), ReadWholeFile(path, &bytes));
  CloseHandle(h);
}

TEST(FileTest, OpenReadSeekClose) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"f");
  ASSERT_TRUE(WriteFileText(path, "0123456789"));
  File file;
  // A File that is not open reports false; Open with only a path gives read-only access.
  EXPECT_FALSE(file.read_only());
  ASSERT_EQ(S_OK, file.Open(path));
  EXPECT_TRUE(file.read_only());
  EXPECT_EQ(path, file.name());
  uint32_t size = 0;
  ASSERT_EQ(S_OK, file.GetSize(&size));
  EXPECT_EQ(10u, size);
  char buf[16] = {};
  uint32_t read = 0;
  ASSERT_EQ(S_OK, file.ReadFromStart(4, buf, &read));
  EXPECT_EQ(4u, read);
  EXPECT_EQ(std::string("0123"), std::string(buf, 4));
  // Asking for 100 bytes returns all 10, starting again at offset 0 rather than at 4.
  ASSERT_EQ(S_OK, file.ReadFromStart(100, buf, &read));
  EXPECT_EQ(10u, read);
  EXPECT_EQ(S_OK, file.Close());
  // Closing an already-closed File still succeeds.
  EXPECT_EQ(S_OK, file.Close());
  File missing;
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), missing.Open(dir.Child(L"nope")));
}

TEST(FileQueriesTest, ExistsDirectoryAndWriteTime) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"f");
  ASSERT_TRUE(WriteFileText(path, "x"));
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.Child(L"nope")));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_FALSE(IsDirectory(path));

  const FILETIME set = {0x12345678, 0x01D00000};
  // FILE_WRITE_ATTRIBUTES is enough access for SetFileTime.
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &set));
  CloseHandle(h);
  FILETIME got = {};
  ASSERT_EQ(S_OK, GetLastWriteTime(path, &got));
  // The low parts are compared only after truncating each to a multiple of 10.
  EXPECT_EQ(set.dwLowDateTime / 10 * 10, got.dwLowDateTime / 10 * 10);
  EXPECT_EQ(set.dwHighDateTime, got.dwHighDateTime);
  EXPECT_EQ(S_OK, GetLastWriteTime(dir.path(), &got));  // folders need backup semantics
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), GetLastWriteTime(dir.Child(L"nope"), &got));
}

TEST(ShellFolderTest, KnownFoldersExist) {
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_APPDATA, CSIDL_COMMON_APPDATA}) {
    std::wstring path;
    ASSERT_EQ(S_OK, GetFolderPath(csidl, true, &path)) << csidl;
    EXPECT_TRUE(IsDirectory(path)) << csidl;
    std::wstring again;
    EXPECT_EQ(S_OK, GetShellFolderPath(csidl, &again));
    // Both lookups must give the same path for each folder.
    EXPECT_EQ(path, again);
  }
}
