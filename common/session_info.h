// Terminal-service sessions: the one this process runs in, and the one a
// user is working in at the moment.
#ifndef OSTREL_COMMON_SESSION_INFO_H_
#define OSTREL_COMMON_SESSION_INFO_H_

#include <windows.h>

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

#endif  // OSTREL_COMMON_SESSION_INFO_H_
