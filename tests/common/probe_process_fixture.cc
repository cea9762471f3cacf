/*
 * Starts and talks to the process_probe child. WaitingProbe runs it in "wait" mode with two named
 * manual-reset events: a ready event it waits for, and a quit event its destructor sets. RunProbe
 * runs a one-shot mode that writes "key=value" lines to a file, which ProbeValue and ParseIdList
 * then read. ScopedWineVersion writes a per-program Wine version into HKCU for its lifetime and
 * deletes the key afterwards.
 */
#include "tests/common/probe_process_fixture.h"

#include <cstdlib>

#include "tests/testlib/test_util.h"

namespace {

// Generous bounds so that a broken child fails a test instead of hanging it.
constexpr DWORD kStartWaitMs = 120 * 1000;
// Five minutes, used both for a one-shot run and for each wait on a quitting child.
constexpr DWORD kRunWaitMs = 300 * 1000;

std::wstring UniqueEventName(const wchar_t* what) {
  // The process id and the counter make each name distinct within this process and from other test
  // processes, for example "Local\ostrel_probe_ready_1234_1". InterlockedIncrement keeps the
  // counter distinct across threads.
  static LONG counter = 0;
  wchar_t name[128];
  wsprintfW(name, L"Local\\ostrel_probe_%s_%lu_%ld", what, GetCurrentProcessId(),
            InterlockedIncrement(&counter));
  return name;
}

// Starts |command_line| (the program's path first, quoted). Null on failure.
HANDLE StartProcess(const std::wstring& image_path, const std::wstring& arguments,
                    DWORD* process_id) {
  // CreateProcessW may write into the command-line buffer, so it gets a writable std::wstring
  // rather than a literal.
  std::wstring command_line = L"\"" + image_path + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(image_path.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return nullptr;
  }
  // Only the process handle is kept, and *process_id is written only on success.
  CloseHandle(info.hThread);
  *process_id = info.dwProcessId;
  return info.hProcess;
}

}  // namespace

std::wstring ProbeProgramPath() { return TestBinDir() + L"\\process_probe.exe"; }

bool CopyProbeProgram(const std::wstring& path) {
  return CopyFileW(ProbeProgramPath().c_str(), path.c_str(), FALSE) != FALSE;
}

WaitingProbe::~WaitingProbe() {
  if (process_ != nullptr) {
    // Asks the child to quit and waits. A child still running after the wait is terminated and
    // waited for again before its handle is closed.
    SetEvent(quit_);
    if (WaitForSingleObject(process_, kRunWaitMs) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, kRunWaitMs);
    }
    CloseHandle(process_);
  }
  if (quit_ != nullptr) CloseHandle(quit_);
}

bool WaitingProbe::Start(const std::wstring& image_path) {
  const std::wstring ready_name = UniqueEventName(L"ready");
  const std::wstring quit_name = UniqueEventName(L"quit");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  quit_ = CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str());
  // If only ready failed, quit_ stays set and the destructor closes it.
  if (ready == nullptr || quit_ == nullptr) {
    if (ready != nullptr) CloseHandle(ready);
    return false;
  }
  // process_ stays set even when Start then returns false, so the destructor still asks the child
  // to quit and reaps it.
  process_ = StartProcess(image_path, L"wait " + ready_name + L" " + quit_name, &process_id_);
  bool running = false;
  if (process_ != nullptr) {
    HANDLE handles[2] = {ready, process_};
    // The child may end early (it could not open the events): then it never
    // signals, and its exit ends the wait.
    running = WaitForMultipleObjects(2, handles, FALSE, kStartWaitMs) == WAIT_OBJECT_0;
  }
  // ready is closed whatever the outcome; only quit_ is kept for the destructor.
  CloseHandle(ready);
  return running;
}

bool RunProbe(const std::wstring& image_path, const std::wstring& mode,
              const std::wstring& out_path, DWORD* exit_code, std::string* output) {
  DWORD process_id = 0;
  HANDLE process = StartProcess(image_path, mode + L" \"" + out_path + L"\"", &process_id);
  if (process == nullptr) return false;
  const bool ended = WaitForSingleObject(process, kRunWaitMs) == WAIT_OBJECT_0;
  // A child still running after kRunWaitMs is terminated and the run counts as failed. The output
  // file is read either way, so partial output can appear in failure messages.
  if (!ended) TerminateProcess(process, 1);
  // The exit code is asked for only when the child has ended.
  const bool have_code = ended && GetExitCodeProcess(process, exit_code);
  CloseHandle(process);
  const std::vector<uint8_t> bytes = ReadFileBytes(out_path);
  output->assign(bytes.begin(), bytes.end());
  return have_code;
}

// Scans line by line, and the first line that starts with "key=" wins. Text "all=4 8\nself=4" with
// key "self" gives "4", while key "se" matches no line. A last line without a newline is still
// read.
std::string ProbeValue(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) {
      return text.substr(start + prefix.size(), end - start - prefix.size());
    }
    start = end + 1;
  }
  return "<missing>";
}

// Parses decimal numbers, and strtoul skips leading whitespace. Parsing stops at the first text
// that is not a number, so "12 34 x" gives {12, 34} and empty text gives an empty list.
std::vector<DWORD> ParseIdList(const std::string& text) {
  std::vector<DWORD> ids;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 10);
    if (end == p) break;
    ids.push_back(static_cast<DWORD>(value));
    p = end;
    while (*p == ' ') ++p;
  }
  return ids;
}

ScopedWineVersion::ScopedWineVersion(const std::wstring& exe_name, const std::wstring& version)
    : key_(L"Software\\Wine\\AppDefaults\\" + exe_name) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The size is in bytes and includes the terminating null. If the key cannot be created, ok_
  // stays false.
  ok_ = RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                       static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))) ==
        ERROR_SUCCESS;
  RegCloseKey(key);
}

// Deletes the per-program key whether or not the value was set. RegDeleteKeyW fails if the key has
// subkeys.
ScopedWineVersion::~ScopedWineVersion() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }
