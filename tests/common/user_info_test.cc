#include "common/user_info.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "common/error_util.h"
#include "common/process_util.h"
#include "common/scoped_handle.h"
#include "gtest/gtest.h"
#include "tests/common/probe_process_fixture.h"
#include "tests/testlib/test_util.h"

namespace {

// The user SID of |token| as text, computed here without the product code.
std::wstring TokenUserText(HANDLE token) {
  BYTE buffer[1024];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return L"<error>";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return L"<error>";
  }
  std::wstring result(text);
  LocalFree(text);
  return result;
}

std::wstring OwnUserText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"<error>";
  std::wstring text = TokenUserText(token);
  CloseHandle(token);
  return text;
}

// Whether the calling thread holds an impersonation token.
bool ThreadImpersonates() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

// A primary duplicate of this process's own token.
HANDLE DuplicateOwnToken() {
  HANDLE token = nullptr, duplicate = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) return nullptr;
  DuplicateTokenEx(token, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, nullptr,
                   SecurityImpersonation, TokenPrimary, &duplicate);
  CloseHandle(token);
  return duplicate;
}

TEST(UserInfoTest, ProcessUserSidMatchesTheToken) {
  const std::wstring expected = OwnUserText();
  ASSERT_EQ(0u, expected.find(L"S-1-5-")) << expected;
  std::wstring sid = L"untouched";
  ASSERT_EQ(S_OK, GetProcessUserSid(&sid));
  EXPECT_EQ(expected, sid);

  std::wstring by_id;
  ASSERT_EQ(S_OK, GetProcessUserSidById(GetCurrentProcessId(), &by_id));
  EXPECT_EQ(expected, by_id);
}

TEST(UserInfoTest, ProcessUserSidOfAnotherProcess) {
  WaitingProbe probe;
  ASSERT_TRUE(probe.Start(ProbeProgramPath()));
  std::wstring sid;
  ASSERT_EQ(S_OK, GetProcessUserSidById(probe.process_id(), &sid));
  EXPECT_EQ(OwnUserText(), sid);
}

TEST(UserInfoTest, ProcessUserSidByIdOfNoProcessFailsAndKeepsOutput) {
  // Process ids are multiples of 4; this one is never handed out.
  std::wstring sid = L"untouched";
  EXPECT_TRUE(FAILED(GetProcessUserSidById(0xFFFFFFF1u, &sid)));
  EXPECT_EQ(L"untouched", sid);
}

TEST(UserInfoTest, ThreadUserSidNeedsImpersonation) {
  ASSERT_FALSE(ThreadImpersonates());
  std::wstring sid = L"untouched";
  EXPECT_EQ(HResultFromWin32(ERROR_NO_TOKEN), GetThreadUserSid(&sid));
  EXPECT_EQ(L"untouched", sid);

  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  HRESULT hr = GetThreadUserSid(&sid);
  RevertToSelf();
  ASSERT_EQ(S_OK, hr);
  EXPECT_EQ(OwnUserText(), sid);
}

TEST(UserInfoTest, ImpersonateUserWithAToken) {
  ScopedHandle token(DuplicateOwnToken());
  ASSERT_TRUE(token);
  const DWORD code = ImpersonateUser(token.Get());
  ASSERT_EQ(0u, code);
  EXPECT_TRUE(ThreadImpersonates());
  std::wstring sid;
  EXPECT_EQ(S_OK, GetThreadUserSid(&sid));
  EXPECT_EQ(OwnUserText(), sid);
  RevertImpersonation(code);
  EXPECT_FALSE(ThreadImpersonates());
}

TEST(UserInfoTest, NullTokenGivesInvalidHandleAndItsRevertDoesNothing) {
  // The thread impersonates already: reverting a failed impersonation must
  // not end that.
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  const DWORD code = ImpersonateUser(nullptr);
  EXPECT_EQ(6u, code);
  RevertImpersonation(code);
  const bool still_impersonating = ThreadImpersonates();
  RevertToSelf();
  EXPECT_TRUE(still_impersonating);
}

TEST(UserInfoTest, ImpersonateUserWithABadHandleReportsTheError) {
  // A handle that is not a token: the platform's error comes back and a
  // revert of it changes nothing.
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const DWORD code = ImpersonateUser(event.Get());
  EXPECT_NE(0u, code);
  RevertImpersonation(code);
  EXPECT_FALSE(ThreadImpersonates());
}

TEST(UserInfoTest, NotLocalSystemHere) {
  bool is_local_system = true;
  ASSERT_EQ(S_OK, IsProcessLocalSystem(&is_local_system));
  EXPECT_FALSE(is_local_system);
  EXPECT_NE(std::wstring(kLocalSystemSid), OwnUserText());
}

// SE_DEBUG_PRIVILEGE: the system's fixed number of the debug privilege.
constexpr DWORD kDebugPrivilegeLuid = 20;

// The attributes of the debug privilege in this process's token, read back
// from the token; -1 when the token does not hold it or cannot be read.
long long DebugPrivilegeAttributes() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return -1;
  std::vector<BYTE> buffer(4096);
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenPrivileges, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &size)) {
    return -1;
  }
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& luid = privileges->Privileges[i].Luid;
    if (luid.LowPart == kDebugPrivilegeLuid && luid.HighPart == 0) {
      return privileges->Privileges[i].Attributes;
    }
  }
  return -1;
}

// Turns the debug privilege off in this process's token.
bool DisableDebugPrivilege() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Receive())) {
    return false;
  }
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid.LowPart = kDebugPrivilegeLuid;
  privileges.Privileges[0].Attributes = 0;
  return AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof(privileges), nullptr,
                               nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

// Wine's user holds the debug privilege (an administrator's token): it is
// off before the call and on after it, as the token tells.
TEST(UserInfoTest, EnableDebugPrivilegeTurnsThePrivilegeOn) {
  ASSERT_TRUE(DisableDebugPrivilege());
  const long long before = DebugPrivilegeAttributes();
  ASSERT_NE(-1, before) << "the token does not hold the debug privilege";
  EXPECT_EQ(0, before & SE_PRIVILEGE_ENABLED);

  EXPECT_EQ(S_OK, EnableDebugPrivilege());
  EXPECT_EQ(SE_PRIVILEGE_ENABLED, DebugPrivilegeAttributes() & SE_PRIVILEGE_ENABLED);
}

struct IntegrityCase {
  const wchar_t* exe_name;
  const wchar_t* wine_version;
  const char* vista;
};

// Wine runs programs at medium or high integrity, never low: on a Vista-era
// version the token is read and the answer is "not low"; on XP the answer is
// "not low" before the token is looked at.
TEST(UserInfoTest, LowIntegrityIsFalseOnXpAndOnWineSeven) {
  const IntegrityCase cases[] = {
      {L"ostrel_probe_winxp.exe", L"winxp", "0"},
      {L"ostrel_probe_win7.exe", L"win7", "1"},
      {L"ostrel_probe_vista.exe", L"vista", "1"},
  };
  ScopedTempDir dir;
  for (const IntegrityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wine_version);
    ScopedWineVersion version(c.exe_name, c.wine_version);
    ASSERT_TRUE(version.ok());
    const std::wstring image = dir.Child(c.exe_name);
    ASSERT_TRUE(CopyProbeProgram(image));
    DWORD exit_code = 1;
    std::string output;
    ASSERT_TRUE(RunProbe(image, L"integrity", dir.Child(L"out.txt"), &exit_code, &output));
    EXPECT_EQ(0u, exit_code);
    EXPECT_EQ(c.vista, ProbeValue(output, "vista"));
    EXPECT_EQ("0", ProbeValue(output, "low"));
  }
  EXPECT_FALSE(IsLowIntegrityProcess());
}

TEST(EffectiveUserTest, LocalSystemSidText) {
  struct Case {
    const wchar_t* sid;
    bool local_system;
  } cases[] = {
      {L"S-1-5-18", true},  {L"s-1-5-18", true},          {L"S-1-5-180", false},
      {L"S-1-5-1", false},  {L"S-1-5-21-0-0-0-1000", false}, {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.local_system, IsLocalSystemSid(c.sid)) << c.sid;
}

// The Wine user is an ordinary account, whether the thread impersonates
// (the thread token is read) or not (the process token is read).
TEST(EffectiveUserTest, OrdinaryUserIsNotLocalSystem) {
  std::wstring process_sid;
  ASSERT_EQ(S_OK, GetProcessUserSid(&process_sid));
  ASSERT_FALSE(IsLocalSystemSid(process_sid));
  EXPECT_FALSE(IsEffectiveUserLocalSystem());
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  std::wstring thread_sid;
  EXPECT_EQ(S_OK, GetThreadUserSid(&thread_sid));
  EXPECT_FALSE(IsEffectiveUserLocalSystem());
  RevertToSelf();
}

}  // namespace
