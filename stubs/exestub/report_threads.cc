#include "stubs/exestub/report_threads.h"

#include <memory>
#include <utility>

namespace {

// Starts a thread that sends *input and takes it over; the thread's handle.
// Null when no thread could be made: *input is then still the caller's.
HANDLE StartReportThread(std::unique_ptr<ReportInput>* input) {
  HANDLE thread = CreateThread(nullptr, 0, ReportThreadProc, input->get(), 0, nullptr);
  if (thread != nullptr) input->release();  // the thread's now
  return thread;
}

}  // namespace

DWORD WINAPI ReportThreadProc(void* input) {
  const std::unique_ptr<ReportInput> report(static_cast<ReportInput*>(input));
  report->send_report(report->command_line, report->outcome, report->au, report->error_info,
                      report->start);  // result ignored
  return 0;
}

void ReportThreads::SendStart(bool au) {
  std::unique_ptr<ReportInput> input(
      new ReportInput{platform_.send_report, std::wstring(), 0, au, std::wstring(), true});
  start_.Reset(StartReportThread(&input));
}

void ReportThreads::SendFinal(const std::wstring& command_line, int32_t outcome, bool au,
                              std::wstring* error_info) {
  std::unique_ptr<ReportInput> input(new ReportInput{platform_.send_report, command_line,
                                                     static_cast<uint32_t>(outcome), au,
                                                     std::move(*error_info), false});
  final_.Reset(StartReportThread(&input));
  if (!final_) ReportThreadProc(input.release());  // on this thread
}

void ReportThreads::Join() {
  HANDLE threads[2];
  DWORD count = 0;
  if (start_) threads[count++] = start_.Get();
  if (final_) threads[count++] = final_.Get();
  if (count == 0) return;
  if (WaitForMultipleObjects(count, threads, TRUE, platform_.report_join_ms) == WAIT_TIMEOUT) {
    platform_.cancel_reports();
    WaitForMultipleObjects(count, threads, TRUE, platform_.report_cancel_wait_ms);
  }
  start_.Reset();
  final_.Reset();
}
