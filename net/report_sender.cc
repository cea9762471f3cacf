#include "net/report_sender.h"

#include <memory>
#include <vector>

#include "common/locks.h"
#include "common/report_builder.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "net/fallback_request.h"
#include "net/network_config.h"
#include "net/proxy/set_up_network.h"
#include "net/simple_request.h"
#include "net/time_limits.h"

namespace tovali {

namespace {

// A request being sent, linked into the in-flight list for its lifetime
// (it lives on the sending thread's stack).
struct InFlight {
  FallbackRequest* request;
  SimpleRequest* attempt;
  DWORD start;        // tick count
  DWORD deadline_ms;  // from start
  bool cancelled;
  InFlight* next;
};

// Guards the list, the cancel-all flag and the watchdog's creation. Never
// destroyed: a report thread the stub gave up on may still take it while
// the process ends.
LLock* const g_lock = new LLock();
InFlight* g_in_flight = nullptr;
bool g_cancel_all = false;
// Wakes the watchdog when a request joins the list (auto-reset).
HANDLE g_wake = nullptr;
bool g_watchdog_started = false;

// Under g_lock: stops |entry|'s request. The fallback request stops
// before its next attempt; the current attempt ends at its next call, or at
// once when it is blocked in one (SimpleRequest::Cancel).
void CancelLocked(InFlight* entry) {
  if (entry->cancelled) return;
  entry->cancelled = true;
  SetEvent(entry->request->cancel_event());
  entry->attempt->Cancel();
}

// The watchdog: cancels each request at its deadline. The request would end
// there by itself (its calls are given no more than the time left); the
// cancel ends at once a call that a time-out cannot end (on Windows, one
// blocked on an answer that trickles in). It only waits for the next
// deadline or for a new request; ExitProcess ends it.
DWORD WINAPI WatchReports(void*) {
  for (;;) {
    DWORD wait = INFINITE;
    {
      ScopedLock lock(g_lock);
      const DWORD now = GetTickCount();
      for (InFlight* entry = g_in_flight; entry != nullptr; entry = entry->next) {
        if (entry->cancelled) continue;
        const DWORD elapsed = now - entry->start;
        if (elapsed >= entry->deadline_ms) {
          CancelLocked(entry);
        } else if (entry->deadline_ms - elapsed < wait) {
          wait = entry->deadline_ms - elapsed;
        }
      }
    }
    WaitForSingleObject(g_wake, wait);
  }
}

// Under g_lock: starts the watchdog once; a later report tries again when
// it could not be made. Without it every request still ends by its
// deadline, which it keeps itself, and CancelReports still stops them.
void StartWatchdogLocked() {
  if (g_watchdog_started) return;
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_wake == nullptr) return;
  ScopedHandle thread(CreateThread(nullptr, 0, WatchReports, nullptr, 0, nullptr));
  if (!thread) {
    CloseHandle(g_wake);
    g_wake = nullptr;
    return;
  }
  g_watchdog_started = true;
}

// Links |entry| into the in-flight list for its lifetime; false (and not
// linked) once CancelReports has run.
class InFlightScope {
 public:
  explicit InFlightScope(InFlight* entry) : entry_(entry) {
    ScopedLock lock(g_lock);
    if (g_cancel_all) return;
    StartWatchdogLocked();
    entry_->next = g_in_flight;
    g_in_flight = entry_;
    linked_ = true;
    if (g_wake != nullptr) SetEvent(g_wake);
  }
  ~InFlightScope() {
    if (!linked_) return;
    ScopedLock lock(g_lock);
    for (InFlight** link = &g_in_flight; *link != nullptr; link = &(*link)->next) {
      if (*link == entry_) {
        *link = entry_->next;
        break;
      }
    }
  }
  InFlightScope(const InFlightScope&) = delete;
  InFlightScope& operator=(const InFlightScope&) = delete;
  bool linked() const { return linked_; }

 private:
  InFlight* entry_;
  bool linked_ = false;
};

}  // namespace

HRESULT GetWithDeadline(FallbackRequest* request, SimpleRequest* attempt,
                        const std::wstring& url, DWORD deadline_ms) {
  InFlight entry = {request, attempt, GetTickCount(), deadline_ms, false, nullptr};
  attempt->SetDeadline(entry.start, deadline_ms);
  InFlightScope scope(&entry);
  if (!scope.linked()) return E_NET_CANCELLED;
  std::vector<uint8_t> response;  // discarded
  return request->Get(url, &response);
}

void CancelReports() {
  ScopedLock lock(g_lock);
  g_cancel_all = true;
  for (InFlight* entry = g_in_flight; entry != nullptr; entry = entry->next) CancelLocked(entry);
}

HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start) {
  // The stub may give up on this report and end while it is still inside
  // WinHTTP or below: nothing it uses is destroyed or unloaded at exit.
  HRESULT hr = SetUpNetwork();
  if (SUCCEEDED(hr)) {
    ConnectionManager* manager = GetConnectionManager();
    std::unique_ptr<FallbackRequest> request;
    if (!CreateFallbackRequest(&request, manager->session(), manager->token())) {
      hr = E_OUTOFMEMORY;
    } else {
      SimpleRequest* attempt = new SimpleRequest();
      request->AddRequest(attempt);
      ReportFacts facts;
      GatherReportFacts(kProductKeyName, command_line, outcome, silent, error_info, start, &facts);
      hr = GetWithDeadline(request.get(), attempt,
                           BuildReportUrl(GetReportPath(), facts, kReportHost),
                           kReportDeadlineMs);
      DestroyFallbackRequest(&request);
    }
  }  // else nothing is sent; the next report tries again
  return hr;
}

}  // namespace tovali
