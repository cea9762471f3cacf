/*
 * Checks the session queries: the current session's id, whether a session is active, and which
 * session is the active one. They run first against the platform under Wine, then against fake
 * terminal-service functions installed through ScopedSessionQueries. The fakes read the global
 * g_fake, which the fixture points at its own FakeSessions for the test's whole life. They count
 * queries and the buffers still outstanding, so the fixture's destructor catches any buffer that
 * was not returned through FakeFree. Leaving a ScopedSessionQueries scope puts the platform's
 * answers back.
 */
#include "common/session_info.h"

#include <cstdlib>
#include <cstring>
#include <vector>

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

// Wine's terminal services do not answer a session's connect state, so under
// Wine no session counts as active; the seam below shows the other answers.
TEST(SessionInfoTest, WineReportsNoActiveSession) {
  EXPECT_FALSE(IsSessionActive(GetCurrentSessionId()));
  EXPECT_EQ(kInvalidSessionId, GetActiveSessionId());
}

// Sessions made up for the terminal-service calls, for what Wine cannot
// show: inactive and disconnected sessions, failing and short answers. Every
// buffer handed out is counted, so that a leak shows.
struct FakeSession {
  DWORD id;
  WTS_CONNECTSTATE_CLASS state;
};

struct FakeSessions {
  std::vector<FakeSession> sessions;
  // kInvalidSessionId in these three fields means no console session, no failing query and no
  // short answer.
  DWORD console = kInvalidSessionId;
  DWORD failing_query = kInvalidSessionId;  // this session's query fails
  DWORD short_answer = kInvalidSessionId;   // this session's state comes back 2 bytes long
  bool enumeration_fails = false;
  int queries = 0;
  int buffers = 0;  // handed out and not freed yet
};

// Must point at a live FakeSessions whenever a fake can be called; every fake dereferences it
// without a check.
FakeSessions* g_fake = nullptr;

// calloc zeroes the buffer, so FakeEnumerate's extra last entry is all zeros. Each buffer raises
// the count that FakeFree lowers.
void* Allocate(size_t bytes) {
  ++g_fake->buffers;
  return std::calloc(1, bytes);
}

// Only WTSConnectState is answered. The failing session and any unknown id fail, and the
// short-answer session reports 2 bytes, so the caller has to check the size before it trusts the
// state.
BOOL WINAPI FakeQuery(HANDLE, DWORD session_id, WTS_INFO_CLASS info_class, LPWSTR* buffer,
                      DWORD* bytes) {
  ++g_fake->queries;
  if (info_class != WTSConnectState || session_id == g_fake->failing_query) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const FakeSession& session : g_fake->sessions) {
    if (session.id != session_id) continue;
    auto* state = static_cast<WTS_CONNECTSTATE_CLASS*>(Allocate(sizeof(session.state)));
    *state = session.state;
    *buffer = reinterpret_cast<LPWSTR>(state);
    *bytes = session_id == g_fake->short_answer ? 2 : sizeof(*state);
    return TRUE;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

void WINAPI FakeFree(PVOID memory) {
  --g_fake->buffers;
  std::free(memory);
}

BOOL WINAPI FakeEnumerate(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* sessions, DWORD* count) {
  if (g_fake->enumeration_fails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Allocates one entry more than there are sessions and hands out a buffer on every success, even
  // with no sessions. The "no sessions at all" case therefore still has to free it.
  auto* list = static_cast<WTS_SESSION_INFOW*>(
      Allocate(sizeof(WTS_SESSION_INFOW) * (g_fake->sessions.size() + 1)));
  for (size_t i = 0; i < g_fake->sessions.size(); ++i) {
    list[i].SessionId = g_fake->sessions[i].id;
    list[i].State = g_fake->sessions[i].state;
  }
  *sessions = list;
  *count = static_cast<DWORD>(g_fake->sessions.size());
  return TRUE;
}

DWORD WINAPI FakeConsole() { return g_fake->console; }

// Aggregate initialization: the functions must follow the order in which SessionQueries declares
// its members.
const SessionQueries kFakeQueries = {FakeQuery, FakeFree, FakeEnumerate, FakeConsole};

class FakeSessionsTest : public testing::Test {
 protected:
  // g_fake is set in the constructor body, before the test body runs. The destructor checks the
  // buffers and clears g_fake before queries_ is destroyed and restores the platform.
  FakeSessionsTest() : queries_(kFakeQueries) { g_fake = &fake_; }
  ~FakeSessionsTest() override {
    EXPECT_EQ(0, fake_.buffers) << "a buffer of the terminal services was not freed";
    g_fake = nullptr;
  }

  FakeSessions fake_;
  ScopedSessionQueries queries_;
};

TEST_F(FakeSessionsTest, IsSessionActiveReadsTheConnectState) {
  fake_.sessions = {{0, WTSDisconnected}, {1, WTSActive}, {2, WTSConnected},
                    {3, WTSActive},       {4, WTSActive}, {5, WTSListen}};
  // Session 3 is active but its query fails, and 4 is active but answers 2 bytes; both count as
  // not active. Session 6 is unknown. Eight cases with one asked without a query give 7 queries.
  fake_.failing_query = 3;
  fake_.short_answer = 4;
  struct Case {
    DWORD session;
    bool active;
  } cases[] = {
      {0, false}, {1, true},  {2, false}, {3, false},
      {4, false}, {5, false}, {6, false}, {kInvalidSessionId, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.active, IsSessionActive(c.session)) << "session " << c.session;
  }
  // The "no session" value is answered without a query.
  EXPECT_EQ(7, fake_.queries);
}

TEST_F(FakeSessionsTest, ActiveSessionIsTheConsoleWhenItIsActive) {
  fake_.sessions = {{0, WTSDisconnected}, {2, WTSActive}, {5, WTSActive}};
  // Session 2 is active and listed first, yet the active console session 5 wins.
  fake_.console = 5;
  EXPECT_EQ(5u, GetActiveSessionId());
}

TEST_F(FakeSessionsTest, ActiveSessionIsTheFirstActiveOneWithoutAnActiveConsole) {
  struct Case {
    const char* what;
    DWORD console;
    std::vector<FakeSession> sessions;
    bool enumeration_fails;
    DWORD expected;
  } cases[] = {
      {"console disconnected", 1, {{0, WTSDisconnected}, {1, WTSDisconnected}, {3, WTSActive},
                                   {4, WTSActive}}, false, 3},
      {"no console session", kInvalidSessionId, {{0, WTSConnected}, {7, WTSActive}}, false, 7},
      {"nothing active", 1, {{0, WTSDisconnected}, {1, WTSConnectQuery}}, false,
       kInvalidSessionId},
      {"no sessions at all", 1, {}, false, kInvalidSessionId},
      {"sessions cannot be listed", 1, {{1, WTSDisconnected}, {2, WTSActive}}, true,
       kInvalidSessionId},
  };
  for (const Case& c : cases) {
    fake_.console = c.console;
    fake_.sessions = c.sessions;
    fake_.enumeration_fails = c.enumeration_fails;
    EXPECT_EQ(c.expected, GetActiveSessionId()) << c.what;
    // Checked after every case, so the enumeration buffer must be freed even when nothing is
    // found.
    EXPECT_EQ(0, fake_.buffers) << c.what;
  }
}

TEST(ScopedSessionQueriesTest, ThePlatformAnswersAgainAfterTheScope) {
  const DWORD current = GetCurrentSessionId();
  FakeSessions fake;
  fake.sessions = {{current, WTSActive}};
  fake.console = current;
  g_fake = &fake;
  {
    ScopedSessionQueries queries(kFakeQueries);
    EXPECT_TRUE(IsSessionActive(current));
    EXPECT_EQ(current, GetActiveSessionId());
  }
  // g_fake is cleared before the platform calls, so a fake still installed would dereference null.
  // The Wine answers below show that the platform is back.
  g_fake = nullptr;
  EXPECT_FALSE(IsSessionActive(current));
  EXPECT_EQ(kInvalidSessionId, GetActiveSessionId());
  EXPECT_EQ(0, fake.buffers);
}

}  // namespace
