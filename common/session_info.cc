#include "common/session_info.h"

#include "common/export_lookup.h"
#include "common/scoped_handle.h"

namespace {

// The terminal-service library is not imported (a file of its name beside
// the program would be loaded in its place): its functions are looked up in
// the one in the system folder. Where it cannot be loaded, every query fails.
BOOL WINAPI PlatformQuerySessionInformation(HANDLE server, DWORD session_id,
                                            WTS_INFO_CLASS info_class, LPWSTR* buffer,
                                            DWORD* bytes) {
  const auto query = LookUpSystemExportAs<decltype(&WTSQuerySessionInformationW)>(
      kWtsapiLibrary, "WTSQuerySessionInformationW");
  return query != nullptr && query(server, session_id, info_class, buffer, bytes);
}

void WINAPI PlatformFreeMemory(PVOID memory) {
  // Memory to free comes from a query, so the library is loaded already.
  const auto free_memory =
      LookUpSystemExportAs<decltype(&WTSFreeMemory)>(kWtsapiLibrary, "WTSFreeMemory");
  if (free_memory != nullptr) free_memory(memory);
}

BOOL WINAPI PlatformEnumerateSessions(HANDLE server, DWORD reserved, DWORD version,
                                      PWTS_SESSION_INFOW* sessions, DWORD* count) {
  const auto enumerate = LookUpSystemExportAs<decltype(&WTSEnumerateSessionsW)>(
      kWtsapiLibrary, "WTSEnumerateSessionsW");
  return enumerate != nullptr && enumerate(server, reserved, version, sessions, count);
}

const SessionQueries kPlatformQueries = {PlatformQuerySessionInformation, PlatformFreeMemory,
                                         PlatformEnumerateSessions, WTSGetActiveConsoleSessionId};
// The queries a test put in place (ScopedSessionQueries), or none: a null
// pointer keeps this out of the initialized data.
const SessionQueries* g_queries = nullptr;

const SessionQueries& Queries() { return g_queries ? *g_queries : kPlatformQueries; }

// Memory handed out by the terminal-service queries.
struct WtsMemoryTraits {
  static void* Invalid() { return nullptr; }
  static bool IsValid(void* p) { return p != nullptr; }
  static void Release(void* p) { Queries().free_memory(p); }
};
using ScopedWtsMemory = ScopedGeneric<WtsMemoryTraits>;

// One 32-bit item of session information (the session id, the connect
// state). False when the query fails or hands back fewer bytes than that.
bool QuerySessionItem(DWORD session_id, WTS_INFO_CLASS info_class, DWORD* value) {
  ScopedWtsMemory buffer;
  DWORD bytes = 0;
  if (!Queries().query_session_information(WTS_CURRENT_SERVER_HANDLE, session_id, info_class,
                                            reinterpret_cast<LPWSTR*>(buffer.Receive()),
                                            &bytes)) {
    return false;
  }
  if (!buffer || bytes < sizeof(DWORD)) return false;
  *value = *static_cast<const DWORD*>(buffer.Get());
  return true;
}

}  // namespace

DWORD GetCurrentSessionId() {
  DWORD session_id = kInvalidSessionId;
  if (QuerySessionItem(WTS_CURRENT_SESSION, WTSSessionId, &session_id)) return session_id;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session_id)) return session_id;
  return kInvalidSessionId;
}

bool IsSessionActive(DWORD session_id) {
  if (session_id == kInvalidSessionId) return false;
  DWORD state = WTSDown;
  return QuerySessionItem(session_id, WTSConnectState, &state) && state == WTSActive;
}

DWORD GetActiveSessionId() {
  const DWORD console = Queries().active_console_session_id();
  if (IsSessionActive(console)) return console;

  ScopedWtsMemory buffer;
  DWORD count = 0;
  if (!Queries().enumerate_sessions(WTS_CURRENT_SERVER_HANDLE, 0, 1,
                                     reinterpret_cast<WTS_SESSION_INFOW**>(buffer.Receive()),
                                     &count) ||
      !buffer) {
    return kInvalidSessionId;
  }
  const WTS_SESSION_INFOW* sessions = static_cast<const WTS_SESSION_INFOW*>(buffer.Get());
  for (DWORD i = 0; i < count; ++i) {
    if (sessions[i].State == WTSActive) return sessions[i].SessionId;
  }
  return kInvalidSessionId;
}

ScopedSessionQueries::ScopedSessionQueries(const SessionQueries& queries) : previous_(g_queries) {
  g_queries = &queries;
}

ScopedSessionQueries::~ScopedSessionQueries() { g_queries = previous_; }
