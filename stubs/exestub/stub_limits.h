// Fixed names, buffer sizes and time limits of the stub's run.
#ifndef OSTREL_STUBS_EXESTUB_STUB_LIMITS_H_
#define OSTREL_STUBS_EXESTUB_STUB_LIMITS_H_

#include <windows.h>

// Fixed names below the work folder, inside the folder named after the
// product version (kReportVersion); the payload records put the two programs
// exactly there.
constexpr wchar_t kSetupFileName[] = L"OstrelUpdaterSetup.exe";
constexpr wchar_t kUpdaterFileName[] = L"OstrelUpdater.exe";

// In wchar_t: a formatted path's buffer, terminator included, and the
// longest path it may take (1 to 259 characters); the longest command line
// given to a child (1 to 2082 characters).
constexpr DWORD kPathCapacity = 261;
constexpr DWORD kMaxPathLength = 259;
constexpr DWORD kMaxCommandLength = 2082;

// Time limits in milliseconds.
constexpr DWORD kSetupTimeLimitAuMs = 20 * 60 * 1000;
constexpr DWORD kSetupTimeLimitMs = 40 * 60 * 1000;
constexpr DWORD kUpdaterTimeLimitHiddenMs = 60 * 60 * 1000;
constexpr DWORD kUpdaterTimeLimitMs = 60 * 1000;

#endif  // OSTREL_STUBS_EXESTUB_STUB_LIMITS_H_
