// Conversions of Win32 error codes into HRESULTs.
#ifndef OSTREL_COMMON_ERROR_UTIL_H_
#define OSTREL_COMMON_ERROR_UTIL_H_

#include <windows.h>

// The HRESULT form of Win32 code |e|: 0x80070000 | (e & 0xFFFF) for a
// positive e; zero and negative values are returned unchanged.
constexpr HRESULT HResultFromWin32(DWORD e) {
  return static_cast<LONG>(e) > 0
             ? static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu))
             : static_cast<HRESULT>(e);
}

// The thread's last error, or |if_zero| when the failed call left none: a
// failure must never read as success (0). Every "last error, but never 0"
// goes through here.
inline DWORD LastErrorOr(DWORD if_zero) {
  const DWORD e = GetLastError();
  return e != 0 ? e : if_zero;
}

// The thread's last error as an HRESULT; a last error of 0 becomes E_FAIL,
// so that a failed call is never reported as success.
inline HRESULT HResultFromLastError() {
  return HResultFromWin32(LastErrorOr(static_cast<DWORD>(E_FAIL)));
}

#endif  // OSTREL_COMMON_ERROR_UTIL_H_
