#include "net/simple_request.h"

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/string_util.h"

namespace tovali {

// Not built yet: every send fails with E_NOTIMPL.
struct SimpleRequest::TransferState {
  int status = 0;
  std::vector<uint8_t> body;
};

SimpleRequest::SimpleRequest()
    : pause_event_(CreateEventW(nullptr, TRUE, TRUE, nullptr)), client_(CreateHttpClient()) {
  std::wstring product;
  Format(&product, L"Ostrel Updater/%s", kProductVersion);
  Format(&user_agent_, L"%s;winhttp", product.c_str());
}

SimpleRequest::~SimpleRequest() { Close(); }

HRESULT SimpleRequest::Close() {
  ScopedLock lock(&lock_);
  state_.reset();
  return S_OK;
}

HRESULT SimpleRequest::Send() {
  if (session_ == nullptr) return E_NET_NOT_INITIALIZED;
  return E_NOTIMPL;
}

HRESULT SimpleRequest::Pause() { return ResetEvent(pause_event_.Get()) ? S_OK : HResultFromLastError(); }
HRESULT SimpleRequest::Resume() { return SetEvent(pause_event_.Get()) ? S_OK : HResultFromLastError(); }
HRESULT SimpleRequest::Interrupt() { return E_NOTIMPL; }
HRESULT SimpleRequest::Cancel() { return E_NOTIMPL; }
std::vector<uint8_t> SimpleRequest::GetResponseBody() {
  return state_ ? state_->body : std::vector<uint8_t>();
}
int SimpleRequest::GetStatusCode() { return state_ ? state_->status : 0; }
HRESULT SimpleRequest::QueryHeader(DWORD level, const wchar_t* name, std::wstring* value) {
  return E_UNEXPECTED;
}
std::wstring SimpleRequest::GetResponseHeaders() { return std::wstring(); }
std::wstring SimpleRequest::GetName() { return L"WinHTTP"; }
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
