#include "net/winhttp_table.h"

#include <cstddef>
#include <cstring>

#include "common/export_lookup.h"

namespace tovali {

WinHttpTable g_winhttp;  // zero until loaded (static storage)

namespace {

constexpr int kEntryCount = 25;
static_assert(sizeof(WinHttpTable) == (kEntryCount + 1) * sizeof(void*),
              "25 entry points and the module handle, pointer-sized each");

// The exported names in lookup order (not field order), each without the
// "WinHttp" that all of them begin with, ended by a NUL; then the field each
// one fills.
constexpr char kNamePrefix[] = "WinHttp";
constexpr char kNames[] =
    "AddRequestHeaders\0"
    "CheckPlatform\0"
    "CloseHandle\0"
    "Connect\0"
    "CrackUrl\0"
    "CreateUrl\0"
    "DetectAutoProxyConfigUrl\0"
    "GetIEProxyConfigForCurrentUser\0"
    "GetDefaultProxyConfiguration\0"
    "GetProxyForUrl\0"
    "Open\0"
    "OpenRequest\0"
    "QueryAuthSchemes\0"
    "QueryDataAvailable\0"
    "QueryHeaders\0"
    "QueryOption\0"
    "ReadData\0"
    "ReceiveResponse\0"
    "SendRequest\0"
    "SetDefaultProxyConfiguration\0"
    "SetCredentials\0"
    "SetOption\0"
    "SetStatusCallback\0"
    "SetTimeouts\0"
    "WriteData\0";
constexpr unsigned char kFields[kEntryCount] = {
    offsetof(WinHttpTable, WinHttpAddRequestHeaders) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpCheckPlatform) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpCloseHandle) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpConnect) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpCrackUrl) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpCreateUrl) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpDetectAutoProxyConfigUrl) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpGetIEProxyConfigForCurrentUser) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpGetDefaultProxyConfiguration) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpGetProxyForUrl) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpOpen) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpOpenRequest) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpQueryAuthSchemes) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpQueryDataAvailable) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpQueryHeaders) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpQueryOption) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpReadData) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpReceiveResponse) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpSendRequest) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpSetDefaultProxyConfiguration) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpSetCredentials) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpSetOption) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpSetStatusCallback) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpSetTimeouts) / sizeof(void*),
    offsetof(WinHttpTable, WinHttpWriteData) / sizeof(void*),
};

// Room for the longest name and its terminator.
constexpr size_t kMaxNameSize = 48;

// Checks kNames at compile time: as many names as fields, none too long.
constexpr bool NamesFit() {
  int count = 0;
  size_t length = 0;
  for (size_t i = 0; i + 1 < sizeof(kNames); ++i) {
    if (kNames[i] != '\0') {
      if (sizeof(kNamePrefix) + ++length > kMaxNameSize) return false;
    } else {
      ++count;
      length = 0;
    }
  }
  return count == kEntryCount;
}
static_assert(NamesFit(), "one name per field, each fitting kMaxNameSize");

}  // namespace

bool LoadWinHttpTable() {
  if (g_winhttp.module != nullptr) return true;
  memset(&g_winhttp, 0, sizeof(g_winhttp));
  // WinHTTP loads some libraries by bare name only when a feature first
  // needs them (delayed imports), and such a load searches the program's
  // folder first unless SetDefaultDllDirectories took it out (StubEntry),
  // which XP, and Vista and 7 without its update, cannot do, and which Wine
  // does not apply to these loads. A bare name already loaded is never
  // searched for: the system folder's copies are loaded first.
  for (int library = kFirstWinHttpLibrary; library < kSystemLibraryCount; ++library) {
    GetSystemLibrary(static_cast<SystemLibrary>(library));
  }
  HMODULE module = LoadSystemLibrary(L"winhttp.dll");
  if (module == nullptr) module = LoadSystemLibrary(L"winhttp5.dll");
  if (module == nullptr) return false;
  g_winhttp.module = module;
  char* table = reinterpret_cast<char*>(&g_winhttp);
  char name[kMaxNameSize];
  memcpy(name, kNamePrefix, sizeof(kNamePrefix) - 1);
  const char* suffix = kNames;
  for (unsigned char field : kFields) {
    const size_t length = strlen(suffix) + 1;
    memcpy(name + sizeof(kNamePrefix) - 1, suffix, length);
    suffix += length;
    FARPROC entry = LookUpExport(module, name);
    if (entry == nullptr) {
      const DWORD error = GetLastError();
      UnloadWinHttpTable();
      SetLastError(error);
      return false;
    }
    memcpy(table + field * sizeof(entry), &entry, sizeof(entry));
  }
  return true;
}

void UnloadWinHttpTable() {
  if (g_winhttp.module != nullptr) FreeLibrary(g_winhttp.module);
  memset(&g_winhttp, 0, sizeof(g_winhttp));
}

}  // namespace tovali
