// The stub driver after each program it waited for: every row of the
// outcome table, end to end through the scripted platform.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/outcome_table.h"
#include "tests/exestub/fake_stub_platform_fixture.h"

namespace {

// Chooses between SetupPath and UpdaterPath when a recorded start is compared.
enum class Program { kSetup, kUpdater };

// One expected RunAndWait call, compared field by field with the recorded RunCall.
struct ExpectedRun {
  Program program;
  const wchar_t* parameters;  // "{W}" stands for the work directory
  // Milliseconds given to RunAndWait. The "-call" updater gets INFINITE.
  DWORD time_limit_ms;
  // Whether the driver passed a pointer for the exit code.
  bool wants_exit_code;
};

// A row of the outcome table named by its key, as the scenario's author
// meant it to be walked: the coverage below is taken from these, not from
// the lookup under test.
struct RowKey {
  RunStage stage;
  RunResult result;
  // kNotRead wherever the program did not end normally, and for the "-call" updater, whose exit
  // code is not looked at.
  ExitClass exit;
  // kAny for rows where "-au" plays no part.
  AuMatch au;
};

using S = RunStage;
using R = RunResult;
using X = ExitClass;
using A = AuMatch;

// Keys for each row a scenario says it walks. Among these keys, only the setup's non-negative end
// is split by "-au" (kSetupDoneAu against kSetupDone).
const RowKey kSetupCancelled = {S::kSetup, R::kCancelled, X::kNotRead, A::kAny};
const RowKey kSetupTimedOut = {S::kSetup, R::kTimedOut, X::kNotRead, A::kAny};
const RowKey kSetupFailed = {S::kSetup, R::kFailed, X::kNotRead, A::kAny};
const RowKey kSetupNegative = {S::kSetup, R::kEnded, X::kNegative, A::kAny};
const RowKey kSetupDoneAu = {S::kSetup, R::kEnded, X::kNonNegative, A::kSet};
const RowKey kSetupDone = {S::kSetup, R::kEnded, X::kNonNegative, A::kClear};
// The "-call" updater's end is one row whatever its exit code, since the code is not read.
const RowKey kCallEnded = {S::kCallUpdater, R::kEnded, X::kNotRead, A::kAny};
const RowKey kCallCancelled = {S::kCallUpdater, R::kCancelled, X::kNotRead, A::kAny};
const RowKey kCallTimedOut = {S::kCallUpdater, R::kTimedOut, X::kNotRead, A::kAny};
const RowKey kCallFailed = {S::kCallUpdater, R::kFailed, X::kNotRead, A::kAny};
const RowKey kUpdaterTimedOut = {S::kUpdater, R::kTimedOut, X::kNotRead, A::kAny};
const RowKey kUpdaterCancelled = {S::kUpdater, R::kCancelled, X::kNotRead, A::kAny};
const RowKey kUpdaterFailed = {S::kUpdater, R::kFailed, X::kNotRead, A::kAny};
const RowKey kUpdaterNegative = {S::kUpdater, R::kEnded, X::kNegative, A::kAny};
const RowKey kUpdaterDone = {S::kUpdater, R::kEnded, X::kNonNegative, A::kAny};

// Plain equality on all four fields with no wildcard: a key with A::kAny matches only a row whose
// au is kAny as well.
bool SameKey(const RowKey& key, const OutcomeRow& row) {
  return key.stage == row.stage && key.result == row.result && key.exit == row.exit &&
         key.au == row.au;
}

// A scenario holds the command line, the scripted result of each start, the starts the driver must
// make and the expected box, deletion and final report.
struct RowScenario {
  const char* name;
  // The row keys this scenario's starts lead to, one per start, in order.
  std::vector<RowKey> walks;
  const wchar_t* command_line;
  std::vector<ScriptedRun> runs;
  std::vector<ExpectedRun> expected_runs;
  int32_t outcome;
  bool box;
  bool work_dir_deleted;
  // False only for the scenarios that end with outcome 0.
  bool final_report;
};

// Replaces only the first "{W}", and the patterns hold at most one. For example, "-trampoline -t
// \"{W}\"" with work directory X becomes "-trampoline -t \"X\"".
std::wstring Expand(const wchar_t* pattern, const std::wstring& work_dir) {
  std::wstring text = pattern;
  const size_t at = text.find(L"{W}");
  if (at != std::wstring::npos) text.replace(at, 3, work_dir);
  return text;
}

// The "-call" updater's parameters without a tag. With a tag, "-extra <tag>" goes between "-call"
// and "-error", as the tagged scenario shows.
const wchar_t kCall[] = L"-call -error -2143158244";

// The scenarios per stage, each naming the row keys it walks.
const RowScenario kRowScenarios[] = {
    // After the setup. A time-out leaves the work folder: the program may
    // still run from it.
    {"setup start cancelled, -call updater ran: no box",
     {kSetupCancelled, kCallEnded},
     L"",
     {{ERROR_CANCELLED, kNoExit}, {0, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}, {Program::kUpdater, kCall, INFINITE, false}},
     ERROR_CANCELLED, false, true, true},
    {"setup start cancelled, -call updater cancelled too",
     {kSetupCancelled, kCallCancelled},
     L"",
     {{ERROR_CANCELLED, kNoExit}, {ERROR_CANCELLED, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}, {Program::kUpdater, kCall, INFINITE, false}},
     ERROR_CANCELLED, true, true, true},
    {"setup start cancelled, -call updater wait failed",
     {kSetupCancelled, kCallTimedOut},
     L"",
     {{ERROR_CANCELLED, kNoExit}, {ERROR_TIMEOUT, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}, {Program::kUpdater, kCall, INFINITE, false}},
     ERROR_CANCELLED, true, false, true},
    {"setup start cancelled, -call updater missing, with a tag",
     {kSetupCancelled, kCallFailed},
     L"-tag=brand=X",
     {{ERROR_CANCELLED, kNoExit}, {ERROR_FILE_NOT_FOUND, kNoExit}},
     {{Program::kSetup, L"-install -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-call -extra brand=X -error -2143158244", INFINITE, false}},
     ERROR_CANCELLED, true, true, true},
    {"setup still running after 40 minutes",
     {kSetupTimedOut},
     L"",
     {{ERROR_TIMEOUT, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}},
     ERROR_TIMEOUT, true, false, true},
    {"silent setup still running after 20 minutes: -au never shows a box",
     {kSetupTimedOut},
     L"-au",
     {{ERROR_TIMEOUT, kNoExit}},
     {{Program::kSetup, L"-install -silent  ", 1200000, true}},
     ERROR_TIMEOUT, false, false, true},
    {"setup could not be started",
     {kSetupFailed},
     L"",
     {{ERROR_ACCESS_DENIED, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true}},
     ERROR_ACCESS_DENIED, true, true, true},
    {"setup ended with a negative code: it told the user itself",
     {kSetupNegative},
     L"",
     {{0, 0x80420061u}},
     {{Program::kSetup, L"-install", 2400000, true}},
     static_cast<int32_t>(0x80420061u), false, true, true},
    {"setup ended with another negative code",
     {kSetupNegative},
     L"-minimum_ui",
     {{0, 0x800704C7u}},
     {{Program::kSetup, L"-install", 2400000, true}},
     static_cast<int32_t>(0x800704C7u), false, true, true},
    {"silent setup succeeded: no hand-over",
     {kSetupDoneAu},
     L"-au -tag=abc",
     {{0, 0}},
     {{Program::kSetup, L"-install -silent  ", 1200000, true}},
     0, false, false, false},
    {"setup ended with 3, updater ended with 0",
     {kSetupDone, kUpdaterDone},
     L"",
     {{0, 3}, {0, 0}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\"", 60000, true}},
     0, false, false, false},
    // After the updater. A time-out leaves the work folder: the program may
    // still run from it.
    {"updater still running after one minute: no box",
     {kSetupDone, kUpdaterTimedOut},
     L"-tag=brand=X",
     {{0, 0}, {ERROR_TIMEOUT, kNoExit}},
     {{Program::kSetup, L"-install -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -extra brand=X", 60000, true}},
     ERROR_TIMEOUT, false, false, true},
    {"hidden updater still running after one hour",
     {kSetupDone, kUpdaterTimedOut},
     L"-hidden -minimum_ui",
     {{0, 0}, {ERROR_TIMEOUT, kNoExit}},
     {{Program::kSetup, L"-install -hidden", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -hidden", 3600000, true}},
     ERROR_TIMEOUT, false, false, true},
    {"updater start cancelled",
     {kSetupDone, kUpdaterCancelled},
     L"-minimum_ui",
     {{0, 0}, {ERROR_CANCELLED, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -minimum_ui", 60000, true}},
     ERROR_CANCELLED, true, true, true},
    {"updater could not be started",
     {kSetupDone, kUpdaterFailed},
     L"",
     {{0, 0}, {ERROR_FILE_NOT_FOUND, kNoExit}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\"", 60000, true}},
     ERROR_FILE_NOT_FOUND, true, true, true},
    {"updater ended with a negative code",
     {kSetupDone, kUpdaterNegative},
     L"",
     {{0, 0}, {0, 0x80004004u}},
     {{Program::kSetup, L"-install", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\"", 60000, true}},
     static_cast<int32_t>(0x80004004u), true, true, true},
    {"hidden updater ended with a negative code: hidden never shows a box",
     {kSetupDone, kUpdaterNegative},
     L"-hidden -tag=brand=X",
     {{0, 0}, {0, 0xFFFFFFFFu}},
     {{Program::kSetup, L"-install -hidden -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -extra brand=X -hidden", 3600000, true}},
     -1, false, true, true},
    {"updater ended with a positive code",
     {kSetupDone, kUpdaterDone},
     L"-minimum_ui -tag=brand=X",
     {{0, 0}, {0, 7}},
     {{Program::kSetup, L"-install -extra brand=X", 2400000, true},
      {Program::kUpdater, L"-trampoline -t \"{W}\" -extra brand=X -minimum_ui", 60000, true}},
     0, false, false, false},
};

// Each scenario starts from a fresh world, so records of earlier scenarios never count.
TEST_F(StubDriverTest, EveryOutcomeRowEndToEnd) {
  for (const RowScenario& s : kRowScenarios) {
    SCOPED_TRACE(s.name);
    ResetWorld();
    world_->runs = s.runs;
    // A substring search: "-au" anywhere on the line, even inside a tag, counts, so the scenarios
    // use it only as the option.
    const bool au = std::wstring(s.command_line).find(L"-au") != std::wstring::npos;

    EXPECT_EQ(s.outcome, Run(s.command_line));

    // Every scenario reaches extraction, so the first extraction target is the work directory.
    const std::wstring work_dir = WorkDir();
    EXPECT_FALSE(work_dir.empty());
    EXPECT_EQ(s.expected_runs.size(), world_->run_calls.size());
    // When the directory or the number of starts is wrong, the checks below would index past the
    // end. The scenario is therefore skipped after the failed expectation while the loop goes on.
    if (work_dir.empty() || s.expected_runs.size() != world_->run_calls.size()) continue;
    for (size_t i = 0; i < s.expected_runs.size(); ++i) {
      const ExpectedRun& e = s.expected_runs[i];
      const RunCall& call = world_->run_calls[i];
      SCOPED_TRACE(testing::Message() << "run " << i);
      EXPECT_EQ(e.program == Program::kSetup ? SetupPath() : UpdaterPath(), call.file);
      EXPECT_EQ(Expand(e.parameters, work_dir), call.parameters);
      EXPECT_EQ(work_dir, call.directory);
      // The directory must exist at the moment the child is started.
      EXPECT_TRUE(call.work_dir_existed);
      EXPECT_EQ(e.time_limit_ms, call.time_limit_ms);
      EXPECT_EQ(e.wants_exit_code, call.wants_exit_code);
    }

    if (s.box) {
      ExpectFailureBox(static_cast<uint32_t>(s.outcome));
    } else {
      EXPECT_TRUE(world_->boxes.empty());
    }
    // If the work directory was deleted, it was deleted once by exact path and is gone. Otherwise
    // it must still exist, and the test removes it so the next scenario starts with an empty
    // temporary folder.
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
    // The final report carries the setup's parameters, taken from the first recorded start, not
    // the stub's own command line.
    ExpectFinalReport(s.final_report, world_->run_calls[0].parameters,
                      static_cast<uint32_t>(s.outcome), au, L"");
    // No report arrived after RunStub returned: the count taken under the lock at return must
    // still hold.
    EXPECT_EQ(reports_at_return_, world_->reports.size());
    // The order of side effects is checked only for failures.
    if (s.outcome != 0) ExpectFailureOrder(s.work_dir_deleted, s.box);
  }
}

// Every row of the table is walked by some scenario above, by the scenarios'
// own account of what they walk.
TEST(OutcomeScenarioTest, EveryRowIsWalked) {
  // Each row of kOutcomeTable needs at least one scenario key equal to it on all four fields.
  for (size_t row = 0; row < kOutcomeRowCount; ++row) {
    bool walked = false;
    for (const RowScenario& s : kRowScenarios)
      for (const RowKey& key : s.walks) walked = walked || SameKey(key, kOutcomeTable[row]);
    EXPECT_TRUE(walked) << "row " << row << " is walked by no scenario";
  }
}

}  // namespace
