#include "stubs/exestub/stub_driver.h"

#include <cwchar>
#include <memory>

#include "common/error_util.h"
#include "common/report_builder.h"
#include "common/result_codes.h"
#include "common/string_util.h"
#include "stubs/exestub/child_command_line.h"
#include "stubs/exestub/command_line.h"
#include "stubs/exestub/foreground_window.h"
#include "stubs/exestub/outcome_table.h"
#include "stubs/exestub/report_threads.h"
#include "stubs/exestub/stub_options.h"
#include "stubs/exestub/stub_resource_ids.h"
#include "stubs/exestub/work_dir.h"

namespace {

// LoadStringW buffers, and the formatted failure text, in wchar_t.
constexpr int kLoadedTextCapacity = 256;
constexpr DWORD kBoxTextCapacity = 1024;

// A tag that begins with this marker is URL-escaped after it.
constexpr wchar_t kEscapeMarker[] = L"{ESC}";
constexpr size_t kEscapeMarkerLength = LiteralLength(kEscapeMarker);

// E_STUB_SETUP_START_CANCELLED as the "-call" updater's "-error" argument:
// its signed decimal text.
constexpr wchar_t kSetupCancelledDecimal[] = L"-2143158244";
static_assert(static_cast<int32_t>(E_STUB_SETUP_START_CANCELLED) == -2143158244,
              "the decimal text of the cancelled start's code");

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

// The outcome for a platform call that failed: the HRESULT form of the last
// error. A failed call that left no last error must not end the run with 0,
// which would read as success; it gives E_FAIL instead.
int32_t LastErrorOutcome() { return HResultFromLastError(); }

// The outcome for an HRESULT failure of a helper unit: its low 16 bits.
int32_t LowBitsOutcome(HRESULT hr) { return static_cast<int32_t>(hr & 0xFFFF); }

class StubDriver {
 public:
  StubDriver(const StubPlatform& platform, const wchar_t* command_line)
      : platform_(platform), command_line_(command_line ? command_line : L""),
        reports_(platform) {}
  StubDriver(const StubDriver&) = delete;
  StubDriver& operator=(const StubDriver&) = delete;

  int32_t Run();

 private:
  // The steps of a run, in order. Each returns true when the run goes on,
  // and false when it ends in failure, with the outcome given to Stop.
  // The arguments, and whether the run may show a box at all.
  bool ReadCommandLine();
  bool OpenWindow();
  // Ends the run with E_STUB_UNSUPPORTED_OS, after its own box, on a
  // version the stub does not run on.
  bool CheckWindowsVersion();
  // The options, then the start report, which runs beside the other steps.
  bool ReadOptions();
  // own_path and temp_base.
  bool FindPaths();
  // A new work folder with a random name and a protected access list.
  bool CreateWorkFolder();
  bool Unpack();
  // setup_path and updater_path inside the work folder.
  bool FormProgramPaths();
  // The tag for the setup and the updater: the "-tag=" text, else the one
  // stamped in the stub's own file, unescaped after "{ESC}".
  bool ReadTag();
  // state_.command and the report's command line.
  bool FormSetupCommand();
  bool RunSetup();
  // The updater the setup's outcome hands over to, if any: "-call" after a
  // cancelled start, "-trampoline" after a setup that succeeded.
  bool HandOver();

  // Adds "-extra" and the tag to |line|, unless there is no tag.
  void AddTag(ChildCommandLine* line) const;
  // RunAndWait of |file| with state_.command in the work folder, then the
  // outcome table's row for it: false when the row ends the run in failure.
  bool RunProgram(RunStage stage, const wchar_t* file, DWORD time_limit_ms, DWORD* exit_code);
  int32_t OutcomeFrom(OutcomeSource source, DWORD run_result) const;
  // Sets the outcome and returns false, for "return Stop(outcome);".
  bool Stop(int32_t outcome);

  // The ends of a run. Fail deletes the work folder (unless the outcome
  // table keeps it) and shows the failure box (unless suppressed); then
  // both collect the error info, send the final report (on success only
  // with error info), wait for the reports and close the window.
  int32_t Succeed();
  int32_t Fail();
  int32_t Finish(bool always_report);
  void DeleteWorkDir();
  void ShowFailureBox();

  const StubPlatform& platform_;
  const wchar_t* const command_line_;
  StubState state_;
  ReportThreads reports_;
  int32_t outcome_ = 0;
  NextStep next_ = NextStep::kSucceed;  // after the program that last ended
  bool box_suppressed_ = false;
  bool work_dir_created_ = false;
  bool keep_work_dir_ = false;
};

int32_t StubDriver::Run() {
  const bool succeeded = ReadCommandLine() &&
                         OpenWindow() &&
                         CheckWindowsVersion() &&
                         ReadOptions() &&
                         FindPaths() &&
                         CreateWorkFolder() &&
                         Unpack() &&
                         FormProgramPaths() &&
                         ReadTag() &&
                         FormSetupCommand() &&
                         RunSetup() &&
                         HandOver();
  return succeeded ? Succeed() : Fail();
}

bool StubDriver::ReadCommandLine() {
  state_.report_command_line.assign(command_line_);
  state_.args = SplitCommandLine(command_line_);
  box_suppressed_ = RunSuppressesBox(state_.args, platform_.is_local_system());
  return true;
}

bool StubDriver::OpenWindow() {
  state_.window.Reset(CreateForegroundWindow());
  SetForegroundWindow(state_.window.Get());
  return true;
}

bool StubDriver::CheckWindowsVersion() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!platform_.get_version(&version)) return Stop(LastErrorOutcome());
  if (IsSupportedWindowsVersion(version.dwMajorVersion, version.dwMinorVersion)) return true;
  wchar_t caption[kLoadedTextCapacity];
  wchar_t text[kLoadedTextCapacity];
  if (!LoadStringW(platform_.string_module, IDS_CAPTION, caption, kLoadedTextCapacity) ||
      !LoadStringW(platform_.string_module, IDS_UNSUPPORTED_OS, text, kLoadedTextCapacity))
    return Stop(LastErrorOutcome());  // with the failure box instead
  if (!box_suppressed_) platform_.message_box(nullptr, text, caption, MB_ICONERROR);
  box_suppressed_ = true;  // this box was the run's one box
  return Stop(E_STUB_UNSUPPORTED_OS);
}

bool StubDriver::ReadOptions() {
  if (!ParseStubOptions(state_.args, &state_)) return Stop(ERROR_INVALID_PARAMETER);
  reports_.SendStart(state_.au);
  return true;
}

bool StubDriver::FindPaths() {
  // A result of MAX_PATH or more means the text did not fit (XP then leaves
  // the module path unterminated): such a path cannot be formed.
  DWORD length = GetModuleFileNameW(nullptr, state_.own_path, MAX_PATH);
  if (length == 0) return Stop(LastErrorOutcome());
  if (length >= MAX_PATH) return Stop(ERROR_BAD_PATHNAME);
  length = GetTempPathW(MAX_PATH, state_.temp_base);
  if (length == 0) return Stop(LastErrorOutcome());
  if (length >= MAX_PATH) return Stop(ERROR_BAD_PATHNAME);
  return true;
}

bool StubDriver::CreateWorkFolder() {
  const HRESULT hr = CreateWorkDir(state_.temp_base, state_.work_dir, kPathCapacity, kMaxPathLength);
  if (hr == HResultFromWin32(ERROR_BAD_PATHNAME)) return Stop(ERROR_BAD_PATHNAME);
  if (FAILED(hr)) return Stop(hr);
  work_dir_created_ = true;
  return true;
}

bool StubDriver::Unpack() {
  const HRESULT extracted = platform_.extract_payload(state_.work_dir, state_.own_path);
  return FAILED(extracted) ? Stop(LowBitsOutcome(extracted)) : true;
}

bool StubDriver::FormProgramPaths() {
  const DWORD_PTR setup_args[] = {Insert(state_.work_dir), Insert(kReportVersion),
                                  Insert(kSetupFileName)};
  if (!FitsPath(FormatInto(state_.setup_path, kPathCapacity, L"%1!s!\\%2!s!\\%3!s!", setup_args)))
    return Stop(ERROR_BAD_PATHNAME);
  const DWORD_PTR updater_args[] = {Insert(state_.work_dir), Insert(kUpdaterFileName)};
  if (!FitsPath(FormatInto(state_.updater_path, kPathCapacity, L"%1!s!\\%2!s!", updater_args)))
    return Stop(ERROR_BAD_PATHNAME);
  return true;
}

bool StubDriver::ReadTag() {
  // Silent updates never pass the tag to the setup, and give "-call" the
  // "-tag=" text as it came.
  if (state_.au) return true;
  if (state_.extra.empty()) {
    const HRESULT read = platform_.read_tag_from_file(state_.own_path, &state_.extra);
    if (FAILED(read)) return Stop(LowBitsOutcome(read));
  }
  if (state_.extra.size() >= kEscapeMarkerLength &&
      wmemcmp(state_.extra.c_str(), kEscapeMarker, kEscapeMarkerLength) == 0) {
    // A failure ends the run, which reads extra no more.
    if (FAILED(UnescapeUrl(state_.extra.substr(kEscapeMarkerLength), &state_.extra)))
      return Stop(ERROR_INVALID_DATA);
  }
  return true;
}

bool StubDriver::FormSetupCommand() {
  if (state_.au) {
    // Silent updates: a fixed command line, without the tag.
    state_.command.assign(L"-install -silent  ");
  } else {
    ChildCommandLine line(kMaxCommandLength);
    line.Add(L"-install");
    if (state_.hidden) line.Add(kHiddenOption);
    AddTag(&line);
    if (!line.Finish(&state_.command)) return Stop(ERROR_INVALID_DATA);
  }
  state_.report_command_line.assign(state_.command);
  return true;
}

bool StubDriver::RunSetup() {
  return RunProgram(RunStage::kSetup, state_.setup_path,
                    state_.au ? kSetupTimeLimitAuMs : kSetupTimeLimitMs, &state_.child_exit);
}

bool StubDriver::HandOver() {
  ChildCommandLine line(kMaxCommandLength);
  switch (next_) {
    case NextStep::kRunCallUpdater:
      line.Add(L"-call");
      AddTag(&line);
      line.Add(L"-error");
      line.Add(kSetupCancelledDecimal);
      if (!line.Finish(&state_.command)) return Stop(ERROR_INVALID_DATA);
      return RunProgram(RunStage::kCallUpdater, state_.updater_path, INFINITE, nullptr);
    case NextStep::kRunTrampoline:
      line.Add(L"-trampoline");
      line.Add(L"-t");
      line.AddQuoted(state_.work_dir);
      AddTag(&line);
      if (state_.hidden) {
        line.Add(kHiddenOption);
      } else if (state_.minimum_ui) {
        line.Add(kMinimumUiOption);
      }
      if (!line.Finish(&state_.command)) return Stop(ERROR_INVALID_DATA);
      return RunProgram(RunStage::kUpdater, state_.updater_path,
                        state_.hidden ? kUpdaterTimeLimitHiddenMs : kUpdaterTimeLimitMs,
                        &state_.child_exit);
    case NextStep::kSucceed:
    case NextStep::kFail:  // not reached: RunProgram returned false
      break;
  }
  return true;
}

void StubDriver::AddTag(ChildCommandLine* line) const {
  if (state_.extra.empty()) return;
  line->Add(L"-extra");
  line->AddSingleArgument(state_.extra);
}

bool StubDriver::RunProgram(RunStage stage, const wchar_t* file, DWORD time_limit_ms,
                            DWORD* exit_code) {
  const DWORD run_result =
      platform_.run_and_wait(file, state_.command.c_str(), state_.work_dir, time_limit_ms,
                             exit_code);
  const OutcomeRow& row =
      kOutcomeTable[FindOutcomeRow(stage, run_result, state_.child_exit, state_.au)];
  if (row.box == BoxRule::kSuppress) box_suppressed_ = true;
  next_ = row.next;
  if (row.next != NextStep::kFail) return true;
  // After a time-out the program may still run from the work folder: it
  // stays (the row says so).
  keep_work_dir_ = row.keep_work_dir;
  return Stop(OutcomeFrom(row.outcome, run_result));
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

bool StubDriver::Stop(int32_t outcome) {
  outcome_ = outcome;
  return false;
}

int32_t StubDriver::Succeed() { return Finish(false); }

int32_t StubDriver::Fail() {
  if (!keep_work_dir_) DeleteWorkDir();
  if (!box_suppressed_) ShowFailureBox();
  return Finish(true);
}

int32_t StubDriver::Finish(bool always_report) {
  state_.error_info = platform_.collect_error_info();
  if (always_report || !state_.error_info.empty())
    reports_.SendFinal(state_.report_command_line, outcome_, state_.au, &state_.error_info);
  // The reports never change the outcome: the run waits for them only for
  // a bounded time, then cancels them.
  reports_.Join();
  state_.window.Reset();
  return outcome_;
}

void StubDriver::DeleteWorkDir() {
  if (!work_dir_created_) return;
  platform_.delete_directory_tree(state_.work_dir);  // deletes what it can
  work_dir_created_ = false;
}

void StubDriver::ShowFailureBox() {
  wchar_t caption[kLoadedTextCapacity];
  wchar_t pattern[kLoadedTextCapacity];
  wchar_t text[kBoxTextCapacity];
  if (!LoadStringW(platform_.string_module, IDS_CAPTION, caption, kLoadedTextCapacity)) return;
  if (!LoadStringW(platform_.string_module, IDS_FAILURE, pattern, kLoadedTextCapacity)) return;
  const DWORD_PTR args[] = {static_cast<DWORD_PTR>(static_cast<DWORD>(outcome_))};
  if (!FormatInto(text, kBoxTextCapacity, pattern, args)) return;
  platform_.message_box(nullptr, text, caption, MB_OK);
}

}  // namespace

int32_t RunStub(const wchar_t* command_line, const StubPlatform& platform) {
  // The driver (about 3 KB of paths) on the heap: the shipped build's code is
  // 252 bytes smaller so than with the driver in this frame (measured).
  const std::unique_ptr<StubDriver> driver(new StubDriver(platform, command_line));
  return driver->Run();
}
