#include "common/host_facts.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "common/shell_folder.h"
#include "common/string_util.h"
#include "common/well_known_sids.h"

namespace {

// The version cache. Only codes 3 to 7 are ever stored, and every thread
// that works one out stores the same value, so two threads racing on the
// first call can do no harm. Zero until then.
volatile LONG g_os_code = 0;

BOOL QueryPlatformVersion(OSVERSIONINFOEXW* info) {
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info));
}

bool IsCachedCode(LONG code) { return code >= kOsWindows2000 && code <= kOsWindows7; }

// Room for the drive list (26 drives of 4 characters each fit easily), in
// wchar_t.
constexpr DWORD kDriveListLength = 260;
// GetGeoInfoW's buffer, in wchar_t; a two-letter code needs 3.
constexpr int kGeoBufferLength = 9;

}  // namespace

OsCode ClassifyOsVersion(bool got_version, DWORD platform_id, DWORD major, DWORD minor) {
  if (!got_version || platform_id != VER_PLATFORM_WIN32_NT || major <= 4) return kOsUnsupported;
  if (major == 5) {
    switch (minor) {
      case 0: return kOsWindows2000;
      case 1: return kOsWindowsXP;
      case 2: return kOsWindowsServer2003;
      default: return kOsUnrecognized;
    }
  }
  if (major == 6) {
    switch (minor) {
      case 0: return kOsWindowsVista;
      case 1: return kOsWindows7;
      default: return kOsUnrecognized;
    }
  }
  return kOsUnrecognized;
}

OsCode GetOsCodeWith(VersionQueryFunction query, volatile LONG* cache) {
  const LONG cached = *cache;
  if (IsCachedCode(cached)) return static_cast<OsCode>(cached);

  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  const bool got = query(&info) != FALSE;
  const OsCode code = ClassifyOsVersion(got, info.dwPlatformId, info.dwMajorVersion,
                                        info.dwMinorVersion);
  if (IsCachedCode(code)) InterlockedExchange(cache, code);
  return code;
}

OsCode GetOsCode() { return GetOsCodeWith(QueryPlatformVersion, &g_os_code); }

bool IsVistaOrLater() { return GetOsCode() >= kOsWindowsVista; }

bool IsUserAdmin() {
  // CheckTokenMembership ignores deny-only groups, which is what makes a
  // filtered administrator token count as a standard user.
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, SidOf(kSidAdministrators), &member)) return false;
  return member != FALSE;
}

HRESULT GetUserCountryCode(std::wstring* code) {
  const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
  wchar_t buffer[kGeoBufferLength] = {};
  const int count = GetGeoInfoW(nation, GEO_ISO2, buffer, kGeoBufferLength, 0);
  if (count < 1) return HResultFromLastError();
  buffer[kGeoBufferLength - 1] = L'\0';
  code->assign(buffer);
  return S_OK;
}

HRESULT GetFreeDiskSpace(const std::wstring& path, uint64_t* bytes) {
  // An empty floppy or card reader would otherwise raise "insert a disk".
  ScopedErrorMode error_mode(SEM_FAILCRITICALERRORS);
  // The drive root: the first three characters (all of a shorter path).
  wchar_t root[4] = {};
  memcpy(root, path.c_str(), (path.size() < 3 ? path.size() : 3) * sizeof(wchar_t));
  // Written by the call when it succeeds, and only then read.
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  ULARGE_INTEGER free;
  if (!GetDiskFreeSpaceExW(root, &available, &total, &free)) {
    return HResultFromLastError();
  }
  *bytes = available.QuadPart < free.QuadPart ? available.QuadPart : free.QuadPart;
  return S_OK;
}

HRESULT GetProgramFilesFreeSpace(uint64_t* bytes) {
  std::wstring program_files;
  const HRESULT hr = GetShellFolderPath(CSIDL_PROGRAM_FILES, &program_files);
  if (FAILED(hr)) return hr;
  return GetFreeDiskSpace(program_files, bytes);
}

HRESULT MatchDevicePath(const std::wstring& device_path, const DriveDevice* drives, size_t count,
                        std::wstring* drive_path) {
  drive_path->clear();
  for (size_t d = 0; d < count; ++d) {
    const wchar_t* target = drives[d].target;
    // An empty target would "match" every path.
    const size_t length = wcslen(target);
    if (length == 0 || device_path.size() < length) continue;
    size_t i = 0;
    while (i < length && LowerChar(device_path[i]) == LowerChar(target[i])) ++i;
    if (i < length) continue;
    drive_path->append(drives[d].drive);
    drive_path->append(device_path.c_str() + length, device_path.size() - length);
    return S_OK;
  }
  return E_DEVICE_NOT_MAPPED;
}

HRESULT DevicePathToDrivePath(const std::wstring& device_path, std::wstring* drive_path) {
  drive_path->clear();
  wchar_t roots[kDriveListLength] = {};
  const DWORD length = GetLogicalDriveStringsW(kDriveListLength, roots);
  if (length == 0) return HResultFromLastError();
  // A list too long for the buffer is not written at all.
  if (length >= kDriveListLength) return HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);

  // Drive by drive, in list order: the first match wins.
  for (const wchar_t* root = roots; *root != L'\0'; root += wcslen(root) + 1) {
    DriveDevice drive = {{root[0], L':', L'\0'}, {}};
    if (QueryDosDeviceW(drive.drive, drive.target, kDeviceTargetLength) == 0) continue;
    drive.target[kDeviceTargetLength - 1] = L'\0';  // the first of the targets
    if (SUCCEEDED(MatchDevicePath(device_path, &drive, 1, drive_path))) return S_OK;
  }
  return E_DEVICE_NOT_MAPPED;
}
