/* A stand-in WinHTTP library for the entry-point table's tests. Built as
 * "winhttp5.dll" with all 25 names, and as "winhttp_lacking.dll" without
 * WinHttpSetStatusCallback (OSTREL_LACK_STATUS_CALLBACK). Every function
 * fails with ERROR_NOT_SUPPORTED, except WinHttpCheckPlatform, which
 * succeeds. OstrelFakeWinHttp tells this library from the system's.
 *
 * Each function takes as many pointer-sized arguments as the real one: a
 * 32-bit stdcall function removes its own arguments, so a wrong count would
 * leave the caller's stack off. The names are exported undecorated
 * (--kill-at), as the system library exports them. */
#include <windows.h>

/* Every argument of these functions fits a pointer-sized slot (HINTERNET,
 * pointers, DWORD, INTERNET_PORT, int), so ARGS_n gives the right stack size
 * on both targets. */
#define ARGS_1 void* a
#define ARGS_2 ARGS_1, void* b
#define ARGS_4 ARGS_2, void* c, void* d
#define ARGS_5 ARGS_4, void* e
#define ARGS_6 ARGS_5, void* f
#define ARGS_7 ARGS_6, void* g
#define FAKE(name, count) \
  __declspec(dllexport) void* WINAPI name(ARGS_##count) { SetLastError(ERROR_NOT_SUPPORTED); return NULL; }

__declspec(dllexport) int OstrelFakeWinHttp(void) { return 5; }
__declspec(dllexport) BOOL WINAPI WinHttpCheckPlatform(void) { return TRUE; }

FAKE(WinHttpAddRequestHeaders, 4)
FAKE(WinHttpCloseHandle, 1)
FAKE(WinHttpConnect, 4)
FAKE(WinHttpCrackUrl, 4)
FAKE(WinHttpCreateUrl, 4)
FAKE(WinHttpDetectAutoProxyConfigUrl, 2)
FAKE(WinHttpGetDefaultProxyConfiguration, 1)
FAKE(WinHttpGetIEProxyConfigForCurrentUser, 1)
FAKE(WinHttpGetProxyForUrl, 4)
FAKE(WinHttpOpen, 5)
FAKE(WinHttpOpenRequest, 7)
FAKE(WinHttpQueryAuthSchemes, 4)
FAKE(WinHttpQueryDataAvailable, 2)
FAKE(WinHttpQueryHeaders, 6)
FAKE(WinHttpQueryOption, 4)
FAKE(WinHttpReadData, 4)
FAKE(WinHttpReceiveResponse, 2)
FAKE(WinHttpSendRequest, 7)
FAKE(WinHttpSetCredentials, 6)
FAKE(WinHttpSetDefaultProxyConfiguration, 1)
FAKE(WinHttpSetOption, 4)
FAKE(WinHttpSetTimeouts, 5)
FAKE(WinHttpWriteData, 4)
#ifndef OSTREL_LACK_STATUS_CALLBACK
FAKE(WinHttpSetStatusCallback, 4)
#endif
