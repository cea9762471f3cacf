#include "stubs/exestub/work_dir.h"

#include <ntsecapi.h>

#include "common/error_util.h"
#include "common/scoped_handle.h"

namespace {

constexpr DWORD kInheritToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// A well-known SID of the NT authority, copied into DWORD-aligned storage.
bool MakeNtSid(BYTE sub_authority_count, DWORD first, DWORD second, std::vector<DWORD>* sid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  sid->assign((GetSidLengthRequired(sub_authority_count) + 3) / 4, 0);
  PSID p = sid->data();
  if (!InitializeSid(p, &nt, sub_authority_count)) return false;
  *GetSidSubAuthority(p, 0) = first;
  if (sub_authority_count > 1) *GetSidSubAuthority(p, 1) = second;
  return true;
}

// The user of the process token.
HRESULT GetProcessUser(std::vector<DWORD>* sid) {
  ScopedHandle token;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return HResultFromLastError();
  token.Reset(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 4096) return HResultFromLastError();
  std::vector<DWORD> buffer((size + 3) / 4);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
    return HResultFromLastError();
  const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(user)) return E_FAIL;
  const DWORD length = GetLengthSid(user);
  sid->assign((length + 3) / 4, 0);
  if (!CopySid(length, sid->data(), user)) return HResultFromLastError();
  return S_OK;
}

// "ois" and the random digits after |temp_base|; false when it does not fit.
bool FormName(const wchar_t* temp_base, wchar_t* work_dir, DWORD capacity, DWORD max_length) {
  uint8_t random[kWorkDirSuffixDigits / 2];
  if (!RandomBytes(random, sizeof(random))) return false;
  const int base_length = lstrlenW(temp_base);
  const DWORD length = static_cast<DWORD>(base_length) + 3 + kWorkDirSuffixDigits;
  if (base_length == 0 || length > max_length || length >= capacity) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  lstrcpyW(work_dir, temp_base);
  lstrcatW(work_dir, kWorkDirPrefix);
  wchar_t* digit = work_dir + base_length + 3;
  static const wchar_t kHex[] = L"0123456789abcdef";
  for (uint8_t byte : random) {
    *digit++ = kHex[byte >> 4];
    *digit++ = kHex[byte & 0xF];
  }
  *digit = L'\0';
  return true;
}

}  // namespace

bool RandomBytes(void* buffer, ULONG count) { return RtlGenRandom(buffer, count) != FALSE; }

HRESULT WorkDirSecurity::Build() {
  HRESULT hr = GetProcessUser(&own_user_);
  if (FAILED(hr)) return hr;
  if (!MakeNtSid(1, SECURITY_LOCAL_SYSTEM_RID, 0, &local_system_) ||
      !MakeNtSid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, &administrators_))
    return HResultFromLastError();

  PSID sids[3] = {local_system_.data(), administrators_.data(), own_user_.data()};
  // LocalSystem's own run needs no second entry for the same account.
  const int count = EqualSid(sids[0], sids[2]) ? 2 : 3;
  DWORD size = sizeof(ACL);
  for (int i = 0; i < count; ++i)
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sids[i]);
  acl_.assign((size + 3) / 4, 0);
  if (!InitializeAcl(acl(), size, ACL_REVISION)) return HResultFromLastError();
  for (int i = 0; i < count; ++i) {
    if (!AddAccessAllowedAceEx(acl(), ACL_REVISION, kInheritToAll, GENERIC_ALL, sids[i]))
      return HResultFromLastError();
  }
  // Protected: the temporary folder's inheritable entries (on C:\Windows\Temp
  // they let users read and write what others create) are not merged in.
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return HResultFromLastError();
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return S_OK;
}

HRESULT CreateWorkDir(const wchar_t* temp_base, wchar_t* work_dir, DWORD capacity,
                      DWORD max_length, CreateDirectoryFunction create_directory) {
  WorkDirSecurity security;
  HRESULT hr = security.Build();
  if (FAILED(hr)) return hr;
  for (int attempt = 0; attempt < kWorkDirAttempts; ++attempt) {
    if (!FormName(temp_base, work_dir, capacity, max_length)) {
      work_dir[0] = L'\0';
      return HResultFromLastError();
    }
    if (create_directory(work_dir, security.attributes())) return S_OK;
    hr = HResultFromLastError();
    // Whatever sits at the name (a folder, a file, a link) is someone
    // else's: another name is tried, never that one.
    if (hr != HResultFromWin32(ERROR_ALREADY_EXISTS) && hr != HResultFromWin32(ERROR_FILE_EXISTS))
      break;
  }
  work_dir[0] = L'\0';
  return hr;
}
