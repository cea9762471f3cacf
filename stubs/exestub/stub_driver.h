// The stub's whole run: options, version check, start report, unpacking,
// the setup, the hand-over to the updater, the error box and the final
// report. What it holds, its limits, its options, its children's command
// lines, its report threads and its seam have files of their own.
#ifndef OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_
#define OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_

#include <windows.h>

#include <cstdint>

#include "stubs/exestub/stub_platform.h"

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
