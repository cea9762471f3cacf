/*
 * Implements the transport tests' shared helpers: running the table probe as a separate program
 * under per-program Wine settings, reading its key=value output, a WinHttp session fixture, string
 * conversions, and WinHttp subclasses that record or alter calls. The recording clients reach the
 * code under test through ScopedHttpClientCreator. Each Install class registers a creator for the
 * WinHttp kind while it lives, passes settings to the created clients through static members, and
 * resets those members on destruction.
 */
#include "tests/net/net_test_util.h"

#include <shlwapi.h>

#include "common/error_util.h"
#include "common/scoped_handle.h"
#include "tests/testlib/test_util.h"

// The probe is copied under a name unique to this process and call, because Wine's AppDefaults
// settings are keyed by program file name; the third call in process 1200 uses
// winhttp_probe_1200_3.exe. For a non-default order, the winhttp DllOverrides value is written
// under that name. The probe then runs with the output path first and the actions after it, and
// the key is deleted afterwards.
std::string RunTableProbe(const std::wstring& folder, WinHttpOrder order,
                          const std::wstring& actions) {
  static int serial = 0;
  wchar_t name[64];
  swprintf(name, 64, L"winhttp_probe_%lu_%d.exe", GetCurrentProcessId(), ++serial);
  const std::wstring exe = folder + L"\\" + name;
  if (!CopyFileW((TestBinDir() + L"\\winhttp_table_probe.exe").c_str(), exe.c_str(), FALSE)) {
    return "<not copied>";
  }
  const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + name;
  HKEY overrides = nullptr;
  if (order != WinHttpOrder::kDefault) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
      return "<no overrides>";
    }
    // kNativeFirst writes "native,builtin"; kDisabled writes an empty value.
    const wchar_t* value = order == WinHttpOrder::kNativeFirst ? L"native,builtin" : L"";
    RegSetValueExW(overrides, L"winhttp", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(overrides);
  }
  const std::wstring out = folder + L"\\" + name + L".txt";
  // CreateProcessW may write into its command line, so it gets the string's own buffer, not a
  // constant.
  std::wstring command = L"\"" + exe + L"\" \"" + out + L"\" " + actions;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  // Stays "<not run>" when the process could not be started.
  std::string result = "<not run>";
  if (started) {
    ScopedHandle process_handle(process.hProcess);
    ScopedHandle thread_handle(process.hThread);
    // A probe still running after 60 s is killed and reported as "<timed out>" without reading its
    // output file.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      result = "<timed out>";
    } else {
      const std::vector<uint8_t> bytes = ReadFileBytes(out);
      result.assign(bytes.begin(), bytes.end());
    }
  }
  // Deletes the whole per-program key, including DllOverrides, so the setting does not apply to
  // later runs.
  if (order != WinHttpOrder::kDefault) SHDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  return result;
}

// Scans line by line and matches key + "=" only at a line start; with key "a" and text "ab=1\na=2"
// the result is "2", since "ab=1" does not start with "a=".
std::string ProbeValue(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) {
      return text.substr(at + prefix.size(), end - at - prefix.size());
    }
    at = end + 1;
  }
  return "<missing>";
}

std::wstring SystemPath(const std::wstring& name) {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\" + name;
}

// The session is opened without a proxy, and only after Initialize succeeds; otherwise session_
// stays null, which the tests check before use.
TestSession::TestSession() {
  if (SUCCEEDED(client_.Initialize())) {
    client_.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, &session_);
  }
}

TestSession::~TestSession() {
  if (session_ != nullptr) client_.Close(session_);
}

// Widens each char by value, which is correct only for ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Keeps only the low byte of each character.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

std::string BytesToString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

RecordingWinHttp* RecordingWinHttp::last = nullptr;
DWORD RecordingWinHttp::next_status_override = 0;

HRESULT RecordingWinHttp::SendRequest(HINTERNET request, const wchar_t* headers,
                                      DWORD headers_length, const void* optional,
                                      DWORD optional_length, DWORD total_length) {
  // Counted before forwarding, so failed sends are counted too.
  ++sends;
  return WinHttp::SendRequest(request, headers, headers_length, optional, optional_length,
                              total_length);
}

// Logs "targets scheme 'user' 'password'" and then forwards to the real client.
HRESULT RecordingWinHttp::SetCredentials(HINTERNET request, DWORD targets, DWORD scheme,
                                         const wchar_t* user, const wchar_t* password) {
  wchar_t line[256];
  swprintf(line, 256, L"%lu %lu '%ls' '%ls'", static_cast<unsigned long>(targets),
           static_cast<unsigned long>(scheme), user, password);
  credentials.push_back(line);
  return WinHttp::SetCredentials(request, targets, scheme, user, password);
}

HRESULT RecordingWinHttp::QueryHeaders(HINTERNET request, DWORD level, const wchar_t* name,
                                       void* buffer, DWORD* length, DWORD* index) {
  const HRESULT hr = WinHttp::QueryHeaders(request, level, name, buffer, length, index);
  // Replaces only the result of a successful numeric status-code query, where the buffer holds a
  // DWORD; every other query returns what the real client wrote.
  if (SUCCEEDED(hr) && status_override != 0 &&
      level == (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER)) {
    *static_cast<DWORD*>(buffer) = status_override;
  }
  return hr;
}

namespace {
// Takes the override set by the live InstallRecordingClient and stores itself in last, so a test
// can inspect the client the code under test created.
tovali::HttpClient* CreateRecording() {
  RecordingWinHttp* client = new RecordingWinHttp();
  client->status_override = RecordingWinHttp::next_status_override;
  RecordingWinHttp::last = client;
  return client;
}
}  // namespace

InstallRecordingClient::InstallRecordingClient(DWORD status_override)
    : creator_(tovali::kHttpClientWinHttp, CreateRecording) {
  RecordingWinHttp::next_status_override = status_override;
}

InstallRecordingClient::~InstallRecordingClient() {
  RecordingWinHttp::last = nullptr;
  RecordingWinHttp::next_status_override = 0;
}

ProxyRecordingWinHttp::Log* ProxyRecordingWinHttp::log = nullptr;

HRESULT ProxyRecordingWinHttp::OpenRequest(HINTERNET connection, const wchar_t* verb,
                                           const wchar_t* object, const wchar_t* version,
                                           const wchar_t* referrer, const wchar_t** accept_types,
                                           DWORD flags, HINTERNET* request) {
  // A newly opened request starts out not using a dead proxy; a later SetOption may set the flag.
  log->events.push_back(L"open");
  log->current_uses_dead_proxy = false;
  return WinHttp::OpenRequest(connection, verb, object, version, referrer, accept_types, flags,
                              request);
}

HRESULT ProxyRecordingWinHttp::SetOption(HINTERNET handle, DWORD option, const void* buffer,
                                         DWORD length) {
  // Only a WINHTTP_OPTION_PROXY carrying a full WINHTTP_PROXY_INFO is logged. The flag is set when
  // its proxy string exactly equals an entry in dead_proxies. Every option is still passed to the
  // real SetOption.
  if (option == WINHTTP_OPTION_PROXY && length == sizeof(WINHTTP_PROXY_INFO)) {
    const WINHTTP_PROXY_INFO* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
    wchar_t line[512];
    swprintf(line, 512, L"option 38: %lu [%ls] [%ls]", static_cast<unsigned long>(info->dwAccessType),
             info->lpszProxy ? info->lpszProxy : L"(null)",
             info->lpszProxyBypass ? info->lpszProxyBypass : L"(null)");
    log->events.push_back(line);
    for (const std::wstring& dead : log->dead_proxies) {
      if (info->lpszProxy != nullptr && dead == info->lpszProxy) log->current_uses_dead_proxy = true;
    }
  }
  return WinHttp::SetOption(handle, option, buffer, length);
}

// Never calls the real lookup: it logs the options and URL, then answers from log->auto_answer. An
// access type of 0 fails with the autodetection error and leaves info reset to its default.
HRESULT ProxyRecordingWinHttp::GetProxyForUrl(HINTERNET session, const wchar_t* url,
                                              const tovali::AutoProxyOptions& options,
                                              tovali::ProxyInfo* info) {
  wchar_t line[512];
  swprintf(line, 512, L"lookup: flags %lu detect %lu script [%ls] logon %d url [%ls]",
           static_cast<unsigned long>(options.flags),
           static_cast<unsigned long>(options.auto_detect_flags),
           options.auto_config_url.c_str(), options.auto_logon_if_challenged ? 1 : 0, url);
  log->events.push_back(line);
  *info = tovali::ProxyInfo();
  if (log->auto_answer.access_type == 0) return HResultFromWin32(ERROR_WINHTTP_AUTODETECTION_FAILED);
  *info = log->auto_answer;
  return S_OK;
}

HRESULT ProxyRecordingWinHttp::SendRequest(HINTERNET request, const wchar_t* headers,
                                           DWORD headers_length, const void* optional,
                                           DWORD optional_length, DWORD total_length) {
  // The flag refers to the most recently opened request. Such a send fails as an unreachable proxy
  // would, and the last error is set too for code that reads GetLastError.
  if (log->current_uses_dead_proxy) {
    SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
    return HResultFromWin32(ERROR_WINHTTP_CANNOT_CONNECT);
  }
  return WinHttp::SendRequest(request, headers, headers_length, optional, optional_length,
                              total_length);
}

namespace {
tovali::HttpClient* CreateProxyRecording() { return new ProxyRecordingWinHttp(); }
}  // namespace

InstallProxyRecordingClient::InstallProxyRecordingClient()
    : creator_(tovali::kHttpClientWinHttp, CreateProxyRecording) {
  // Clients reach this object's log through the static pointer, which the destructor resets to
  // null.
  ProxyRecordingWinHttp::log = &log;
}

InstallProxyRecordingClient::~InstallProxyRecordingClient() { ProxyRecordingWinHttp::log = nullptr; }

// Copies the three strings into a fresh ProxyConfig and leaves its other fields at their defaults.
tovali::ProxyConfig Named(const wchar_t* source, const wchar_t* proxy, const wchar_t* bypass) {
  tovali::ProxyConfig config;
  config.source = source;
  config.proxy = proxy;
  config.bypass = bypass;
  return config;
}
