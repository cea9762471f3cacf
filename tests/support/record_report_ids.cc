// Counts report ids in this process's table and exits normally, so that the
// table is merged into the machine's stored table at exit.
//   record_report_ids <times> <id in hex> [<start event>]
// With <start event> (a manual-reset event made by the test) the program
// waits for it first, so that many copies can be let go at the same moment.
// Exit codes: 0 done, 2 bad arguments, 4 the event could not be opened.
#include <windows.h>

#include <cwchar>

#include "common/report_ids.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  const unsigned long times = wcstoul(argv[1], nullptr, 10);
  const uint32_t id = static_cast<uint32_t>(wcstoul(argv[2], nullptr, 16));
  if (argc == 4) {
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (start == nullptr) return 4;
    WaitForSingleObject(start, INFINITE);
    CloseHandle(start);
  }
  for (unsigned long i = 0; i < times; ++i) RecordReportId(id);
  return 0;
}
