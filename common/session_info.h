// Terminal-service sessions: the one this process runs in, and the one a
// user is working in at the moment.
#ifndef OSTREL_COMMON_SESSION_INFO_H_
#define OSTREL_COMMON_SESSION_INFO_H_

#include <windows.h>
#include <wtsapi32.h>

// Session ids are 32-bit; this value means "no session".
constexpr DWORD kInvalidSessionId = 0xFFFFFFFF;

// The session of the current process, or kInvalidSessionId when neither the
// terminal services nor the process's own record can tell.
DWORD GetCurrentSessionId();

// The session a user is active in: the console session when it is active,
// otherwise the first active session of the local server; kInvalidSessionId
// when there is none or the sessions cannot be listed.
DWORD GetActiveSessionId();

// True when session |session_id| exists and its connect state is active.
// kInvalidSessionId and every failed query give false.
bool IsSessionActive(DWORD session_id);

// The terminal-service calls the functions above make, so that tests can
// answer them with sessions Wine does not have (one session, always active).
struct SessionQueries {
  BOOL(WINAPI* query_session_information)(HANDLE server, DWORD session_id,
                                          WTS_INFO_CLASS info_class, LPWSTR* buffer,
                                          DWORD* bytes);
  void(WINAPI* free_memory)(PVOID memory);
  BOOL(WINAPI* enumerate_sessions)(HANDLE server, DWORD reserved, DWORD version,
                                   PWTS_SESSION_INFOW* sessions, DWORD* count);
  DWORD(WINAPI* active_console_session_id)();
};

// Puts |queries| in place of the platform's calls until it goes away. For
// tests, on one thread, while no other thread asks about sessions; |queries|
// must outlive the object.
class ScopedSessionQueries {
 public:
  explicit ScopedSessionQueries(const SessionQueries& queries);
  ~ScopedSessionQueries();
  ScopedSessionQueries(const ScopedSessionQueries&) = delete;
  ScopedSessionQueries& operator=(const ScopedSessionQueries&) = delete;

 private:
  const SessionQueries* previous_;
};

#endif  // OSTREL_COMMON_SESSION_INFO_H_
