// A child process for the user, session and process tests. Copied under other
// names (explorer.exe, a name with a Wine version override) it shows what the
// helpers see from inside such a process.
//
//   process_probe wait <ready-event> <quit-event>
//       signals <ready-event> once running, then waits for <quit-event> (at
//       most ten minutes, so that a lost test leaves nothing behind for long).
//   process_probe find <out-file>
//       writes "self=", "all=" (FindProcesses without flags) and "excluded="
//       (with kExcludeCurrentProcess) for this process's session; ids
//       separated by spaces.
//   process_probe integrity <out-file>
//       writes "vista=" (IsVistaOrLater) and "low=" (IsLowIntegrityProcess),
//       each 0 or 1.
//   process_probe libraries <out-file>
//       narrows the library search as the stub's entry does and makes the
//       calls that load the libraries the product does not import (sessions,
//       the process list and an image path, the interface table, WinHTTP),
//       then writes "module=<path>" (UTF-8) for every
//       module loaded in this process.
// Exit code 0 on success, 2 on bad arguments, 3 when a call fails.
#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <string>

#include "common/export_lookup.h"
#include "common/host_facts.h"
#include "common/process_util.h"
#include "common/session_info.h"
#include "common/scoped_handle.h"
#include "common/user_info.h"
#include "net/fallback_request.h"
#include "net/winhttp_table.h"

namespace {

bool WriteText(const wchar_t* path, const std::string& text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

std::string IdList(const ProcessIdList& ids) {
  std::string text;
  for (DWORD i = 0; i < ids.count; ++i) {
    const DWORD id = ids.ids[i];
    if (!text.empty()) text += ' ';
    text += std::to_string(id);
  }
  return text;
}

int Wait(const wchar_t* ready_name, const wchar_t* quit_name) {
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name);
  HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quit_name);
  if (ready == nullptr || quit == nullptr) return 3;
  SetEvent(ready);
  WaitForSingleObject(quit, 10 * 60 * 1000);
  CloseHandle(ready);
  CloseHandle(quit);
  return 0;
}

int Find(const wchar_t* out_path) {
  const DWORD session = GetCurrentSessionId();
  const std::unique_ptr<ProcessIdList> all(new ProcessIdList);
  const std::unique_ptr<ProcessIdList> excluded(new ProcessIdList);
  if (FAILED(FindProcesses(session, 0, std::wstring(), all.get()))) return 3;
  if (FAILED(FindProcesses(session, kExcludeCurrentProcess, std::wstring(), excluded.get()))) {
    return 3;
  }
  const std::string text = "self=" + std::to_string(GetCurrentProcessId()) + "\nall=" +
                           IdList(*all) + "\nexcluded=" + IdList(*excluded) + "\n";
  return WriteText(out_path, text) ? 0 : 3;
}

int Integrity(const wchar_t* out_path) {
  const std::string text = std::string("vista=") + (IsVistaOrLater() ? "1" : "0") +
                           "\nlow=" + (IsLowIntegrityProcess() ? "1" : "0") + "\n";
  return WriteText(out_path, text) ? 0 : 3;
}

int Libraries(const wchar_t* out_path) {
  NarrowLibrarySearch();  // as the stub's entry does
  const DWORD session = GetCurrentSessionId();
  GetActiveSessionId();
  const std::unique_ptr<ProcessIdList> all(new ProcessIdList);
  if (FAILED(FindProcesses(session, 0, std::wstring(), all.get()))) return 3;
  std::wstring image;
  if (FAILED(GetProcessImagePath(GetCurrentProcessId(), kImagePathFromDevicePath, &image))) {
    return 3;
  }
  tovali::IsMachineOnline();
  if (!tovali::LoadWinHttpTable()) return 3;

  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
  if (!snapshot) return 3;
  MODULEENTRY32W module = {};
  module.dwSize = sizeof(module);
  std::string text;
  for (BOOL more = Module32FirstW(snapshot.Get(), &module); more;
       more = Module32NextW(snapshot.Get(), &module)) {
    char path[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, module.szExePath, -1, path, sizeof(path) - 1, nullptr,
                        nullptr);
    text += std::string("module=") + path + "\n";
  }
  return WriteText(out_path, text) ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"wait" && argc == 4) return Wait(argv[2], argv[3]);
  if (mode == L"find" && argc == 3) return Find(argv[2]);
  if (mode == L"integrity" && argc == 3) return Integrity(argv[2]);
  if (mode == L"libraries" && argc == 3) return Libraries(argv[2]);
  return 2;
}
