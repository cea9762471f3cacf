#include "net/fallback_request.h"

#include <iphlpapi.h>

#include <cstddef>
#include <utility>

#include "common/export_lookup.h"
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

}  // namespace

FallbackRequest::FallbackRequest(HINTERNET session, HANDLE token)
    : session_(session),
      token_(token),
      cancel_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      manager_(GetConnectionManager()) {}

FallbackRequest::~FallbackRequest() = default;

void FallbackRequest::AddRequest(HttpRequestInterface* request) {
  requests_.Append(std::unique_ptr<HttpRequestInterface>(request));
}

HRESULT FallbackRequest::Get(const std::wstring& url, std::vector<uint8_t>* response) {
  url_ = url;
  const DWORD impersonation = ImpersonateUser(token_);
  if (response != nullptr) response->clear();
  response_headers_.clear();
  status_ = 0;
  current_request_ = nullptr;
  current_config_ = nullptr;
  AppendFormat(&trace_, L"Url=%s\r\n", url_.c_str());

  HRESULT hr = S_OK;
  DWORD delay = kInitialRetryDelayMs;
  // The outcome is worked out in place: status and headers in the object,
  // the body in the caller's array (or in a scratch one).
  std::vector<uint8_t> scratch;
  std::vector<uint8_t>* body = response != nullptr ? response : &scratch;
  for (int pass = 0; pass < kRetryCount + 1; ++pass) {
    if (IsHandleSignaled(cancel_event_.Get())) {
      // The outputs go back to what they were set to above.
      if (pass > 0) {
        status_ = 0;
        response_headers_.clear();
        body->clear();
      }
      hr = E_NET_CANCELLED;
      break;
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
    hr = TryConfigurations(&status_, &response_headers_, body);
    if (SUCCEEDED(hr) || hr == E_NET_CANCELLED || status_ / 100 == 4) break;
  }
  RevertImpersonation(impersonation);
  return hr;
}

// The first configuration's outcome stays in the outputs unless a later
// configuration ends the search; later ones work on copies.
HRESULT FallbackRequest::TryConfigurations(int* status, std::wstring* headers,
                                           std::vector<uint8_t>* body) {
  if (configurations_.empty()) return S_OK;
  current_config_ = &configurations_[0];
  const HRESULT first = TryRequests(status, headers, body);
  if (SUCCEEDED(first)) return first;
  // The first outcome keeps its body; a cancelled search reports none.
  if (first == E_NET_CANCELLED) body->clear();
  if (first == E_NET_CANCELLED || *status == kStatusNotFound) return first;
  int later_status = *status;
  std::wstring later_headers = *headers;
  std::vector<uint8_t> later_body;
  for (size_t i = 1; i < configurations_.size(); ++i) {
    current_config_ = &configurations_[i];
    const HRESULT hr = TryRequests(&later_status, &later_headers, &later_body);
    if (StopsConfigurations(hr)) {
      *status = later_status;
      *headers = std::move(later_headers);
      body->swap(later_body);
      return hr;
    }
    if (later_status == kStatusNotFound) break;
  }
  return first;
}

HRESULT FallbackRequest::TryRequests(int* status, std::wstring* headers,
                                     std::vector<uint8_t>* body) {
  AppendFormat(&trace_, L"Trying config: %s.\r\n", ProxyConfigToString(*current_config_).c_str());
  if (requests_.empty()) return S_OK;
  HRESULT first = S_OK;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < requests_.size(); ++i) {
    HttpRequestInterface* request = requests_[i];
    current_request_ = request;
    AppendFormat(&trace_, L"trying %s.\r\n", request->GetName().c_str());
    hr = Attempt(status, headers, body);
    AppendFormat(&trace_, L"Send request returned 0x%08x. Http status code %d.\r\n",
                 static_cast<unsigned>(hr), *status);
    if (StopsConfigurations(hr)) return hr;
    if (i == 0) first = hr;
    if (*status == kStatusNotFound) break;
  }
  // A later request failed as well: the first one's outcome is reported,
  // read again from it (it was not sent since).
  if (current_request_ != requests_[0]) ReadOutcome(requests_[0], status, headers, body);
  return first;
}

HRESULT FallbackRequest::Attempt(int* status, std::wstring* headers, std::vector<uint8_t>* body) {
  HttpRequestInterface* request = current_request_;
  const std::wstring none;  // the target file and the extra headers
  request->SetSession(session_);
  request->SetBody(nullptr, 0);
  request->SetUrl(url_);
  request->SetTargetFile(none);
  request->SetReservedFlag(kReservedFlag);
  request->SetProgressSink(nullptr);
  request->SetExtraHeaders(none);
  request->SetProxyConfig(*current_config_);
  if (IsHandleSignaled(cancel_event_.Get())) return E_NET_CANCELLED;
  const HRESULT hr = request->Send();
  if (hr == E_NET_CANCELLED) return hr;
  ReadOutcome(request, status, headers, body);
  if (FAILED(hr)) return IsMachineOnline() ? hr : E_NET_OFFLINE;
  return JudgeStatus(*status);
}

void FallbackRequest::ReadOutcome(HttpRequestInterface* request, int* status,
                                  std::wstring* headers, std::vector<uint8_t>* body) {
  *status = request->GetStatusCode();
  *headers = request->GetResponseHeaders();
  request->GetResponseBody().swap(*body);
}

bool CreateFallbackRequest(std::unique_ptr<FallbackRequest>* owner, HINTERNET session,
                           HANDLE token) {
  owner->reset(new FallbackRequest(session, token));
  return true;
}

void DestroyFallbackRequest(std::unique_ptr<FallbackRequest>* owner) { owner->reset(); }

bool IsMachineOnline() {
  // Looked up, not imported: see export_lookup.h.
  const auto get_if_table =
      LookUpSystemExportAs<decltype(&GetIfTable)>(kIphlpapiLibrary, "GetIfTable");
  if (get_if_table == nullptr) return true;
  ULONG size = 0;
  if (get_if_table(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return true;
  // The platform sizes the table; a few hundred interfaces at most.
  if (size < sizeof(MIB_IFTABLE) || size > (1u << 24)) return true;
  std::vector<uint8_t> buffer(size);
  MIB_IFTABLE* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  if (get_if_table(table, &size, FALSE) != NO_ERROR) return true;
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
