#include "net/fallback_request.h"

#include <iphlpapi.h>

#include <cstddef>

#include "common/locks.h"
#include "common/result_codes.h"
#include "common/string_util.h"
#include "common/user_info.h"

namespace tovali {

namespace {

// Retry delays double from the initial one; past this they would overflow.
constexpr DWORD kMaxRetryDelayMs = 0x3FFFFFFF;
constexpr HRESULT kArithmeticOverflow = static_cast<HRESULT>(0x80070216);

constexpr int kStatusNotFound = 404;

bool StopsConfigurations(HRESULT hr) { return SUCCEEDED(hr) || hr == E_NET_CANCELLED; }

// The result for a request that did not fail, judged by its status.
HRESULT JudgeStatus(int status) {
  switch (status) {
    case 200:
    case 204:
    case 206:
    case 304:
      return S_OK;
  }
  if (status >= 100 && status <= 505) return E_NET_HTTP_STATUS(status);
  return E_NET_BAD_STATUS;
}

// One attempt's outcome, remembered when it was the first one.
struct Outcome {
  HRESULT result = S_OK;
  int status = 0;
  std::wstring headers;
  std::vector<uint8_t> body;
};

}  // namespace

FallbackRequest::FallbackRequest(HINTERNET session, HANDLE token)
    : session_(session),
      token_(token),
      cancel_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      manager_(GetConnectionManager()) {}

FallbackRequest::~FallbackRequest() {
  for (HttpRequestInterface* request : requests_) delete request;
}

void FallbackRequest::AddRequest(HttpRequestInterface* request) { requests_.push_back(request); }

void FallbackRequest::AppendTrace(const std::wstring& line) {
  AppendFormat(&trace_, L"%s.\r\n", line.c_str());
}

HRESULT FallbackRequest::Get(const std::wstring& url, std::vector<uint8_t>* response) {
  url_ = url;
  body_ = nullptr;
  body_length_ = 0;
  const DWORD impersonation = ImpersonateUser(token_);
  if (response != nullptr) response->clear();
  response_headers_.clear();
  status_ = 0;
  current_request_ = nullptr;
  current_config_ = nullptr;
  AppendFormat(&trace_, L"Url=%s\r\n", url_.c_str());

  HRESULT hr = S_OK;
  DWORD delay = initial_retry_delay_ms_;
  int status = 0;
  std::wstring headers;
  std::vector<uint8_t> body;
  for (int pass = 0; pass < retry_count_ + 1; ++pass) {
    if (IsHandleSignaled(cancel_event_.Get())) {
      RevertImpersonation(impersonation);
      return E_NET_CANCELLED;
    }
    if (pass > 0) {
      WaitForSingleObject(cancel_event_.Get(), delay);
      if (delay > kMaxRetryDelayMs) {
        hr = kArithmeticOverflow;
        break;
      }
      delay *= 2;
    }
    configurations_ = BuildConfigList(manager_);
    hr = TryConfigurations(&status, &headers, &body);
    if (SUCCEEDED(hr) || hr == E_NET_CANCELLED || status / 100 == 4) break;
  }
  status_ = status;
  response_headers_.swap(headers);
  if (response != nullptr) response->swap(body);
  RevertImpersonation(impersonation);
  return hr;
}

HRESULT FallbackRequest::TryConfigurations(int* status, std::wstring* headers,
                                           std::vector<uint8_t>* body) {
  if (configurations_.empty()) return S_OK;
  Outcome first;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < configurations_.size(); ++i) {
    current_config_ = &configurations_[i];
    hr = TryRequests(status, headers, body);
    if (i == 0) {
      if (SUCCEEDED(hr)) return hr;
      first.result = hr;
      first.status = *status;
      first.headers = *headers;
      first.body.swap(*body);
    }
    if (StopsConfigurations(hr)) return hr;
    if (*status == kStatusNotFound) break;
  }
  *status = first.status;
  headers->swap(first.headers);
  body->swap(first.body);
  return first.result;
}

HRESULT FallbackRequest::TryRequests(int* status, std::wstring* headers,
                                     std::vector<uint8_t>* body) {
  std::wstring line;
  Format(&line, L"Trying config: %s", ProxyConfigToString(*current_config_).c_str());
  AppendTrace(line);
  if (requests_.empty()) return S_OK;
  Outcome first;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < requests_.size(); ++i) {
    current_request_ = requests_[i];
    Format(&line, L"trying %s", current_request_->GetName().c_str());
    AppendTrace(line);
    hr = Attempt(status, headers, body);
    Format(&line, L"Send request returned 0x%08x. Http status code %d",
           static_cast<unsigned>(hr), *status);
    AppendTrace(line);
    if (i == 0) {
      if (SUCCEEDED(hr)) return hr;
      first.result = hr;
      first.status = current_request_->GetStatusCode();
      first.headers = current_request_->GetResponseHeaders();
      first.body = current_request_->GetResponseBody();
    }
    if (StopsConfigurations(hr) || *status == kStatusNotFound) break;
  }
  if (StopsConfigurations(hr)) return hr;
  *status = first.status;
  headers->swap(first.headers);
  body->swap(first.body);
  return first.result;
}

HRESULT FallbackRequest::Attempt(int* status, std::wstring* headers, std::vector<uint8_t>* body) {
  HttpRequestInterface* request = current_request_;
  request->SetSession(session_);
  request->SetBody(body_, body_length_);
  request->SetUrl(url_);
  request->SetTargetFile(target_file_);
  request->SetReservedFlag(reserved_flag_);
  request->SetProgressSink(progress_sink_);
  request->SetExtraHeaders(extra_headers_);
  request->SetProxyConfig(*current_config_);
  if (IsHandleSignaled(cancel_event_.Get())) return E_NET_CANCELLED;
  const HRESULT hr = request->Send();
  if (hr == E_NET_CANCELLED) return hr;
  *status = request->GetStatusCode();
  *headers = request->GetResponseHeaders();
  *body = request->GetResponseBody();
  if (FAILED(hr)) return IsMachineOnline() ? hr : E_NET_OFFLINE;
  return JudgeStatus(*status);
}

bool CreateFallbackRequest(std::unique_ptr<FallbackRequest>* owner, HINTERNET session,
                           HANDLE token) {
  owner->reset(new FallbackRequest(session, token));
  return true;
}

void DestroyFallbackRequest(std::unique_ptr<FallbackRequest>* owner) { owner->reset(); }

bool IsMachineOnline() {
  ULONG size = 0;
  if (GetIfTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return true;
  // The platform sizes the table; a few hundred interfaces at most.
  if (size < sizeof(MIB_IFTABLE) || size > (1u << 24)) return true;
  std::vector<uint8_t> buffer(size);
  MIB_IFTABLE* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  if (GetIfTable(table, &size, FALSE) != NO_ERROR) return true;
  const DWORD room = (size - offsetof(MIB_IFTABLE, table)) / sizeof(MIB_IFROW);
  for (DWORD i = 0; i < table->dwNumEntries && i < room; ++i) {
    const MIB_IFROW& row = table->table[i];
    if (row.dwType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    if (row.dwOperStatus == IF_OPER_STATUS_CONNECTED ||
        row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL) {
      return true;
    }
  }
  return false;
}

}  // namespace tovali
