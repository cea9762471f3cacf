#include "tests/exestub/error_info_fixture.h"

#include <shlobj.h>

#include "common/file.h"
#include "common/shell_folder.h"
#include "tests/testlib/test_util.h"

std::vector<uint8_t> Bytes(const char* text, size_t size) {
  return std::vector<uint8_t>(text, text + size);
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void ErrorInfoTest::SetUp() {
  ASSERT_EQ(S_OK, GetFolderPath(CSIDL_COMMON_APPDATA, true, &appdata_));
  folder_ = appdata_ + L"\\Ostrel Updater";
  file_ = folder_ + L"\\error_info";
  RemoveSharedFolder();
  ASSERT_FALSE(FileExists(folder_));
}

void ErrorInfoTest::TearDown() { RemoveSharedFolder(); }

void ErrorInfoTest::RemoveSharedFolder() {
  // A link put there by a test goes by itself, never through what it names.
  if (IsReparsePoint(file_)) DeleteFileW(file_.c_str());
  if (IsReparsePoint(folder_)) RemoveDirectoryW(folder_.c_str());
  RemoveTree(folder_);
}

void ErrorInfoTest::MakeFolderWithFile(const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(file_, bytes));
}
