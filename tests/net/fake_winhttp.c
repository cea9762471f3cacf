/* A stand-in WinHTTP library for the entry-point table's tests. Built as
 * "winhttp5.dll" with all 25 names, and as "winhttp_lacking.dll" without
 * WinHttpSetStatusCallback (OSTREL_LACK_STATUS_CALLBACK). Every function
 * fails with ERROR_NOT_SUPPORTED, except WinHttpCheckPlatform, which
 * succeeds. OstrelFakeWinHttp tells this library from the system's. */
#include <windows.h>

#define FAKE(name) \
  __declspec(dllexport) BOOL WINAPI name(void) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }

__declspec(dllexport) int OstrelFakeWinHttp(void) { return 5; }
__declspec(dllexport) BOOL WINAPI WinHttpCheckPlatform(void) { return TRUE; }

FAKE(WinHttpAddRequestHeaders)
FAKE(WinHttpCloseHandle)
FAKE(WinHttpConnect)
FAKE(WinHttpCrackUrl)
FAKE(WinHttpCreateUrl)
FAKE(WinHttpDetectAutoProxyConfigUrl)
FAKE(WinHttpGetDefaultProxyConfiguration)
FAKE(WinHttpGetIEProxyConfigForCurrentUser)
FAKE(WinHttpGetProxyForUrl)
FAKE(WinHttpOpen)
FAKE(WinHttpOpenRequest)
FAKE(WinHttpQueryAuthSchemes)
FAKE(WinHttpQueryDataAvailable)
FAKE(WinHttpQueryHeaders)
FAKE(WinHttpQueryOption)
FAKE(WinHttpReadData)
FAKE(WinHttpReceiveResponse)
FAKE(WinHttpSendRequest)
FAKE(WinHttpSetCredentials)
FAKE(WinHttpSetDefaultProxyConfiguration)
FAKE(WinHttpSetOption)
FAKE(WinHttpSetTimeouts)
FAKE(WinHttpWriteData)
#ifndef OSTREL_LACK_STATUS_CALLBACK
FAKE(WinHttpSetStatusCallback)
#endif
