#include "stubs/exestub/work_dir.h"

#include <ntsecapi.h>

#include <cwchar>

#include "common/error_util.h"
#include "common/file.h"
#include "common/user_info.h"
#include "common/well_known_sids.h"

namespace {

constexpr DWORD kInheritToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// "ois" and the random digits after |temp_base|; false when it does not fit.
bool FormName(const wchar_t* temp_base, wchar_t* work_dir, DWORD capacity, DWORD max_length) {
  uint8_t random[kWorkDirSuffixDigits / 2];
  if (!RandomBytes(random, sizeof(random))) return false;
  const int base_length = static_cast<int>(wcslen(temp_base));
  const DWORD length = static_cast<DWORD>(base_length) + 3 + kWorkDirSuffixDigits;
  if (base_length == 0 || length > max_length || length >= capacity) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  wchar_t* out = work_dir;
  for (const wchar_t* in = temp_base; *in != L'\0';) *out++ = *in++;
  for (const wchar_t* in = kWorkDirPrefix; *in != L'\0';) *out++ = *in++;
  // Lower-case hexadecimal, the high half of each byte first.
  for (size_t i = 0; i < kWorkDirSuffixDigits; ++i) {
    const int nibble = (random[i / 2] >> (i % 2 ? 0 : 4)) & 0xF;
    *out++ = static_cast<wchar_t>(nibble < 10 ? L'0' + nibble : L'a' - 10 + nibble);
  }
  *out = L'\0';
  return true;
}

// The number of leading characters of the full path |path| that name its
// root ("C:\", "\\server\share\"), which is never made; 0 when it has no
// such root.
size_t RootLength(const wchar_t* path) {
  if (path[0] != L'\0' && path[1] == L':' && path[2] == L'\\') return 3;
  if (path[0] != L'\\' || path[1] != L'\\') return 0;
  int separators = 0;
  for (size_t i = 0; path[i] != L'\0'; ++i)
    if (path[i] == L'\\' && ++separators == 4) return i + 1;
  return 0;
}

// Makes the temporary folder, the part of |work_dir| before its last
// backslash, with every missing level below its root (MakeFolderLevels:
// ordinary folders, and never through a link).
HRESULT MakeTempFolder(wchar_t* work_dir) {
  wchar_t* const name = wcsrchr(work_dir, L'\\');
  const size_t root_length = RootLength(work_dir);
  if (name == nullptr || root_length == 0 || name < work_dir + root_length)
    return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  *name = L'\0';
  const HRESULT hr = MakeFolderLevels(work_dir, root_length);
  *name = L'\\';
  return hr;
}

}  // namespace

bool RandomBytes(void* buffer, ULONG count) { return RtlGenRandom(buffer, count) != FALSE; }

HRESULT WorkDirSecurity::Build() {
  TokenSid own_user;
  const HRESULT hr = ReadProcessUser(&own_user);
  if (FAILED(hr)) return hr;
  if (own_user.item.Sid == nullptr || !IsValidSid(own_user.item.Sid)) return E_FAIL;

  const PSID sids[3] = {SidOf(kSidLocalSystem), SidOf(kSidAdministrators), own_user.item.Sid};
  // LocalSystem's own run needs no second entry for the same account.
  const int count = EqualSid(sids[0], sids[2]) ? 2 : 3;
  // Protected: the temporary folder's inheritable entries (on C:\Windows\Temp
  // they let users read and write what others create) are not merged in.
  return list_.Build(sids, count, GENERIC_ALL, kInheritToAll, true);
}

HRESULT CreateWorkDir(const wchar_t* temp_base, wchar_t* work_dir, DWORD capacity,
                      DWORD max_length, CreateDirectoryFunction create_directory) {
  WorkDirSecurity security;
  HRESULT hr = security.Build();
  if (FAILED(hr)) return hr;
  bool made_temp = false;
  for (int attempt = 0; attempt < kWorkDirAttempts; ++attempt) {
    if (!FormName(temp_base, work_dir, capacity, max_length)) {
      work_dir[0] = L'\0';
      return HResultFromLastError();
    }
    if (create_directory(work_dir, security.attributes())) return S_OK;
    hr = HResultFromLastError();
    // Cleaning tools delete the temporary folder: its missing levels are
    // made, once, and a name tried again in it.
    if (hr == HResultFromWin32(ERROR_PATH_NOT_FOUND) && !made_temp) {
      made_temp = true;
      hr = MakeTempFolder(work_dir);
      if (SUCCEEDED(hr)) continue;
      break;
    }
    // Whatever sits at the name (a folder, a file, a link) is someone
    // else's: another name is tried, never that one.
    if (hr != HResultFromWin32(ERROR_ALREADY_EXISTS) && hr != HResultFromWin32(ERROR_FILE_EXISTS))
      break;
  }
  work_dir[0] = L'\0';
  return hr;
}
