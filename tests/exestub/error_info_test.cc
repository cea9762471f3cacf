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

}  // namespace
