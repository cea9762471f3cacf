// What the stub refuses to read or delete as error_info: a folder, a hard
// link, a symbolic link, a junction as the shared folder, and Unix links
// planted from the Linux side.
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

using CreateSymbolicLinkFunction = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

CreateSymbolicLinkFunction LookUpCreateSymbolicLink() {
  return reinterpret_cast<CreateSymbolicLinkFunction>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW"));
}

TEST_F(ErrorInfoTest, FolderNamedErrorInfoIsRefusedAndStays) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(file_.c_str(), nullptr));
  const std::wstring text = CollectErrorInfo();
  EXPECT_EQ(0u, text.find(L"652:0x8007")) << text;
  EXPECT_TRUE(IsDirectory(file_));
}

TEST_F(ErrorInfoTest, HardLinkToAnotherFileIsRefused) {
  ScopedTempDir elsewhere;
  const std::wstring target = elsewhere.Child(L"precious");
  const std::vector<uint8_t> content = Bytes("s\0e\0c\0r\0e\0t\0", 12);
  ASSERT_TRUE(WriteFileBytes(target, content));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW(file_.c_str(), target.c_str(), nullptr));

  EXPECT_EQ(kRefusedEntry, CollectErrorInfo());
  EXPECT_EQ(content, ReadFileBytes(target));
  EXPECT_TRUE(FileExists(file_));
}

TEST_F(ErrorInfoTest, SymbolicLinkToAnotherFileIsRefused) {
  const CreateSymbolicLinkFunction create_link = LookUpCreateSymbolicLink();
  if (!create_link) GTEST_SKIP() << "no CreateSymbolicLinkW";
  ScopedTempDir elsewhere;
  const std::wstring target = elsewhere.Child(L"precious");
  const std::vector<uint8_t> content = Bytes("s\0e\0c\0r\0e\0t\0", 12);
  ASSERT_TRUE(WriteFileBytes(target, content));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  // Creating one needs a privilege on Windows; Wine 8's CreateSymbolicLinkW
  // reports success and creates nothing.
  if (!create_link(file_.c_str(), target.c_str(), 0) || !FileExists(file_))
    GTEST_SKIP() << "no symbolic link could be created here";
  ASSERT_TRUE(IsReparsePoint(file_));

  EXPECT_EQ(kRefusedEntry, CollectErrorInfo());
  EXPECT_EQ(content, ReadFileBytes(target));
  EXPECT_TRUE(IsReparsePoint(file_));
}

// Makes |folder| (an existing empty folder) a junction to |target|. False
// where the platform cannot (Wine 8 answers ERROR_NOT_SUPPORTED).
bool MakeJunction(const std::wstring& folder, const std::wstring& target) {
  ScopedHandle h(CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.IsValid()) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const WORD substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Mount-point reparse data: tag, data length, reserved, then the offsets
  // and lengths of the substitute and print names and the names themselves.
  std::vector<uint8_t> data(8 + 8 + substitute_bytes + 2 + 2, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD data_length = static_cast<WORD>(data.size() - 8);
  const WORD fields[4] = {0, substitute_bytes, static_cast<WORD>(substitute_bytes + 2), 0};
  memcpy(&data[0], &tag, 4);
  memcpy(&data[4], &data_length, 2);
  memcpy(&data[8], fields, 8);
  memcpy(&data[16], substitute.data(), substitute_bytes);
  DWORD returned = 0;
  return DeviceIoControl(h.Get(), FSCTL_SET_REPARSE_POINT, data.data(),
                         static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr) != 0;
}

TEST_F(ErrorInfoTest, SharedFolderThatIsAJunctionIsRefused) {
  ScopedTempDir elsewhere;
  const std::wstring target = elsewhere.Child(L"error_info");
  const std::vector<uint8_t> content = Bytes("s\0e\0c\0r\0e\0t\0", 12);
  ASSERT_TRUE(WriteFileBytes(target, content));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  if (!MakeJunction(folder_, elsewhere.path()))
    GTEST_SKIP() << "no junction could be made here: " << GetLastError();
  ASSERT_TRUE(IsReparsePoint(folder_));

  EXPECT_EQ(kRefusedEntry, CollectErrorInfo());
  EXPECT_EQ(content, ReadFileBytes(target));
}

// Links planted from the Linux side before the run (tests/exestub/
// plant_links.sh): Wine cannot make links from Windows code, but shows a
// Unix symbolic link to a folder as a reparse point (0x410) by its name,
// though as a plain folder (0x10) through a handle. The victim folder holds
// an error_info file of its own.
const wchar_t kLinks[] = L"C:\\ostrel_links";

TEST(PlantedLinkTest, UnixFolderLinkShowsOnlyByName) {
  const std::wstring link = std::wstring(kLinks) + L"\\folder_link";
  const DWORD by_name = GetFileAttributesW(link.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, by_name) << "the links were not planted";
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            by_name & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  ScopedHandle h(CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(h.IsValid());
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h.Get(), &info));
  EXPECT_EQ(0u, info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      << "Wine now shows the link by handle too: the check by name is then a second line";
}

// A shared folder that is a Unix link: refused by its name (the handle shows
// a plain folder), nothing read, the victim's file kept.
TEST(PlantedLinkTest, ErrorInfoInALinkedFolderIsRefused) {
  const std::wstring victim = std::wstring(kLinks) + L"\\victim\\error_info";
  const std::vector<uint8_t> content = ReadFileBytes(victim);
  ASSERT_FALSE(content.empty()) << "the links were not planted";
  std::wstring text;
  EXPECT_EQ(E_ERROR_INFO_NOT_PLAIN_FILE,
            TakeErrorInfoFile(std::wstring(kLinks) + L"\\folder_link\\error_info", &text));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(content, ReadFileBytes(victim));
}

// Unix links named error_info, in plain folders: one to a folder (Wine shows
// it as a reparse point, 0x410) and one that leads nowhere. Neither is
// followed: nothing is read, the link stays, and the victim folder's file is
// untouched.
TEST(PlantedLinkTest, LinkNamedErrorInfoIsNotFollowed) {
  const std::wstring victim = std::wstring(kLinks) + L"\\victim\\error_info";
  const std::vector<uint8_t> content = ReadFileBytes(victim);
  ASSERT_FALSE(content.empty()) << "the links were not planted";
  const std::wstring folder_link = std::wstring(kLinks) + L"\\to_folder\\error_info";
  ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            GetFileAttributesW(folder_link.c_str()) &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"a link to a folder", folder_link},
      {"a link that leads nowhere", std::wstring(kLinks) + L"\\dangling\\error_info"},
  };
  for (const Case& c : cases) {
    std::wstring text = L"stale";
    EXPECT_TRUE(FAILED(TakeErrorInfoFile(c.path, &text))) << c.name;
    EXPECT_TRUE(text.empty()) << c.name;
  }
  EXPECT_EQ(content, ReadFileBytes(victim));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder_link.c_str()));
}

// A Unix link to a file shows as a plain file (0x20) by its name and by its
// handle alike, so nothing under Wine tells it from the file it names; on
// Windows a file link is a reparse point by name and by handle, refused as
// SymbolicLinkToAnotherFileIsRefused shows where links can be made. Only
// the hard-link case can be shown for real here (HardLinkToAnotherFileIsRefused).
TEST(PlantedLinkTest, UnixFileLinkLooksLikeAPlainFile) {
  const std::wstring link = std::wstring(kLinks) + L"\\plain\\file_link";
  const DWORD by_name = GetFileAttributesW(link.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, by_name) << "the links were not planted";
  EXPECT_EQ(0u, by_name & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

TEST(CreateSharedFolderTest, CreatedExistingAndFailed) {
  ScopedTempDir dir;
  const std::wstring folder = dir.Child(L"one\\two\\three");
  EXPECT_EQ(0, CreateSharedFolder(folder));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_EQ(1, CreateSharedFolder(folder));

  // A folder cannot be made below a file.
  ASSERT_TRUE(WriteFileText(dir.Child(L"file"), "x"));
  const HRESULT hr = CreateSharedFolder(dir.Child(L"file\\sub"));
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(0x80070000u, static_cast<DWORD>(hr) & 0xFFFF0000u) << std::hex << hr;
}

}  // namespace
