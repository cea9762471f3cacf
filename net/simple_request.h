// A synchronous GET or POST over one WinHTTP session: optional proxy, proxy
// authentication, download into a file with resumption by byte range, and
// progress notification.
#ifndef OSTREL_NET_SIMPLE_REQUEST_H_
#define OSTREL_NET_SIMPLE_REQUEST_H_

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/locks.h"
#include "common/product_version.h"
#include "common/scoped_handle.h"
#include "net/http_client.h"
#include "net/http_request.h"
#include "net/network_config.h"
#include "net/time_limits.h"

namespace tovali {

// The user agent of every request: "Ostrel Updater/<version>;winhttp", the
// version from the one definition in VERSION (common/product_version.h).
constexpr wchar_t kUserAgent[] = L"Ostrel Updater/" OSTREL_VERSION_TEXT L";winhttp";

// A body kept in memory is cut off here: a longer one fails the attempt with
// E_FILE_TOO_LARGE. The report service answers with a few bytes; a
// server that never ends its body must not exhaust memory.
constexpr uint32_t kMaxInMemoryBodySize = 1024 * 1024;

class SimpleRequest : public HttpRequestInterface {
 public:
  // Takes a new client from CreateHttpClient (none when the factory gives
  // none; Send then fails with E_UNEXPECTED).
  SimpleRequest();
  ~SimpleRequest() override;
  SimpleRequest(const SimpleRequest&) = delete;
  SimpleRequest& operator=(const SimpleRequest&) = delete;

  HRESULT Close() override;
  // Results: S_OK; S_FALSE (interrupted); E_NET_NOT_INITIALIZED (no
  // session); E_NET_CANCELLED (cancelled, or past the deadline);
  // E_NET_RANGE_NOT_SUPPORTED (a resumed download
  // answered other than 206); E_FAIL (status below 100 or above 505);
  // E_FILE_TOO_LARGE (in-memory body over its limit); or the failing
  // step's result. A target file is left as it was before the attempt when
  // the attempt fails, and deleted when it was new or the request cancelled.
  HRESULT Send() override;
  HRESULT Pause() override;
  HRESULT Resume() override;
  HRESULT Interrupt() override;
  // Marks the request cancelled, for good; any thread. The sending thread
  // stops at its next WinHTTP call; a call it is blocked in is ended where
  // closing the handles ends it (Windows), the only moment Cancel closes
  // them. See simple_request.cc.
  HRESULT Cancel() override;
  std::vector<uint8_t> GetResponseBody() override;
  int GetStatusCode() override;
  HRESULT QueryHeader(DWORD level, const wchar_t* name, std::wstring* value) override;
  std::wstring GetResponseHeaders() override;
  std::wstring GetName() override;
  void SetSession(HINTERNET session) override;
  void SetUrl(const std::wstring& url) override;
  void SetBody(const void* body, DWORD length) override;
  void SetProxyConfig(const ProxyConfig& config) override;
  void SetTargetFile(const std::wstring& path) override;
  void SetReservedFlag(bool flag) override;
  void SetProgressSink(ProgressSink* sink) override;
  void SetExtraHeaders(const std::wstring& headers) override;
  std::wstring GetUserAgent() override;
  void SetUserAgent(const std::wstring& user_agent) override;

  // Replaces kMaxInMemoryBodySize for this request (bytes).
  void SetMaxBodySize(uint32_t max_bytes) { max_body_size_ = max_bytes; }
  // Replaces kRequestStepTimeoutMs for this request: the time-out of each
  // step (resolution, connection, sending, each read), in milliseconds.
  void SetStepTimeout(DWORD timeout_ms) { step_timeout_ms_ = timeout_ms; }
  // Ends this request |budget_ms| after the tick count |start_tick|
  // (GetTickCount), every later Send included: each blocking WinHTTP call is
  // given the smaller of the step time-out and the time left, and a request
  // found past its deadline ends as cancelled (E_NET_CANCELLED), as if
  // Cancel had been called. INFINITE (the default): no deadline. Set before
  // Send, on the thread that sends.
  void SetDeadline(DWORD start_tick, DWORD budget_ms) {
    deadline_start_ = start_tick;
    deadline_ms_ = budget_ms;
  }

  struct TransferState;

 private:
  class FileCleanup;
  // One attempt. *cancel_seen tells whether it ended as cancelled.
  HRESULT Transfer(bool* cancel_seen);
  HRESULT ExchangeLoop(TransferState* state);
  HRESULT BodyLoop(TransferState* state, HANDLE file, uint32_t resume_offset, bool* paused);
  HRESULT ApplyProxy(TransferState* state);
  // Under the lock: closes the state's handles (request first).
  void CloseHandlesLocked(TransferState* state);
  // Stores a handle just opened into |slot| under the lock (where Cancel
  // can find it); false when the request is cancelled (the handle is stored
  // all the same, and closed with the state).
  bool AdoptHandle(HINTERNET* slot, HINTERNET handle);
  // Under the lock: whether the request is cancelled, marking it so when
  // its deadline has passed.
  bool CancelledLocked();
  // Around each WinHTTP call that may block (sending, receiving, each read,
  // the automatic proxy lookup); see simple_request.cc. BeginCall is false,
  // and the call must not be made, when the request is cancelled or past
  // its deadline; otherwise it copies the request handle into *request for
  // this one call, gives the handle the time-outs for it and marks the owner
  // as inside a call, the only time Cancel closes the handles. EndCall
  // clears the mark; false when the request was cancelled meanwhile (its
  // handles may be closed: none may be touched again).
  bool BeginCall(TransferState* state, HINTERNET* request);
  bool EndCall();
  // The time left before the deadline: INFINITE without one, 0 past it.
  DWORD TimeLeft() const;

  // The members used most come first: in the 32-bit build a member within
  // 128 bytes of the object's start is reached with a one-byte offset.
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<TransferState> state_;
  HINTERNET session_ = nullptr;
  const void* body_ = nullptr;
  DWORD body_length_ = 0;
  ProgressSink* progress_sink_ = nullptr;
  uint32_t max_body_size_ = kMaxInMemoryBodySize;
  DWORD step_timeout_ms_ = kRequestStepTimeoutMs;
  volatile bool cancelled_ = false;  // written under the lock; never cleared
  bool reserved_flag_ = false;
  bool in_call_ = false;  // under the lock: the owner is inside a blocking call
  DWORD deadline_start_ = 0;
  DWORD deadline_ms_ = INFINITE;
  volatile LONG interrupt_ = 0;
  ScopedHandle pause_event_;
  LLock lock_;
  std::wstring url_;
  std::wstring target_file_;
  ProxyConfig proxy_config_;
  std::wstring extra_headers_;
  std::wstring user_agent_;
};

}  // namespace tovali

#endif  // OSTREL_NET_SIMPLE_REQUEST_H_
