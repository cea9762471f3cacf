/*
 * Turns the thread's last Win32 error into an HRESULT, optionally keeping zero.
 */
#include "common/error_util.h"

HRESULT HResultFromLastError() {
  const DWORD e = GetLastError();
  return e == 0 ? E_FAIL : HResultFromWin32(e);
}

HRESULT HResultFromLastErrorKeepZero() { return HResultFromWin32(GetLastError()); }
