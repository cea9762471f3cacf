// Who this process and thread run as: user SIDs as text, LocalSystem, the
// integrity level, and impersonation of another user's token.
#ifndef OSTREL_COMMON_USER_INFO_H_
#define OSTREL_COMMON_USER_INFO_H_

#include <windows.h>

#include <string>

// Text form of the LocalSystem account's SID.
constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";
// Text form of the low mandatory integrity level's SID.
constexpr wchar_t kLowIntegritySid[] = L"S-1-16-4096";

// One SID item of a token's information (TokenUser, TokenIntegrityLevel:
// both begin with a SID_AND_ATTRIBUTES), with room for the largest SID.
union TokenSid {
  SID_AND_ATTRIBUTES item;
  BYTE bytes[sizeof(SID_AND_ATTRIBUTES) + SECURITY_MAX_SID_SIZE];
};

// Reads |info_class| of |token| into *sid. On success item.Sid points into
// *sid (it may still be null); on failure the converted last error, or
// E_FAIL for data too short to hold the item.
HRESULT ReadTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS info_class, TokenSid* sid);

// ReadTokenSid of TokenUser from the process token.
HRESULT ReadProcessUser(TokenSid* user);

// *is_local_system becomes true when the process token's user is LocalSystem.
// Failures to open or read the token are returned and leave the output alone.
HRESULT IsProcessLocalSystem(bool* is_local_system);

// The user SID of the process token as text ("S-1-5-21-..."). On failure the
// output is left alone.
HRESULT GetProcessUserSid(std::wstring* sid);

// The user SID of the calling thread's impersonation token as text. A thread
// that does not impersonate has no token: that fails (ERROR_NO_TOKEN as an
// HRESULT). On failure the output is left alone.
HRESULT GetThreadUserSid(std::wstring* sid);

// True when |sid| is LocalSystem's SID text, in any letter case.
bool IsLocalSystemSid(const std::wstring& sid);

// True when the account the calling thread acts as is LocalSystem: the user
// of its impersonation token, or of the process token when the thread does
// not impersonate. False when neither can be read.
bool IsEffectiveUserLocalSystem();

// The user SID of process |process_id| as text. Needs the right to query the
// process and read its token; E_FAIL when the token holds no user SID. On
// failure the output is left alone.
HRESULT GetProcessUserSidById(DWORD process_id, std::wstring* sid);

// True when the process runs at low integrity (Vista and later only; on XP
// the token is not touched and the answer is false). Every failure is false.
bool IsLowIntegrityProcess();

// Enables SeDebugPrivilege in the process token, so that other users'
// processes can be opened for inspection. Returns S_OK when the adjustment
// call succeeds, even when the token does not hold the privilege.
HRESULT EnableDebugPrivilege();

// Makes the calling thread impersonate |token| (a primary or impersonation
// token; the caller keeps ownership). Returns the Win32 code of the attempt:
// 0 when impersonation is in effect, ERROR_INVALID_HANDLE (6) for a null
// token without any call, otherwise the failing call's last error.
DWORD ImpersonateUser(HANDLE token);

// Undoes ImpersonateUser on the calling thread: RevertToSelf only when
// |impersonate_result| is 0, so a failed or skipped impersonation leaves the
// thread's state exactly as it was.
void RevertImpersonation(DWORD impersonate_result);

#endif  // OSTREL_COMMON_USER_INFO_H_
