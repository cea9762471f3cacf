#include "common/user_info.h"

#include <sddl.h>

#include <vector>

#include "common/error_util.h"
#include "common/host_facts.h"
#include "common/scoped_handle.h"

namespace {

// A token's information block is a few hundred bytes at most (a user SID, a
// label SID). A size query that asks for more than this is refused rather
// than trusted with an allocation.
constexpr DWORD kMaxTokenInformationSize = 64 * 1024;

// Reads one class of token information: a size query, then the data into a
// buffer of exactly that size. On failure *buffer is left empty.
HRESULT ReadTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class,
                             std::vector<BYTE>* buffer) {
  buffer->clear();
  DWORD size = 0;
  if (GetTokenInformation(token, info_class, nullptr, 0, &size)) {
    return E_FAIL;  // nothing to read: the block cannot be empty
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return HResultFromLastError();
  if (size == 0 || size > kMaxTokenInformationSize) {
    return HResultFromWin32(ERROR_INVALID_DATA);
  }
  std::vector<BYTE> data(size);
  DWORD read = 0;
  if (!GetTokenInformation(token, info_class, data.data(), size, &read)) {
    return HResultFromLastError();
  }
  buffer->swap(data);
  return S_OK;
}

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

// The user SID of |token| as text; E_FAIL when the token holds none.
HRESULT TokenUserSidText(HANDLE token, std::wstring* sid) {
  std::vector<BYTE> buffer;
  HRESULT hr = ReadTokenInformation(token, TokenUser, &buffer);
  if (FAILED(hr)) return hr;
  if (buffer.size() < sizeof(TOKEN_USER)) return E_FAIL;
  const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  return SidToText(user->User.Sid, sid);
}

}  // namespace

HRESULT IsProcessLocalSystem(bool* is_local_system) {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
    return HResultFromLastError();
  }
  std::vector<BYTE> buffer;
  HRESULT hr = ReadTokenInformation(token.Get(), TokenUser, &buffer);
  if (FAILED(hr)) return hr;
  if (buffer.size() < sizeof(TOKEN_USER)) return E_FAIL;
  PSID user_sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;

  // S-1-5-18 has one sub-authority, which fits in the SID structure itself:
  // nothing to allocate, nothing that can fail.
  SID local_system = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
  *is_local_system = user_sid != nullptr && IsValidSid(user_sid) && IsValidSid(&local_system) &&
                     EqualSid(user_sid, &local_system);
  return S_OK;
}

HRESULT GetProcessUserSid(std::wstring* sid) {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
    return HResultFromLastError();
  }
  return TokenUserSidText(token.Get(), sid);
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
  std::vector<BYTE> buffer;
  if (FAILED(ReadTokenInformation(token.Get(), TokenIntegrityLevel, &buffer))) return false;
  if (buffer.size() < sizeof(TOKEN_MANDATORY_LABEL)) return false;
  const TOKEN_MANDATORY_LABEL* label =
      reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  std::wstring label_text;
  if (FAILED(SidToText(label->Label.Sid, &label_text))) return false;
  return label_text == kLowIntegritySid;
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
