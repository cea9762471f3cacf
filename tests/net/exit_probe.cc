// Plays a report thread that the process gave up on and that is still at
// work while the process ends: it makes the process's exit run (the exit
// functions, static destructors included, as exit() runs them before ending
// the process), then uses what such a thread uses and writes what it found.
//   exit_probe OUT_FILE URL
// OUT_FILE gets "key=value" lines:
//   table=intact|changed   the WinHTTP table and library as loaded before
//   request=0x%08x status=%d   a GET of URL through SimpleRequest
//   user_id=0x%08x         CreateUserId (the user id and its lock)
//   manager=made|none      the connection manager, under its set-up lock
// then the process ends with ExitProcess(0).
#include <windows.h>
#include <process.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/locks.h"
#include "common/report_builder.h"
#include "net/http_client.h"
#include "net/network_config.h"
#include "net/simple_request.h"
#include "net/winhttp_table.h"

namespace {

void Write(HANDLE file, const char* line) {
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE out = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 3;
  // WinHTTP loaded as a report loads it.
  tovali::WinHttp loader;
  if (FAILED(loader.Initialize())) return 4;
  const tovali::WinHttpTable before = tovali::g_winhttp;

  _cexit();  // the exit, short of ending the process

  const bool intact = memcmp(&before, &tovali::g_winhttp, sizeof(before)) == 0 &&
                      GetModuleHandleW(L"winhttp.dll") == before.module;
  Write(out, intact ? "table=intact\n" : "table=changed\n");

  char line[128];
  {
    tovali::WinHttp client;
    HINTERNET session = nullptr;
    client.Initialize();
    client.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, &session);
    tovali::SimpleRequest request;
    request.SetSession(session);
    request.SetUrl(argv[2]);
    const HRESULT hr = request.Send();
    snprintf(line, sizeof(line), "request=0x%08lx status=%d\n", static_cast<unsigned long>(hr),
             request.GetStatusCode());
    Write(out, line);
    request.Close();
    if (session != nullptr) client.Close(session);
  }
  snprintf(line, sizeof(line), "user_id=0x%08lx\n", static_cast<unsigned long>(CreateUserId()));
  Write(out, line);
  {
    ScopedLock setup(tovali::ConnectionManagerSetupLock());
    snprintf(line, sizeof(line), "manager=%s\n",
             tovali::GetConnectionManager() != nullptr ? "made" : "none");
    Write(out, line);
  }
  CloseHandle(out);
  ExitProcess(0);
}
