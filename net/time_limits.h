// Every time limit of the network work, in one place (milliseconds). The
// reports never change the stub's outcome, so none of them may keep the
// process alive for long, whatever a server, a proxy or anyone on the path
// does; an ordinary slow network (a proxy that takes a few seconds to
// answer) must still deliver.
#ifndef OSTREL_NET_TIME_LIMITS_H_
#define OSTREL_NET_TIME_LIMITS_H_

#include <windows.h>

namespace tovali {

// Each WinHTTP step of one attempt: name resolution, connection, sending,
// and each read of the answer (its headers and its body). Set on every
// request and on the session (which governs the automatic proxy lookup).
// WinHTTP's own defaults are far longer or none at all.
constexpr DWORD kRequestStepTimeoutMs = 15000;

// One report from the start of its request to its end: every
// configuration, resend, redirect and proxy lookup included. Past it the
// report is cancelled (its handles closed), whatever step it is in; a server
// that trickles its answer a byte at a time is stopped here, since the step
// time-out counts each read on its own.
constexpr DWORD kReportDeadlineMs = 40000;

// After its outcome is known (and its error box, if any, closed) the stub
// waits this long for both reports, then cancels what is left of them and
// waits at most kReportCancelWaitMs more for their threads before it exits.
constexpr DWORD kReportsJoinMs = 45000;
constexpr DWORD kReportCancelWaitMs = 5000;

// The stub exits at most a minute after its outcome, with that outcome.
static_assert(kReportsJoinMs + kReportCancelWaitMs <= 55000, "exit within a minute");
static_assert(kReportDeadlineMs < kReportsJoinMs, "a report ends by its own deadline first");
static_assert(kRequestStepTimeoutMs < kReportDeadlineMs, "one step fits within a report");

}  // namespace tovali

#endif  // OSTREL_NET_TIME_LIMITS_H_
