// The process-wide table of WinHTTP entry points, filled at run time.
//
// The program never imports WinHTTP: it stays startable where the library is
// missing, and falls back to the older WinHTTP 5.0 library ("winhttp5").
//
// Both libraries are loaded from the system folder only, by full path
// (GetSystemDirectoryW + "\winhttp.dll" or "\winhttp5.dll"), never by bare
// name. The installer is usually started from a downloads folder, where a web
// page can leave a file called winhttp.dll; a search by bare name looks in
// the program's own folder first and would run that file inside the
// installer. For the same reason the libraries WinHTTP itself loads by name
// later are loaded from the system folder before it (export_lookup.h).
#ifndef OSTREL_NET_WINHTTP_TABLE_H_
#define OSTREL_NET_WINHTTP_TABLE_H_

#include <windows.h>
#include <winhttp.h>

namespace tovali {

// 25 entry points, in this order, then the module handle. After a load
// attempt has finished the table is either all zero or entirely filled.
// Each entry has the type the system header declares for the function
// (calling convention included: in a 32-bit program WinHTTP pops its own
// arguments, and code that keeps a frame pointer would hide a mismatch).
struct WinHttpTable {
  decltype(&::WinHttpAddRequestHeaders) WinHttpAddRequestHeaders;
  decltype(&::WinHttpCheckPlatform) WinHttpCheckPlatform;
  decltype(&::WinHttpCloseHandle) WinHttpCloseHandle;
  decltype(&::WinHttpConnect) WinHttpConnect;
  decltype(&::WinHttpCrackUrl) WinHttpCrackUrl;
  decltype(&::WinHttpCreateUrl) WinHttpCreateUrl;
  decltype(&::WinHttpDetectAutoProxyConfigUrl) WinHttpDetectAutoProxyConfigUrl;
  decltype(&::WinHttpGetDefaultProxyConfiguration) WinHttpGetDefaultProxyConfiguration;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser;
  decltype(&::WinHttpGetProxyForUrl) WinHttpGetProxyForUrl;
  decltype(&::WinHttpOpen) WinHttpOpen;
  decltype(&::WinHttpOpenRequest) WinHttpOpenRequest;
  decltype(&::WinHttpQueryAuthSchemes) WinHttpQueryAuthSchemes;
  decltype(&::WinHttpQueryDataAvailable) WinHttpQueryDataAvailable;
  decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders;
  decltype(&::WinHttpQueryOption) WinHttpQueryOption;
  decltype(&::WinHttpReadData) WinHttpReadData;
  decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse;
  decltype(&::WinHttpSendRequest) WinHttpSendRequest;
  decltype(&::WinHttpSetCredentials) WinHttpSetCredentials;
  decltype(&::WinHttpSetDefaultProxyConfiguration) WinHttpSetDefaultProxyConfiguration;
  decltype(&::WinHttpSetOption) WinHttpSetOption;
  decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts;
  decltype(&::WinHttpWriteData) WinHttpWriteData;
  decltype(&::WinHttpSetStatusCallback) WinHttpSetStatusCallback;
  HMODULE module;
};

// The one table of the process. Written only by LoadWinHttpTable (and the
// UnloadWinHttpTable of a load that fails); after a successful load it is
// only read, by any thread, until the process ends.
extern WinHttpTable g_winhttp;

// Loads the table unless it is loaded already (then true at once, nothing is
// looked at again). Tries "winhttp.dll", then "winhttp5.dll", each from the
// system folder; a library lacking any of the 25 names is released and
// counts as absent. False leaves the table all zero and the thread's last
// error set by the failing step; the next call tries both libraries again.
// No lock of its own: callers serialize loading (HttpClient::Initialize).
bool LoadWinHttpTable();

// Releases the library, if one is loaded, and zeroes all fields. For a load
// that fails halfway, before anyone uses the table. A loaded table is never
// unloaded, not at exit either: the stub may end while a report it gave up
// on is still inside WinHTTP, and WinHTTP's own work can outlive every call
// (under Wine a name resolution that timed out goes on in a pool thread,
// which would wake up in unmapped code); no count of callers can see that.
void UnloadWinHttpTable();

}  // namespace tovali

#endif  // OSTREL_NET_WINHTTP_TABLE_H_
