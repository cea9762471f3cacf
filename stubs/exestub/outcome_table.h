// What the stub does after each program it waited for: one table, read by
// the driver, so that the rules are data rather than a chain of conditions.
//
// A row is keyed by the stage that just ended, the class of RunAndWait's
// result, the class of the child's exit code and the "-au" flag; it names the
// next step, whether the error box is suppressed from then on, where the
// outcome code comes from and whether the work folder is kept.
#ifndef OSTREL_STUBS_EXESTUB_OUTCOME_TABLE_H_
#define OSTREL_STUBS_EXESTUB_OUTCOME_TABLE_H_

#include <cstddef>
#include <cstdint>

// Every enumeration is one byte, so that a row of the table is eight.

// The program that was just waited for.
enum class RunStage : uint8_t {
  kSetup,         // the unpacked setup ("-install ...")
  kCallUpdater,   // the updater after a cancelled setup start ("-call ...")
  kUpdater,       // the updater handed over to ("-trampoline ...")
};

// RunAndWait's result, as far as the rules tell results apart.
enum class RunResult : uint8_t {
  kEnded,       // 0: the program ended in time
  kCancelled,   // ERROR_CANCELLED (1223): the shell's start was cancelled
  kTimedOut,    // ERROR_TIMEOUT (1460): the program was still running
  kFailed,      // any other code from starting or waiting
};

// The child's exit code, read as a 32-bit signed number.
enum class ExitClass : uint8_t {
  kNotRead,      // the program did not end in time, did not start, or no
                 // exit code was asked for
  kNegative,     // a failure reported by the child
  kNonNegative,  // success, whatever the positive value
};

enum class AuMatch : uint8_t { kAny, kSet, kClear };

// What follows.
enum class NextStep : uint8_t {
  kRunCallUpdater,   // start the updater with "-call ... -error ..."
  kRunTrampoline,    // start the updater with "-trampoline ..."
  kSucceed,          // the success path
  kFail,             // the failure path
};

enum class BoxRule : uint8_t { kKeep, kSuppress };

enum class OutcomeSource : uint8_t {
  kNone,             // no outcome yet (the run goes on, or success: 0)
  kRunResult,        // RunAndWait's result
  kChildExit,        // the child's exit code
  kSetupCancelled,   // ERROR_CANCELLED: the setup's start was cancelled
};

struct OutcomeRow {
  RunStage stage;
  RunResult result;
  ExitClass exit;
  AuMatch au;
  NextStep next;
  BoxRule box;
  OutcomeSource outcome;
  // The folder stays when the run goes on, when it succeeds, and when the
  // program may still run from it; read by the failure path.
  bool keep_work_dir;
};

// The rows, in lookup order; kOutcomeRowCount of them.
extern const OutcomeRow kOutcomeTable[];
extern const size_t kOutcomeRowCount;

// The class of RunAndWait's |run_result|.
RunResult ClassifyRunResult(uint32_t run_result);

// The class of |exit_code| for a run of |stage| that returned |run_result|:
// kNotRead unless the run ended (0) and the stage asks for the exit code.
ExitClass ClassifyExit(RunStage stage, uint32_t run_result, uint32_t exit_code);

// The index in kOutcomeTable of the first row that matches; every input
// matches exactly one row.
size_t FindOutcomeRow(RunStage stage, uint32_t run_result, uint32_t exit_code, bool au);

#endif  // OSTREL_STUBS_EXESTUB_OUTCOME_TABLE_H_
