#include "common/user_info.h"

#include <sddl.h>

#include "common/error_util.h"
#include "common/host_facts.h"
#include "common/scoped_handle.h"
#include "common/well_known_sids.h"

namespace {

// The text form ("S-1-...") of a valid SID.
HRESULT SidToText(PSID sid, std::wstring* text) {
  if (sid == nullptr) return E_FAIL;
  ScopedLocalMem sid_text;
  if (!ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(sid_text.Receive()))) {
    return HResultFromLastError();
  }
  text->assign(static_cast<const wchar_t*>(sid_text.Get()));
  return S_OK;
}

// Whether |sid|, as read from a token (possibly null), is |expected|.
bool IsWellKnown(PSID sid, const WellKnownSid& expected) {
  return sid != nullptr && IsValidSid(sid) && EqualSid(sid, SidOf(expected));
}

// The user SID of |token| as text; E_FAIL when the token holds none.
HRESULT TokenUserSidText(HANDLE token, std::wstring* sid) {
  TokenSid user;
  const HRESULT hr = ReadTokenSid(token, TokenUser, &user);
  if (FAILED(hr)) return hr;
  return SidToText(user.item.Sid, sid);
}

}  // namespace

HRESULT ReadTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS info_class, TokenSid* sid) {
  // A token's user or label is one SID, which the union always has room for.
  DWORD size = 0;
  if (!GetTokenInformation(token, info_class, sid, sizeof(*sid), &size))
    return HResultFromLastError();
  return size < sizeof(SID_AND_ATTRIBUTES) ? E_FAIL : S_OK;
}

HRESULT ReadProcessUser(TokenSid* user) {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
    return HResultFromLastError();
  }
  return ReadTokenSid(token.Get(), TokenUser, user);
}

HRESULT IsProcessLocalSystem(bool* is_local_system) {
  TokenSid user;
  const HRESULT hr = ReadProcessUser(&user);
  if (FAILED(hr)) return hr;
  *is_local_system = IsWellKnown(user.item.Sid, kSidLocalSystem);
  return S_OK;
}

HRESULT GetProcessUserSid(std::wstring* sid) {
  TokenSid user;
  const HRESULT hr = ReadProcessUser(&user);
  if (FAILED(hr)) return hr;
  return SidToText(user.item.Sid, sid);
}

HRESULT GetThreadUserSid(std::wstring* sid) {
  ScopedHandle token;
  // Opened as self: the thread's impersonated user may not be allowed to
  // read its own token.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, token.Receive())) {
    return HResultFromLastError();
  }
  return TokenUserSidText(token.Get(), sid);
}

bool IsLocalSystemSid(const std::wstring& sid) {
  return lstrcmpiW(sid.c_str(), kLocalSystemSid) == 0;
}

bool IsEffectiveUserLocalSystem() {
  std::wstring sid;
  if (FAILED(GetThreadUserSid(&sid)) && FAILED(GetProcessUserSid(&sid))) return false;
  return IsLocalSystemSid(sid);
}

HRESULT GetProcessUserSidById(DWORD process_id, std::wstring* sid) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
  if (!process) return HResultFromLastError();
  ScopedHandle token;
  if (!OpenProcessToken(process.Get(), TOKEN_READ, token.Receive())) {
    return HResultFromLastError();
  }
  return TokenUserSidText(token.Get(), sid);
}

bool IsLowIntegrityProcess() {
  // XP has no integrity levels, and its tokens know no such class.
  if (!IsVistaOrLater()) return false;
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_QUERY_SOURCE,
                        token.Receive())) {
    return false;
  }
  TokenSid label;
  if (FAILED(ReadTokenSid(token.Get(), TokenIntegrityLevel, &label))) return false;
  return IsWellKnown(label.item.Sid, kSidLowIntegrity);
}

HRESULT EnableDebugPrivilege() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                        token.Receive())) {
    return HResultFromLastError();
  }
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) {
    return HResultFromLastError();
  }
  // Succeeds with ERROR_NOT_ALL_ASSIGNED when the privilege is not held; the
  // callers only want it when it can be had.
  if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof(privileges), nullptr,
                             nullptr)) {
    return HResultFromLastError();
  }
  return S_OK;
}

DWORD ImpersonateUser(HANDLE token) {
  if (token == nullptr) return ERROR_INVALID_HANDLE;
  if (ImpersonateLoggedOnUser(token)) return ERROR_SUCCESS;
  // A failure must never read as "impersonating": the pairing revert would
  // then drop an impersonation the thread had before.
  return LastErrorOr(ERROR_CANNOT_IMPERSONATE);
}

void RevertImpersonation(DWORD impersonate_result) {
  if (impersonate_result == ERROR_SUCCESS) RevertToSelf();
}
