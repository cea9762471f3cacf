// The stub's whole run through its platform seam: the programs it starts are
// scripted, everything else (window, temporary folder, work directory,
// thread, message texts of the built stub) is real.
#include "stubs/exestub/stub_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/outcome_table.h"
#include "tests/exestub/stub_module_fixture.h"
#include "tests/testlib/test_util.h"

namespace {

// 1223 and 1460 are the Win32 values of ERROR_CANCELLED and ERROR_TIMEOUT. Such runs end with the
// plain code as the outcome, not with an HRESULT.
constexpr int32_t kCancelledCode = 1223;
constexpr int32_t kTimeoutCode = 1460;
// Never copied out: FakeRunAndWait writes an exit code only when the result is 0.
constexpr DWORD kNoExit = 0xDEADBEEF;  // exit code of a run that gives none

// What one scripted RunAndWait returns.
struct ScriptedRun {
  // RunAndWait's return value, 0 for a program that ran and ended. exit_code is used only in that
  // case.
  DWORD result;
  DWORD exit_code;
};

// One recorded RunAndWait call, with what the driver passed.
struct RunCall {
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  DWORD time_limit_ms;
  // True when the driver passed a non-null exit-code pointer.
  bool wants_exit_code;
  // Checked when the call is made: the path existed and is a directory.
  bool work_dir_existed;
};

// One recorded SendReport call. start tells the start report apart from the final one.
struct ReportCall {
  std::wstring command_line;
  uint32_t outcome;
  bool silent;
  std::wstring error_info;
  bool start;
  // Compared with the thread that built the FakeWorld.
  bool on_main_thread;
};

struct BoxCall {
  std::wstring text;
  std::wstring caption;
  UINT type;
};

// The scripted world of one run. The fakes below read and record through
// g_world; only SendReport runs on two threads.
struct FakeWorld {
  // Taken at construction. ResetWorld builds the world on the test's thread, so reports sent from
  // the driver's report thread compare unequal.
  DWORD main_thread = GetCurrentThreadId();
  // Windows version; get_version_error != 0 makes the call fail.
  DWORD major = 6;
  DWORD minor = 1;
  // ~0u is special: the call fails with the last error left at 0.
  DWORD get_version_error = 0;
  // Filled in by FakeGetVersion with the size the driver placed in the struct.
  DWORD version_struct_size = 0;

  // Returned by FakeExtract, which only records the call and creates nothing on disk.
  HRESULT extract_result = S_OK;
  std::vector<std::wstring> extract_targets;
  std::vector<std::wstring> extract_modules;

  // The file's tag is handed out only when tag_result succeeds and file_has_tag is set.
  HRESULT tag_result = S_OK;
  bool file_has_tag = false;
  std::wstring file_tag;
  std::vector<std::wstring> tag_paths;

  // Matched to calls by position. Calls past the end of the script get ERROR_FILE_NOT_FOUND.
  std::vector<ScriptedRun> runs;
  std::vector<RunCall> run_calls;

  std::vector<std::wstring> deleted;
  std::wstring error_info;
  int collect_calls = 0;
  std::vector<BoxCall> boxes;

  // Main-thread events in order: "delete", "box", "collect", "report".
  std::vector<std::string> events;

  // Guards reports, which both the driver's thread and its report thread append to, and the
  // "report" event.
  std::mutex report_lock;
  std::vector<ReportCall> reports;
};

// The fakes are plain function pointers with no context argument, so they reach the world through
// this global. ResetWorld sets it and TearDown clears it.
FakeWorld* g_world = nullptr;

BOOL WINAPI FakeGetVersion(OSVERSIONINFOW* info) {
  g_world->version_struct_size = info->dwOSVersionInfoSize;
  if (g_world->get_version_error != 0) {
    // ~0u fails with last error 0, and any other nonzero value becomes the last error.
    SetLastError(g_world->get_version_error == ~0u ? 0 : g_world->get_version_error);
    return FALSE;
  }
  info->dwMajorVersion = g_world->major;
  info->dwMinorVersion = g_world->minor;
  return TRUE;
}

HRESULT FakeExtract(const std::wstring& target_dir, const std::wstring& module_path) {
  g_world->extract_targets.push_back(target_dir);
  g_world->extract_modules.push_back(module_path);
  return g_world->extract_result;
}

// Records the path, "(null)" for a null pointer, so tests can check that the driver read its own
// executable. The output is written only on success with a tag present.
HRESULT FakeReadTag(const wchar_t* path, std::wstring* tag) {
  g_world->tag_paths.push_back(path ? path : L"(null)");
  if (SUCCEEDED(g_world->tag_result) && g_world->file_has_tag) *tag = g_world->file_tag;
  return g_world->tag_result;
}

DWORD FakeRunAndWait(const std::wstring& file, const std::wstring& parameters,
                     const std::wstring& directory, DWORD time_limit_ms, DWORD* exit_code) {
  // Existence is checked before the call is recorded, so work_dir_existed shows the state at the
  // start.
  const DWORD attributes = GetFileAttributesW(directory.c_str());
  g_world->run_calls.push_back({file, parameters, directory, time_limit_ms, exit_code != nullptr,
                                attributes != INVALID_FILE_ATTRIBUTES &&
                                    (attributes & FILE_ATTRIBUTE_DIRECTORY)});
  // The zero-based call number: the first start uses runs[0], the second runs[1].
  const size_t index = g_world->run_calls.size() - 1;
  if (index >= g_world->runs.size()) return ERROR_FILE_NOT_FOUND;  // unscripted
  const ScriptedRun& run = g_world->runs[index];
  // An exit code is given only for a run that ended (result 0) and only if the driver asked for
  // it.
  if (run.result == 0 && exit_code) *exit_code = run.exit_code;
  return run.result;
}

// Really removes the tree, so tests can check that the directory is gone. It always reports
// success.
bool FakeDeleteTree(const std::wstring& directory) {
  g_world->events.push_back("delete");
  g_world->deleted.push_back(directory);
  RemoveTree(directory);
  return true;
}

// Counted so tests can require exactly one collection per run.
std::wstring FakeCollectErrorInfo() {
  g_world->events.push_back("collect");
  ++g_world->collect_calls;
  return g_world->error_info;
}

// Called from both the driver's thread and its report thread. Every report answers E_NOTIMPL, and
// the tests still expect the same outcomes.
HRESULT FakeSendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                       const std::wstring& error_info, bool start) {
  // main_thread is only written at construction, so reading it before taking the lock is fine.
  const bool main_thread = GetCurrentThreadId() == g_world->main_thread;
  std::lock_guard<std::mutex> hold(g_world->report_lock);
  if (main_thread) g_world->events.push_back("report");
  g_world->reports.push_back({command_line, outcome, silent, error_info, start, main_thread});
  return E_NOTIMPL;
}

// The box must have no owner window. It always answers IDOK.
int WINAPI FakeMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  EXPECT_EQ(nullptr, owner);
  g_world->events.push_back("box");
  g_world->boxes.push_back({text, caption, type});
  return IDOK;
}

// Texts longer than 255 characters are cut. A missing string (n of 0) gives an empty result.
std::wstring LoadText(HMODULE module, UINT id) {
  wchar_t text[256];
  const int n = LoadStringW(module, id, text, 256);
  return std::wstring(text, n > 0 ? n : 0);
}

// The failure box's text for |outcome|: the pattern with its one insert
// replaced by the lower-case hexadecimal code. Message formatting writes the
// pattern's line feed as a line break, "\r\n".
std::wstring ExpectedFailureText(uint32_t outcome) {
  std::wstring pattern = LoadText(BuiltStubResources(), kIdsFailure);
  wchar_t hex[16];
  // %x gives lower-case hex with no prefix and no leading zeros: 0x80070005 becomes "80070005",
  // and ERROR_FILE_NOT_FOUND becomes "2".
  swprintf(hex, 16, L"%x", outcome);
  const size_t at = pattern.find(L"%1!x!");
  // Only the first "%1!x!" is replaced, all 5 characters of it.
  if (at != std::wstring::npos) pattern.replace(at, 5, hex);
  const size_t line_feed = pattern.find(L'\n');
  // Only the first line feed gets a '\r' before it.
  if (line_feed != std::wstring::npos) pattern.insert(line_feed, 1, L'\r');
  return pattern;
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  // The test executable's full path, which is the module the driver must extract from and read its
  // tag from.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Each test runs the stub with the temporary folder redirected into a
// throwaway folder, so that work directories can be found and checked.
class StubDriverTest : public testing::Test {
 protected:
  // The built stub's texts are required. ResetWorld runs first so g_world is set, and TMP and TEMP
  // are saved before they are redirected so TearDown can put them back.
  void SetUp() override {
    ASSERT_NE(nullptr, BuiltStubResources()) << "the built stub's texts are needed";
    ResetWorld();
    SaveVariable(L"TMP", &saved_tmp_);
    SaveVariable(L"TEMP", &saved_temp_);
    SetTempFolder(temp_.path());
  }
  // Clears g_world so no pointer to the world remains once world_ is destroyed with the fixture.
  void TearDown() override {
    RestoreVariable(L"TMP", saved_tmp_);
    RestoreVariable(L"TEMP", saved_temp_);
    g_world = nullptr;
  }

  // 32768 characters is the largest environment value Windows allows. A missing or empty variable
  // gives n of 0 and is saved as empty.
  static void SaveVariable(const wchar_t* name, std::wstring* value) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    *value = n ? std::wstring(buffer, n) : std::wstring();
  }
  // An empty saved value removes the variable, so a variable that was set but empty comes back as
  // unset.
  static void RestoreVariable(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  // GetTempPathW looks at TMP first and then TEMP, so setting both puts every lookup in the test
  // folder.
  static void SetTempFolder(const std::wstring& folder) {
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
  }

  // Every seam goes to a fake except the string table, which is the real built stub, so box texts
  // and captions are the shipped ones.
  StubPlatform Platform() const {
    StubPlatform p;
    p.get_version = FakeGetVersion;
    p.extract_payload = FakeExtract;
    p.read_tag_from_file = FakeReadTag;
    p.run_and_wait = FakeRunAndWait;
    p.delete_directory_tree = FakeDeleteTree;
    p.collect_error_info = FakeCollectErrorInfo;
    p.send_report = FakeSendReport;
    p.message_box = FakeMessageBox;
    p.string_module = BuiltStubResources();
    return p;
  }

  // Runs the stub with a fresh platform and records how many reports existed at return.
  int32_t Run(const wchar_t* command_line) {
    const StubPlatform platform = Platform();
    const int32_t outcome = RunStub(command_line, platform);
    // The start-report thread must have been joined: nothing may arrive later.
    std::lock_guard<std::mutex> hold(world_->report_lock);
    // Counted under the lock, so a report thread still at work cannot be caught halfway. Tests
    // later require the same count, which shows nothing arrived afterwards.
    reports_at_return_ = world_->reports.size();
    return outcome;
  }

  // The work directory the run created (what the payload went to).
  std::wstring WorkDir() const {
    // Empty when the run ended before extraction.
    return world_->extract_targets.empty() ? std::wstring() : world_->extract_targets[0];
  }
  // The setup sits in a versioned subfolder of the work directory, and the updater sits at its
  // top.
  std::wstring SetupPath() const { return WorkDir() + L"\\2.4.1601.7122\\OstrelUpdaterSetup.exe"; }
  std::wstring UpdaterPath() const { return WorkDir() + L"\\OstrelUpdater.exe"; }

  // Names of what the temporary folder holds.
  std::vector<std::wstring> TempEntries(const std::wstring& folder) const {
    // Lists only the folder's direct entries, without "." and "..". A missing folder gives an
    // empty list.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

  // The one start report, when the run got past the option parse.
  void ExpectStartReport(bool au) {
    // Exactly one start report is required: sent off the main thread, with an empty command line,
    // outcome 0 and no error info, and silent exactly when "-au" was given.
    int starts = 0;
    for (const ReportCall& r : world_->reports) {
      if (!r.start) continue;
      ++starts;
      EXPECT_FALSE(r.on_main_thread);
      EXPECT_EQ(L"", r.command_line);
      EXPECT_EQ(0u, r.outcome);
      EXPECT_EQ(au, r.silent);
      EXPECT_EQ(L"", r.error_info);
    }
    EXPECT_EQ(1, starts);
  }
  void ExpectNoStartReport() {
    // Also passes when no report was sent at all.
    for (const ReportCall& r : world_->reports) EXPECT_FALSE(r.start);
  }
  // The final report, or none when |expected| is false.
  void ExpectFinalReport(bool expected, const std::wstring& command_line, uint32_t outcome,
                         bool au, const std::wstring& error_info) {
    // Every report that is not a start report counts as final, and exactly one must exist, sent
    // from the main thread.
    std::vector<ReportCall> finals;
    for (const ReportCall& r : world_->reports)
      if (!r.start) finals.push_back(r);
    if (!expected) {
      EXPECT_TRUE(finals.empty());
      return;
    }
    // ASSERT returns only from this helper, so the calling test goes on.
    ASSERT_EQ(1u, finals.size());
    EXPECT_TRUE(finals[0].on_main_thread);
    EXPECT_EQ(command_line, finals[0].command_line);
    EXPECT_EQ(outcome, finals[0].outcome);
    EXPECT_EQ(au, finals[0].silent);
    EXPECT_EQ(error_info, finals[0].error_info);
  }
  // The failure box: the formatted failure text, the stub's caption and plain MB_OK, unlike the
  // unsupported-version box with MB_ICONERROR.
  void ExpectFailureBox(uint32_t outcome) {
    ASSERT_EQ(1u, world_->boxes.size());
    EXPECT_EQ(ExpectedFailureText(outcome), world_->boxes[0].text);
    EXPECT_EQ(LoadText(BuiltStubResources(), kIdsCaption), world_->boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), world_->boxes[0].type);
  }
  // The order of a failure's side effects: deletion (if any) before the box
  // (if any), then the error info, then the final report.
  void ExpectFailureOrder(bool deleted, bool box) {
    // The whole main-thread event list is compared, so any extra delete, box, collect or report
    // fails.
    std::vector<std::string> expected;
    if (deleted) expected.push_back("delete");
    if (box) expected.push_back("box");
    expected.push_back("collect");
    expected.push_back("report");
    EXPECT_EQ(expected, world_->events);
  }

  // A fresh scripted world (the previous one's records are dropped).
  void ResetWorld() {
    // The old world is destroyed here, and g_world is moved to the new one at once.
    world_.reset(new FakeWorld());
    g_world = world_.get();
  }

  std::unique_ptr<FakeWorld> world_;
  // The folder TMP and TEMP point at, so each run's work directory is made inside it.
  ScopedTempDir temp_;
  std::wstring saved_tmp_;
  std::wstring saved_temp_;
  // Set by Run at each return.
  size_t reports_at_return_ = 0;
};

// ---------------------------------------------------------------------------
// Every row of the outcome table, end to end.

enum class Program { kSetup, kUpdater };

struct ExpectedRun {
  Program program;
  const wchar_t* parameters;  // "{W}" stands for the work directory
  DWORD time_limit_ms;
  bool wants_exit_code;
};

// Which rows a scenario walks is worked out while it is checked, from its scripted results.
struct RowScenario {
  const char* name;
  const wchar_t* command_line;
  std::vector<ScriptedRun> runs;
  std::vector<ExpectedRun> expected_runs;
  int32_t outcome;
  bool box;
  bool work_dir_deleted;
  bool final_report;
};

// Only the first "{W}" is replaced.
std::wstring Expand(const wchar_t* pattern, const std::wstring& work_dir) {
  std::wstring text = pattern;
  const size_t at = text.find(L"{W}");
  if (at != std::wstring::npos) text.replace(at, 3, work_dir);
  return text;
}

// Parameters of the "-call" updater when there is no tag.
const wchar_t kCall[] = L"-call -error -2143158244";

const RowScenario kRowScenarios[] = {
    // After the setup.
    {"setup start cancelled, -call updater ran: no box",
     L"",
     {{1223, kNoExit}, {0, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}, {Program::kUpdater, kCall, INFINITE, false}},
     kCancelledCode, false, true, true},
    {"setup start cancelled, -call updater cancelled too",
     L"",
     {{1223, kNoExit}, {1223, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}, {Program::kUpdater, kCall, INFINITE, false}},
     kCancelledCode, true, true, true},
    {"setup start cancelled, -call updater wait failed",
     L"",
     {{1223, kNoExit}, {1460, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}, {Program::kUpdater, kCall, INFINITE, false}},
     kCancelledCode, true, true, true},
    {"setup start cancelled, -call updater missing, with a tag",
     L"-tag=brand=X",
     {{1223, kNoExit}, {ERROR_FILE_NOT_FOUND, kNoExit}},
     {{Program::kSetup, L"-install -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-call -extra brand=X -error -2143158244", INFINITE, false}},
     kCancelledCode, true, true, true},
    {"setup still running after 40 minutes",
     L"",
     {{1460, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}},
     kTimeoutCode, true, true, true},
    {"silent setup still running after 20 minutes: -au never shows a box",
     L"-au",
     {{1460, kNoExit}},
     {{Program::kSetup, L"-install -silent  ", 1200000, true}},
     kTimeoutCode, false, true, true},
    {"setup could not be started",
     L"",
     {{ERROR_ACCESS_DENIED, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}},
     ERROR_ACCESS_DENIED, true, true, true},
    {"setup ended with a negative code: it told the user itself",
     L"",
     {{0, 0x80420061u}},
     {{Program::kSetup, L"-install", 2400000, true}},
     static_cast<int32_t>(0x80420061u), false, true, true},
    {"setup ended with another negative code",
     L"-minimum_ui",
     {{0, 0x800704C7u}},
     {{Program::kSetup, L"-install", 2400000, true}},
     static_cast<int32_t>(0x800704C7u), false, true, true},
    {"silent setup succeeded: no hand-over",
     L"-au -tag=abc",
     {{0, 0}},
     {{Program::kSetup, L"-install -silent  ", 1200000, true}},
     0, false, false, false},
    {"setup ended with 3, updater ended with 0",
     L"",
     {{0, 3}, {0, 0}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\"", 60000, true}},
     0, false, false, false},
    // After the updater.
    {"updater still running after one minute: no box",
     L"-tag=brand=X",
     {{0, 0}, {1460, kNoExit}},
     {{Program::kSetup, L"-install -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -extra brand=X", 60000, true}},
     kTimeoutCode, false, true, true},
    {"hidden updater still running after one hour",
     L"-hidden -minimum_ui",
     {{0, 0}, {1460, kNoExit}},
     {{Program::kSetup, L"-install -hidden", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -hidden", 3600000, true}},
     kTimeoutCode, false, true, true},
    {"updater start cancelled",
     L"-minimum_ui",
     {{0, 0}, {1223, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -minimum_ui", 60000, true}},
     kCancelledCode, true, true, true},
    {"updater could not be started",
     L"",
     {{0, 0}, {ERROR_FILE_NOT_FOUND, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\"", 60000, true}},
     ERROR_FILE_NOT_FOUND, true, true, true},
    {"updater ended with a negative code",
     L"",
     {{0, 0}, {0, 0x80004004u}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\"", 60000, true}},
     static_cast<int32_t>(0x80004004u), true, true, true},
    {"hidden updater ended with a negative code: hidden never shows a box",
     L"-hidden -tag=brand=X",
     {{0, 0}, {0, 0xFFFFFFFFu}},
     {{Program::kSetup, L"-install -hidden -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -extra brand=X -hidden", 3600000, true}},
     -1, false, true, true},
    {"updater ended with a positive code",
     L"-minimum_ui -tag=brand=X",
     {{0, 0}, {0, 7}},
     {{Program::kSetup, L"-install -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -extra brand=X -minimum_ui", 60000, true}},
     0, false, false, false},
};

// Besides the end-to-end checks, gathers the outcome row that each scripted start leads to.
TEST_F(StubDriverTest, EveryOutcomeRowEndToEnd) {
  std::set<size_t> rows_walked;
  for (const RowScenario& s : kRowScenarios) {
    SCOPED_TRACE(s.name);
    ResetWorld();
    world_->runs = s.runs;
    const bool au = std::wstring(s.command_line).find(L"-au") != std::wstring::npos;

    EXPECT_EQ(s.outcome, Run(s.command_line));

    const std::wstring work_dir = WorkDir();
    // ASSERT stops the whole test at the first bad scenario, because the checks below would index
    // past the end.
    ASSERT_FALSE(work_dir.empty());
    ASSERT_EQ(s.expected_runs.size(), world_->run_calls.size());
    for (size_t i = 0; i < s.expected_runs.size(); ++i) {
      const ExpectedRun& e = s.expected_runs[i];
      const RunCall& call = world_->run_calls[i];
      SCOPED_TRACE(testing::Message() << "run " << i);
      EXPECT_EQ(e.program == Program::kSetup ? SetupPath() : UpdaterPath(), call.file);
      EXPECT_EQ(Expand(e.parameters, work_dir), call.parameters);
      EXPECT_EQ(work_dir, call.directory);
      EXPECT_TRUE(call.work_dir_existed);
      EXPECT_EQ(e.time_limit_ms, call.time_limit_ms);
      EXPECT_EQ(e.wants_exit_code, call.wants_exit_code);

      // Which row this run's result led to.
      const RunStage stage = i == 0 ? RunStage::kSetup
                             : call.parameters.compare(0, 5, L"-call") == 0
                                 ? RunStage::kCallUpdater
                                 : RunStage::kUpdater;
      // Looks the row up from the scripted result and exit code. The set holds each row once, even
      // when several scenarios walk it.
      rows_walked.insert(FindOutcomeRow(stage, s.runs[i].result, s.runs[i].exit_code, au));
    }

    if (s.box) {
      ExpectFailureBox(static_cast<uint32_t>(s.outcome));
    } else {
      EXPECT_TRUE(world_->boxes.empty());
    }
    if (s.work_dir_deleted) {
      EXPECT_EQ(std::vector<std::wstring>{work_dir}, world_->deleted);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(work_dir.c_str()));
    } else {
      EXPECT_TRUE(world_->deleted.empty());
      EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(work_dir.c_str()));
      RemoveTree(work_dir);
    }
    EXPECT_EQ(1, world_->collect_calls);
    ExpectStartReport(au);
    ExpectFinalReport(s.final_report, world_->run_calls[0].parameters,
                      static_cast<uint32_t>(s.outcome), au, L"");
    EXPECT_EQ(reports_at_return_, world_->reports.size());
    if (s.outcome != 0) ExpectFailureOrder(s.work_dir_deleted, s.box);
  }
  // The number of distinct rows reached must equal the table's row count.
  EXPECT_EQ(kOutcomeRowCount, rows_walked.size()) << "some row of the table is walked by no scenario";
}

// ---------------------------------------------------------------------------
// Command lines.

TEST_F(StubDriverTest, SilentRunPassesNoTagAndNeverShowsABox) {
  // "-au" with a tag: the setup gets exactly "-install -silent  ", the tag is
  // not read from the file, and a failure shows nothing.
  world_->file_has_tag = true;
  // A tag is present in the file, so tag_paths shows whether the driver looked at it.
  world_->file_tag = L"brand=FILE";
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-au -tag=abc"));
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(L"-install -silent  ", world_->run_calls[0].parameters);
  EXPECT_EQ(1200000u, world_->run_calls[0].time_limit_ms);
  // With "-au" the file's tag is not read at all.
  EXPECT_TRUE(world_->tag_paths.empty());
  EXPECT_TRUE(world_->boxes.empty());
  ExpectStartReport(true);
  ExpectFinalReport(true, L"-install -silent  ", ERROR_FILE_NOT_FOUND, true, L"");
}

TEST_F(StubDriverTest, SilentRunPassesTheRawTagToCall) {
  // With "-au" the "-call" updater gets the "-tag=" text as given: neither
  // unescaped nor read from the file.
  world_->file_has_tag = true;
  world_->file_tag = L"brand=FILE";
  // A cancelled setup start leads to the "-call" updater, the second start, which is the one
  // checked here.
  world_->runs = {{1223, kNoExit}, {0, kNoExit}};
  EXPECT_EQ(kCancelledCode, Run(L"-au -tag={ESC}brand%3DX"));
  ASSERT_EQ(2u, world_->run_calls.size());
  // The tag goes on exactly as given, marker and percent signs included.
  EXPECT_EQ(L"-call -extra {ESC}brand%3DX -error -2143158244", world_->run_calls[1].parameters);
  EXPECT_TRUE(world_->tag_paths.empty());
  EXPECT_TRUE(world_->boxes.empty());
}

TEST_F(StubDriverTest, SetupCommandLines) {
  struct Case {
    const wchar_t* command_line;
    bool file_has_tag;
    const wchar_t* file_tag;
    const wchar_t* expected;
    // Whether the driver is expected to read the tag from its own file.
    bool tag_read;
  } cases[] = {
      // No arguments at all: the tag comes from the file.
      {L"", true, L"brand=FILE", L"-install -extra brand=FILE", true},
      {L"", false, L"", L"-install", true},
      // An empty "-tag=" reads the file too.
      {L"-tag=", true, L"brand=FILE", L"-install -extra brand=FILE", true},
      {L"-tag=brand=X -tag=", true, L"brand=FILE", L"-install -extra brand=FILE", true},
      // A given tag wins; the file is not read.
      {L"-tag=brand=X", true, L"brand=FILE", L"-install -extra brand=X", false},
      {L"-tag=a -tag=b", false, L"", L"-install -extra b", false},
      // "-tag=" ignores case.
      {L"-TAG=x", false, L"", L"-install -extra x", false},
      // A quoted value with a blank stays one argument, quotes included.
      {L"-tag=\"a b\"", false, L"", L"-install -extra \"a b\"", false},
      // "{ESC}" marks an escaped tag; a lower-case marker is no marker.
      {L"-tag={ESC}brand%3DX", false, L"", L"-install -extra brand=X", false},
      {L"-tag={esc}brand%3DX", false, L"", L"-install -extra {esc}brand%3DX", false},
      {L"", true, L"{ESC}brand%3DY%26lang%3Dde", L"-install -extra brand=Y&lang=de", true},
      // "-hidden" is passed on, "-minimum_ui" is not.
      {L"-hidden -tag=brand=X", false, L"", L"-install -hidden -extra brand=X", false},
      {L"-minimum_ui", false, L"", L"-install", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command line " << testing::PrintToString(
                                           std::wstring(c.command_line)));
    ResetWorld();
    world_->file_has_tag = c.file_has_tag;
    world_->file_tag = c.file_tag;
    world_->runs = {{0, 0x80000000u}};  // ends the run right after the setup
    EXPECT_EQ(static_cast<int32_t>(0x80000000u), Run(c.command_line));
    ASSERT_EQ(1u, world_->run_calls.size());
    EXPECT_EQ(c.expected, world_->run_calls[0].parameters);
    if (c.tag_read) {
      // Read once, from the stub's own executable.
      EXPECT_EQ(std::vector<std::wstring>{OwnPath()}, world_->tag_paths);
    } else {
      EXPECT_TRUE(world_->tag_paths.empty());
    }
    // The final report carries the setup's parameters.
    ExpectFinalReport(true, c.expected, 0x80000000u, false, L"");
  }
}

// The name is "ois" plus the tick count in lower-case hex without leading zeros, so a tick of
// 0x1a2b gives "ois1a2b". Ticks taken before and after bound the value.
TEST_F(StubDriverTest, WorkDirectoryIsNamedAfterTheTickCount) {
  world_->runs = {{0, 0}, {0, 0}};
  const DWORD before = GetTickCount();
  EXPECT_EQ(0, Run(L""));
  const DWORD after = GetTickCount();
  const std::wstring work_dir = WorkDir();
  const std::wstring base = temp_.path() + L"\\ois";
  ASSERT_EQ(0u, work_dir.compare(0, base.size(), base)) << work_dir;
  const std::wstring hex = work_dir.substr(base.size());
  ASSERT_FALSE(hex.empty());
  // A leading zero would mean padding, which the name must not have.
  EXPECT_NE(L'0', hex[0]) << "no leading zeros";
  EXPECT_EQ(std::wstring::npos, hex.find_first_not_of(L"0123456789abcdef")) << hex;
  const DWORD tick = wcstoul(hex.c_str(), nullptr, 16);
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
  // The payload is extracted from the stub's own executable.
  EXPECT_EQ(std::vector<std::wstring>{OwnPath()}, world_->extract_modules);
  // Success leaves the work directory for the updater.
  EXPECT_EQ(std::vector<std::wstring>{L"ois" + hex}, TempEntries(temp_.path()));
}

TEST_F(StubDriverTest, CommandLinesAtAndOverTheLimit) {
  // "-install -extra " is 16 characters: a tag of 2066 gives exactly 2082.
  struct Case {
    size_t tag_length;
    bool fits;
  } cases[] = {{2066, true}, {2067, false}, {3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag length " << c.tag_length);
    ResetWorld();
    world_->runs = {{0, 0x80000000u}};
    // The "-tag=" prefix is dropped, so the setup line is 16 + tag_length characters.
    const std::wstring command = L"-tag=" + std::wstring(c.tag_length, L'x');
    const int32_t outcome = Run(command.c_str());
    if (c.fits) {
      ASSERT_EQ(1u, world_->run_calls.size());
      // 2082 is the longest line accepted: 16 + 2066.
      EXPECT_EQ(2082u, world_->run_calls[0].parameters.size());
      continue;
    }
    // Over the limit, nothing is started. The work directory, already made, is deleted and the
    // failure box follows.
    EXPECT_EQ(ERROR_INVALID_DATA, outcome);
    EXPECT_TRUE(world_->run_calls.empty());
    EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
    ExpectFailureBox(ERROR_INVALID_DATA);
    // The setup's command line was never formed: the report carries the
    // stub's own.
    ExpectFinalReport(true, command, ERROR_INVALID_DATA, false, L"");
  }
}

TEST_F(StubDriverTest, CallCommandLineThatDoesNotFitStartsNothing) {
  // The setup's line fits (16 + 2060), the "-call" line (32 + 2060) does not.
  const std::wstring tag(2060, L'x');
  // The setup start is cancelled, so the "-call" line is formed only after the setup's run.
  world_->runs = {{1223, kNoExit}, {0, kNoExit}};
  EXPECT_EQ(ERROR_INVALID_DATA, Run((L"-tag=" + tag).c_str()));
  // Only the setup was started.
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_INVALID_DATA);
  ExpectFinalReport(true, L"-install -extra " + tag, ERROR_INVALID_DATA, false, L"");
  ExpectFailureOrder(true, true);
}

// The setup ends with 0 and "-au" is not given, so the trampoline updater comes next. Its line,
// the work directory in quotes plus the 2060-character tag, does not fit.
TEST_F(StubDriverTest, TrampolineCommandLineThatDoesNotFitStartsNothing) {
  const std::wstring tag(2060, L'x');
  world_->runs = {{0, 0}, {0, 0}};
  EXPECT_EQ(ERROR_INVALID_DATA, Run((L"-tag=" + tag).c_str()));
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_INVALID_DATA);
}

// 2100 characters with no escapes stay 2100 after unescaping, which cannot fit, so the run fails
// before the setup is started.
TEST_F(StubDriverTest, EscapedTagThatDoesNotUnescapeIntoTheBufferFails) {
  world_->runs = {{0, 0}};
  const std::wstring command = L"-tag={ESC}" + std::wstring(2100, L'a');
  EXPECT_EQ(ERROR_INVALID_DATA, Run(command.c_str()));
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_INVALID_DATA);
}

TEST_F(StubDriverTest, TagThatWouldAddOptionsIsRefused) {
  // The tag is copied unquoted into the children's command lines; a tag that
  // would split there (it may come from the unsigned tail of the file) is
  // refused rather than passed on.
  struct Case {
    const wchar_t* command_line;
    const wchar_t* file_tag;
  } cases[] = {
      {L"-tag={ESC}brand%3DX%20-uninstall", L""},
      {L"-tag={ESC}brand%3DX%09-uninstall", L""},
      {L"-tag={ESC}%22brand=X", L""},
      {L"", L"brand=X -uninstall"},
      {L"", L"brand=X\\"},
  };
  // The escaped cases unescape to a blank (%20), a tab (%09) or a quote (%22). The file cases hold
  // a blank or end in a backslash.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.command_line))
                                    << " / " << testing::PrintToString(std::wstring(c.file_tag)));
    ResetWorld();
    world_->file_has_tag = true;
    world_->file_tag = c.file_tag;
    // Both starts are scripted to succeed, so an empty record shows the refusal came before any
    // start.
    world_->runs = {{0, 0}, {0, 0}};
    EXPECT_EQ(ERROR_INVALID_DATA, Run(c.command_line));
    EXPECT_TRUE(world_->run_calls.empty());
    // One deletion: the work directory was made before the tag was checked.
    EXPECT_EQ(1u, world_->deleted.size());
  }
}

TEST_F(StubDriverTest, SilentRunRefusesATagThatWouldSplitTheCallLine) {
  // With "-au" the tag goes only to "-call"; an open quote would swallow the
  // "-error" option after it.
  world_->runs = {{1223, kNoExit}, {0, kNoExit}};
  // The tag holds a single quote mark, which leaves a quote open.
  EXPECT_EQ(ERROR_INVALID_DATA, Run(L"-au -tag=a\"b"));
  ASSERT_EQ(1u, world_->run_calls.size());
  // The setup's fixed silent line carries no tag, so it still runs, and the refusal comes when the
  // "-call" line is formed.
  EXPECT_EQ(L"-install -silent  ", world_->run_calls[0].parameters);
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  // "-au" keeps the failure box away.
  EXPECT_TRUE(world_->boxes.empty());
}

// ---------------------------------------------------------------------------
// Options.

TEST_F(StubDriverTest, UnknownOptionEndsTheRunBeforeAnythingIsUnpacked) {
  // "-HIDDEN" fails the case-sensitive parse before anything is unpacked or the start report goes
  // out.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Run(L"-tag=x -HIDDEN"));
  EXPECT_TRUE(world_->extract_targets.empty());
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_TRUE(world_->deleted.empty());
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
  ExpectNoStartReport();
  ExpectFailureBox(ERROR_INVALID_PARAMETER);
  ExpectFinalReport(true, L"-tag=x -HIDDEN", ERROR_INVALID_PARAMETER, false, L"");
  ExpectFailureOrder(false, true);
}

TEST_F(StubDriverTest, UnknownOptionKeepsTheFlagsSeenBeforeIt) {
  // "-au" comes before the bad option, so it is parsed and the report is silent.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Run(L"-au -bogus -hidden"));
  EXPECT_TRUE(world_->boxes.empty());  // "-au" was seen
  ExpectFinalReport(true, L"-au -bogus -hidden", ERROR_INVALID_PARAMETER, true, L"");

  ResetWorld();
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Run(L"-bogus -hidden"));
  ExpectFailureBox(ERROR_INVALID_PARAMETER);  // "-hidden" was not
}

TEST(ParseStubOptionsTest, Table) {
  struct Case {
    std::vector<std::wstring> args;
    bool ok;
    bool hidden, minimum_ui, au;
    const wchar_t* extra;
  } cases[] = {
      {{}, true, false, false, false, L""},
      {{L"-hidden", L"-minimum_ui", L"-au"}, true, true, true, true, L""},
      {{L"-tag=a", L"-TaG=b"}, true, false, false, false, L"b"},
      {{L"-tag=a", L"-tag="}, true, false, false, false, L""},
      {{L"-tag==x=y"}, true, false, false, false, L"=x=y"},
      {{L"-HIDDEN"}, false, false, false, false, L""},
      {{L"-au", L"-Au"}, false, false, false, true, L""},
      {{L"-hidden", L"-tag"}, false, true, false, false, L""},
      {{L"/hidden"}, false, false, false, false, L""},
  };
  // A fresh state for each case.
  for (const Case& c : cases) {
    StubState state;
    EXPECT_EQ(c.ok, ParseStubOptions(c.args, &state)) << testing::PrintToString(c.args);
    EXPECT_EQ(c.hidden, state.hidden);
    EXPECT_EQ(c.minimum_ui, state.minimum_ui);
    EXPECT_EQ(c.au, state.au);
    EXPECT_EQ(c.extra, state.extra);
  }
}

// ---------------------------------------------------------------------------
// Windows versions.

TEST(IsSupportedWindowsVersionTest, OnlyXpVistaAndSeven) {
  EXPECT_TRUE(IsSupportedWindowsVersion(5, 1));
  EXPECT_TRUE(IsSupportedWindowsVersion(6, 0));
  EXPECT_TRUE(IsSupportedWindowsVersion(6, 1));
  EXPECT_FALSE(IsSupportedWindowsVersion(5, 0));
  EXPECT_FALSE(IsSupportedWindowsVersion(5, 2));
  EXPECT_FALSE(IsSupportedWindowsVersion(6, 2));
  EXPECT_FALSE(IsSupportedWindowsVersion(6, 3));
  EXPECT_FALSE(IsSupportedWindowsVersion(10, 0));
  EXPECT_FALSE(IsSupportedWindowsVersion(4, 0));
}

TEST_F(StubDriverTest, UnsupportedVersionsStopBeforeAnything) {
  const DWORD versions[][2] = {{5, 0}, {5, 2}, {6, 2}, {6, 3}, {10, 0}};
  for (const auto& v : versions) {
    SCOPED_TRACE(testing::Message() << v[0] << "." << v[1]);
    ResetWorld();
    world_->major = v[0];
    world_->minor = v[1];
    // Options are not parsed yet: neither "-hidden" nor a bad one matters.
    EXPECT_EQ(E_STUB_UNSUPPORTED_OS, Run(L"-hidden -bogus"));
    // The driver must have set the struct size before the query.
    EXPECT_EQ(sizeof(OSVERSIONINFOW), world_->version_struct_size);
    ASSERT_EQ(1u, world_->boxes.size());
    EXPECT_EQ(LoadText(BuiltStubResources(), kIdsUnsupportedOs), world_->boxes[0].text);
    EXPECT_EQ(LoadText(BuiltStubResources(), kIdsCaption), world_->boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), world_->boxes[0].type);
    EXPECT_TRUE(world_->extract_targets.empty());
    EXPECT_TRUE(world_->run_calls.empty());
    EXPECT_TRUE(world_->deleted.empty());
    EXPECT_TRUE(TempEntries(temp_.path()).empty());
    ExpectNoStartReport();
    ExpectFinalReport(true, L"-hidden -bogus", static_cast<uint32_t>(E_STUB_UNSUPPORTED_OS),
                      false, L"");
    ExpectFailureOrder(false, true);
  }
}

TEST_F(StubDriverTest, SupportedVersionsGoOn) {
  // The setup ends with a negative code right away, so one start shows the version passed.
  const DWORD versions[][2] = {{5, 1}, {6, 0}, {6, 1}};
  for (const auto& v : versions) {
    SCOPED_TRACE(testing::Message() << v[0] << "." << v[1]);
    ResetWorld();
    world_->major = v[0];
    world_->minor = v[1];
    world_->runs = {{0, 0x80000000u}};
    Run(L"");
    EXPECT_EQ(1u, world_->run_calls.size());
  }
}

TEST_F(StubDriverTest, UnsupportedVersionWithoutTextsTakesTheFailurePath) {
  // A module without the texts: the box cannot be shown, the outcome is the
  // loader's error, and the final report still goes out.
  StubPlatform platform = Platform();
  // The test executable holds none of the stub's texts.
  platform.string_module = GetModuleHandleW(nullptr);
  world_->major = 10;
  world_->minor = 0;
  const int32_t outcome = RunStub(L"", platform);
  EXPECT_LT(outcome, 0);
  // The loader's Win32 error, wrapped as an HRESULT.
  EXPECT_EQ(0x8007u, static_cast<uint32_t>(outcome) >> 16) << std::hex << outcome;
  EXPECT_NE(E_STUB_UNSUPPORTED_OS, outcome);
  EXPECT_TRUE(world_->boxes.empty());
  ExpectFinalReport(true, L"", static_cast<uint32_t>(outcome), false, L"");
}

TEST_F(StubDriverTest, FailedVersionQueryShowsTheBoxEvenWhenHidden) {
  world_->get_version_error = ERROR_ACCESS_DENIED;
  // ERROR_ACCESS_DENIED wrapped as an HRESULT is 0x80070005.
  EXPECT_EQ(static_cast<int32_t>(0x80070005u), Run(L"-hidden"));
  ExpectFailureBox(0x80070005u);
  ExpectNoStartReport();
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
}

TEST_F(StubDriverTest, FailedCallWithoutLastErrorIsNoSuccess) {
  // A failure must never end with 0, which reads as success.
  world_->get_version_error = ~0u;  // fails and leaves the last error at 0
  // A failure with last error 0 becomes E_FAIL, never 0.
  EXPECT_EQ(E_FAIL, Run(L""));
  ExpectFailureBox(static_cast<uint32_t>(E_FAIL));
}

// ---------------------------------------------------------------------------
// Paths, unpacking and the tag file.

TEST_F(StubDriverTest, WorkDirectoryPathTooLong) {
  // 256 characters plus the backslash GetTempPathW adds: the work directory
  // reaches 260 or more.
  const std::wstring base = temp_.path() + L"\\";
  // The base plus the filler is exactly 256 characters. GetTempPathW adds a backslash for 257, and
  // "ois" with the hex tick takes the work directory to 260 or more.
  SetTempFolder(base + std::wstring(256 - base.size(), L'd'));
  // The start report is sent, but no directory is created or extracted into.
  EXPECT_EQ(ERROR_BAD_PATHNAME, Run(L""));
  EXPECT_TRUE(world_->extract_targets.empty());
  EXPECT_TRUE(world_->deleted.empty());  // nothing was created
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
  ExpectStartReport(false);
  ExpectFailureBox(ERROR_BAD_PATHNAME);
  ExpectFinalReport(true, L"", ERROR_BAD_PATHNAME, false, L"");
}

TEST_F(StubDriverTest, TemporaryFolderLongerThanItsBuffer) {
  const std::wstring base = temp_.path() + L"\\";
  // 300 filler characters put the folder past the driver's path buffer.
  SetTempFolder(base + std::wstring(300, L'd'));
  // Windows answers with the size it would need (a path that cannot be
  // formed); Wine refuses the name outright. Either way the run fails.
  const int32_t outcome = Run(L"");
  // Either code counts as the run failing.
  EXPECT_TRUE(outcome == ERROR_BAD_PATHNAME ||
              outcome == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
      << outcome;
  EXPECT_TRUE(world_->extract_targets.empty());
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
}

TEST_F(StubDriverTest, SetupPathTooLong) {
  // The work directory fits (about 245 characters) but the setup's path,
  // 37 characters longer, does not.
  const std::wstring base = temp_.path() + L"\\";
  // A 232-character folder becomes 233 with the backslash, and "ois" plus at most 8 hex digits
  // gives at most 244, which fits. The setup path adds 37 more and does not.
  const std::wstring folder = base + std::wstring(232 - base.size(), L'd');
  // The folder must exist for the work directory to be made inside it.
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  SetTempFolder(folder);
  world_->runs = {{0, 0}};
  EXPECT_EQ(ERROR_BAD_PATHNAME, Run(L""));
  ASSERT_EQ(1u, world_->extract_targets.size());
  EXPECT_LE(WorkDir().size(), 259u);
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  // The work directory inside the long folder is gone again.
  EXPECT_TRUE(TempEntries(folder).empty());
  ExpectFailureBox(ERROR_BAD_PATHNAME);
}

TEST_F(StubDriverTest, ExtractionFailureGivesItsLowBits) {
  // The outcome is the HRESULT's low word, the plain Win32 code.
  world_->extract_result = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  EXPECT_EQ(ERROR_DISK_FULL, Run(L""));
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
  ExpectFailureBox(ERROR_DISK_FULL);
  // Deletion, then box, then collection, then the final report.
  ExpectFailureOrder(true, true);
}

TEST_F(StubDriverTest, TagFileFailureGivesItsLowBits) {
  world_->tag_result = HRESULT_FROM_WIN32(ERROR_OPEN_FAILED);
  // An empty "-tag=" makes the driver read its file, and that read fails.
  EXPECT_EQ(ERROR_OPEN_FAILED, Run(L"-tag="));
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_OPEN_FAILED);
}

// ---------------------------------------------------------------------------
// Reports and error info.

TEST_F(StubDriverTest, SuccessReportsOnlyWithErrorInfo) {
  // Both programs end with 0, so the run succeeds. Because error info is present, a final report
  // still goes out.
  world_->runs = {{0, 0}, {0, 0}};
  world_->error_info = L"12:0x80004005:setup:";
  EXPECT_EQ(0, Run(L"-tag=brand=X"));
  ExpectStartReport(false);
  ExpectFinalReport(true, L"-install -extra brand=X", 0, false, L"12:0x80004005:setup:");
  EXPECT_TRUE(world_->boxes.empty());
  // Success leaves the work directory in place.
  EXPECT_TRUE(world_->deleted.empty());
}

TEST_F(StubDriverTest, FailureReportCarriesErrorInfo) {
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  world_->error_info = L"642:0x80070005:stubs\\exestub\\stub:";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-hidden"));
  EXPECT_TRUE(world_->boxes.empty());
  ExpectFinalReport(true, L"-install -hidden", ERROR_FILE_NOT_FOUND, false,
                    L"642:0x80070005:stubs\\exestub\\stub:");
}

// Runs on the test's own thread with a local world, so only the report's fields are checked, not
// the thread it came from.
TEST(StartReportThreadTest, SendsTheStartReport) {
  FakeWorld world;
  g_world = &world;
  EXPECT_EQ(0u, StartReportThread(true, FakeSendReport));
  g_world = nullptr;
  ASSERT_EQ(1u, world.reports.size());
  EXPECT_EQ(L"", world.reports[0].command_line);
  EXPECT_EQ(0u, world.reports[0].outcome);
  EXPECT_TRUE(world.reports[0].silent);
  EXPECT_EQ(L"", world.reports[0].error_info);
  EXPECT_TRUE(world.reports[0].start);
}

}  // namespace
