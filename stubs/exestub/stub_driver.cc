#include "stubs/exestub/stub_driver.h"

#include <cwchar>
#include <memory>

#include "common/error_util.h"
#include "common/report_builder.h"
#include "common/result_codes.h"
#include "common/string_util.h"
#include "common/user_info.h"
#include "net/report_sender.h"
#include "net/time_limits.h"
#include "stubs/exestub/child_command_line.h"
#include "stubs/exestub/command_line.h"
#include "stubs/exestub/error_info.h"
#include "stubs/exestub/foreground_window.h"
#include "stubs/exestub/launch.h"
#include "stubs/exestub/outcome_table.h"
#include "stubs/exestub/payload.h"
#include "stubs/exestub/stub_resource_ids.h"
#include "stubs/exestub/tag_reader.h"
#include "stubs/exestub/work_dir.h"

namespace {

// LoadStringW buffers, and the formatted failure text, in wchar_t.
constexpr int kLoadedTextCapacity = 256;
constexpr DWORD kBoxTextCapacity = 1024;

constexpr wchar_t kEscapeMarker[] = L"{ESC}";
constexpr size_t kEscapeMarkerLength = 5;
constexpr wchar_t kTagOption[] = L"-tag=";  // lower case
constexpr size_t kTagOptionLength = 5;
// Two options as they are added to a child's command line, blank first; the
// option itself is the text after the blank (one copy of each in the image).
constexpr wchar_t kSpacedHidden[] = L" -hidden";
constexpr wchar_t kSpacedMinimumUi[] = L" -minimum_ui";
constexpr const wchar_t* kHiddenOption = kSpacedHidden + 1;
constexpr const wchar_t* kMinimumUiOption = kSpacedMinimumUi + 1;

// Whether |arg| begins with "-tag=", ignoring case (folded by LowerChar).
bool IsTagOption(const std::wstring& arg) {
  if (arg.size() < kTagOptionLength) return false;
  for (size_t i = 0; i < kTagOptionLength; ++i)
    if (LowerChar(arg[i]) != kTagOption[i]) return false;
  return true;
}

// E_STUB_SETUP_START_CANCELLED as the "-call" updater's "-error" argument:
// the signed decimal that "%1!d!" writes of it.
constexpr wchar_t kSetupCancelledDecimal[] = L"-2143158244";
static_assert(static_cast<int32_t>(E_STUB_SETUP_START_CANCELLED) == -2143158244,
              "the decimal text of the cancelled start's code");

BOOL WINAPI GetVersionExWrapper(OSVERSIONINFOW* info) { return GetVersionExW(info); }

// A token that cannot be read counts as LocalSystem: a box that nobody can
// close would keep the process from ever ending.
bool RunsAsLocalSystem() {
  bool local_system = true;
  IsProcessLocalSystem(&local_system);
  return local_system;
}

DWORD_PTR Insert(const wchar_t* text) { return reinterpret_cast<DWORD_PTR>(text); }

// FormatMessageW of |pattern| (numbered inserts, |args| as an array) into
// |buffer| of |capacity| wchar_t. Returns the number of characters, 0 when
// formatting failed or the text did not fit (FormatMessageW does not cut).
DWORD FormatInto(wchar_t* buffer, DWORD capacity, const wchar_t* pattern, const DWORD_PTR* args) {
  buffer[0] = L'\0';
  return FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, pattern, 0,
                        0, buffer, capacity,
                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
}

bool FitsPath(DWORD length) { return length >= 1 && length <= kMaxPathLength; }
bool FitsCommand(DWORD length) { return length >= 1 && length <= kMaxCommandLength; }

// The outcome for a platform call that failed: the HRESULT form of the last
// error. A failed call that left no last error must not end the run with 0,
// which would read as success; it gives E_FAIL instead.
int32_t LastErrorOutcome() { return HResultFromLastError(); }

// The outcome for an HRESULT failure of a helper unit: its low 16 bits.
int32_t LowBitsOutcome(HRESULT hr) { return static_cast<int32_t>(hr & 0xFFFF); }

// What a report thread sends. The thread owns it and deletes it at its end:
// a thread the run gave up waiting for must not read the driver's state,
// which is gone by then.
struct ReportInput {
  SendReportFunction send_report;
  std::wstring command_line;
  uint32_t outcome;
  bool au;
  std::wstring error_info;
  bool start;
};

DWORD WINAPI ReportThreadProc(void* param) {
  const std::unique_ptr<ReportInput> input(static_cast<ReportInput*>(param));
  if (input->start) return StartReportThread(input->au, input->send_report);
  input->send_report(input->command_line, input->outcome, input->au, input->error_info,
                     false);  // result ignored
  return 0;
}

// Sends |input| on a new thread, which owns it; the thread's handle, or none
// when no thread could be made (|input| is then deleted).
HANDLE StartReportOnThread(ReportInput* input) {
  HANDLE thread = CreateThread(nullptr, 0, ReportThreadProc, input, 0, nullptr);
  if (thread == nullptr) delete input;
  return thread;
}

class StubDriver {
 public:
  StubDriver(const StubPlatform& platform, const wchar_t* command_line)
      : platform_(platform), command_line_(command_line ? command_line : L"") {}
  StubDriver(const StubDriver&) = delete;
  StubDriver& operator=(const StubDriver&) = delete;

  int32_t Run();

 private:
  // The steps of a run; each gives 0 or the outcome that ends the run.
  // own_path and temp_base.
  int32_t FindPaths();
  // A new work folder with a random name and a protected access list.
  int32_t CreateWorkFolder();
  int32_t Extract();
  // setup_path and updater_path inside the work folder.
  int32_t FormProgramPaths();
  // Forms the setup's command line in state_.command.
  int32_t FormSetupCommand();
  // Form the updater's command lines in state_.command; false when the text
  // cannot be formed or would not reach the updater as meant.
  bool FormCallCommand();
  bool FormTrampolineCommand();
  // True when state_.command (of |length| characters) fits and splits by
  // the platform's rules into exactly the |head_count| arguments |head|,
  // then "-extra" and the tag as one argument unless extra is empty, then
  // the |tail_count| arguments |tail|. The tag must also be printable ASCII
  // and one argument by the stub's own rules.
  bool CommandIsAsMeant(DWORD length, const wchar_t* const* head, int head_count,
                        const wchar_t* const* tail, int tail_count) const;
  // Runs the setup and follows the outcome table to the end of the run.
  int32_t RunPrograms();
  // RunAndWait of |file| with state_.command in the work folder.
  DWORD RunProgram(const wchar_t* file, DWORD time_limit_ms, DWORD* exit_code);
  int32_t OutcomeFrom(OutcomeSource source, DWORD run_result) const;
  // The insert that goes before the tag in a command line: " -extra " with a
  // tag, nothing without one.
  DWORD_PTR ExtraOption() const { return Insert(state_.extra.empty() ? L"" : L" -extra "); }

  void StartReport();
  // Sends the final report on a thread of its own, so that the run can stop
  // waiting for it; on the calling thread when no thread can be made.
  void SendFinalReport(int32_t outcome);
  // Waits for the report threads: report_join_ms, then cancels the reports
  // and waits report_cancel_wait_ms more. A thread still running after that
  // is left to the process's end.
  void JoinReports();
  void DeleteWorkDir();
  void ShowFailureBox(int32_t outcome);
  // The failure path: box, error info, final report, join, window.
  int32_t Fail(int32_t outcome);
  // Failure after the work directory exists: it is deleted first.
  int32_t FailAndDelete(int32_t outcome);
  int32_t Unsupported();
  int32_t Succeed();
  // Error info, the final report (always, or only with error info), join,
  // window; returns |outcome|.
  int32_t Finish(int32_t outcome, bool always_report);

  const StubPlatform& platform_;
  const wchar_t* const command_line_;
  StubState state_;
  bool work_dir_created_ = false;
  bool no_box_ = false;  // RunShowsNoBox
};

int32_t StubDriver::Run() {
  state_.report_command_line.assign(command_line_);
  state_.args = SplitCommandLine(command_line_);
  no_box_ = RunShowsNoBox(state_.args, platform_.is_local_system());

  state_.window.Reset(CreateForegroundWindow());
  SetForegroundWindow(state_.window.Get());

  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!platform_.get_version(&version)) return Fail(LastErrorOutcome());
  if (!IsSupportedWindowsVersion(version.dwMajorVersion, version.dwMinorVersion))
    return Unsupported();

  if (!ParseStubOptions(state_.args, &state_)) return Fail(ERROR_INVALID_PARAMETER);
  StartReport();

  int32_t outcome = FindPaths();
  if (outcome != 0) return Fail(outcome);
  outcome = CreateWorkFolder();
  if (outcome != 0) return Fail(outcome);
  outcome = Extract();
  if (outcome != 0) return FailAndDelete(outcome);
  outcome = FormProgramPaths();
  if (outcome != 0) return FailAndDelete(outcome);
  outcome = FormSetupCommand();
  if (outcome != 0) return FailAndDelete(outcome);
  state_.report_command_line.assign(state_.command);

  return RunPrograms();
}

int32_t StubDriver::FindPaths() {
  // A result of MAX_PATH or more means the text did not fit (XP then leaves
  // the module path unterminated): such a path cannot be formed.
  DWORD length = GetModuleFileNameW(nullptr, state_.own_path, MAX_PATH);
  if (length == 0) return LastErrorOutcome();
  if (length >= MAX_PATH) return ERROR_BAD_PATHNAME;
  length = GetTempPathW(MAX_PATH, state_.temp_base);
  if (length == 0) return LastErrorOutcome();
  if (length >= MAX_PATH) return ERROR_BAD_PATHNAME;
  return 0;
}

int32_t StubDriver::CreateWorkFolder() {
  const HRESULT hr = CreateWorkDir(state_.temp_base, state_.work_dir, kPathCapacity, kMaxPathLength);
  if (hr == HResultFromWin32(ERROR_BAD_PATHNAME)) return ERROR_BAD_PATHNAME;
  if (FAILED(hr)) return hr;
  work_dir_created_ = true;
  return 0;
}

int32_t StubDriver::Extract() {
  const HRESULT extracted = platform_.extract_payload(state_.work_dir, state_.own_path);
  return FAILED(extracted) ? LowBitsOutcome(extracted) : 0;
}

int32_t StubDriver::FormProgramPaths() {
  const DWORD_PTR setup_args[] = {Insert(state_.work_dir), Insert(kSetupFileName),
                                  Insert(kReportVersion)};
  if (!FitsPath(FormatInto(state_.setup_path, kPathCapacity, L"%1!s!\\%3!s!\\%2!s!", setup_args)))
    return ERROR_BAD_PATHNAME;
  const DWORD_PTR updater_args[] = {Insert(state_.work_dir), Insert(kUpdaterFileName)};
  if (!FitsPath(FormatInto(state_.updater_path, kPathCapacity, L"%1!s!\\%2!s!", updater_args)))
    return ERROR_BAD_PATHNAME;
  return 0;
}

bool StubDriver::CommandIsAsMeant(DWORD length, const wchar_t* const* head, int head_count,
                                  const wchar_t* const* tail, int tail_count) const {
  if (!FitsCommand(length)) return false;
  const wchar_t* args[8];
  int count = 0;
  for (int i = 0; i < head_count; ++i) args[count++] = head[i];
  // Printable ASCII only, one argument by the stub's own splitting rules and
  // by the platform's: outside ASCII an ANSI child on an East Asian system
  // can read a character as a backslash.
  std::wstring tag;
  if (!state_.extra.empty()) {
    if (!IsSingleArgument(state_.extra) || !SplitAsOneArgument(state_.extra, &tag)) return false;
    args[count++] = L"-extra";
    args[count++] = tag.c_str();
  }
  for (int i = 0; i < tail_count; ++i) args[count++] = tail[i];
  return SplitsInto(state_.command, args, count);
}

int32_t StubDriver::FormSetupCommand() {
  if (state_.au) {
    // Silent updates never pass the tag to the setup: the command is fixed.
    lstrcpyW(state_.command, L"-install -silent  ");
    return 0;
  }
  if (state_.extra.empty()) {
    const HRESULT read = platform_.read_tag_from_file(state_.own_path, &state_.extra);
    if (FAILED(read)) return LowBitsOutcome(read);
  }
  if (state_.extra.size() >= kEscapeMarkerLength &&
      wmemcmp(state_.extra.c_str(), kEscapeMarker, kEscapeMarkerLength) == 0) {
    // A failure ends the run, which reads extra no more.
    if (FAILED(UnescapeUrl(state_.extra.substr(kEscapeMarkerLength), &state_.extra)))
      return ERROR_INVALID_DATA;
  }
  const DWORD_PTR args[] = {Insert(state_.extra.c_str()),
                            Insert(state_.hidden ? kSpacedHidden : L""), ExtraOption()};
  const DWORD length =
      FormatInto(state_.command, kCommandCapacity, L"-install%2!s!%3!s!%1!s!", args);
  const wchar_t* const head[] = {L"-install", kHiddenOption};
  return CommandIsAsMeant(length, head, state_.hidden ? 2 : 1, nullptr, 0) ? 0
                                                                            : ERROR_INVALID_DATA;
}

bool StubDriver::FormCallCommand() {
  const DWORD_PTR args[] = {static_cast<DWORD_PTR>(static_cast<DWORD>(E_STUB_SETUP_START_CANCELLED)),
                            Insert(state_.extra.c_str()), ExtraOption()};
  const DWORD length =
      FormatInto(state_.command, kCommandCapacity, L"-call%3!s!%2!s! -error %1!d!", args);
  const wchar_t* const head[] = {L"-call"};
  const wchar_t* const tail[] = {L"-error", kSetupCancelledDecimal};
  return CommandIsAsMeant(length, head, 1, tail, 2);
}

bool StubDriver::FormTrampolineCommand() {
  const wchar_t* ui = state_.hidden ? kSpacedHidden : state_.minimum_ui ? kSpacedMinimumUi : L"";
  const DWORD_PTR args[] = {Insert(state_.work_dir), Insert(state_.extra.c_str()), Insert(ui),
                            ExtraOption()};
  const DWORD length = FormatInto(state_.command, kCommandCapacity,
                                  L"-trampoline -t \"%1!s!\"%4!s!%2!s!%3!s!", args);
  const wchar_t* const head[] = {L"-trampoline", L"-t", state_.work_dir};
  const wchar_t* const tail[] = {ui + 1};
  return CommandIsAsMeant(length, head, 3, tail, *ui ? 1 : 0);
}

int32_t StubDriver::RunPrograms() {
  RunStage stage = RunStage::kSetup;
  DWORD run_result = RunProgram(state_.setup_path,
                                state_.au ? kSetupTimeLimitAuMs : kSetupTimeLimitMs,
                                &state_.child_exit);
  for (;;) {
    const OutcomeRow& row =
        kOutcomeTable[FindOutcomeRow(stage, run_result, state_.child_exit, state_.au)];
    if (row.box == BoxRule::kSuppress) state_.box_allowed = false;
    // After a time-out the program may still run from the work folder: it
    // stays (the row says so).
    if (row.delete_work_dir) DeleteWorkDir();
    switch (row.next) {
      case NextStep::kSucceed:
        return Succeed();
      case NextStep::kFail:
        return Fail(OutcomeFrom(row.outcome, run_result));
      case NextStep::kRunCallUpdater:
        if (!FormCallCommand()) return FailAndDelete(ERROR_INVALID_DATA);
        run_result = RunProgram(state_.updater_path, INFINITE, nullptr);
        stage = RunStage::kCallUpdater;
        break;
      case NextStep::kRunTrampoline:
        if (!FormTrampolineCommand()) return FailAndDelete(ERROR_INVALID_DATA);
        run_result = RunProgram(state_.updater_path,
                                state_.hidden ? kUpdaterTimeLimitHiddenMs : kUpdaterTimeLimitMs,
                                &state_.child_exit);
        stage = RunStage::kUpdater;
        break;
    }
  }
}

DWORD StubDriver::RunProgram(const wchar_t* file, DWORD time_limit_ms, DWORD* exit_code) {
  return platform_.run_and_wait(file, state_.command, state_.work_dir, time_limit_ms, exit_code);
}

int32_t StubDriver::OutcomeFrom(OutcomeSource source, DWORD run_result) const {
  switch (source) {
    case OutcomeSource::kRunResult:
      return static_cast<int32_t>(run_result);
    case OutcomeSource::kChildExit:
      return static_cast<int32_t>(state_.child_exit);
    case OutcomeSource::kSetupCancelled:
      return ERROR_CANCELLED;
    case OutcomeSource::kNone:
      break;
  }
  return 0;
}

void StubDriver::StartReport() {
  // Without the thread the run goes on; only the start report is lost.
  state_.start_report_thread.Reset(StartReportOnThread(
      new ReportInput{platform_.send_report, std::wstring(), 0, state_.au, std::wstring(), true}));
}

void StubDriver::SendFinalReport(int32_t outcome) {
  // The error-info text (up to 16 MiB) is moved to the report, never copied;
  // the run has no use for it after this.
  std::unique_ptr<ReportInput> input(new ReportInput{
      platform_.send_report, state_.report_command_line, static_cast<uint32_t>(outcome),
      state_.au, std::move(state_.error_info), false});
  HANDLE thread = CreateThread(nullptr, 0, ReportThreadProc, input.get(), 0, nullptr);
  if (thread != nullptr) {
    input.release();  // the thread's now
    state_.final_report_thread.Reset(thread);
  } else {
    ReportThreadProc(input.release());  // on this thread
  }
}

void StubDriver::JoinReports() {
  HANDLE threads[2];
  DWORD count = 0;
  if (state_.start_report_thread) threads[count++] = state_.start_report_thread.Get();
  if (state_.final_report_thread) threads[count++] = state_.final_report_thread.Get();
  if (count == 0) return;
  if (WaitForMultipleObjects(count, threads, TRUE, platform_.report_join_ms) == WAIT_TIMEOUT) {
    platform_.cancel_reports();
    WaitForMultipleObjects(count, threads, TRUE, platform_.report_cancel_wait_ms);
  }
  state_.start_report_thread.Reset();
  state_.final_report_thread.Reset();
}

void StubDriver::DeleteWorkDir() {
  if (!work_dir_created_) return;
  platform_.delete_directory_tree(state_.work_dir);  // deletes what it can
  work_dir_created_ = false;
}

void StubDriver::ShowFailureBox(int32_t outcome) {
  wchar_t caption[kLoadedTextCapacity];
  wchar_t pattern[kLoadedTextCapacity];
  wchar_t text[kBoxTextCapacity];
  if (!LoadStringW(platform_.string_module, IDS_CAPTION, caption, kLoadedTextCapacity)) return;
  if (!LoadStringW(platform_.string_module, IDS_FAILURE, pattern, kLoadedTextCapacity)) return;
  const DWORD_PTR args[] = {static_cast<DWORD_PTR>(static_cast<DWORD>(outcome))};
  if (!FormatInto(text, kBoxTextCapacity, pattern, args)) return;
  platform_.message_box(nullptr, text, caption, MB_OK);
}

int32_t StubDriver::Fail(int32_t outcome) {
  if (!no_box_ && !state_.hidden && state_.box_allowed && !state_.au) ShowFailureBox(outcome);
  return Finish(outcome, true);
}

int32_t StubDriver::FailAndDelete(int32_t outcome) {
  DeleteWorkDir();
  return Fail(outcome);
}

int32_t StubDriver::Unsupported() {
  wchar_t caption[kLoadedTextCapacity];
  wchar_t text[kLoadedTextCapacity];
  if (!LoadStringW(platform_.string_module, IDS_CAPTION, caption, kLoadedTextCapacity) ||
      !LoadStringW(platform_.string_module, IDS_UNSUPPORTED_OS, text, kLoadedTextCapacity))
    return Fail(LastErrorOutcome());
  if (!no_box_) platform_.message_box(nullptr, text, caption, MB_ICONERROR);
  return Finish(E_STUB_UNSUPPORTED_OS, true);
}

int32_t StubDriver::Succeed() { return Finish(0, false); }

int32_t StubDriver::Finish(int32_t outcome, bool always_report) {
  state_.outcome = outcome;
  state_.error_info = platform_.collect_error_info();
  if (always_report || !state_.error_info.empty()) SendFinalReport(outcome);
  // The reports never change the outcome: the run waits for them only for
  // a bounded time, then cancels them.
  JoinReports();
  state_.window.Reset();
  return outcome;
}

}  // namespace

StubPlatform RealStubPlatform(HINSTANCE instance) {
  StubPlatform platform;
  platform.get_version = GetVersionExWrapper;
  platform.is_local_system = RunsAsLocalSystem;
  platform.extract_payload = ExtractPayload;
  platform.read_tag_from_file = ReadTagFromFile;
  platform.run_and_wait = RunAndWait;
  platform.delete_directory_tree = DeleteDirectoryTree;
  platform.collect_error_info = CollectErrorInfo;
  platform.send_report = tovali::SendReport;
  platform.cancel_reports = tovali::CancelReports;
  platform.report_join_ms = tovali::kReportsJoinMs;
  platform.report_cancel_wait_ms = tovali::kReportCancelWaitMs;
  platform.message_box = MessageBoxW;
  platform.string_module = instance;
  return platform;
}

bool IsSupportedWindowsVersion(DWORD major, DWORD minor) {
  return (major == 5 && minor == 1) || (major == 6 && (minor == 0 || minor == 1));
}

bool ParseStubOptions(const std::vector<std::wstring>& args, StubState* state) {
  for (const std::wstring& arg : args) {
    if (arg == kHiddenOption) {
      state->hidden = true;
    } else if (arg == kMinimumUiOption) {
      state->minimum_ui = true;
    } else if (arg == L"-au") {
      state->au = true;
    } else if (IsTagOption(arg)) {
      state->extra.assign(arg.c_str() + kTagOptionLength, arg.size() - kTagOptionLength);
    } else {
      return false;
    }
  }
  return true;
}

bool RunShowsNoBox(const std::vector<std::wstring>& args, bool is_local_system) {
  if (is_local_system) return true;
  for (const std::wstring& arg : args)
    if (arg == kHiddenOption || arg == L"-au") return true;
  return false;
}

DWORD StartReportThread(bool au, SendReportFunction send_report) {
  const std::wstring none;
  send_report(none, 0, au, none, true);  // result ignored
  return 0;
}

int32_t RunStub(const wchar_t* command_line, const StubPlatform& platform) {
  // The driver holds about 7 KB of paths and commands: on the heap, as a
  // frame that large would need the stack probe in the shipped build.
  const std::unique_ptr<StubDriver> driver(new StubDriver(platform, command_line));
  return driver->Run();
}
