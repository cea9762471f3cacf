#include "common/host_facts.h"

#include <shlobj.h>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "common/shell_folder.h"
#include "common/string_util.h"
#include "common/well_known_sids.h"

namespace {

// The version cache. Only codes 3 to 7 are ever stored, and every thread
// that works one out stores the same value, so two threads racing on the
// first call can do no harm.
volatile LONG g_os_code = kOsUnrecognized;

BOOL QueryPlatformVersion(OSVERSIONINFOEXW* info) {
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info));
}

bool IsCachedCode(LONG code) { return code >= kOsWindows2000 && code <= kOsWindows7; }

// Room for the drive list (26 drives of 4 characters each fit easily) and
// for one drive's device target, in wchar_t.
constexpr DWORD kDriveListLength = 260;
constexpr DWORD kDeviceTargetLength = 260;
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
  const std::wstring root = path.substr(0, 3);
  ULARGE_INTEGER available = {};
  ULARGE_INTEGER total = {};
  ULARGE_INTEGER free = {};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) {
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

HRESULT MatchDevicePath(const std::wstring& device_path, const std::vector<DriveDevice>& drives,
                        std::wstring* drive_path) {
  drive_path->clear();
  for (const DriveDevice& drive : drives) {
    // An empty target would "match" every path.
    if (drive.target.empty()) continue;
    if (StartsWith(device_path, drive.target, true)) {
      *drive_path = drive.drive + device_path.substr(drive.target.size());
      return S_OK;
    }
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

  std::vector<DriveDevice> drives;
  for (const wchar_t* root = roots; *root != L'\0'; root += lstrlenW(root) + 1) {
    DriveDevice drive;
    drive.drive.assign(1, root[0]);
    drive.drive += L':';
    wchar_t target[kDeviceTargetLength] = {};
    if (QueryDosDeviceW(drive.drive.c_str(), target, kDeviceTargetLength) == 0) continue;
    target[kDeviceTargetLength - 1] = L'\0';
    drive.target = target;  // the first of the targets
    drives.push_back(drive);
  }
  return MatchDevicePath(device_path, drives, drive_path);
}
