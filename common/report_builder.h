// Building and sending the start and final reports.
#ifndef OSTREL_COMMON_REPORT_BUILDER_H_
#define OSTREL_COMMON_REPORT_BUILDER_H_

#include <windows.h>

#include <cstdint>
#include <string>

// Sends one report. |command_line| carries the tag (the brand is read from
// it), |outcome| is the run's outcome code, |silent| the "-au" flag,
// |error_info| the collected error-info text (empty for none) and |start| is
// true for the start report. May run on two threads at once.
HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start);

#endif  // OSTREL_COMMON_REPORT_BUILDER_H_
