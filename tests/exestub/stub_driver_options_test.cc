// Options, Windows versions and when a box may be shown.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/stub_options.h"
#include "tests/exestub/fake_stub_platform_fixture.h"
#include "tests/exestub/stub_module_fixture.h"

namespace {

// "-HIDDEN" is refused because option names match case-sensitively, so the run ends at the parse.
// Nothing is extracted, started or deleted, the temporary folder stays empty and no start report
// goes out. Only the box, the error info and the final report follow, in that order, and the
// report carries the stub's own command line because no setup line exists yet.
TEST_F(StubDriverTest, UnknownOptionEndsTheRunBeforeAnythingIsUnpacked) {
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

// Parsing stops at the first unknown option. Flags before it stay set and flags after it are never
// seen, and the report's silent flag shows which of the two happened.
TEST_F(StubDriverTest, UnknownOptionKeepsTheFlagsSeenBeforeIt) {
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Run(L"-au -bogus -hidden"));
  // No box even though the parse failed, because "-au" is on the command line.
  EXPECT_TRUE(world_->boxes.empty());
  // "-au" was seen: the report carries it.
  ExpectFinalReport(true, L"-au -bogus -hidden", ERROR_INVALID_PARAMETER, true, L"");

  // A fresh world drops the first run's boxes and reports, so the second run's report is checked
  // on its own.
  ResetWorld();
  // Here "-au" follows the bad option: it still keeps the box away, but it was never parsed, so
  // the report's silent flag stays false.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Run(L"-bogus -au"));
  // "-au" was not parsed: the report does not carry it.
  ExpectFinalReport(true, L"-bogus -au", ERROR_INVALID_PARAMETER, false, L"");
}

// A silent run (a service in session 0) must never wait on a box that nobody
// can close: "-hidden" or "-au" anywhere on the command line, or LocalSystem,
// show none, also where the options are not parsed yet. The outcome and the
// report stay as they are.
TEST_F(StubDriverTest, SilentRunsNeverShowABox) {
  // One silent run per row: its command line, whether it runs as LocalSystem, the scripted Windows
  // version, the version query's error and the expected outcome.
  struct Case {
    const char* name;
    const wchar_t* command_line;
    bool local_system;
    DWORD major, minor;
    // Nonzero makes FakeGetVersion fail with this last error.
    DWORD get_version_error;
    // Compared both with RunStub's result and, as unsigned, with the final report's outcome.
    int32_t outcome;
  } cases[] = {
      {"-au -hidden on an unsupported Windows", L"-au -hidden", false, 6, 2, 0,
       E_STUB_UNSUPPORTED_OS},
      {"-hidden on an unsupported Windows", L"-bogus -hidden", false, 5, 0, 0,
       E_STUB_UNSUPPORTED_OS},
      {"-au after an unknown option", L"-bogus -au -hidden", false, 6, 1, 0,
       ERROR_INVALID_PARAMETER},
      {"-hidden after an unknown option", L"-bogus -hidden", false, 6, 1, 0,
       ERROR_INVALID_PARAMETER},
      {"-au with a failed version query", L"-au", false, 6, 1, ERROR_ACCESS_DENIED,
       static_cast<int32_t>(0x80070005u)},
      {"LocalSystem, unsupported Windows", L"", true, 10, 0, 0, E_STUB_UNSUPPORTED_OS},
      {"LocalSystem, unknown option", L"-bogus", true, 6, 1, 0, ERROR_INVALID_PARAMETER},
      {"LocalSystem, setup missing", L"", true, 6, 1, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorld();
    world_->local_system = c.local_system;
    world_->major = c.major;
    world_->minor = c.minor;
    world_->get_version_error = c.get_version_error;
    // The only scripted start fails with ERROR_FILE_NOT_FOUND, so any row that gets as far as the
    // setup ends there. "LocalSystem, setup missing" relies on this.
    world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
    EXPECT_EQ(c.outcome, Run(c.command_line));
    EXPECT_TRUE(world_->boxes.empty());
    // Error info is collected exactly once, also on paths that end before the options are parsed.
    EXPECT_EQ(1, world_->collect_calls);
    bool final_report = false;
    // Start reports are skipped. At least one final report must exist, and each one carries the
    // outcome, e.g. 0x80070005 for the access-denied version query.
    for (const ReportCall& r : world_->reports) {
      if (r.start) continue;
      final_report = true;
      EXPECT_EQ(static_cast<uint32_t>(c.outcome), r.outcome);
    }
    EXPECT_TRUE(final_report);
  }
}

// RunSuppressesBox looks only at the raw arguments and the LocalSystem flag. An exact lower-case
// "-hidden" or "-au" in any position suppresses the box, even after a bad option. "-tag=-au" is a
// tag value and not the option, and the upper-case forms do not count.
TEST(RunSuppressesBoxTest, Table) {
  struct Case {
    std::vector<std::wstring> args;
    bool local_system;
    bool suppressed;
  } cases[] = {
      {{}, false, false},
      {{}, true, true},
      {{L"-hidden"}, false, true},
      {{L"-bogus", L"-au"}, false, true},
      {{L"-minimum_ui", L"-tag=-au"}, false, false},
      {{L"-HIDDEN", L"-AU"}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.suppressed, RunSuppressesBox(c.args, c.local_system))
        << testing::PrintToString(c.args) << " local system " << c.local_system;
  }
}

// Names need the leading "-" and match case-sensitively. The last "-tag=" wins, an empty one
// clears extra, and the value is everything after the first "=" ("-tag==x=y" gives "=x=y"). On
// failure the flags set before the bad argument remain: "-au -Au" fails with au set, "-hidden
// -tag" fails with hidden set.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh state per case, so no flags carry over from an earlier case.
    StubState state;
    EXPECT_EQ(c.ok, ParseStubOptions(c.args, &state));
    EXPECT_EQ(c.hidden, state.hidden);
    EXPECT_EQ(c.minimum_ui, state.minimum_ui);
    EXPECT_EQ(c.au, state.au);
    EXPECT_EQ(c.extra, state.extra);
  }
}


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

// The version check comes first. It shows its own text with MB_ICONERROR instead of the failure
// box, and it ends the run before any unpacking and before the start report.
TEST_F(StubDriverTest, UnsupportedVersionsStopBeforeAnything) {
  const DWORD versions[][2] = {{5, 0}, {5, 2}, {6, 2}, {6, 3}, {10, 0}};
  for (const auto& v : versions) {
    SCOPED_TRACE(testing::Message() << v[0] << "." << v[1]);
    ResetWorld();
    world_->major = v[0];
    world_->minor = v[1];
    // Options are not parsed yet: a bad one does not matter.
    EXPECT_EQ(E_STUB_UNSUPPORTED_OS, Run(L"-minimum_ui -bogus"));
    // The fake records dwOSVersionInfoSize, so the driver must have filled it in before the call.
    EXPECT_EQ(sizeof(OSVERSIONINFOW), world_->version_struct_size);
    EXPECT_EQ(1u, world_->boxes.size());
    // Guarded so that a wrong box count fails once instead of reading past the end.
    if (world_->boxes.size() == 1) {
      EXPECT_EQ(LoadText(BuiltStubResources(), IDS_UNSUPPORTED_OS), world_->boxes[0].text);
      EXPECT_EQ(LoadText(BuiltStubResources(), IDS_CAPTION), world_->boxes[0].caption);
      EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), world_->boxes[0].type);
    }
    EXPECT_TRUE(world_->extract_targets.empty());
    EXPECT_TRUE(world_->run_calls.empty());
    EXPECT_TRUE(world_->deleted.empty());
    EXPECT_TRUE(TempEntries(temp_.path()).empty());
    ExpectNoStartReport();
    ExpectFinalReport(true, L"-minimum_ui -bogus", static_cast<uint32_t>(E_STUB_UNSUPPORTED_OS),
                      false, L"");
    ExpectFailureOrder(false, true);
  }
}

// The setup exits with 0x80000000, a negative code, which ends the run right after it. One
// recorded start shows the version let the run through.
TEST_F(StubDriverTest, SupportedVersionsGoOn) {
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
  // The test executable's own module holds none of the stub's strings, so loading the texts fails.
  platform.string_module = GetModuleHandleW(nullptr);
  world_->major = 10;
  world_->minor = 0;
  const int32_t outcome = RunStub(L"", platform);
  EXPECT_LT(outcome, 0);
  // High word 0x8007 means a Win32 error wrapped as an HRESULT, which here is the string loader's
  // last error.
  EXPECT_EQ(0x8007u, static_cast<uint32_t>(outcome) >> 16) << std::hex << outcome;
  EXPECT_NE(E_STUB_UNSUPPORTED_OS, outcome);
  EXPECT_TRUE(world_->boxes.empty());
  ExpectFinalReport(true, L"", static_cast<uint32_t>(outcome), false, L"");
}

// A failed query cannot tell the version, so the general failure box appears with the wrapped
// error 0x80070005, and the temporary folder stays empty.
TEST_F(StubDriverTest, FailedVersionQueryShowsTheBox) {
  world_->get_version_error = ERROR_ACCESS_DENIED;
  EXPECT_EQ(static_cast<int32_t>(0x80070005u), Run(L"-minimum_ui"));
  ExpectFailureBox(0x80070005u);
  ExpectNoStartReport();
  EXPECT_TRUE(TempEntries(temp_.path()).empty());
}

// ~0u tells FakeGetVersion to fail with the last error left at 0, and the driver must turn that
// into E_FAIL.
TEST_F(StubDriverTest, FailedCallWithoutLastErrorIsNoSuccess) {
  // A failure must never end with 0, which reads as success.
  world_->get_version_error = ~0u;  // fails and leaves the last error at 0
  EXPECT_EQ(E_FAIL, Run(L""));
  ExpectFailureBox(static_cast<uint32_t>(E_FAIL));
}

}  // namespace
