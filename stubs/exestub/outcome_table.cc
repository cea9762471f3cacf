#include "stubs/exestub/outcome_table.h"

#include <windows.h>

namespace {

using S = RunStage;
using R = RunResult;
using X = ExitClass;
using A = AuMatch;
using N = NextStep;
using B = BoxRule;
using O = OutcomeSource;

}  // namespace

// The box is suppressed where the child has already told the user (a
// negative exit code, a "-call" updater that ran) and after the updater's
// time-out, when it may still be on screen. The work folder is kept while
// the run goes on and after success; after any time-out the program waited
// for may still run from it, so it stays then too.
const OutcomeRow kOutcomeTable[] = {
    // stage          result        exit              au       next               box          outcome              keep
    {S::kSetup,       R::kCancelled, X::kNotRead,     A::kAny,   N::kRunCallUpdater, B::kKeep,     O::kNone,           true},
    {S::kSetup,       R::kTimedOut,  X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kRunResult,      true},
    {S::kSetup,       R::kFailed,    X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kRunResult,      false},
    {S::kSetup,       R::kEnded,     X::kNegative,    A::kAny,   N::kFail,           B::kSuppress, O::kChildExit,      false},
    {S::kSetup,       R::kEnded,     X::kNonNegative, A::kSet,   N::kSucceed,        B::kKeep,     O::kNone,           true},
    {S::kSetup,       R::kEnded,     X::kNonNegative, A::kClear, N::kRunTrampoline,  B::kKeep,     O::kNone,           true},
    {S::kCallUpdater, R::kEnded,     X::kNotRead,     A::kAny,   N::kFail,           B::kSuppress, O::kSetupCancelled, false},
    {S::kCallUpdater, R::kCancelled, X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kSetupCancelled, false},
    {S::kCallUpdater, R::kTimedOut,  X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kSetupCancelled, true},
    {S::kCallUpdater, R::kFailed,    X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kSetupCancelled, false},
    {S::kUpdater,     R::kTimedOut,  X::kNotRead,     A::kAny,   N::kFail,           B::kSuppress, O::kRunResult,      true},
    {S::kUpdater,     R::kCancelled, X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kRunResult,      false},
    {S::kUpdater,     R::kFailed,    X::kNotRead,     A::kAny,   N::kFail,           B::kKeep,     O::kRunResult,      false},
    {S::kUpdater,     R::kEnded,     X::kNegative,    A::kAny,   N::kFail,           B::kKeep,     O::kChildExit,      false},
    {S::kUpdater,     R::kEnded,     X::kNonNegative, A::kAny,   N::kSucceed,        B::kKeep,     O::kNone,           true},
};

const size_t kOutcomeRowCount = sizeof(kOutcomeTable) / sizeof(kOutcomeTable[0]);

RunResult ClassifyRunResult(uint32_t run_result) {
  if (run_result == 0) return RunResult::kEnded;
  if (run_result == ERROR_CANCELLED) return RunResult::kCancelled;
  if (run_result == ERROR_TIMEOUT) return RunResult::kTimedOut;
  return RunResult::kFailed;
}

ExitClass ClassifyExit(RunStage stage, uint32_t run_result, uint32_t exit_code) {
  // The "-call" updater is started without asking for its exit code.
  if (run_result != 0 || stage == RunStage::kCallUpdater) return ExitClass::kNotRead;
  return static_cast<int32_t>(exit_code) < 0 ? ExitClass::kNegative : ExitClass::kNonNegative;
}

size_t FindOutcomeRow(RunStage stage, uint32_t run_result, uint32_t exit_code, bool au) {
  const RunResult result = ClassifyRunResult(run_result);
  const ExitClass exit = ClassifyExit(stage, run_result, exit_code);
  for (size_t i = 0; i < kOutcomeRowCount; ++i) {
    const OutcomeRow& row = kOutcomeTable[i];
    if (row.stage != stage || row.result != result || row.exit != exit) continue;
    if (row.au == AuMatch::kSet && !au) continue;
    if (row.au == AuMatch::kClear && au) continue;
    return i;
  }
  // Not reached: every stage has a row for each combination the classifiers
  // produce. Should one be missing, failing is the safe reading.
  for (size_t i = 0; i < kOutcomeRowCount; ++i)
    if (kOutcomeTable[i].stage == stage && kOutcomeTable[i].result == RunResult::kFailed) return i;
  return 0;
}
