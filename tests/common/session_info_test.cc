#include "common/session_info.h"

#include <wtsapi32.h>

#include "gtest/gtest.h"

namespace {

TEST(SessionInfoTest, CurrentSessionIsThisProcesssSession) {
  DWORD expected = kInvalidSessionId;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &expected));
  EXPECT_NE(kInvalidSessionId, expected);
  EXPECT_EQ(expected, GetCurrentSessionId());
}

TEST(SessionInfoTest, NoSessionIsNeverActive) {
  EXPECT_FALSE(IsSessionActive(kInvalidSessionId));
  // A session number no session has.
  EXPECT_FALSE(IsSessionActive(0x7FFF0000u));
}

// Whatever the terminal services report for a session, read here directly.
bool ReportedActive(DWORD session_id) {
  WTS_CONNECTSTATE_CLASS* state = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session_id, WTSConnectState,
                                   reinterpret_cast<LPWSTR*>(&state), &bytes)) {
    return false;
  }
  const bool active = bytes >= sizeof(*state) && *state == WTSActive;
  WTSFreeMemory(state);
  return active;
}

TEST(SessionInfoTest, ActiveSessionAgreesWithTheSessionState) {
  const DWORD current = GetCurrentSessionId();
  EXPECT_EQ(ReportedActive(current), IsSessionActive(current));

  const DWORD active = GetActiveSessionId();
  if (active == kInvalidSessionId) {
    // No active session at all: then this one is not active either.
    EXPECT_FALSE(IsSessionActive(current));
    EXPECT_FALSE(IsSessionActive(WTSGetActiveConsoleSessionId()));
  } else {
    EXPECT_TRUE(IsSessionActive(active));
    EXPECT_TRUE(ReportedActive(active));
  }
  RecordProperty("current_session", static_cast<int>(current));
  RecordProperty("active_session", static_cast<int>(active));
}

}  // namespace
