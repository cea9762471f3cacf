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

// The thread's last error as an HRESULT; a last error of 0 becomes E_FAIL,
// so that a failed call is never reported as success.
HRESULT HResultFromLastError();

// The thread's last error as an HRESULT, keeping 0 as 0 (the stub's own
// outcome codes are formed this way).
HRESULT HResultFromLastErrorKeepZero();

#endif  // OSTREL_COMMON_ERROR_UTIL_H_
