#include "net/winhttp_table.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/export_lookup.h"

namespace tovali {

WinHttpTable g_winhttp = {};

namespace {

constexpr int kEntryCount = 25;
static_assert(sizeof(WinHttpTable) == (kEntryCount + 1) * sizeof(void*),
              "25 entry points and the module handle, pointer-sized each");

struct Lookup {
  const char* name;
  size_t offset;
};

#define OSTREL_WINHTTP_ENTRY(name) {#name, offsetof(WinHttpTable, name)}
// In lookup order (not field order).
constexpr Lookup kLookups[kEntryCount] = {
    OSTREL_WINHTTP_ENTRY(WinHttpAddRequestHeaders),
    OSTREL_WINHTTP_ENTRY(WinHttpCheckPlatform),
    OSTREL_WINHTTP_ENTRY(WinHttpCloseHandle),
    OSTREL_WINHTTP_ENTRY(WinHttpConnect),
    OSTREL_WINHTTP_ENTRY(WinHttpCrackUrl),
    OSTREL_WINHTTP_ENTRY(WinHttpCreateUrl),
    OSTREL_WINHTTP_ENTRY(WinHttpDetectAutoProxyConfigUrl),
    OSTREL_WINHTTP_ENTRY(WinHttpGetIEProxyConfigForCurrentUser),
    OSTREL_WINHTTP_ENTRY(WinHttpGetDefaultProxyConfiguration),
    OSTREL_WINHTTP_ENTRY(WinHttpGetProxyForUrl),
    OSTREL_WINHTTP_ENTRY(WinHttpOpen),
    OSTREL_WINHTTP_ENTRY(WinHttpOpenRequest),
    OSTREL_WINHTTP_ENTRY(WinHttpQueryAuthSchemes),
    OSTREL_WINHTTP_ENTRY(WinHttpQueryDataAvailable),
    OSTREL_WINHTTP_ENTRY(WinHttpQueryHeaders),
    OSTREL_WINHTTP_ENTRY(WinHttpQueryOption),
    OSTREL_WINHTTP_ENTRY(WinHttpReadData),
    OSTREL_WINHTTP_ENTRY(WinHttpReceiveResponse),
    OSTREL_WINHTTP_ENTRY(WinHttpSendRequest),
    OSTREL_WINHTTP_ENTRY(WinHttpSetDefaultProxyConfiguration),
    OSTREL_WINHTTP_ENTRY(WinHttpSetCredentials),
    OSTREL_WINHTTP_ENTRY(WinHttpSetOption),
    OSTREL_WINHTTP_ENTRY(WinHttpSetStatusCallback),
    OSTREL_WINHTTP_ENTRY(WinHttpSetTimeouts),
    OSTREL_WINHTTP_ENTRY(WinHttpWriteData),
};
#undef OSTREL_WINHTTP_ENTRY

void UnloadAtExit() { UnloadWinHttpTable(); }

// Registered with the run time's exit list before the entry point runs.
struct ExitRegistration {
  ExitRegistration() { atexit(UnloadAtExit); }
} g_exit_registration;

}  // namespace

bool LoadWinHttpTable() {
  if (g_winhttp.module != nullptr) return true;
  memset(&g_winhttp, 0, sizeof(g_winhttp));
  HMODULE module = LoadSystemLibrary(L"winhttp.dll");
  if (module == nullptr) module = LoadSystemLibrary(L"winhttp5.dll");
  if (module == nullptr) return false;
  g_winhttp.module = module;
  char* table = reinterpret_cast<char*>(&g_winhttp);
  for (const Lookup& lookup : kLookups) {
    FARPROC entry = LookUpExport(module, lookup.name);
    if (entry == nullptr) {
      const DWORD error = GetLastError();
      UnloadWinHttpTable();
      SetLastError(error);
      return false;
    }
    memcpy(table + lookup.offset, &entry, sizeof(entry));
  }
  return true;
}

void UnloadWinHttpTable() {
  if (g_winhttp.module != nullptr) FreeLibrary(g_winhttp.module);
  memset(&g_winhttp, 0, sizeof(g_winhttp));
}

}  // namespace tovali
