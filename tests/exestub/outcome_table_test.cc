#include "stubs/exestub/outcome_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr uint32_t kCancelled = 1223;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kNotFound = 2;

// One input per row, with the action written out here rather than copied
// from the table: what follows each program, by the rules of the stub.
struct Expectation {
  RunStage stage;
  uint32_t run_result;
  uint32_t exit_code;
  bool au;
  NextStep next;
  BoxRule box;
  OutcomeSource outcome;
  bool keep_work_dir;
};

const Expectation kExpectations[] = {
    // After the setup.
    {RunStage::kSetup, kCancelled, 0, false, NextStep::kRunCallUpdater, BoxRule::kKeep,
     OutcomeSource::kNone, true},
    {RunStage::kSetup, kTimeout, 0, false, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kRunResult, true},
    {RunStage::kSetup, kNotFound, 0, false, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kRunResult, false},
    {RunStage::kSetup, 0, 0x80420061u, false, NextStep::kFail, BoxRule::kSuppress,
     OutcomeSource::kChildExit, false},
    {RunStage::kSetup, 0, 3, true, NextStep::kSucceed, BoxRule::kKeep, OutcomeSource::kNone,
     true},
    {RunStage::kSetup, 0, 0, false, NextStep::kRunTrampoline, BoxRule::kKeep,
     OutcomeSource::kNone, true},
    // After the "-call" updater: the outcome stays "cancelled"; the box goes
    // only when the updater ran.
    {RunStage::kCallUpdater, 0, 0, false, NextStep::kFail, BoxRule::kSuppress,
     OutcomeSource::kSetupCancelled, false},
    {RunStage::kCallUpdater, kCancelled, 0, false, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kSetupCancelled, false},
    {RunStage::kCallUpdater, kTimeout, 0, false, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kSetupCancelled, true},
    {RunStage::kCallUpdater, kNotFound, 0, true, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kSetupCancelled, false},
    // After the "-trampoline" updater.
    {RunStage::kUpdater, kTimeout, 0, false, NextStep::kFail, BoxRule::kSuppress,
     OutcomeSource::kRunResult, true},
    {RunStage::kUpdater, kCancelled, 0, false, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kRunResult, false},
    {RunStage::kUpdater, 5, 0, false, NextStep::kFail, BoxRule::kKeep, OutcomeSource::kRunResult,
     false},
    {RunStage::kUpdater, 0, 0xFFFFFFFFu, false, NextStep::kFail, BoxRule::kKeep,
     OutcomeSource::kChildExit, false},
    {RunStage::kUpdater, 0, 0x7FFFFFFFu, false, NextStep::kSucceed, BoxRule::kKeep,
     OutcomeSource::kNone, true},
};

TEST(OutcomeTableTest, EveryRowHasItsExpectedAction) {
  // A row added to the table without an expectation here fails this test.
  ASSERT_EQ(sizeof(kExpectations) / sizeof(kExpectations[0]), kOutcomeRowCount);
  std::set<size_t> seen;
  for (size_t i = 0; i < kOutcomeRowCount; ++i) {
    const Expectation& e = kExpectations[i];
    SCOPED_TRACE(testing::Message() << "expectation " << i);
    const size_t row_index = FindOutcomeRow(e.stage, e.run_result, e.exit_code, e.au);
    seen.insert(row_index);
    const OutcomeRow& row = kOutcomeTable[row_index];
    EXPECT_EQ(e.next, row.next);
    EXPECT_EQ(e.box, row.box);
    EXPECT_EQ(e.outcome, row.outcome);
    EXPECT_EQ(e.keep_work_dir, row.keep_work_dir);
  }
  EXPECT_EQ(kOutcomeRowCount, seen.size()) << "some row is reached by no expectation";
}

TEST(OutcomeTableTest, AnUpdaterIsTheLastProgram) {
  // The driver hands over once: after either updater the run ends.
  for (size_t i = 0; i < kOutcomeRowCount; ++i) {
    const OutcomeRow& row = kOutcomeTable[i];
    if (row.stage == RunStage::kSetup) continue;
    EXPECT_TRUE(row.next == NextStep::kSucceed || row.next == NextStep::kFail) << "row " << i;
  }
}

// Every input of a grid, with the row it must reach written out by hand: a
// run result (0, cancelled, timed out, or another code) and a child's exit
// code, non-negative or negative, with "-au" clear and set.
const uint32_t kNonNegativeExits[] = {0, 1, 3, 0x7FFFFFFFu};
const uint32_t kNegativeExits[] = {0x80000000u, 0x800704C7u, 0xFFFFFFFFu};

struct GridLine {
  RunStage stage;
  uint32_t run_result;
  // Row reached with a non-negative exit code, "-au" clear then set; then
  // with a negative exit code, "-au" clear then set.
  size_t non_negative_row[2];
  size_t negative_row[2];
};

const GridLine kGrid[] = {
    {RunStage::kSetup, 0, {5, 4}, {3, 3}},
    {RunStage::kSetup, kCancelled, {0, 0}, {0, 0}},
    {RunStage::kSetup, kTimeout, {1, 1}, {1, 1}},
    {RunStage::kSetup, kNotFound, {2, 2}, {2, 2}},
    {RunStage::kSetup, 5, {2, 2}, {2, 2}},
    {RunStage::kSetup, 0x80070005u, {2, 2}, {2, 2}},
    {RunStage::kCallUpdater, 0, {6, 6}, {6, 6}},
    {RunStage::kCallUpdater, kCancelled, {7, 7}, {7, 7}},
    {RunStage::kCallUpdater, kTimeout, {8, 8}, {8, 8}},
    {RunStage::kCallUpdater, kNotFound, {9, 9}, {9, 9}},
    {RunStage::kCallUpdater, 5, {9, 9}, {9, 9}},
    {RunStage::kCallUpdater, 0x80070005u, {9, 9}, {9, 9}},
    {RunStage::kUpdater, 0, {14, 14}, {13, 13}},
    {RunStage::kUpdater, kCancelled, {11, 11}, {11, 11}},
    {RunStage::kUpdater, kTimeout, {10, 10}, {10, 10}},
    {RunStage::kUpdater, kNotFound, {12, 12}, {12, 12}},
    {RunStage::kUpdater, 5, {12, 12}, {12, 12}},
    {RunStage::kUpdater, 0x80070005u, {12, 12}, {12, 12}},
};

TEST(OutcomeTableTest, EveryInputReachesItsRow) {
  for (const GridLine& line : kGrid) {
    for (bool au : {false, true}) {
      for (uint32_t exit_code : kNonNegativeExits) {
        EXPECT_EQ(line.non_negative_row[au],
                  FindOutcomeRow(line.stage, line.run_result, exit_code, au))
            << "stage " << static_cast<int>(line.stage) << " r=" << line.run_result
            << " x=" << exit_code << " au=" << au;
      }
      for (uint32_t exit_code : kNegativeExits) {
        EXPECT_EQ(line.negative_row[au],
                  FindOutcomeRow(line.stage, line.run_result, exit_code, au))
            << "stage " << static_cast<int>(line.stage) << " r=" << line.run_result
            << " x=" << exit_code << " au=" << au;
      }
    }
  }
}

TEST(OutcomeTableTest, Classifiers) {
  EXPECT_EQ(RunResult::kEnded, ClassifyRunResult(0));
  EXPECT_EQ(RunResult::kCancelled, ClassifyRunResult(1223));
  EXPECT_EQ(RunResult::kTimedOut, ClassifyRunResult(1460));
  EXPECT_EQ(RunResult::kFailed, ClassifyRunResult(1));
  EXPECT_EQ(RunResult::kFailed, ClassifyRunResult(0x80004005u));

  // The exit code is read only when the program ended, and never for "-call".
  EXPECT_EQ(ExitClass::kNotRead, ClassifyExit(RunStage::kSetup, 1460, 0x80000000u));
  EXPECT_EQ(ExitClass::kNotRead, ClassifyExit(RunStage::kCallUpdater, 0, 0x80000000u));
  EXPECT_EQ(ExitClass::kNegative, ClassifyExit(RunStage::kSetup, 0, 0x80000000u));
  EXPECT_EQ(ExitClass::kNegative, ClassifyExit(RunStage::kUpdater, 0, 0xFFFFFFFFu));
  EXPECT_EQ(ExitClass::kNonNegative, ClassifyExit(RunStage::kUpdater, 0, 0));
  EXPECT_EQ(ExitClass::kNonNegative, ClassifyExit(RunStage::kSetup, 0, 0x7FFFFFFFu));
}

}  // namespace
