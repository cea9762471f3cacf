// Sending the start and final reports composed by common/report_builder.h:
// the network set-up, then one GET of the report URL across the proxy
// configurations, under one deadline per report (net/time_limits.h).
#ifndef OSTREL_NET_REPORT_SENDER_H_
#define OSTREL_NET_REPORT_SENDER_H_

#include <windows.h>

#include <cstdint>
#include <string>

namespace tovali {

class FallbackRequest;
class SimpleRequest;

// Sends one report. |command_line| carries the tag (the brand is read from
// it), |outcome| is the run's outcome code, |silent| the "-au" flag,
// |error_info| the collected error-info text (empty for none) and |start| is
// true for the start report. Returns the network set-up's failure, or the
// result of the request: E_NET_CANCELLED when the request was cancelled at
// its deadline (kReportDeadlineMs after it began) or by CancelReports. May
// run on two threads at once.
HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start);

// Cancels every report being sent and every report sent from now on: their
// requests stop at their next WinHTTP call, a call they are blocked in is
// ended where closing its handle ends it (Windows), and nothing more is
// sent. Returns at once. For a process that must end now: a report thread
// may still be inside WinHTTP when the process ends (under Wine, one reading
// an answer that trickles in), which the exit allows for (nothing it uses
// is destroyed or unloaded).
void CancelReports();

// Performs |request| (which holds |attempt|, its one request) as a GET of
// |url| under a deadline: |attempt| is given the deadline |deadline_ms| from
// now (SimpleRequest::SetDeadline), and is cancelled then, or at
// CancelReports. SendReport's request step, exposed for tests.
HRESULT GetWithDeadline(FallbackRequest* request, SimpleRequest* attempt,
                        const std::wstring& url, DWORD deadline_ms);

}  // namespace tovali

#endif  // OSTREL_NET_REPORT_SENDER_H_
