// Facts about the machine and the user that the reports carry and that other
// code uses to decide how to behave. Every function may be called from any
// thread.
#ifndef OSTREL_COMMON_HOST_FACTS_H_
#define OSTREL_COMMON_HOST_FACTS_H_

#include <windows.h>

#include <cstdint>
#include <string>

// A code for the running Windows version; the number is what the report
// carries.
enum OsCode : LONG {
  // NT 5.x other than 5.0-5.2, 6.x other than 6.0-6.1, or 7.0 and later
  // (Windows 8 is 6.2 and so lands here).
  kOsUnrecognized = 1,
  // GetVersionExW failed, not an NT platform, or NT 4.0 and earlier.
  kOsUnsupported = 2,
  kOsWindows2000 = 3,        // 5.0
  kOsWindowsXP = 4,          // 5.1
  kOsWindowsServer2003 = 5,  // 5.2
  kOsWindowsVista = 6,       // 6.0
  kOsWindows7 = 7,           // 6.1
};

// The code of the running Windows version. Codes 3 to 7 are worked out once
// per process and then served from a cache; 1 and 2 are worked out again on
// every call (a failed query may succeed later). Never fails: failure is 2.
OsCode GetOsCode();

// GetOsCode() is 6 or higher (Vista or 7). False for Windows 8 and later,
// which GetOsCode does not recognize.
bool IsVistaOrLater();

// True when the calling thread's effective token is a member of the built-in
// Administrators group (a group present for deny checks only does not count,
// so a filtered administrator token gives false). Every failure gives false.
bool IsUserAdmin();

// The ISO 3166-1 two-letter code of the user's nation as the platform gives
// it (upper case, "US"). Fails with the converted last error, leaving *code
// untouched, when no nation is set or it has no code.
HRESULT GetUserCountryCode(std::wstring* code);

// Free bytes on the drive of |path| (its first three characters, "C:\"):
// the smaller of the bytes available to the caller (quota) and the drive's
// free bytes. No system dialog for an empty or unready drive. On failure
// returns the converted last error and leaves *bytes untouched.
HRESULT GetFreeDiskSpace(const std::wstring& path, uint64_t* bytes);

// GetFreeDiskSpace of the Program Files folder; the first failure is
// returned and *bytes is left untouched.
HRESULT GetProgramFilesFreeSpace(uint64_t* bytes);

// Turns a kernel device path (\Device\HarddiskVolume1\Windows\x.exe) into a
// drive path (C:\Windows\x.exe) through the drive letters' targets. Empties
// *drive_path first. No drive matches: E_DEVICE_NOT_MAPPED. Failure to list
// the drives: the converted last error.
HRESULT DevicePathToDrivePath(const std::wstring& device_path, std::wstring* drive_path);

// ---- Parts exposed for tests ------------------------------------------------

// The classification of a version query's result (|got_version| false when
// the query failed). No platform calls.
OsCode ClassifyOsVersion(bool got_version, DWORD platform_id, DWORD major, DWORD minor);

// GetOsCode over a given version source and cache: GetOsCode() is this with
// the process-wide cache and GetVersionExW.
using VersionQueryFunction = BOOL (*)(OSVERSIONINFOEXW* info);
OsCode GetOsCodeWith(VersionQueryFunction query, volatile LONG* cache);

// Room for one drive's device target, in wchar_t, terminator included.
constexpr DWORD kDeviceTargetLength = 260;

// One drive letter and the device its name links to.
struct DriveDevice {
  wchar_t drive[3];                     // "C:"
  wchar_t target[kDeviceTargetLength];  // "\Device\HarddiskVolume1"
};

// The matching step of DevicePathToDrivePath, without platform queries: the
// first of the |count| drives, in order, whose non-empty target is a prefix
// of |device_path| ignoring case gives drive + the rest of the path. This is
// a plain prefix test: \Device\HarddiskVolume1 also matches a path on
// \Device\HarddiskVolume10 when it comes first. No match:
// E_DEVICE_NOT_MAPPED. *drive_path is emptied first.
HRESULT MatchDevicePath(const std::wstring& device_path, const DriveDevice* drives, size_t count,
                        std::wstring* drive_path);

#endif  // OSTREL_COMMON_HOST_FACTS_H_
