// The run's two reports, each sent on a thread of its own so that the run
// can stop waiting for them: the start report, sent while the run goes on,
// and the final report, sent once the outcome is known.
#ifndef OSTREL_STUBS_EXESTUB_REPORT_THREADS_H_
#define OSTREL_STUBS_EXESTUB_REPORT_THREADS_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/scoped_handle.h"
#include "stubs/exestub/stub_platform.h"

// What a report thread sends: the arguments of one SendReportFunction call.
// The thread owns it and deletes it at its end: a thread the run gave up
// waiting for must not read the driver's state, which is gone by then.
struct ReportInput {
  SendReportFunction send_report;
  std::wstring command_line;
  uint32_t outcome;
  bool au;
  std::wstring error_info;
  bool start;
};

// Body of a report thread: sends |input| (a ReportInput it takes and
// deletes), ignoring the result, and returns the thread's exit code, 0.
DWORD WINAPI ReportThreadProc(void* input);

// The run's report threads. Each handle is this object's alone; a thread
// still running when the object goes is left to the end of the process,
// which nothing it uses is torn down before.
class ReportThreads {
 public:
  explicit ReportThreads(const StubPlatform& platform) : platform_(platform) {}
  ReportThreads(const ReportThreads&) = delete;
  ReportThreads& operator=(const ReportThreads&) = delete;

  // The start report (empty command line, outcome 0, |au|, no error info).
  // Without a thread the run goes on; only the start report is lost.
  void SendStart(bool au);
  // The final report. |error_info| (up to 16 MiB) is moved to the thread,
  // never copied. Sent on the calling thread when no thread can be made.
  void SendFinal(const std::wstring& command_line, int32_t outcome, bool au,
                 std::wstring* error_info);
  // Waits for the threads report_join_ms, then cancels the reports and
  // waits report_cancel_wait_ms more; a thread still running after that is
  // left to the process's end. Closes both handles.
  void Join();

 private:
  const StubPlatform& platform_;
  ScopedHandle start_;
  ScopedHandle final_;
};

#endif  // OSTREL_STUBS_EXESTUB_REPORT_THREADS_H_
