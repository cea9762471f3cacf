// One HTTP request that can be sent, paused, resumed, interrupted and
// cancelled, and whose response can be read afterwards.
#ifndef OSTREL_NET_HTTP_REQUEST_H_
#define OSTREL_NET_HTTP_REQUEST_H_

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/network_config.h"

namespace tovali {

// Receives the progress of a body transfer. Nothing in the product sets one.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // |received| and |total| in bytes, both counted from the start of the file
  // for a resumed download; |state| is 1 while the body arrives.
  virtual void OnProgress(int received, int total, int state, const wchar_t* text) = 0;
};

class HttpRequestInterface {
 public:
  virtual ~HttpRequestInterface() = default;

  // Closes the handles of the latest attempt and frees its state.
  virtual HRESULT Close() = 0;
  // Performs the request. S_OK when a final response (status 100 to 505)
  // arrived and its body was consumed; S_FALSE when interrupted; otherwise
  // the failure. An HTTP error status is not a failure of Send.
  virtual HRESULT Send() = 0;
  // May be called from another thread while Send runs.
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT Interrupt() = 0;
  virtual HRESULT Cancel() = 0;
  // Meant to be read after Send returned.
  virtual std::vector<uint8_t> GetResponseBody() = 0;
  virtual int GetStatusCode() = 0;
  virtual HRESULT QueryHeader(DWORD level, const wchar_t* name, std::wstring* value) = 0;
  virtual std::wstring GetResponseHeaders() = 0;
  virtual std::wstring GetName() = 0;
  // The session is not owned.
  virtual void SetSession(HINTERNET session) = 0;
  virtual void SetUrl(const std::wstring& url) = 0;
  // Not copied: the caller keeps |body| alive until Send returns. Null: GET.
  virtual void SetBody(const void* body, DWORD length) = 0;
  virtual void SetProxyConfig(const ProxyConfig& config) = 0;
  // Empty: the body stays in memory.
  virtual void SetTargetFile(const std::wstring& path) = 0;
  virtual void SetReservedFlag(bool flag) = 0;
  // Not owned.
  virtual void SetProgressSink(ProgressSink* sink) = 0;
  // Header lines, each ending in CR LF.
  virtual void SetExtraHeaders(const std::wstring& headers) = 0;
  virtual std::wstring GetUserAgent() = 0;
  virtual void SetUserAgent(const std::wstring& user_agent) = 0;
};

}  // namespace tovali

#endif  // OSTREL_NET_HTTP_REQUEST_H_
