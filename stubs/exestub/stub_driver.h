// The stub's whole run: options, version check, start report, unpacking,
// the setup, the hand-over to the updater, the error box and the final
// report. What it holds, its limits and its seam have headers of their own.
#ifndef OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_
#define OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stubs/exestub/stub_platform.h"
#include "stubs/exestub/stub_state.h"

// True for Windows XP (5.1), Vista (6.0) and 7 (6.1).
bool IsSupportedWindowsVersion(DWORD major, DWORD minor);

// Applies |args| in order to the flags and the tag text of *state: "-hidden",
// "-minimum_ui" and "-au" exactly; "-tag=" ignoring case (a later one
// replaces an earlier one). False at the first other argument; the flags
// seen before it stay set.
bool ParseStubOptions(const std::vector<std::wstring>& args, StubState* state);

// True when the run must never show a box: "-hidden" or "-au" appears
// anywhere among |args| (also after an argument that ends the parse, and
// before the version check takes effect), or the process runs as
// LocalSystem (|is_local_system|), where nobody may be there to close it.
bool RunShowsNoBox(const std::vector<std::wstring>& args, bool is_local_system);

// Body of the start-report thread: sends the start report through
// |send_report| (empty command line, outcome 0, |au|, no error info) and
// returns the thread's exit code, 0.
DWORD StartReportThread(bool au, SendReportFunction send_report);

// Runs the stub on |command_line| (the text after the program's name; null
// counts as empty) and returns the outcome code, which is the process's exit
// code: 0 on success. Waits for its reports (sent on threads of their own)
// at most platform.report_join_ms after the outcome (and the box, if any),
// then cancels them and waits at most report_cancel_wait_ms more, and
// destroys its window before it returns; a report thread still running then
// is left to the end of the process; the work directory is left in place on success, and
// after a time-out while the program waited for may still run from it.
int32_t RunStub(const wchar_t* command_line, const StubPlatform& platform);

#endif  // OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_
