// TakeErrorInfoFile on folders of the test's own: reading, deleting,
// refusing, and a held folder whose name leads elsewhere later.
#include "stubs/exestub/error_info.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "common/shell_folder.h"
#include "tests/testlib/test_util.h"
#include "tests/exestub/error_info_fixture.h"

namespace {

TEST(TakeErrorInfoFileTest, ReadsAndDeletes) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"error_info");
  ASSERT_TRUE(WriteFileBytes(path, Bytes("a\0b\0c", 5)));
  std::wstring text = L"stale";
  EXPECT_EQ(S_OK, TakeErrorInfoFile(path, &text));
  EXPECT_EQ(L"ab", text);
  EXPECT_FALSE(FileExists(path));
}

TEST(TakeErrorInfoFileTest, RefusedFileIsNeitherReadNorDeleted) {
  ScopedTempDir dir;
  const std::wstring target = dir.Child(L"target");
  const std::wstring path = dir.Child(L"error_info");
  ASSERT_TRUE(WriteFileBytes(target, Bytes("abc", 3)));
  ASSERT_TRUE(CreateHardLinkW(path.c_str(), target.c_str(), nullptr));
  std::wstring text;
  EXPECT_EQ(E_ERROR_INFO_NOT_PLAIN_FILE, TakeErrorInfoFile(path, &text));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(Bytes("abc", 3), ReadFileBytes(target));
}

// The shared folder's name naming a plain file: refused by the folder check
// itself, before any name below it is looked up.
TEST(TakeErrorInfoFileTest, FolderThatIsAPlainFileIsRefused) {
  ScopedTempDir dir;
  const std::wstring not_a_folder = dir.Child(L"shared");
  ASSERT_TRUE(WriteFileBytes(not_a_folder, Bytes("abc", 3)));
  std::wstring text;
  EXPECT_EQ(E_ERROR_INFO_NOT_PLAIN_FILE, TakeErrorInfoFile(not_a_folder + L"\\error_info", &text));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Bytes("abc", 3), ReadFileBytes(not_a_folder));
}

TEST(TakeErrorInfoFileTest, MissingFileAndMissingFolder) {
  ScopedTempDir dir;
  std::wstring text;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            TakeErrorInfoFile(dir.Child(L"error_info"), &text));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            TakeErrorInfoFile(dir.Child(L"none\\error_info"), &text));
  EXPECT_EQ(E_INVALIDARG, TakeErrorInfoFile(L"error_info", &text));
  EXPECT_TRUE(text.empty());
}

// Once the folder is held, what happens to its name no longer matters: the
// file is opened relative to the held folder, by the reading open as well
// (a reader holds the file without sharing deletion). Here the folder's
// parent is renamed away (the held folder itself cannot be renamed: it is
// held without delete sharing) and another folder with another error_info
// is put in its place; the file read is the held folder's.
TEST(TakeErrorInfoFileTest, HeldFolderIsReadWhateverItsNameLeadsToLater) {
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "read-only open" : "open with DELETE");
    ScopedTempDir dir;
    const std::wstring folder = dir.Child(L"parent\\shared");
    const std::vector<uint8_t> planted = Bytes("p\0l\0a\0n\0t\0", 10);
    ASSERT_TRUE(CreateDirectoryW(dir.Child(L"parent").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\error_info", Bytes("h\0e\0l\0d\0", 8)));
    ScopedHandle held_file;
    if (reader) {
      held_file.Reset(CreateFileW((folder + L"\\error_info").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held_file.IsValid());
    }

    ScopedHandle held;
    ASSERT_EQ(S_OK, HoldErrorInfoFolder(folder, &held));
    ASSERT_FALSE(MoveFileW(folder.c_str(), dir.Child(L"other").c_str()));
    ASSERT_TRUE(MoveFileW(dir.Child(L"parent").c_str(), dir.Child(L"moved").c_str()));
    ASSERT_TRUE(CreateDirectoryW(dir.Child(L"parent").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\error_info", planted));

    std::wstring text;
    EXPECT_EQ(S_OK, TakeErrorInfoFromFolder(held.Get(), folder, L"error_info", &text));
    EXPECT_EQ(L"held", text);
    // The planted file is neither read nor deleted. (The file read is
    // deleted through its handle; Wine 8 deletes by the Unix name it
    // remembers and only when the inode there is still the file's, so after
    // the rename it deletes nothing, where Windows deletes the file read.)
    EXPECT_EQ(planted, ReadFileBytes(folder + L"\\error_info"));
    // The reading open leaves the file.
    if (reader) {
      EXPECT_TRUE(FileExists(dir.Child(L"moved\\shared\\error_info")));
    }
  }
}

// A folder name that no longer leads anywhere cannot be shown to be no link:
// refused, nothing read or deleted. (Under Wine 8 the held folder's handle
// already fails its check then, 0x80070006; on Windows the check by name
// refuses it.)
TEST(TakeErrorInfoFileTest, FolderNameThatVanishedIsRefused) {
  ScopedTempDir dir;
  const std::wstring folder = dir.Child(L"parent\\shared");
  ASSERT_TRUE(CreateDirectoryW(dir.Child(L"parent").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(folder + L"\\error_info", Bytes("h\0", 2)));
  ScopedHandle held;
  ASSERT_EQ(S_OK, HoldErrorInfoFolder(folder, &held));
  ASSERT_TRUE(MoveFileW(dir.Child(L"parent").c_str(), dir.Child(L"moved").c_str()));

  std::wstring text;
  EXPECT_TRUE(FAILED(TakeErrorInfoFromFolder(held.Get(), folder, L"error_info", &text)));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Bytes("h\0", 2), ReadFileBytes(dir.Child(L"moved\\shared\\error_info")));
}

}  // namespace
