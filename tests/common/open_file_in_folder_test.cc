/*
 * Tests OpenFileInFolder, which opens a file by name relative to a held directory handle. The
 * cases cover a file in the folder, a name in other letter case, a missing name, a subfolder that
 * is refused, and a conflict with an open writer. A file of the same name beside the held folder,
 * with other content, shows that the lookup stays inside the handle's directory.
 */
#include <gtest/gtest.h>

#include "common/file.h"
#include "common/scoped_handle.h"
#include "tests/testlib/test_util.h"

namespace {

ScopedHandle HoldFolder(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a directory. The handle asks only
  // for the rights to list and traverse it.
  return ScopedHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::string ReadAll(HANDLE file) {
  char buffer[64];
  DWORD read = 0;
  // One read of up to 64 bytes covers these short texts. A failed read gives a marker that no
  // expected content equals.
  if (!ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) return "<unreadable>";
  return std::string(buffer, read);
}

TEST(OpenFileInFolderTest, OpensByNameInTheHeldFolderOnly) {
  ScopedTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.Child(L"held").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(dir.Child(L"held\\sub").c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(dir.Child(L"held\\f"), "in the folder"));
  ASSERT_TRUE(WriteFileText(dir.Child(L"f"), "beside it"));
  ScopedHandle folder = HoldFolder(dir.Child(L"held"));
  ASSERT_TRUE(folder.IsValid());

  struct Case {
    const char* name;
    const wchar_t* file;
    HRESULT result;
    const char* content;
  } cases[] = {
      {"a file of the folder", L"f", S_OK, "in the folder"},
      {"letter case does not count", L"F", S_OK, "in the folder"},
      {"missing", L"none", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ""},
      {"a folder is refused", L"sub", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), ""},
  };
  for (const Case& c : cases) {
    ScopedHandle file;
    EXPECT_EQ(c.result, OpenFileInFolder(folder.Get(), c.file, FILE_READ_DATA, FILE_SHARE_READ,
                                         &file))
        << c.name;
    // A valid handle must come back exactly when the result is a success.
    EXPECT_EQ(SUCCEEDED(c.result), file.IsValid()) << c.name;
    if (file.IsValid()) EXPECT_EQ(c.content, ReadAll(file.Get())) << c.name;
  }
}

TEST(OpenFileInFolderTest, SharingIsEnforced) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteFileText(dir.Child(L"f"), "x"));
  ScopedHandle folder = HoldFolder(dir.path());
  ASSERT_TRUE(folder.IsValid());
  ScopedHandle writer(CreateFileW(dir.Child(L"f").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  ASSERT_TRUE(writer.IsValid());
  ScopedHandle file;
  // The open asks for read access but shares only read. The writer already holds write access, so
  // the open fails with a sharing violation and leaves no handle.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
            OpenFileInFolder(folder.Get(), L"f", FILE_READ_DATA, FILE_SHARE_READ, &file));
  EXPECT_FALSE(file.IsValid());
  writer.Reset();
  // With the writer closed, the same open succeeds even when it also asks for DELETE access.
  EXPECT_EQ(S_OK, OpenFileInFolder(folder.Get(), L"f", FILE_READ_DATA | DELETE, FILE_SHARE_READ,
                                   &file));
  EXPECT_EQ("x", ReadAll(file.Get()));
}

}  // namespace
