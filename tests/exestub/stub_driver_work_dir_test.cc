// The work folder, the paths inside it, unpacking and the tag file.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/result_codes.h"
#include "stubs/exestub/stub_limits.h"
#include "stubs/exestub/work_dir.h"
#include "tests/exestub/fake_stub_platform_fixture.h"

namespace {

// "ois" and 16 lower-case hexadecimal digits, nothing else.
bool IsWorkDirName(const std::wstring& name) {
  if (name.size() != 19 || name.compare(0, 3, L"ois") != 0) return false;
  return name.find_first_not_of(L"0123456789abcdef", 3) == std::wstring::npos;
}

TEST_F(StubDriverTest, WorkDirectoryHasAnUnpredictableName) {
  std::vector<std::wstring> names;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ResetWorld();
    world_->runs = {{0, 0}, {0, 0}};
    EXPECT_EQ(0, Run(L""));
    const std::wstring work_dir = WorkDir();
    const std::wstring base = temp_.path() + L"\\";
    EXPECT_EQ(0u, work_dir.compare(0, base.size(), base)) << work_dir;
    const std::wstring name = work_dir.substr(base.size());
    EXPECT_TRUE(IsWorkDirName(name)) << name;
    for (const std::wstring& earlier : names) EXPECT_NE(earlier, name);
    names.push_back(name);
    EXPECT_EQ(std::vector<std::wstring>{OwnPath()}, world_->extract_modules);
  }
  // Success leaves each work directory for the updater.
  std::vector<std::wstring> left = TempEntries(temp_.path());
  std::sort(left.begin(), left.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, left);
}

// The descriptor the work folder is made with: a protected list of three
// entries, each passed on to files and folders inside.
TEST(WorkDirSecurityTest, ProtectedListForSystemAdministratorsAndTheUser) {
  WorkDirSecurity security;
  ASSERT_EQ(S_OK, security.Build());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(security.attributes()->lpSecurityDescriptor, &control,
                                           &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_FALSE(security.attributes()->bInheritHandle);
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      security.attributes()->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
      &text, nullptr));
  const std::wstring sddl = text;
  LocalFree(text);
  // The user running the tests is no LocalSystem here, so three entries.
  EXPECT_EQ(0u, sddl.find(L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;S-1-")) << sddl;
  EXPECT_EQ(3u, security.acl()->AceCount);
}

// What CreateWorkDir hands to the platform, attempt by attempt. Wine keeps
// no access list given to a new folder (read back, it shows Wine's default
// entries), so the descriptor is checked where it is handed over.
struct CreateCall {
  std::wstring path;
  std::wstring sddl;
};
std::vector<CreateCall> g_create_calls;
int g_clashes = 0;  // attempts that find their name taken

BOOL WINAPI RecordingCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  CreateCall call = {path, L"(none)"};
  wchar_t* text = nullptr;
  if (attributes && ConvertSecurityDescriptorToStringSecurityDescriptorW(
                        attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                        DACL_SECURITY_INFORMATION, &text, nullptr)) {
    call.sddl = text;
    LocalFree(text);
  }
  g_create_calls.push_back(call);
  if (static_cast<int>(g_create_calls.size()) <= g_clashes) {
    // Someone made this name first (as a user racing the stub would).
    CreateDirectoryW(path, nullptr);
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return CreateDirectoryW(path, attributes);
}

TEST(WorkDirSecurityTest, FolderIsCreatedWithTheListAndANewNameOnEveryClash) {
  for (int clashes : {0, 3, kWorkDirAttempts}) {
    SCOPED_TRACE(testing::Message() << clashes << " names taken");
    ScopedTempDir temp;
    g_create_calls.clear();
    g_clashes = clashes;
    wchar_t work_dir[kPathCapacity] = L"";
    const HRESULT hr = CreateWorkDir((temp.path() + L"\\").c_str(), work_dir, kPathCapacity,
                                     kMaxPathLength, RecordingCreateDirectory);
    if (clashes < kWorkDirAttempts) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(static_cast<size_t>(clashes + 1), g_create_calls.size());
      EXPECT_FALSE(g_create_calls.empty() || g_create_calls.back().path != work_dir);
    } else {
      EXPECT_EQ(static_cast<HRESULT>(0x800700B7), hr);  // ERROR_ALREADY_EXISTS
      EXPECT_EQ(static_cast<size_t>(kWorkDirAttempts), g_create_calls.size());
      EXPECT_EQ(L'\0', work_dir[0]);
    }
    for (size_t i = 0; i < g_create_calls.size(); ++i) {
      SCOPED_TRACE(i);
      const CreateCall& call = g_create_calls[i];
      EXPECT_EQ(0u, call.sddl.find(L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;S-1-")) << call.sddl;
      const std::wstring name = call.path.substr(call.path.rfind(L'\\') + 1);
      EXPECT_TRUE(IsWorkDirName(name)) << name;
      for (size_t k = 0; k < i; ++k) EXPECT_NE(g_create_calls[k].path, call.path);
    }
  }
}

// Whatever sits at a name (a folder, a file) is never used: CreateWorkDir
// takes another random name. With every name taken (here: a temporary
// "folder" path that is a file) it fails without creating anything.
TEST(WorkDirSecurityTest, CreationFailsCleanlyWhereNothingCanBeMade) {
  ScopedTempDir temp;
  const std::wstring file = temp.path() + L"\\file";
  ASSERT_TRUE(WriteFileText(file, "x"));
  wchar_t work_dir[kPathCapacity] = L"unchanged";
  EXPECT_TRUE(FAILED(CreateWorkDir((file + L"\\").c_str(), work_dir, kPathCapacity,
                                   kMaxPathLength)));
  EXPECT_EQ(L'\0', work_dir[0]);
}

// Cleaning tools delete %TEMP%: the missing levels of the temporary folder
// are made (ordinary folders, no descriptor), and the work folder in it
// with its own descriptor, as always. One level, or several.
TEST(WorkDirSecurityTest, MissingTemporaryFolderIsMade) {
  for (const wchar_t* missing : {L"Temp", L"gone\\deeper\\Temp"}) {
    SCOPED_TRACE(testing::Message() << missing);
    ScopedTempDir temp;
    const std::wstring base = temp.path() + L"\\" + missing + L"\\";
    g_create_calls.clear();
    g_clashes = 0;
    wchar_t work_dir[kPathCapacity] = L"";
    ASSERT_EQ(S_OK, CreateWorkDir(base.c_str(), work_dir, kPathCapacity, kMaxPathLength,
                                  RecordingCreateDirectory));
    EXPECT_EQ(0u, std::wstring(work_dir).compare(0, base.size(), base)) << work_dir;
    EXPECT_TRUE(IsWorkDirName(work_dir + base.size())) << work_dir;
    const DWORD attributes = GetFileAttributesW(work_dir);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    // Only the work folder goes through the recorded call, every time with
    // its protected list: first into the missing folder, then made.
    ASSERT_EQ(2u, g_create_calls.size());
    for (const CreateCall& call : g_create_calls)
      EXPECT_EQ(0u, call.sddl.find(L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)")) << call.sddl;
    EXPECT_EQ(std::wstring(work_dir), g_create_calls.back().path);
  }
}

// A level of the temporary folder that is a file: nothing is made below it,
// and the run fails.
TEST(WorkDirSecurityTest, TemporaryFolderBelowAFileIsNotMade) {
  ScopedTempDir temp;
  ASSERT_TRUE(WriteFileText(temp.Child(L"file"), "x"));
  wchar_t work_dir[kPathCapacity] = L"unchanged";
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DIRECTORY),
            CreateWorkDir((temp.Child(L"file") + L"\\Temp\\").c_str(), work_dir, kPathCapacity,
                          kMaxPathLength));
  EXPECT_EQ(L'\0', work_dir[0]);
  EXPECT_EQ(std::vector<uint8_t>{'x'}, ReadFileBytes(temp.Child(L"file")));
}

// A level of a missing temporary folder's path that is a link (here a Unix
// link planted by tests/exestub/plant_links.sh, which Wine shows as a
// reparse point by its name): nothing is made through it, in the folder it
// points to or anywhere.
TEST(PlantedLinkTest, MissingTemporaryFolderIsNotMadeThroughALink) {
  const std::wstring victim = L"C:\\ostrel_links\\victim";
  ASSERT_TRUE(FileExists(victim + L"\\error_info")) << "the links were not planted";
  wchar_t work_dir[kPathCapacity] = L"unchanged";
  EXPECT_EQ(E_STOPPED_ON_LINK,
            CreateWorkDir(L"C:\\ostrel_links\\folder_link\\Temp\\", work_dir, kPathCapacity,
                          kMaxPathLength));
  EXPECT_EQ(L'\0', work_dir[0]);
  EXPECT_FALSE(FileExists(victim + L"\\Temp"));
}

TEST_F(StubDriverTest, WorkDirectoryPathTooLong) {
  // 256 characters plus the backslash GetTempPathW adds: the work directory
  // reaches 260 or more.
  const std::wstring base = temp_.path() + L"\\";
  SetTempFolder(base + std::wstring(256 - base.size(), L'd'));
  EXPECT_EQ(ERROR_BAD_PATHNAME, Run(L""));
  EXPECT_TRUE(world_->extract_targets.empty());
  EXPECT_TRUE(world_->deleted.empty());  // nothing was created
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
  ExpectStartReport(false);
  ExpectFailureBox(ERROR_BAD_PATHNAME);
  ExpectFinalReport(true, L"", ERROR_BAD_PATHNAME, false, L"");
}

TEST_F(StubDriverTest, TemporaryFolderLongerThanItsBuffer) {
  const std::wstring base = temp_.path() + L"\\";
  SetTempFolder(base + std::wstring(300, L'd'));
  // Windows answers with the size it would need (a path that cannot be
  // formed); Wine refuses the name outright. Either way the run fails.
  const int32_t outcome = Run(L"");
  EXPECT_TRUE(outcome == ERROR_BAD_PATHNAME ||
              outcome == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
      << outcome;
  EXPECT_TRUE(world_->extract_targets.empty());
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
}

TEST_F(StubDriverTest, SetupPathTooLong) {
  // The work directory fits (about 245 characters) but the setup's path,
  // 37 characters longer, does not.
  const std::wstring base = temp_.path() + L"\\";
  const std::wstring folder = base + std::wstring(232 - base.size(), L'd');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  SetTempFolder(folder);
  world_->runs = {{0, 0}};
  EXPECT_EQ(ERROR_BAD_PATHNAME, Run(L""));
  ASSERT_EQ(1u, world_->extract_targets.size());
  EXPECT_LE(WorkDir().size(), 259u);
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  EXPECT_TRUE(TempEntries(folder).empty());
  ExpectFailureBox(ERROR_BAD_PATHNAME);
}

TEST_F(StubDriverTest, ExtractionFailureGivesItsLowBits) {
  world_->extract_result = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  EXPECT_EQ(ERROR_DISK_FULL, Run(L""));
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
  ExpectFailureBox(ERROR_DISK_FULL);
  ExpectFailureOrder(true, true);
}

TEST_F(StubDriverTest, TagFileFailureGivesItsLowBits) {
  world_->tag_result = HRESULT_FROM_WIN32(ERROR_OPEN_FAILED);
  EXPECT_EQ(ERROR_OPEN_FAILED, Run(L"-tag="));
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_OPEN_FAILED);
}

}  // namespace
