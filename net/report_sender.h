// Sending the start and final reports composed by common/report_builder.h:
// the network set-up, then one GET of the report URL across the proxy
// configurations.
#ifndef OSTREL_NET_REPORT_SENDER_H_
#define OSTREL_NET_REPORT_SENDER_H_

#include <windows.h>

#include <cstdint>
#include <string>

namespace tovali {

// Sends one report. |command_line| carries the tag (the brand is read from
// it), |outcome| is the run's outcome code, |silent| the "-au" flag,
// |error_info| the collected error-info text (empty for none) and |start| is
// true for the start report. Returns the network set-up's failure, or the
// result of the request. May run on two threads at once.
HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start);

}  // namespace tovali

#endif  // OSTREL_NET_REPORT_SENDER_H_
