/*
 * Wraps WinHTTP behind HttpClient and keeps a process-wide table of client creators. WinHttp
 * registers its own creator during static initialization, and CreateHttpClient prefers that
 * creator over the fallback one. WinHttp::Initialize loads the function table g_winhttp under
 * g_loader_lock, and every other WinHttp method calls through that table. Those methods turn BOOL
 * results into HRESULTs using the thread's last error, and copy texts the platform allocated into
 * wstrings. StatusCallback only composes a diagnostic line and drops it.
 */
#include "net/http_client.h"

#include <cstring>
#include <cwchar>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/string_util.h"
#include "net/winhttp_table.h"

namespace tovali {

namespace {

// Guards only the first loading of the table; created before the entry point
// and never destroyed: a report thread the stub gave up on may still take it
// while the process ends.
LLock* const g_loader_lock = new LLock();

// Indexed directly by HttpClientKind; SetHttpClientCreator rejects any kind other than the two it
// names before it touches the array.
HttpClientCreator g_creators[2] = {};

// The caller of CreateHttpClient owns the new object.
HttpClient* CreateWinHttp() { return new WinHttp(); }

// Runs before the entry point, so the WinHTTP creator is already in place when the program starts;
// a later SetHttpClientCreator for the same kind replaces it and gets CreateWinHttp back.
struct WinHttpRegistration {
  WinHttpRegistration() { SetHttpClientCreator(kHttpClientWinHttp, CreateWinHttp); }
} g_winhttp_registration;

// Reads the last error, so it must wrap the WinHTTP call directly, before anything else can change
// that error.
HRESULT Result(BOOL ok) { return ok ? S_OK : HResultFromLastError(); }

// Takes a text the platform allocated with GlobalAlloc; frees it.
void TakeGlobalText(wchar_t* text, std::wstring* out) {
  // A null text empties the output rather than leaving its old contents.
  if (text == nullptr) {
    out->clear();
    return;
  }
  // The text is copied before it is freed; reversing the two would read freed memory.
  out->assign(text);
  GlobalFree(text);
}

// Cuts |text| to what WinHTTP reported: |length| characters, or up to the
// terminator when the length is -1.
void CutTo(std::wstring* text, DWORD length) {
  // With the length -1, or a length past the buffer, the text ends at its first null; otherwise it
  // is cut to exactly |length|, e.g. a 32-character buffer with length 5 keeps 5 characters.
  if (length == static_cast<DWORD>(-1) || length > text->size()) {
    text->resize(wcslen(text->c_str()));
  } else {
    text->resize(length);
  }
}

// The statuses with a state name, and whether the line carries the
// information text that comes with them.
struct NamedStatus {
  DWORD status;
  const wchar_t* name;
  bool with_info;
};
// FindNamedStatus returns the first row that matches, so each status should appear only once.
constexpr NamedStatus kNamedStatuses[] = {
    {WINHTTP_CALLBACK_STATUS_RESOLVING_NAME, L"resolving", true},
    {WINHTTP_CALLBACK_STATUS_NAME_RESOLVED, L"resolved", true},
    {WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER, L"connecting", true},
    {WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER, L"connected", true},
    {WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, L"sending", false},
    {WINHTTP_CALLBACK_STATUS_REQUEST_SENT, L"sent", false},
    {WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE, L"receiving", false},
    {WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED, L"received", false},
    {WINHTTP_CALLBACK_STATUS_CLOSING_CONNECTION, L"closing", false},
    {WINHTTP_CALLBACK_STATUS_CONNECTION_CLOSED, L"closed", false},
    {WINHTTP_CALLBACK_STATUS_REDIRECT, L"redirect", true},
};

// The row of |status|, or null for a status without a name.
const NamedStatus* FindNamedStatus(DWORD status) {
  // A linear scan over the eleven rows.
  for (const NamedStatus& row : kNamedStatuses) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

}  // namespace

// Hands out the same lock that Initialize takes, so other code can serialize with the first table
// load.
Lockable* WinHttpLoaderLock() { return g_loader_lock; }

// An unknown kind returns null and leaves the table unchanged; otherwise the previous creator is
// returned so the caller can restore it.
HttpClientCreator SetHttpClientCreator(HttpClientKind kind, HttpClientCreator creator) {
  if (kind != kHttpClientWinHttp && kind != kHttpClientFallback) return nullptr;
  HttpClientCreator previous = g_creators[kind];
  g_creators[kind] = creator;
  return previous;
}

// Falls back when the WinHTTP creator is missing or returns null; returns null when neither
// creator yields a client.
HttpClient* CreateHttpClient() {
  if (g_creators[kHttpClientWinHttp] != nullptr) {
    HttpClient* client = g_creators[kHttpClientWinHttp]();
    if (client != nullptr) return client;
  }
  return g_creators[kHttpClientFallback] != nullptr ? g_creators[kHttpClientFallback]() : nullptr;
}

// The first call, with no buffer, only measures. Any other result, S_OK included, is returned as
// it stands, and |value| is left untouched.
HRESULT HttpClient::QueryHeadersString(HINTERNET request, DWORD level, const wchar_t* name,
                                       std::wstring* value) {
  DWORD length = 0;
  HRESULT hr = QueryHeaders(request, level, name, nullptr, &length, nullptr);
  if (hr != HResultFromWin32(ERROR_INSUFFICIENT_BUFFER)) return hr;
  // The size is capped before anything is allocated from it.
  if (length > kMaxHeadersBytes) return E_FILE_TOO_LARGE;
  // |length| counts bytes; halving it gives characters, plus one for the terminator.
  std::wstring text(length / 2 + 1, L'\0');
  hr = QueryHeaders(request, level, name, &text[0], &length, nullptr);
  if (FAILED(hr)) return hr;
  // The second call reports the bytes it wrote, so e.g. 20 bytes become 10 characters.
  text.resize(length / 2);
  value->assign(text);
  return S_OK;
}

// The number flag makes WinHTTP store a DWORD, so the buffer is exactly |value|.
HRESULT HttpClient::QueryHeadersNumber(HINTERNET request, DWORD level, DWORD* value) {
  DWORD length = sizeof(*value);
  return QueryHeaders(request, level | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      value, &length, WINHTTP_NO_HEADER_INDEX);
}

// Builds "[HttpClient::StatusCallback][0x<handle>]", then either the status in hex or its name.
// Named rows with info add the info text, taking |info_length| as a count of characters. E.g.
// resolving with info "host", length 4, gives "...[resolving][host]".
std::wstring StatusCallbackLine(HINTERNET handle, DWORD status, const void* info,
                                DWORD info_length) {
  std::wstring line;
  Format(&line, L"[HttpClient::StatusCallback][0x%08x]",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  const NamedStatus* named = FindNamedStatus(status);
  if (named == nullptr) {
    AppendFormat(&line, L"[0x%08x]", static_cast<unsigned>(status));
    return line;
  }
  AppendFormat(&line, L"[%s]", named->name);
  if (named->with_info && info != nullptr && info_length > 0) {
    const std::wstring text(static_cast<const wchar_t*>(info), info_length);
    if (!text.empty()) AppendFormat(&line, L"[%s]", text.c_str());
  }
  return line;
}

void CALLBACK HttpClient::StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status,
                                         void* info, DWORD info_length) {
  // The system keeps no diagnostic log: the line is composed and dropped.
  StatusCallbackLine(handle, status, info, info_length);
}

// |initialized_| belongs to the object, while the lock is shared by all of them. A failed load
// leaves the flag false, so a later call tries again.
HRESULT WinHttp::Initialize() {
  if (initialized_) return S_OK;
  {
    // The lock is released at the end of the block, before the flag is set.
    ScopedLock lock(g_loader_lock);
    if (!LoadWinHttpTable()) return HResultFromLastError();
  }
  initialized_ = true;
  return S_OK;
}

HRESULT WinHttp::AddRequestHeaders(HINTERNET request, const wchar_t* headers, DWORD length,
                                   DWORD modifiers) {
  return Result(g_winhttp.WinHttpAddRequestHeaders(request, headers, length, modifiers));
}

HRESULT WinHttp::CheckPlatform() { return Result(g_winhttp.WinHttpCheckPlatform()); }

HRESULT WinHttp::Close(HINTERNET handle) { return Result(g_winhttp.WinHttpCloseHandle(handle)); }

HRESULT WinHttp::Connect(HINTERNET session, const wchar_t* server, INTERNET_PORT port,
                         HINTERNET* connection) {
  *connection = g_winhttp.WinHttpConnect(session, server, port, 0);
  // A null connection means failure, reported through the last error.
  return *connection != nullptr ? S_OK : HResultFromLastError();
}

// Each requested part gets a zero-filled string of fixed capacity (32, 256, 2048, 2048 characters)
// that WinHTTP writes into directly. A null output keeps a null buffer and a zero length in
// |parts|, so WinHTTP leaves that part alone.
HRESULT WinHttp::CrackUrl(const wchar_t* url, DWORD flags, std::wstring* scheme,
                          std::wstring* host, int* port, std::wstring* path,
                          std::wstring* extra) {
  URL_COMPONENTS parts;
  memset(&parts, 0, sizeof(parts));
  parts.dwStructSize = sizeof(parts);
  struct Part {
    std::wstring* text;
    DWORD capacity;
    wchar_t** buffer;
    DWORD* length;
  } wanted[] = {
      {scheme, 32, &parts.lpszScheme, &parts.dwSchemeLength},
      {host, 256, &parts.lpszHostName, &parts.dwHostNameLength},
      {path, 2048, &parts.lpszUrlPath, &parts.dwUrlPathLength},
      {extra, 2048, &parts.lpszExtraInfo, &parts.dwExtraInfoLength},
  };
  for (Part& part : wanted) {
    if (part.text == nullptr) continue;
    // Cleared, then grown: the same zero-filled text as assign(count, 0),
    // through members the program has already.
    part.text->clear();
    // The pointer stored next points into this storage; the string must not grow again before
    // WinHTTP has written to it.
    part.text->resize(part.capacity);
    *part.buffer = &(*part.text)[0];
    *part.length = part.capacity;
  }
  const HRESULT hr =
      Result(g_winhttp.WinHttpCrackUrl(url, static_cast<DWORD>(wcslen(url)), flags, &parts));
  // Trimming runs whether or not the call succeeded, using whatever length WinHTTP left.
  for (Part& part : wanted) {
    if (part.text != nullptr) CutTo(part.text, *part.length);
  }
  // |port| is written even on failure, with whatever the call left, or 0 from the memset.
  if (port != nullptr) *port = parts.nPort;
  return hr;
}

HRESULT WinHttp::CreateUrl(const wchar_t* scheme, const wchar_t* host, int port,
                           const wchar_t* path, const wchar_t* extra, DWORD flags,
                           std::wstring* url) {
  URL_COMPONENTS parts;
  memset(&parts, 0, sizeof(parts));
  parts.dwStructSize = sizeof(parts);
  parts.lpszScheme = const_cast<wchar_t*>(scheme);
  // A null component gets length zero, and a zero port leaves nPort at 0 from the memset.
  parts.dwSchemeLength = scheme ? static_cast<DWORD>(wcslen(scheme)) : 0;
  parts.lpszHostName = const_cast<wchar_t*>(host);
  parts.dwHostNameLength = host ? static_cast<DWORD>(wcslen(host)) : 0;
  parts.lpszUrlPath = const_cast<wchar_t*>(path);
  parts.dwUrlPathLength = path ? static_cast<DWORD>(wcslen(path)) : 0;
  parts.lpszExtraInfo = const_cast<wchar_t*>(extra);
  parts.dwExtraInfoLength = extra ? static_cast<DWORD>(wcslen(extra)) : 0;
  if (port != 0) parts.nPort = static_cast<INTERNET_PORT>(port);
  constexpr DWORD kCapacity = 2084;
  // One more character than the stated capacity, to hold the terminator; |length| counts
  // characters and holds the written count on success.
  std::wstring text(kCapacity + 1, L'\0');
  DWORD length = kCapacity;
  if (!g_winhttp.WinHttpCreateUrl(&parts, flags, &text[0], &length)) {
    return HResultFromLastError();
  }
  CutTo(&text, length);
  // |url| is set only on success.
  url->assign(text);
  return S_OK;
}

HRESULT WinHttp::DetectAutoProxyConfigUrl(DWORD flags, std::wstring* url) {
  wchar_t* text = nullptr;
  // The text is taken, and freed, even when the call failed.
  const HRESULT hr = Result(g_winhttp.WinHttpDetectAutoProxyConfigUrl(flags, &text));
  TakeGlobalText(text, url);
  return hr;
}

HRESULT WinHttp::GetDefaultProxyConfiguration(ProxyInfo* info) {
  WINHTTP_PROXY_INFO platform = {};
  const HRESULT hr = Result(g_winhttp.WinHttpGetDefaultProxyConfiguration(&platform));
  // The outputs are filled even on failure, from the zero-initialized record when the platform
  // wrote nothing.
  info->access_type = platform.dwAccessType;
  TakeGlobalText(platform.lpszProxy, &info->proxy);
  TakeGlobalText(platform.lpszProxyBypass, &info->bypass);
  return hr;
}

HRESULT WinHttp::GetIEProxyConfiguration(IEProxySettings* settings) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG platform = {};
  const HRESULT hr = Result(g_winhttp.WinHttpGetIEProxyConfigForCurrentUser(&platform));
  settings->auto_detect = platform.fAutoDetect != FALSE;
  TakeGlobalText(platform.lpszAutoConfigUrl, &settings->auto_config_url);
  TakeGlobalText(platform.lpszProxy, &settings->proxy);
  TakeGlobalText(platform.lpszProxyBypass, &settings->bypass);
  return hr;
}

HRESULT WinHttp::GetProxyForUrl(HINTERNET session, const wchar_t* url,
                                const AutoProxyOptions& options, ProxyInfo* info) {
  WINHTTP_AUTOPROXY_OPTIONS platform_options = {};
  platform_options.dwFlags = options.flags;
  platform_options.dwAutoDetectFlags = options.auto_detect_flags;
  // An empty URL is passed as null.
  platform_options.lpszAutoConfigUrl =
      options.auto_config_url.empty() ? nullptr : options.auto_config_url.c_str();
  platform_options.fAutoLogonIfChallenged = options.auto_logon_if_challenged;
  WINHTTP_PROXY_INFO platform = {};
  const HRESULT hr =
      Result(g_winhttp.WinHttpGetProxyForUrl(session, url, &platform_options, &platform));
  info->access_type = platform.dwAccessType;
  TakeGlobalText(platform.lpszProxy, &info->proxy);
  TakeGlobalText(platform.lpszProxyBypass, &info->bypass);
  return hr;
}

HRESULT WinHttp::Open(const wchar_t* user_agent, DWORD access_type, const wchar_t* proxy,
                      const wchar_t* bypass, HINTERNET* session) {
  *session = g_winhttp.WinHttpOpen(user_agent, access_type, proxy, bypass, 0);
  return *session != nullptr ? S_OK : HResultFromLastError();
}

HRESULT WinHttp::OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                             const wchar_t* version, const wchar_t* referrer,
                             const wchar_t** accept_types, DWORD flags, HINTERNET* request) {
  *request = g_winhttp.WinHttpOpenRequest(connection, verb, object, version, referrer,
                                          accept_types, flags);
  return *request != nullptr ? S_OK : HResultFromLastError();
}

// The outputs are zeroed first, so a failed call leaves zeros rather than stale values.
HRESULT WinHttp::QueryAuthSchemes(HINTERNET request, DWORD* supported, DWORD* first,
                                  DWORD* target) {
  *supported = 0;
  *first = 0;
  *target = 0;
  return Result(g_winhttp.WinHttpQueryAuthSchemes(request, supported, first, target));
}

HRESULT WinHttp::QueryDataAvailable(HINTERNET request, DWORD* available) {
  *available = 0;
  return Result(g_winhttp.WinHttpQueryDataAvailable(request, available));
}

HRESULT WinHttp::QueryHeaders(HINTERNET request, DWORD level, const wchar_t* name, void* buffer,
                              DWORD* length, DWORD* index) {
  return Result(g_winhttp.WinHttpQueryHeaders(request, level, name, buffer, length, index));
}

HRESULT WinHttp::QueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  return Result(g_winhttp.WinHttpQueryOption(handle, option, buffer, length));
}

// Unlike WriteData, |read| is written only on success.
HRESULT WinHttp::ReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) {
  DWORD count = 0;
  if (!g_winhttp.WinHttpReadData(request, buffer, to_read, &count)) {
    return HResultFromLastError();
  }
  *read = count;
  return S_OK;
}

HRESULT WinHttp::ReceiveResponse(HINTERNET request) {
  return Result(g_winhttp.WinHttpReceiveResponse(request, nullptr));
}

HRESULT WinHttp::SendRequest(HINTERNET request, const wchar_t* headers, DWORD headers_length,
                             const void* optional, DWORD optional_length, DWORD total_length) {
  // The object's own pointer is the request context handed to the status callback.
  return Result(g_winhttp.WinHttpSendRequest(request, headers, headers_length,
                                             const_cast<void*>(optional), optional_length,
                                             total_length, reinterpret_cast<DWORD_PTR>(this)));
}

HRESULT WinHttp::SetCredentials(HINTERNET request, DWORD targets, DWORD scheme,
                                const wchar_t* user, const wchar_t* password) {
  return Result(g_winhttp.WinHttpSetCredentials(request, targets, scheme, user, password, nullptr));
}

HRESULT WinHttp::SetDefaultProxyConfiguration(const ProxyInfo& info) {
  // WinHTTP only reads the texts, although its record does not say const.
  WINHTTP_PROXY_INFO platform = {};
  platform.dwAccessType = info.access_type;
  // Empty texts go to WinHTTP as null.
  platform.lpszProxy = info.proxy.empty() ? nullptr : const_cast<wchar_t*>(info.proxy.c_str());
  platform.lpszProxyBypass =
      info.bypass.empty() ? nullptr : const_cast<wchar_t*>(info.bypass.c_str());
  return Result(g_winhttp.WinHttpSetDefaultProxyConfiguration(&platform));
}

HRESULT WinHttp::SetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
  return Result(g_winhttp.WinHttpSetOption(handle, option, const_cast<void*>(buffer), length));
}

WINHTTP_STATUS_CALLBACK WinHttp::SetStatusCallback(HINTERNET handle,
                                                   WINHTTP_STATUS_CALLBACK callback,
                                                   DWORD flags) {
  // Returns the previous callback as WinHTTP reports it; the last argument is reserved and passed
  // as 0.
  return g_winhttp.WinHttpSetStatusCallback(handle, callback, flags, 0);
}

HRESULT WinHttp::SetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
  return Result(g_winhttp.WinHttpSetTimeouts(handle, resolve, connect, send, receive));
}

HRESULT WinHttp::WriteData(HINTERNET request, const void* buffer, DWORD to_write,
                           DWORD* written) {
  *written = 0;
  return Result(g_winhttp.WinHttpWriteData(request, buffer, to_write, written));
}

}  // namespace tovali
