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

namespace {

const wchar_t kLockedEntry[] = L"652:0x80070020:stubs\\exestub\\stub:";
const wchar_t kTooLargeEntry[] = L"652:0x800700df:stubs\\exestub\\stub:";
const wchar_t kRefusedEntry[] = L"652:0x80070780:stubs\\exestub\\stub:";

std::vector<uint8_t> Bytes(const char* text, size_t size) {
  return std::vector<uint8_t>(text, text + size);
}

using CreateSymbolicLinkFunction = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

CreateSymbolicLinkFunction LookUpCreateSymbolicLink() {
  return reinterpret_cast<CreateSymbolicLinkFunction>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW"));
}

// Whether |path| is a reparse point, by its own attributes (not followed).
bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The real shared folder under the prefix's common application-data folder,
// removed before and after each test so that no test sees another's files.
class ErrorInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, GetFolderPath(CSIDL_COMMON_APPDATA, true, &appdata_));
    folder_ = appdata_ + L"\\Ostrel Updater";
    file_ = folder_ + L"\\error_info";
    RemoveSharedFolder();
    ASSERT_FALSE(FileExists(folder_));
  }
  void TearDown() override { RemoveSharedFolder(); }

  void RemoveSharedFolder() {
    // A link put there by a test goes by itself, never through what it names.
    if (IsReparsePoint(file_)) DeleteFileW(file_.c_str());
    if (IsReparsePoint(folder_)) RemoveDirectoryW(folder_.c_str());
    RemoveTree(folder_);
  }

  void MakeFolderWithFile(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(file_, bytes));
  }

  std::wstring appdata_;
  std::wstring folder_;
  std::wstring file_;
};

TEST_F(ErrorInfoTest, PathIsUnderCommonApplicationData) {
  std::wstring path;
  ASSERT_EQ(S_OK, ErrorInfoPath(&path));
  EXPECT_EQ(appdata_ + L"\\Ostrel Updater\\error_info", path);
  EXPECT_TRUE(IsDirectory(folder_));
  EXPECT_FALSE(FileExists(path));
}

// Exactly one access-allowed entry for Everyone, with one of |masks| and no
// flags.
void ExpectOneEntryForEveryone(const ACL* acl, std::vector<DWORD> masks) {
  ASSERT_NE(nullptr, acl);
  ASSERT_EQ(1u, acl->AceCount);
  ACE_HEADER* header = nullptr;
  ASSERT_TRUE(GetAce(const_cast<ACL*>(acl), 0, reinterpret_cast<void**>(&header)));
  EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, header->AceType);
  EXPECT_EQ(0, header->AceFlags);
  const ACCESS_ALLOWED_ACE* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  EXPECT_NE(masks.end(), std::find(masks.begin(), masks.end(), ace->Mask))
      << std::hex << ace->Mask;
  ScopedSid everyone;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                       everyone.Receive()));
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), everyone.Get()));
}

// The access list of |path| as the file system keeps it; *descriptor owns it.
const ACL* ReadBackAcl(const std::wstring& path, ScopedLocalMem* descriptor) {
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr,
                            reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor->Receive())) !=
      ERROR_SUCCESS)
    return nullptr;
  return dacl;
}

TEST(SharedFolderAclTest, OneEntryForEveryone) {
  AccessList list;
  ASSERT_EQ(S_OK, BuildSharedFolderAcl(&list));
  ASSERT_TRUE(IsValidAcl(list.acl()));
  ExpectOneEntryForEveryone(list.acl(), {0x101F0000u});
}

TEST_F(ErrorInfoTest, MissingFolderIsCreatedAndTheTextIsEmpty) {
  EXPECT_EQ(L"", CollectErrorInfo());
  EXPECT_TRUE(IsDirectory(folder_));
}

TEST_F(ErrorInfoTest, CreatedFolderKeepsItsAccessList) {
  // Wine 8 keeps no security descriptors on files: it makes up an access list
  // from the Unix permissions (three entries) whatever was given at creation.
  // Where a descriptor given at creation is kept, the folder's list is read
  // back.
  ScopedTempDir probe_dir;
  const std::wstring probe = probe_dir.Child(L"probe");
  ASSERT_EQ(0, CreateSharedFolder(probe));
  ScopedLocalMem probe_descriptor;
  const ACL* probe_acl = ReadBackAcl(probe, &probe_descriptor);
  ASSERT_NE(nullptr, probe_acl);
  if (probe_acl->AceCount != 1)
    GTEST_SKIP() << "this platform does not keep a folder's access list (Wine 8 does not)";

  EXPECT_EQ(L"", CollectErrorInfo());
  ScopedLocalMem descriptor;
  // The file system may keep the mask as given or with the generic right
  // mapped to a folder's specific rights (FILE_ALL_ACCESS); both grant the same.
  ExpectOneEntryForEveryone(ReadBackAcl(folder_, &descriptor),
                            {0x101F0000u, static_cast<DWORD>(FILE_ALL_ACCESS)});
}

TEST_F(ErrorInfoTest, ExistingFolderIsKeptAndNoFileGivesEmptyText) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(folder_ + L"\\other", "keep"));
  EXPECT_EQ(L"", CollectErrorInfo());
  EXPECT_EQ(Bytes("keep", 4), ReadFileBytes(folder_ + L"\\other"));
}

struct ContentCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::wstring text;
};

TEST_F(ErrorInfoTest, ContentIsReadAsUtf16AndTheFileDeleted) {
  const ContentCase cases[] = {
      {"empty", {}, L""},
      {"seven bytes", Bytes("a\0b\0c\0d", 7), L"abc"},
      {"one byte", Bytes("x", 1), L""},
      {"byte-order mark kept", Bytes("\xFF\xFEh\0i\0", 6), std::wstring(L"\xFEFFhi")},
      {"not ASCII", Bytes("\x34\x12\xAC\x20", 4), std::wstring(L"\x1234\x20AC")},
      {"trace entries", Bytes("1\0:\0", 4), L"1:"},
  };
  for (const ContentCase& c : cases) {
    RemoveSharedFolder();
    MakeFolderWithFile(c.bytes);
    EXPECT_EQ(c.text, CollectErrorInfo()) << c.name;
    EXPECT_FALSE(FileExists(file_)) << c.name;
    EXPECT_TRUE(IsDirectory(folder_)) << c.name;
  }
}

// Starts hold_open, which opens |path| with no sharing in a process of its
// own, prints "held" and keeps the file until its standard input ends; waits
// until it holds the file.
class FileHolder {
 public:
  explicit FileHolder(const std::wstring& path) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    ScopedHandle input_read, output_write;
    if (!CreatePipe(input_read.Receive(), input_write_.Receive(), &inheritable, 0) ||
        !CreatePipe(output_read_.Receive(), output_write.Receive(), &inheritable, 0))
      return;
    // The child inherits only its own ends.
    SetHandleInformation(input_write_.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read_.Get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + TestBinDir() + L"\\hold_open.exe\" \"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read.Get();
    startup.hStdOutput = output_write.Get();
    startup.hStdError = output_write.Get();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
      return;
    CloseHandle(info.hThread);
    process_.Reset(info.hProcess);
    output_write.Reset();  // so that the read below ends if the child does
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (line.size() < 64 && ReadFile(output_read_.Get(), &c, 1, &read, nullptr) && read == 1 &&
           c != '\n')
      line.push_back(c);
    holding_ = line.compare(0, 4, "held") == 0;
  }
  ~FileHolder() { Release(); }
  bool holding() const { return holding_; }
  // Ends the child's input, which makes it close the file and exit.
  void Release() {
    input_write_.Reset();
    if (process_.IsValid()) WaitForSingleObject(process_.Get(), 60000);
    process_.Reset();
  }

 private:
  ScopedHandle input_write_;
  ScopedHandle output_read_;
  ScopedHandle process_;
  bool holding_ = false;
};

TEST_F(ErrorInfoTest, FileLockedByAnotherProcessStays) {
  const std::vector<uint8_t> content = Bytes("o\0k\0", 4);
  MakeFolderWithFile(content);
  {
    FileHolder holder(file_);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(kLockedEntry, CollectErrorInfo());
    holder.Release();
  }
  EXPECT_EQ(content, ReadFileBytes(file_));
  // Nothing was lost: the next collection gets the text.
  EXPECT_EQ(L"ok", CollectErrorInfo());
  EXPECT_FALSE(FileExists(file_));
}

// A file that cannot be opened with DELETE access is opened again, relative
// to the same held folder, for reading only. A reader that does not share
// deletion (Wine's stand-in for an access list that grants this account
// reading but not deleting: both fail the first open) lets it be read; the
// file stays and the next run reads it again. A program that still writes
// it holds write access, which the reading open does not share: the file
// stays unread (the trace entry of the sharing violation) for the next run.
// A file too large to read stays as well when it cannot be deleted.
TEST_F(ErrorInfoTest, FileThatCannotBeDeletedIsReadAndLeftUnlessBeingWritten) {
  const std::vector<uint8_t> small = Bytes("r\0", 2);
  const std::vector<uint8_t> large(kDefaultMaxWholeFileSize + 2, 'a');
  struct Case {
    const char* what;
    const std::vector<uint8_t>* content;
    DWORD access;
    DWORD share;
    std::wstring text;  // while the file is held
  } cases[] = {
      {"reader sharing reading", &small, GENERIC_READ, FILE_SHARE_READ, L"r"},
      {"reader sharing reading and writing", &small, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, L"r"},
      {"writer sharing reading and deletion", &small, GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_DELETE, kLockedEntry},
      {"writer sharing reading", &small, GENERIC_WRITE, FILE_SHARE_READ, kLockedEntry},
      {"reader of a file too large", &large, GENERIC_READ, FILE_SHARE_READ, kTooLargeEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveSharedFolder();
    MakeFolderWithFile(*c.content);
    ScopedHandle holder(CreateFileW(file_.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(c.text, CollectErrorInfo());
    holder.Reset();
    EXPECT_EQ(c.content->size(), ReadFileBytes(file_).size());
    // Released, it is taken as any other.
    EXPECT_EQ(c.content == &small ? L"r" : kTooLargeEntry, CollectErrorInfo());
    EXPECT_FALSE(FileExists(file_));
  }
}

// A file too large to read is reported by its trace entry and removed all
// the same, through the handle it was opened by: the next run is clean
// instead of meeting it again.
TEST_F(ErrorInfoTest, FileAboveTheSizeLimitIsReportedAndRemoved) {
  MakeFolderWithFile(std::vector<uint8_t>(kDefaultMaxWholeFileSize + 1, 'a'));
  EXPECT_EQ(kTooLargeEntry, CollectErrorInfo());
  EXPECT_FALSE(FileExists(file_));
  EXPECT_EQ(L"", CollectErrorInfo());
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
