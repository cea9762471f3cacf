// Takes a named mutex through GLock and holds it for the lock tests.
//   hold_mutex <mutex name> <ready event> <release event> release|die
// Opens (or creates) the mutex, waits for it, sets the manual-reset event
// <ready event> (created by the test), then waits for <release event>.
// "release" then releases the mutex and exits; "die" exits without
// releasing, which leaves the mutex abandoned. Exit codes: 0 done, 2 bad
// arguments, 3 the mutex could not be created or taken, 4 an event could not
// be opened.
#include <windows.h>

#include <cwchar>

#include "common/locks.h"
#include "common/report_ids.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const bool release = wcscmp(argv[4], L"release") == 0;
  if (!release && wcscmp(argv[4], L"die") != 0) return 2;

  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE go_on = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
  if (ready == nullptr || go_on == nullptr) return 4;

  GLock lock;
  if (FAILED(lock.Create(argv[1], GetAllAccessSecurityAttributes()))) return 3;
  if (!lock.Lock(INFINITE)) return 3;
  SetEvent(ready);
  WaitForSingleObject(go_on, INFINITE);
  if (!release) ExitProcess(0);  // still owning the mutex
  lock.Unlock();
  return 0;
}
