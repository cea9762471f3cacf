#include "net/simple_request.h"

#include <cstring>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/string_util.h"

namespace tovali {

namespace {

// WinHTTP's "operation cancelled" and "resend the request" errors.
constexpr HRESULT kWinHttpCancelled = static_cast<HRESULT>(0x80072EF1);
constexpr HRESULT kWinHttpResend = static_cast<HRESULT>(0x80072F00);
// ERROR_WINHTTP_CONNECTION_ERROR.
constexpr HRESULT kConnectionError = static_cast<HRESULT>(0x80072EFE);

// A server that asks for the request again and again must not keep the
// exchange going forever.
constexpr int kMaxResends = 10;

// One read never takes more than this, whatever the server announces.
constexpr DWORD kMaxReadSize = 1024 * 1024;

// Proxy authentication schemes in order of preference.
constexpr DWORD kAuthPreference[] = {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                                     WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC};

// Every step of |request| (resolution, connection, sending, each read) ends
// after |timeout_ms|. WinHTTP waits for the response headers under a time-out
// of its own (infinite by default under Wine), set as an option; failures
// leave WinHTTP's defaults. Only the request's owner calls it, on its own
// thread and never during a call of its own on the request: under Wine the
// time-outs reach into the request's current connection, which a redirect
// inside that call may be replacing.
void SetStepTimeouts(HttpClient* client, HINTERNET request, DWORD timeout_ms) {
  const int timeout = static_cast<int>(timeout_ms);
  client->SetTimeouts(request, timeout, timeout, timeout, timeout);
  client->SetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout_ms,
                    sizeof(timeout_ms));
}

DWORD ChooseAuthScheme(DWORD supported) {
  for (DWORD scheme : kAuthPreference) {
    if (supported & scheme) return scheme;
  }
  return 0;
}

}  // namespace

struct SimpleRequest::TransferState {
  std::wstring scheme;
  std::wstring host;
  int port = 0;
  std::wstring path;
  std::vector<uint8_t> body;
  int status = 0;
  DWORD proxy_auth_scheme = 0;
  bool proxy_applied = false;
  int content_length = 0;
  int bytes_received = 0;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
};

// Ends an attempt on the target file. The request counts as cancelled
// exactly when Cancel came before this point (decided once, under the lock,
// and reported through |cancel_seen|); a cancelled request's file is deleted,
// whatever it held. Otherwise a finished download stays (Dismiss), and a
// failed one is put back as it was: a download that added to earlier content
// is cut back to it, a new file is deleted. Runs while the handle is still
// open (it was opened with delete sharing).
class SimpleRequest::FileCleanup {
 public:
  FileCleanup(SimpleRequest* owner, HANDLE file, uint32_t resume_offset, bool* cancel_seen)
      : owner_(owner), file_(file), resume_offset_(resume_offset), cancel_seen_(cancel_seen) {}
  ~FileCleanup() {
    {
      ScopedLock lock(&owner_->lock_);
      *cancel_seen_ = owner_->cancelled_;
    }
    const std::wstring& name = owner_->target_file_;
    if (name.empty()) return;
    if (!*cancel_seen_) {
      if (dismissed_) return;
      if (resume_offset_ > 0 &&
          SetFilePointer(file_, static_cast<LONG>(resume_offset_), nullptr, FILE_BEGIN) !=
              INVALID_SET_FILE_POINTER &&
          SetEndOfFile(file_)) {
        return;
      }
    }
    DeleteFileW(name.c_str());
  }
  void Dismiss() { dismissed_ = true; }

 private:
  SimpleRequest* owner_;
  HANDLE file_;
  uint32_t resume_offset_;
  bool* cancel_seen_;
  bool dismissed_ = false;
};

SimpleRequest::SimpleRequest()
    : client_(CreateHttpClient()), pause_event_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  user_agent_.assign(kUserAgent);
}

SimpleRequest::~SimpleRequest() {
  Close();
  progress_sink_ = nullptr;
}

void SimpleRequest::CloseHandlesLocked(TransferState* state) {
  if (state == nullptr || !client_) return;
  if (state->request != nullptr) client_->Close(state->request);
  state->request = nullptr;
  if (state->connection != nullptr) client_->Close(state->connection);
  state->connection = nullptr;
}

bool SimpleRequest::AdoptHandle(HINTERNET* slot, HINTERNET handle) {
  ScopedLock lock(&lock_);
  *slot = handle;
  return !CancelledLocked();
}

DWORD SimpleRequest::TimeLeft() const {
  if (deadline_ms_ == INFINITE) return INFINITE;
  const DWORD elapsed = GetTickCount() - deadline_start_;  // wraps correctly
  return elapsed < deadline_ms_ ? deadline_ms_ - elapsed : 0;
}

bool SimpleRequest::CancelledLocked() {
  if (TimeLeft() == 0) cancelled_ = true;
  return cancelled_;
}

// One owner per handle. The request's handles are the sending thread's: it
// opens them, makes every call on them and closes them. The one exception
// is Cancel while the owner is inside a call that may block, since closing
// the handle is what ends such a call on Windows: the owner then finds the
// mark in EndCall and leaves the handles alone for good. Between calls,
// Cancel only marks the request. This matters because WinHTTP hands a
// closed handle's value to the next handle opened, maybe by the other
// report's request: a closed value used again would act on that request
// (headers, credentials, a send while its owner is inside it). The owner
// takes its copy of the handle under the lock, in BeginCall; WinHTTP takes
// its own reference on entering the call, so only a close in the few
// instructions between the two could still meet a value given out again.
//
// The time-outs are the owner's too, set before each call: the smaller of
// the step time-out and the time left before the deadline, so that a call
// waiting for a server that says nothing ends by itself at the deadline,
// on Windows and under Wine alike (and so the request stays bounded without
// the watchdog). Under Wine 8 neither a closed handle nor a time-out ends a
// read of the answer's head that a server trickles a byte at a time (the
// time-out counts each read on its own; Windows counts the whole head):
// such a request stays until the stub's bounded join gives up on it.
bool SimpleRequest::BeginCall(TransferState* state, HINTERNET* request) {
  ScopedLock lock(&lock_);
  if (CancelledLocked()) return false;
  *request = state->request;
  if (*request != nullptr) {
    DWORD timeout = TimeLeft();
    if (timeout > step_timeout_ms_) timeout = step_timeout_ms_;
    SetStepTimeouts(client_.get(), *request, timeout);
  }
  in_call_ = true;
  return true;
}

bool SimpleRequest::EndCall() {
  ScopedLock lock(&lock_);
  in_call_ = false;
  return !CancelledLocked();
}

HRESULT SimpleRequest::Close() {
  ScopedLock lock(&lock_);
  CloseHandlesLocked(state_.get());
  state_.reset();
  return S_OK;
}

HRESULT SimpleRequest::Send() {
  if (session_ == nullptr) return E_NET_NOT_INITIALIZED;
  for (;;) {
    {
      ScopedLock lock(&lock_);
      CloseHandlesLocked(state_.get());
      state_.reset(new TransferState());
    }
    WaitForSingleObject(pause_event_.Get(), INFINITE);
    if (InterlockedCompareExchange(&interrupt_, 0, 1) == 1) return S_FALSE;
    bool cancel_seen = false;
    const HRESULT hr = Transfer(&cancel_seen);
    if (hr == kWinHttpCancelled || cancel_seen) {
      // Cancel left the handles to their owner unless it found the owner
      // inside a call (it closed them then): they end here.
      ScopedLock lock(&lock_);
      CloseHandlesLocked(state_.get());
      return E_NET_CANCELLED;
    }
    if (hr != S_FALSE) return hr;
  }
}

HRESULT SimpleRequest::Transfer(bool* cancel_seen) {
  TransferState* state = state_.get();
  ScopedHandle file;
  uint32_t resume_offset = 0;
  if (!target_file_.empty()) {
    file.Reset(CreateFileW(target_file_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Failures before the cleanup is armed leave the file untouched.
    *cancel_seen = cancelled_;
    if (!file) return HResultFromLastError();
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      const DWORD end = SetFilePointer(file.Get(), 0, nullptr, FILE_END);
      if (end == INVALID_SET_FILE_POINTER) return HResultFromLastError();  // closes the file
      // The offset travels as a signed decimal in the Range line.
      if (end > 0x7FFFFFFFu) return E_FILE_TOO_LARGE;
      resume_offset = end;
    }
  }
  // Declared after the file: runs before the file is closed.
  FileCleanup cleanup(this, file.Get(), resume_offset, cancel_seen);

  {
    ScopedLock lock(&lock_);
    if (CancelledLocked()) return E_NET_CANCELLED;  // opens nothing
  }
  if (!client_) return E_UNEXPECTED;
  HRESULT hr = client_->Initialize();
  if (FAILED(hr)) return hr;
  // Escapes stay as they are: the report query is escaped on purpose, and
  // decoding it here would let a stored text rewrite the query.
  hr = client_->CrackUrl(url_.c_str(), 0, &state->scheme, &state->host, &state->port,
                         &state->path, nullptr);
  if (FAILED(hr)) return hr;

  HINTERNET handle = nullptr;
  hr = client_->Connect(session_, state->host.c_str(), static_cast<INTERNET_PORT>(state->port),
                        &handle);
  if (!AdoptHandle(&state->connection, handle)) return E_NET_CANCELLED;
  if (FAILED(hr)) return hr;

  DWORD flags = WINHTTP_FLAG_REFRESH;
  if (state->scheme == L"https") flags |= WINHTTP_FLAG_SECURE;
  hr = client_->OpenRequest(state->connection, body_ != nullptr ? L"POST" : L"GET",
                            state->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, flags, &handle);
  if (!AdoptHandle(&state->request, handle)) return E_NET_CANCELLED;
  if (FAILED(hr)) return hr;
  // From here until the exchange the calls cannot block, so the handle is
  // this thread's alone (Cancel only marks the request meanwhile).
  HINTERNET request = state->request;

  if (body_ != nullptr) {
    const DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    client_->SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
  }

  std::wstring headers = extra_headers_;
  if (resume_offset > 0) AppendFormat(&headers, L"Range: bytes=%d-\r\n", resume_offset);
  AppendFormat(&headers, L"User-Agent: %s\r\n", user_agent_.c_str());
  hr = client_->AddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  if (FAILED(hr)) return hr;

  hr = ApplyProxy(state);
  if (FAILED(hr)) return hr;

  client_->SetStatusCallback(request, HttpClient::StatusCallback,
                             WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS);

  hr = ExchangeLoop(state);
  if (FAILED(hr)) return hr;
  if (state->status == HTTP_STATUS_NO_CONTENT || state->status == HTTP_STATUS_NOT_MODIFIED) {
    return S_OK;  // the cleanup puts a target file back as it was
  }

  DWORD content_length = 0;
  client_->QueryHeadersNumber(state->request, WINHTTP_QUERY_CONTENT_LENGTH, &content_length);
  state->content_length = static_cast<int>(content_length);
  if (resume_offset > 0 && state->status != HTTP_STATUS_PARTIAL_CONTENT) {
    return E_NET_RANGE_NOT_SUPPORTED;
  }

  bool paused = false;
  hr = BodyLoop(state, file.Get(), resume_offset, &paused);
  if (FAILED(hr)) return hr;
  cleanup.Dismiss();
  return paused ? S_FALSE : S_OK;
}

HRESULT SimpleRequest::ApplyProxy(TransferState* state) {
  // The lists the record points to: the configuration's own for a named
  // proxy, the lookup's for an automatic one.
  const std::wstring* proxy = &proxy_config_.proxy;
  const std::wstring* bypass = &proxy_config_.bypass;
  ProxyInfo found;
  switch (GetProxyKind(proxy_config_)) {
    case ProxyKind::Auto: {
      AutoProxyOptions options;
      options.flags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      if (!proxy_config_.script_url.empty()) {
        options.flags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.auto_config_url = proxy_config_.script_url;
      }
      options.auto_detect_flags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      // auto_logon_if_challenged stays false: the script server is whoever
      // DHCP or DNS names on the network the machine happens to be on, and
      // nobody checked it; it gets no Windows credentials.
      // The lookup works on the session, not on the request's handles, but
      // it may block: a cancel meanwhile closes them, as in any other call.
      HINTERNET unused;
      if (!BeginCall(state, &unused)) return E_NET_CANCELLED;
      const HRESULT lookup = client_->GetProxyForUrl(session_, url_.c_str(), options, &found);
      if (!EndCall()) return E_NET_CANCELLED;
      // A failed lookup means a direct attempt.
      if (FAILED(lookup) || found.access_type != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return S_OK;
      proxy = &found.proxy;
      bypass = &found.bypass;
      break;
    }
    case ProxyKind::Named:
      break;
    case ProxyKind::Direct:
      return S_OK;
  }
  // WinHTTP only reads the texts, although its record does not say const.
  WINHTTP_PROXY_INFO record = {};
  record.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  record.lpszProxy = const_cast<wchar_t*>(proxy->c_str());
  record.lpszProxyBypass = const_cast<wchar_t*>(bypass->c_str());
  const HRESULT hr =
      client_->SetOption(state->request, WINHTTP_OPTION_PROXY, &record, sizeof(record));
  if (SUCCEEDED(hr)) state->proxy_applied = true;
  return hr;
}

HRESULT SimpleRequest::ExchangeLoop(TransferState* state) {
  int previous_status = 0;
  int resends = 0;
  HINTERNET request;
  for (;;) {
    // Each pass starts with the handle its own, checked in EndCall.
    if (state->proxy_auth_scheme != 0) {
      client_->SetCredentials(state->request, WINHTTP_AUTH_TARGET_PROXY,
                              state->proxy_auth_scheme, L"", L"");
    }
    if (!BeginCall(state, &request)) return E_NET_CANCELLED;
    HRESULT hr = client_->SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                      const_cast<void*>(body_), body_length_, body_length_);
    if (!EndCall()) return E_NET_CANCELLED;
    if (FAILED(hr)) return hr;
    if (!BeginCall(state, &request)) return E_NET_CANCELLED;
    hr = client_->ReceiveResponse(request);
    if (!EndCall()) return E_NET_CANCELLED;
    if (hr == kWinHttpResend && ++resends <= kMaxResends) continue;
    if (FAILED(hr)) return hr;
    DWORD status = 0;
    hr = client_->QueryHeadersNumber(request, WINHTTP_QUERY_STATUS_CODE, &status);
    if (FAILED(hr)) return hr;
    state->status = static_cast<int>(status);
    if (status < 100 || status > 505) return E_FAIL;
    bool finished = true;
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && previous_status != HTTP_STATUS_PROXY_AUTH_REQ) {
      DWORD supported = 0, first = 0, target = 0;
      hr = client_->QueryAuthSchemes(request, &supported, &first, &target);
      if (FAILED(hr)) return hr;
      state->proxy_auth_scheme = ChooseAuthScheme(supported);
      finished = false;
    }
    previous_status = static_cast<int>(status);
    if (finished) return S_OK;
  }
}

HRESULT SimpleRequest::BodyLoop(TransferState* state, HANDLE file, uint32_t resume_offset,
                                bool* paused) {
  const bool successful_content =
      state->status == HTTP_STATUS_OK || state->status == HTTP_STATUS_PARTIAL_CONTENT;
  // Each read asks for the announced count plus one byte. The buffer is
  // kept across reads and only grows: a read never allocates or clears
  // memory unless its count is the largest so far.
  std::vector<uint8_t> buffer;
  HINTERNET request;
  for (;;) {
    DWORD available = 0;
    if (!BeginCall(state, &request)) return E_NET_CANCELLED;
    client_->QueryDataAvailable(request, &available);
    if (!EndCall()) return E_NET_CANCELLED;
    if (available > kMaxReadSize) available = kMaxReadSize;
    const DWORD to_read = available + 1;
    if (buffer.size() < to_read) buffer.resize(to_read);
    DWORD read = 0;
    if (!BeginCall(state, &request)) return E_NET_CANCELLED;
    HRESULT hr = client_->ReadData(request, buffer.data(), to_read, &read);
    if (!EndCall()) return E_NET_CANCELLED;
    if (FAILED(hr)) return hr;
    state->bytes_received += static_cast<int>(read);
    if (progress_sink_ != nullptr && state->content_length != 0 && successful_content) {
      progress_sink_->OnProgress(state->bytes_received + static_cast<int>(resume_offset),
                                 state->content_length + static_cast<int>(resume_offset), 1,
                                 nullptr);
    }
    if (read > 0) {
      if (file != nullptr) {
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), read, &written, nullptr)) {
          return HResultFromLastError();
        }
      } else {
        if (read > max_body_size_ || state->body.size() > max_body_size_ - read) {
          return E_FILE_TOO_LARGE;
        }
        // Grown and copied into rather than a range insert, which would add
        // about 300 bytes of code of its own.
        const size_t used = state->body.size();
        state->body.resize(used + read);
        memcpy(state->body.data() + used, buffer.data(), read);
      }
    }
    // Without a pause event (it could not be made) nothing can pause.
    if (pause_event_ && !IsHandleSignaled(pause_event_.Get())) {
      *paused = true;
      return S_OK;
    }
    if (read == 0) {
      // The connection ended before the announced length: a cut-off body
      // must not pass for a whole one (WinHTTP reports the early end as the
      // end of the data).
      if (state->content_length > 0 && state->bytes_received < state->content_length) {
        return kConnectionError;
      }
      return S_OK;
    }
  }
}

HRESULT SimpleRequest::Pause() {
  return ResetEvent(pause_event_.Get()) ? S_OK : HResultFromLastError();
}

HRESULT SimpleRequest::Resume() {
  return SetEvent(pause_event_.Get()) ? S_OK : HResultFromLastError();
}

HRESULT SimpleRequest::Interrupt() {
  const HRESULT hr = Pause();
  if (FAILED(hr)) return hr;
  {
    ScopedLock lock(&lock_);
    InterlockedExchange(&interrupt_, 1);
  }
  Resume();
  return S_OK;
}

HRESULT SimpleRequest::Cancel() {
  {
    ScopedLock lock(&lock_);
    cancelled_ = true;
    // Closing ends the owner's blocked call on Windows. At any other moment
    // the owner may be about to use the handles, so they stay its own: it
    // finds the mark before its next call (BeginCall) and closes them.
    if (in_call_) CloseHandlesLocked(state_.get());
  }
  // A paused Send goes on, to find the mark.
  if (pause_event_ && !SetEvent(pause_event_.Get())) return HResultFromLastError();
  return S_OK;
}

std::vector<uint8_t> SimpleRequest::GetResponseBody() {
  if (!state_) return std::vector<uint8_t>();
  return state_->body;
}

int SimpleRequest::GetStatusCode() { return state_ ? state_->status : 0; }

HRESULT SimpleRequest::QueryHeader(DWORD level, const wchar_t* name, std::wstring* value) {
  if (!client_ || !state_ || state_->request == nullptr) return E_UNEXPECTED;
  return client_->QueryHeadersString(state_->request, level, name, value);
}

std::wstring SimpleRequest::GetResponseHeaders() {
  std::wstring headers;
  if (FAILED(QueryHeader(WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, &headers))) {
    headers.clear();
  }
  return headers;
}

std::wstring SimpleRequest::GetName() {
  std::wstring name;
  name.append(L"WinHTTP");
  return name;
}
void SimpleRequest::SetSession(HINTERNET session) { session_ = session; }
void SimpleRequest::SetUrl(const std::wstring& url) { url_ = url; }
void SimpleRequest::SetBody(const void* body, DWORD length) {
  body_ = body;
  body_length_ = length;
}
void SimpleRequest::SetProxyConfig(const ProxyConfig& config) { proxy_config_ = config; }
void SimpleRequest::SetTargetFile(const std::wstring& path) { target_file_ = path; }
void SimpleRequest::SetReservedFlag(bool flag) { reserved_flag_ = flag; }
void SimpleRequest::SetProgressSink(ProgressSink* sink) { progress_sink_ = sink; }
void SimpleRequest::SetExtraHeaders(const std::wstring& headers) { extra_headers_ = headers; }
std::wstring SimpleRequest::GetUserAgent() { return user_agent_; }
void SimpleRequest::SetUserAgent(const std::wstring& user_agent) { user_agent_ = user_agent; }

}  // namespace tovali
