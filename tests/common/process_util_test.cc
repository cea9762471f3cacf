#include "common/process_util.h"

#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/session_info.h"
#include "common/user_info.h"
#include "gtest/gtest.h"
#include "tests/common/probe_process_fixture.h"
#include "tests/testlib/test_util.h"

namespace {

// A SID text that belongs to nobody on this machine.
constexpr wchar_t kNobodySid[] = L"S-1-5-21-1-2-3-4242";

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What a search hands out: a ProcessIdList on the heap (4 KB), as the
// product keeps it. It starts out holding |stale| ids, which every search
// must clear first.
class FoundIds {
 public:
  explicit FoundIds(std::initializer_list<DWORD> stale = {}) : list_(new ProcessIdList) {
    Hold(stale);
  }
  void Hold(std::initializer_list<DWORD> stale) {
    list_->count = 0;
    for (DWORD id : stale) list_->ids[list_->count++] = id;
  }
  ProcessIdList* list() { return list_.get(); }
  std::vector<DWORD> ids() const { return {list_->ids, list_->ids + list_->count}; }

 private:
  std::unique_ptr<ProcessIdList> list_;
};

std::wstring OwnSid() {
  std::wstring sid;
  GetProcessUserSid(&sid);
  return sid;
}

// Every process id, in the order the system lists them.
std::vector<DWORD> ListedProcessIds() {
  std::vector<DWORD> ids(4096);
  DWORD bytes = 0;
  if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
    return {};
  }
  ids.resize(bytes / sizeof(DWORD));
  return ids;
}

// The ids of the processes whose executable is named explorer.exe, found
// here without the product code, in the order EnumProcesses lists them. The
// names come from a process snapshot, which, unlike a module list, also
// names processes of the other bitness.
std::vector<DWORD> ExplorersSeenHere() {
  std::vector<DWORD> named;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(PathFindFileNameW(entry.szExeFile), L"explorer.exe") == 0) {
      named.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  std::vector<DWORD> found;
  for (DWORD id : ListedProcessIds()) {
    if (Contains(named, id)) found.push_back(id);
  }
  return found;
}

// Wine runs an explorer.exe of its own (the desktop) in the prefix, so the
// tests look for their own explorer.exe by process id rather than expecting
// a list of exactly one.
class ExplorerProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CopyProbeProgram(dir_.Child(L"explorer.exe")));
    ASSERT_TRUE(explorer_.Start(dir_.Child(L"explorer.exe")));
  }

  ScopedTempDir dir_;
  WaitingProbe explorer_;
};

struct MatchCase {
  const wchar_t* path;
  bool matches;
};

TEST(MatchImagePathTest, ComparesTheFileNamePartIgnoringCase) {
  const MatchCase cases[] = {
      {L"C:\\Windows\\explorer.exe", true},
      {L"EXPLORER.EXE", true},
      {L"c:\\x\\ExPlOrEr.ExE", true},
      {L"explorer.exe.bak", false},
      {L"", false},
      {L"C:\\dir\\", false},
      {L"C:\\explorer.exe\\x", false},
      {L"C:\\Windows\\iexplorer.exe", false},
      {L"C:\\Windows\\explorer.ex", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(c.matches, MatchImagePath(c.path, kExplorerImageName)) << "path: " << c.path;
  }
  // An empty name matches nothing, not even an empty file-name part.
  EXPECT_FALSE(MatchImagePath(L"", L""));
  EXPECT_FALSE(MatchImagePath(L"C:\\dir\\", L""));
}

TEST_F(ExplorerProcessTest, IsProcessImageSeesTheMainExecutable) {
  EXPECT_TRUE(IsProcessImage(explorer_.process_id()));
  // The same program under its own name is not explorer.exe.
  WaitingProbe other;
  ASSERT_TRUE(other.Start(ProbeProgramPath()));
  EXPECT_FALSE(IsProcessImage(other.process_id()));
  EXPECT_FALSE(IsProcessImage(GetCurrentProcessId()));
  EXPECT_FALSE(IsProcessImage(0xFFFFFFF1u));
}

// Both ways of reading an image path give the file the process was started
// from; a process that is not there gives a failure and an empty path.
TEST_F(ExplorerProcessTest, GetProcessImagePathGivesTheStartedFile) {
  const std::wstring expected = dir_.Child(L"explorer.exe");
  for (ImagePathQuery query : {kImagePathAnyQuery, kImagePathFromDevicePath}) {
    SCOPED_TRACE(query);
    std::wstring path = L"stale";
    ASSERT_EQ(S_OK, GetProcessImagePath(explorer_.process_id(), query, &path));
    EXPECT_EQ(0, lstrcmpiW(expected.c_str(), path.c_str())) << path;
    path = L"stale";
    EXPECT_TRUE(FAILED(GetProcessImagePath(0xFFFFFFF1u, query, &path)));
    EXPECT_TRUE(path.empty());
  }
}

// The explorer.exe of the prefix (Wine's desktop, which Wine starts for the
// first window) is a 64-bit process. In the 32-bit suite this is a 32-bit
// process looking at it, which cannot list its modules: it must still be
// found, as the console user's explorer on 64-bit Windows must be found by
// the 32-bit stub running as LocalSystem.
TEST(PrefixExplorerTest, TheDesktopExplorerIsFoundWhateverTheBitness) {
  ASSERT_NE(GetDesktopWindow(), nullptr);
  const std::vector<DWORD> explorers = ExplorersSeenHere();
  ASSERT_FALSE(explorers.empty());
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  FoundIds found;
  ASSERT_EQ(S_OK, GetLoggedOnUserExplorerPids(found.list()));
  for (DWORD id : explorers) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsProcessWow64(id));
    EXPECT_TRUE(IsProcessImage(id));
    EXPECT_TRUE(Contains(found.ids(), id));
    std::wstring any, from_device;
    ASSERT_EQ(S_OK, GetProcessImagePath(id, kImagePathAnyQuery, &any));
    ASSERT_EQ(S_OK, GetProcessImagePath(id, kImagePathFromDevicePath, &from_device));
    EXPECT_EQ(0, lstrcmpiW(any.c_str(), from_device.c_str())) << any << " " << from_device;
    EXPECT_EQ(0, StrCmpNIW(any.c_str(), windows, lstrlenW(windows))) << any;
    EXPECT_TRUE(MatchImagePath(any.c_str(), kExplorerImageName)) << any;
  }
}

TEST_F(ExplorerProcessTest, OnlyA32BitProcessIsWow64) {
  // The prefix is a 64-bit Windows: a program is WoW64 exactly when it is
  // 32-bit. The probe and this program are built alike.
  const bool is_32_bit = sizeof(void*) == 4;
  EXPECT_EQ(is_32_bit, IsProcessWow64(explorer_.process_id()));
  EXPECT_EQ(is_32_bit, IsProcessWow64(GetCurrentProcessId()));
  EXPECT_FALSE(IsProcessWow64(0xFFFFFFF1u));
}

TEST_F(ExplorerProcessTest, FindProcessesFiltersByUserAndSession) {
  const DWORD session = GetCurrentSessionId();
  const DWORD pid = explorer_.process_id();
  const std::wstring own_sid = OwnSid();
  ASSERT_FALSE(own_sid.empty());

  FoundIds ids({12345});
  ASSERT_EQ(S_OK, FindProcesses(session, 0, std::wstring(), ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), pid));
  EXPECT_FALSE(Contains(ids.ids(), 12345));
  EXPECT_FALSE(Contains(ids.ids(), GetCurrentProcessId()));  // not an explorer.exe
  for (DWORD id : ids.ids()) EXPECT_TRUE(IsProcessImage(id)) << id;

  ASSERT_EQ(S_OK, FindProcesses(session, kIncludeOnlyUser | kExcludeCurrentProcess, own_sid, ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), pid));

  ASSERT_EQ(S_OK, FindProcesses(session, kIncludeOnlyUser, kNobodySid, ids.list()));
  EXPECT_TRUE(ids.ids().empty());

  // An empty user text (what a failed SID lookup leaves) matches nobody.
  ASSERT_EQ(S_OK, FindProcesses(session, kIncludeOnlyUser, std::wstring(), ids.list()));
  EXPECT_TRUE(ids.ids().empty());

  // The user filter is off unless asked for.
  ASSERT_EQ(S_OK, FindProcesses(session, kExcludeCurrentProcess, kNobodySid, ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), pid));

  ASSERT_EQ(S_OK, FindProcesses(session + 1000, 0, std::wstring(), ids.list()));
  EXPECT_TRUE(ids.ids().empty());
  ASSERT_EQ(S_OK, FindProcesses(kInvalidSessionId, 0, std::wstring(), ids.list()));
  EXPECT_TRUE(ids.ids().empty());
}

TEST_F(ExplorerProcessTest, ExcludeCurrentProcessSkipsTheCaller) {
  // A second explorer.exe that searches itself.
  ScopedTempDir other_dir;
  const std::wstring image = other_dir.Child(L"explorer.exe");
  ASSERT_TRUE(CopyProbeProgram(image));
  DWORD exit_code = 1;
  std::string output;
  ASSERT_TRUE(RunProbe(image, L"find", other_dir.Child(L"out.txt"), &exit_code, &output));
  ASSERT_EQ(0u, exit_code) << output;
  const std::vector<DWORD> self = ParseIdList(ProbeValue(output, "self"));
  ASSERT_EQ(1u, self.size()) << output;
  const std::vector<DWORD> all = ParseIdList(ProbeValue(output, "all"));
  const std::vector<DWORD> excluded = ParseIdList(ProbeValue(output, "excluded"));
  EXPECT_TRUE(Contains(all, self[0])) << output;
  EXPECT_TRUE(Contains(all, explorer_.process_id())) << output;
  EXPECT_FALSE(Contains(excluded, self[0])) << output;
  EXPECT_TRUE(Contains(excluded, explorer_.process_id())) << output;
}

TEST_F(ExplorerProcessTest, FindExplorerProcessesByUser) {
  const DWORD session = GetCurrentSessionId();
  const std::wstring own_sid = OwnSid();
  FoundIds ids;
  ASSERT_EQ(S_OK, FindExplorerProcesses(&own_sid, session, ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), explorer_.process_id()));
  ASSERT_EQ(S_OK, FindExplorerProcesses(nullptr, session, ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), explorer_.process_id()));

  const std::wstring nobody = kNobodySid;
  ids.Hold({explorer_.process_id()});
  EXPECT_EQ(E_NO_EXPLORER, FindExplorerProcesses(&nobody, session, ids.list()));
  EXPECT_TRUE(ids.ids().empty());
  EXPECT_EQ(E_NO_EXPLORER, FindExplorerProcesses(nullptr, session + 1000, ids.list()));
  EXPECT_TRUE(ids.ids().empty());
}

TEST_F(ExplorerProcessTest, LoggedOnUserExplorerIsFoundInThisSession) {
  FoundIds ids;
  ASSERT_EQ(S_OK, GetLoggedOnUserExplorerPids(ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), explorer_.process_id()));
  const DWORD session = GetCurrentSessionId();
  for (DWORD id : ids.ids()) {
    DWORD id_session = kInvalidSessionId;
    EXPECT_TRUE(ProcessIdToSessionId(id, &id_session));
    EXPECT_EQ(session, id_session);
  }
}

// A token fit to impersonate with and to start programs as.
void ExpectUsablePrimaryToken(HANDLE token) {
  TOKEN_TYPE type = TokenImpersonation;
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenType, &type, sizeof(type), &size));
  EXPECT_EQ(TokenPrimary, type);

  const DWORD code = ImpersonateUser(token);
  ASSERT_EQ(0u, code);
  std::wstring sid;
  const HRESULT hr = GetThreadUserSid(&sid);
  RevertImpersonation(code);
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(OwnSid(), sid);
  EXPECT_EQ(HResultFromWin32(ERROR_NO_TOKEN), GetThreadUserSid(&sid));
}

TEST_F(ExplorerProcessTest, DuplicateProcessTokenGivesAPrimaryToken) {
  ScopedHandle token;
  ASSERT_EQ(S_OK, DuplicateProcessToken(explorer_.process_id(), &token));
  ASSERT_TRUE(token);
  ExpectUsablePrimaryToken(token.Get());
  // The caller's to close.
  EXPECT_TRUE(CloseHandle(token.Release()));
}

TEST(DuplicateProcessTokenTest, NoProcessFailsAndLeavesNoToken) {
  ScopedHandle token(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(token);
  EXPECT_TRUE(FAILED(DuplicateProcessToken(0xFFFFFFF1u, &token)));
  EXPECT_FALSE(token);
}

TEST_F(ExplorerProcessTest, ExplorerTokenIsAUsablePrimaryToken) {
  FoundIds ids;
  ASSERT_EQ(S_OK, GetLoggedOnUserExplorerPids(ids.list()));
  ScopedHandle token;
  ASSERT_EQ(S_OK, GetExplorerToken(&token));
  ASSERT_TRUE(token);
  ExpectUsablePrimaryToken(token.Get());
}

TEST(ExplorerTokenTest, NoExplorerGivesNoExplorerAndNoToken) {
  // Wine starts its own explorer.exe (the desktop) as soon as any program of
  // the prefix uses a window, which other tests of this run do; the case can
  // only be seen in a run where nothing has.
  if (!ExplorersSeenHere().empty()) GTEST_SKIP() << "an explorer.exe runs already";
  FoundIds ids({12345});
  EXPECT_EQ(E_NO_EXPLORER, GetLoggedOnUserExplorerPids(ids.list()));
  EXPECT_TRUE(ids.ids().empty());
  ScopedHandle token(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(token);
  EXPECT_EQ(E_NO_EXPLORER, GetExplorerToken(&token));
  EXPECT_FALSE(token);
}

TEST_F(ExplorerProcessTest, ExplorersComeInEnumerationOrder) {
  WaitingProbe second;
  ASSERT_TRUE(second.Start(dir_.Child(L"explorer.exe")));
  FoundIds ids;
  ASSERT_EQ(S_OK, GetLoggedOnUserExplorerPids(ids.list()));
  EXPECT_TRUE(Contains(ids.ids(), explorer_.process_id()));
  EXPECT_TRUE(Contains(ids.ids(), second.process_id()));
  EXPECT_EQ(ExplorersSeenHere(), ids.ids());
}

}  // namespace
