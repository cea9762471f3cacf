#include "net/winhttp_table.h"

#include <cstddef>
#include <cstring>

#include "common/export_lookup.h"

namespace tovali {

WinHttpTable g_winhttp;  // zero until loaded (static storage)

namespace {

// Each entry point's exported name and the field it fills, in lookup order
// (not field order).
struct Entry {
  const char* name;
  size_t offset;
};
constexpr Entry kEntries[] = {
    {"WinHttpAddRequestHeaders", offsetof(WinHttpTable, WinHttpAddRequestHeaders)},
    {"WinHttpCheckPlatform", offsetof(WinHttpTable, WinHttpCheckPlatform)},
    {"WinHttpCloseHandle", offsetof(WinHttpTable, WinHttpCloseHandle)},
    {"WinHttpConnect", offsetof(WinHttpTable, WinHttpConnect)},
    {"WinHttpCrackUrl", offsetof(WinHttpTable, WinHttpCrackUrl)},
    {"WinHttpCreateUrl", offsetof(WinHttpTable, WinHttpCreateUrl)},
    {"WinHttpDetectAutoProxyConfigUrl", offsetof(WinHttpTable, WinHttpDetectAutoProxyConfigUrl)},
    {"WinHttpGetIEProxyConfigForCurrentUser",
     offsetof(WinHttpTable, WinHttpGetIEProxyConfigForCurrentUser)},
    {"WinHttpGetDefaultProxyConfiguration",
     offsetof(WinHttpTable, WinHttpGetDefaultProxyConfiguration)},
    {"WinHttpGetProxyForUrl", offsetof(WinHttpTable, WinHttpGetProxyForUrl)},
    {"WinHttpOpen", offsetof(WinHttpTable, WinHttpOpen)},
    {"WinHttpOpenRequest", offsetof(WinHttpTable, WinHttpOpenRequest)},
    {"WinHttpQueryAuthSchemes", offsetof(WinHttpTable, WinHttpQueryAuthSchemes)},
    {"WinHttpQueryDataAvailable", offsetof(WinHttpTable, WinHttpQueryDataAvailable)},
    {"WinHttpQueryHeaders", offsetof(WinHttpTable, WinHttpQueryHeaders)},
    {"WinHttpQueryOption", offsetof(WinHttpTable, WinHttpQueryOption)},
    {"WinHttpReadData", offsetof(WinHttpTable, WinHttpReadData)},
    {"WinHttpReceiveResponse", offsetof(WinHttpTable, WinHttpReceiveResponse)},
    {"WinHttpSendRequest", offsetof(WinHttpTable, WinHttpSendRequest)},
    {"WinHttpSetDefaultProxyConfiguration",
     offsetof(WinHttpTable, WinHttpSetDefaultProxyConfiguration)},
    {"WinHttpSetCredentials", offsetof(WinHttpTable, WinHttpSetCredentials)},
    {"WinHttpSetOption", offsetof(WinHttpTable, WinHttpSetOption)},
    {"WinHttpSetStatusCallback", offsetof(WinHttpTable, WinHttpSetStatusCallback)},
    {"WinHttpSetTimeouts", offsetof(WinHttpTable, WinHttpSetTimeouts)},
    {"WinHttpWriteData", offsetof(WinHttpTable, WinHttpWriteData)},
};
static_assert(sizeof(WinHttpTable) == (sizeof(kEntries) / sizeof(kEntries[0]) + 1) * sizeof(void*),
              "one entry per field, and the module handle");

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
  for (const Entry& entry : kEntries) {
    FARPROC function = LookUpExport(module, entry.name);
    if (function == nullptr) {
      const DWORD error = GetLastError();
      UnloadWinHttpTable();
      SetLastError(error);
      return false;
    }
    memcpy(table + entry.offset, &function, sizeof(function));
  }
  return true;
}

void UnloadWinHttpTable() {
  if (g_winhttp.module != nullptr) FreeLibrary(g_winhttp.module);
  memset(&g_winhttp, 0, sizeof(g_winhttp));
}

}  // namespace tovali
