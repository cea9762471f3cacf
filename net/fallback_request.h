// One logical HTTP request tried across proxy configurations until one
// attempt gets through.
#ifndef OSTREL_NET_FALLBACK_REQUEST_H_
#define OSTREL_NET_FALLBACK_REQUEST_H_

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/scoped_handle.h"
#include "net/http_request.h"
#include "net/network_config.h"
#include "net/owned_list.h"

namespace tovali {

class FallbackRequest {
 public:
  // Neither |session| nor |token| is owned; |token| (may be null) is
  // impersonated during Get.
  FallbackRequest(HINTERNET session, HANDLE token);
  ~FallbackRequest();
  FallbackRequest(const FallbackRequest&) = delete;
  FallbackRequest& operator=(const FallbackRequest&) = delete;

  // Appends a request implementation; owned from now on.
  void AddRequest(HttpRequestInterface* request);

  // Performs a GET of |url| under each configuration of BuildConfigList in
  // turn (and each request within it) until one succeeds, a 404 arrives or
  // all have failed. Results: S_OK for status 200, 204, 206 and 304;
  // E_NET_HTTP_STATUS_BASE + status for other statuses from 100 to 505;
  // E_NET_BAD_STATUS for a status outside that range; E_NET_OFFLINE for a
  // failed attempt while no network interface is connected;
  // E_NET_CANCELLED; otherwise the request's failure. When every
  // configuration fails, the first one's outcome is reported. The body goes
  // to *response (may be null).
  HRESULT Get(const std::wstring& url, std::vector<uint8_t>* response);

  int status() const { return status_; }
  const std::wstring& response_headers() const { return response_headers_; }
  // CR LF separated record of the attempts.
  const std::wstring& trace() const { return trace_; }
  // When signalled, the request stops between attempts.
  HANDLE cancel_event() const { return cancel_event_.Get(); }

  // The manager whose configurations are tried; the process-wide one unless
  // replaced (tests use their own).
  void SetConnectionManager(ConnectionManager* manager) { manager_ = manager; }

 private:
  HRESULT TryConfigurations(int* status, std::wstring* headers, std::vector<uint8_t>* body);
  HRESULT TryRequests(int* status, std::wstring* headers, std::vector<uint8_t>* body);
  HRESULT Attempt(int* status, std::wstring* headers, std::vector<uint8_t>* body);
  // The status, headers and body |request| holds after its latest send.
  static void ReadOutcome(HttpRequestInterface* request, int* status, std::wstring* headers,
                          std::vector<uint8_t>* body);

  // Further passes after the first, and the delay before the second; fixed
  // in this program (one pass).
  static constexpr int kRetryCount = 0;
  static constexpr DWORD kInitialRetryDelayMs = 5000;
  // What every attempt passes on besides the URL, fixed in this program:
  // no body (every request is a GET), no target file and no extra headers
  // (both empty), the reserved flag cleared and no progress sink.
  static constexpr bool kReservedFlag = false;

  OwnedList<HttpRequestInterface> requests_;
  std::vector<ProxyConfig> configurations_;
  std::wstring url_;
  int status_ = 0;
  std::wstring response_headers_;
  HINTERNET session_;
  HANDLE token_;
  HttpRequestInterface* current_request_ = nullptr;
  const ProxyConfig* current_config_ = nullptr;
  ScopedHandle cancel_event_;
  std::wstring trace_;
  ConnectionManager* manager_;
};

// Fills the empty |owner| with a new request on |session| and |token|.
// False (and |owner| still empty) when it cannot be made.
bool CreateFallbackRequest(std::unique_ptr<FallbackRequest>* owner, HINTERNET session,
                           HANDLE token);

// Destroys the request, the request implementations it holds included.
void DestroyFallbackRequest(std::unique_ptr<FallbackRequest>* owner);

// True unless the interface table proves that no interface other than
// loopback is connected.
bool IsMachineOnline();

}  // namespace tovali

#endif  // OSTREL_NET_FALLBACK_REQUEST_H_
