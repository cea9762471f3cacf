/*
 * Tests the host-facts helpers. The pure table functions (ClassifyOsVersion, MatchDevicePath) are
 * checked row by row, and the platform-facing calls (GetOsCode, IsUserAdmin, GetUserCountryCode,
 * the free-space and device-path calls) are compared with direct Win32 calls made here. OS
 * detection is also driven two other ways: through an injected version source with a caller-owned
 * cache, and through child programs run under Wine's per-program version override, so that each
 * child starts with a fresh process-wide cache. The country tests write the nation registry value
 * through a ScopedSavedValue member of their fixture.
 */
#include "common/host_facts.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include "common/reg_key.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "common/shell_folder.h"
#include "tests/common/registry_fixture.h"

namespace {

// Each row maps (query succeeded, platform id, major, minor) to an expected code. A failed query
// or a non-NT platform gives unsupported whatever the numbers, and NT below 5.0 is also
// unsupported. Only 5.0, 5.1, 5.2, 6.0 and 6.1 are recognized, so 5.3 and everything from 6.2 up
// is unrecognized.
TEST(HostFactsTest, ClassifyOsVersionTable) {
  struct Case {
    bool got;
    DWORD platform;
    DWORD major;
    DWORD minor;
    OsCode code;
  } cases[] = {
      {false, VER_PLATFORM_WIN32_NT, 6, 1, kOsUnsupported},
      {true, VER_PLATFORM_WIN32_WINDOWS, 4, 10, kOsUnsupported},
      {true, VER_PLATFORM_WIN32s, 6, 1, kOsUnsupported},
      {true, VER_PLATFORM_WIN32_NT, 3, 51, kOsUnsupported},
      {true, VER_PLATFORM_WIN32_NT, 4, 0, kOsUnsupported},
      {true, VER_PLATFORM_WIN32_NT, 5, 0, kOsWindows2000},
      {true, VER_PLATFORM_WIN32_NT, 5, 1, kOsWindowsXP},
      {true, VER_PLATFORM_WIN32_NT, 5, 2, kOsWindowsServer2003},
      {true, VER_PLATFORM_WIN32_NT, 5, 3, kOsUnrecognized},
      {true, VER_PLATFORM_WIN32_NT, 6, 0, kOsWindowsVista},
      {true, VER_PLATFORM_WIN32_NT, 6, 1, kOsWindows7},
      {true, VER_PLATFORM_WIN32_NT, 6, 2, kOsUnrecognized},  // Windows 8
      {true, VER_PLATFORM_WIN32_NT, 6, 3, kOsUnrecognized},
      {true, VER_PLATFORM_WIN32_NT, 7, 0, kOsUnrecognized},
      {true, VER_PLATFORM_WIN32_NT, 10, 0, kOsUnrecognized},
  };
  for (const Case& c : cases) {
    // The streamed fields identify the failing row, which the two compared codes alone would not.
    EXPECT_EQ(c.code, ClassifyOsVersion(c.got, c.platform, c.major, c.minor))
        << c.got << " " << c.platform << " " << c.major << "." << c.minor;
  }
}

// A version source the test steers, counting how often it is asked.
struct FakeVersion {
  // Stands in for the platform version query. It counts every call and, on success, fills only the
  // platform and version fields that the classifier reads. When succeed is false it returns FALSE
  // and leaves *info untouched.
  static BOOL Query(OSVERSIONINFOEXW* info) {
    ++calls;
    if (!succeed) return FALSE;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    return TRUE;
  }
  // These are statics because GetOsCodeWith only receives a function pointer, so the test steers
  // the answers between calls through shared state.
  static int calls;
  static bool succeed;
  static DWORD major;
  static DWORD minor;
};
int FakeVersion::calls = 0;
bool FakeVersion::succeed = true;
DWORD FakeVersion::major = 0;
DWORD FakeVersion::minor = 0;

TEST(HostFactsTest, CodesThreeToSevenAreComputedOncePerProcess) {
  // The cache starts at kOsUnrecognized, so the first call must query. The call counts below show
  // which results are kept and which cause a new query on the next call.
  volatile LONG cache = kOsUnrecognized;
  FakeVersion::calls = 0;

  // Failures and unrecognized versions are asked again on every call.
  FakeVersion::succeed = false;
  EXPECT_EQ(kOsUnsupported, GetOsCodeWith(FakeVersion::Query, &cache));
  EXPECT_EQ(kOsUnsupported, GetOsCodeWith(FakeVersion::Query, &cache));
  // Two failing calls made two queries, so a failed query's kOsUnsupported was not kept as a
  // settled answer.
  EXPECT_EQ(2, FakeVersion::calls);
  FakeVersion::succeed = true;
  FakeVersion::major = 6;
  FakeVersion::minor = 2;
  EXPECT_EQ(kOsUnrecognized, GetOsCodeWith(FakeVersion::Query, &cache));
  EXPECT_EQ(kOsUnrecognized, GetOsCodeWith(FakeVersion::Query, &cache));
  EXPECT_EQ(4, FakeVersion::calls);

  // A recognized version settles the cache; later answers are not asked for.
  FakeVersion::major = 5;
  FakeVersion::minor = 1;
  EXPECT_EQ(kOsWindowsXP, GetOsCodeWith(FakeVersion::Query, &cache));
  EXPECT_EQ(5, FakeVersion::calls);
  // The recognized code is now in the caller's cache. Later calls return it even when the fake
  // reports 6.1 or fails, and the call count stays at 5.
  EXPECT_EQ(kOsWindowsXP, cache);
  FakeVersion::major = 6;
  FakeVersion::minor = 1;
  EXPECT_EQ(kOsWindowsXP, GetOsCodeWith(FakeVersion::Query, &cache));
  FakeVersion::succeed = false;
  EXPECT_EQ(kOsWindowsXP, GetOsCodeWith(FakeVersion::Query, &cache));
  EXPECT_EQ(5, FakeVersion::calls);
}

TEST(HostFactsTest, GetOsCodeOfThisProcessMatchesThePlatform) {
  OSVERSIONINFOEXW info = {};
  // The size set to the EX structure asks GetVersionExW for the extended fields, although the call
  // takes the plain OSVERSIONINFOW pointer.
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  // Wine's default is Windows 7.
  EXPECT_EQ(6u, info.dwMajorVersion);
  EXPECT_EQ(1u, info.dwMinorVersion);
  // 6.1 classifies as Windows 7, and IsVistaOrLater holds because 6.1 is above 6.0.
  EXPECT_EQ(kOsWindows7, GetOsCode());
  EXPECT_TRUE(IsVistaOrLater());
}

// Each Windows version through Wine's per-program override, in a process of
// its own, so that the version cache starts fresh.
TEST(HostFactsTest, GetOsCodeUnderEveryWindowsVersion) {
  // The expected values are text because they are read from the child's "key=value" output. "os"
  // is the printed OsCode and "vista" is 1 or 0.
  struct Case {
    const wchar_t* wine_version;
    const char* major;
    const char* minor;
    const char* os;
    const char* vista;
  } cases[] = {
      {L"win2k", "5", "0", "3", "0"},   {L"winxp", "5", "1", "4", "0"},
      {L"win2003", "5", "2", "5", "0"}, {L"vista", "6", "0", "6", "1"},
      {L"win7", "6", "1", "7", "1"},    {L"win8", "6", "2", "1", "0"},
      // Like Windows, Wine gives programs without a compatibility manifest
      // 6.2 for every later version.
      {L"win81", "6", "2", "1", "0"},   {L"win10", "6", "2", "1", "0"},
  };
  for (const Case& c : cases) {
    // Each row starts print_os_code under its own Wine version name; a program that is not ok()
    // stops the test before anything runs.
    VersionedProgram program(L"print_os_code", c.wine_version);
    ASSERT_TRUE(program.ok());
    std::string output;
    DWORD exit_code = 1;
    ASSERT_TRUE(RunProgram(program.path(), L"", &output, &exit_code));
    EXPECT_EQ(0u, exit_code);
    SCOPED_TRACE(output);
    EXPECT_EQ(c.major, OutputValue(output, "major")) << c.wine_version;
    EXPECT_EQ(c.minor, OutputValue(output, "minor")) << c.wine_version;
    EXPECT_EQ(c.os, OutputValue(output, "os")) << c.wine_version;
    // "os_again" is a second query in the same child, so it must equal the first one, whether it
    // came from the cache or was computed again.
    EXPECT_EQ(c.os, OutputValue(output, "os_again")) << c.wine_version;
    EXPECT_EQ(c.vista, OutputValue(output, "vista")) << c.wine_version;
  }
}

// Reference check. It builds the Administrators SID and asks CheckTokenMembership. A null token
// there means the thread's impersonation token, or the process token when the thread has none. Any
// failing call reads as not a member.
bool CheckAdminsDirectly(HANDLE token) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(token, sid, &member)) return false;
  return member != FALSE;
}

TEST(HostFactsTest, IsUserAdminAgreesWithTheToken) {
  // Passing a null token checks the thread's effective token, the same one IsUserAdmin consults
  // here.
  const bool direct = CheckAdminsDirectly(nullptr);
  EXPECT_EQ(direct, IsUserAdmin());
  // Wine's prefix user is an administrator.
  EXPECT_TRUE(IsUserAdmin());
}

// A token whose Administrators group is kept for deny checks only (what a
// filtered administrator token has) does not count.
TEST(HostFactsTest, IsUserAdminIsFalseUnderAFilteredToken) {
  ScopedHandle process_token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, process_token.Receive()));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  // This entry is the one SID passed to disable, which makes Administrators a deny-only group in
  // the new token.
  SID_AND_ATTRIBUTES disable = {sid, 0};
  ScopedHandle filtered;
  ASSERT_TRUE(CreateRestrictedToken(process_token.Get(), 0, 1, &disable, 0, nullptr, 0, nullptr,
                                    filtered.Receive()));
  ScopedHandle impersonation;
  // CreateRestrictedToken returns a primary token, and SetThreadToken needs an impersonation
  // token, so the token is duplicated first.
  ASSERT_TRUE(DuplicateToken(filtered.Get(), SecurityImpersonation, impersonation.Receive()));
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation.Get()));
  const bool direct = CheckAdminsDirectly(nullptr);
  const bool admin = IsUserAdmin();
  // Both results are captured while impersonating and checked after RevertToSelf. The final check
  // shows IsUserAdmin reading the process token again.
  RevertToSelf();
  EXPECT_FALSE(direct);
  EXPECT_FALSE(admin);
  EXPECT_TRUE(IsUserAdmin());
}

// The user's nation comes from HKCU\Control Panel\International\Geo "Nation"
// (what SetUserGeoID writes).
class CountryCodeTest : public ::testing::Test {
 protected:
  CountryCodeTest()
      : nation_(HKEY_CURRENT_USER, L"Control Panel\\International\\Geo", L"Nation") {}
  bool SetNation(const std::wstring& id) {
    // The size is in bytes and includes the terminating null. For example, "244" is (3 + 1) * 2 =
    // 8 bytes, the 2 being sizeof(wchar_t) on Windows.
    return nation_.Set(REG_SZ, id.c_str(), static_cast<DWORD>((id.size() + 1) * 2));
  }
  ScopedSavedValue nation_;
};

TEST_F(CountryCodeTest, GivesTheNationsTwoLetterCode) {
  struct Case {
    const wchar_t* geo_id;
    const wchar_t* code;
  } cases[] = {{L"244", L"US"}, {L"94", L"DE"}, {L"122", L"JP"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetNation(c.geo_id));
    std::wstring code;
    EXPECT_EQ(S_OK, GetUserCountryCode(&code)) << c.geo_id;
    EXPECT_EQ(std::wstring(c.code), code) << c.geo_id;
    // The platform agrees.
    wchar_t direct[9] = {};
    // The buffer holds 9 wide characters, and a return of 0 means failure, so the assertion stops
    // an empty platform answer from being compared.
    ASSERT_GT(GetGeoInfoW(GetUserGeoID(GEOCLASS_NATION), GEO_ISO2, direct, 9, 0), 0);
    EXPECT_EQ(std::wstring(direct), code);
  }
}

TEST_F(CountryCodeTest, NoLocationFailsAndLeavesTheOutputAlone) {
  // The value is stored as text. The next assertion confirms the platform reads it back as
  // GEOID_NOT_AVAILABLE, so the failure path really is taken.
  ASSERT_TRUE(SetNation(L"-1"));  // GEOID_NOT_AVAILABLE
  ASSERT_EQ(GEOID_NOT_AVAILABLE, GetUserGeoID(GEOCLASS_NATION));
  std::wstring code = L"unchanged";
  const HRESULT hr = GetUserCountryCode(&code);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // On failure the output keeps its earlier content, whether that content was text or empty.
  EXPECT_EQ(L"unchanged", code);
  std::wstring empty;
  EXPECT_TRUE(FAILED(GetUserCountryCode(&empty)));
  EXPECT_TRUE(empty.empty());
}

// Free space changes between two calls as other programs write; the figures
// need only agree closely.
constexpr uint64_t kDiskTolerance = 256ull << 20;

// Absolute difference without unsigned wrap-around: the smaller value is subtracted from the
// larger, so (5, 9) and (9, 5) both give 4.
uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The reference figure is the smaller of the bytes available to the caller and the total free
// bytes, which can differ under quotas. On failure *bytes is not written.
bool DirectFreeSpace(const std::wstring& root, uint64_t* bytes) {
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) return false;
  *bytes = std::min(available.QuadPart, free.QuadPart);
  return true;
}

TEST(HostFactsTest, GetFreeDiskSpaceMatchesThePlatform) {
  uint64_t direct = 0;
  ASSERT_TRUE(DirectFreeSpace(L"C:\\", &direct));
  ASSERT_GT(direct, 0u);
  // A file and a folder that does not exist on C: must give C:'s figure too, within 256 << 20 =
  // 268435456 bytes, so GetFreeDiskSpace works from the path's volume rather than needing the path
  // to exist.
  for (const wchar_t* path : {L"C:\\", L"C:\\windows\\system32\\kernel32.dll", L"c:\\nowhere"}) {
    uint64_t bytes = 0;
    EXPECT_EQ(S_OK, GetFreeDiskSpace(path, &bytes)) << path;
    EXPECT_LE(Distance(direct, bytes), kDiskTolerance) << path;
  }
}

TEST(HostFactsTest, GetFreeDiskSpaceOfAMissingDriveFails) {
  // A letter with no drive behind it.
  const DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  // The scan runs from Y down to E. GetLogicalDrives sets bit (c - 'A') for each present drive (Y
  // is bit 24), so the first clear bit names a letter with no drive behind it.
  for (wchar_t c = L'Y'; c > L'D'; --c) {
    if (!(drives & (1u << (c - L'A')))) {
      letter = c;
      break;
    }
  }
  ASSERT_NE(0, letter);
  const std::wstring path = std::wstring(1, letter) + L":\\folder";
  // The process error mode is back as it was afterwards.
  const UINT before = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  uint64_t bytes = 12345;
  EXPECT_TRUE(FAILED(GetFreeDiskSpace(path, &bytes)));
  // A failed call leaves the output untouched.
  EXPECT_EQ(12345u, bytes);
  const UINT after = SetErrorMode(before);
  EXPECT_EQ(static_cast<UINT>(SEM_NOOPENFILEERRORBOX), after);
}

TEST(HostFactsTest, GetProgramFilesFreeSpaceMatchesThePlatform) {
  std::wstring program_files;
  ASSERT_EQ(S_OK, GetShellFolderPath(CSIDL_PROGRAM_FILES, &program_files));
  uint64_t direct = 0;
  // The first three characters are the drive root, such as "C:\" from "C:\Program Files", so this
  // expects a drive-letter path.
  ASSERT_TRUE(DirectFreeSpace(program_files.substr(0, 3), &direct));
  uint64_t bytes = 0;
  EXPECT_EQ(S_OK, GetProgramFilesFreeSpace(&bytes));
  EXPECT_LE(Distance(direct, bytes), kDiskTolerance);
}

TEST(HostFactsTest, MatchDevicePathTable) {
  // Each table has two drives and is passed with count 2. Judging by the rows, MatchDevicePath
  // takes the first drive in order whose non-empty target is a case-insensitive prefix of the
  // path, and puts the drive name in place of that prefix. So "\Device\X10\Windows\a.exe" matched
  // against X1 first gives "C:" + "0\Windows\a.exe".
  const DriveDevice ten_after_one[] = {{L"C:", L"\\Device\\X1"}, {L"D:", L"\\Device\\X10"}};
  const DriveDevice ten_first[] = {{L"D:", L"\\Device\\X10"}, {L"C:", L"\\Device\\X1"}};
  const DriveDevice with_empty[] = {{L"E:", L""}, {L"C:", L"\\Device\\X1"}};
  struct Case {
    const DriveDevice* drives;
    const wchar_t* device_path;
    HRESULT result;
    const wchar_t* drive_path;
  } cases[] = {
      {ten_after_one, L"\\Device\\X1\\Windows\\a.exe", S_OK, L"C:\\Windows\\a.exe"},
      // The plain prefix test: X1 listed first also takes paths on X10.
      {ten_after_one, L"\\Device\\X10\\Windows\\a.exe", S_OK, L"C:0\\Windows\\a.exe"},
      {ten_first, L"\\Device\\X10\\Windows\\a.exe", S_OK, L"D:\\Windows\\a.exe"},
      {ten_first, L"\\Device\\X1\\a.exe", S_OK, L"C:\\a.exe"},
      {ten_after_one, L"\\DEVICE\\x1\\A.exe", S_OK, L"C:\\A.exe"},  // case ignored
      {ten_after_one, L"\\Device\\X1", S_OK, L"C:"},
      {ten_after_one, L"\\Device\\X", E_DEVICE_NOT_MAPPED, L""},   // shorter than targets
      {ten_after_one, L"\\Device\\Y1\\a.exe", E_DEVICE_NOT_MAPPED, L""},
      {with_empty, L"\\Device\\Z\\a.exe", E_DEVICE_NOT_MAPPED, L""},  // empty target skipped
      {with_empty, L"\\Device\\X1\\a.exe", S_OK, L"C:\\a.exe"},
  };
  for (const Case& c : cases) {
    // The output starts as "stale" to show that every failure clears it to empty and every success
    // replaces it.
    std::wstring out = L"stale";
    EXPECT_EQ(c.result, MatchDevicePath(c.device_path, c.drives, 2, &out)) << c.device_path;
    EXPECT_EQ(std::wstring(c.drive_path), out) << c.device_path;
  }
  std::wstring out = L"stale";
  // A null drive list with count 0 maps nothing and still clears the output.
  EXPECT_EQ(E_DEVICE_NOT_MAPPED, MatchDevicePath(L"\\Device\\X1", nullptr, 0, &out));
  EXPECT_TRUE(out.empty());
}

TEST(HostFactsTest, DevicePathToDrivePathUsesTheRealDrives) {
  // The first drive in list order whose target the platform gives.
  wchar_t roots[260] = {};
  // The buffer receives the drive roots back to back, each ending in a null, with an empty string
  // at the end. The loop steps past each root and its null, and stops on that empty string.
  ASSERT_GT(GetLogicalDriveStringsW(260, roots), 0u);
  std::wstring drive, target;
  for (const wchar_t* root = roots; *root; root += lstrlenW(root) + 1) {
    const std::wstring name = std::wstring(1, root[0]) + L":";
    wchar_t buffer[260] = {};
    // A drive whose QueryDosDeviceW fails or gives an empty target is skipped, like the empty
    // target in the table test.
    if (QueryDosDeviceW(name.c_str(), buffer, 260) && buffer[0]) {
      drive = name;
      target = buffer;
      break;
    }
  }
  ASSERT_FALSE(target.empty());
  // The trace narrows each wide character by plain conversion, which reads correctly only for
  // ASCII device names.
  SCOPED_TRACE(std::string(target.begin(), target.end()));

  std::wstring out;
  EXPECT_EQ(S_OK, DevicePathToDrivePath(target + L"\\Windows\\explorer.exe", &out));
  EXPECT_EQ(drive + L"\\Windows\\explorer.exe", out);

  out = L"stale";
  // A device that no drive maps to fails and clears the output.
  EXPECT_EQ(E_DEVICE_NOT_MAPPED,
            DevicePathToDrivePath(L"\\Device\\NoSuchDevice42\\Windows\\explorer.exe", &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
