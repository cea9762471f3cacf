// The interface through which the program talks to the operating system's
// HTTP service, its WinHTTP implementation and the factory that hands out
// clients.
//
// Every operation mirrors the WinHTTP function of the same name, but returns
// an HRESULT: S_OK when the call succeeded, otherwise the thread's last error
// through HResultFromLastError (a last error of 0 gives E_FAIL). Handles are
// opaque and never owned by the client: whoever obtained one closes it with
// Close, in the reverse order of opening.
#ifndef OSTREL_NET_HTTP_CLIENT_H_
#define OSTREL_NET_HTTP_CLIENT_H_

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

#include "common/locks.h"

namespace tovali {

// WinHTTP's proxy information, with texts the receiver owns as strings (the
// client copies the platform's texts and frees them itself).
struct ProxyInfo {
  DWORD access_type = 0;  // 1 no proxy, 3 named proxy (WinHTTP's values)
  std::wstring proxy;     // proxy list
  std::wstring bypass;    // bypass list
};

// The current user's Internet Explorer proxy settings (copied, as above).
struct IEProxySettings {
  bool auto_detect = false;
  std::wstring auto_config_url;
  std::wstring proxy;
  std::wstring bypass;
};

// Options of an automatic proxy lookup (GetProxyForUrl).
struct AutoProxyOptions {
  DWORD flags = 0;              // WINHTTP_AUTOPROXY_*
  DWORD auto_detect_flags = 0;  // WINHTTP_AUTO_DETECT_TYPE_*
  std::wstring auto_config_url; // script URL; empty means none
  bool auto_logon_if_challenged = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Must succeed before any other operation; loads the WinHTTP table once
  // per process. A second call on the same client returns S_OK at once.
  virtual HRESULT Initialize() = 0;
  // |length| -1: up to the terminator.
  virtual HRESULT AddRequestHeaders(HINTERNET request, const wchar_t* headers, DWORD length,
                                    DWORD modifiers) = 0;
  virtual HRESULT CheckPlatform() = 0;
  virtual HRESULT Close(HINTERNET handle) = 0;
  // *connection is written in all cases (null on failure).
  virtual HRESULT Connect(HINTERNET session, const wchar_t* server, INTERNET_PORT port,
                          HINTERNET* connection) = 0;
  // Splits |url| (WinHttpCrackUrl with |flags|). Each output may be null.
  // Capacities in characters: scheme 32, host 256, path 2048, extra 2048; a
  // longer part fails. Outputs are meaningless after a failure.
  virtual HRESULT CrackUrl(const wchar_t* url, DWORD flags, std::wstring* scheme,
                           std::wstring* host, int* port, std::wstring* path,
                           std::wstring* extra) = 0;
  // Joins the parts (|port| 0: the scheme's default) into *url, at most 2084
  // characters.
  virtual HRESULT CreateUrl(const wchar_t* scheme, const wchar_t* host, int port,
                            const wchar_t* path, const wchar_t* extra, DWORD flags,
                            std::wstring* url) = 0;
  // *url is empty when the platform found none.
  virtual HRESULT DetectAutoProxyConfigUrl(DWORD flags, std::wstring* url) = 0;
  virtual HRESULT GetDefaultProxyConfiguration(ProxyInfo* info) = 0;
  virtual HRESULT GetIEProxyConfiguration(IEProxySettings* settings) = 0;
  // *info is reset first and holds what the platform returned in all cases.
  virtual HRESULT GetProxyForUrl(HINTERNET session, const wchar_t* url,
                                 const AutoProxyOptions& options, ProxyInfo* info) = 0;
  // A synchronous session. *session is written in all cases.
  virtual HRESULT Open(const wchar_t* user_agent, DWORD access_type, const wchar_t* proxy,
                       const wchar_t* bypass, HINTERNET* session) = 0;
  // *request is written in all cases.
  virtual HRESULT OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                              const wchar_t* version, const wchar_t* referrer,
                              const wchar_t** accept_types, DWORD flags, HINTERNET* request) = 0;
  // The three outputs start at 0 and are written in all cases.
  virtual HRESULT QueryAuthSchemes(HINTERNET request, DWORD* supported, DWORD* first,
                                   DWORD* target) = 0;
  // *available starts at 0 and is written in all cases.
  virtual HRESULT QueryDataAvailable(HINTERNET request, DWORD* available) = 0;
  // |length| in bytes, in and out. |name| and |index| may be null.
  virtual HRESULT QueryHeaders(HINTERNET request, DWORD level, const wchar_t* name, void* buffer,
                               DWORD* length, DWORD* index) = 0;
  virtual HRESULT QueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length) = 0;
  // *read is written only on success.
  virtual HRESULT ReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) = 0;
  virtual HRESULT ReceiveResponse(HINTERNET request) = 0;
  // The context WinHTTP passes to the status callback is this client.
  virtual HRESULT SendRequest(HINTERNET request, const wchar_t* headers, DWORD headers_length,
                              const void* optional, DWORD optional_length,
                              DWORD total_length) = 0;
  virtual HRESULT SetCredentials(HINTERNET request, DWORD targets, DWORD scheme,
                                 const wchar_t* user, const wchar_t* password) = 0;
  virtual HRESULT SetDefaultProxyConfiguration(const ProxyInfo& info) = 0;
  virtual HRESULT SetOption(HINTERNET handle, DWORD option, const void* buffer,
                            DWORD length) = 0;
  // Returns the platform's answer unchanged: the previous callback, or
  // WINHTTP_INVALID_STATUS_CALLBACK.
  virtual WINHTTP_STATUS_CALLBACK SetStatusCallback(HINTERNET handle,
                                                    WINHTTP_STATUS_CALLBACK callback,
                                                    DWORD flags) = 0;
  // Time-outs in milliseconds.
  virtual HRESULT SetTimeouts(HINTERNET handle, int resolve, int connect, int send,
                              int receive) = 0;
  // *written starts at 0 and is written in all cases.
  virtual HRESULT WriteData(HINTERNET request, const void* buffer, DWORD to_write,
                            DWORD* written) = 0;

  // A header as text. An absent header returns the first query's failure
  // and leaves *value alone. Refuses (E_FILE_TOO_LARGE) headers
  // longer than kMaxHeadersBytes.
  HRESULT QueryHeadersString(HINTERNET request, DWORD level, const wchar_t* name,
                             std::wstring* value);
  // A header as a number (|level| is combined with the numeric flag).
  HRESULT QueryHeadersNumber(HINTERNET request, DWORD level, DWORD* value);

  // Registered by the request code for all notifications. Composes one
  // diagnostic line (StatusCallbackLine) and discards it.
  static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status,
                                      void* info, DWORD info_length);
};

// The largest header text QueryHeadersString takes, in bytes.
constexpr DWORD kMaxHeadersBytes = 256 * 1024;

// The diagnostic line of the status callback: "[HttpClient::StatusCallback]"
// "[0x%08x]" with the handle, then the state name or the status number, then
// the information text for the states that carry one (when not empty).
// |info| is UTF-16 of |info_length| characters, or null.
std::wstring StatusCallbackLine(HINTERNET handle, DWORD status, const void* info,
                                DWORD info_length);

// The WinHTTP implementation. Carries no lock; not shared between threads.
class WinHttp : public HttpClient {
 public:
  WinHttp() = default;
  bool initialized() const { return initialized_; }

  HRESULT Initialize() override;
  HRESULT AddRequestHeaders(HINTERNET request, const wchar_t* headers, DWORD length,
                            DWORD modifiers) override;
  HRESULT CheckPlatform() override;
  HRESULT Close(HINTERNET handle) override;
  HRESULT Connect(HINTERNET session, const wchar_t* server, INTERNET_PORT port,
                  HINTERNET* connection) override;
  HRESULT CrackUrl(const wchar_t* url, DWORD flags, std::wstring* scheme, std::wstring* host,
                   int* port, std::wstring* path, std::wstring* extra) override;
  HRESULT CreateUrl(const wchar_t* scheme, const wchar_t* host, int port, const wchar_t* path,
                    const wchar_t* extra, DWORD flags, std::wstring* url) override;
  HRESULT DetectAutoProxyConfigUrl(DWORD flags, std::wstring* url) override;
  HRESULT GetDefaultProxyConfiguration(ProxyInfo* info) override;
  HRESULT GetIEProxyConfiguration(IEProxySettings* settings) override;
  HRESULT GetProxyForUrl(HINTERNET session, const wchar_t* url, const AutoProxyOptions& options,
                         ProxyInfo* info) override;
  HRESULT Open(const wchar_t* user_agent, DWORD access_type, const wchar_t* proxy,
               const wchar_t* bypass, HINTERNET* session) override;
  HRESULT OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                      const wchar_t* version, const wchar_t* referrer,
                      const wchar_t** accept_types, DWORD flags, HINTERNET* request) override;
  HRESULT QueryAuthSchemes(HINTERNET request, DWORD* supported, DWORD* first,
                           DWORD* target) override;
  HRESULT QueryDataAvailable(HINTERNET request, DWORD* available) override;
  HRESULT QueryHeaders(HINTERNET request, DWORD level, const wchar_t* name, void* buffer,
                       DWORD* length, DWORD* index) override;
  HRESULT QueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length) override;
  HRESULT ReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) override;
  HRESULT ReceiveResponse(HINTERNET request) override;
  HRESULT SendRequest(HINTERNET request, const wchar_t* headers, DWORD headers_length,
                      const void* optional, DWORD optional_length, DWORD total_length) override;
  HRESULT SetCredentials(HINTERNET request, DWORD targets, DWORD scheme, const wchar_t* user,
                         const wchar_t* password) override;
  HRESULT SetDefaultProxyConfiguration(const ProxyInfo& info) override;
  HRESULT SetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length) override;
  WINHTTP_STATUS_CALLBACK SetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                            DWORD flags) override;
  HRESULT SetTimeouts(HINTERNET handle, int resolve, int connect, int send,
                      int receive) override;
  HRESULT WriteData(HINTERNET request, const void* buffer, DWORD to_write,
                    DWORD* written) override;

 private:
  bool initialized_ = false;
};

// The lock that serializes the first loading of the WinHTTP table; held only
// inside WinHttp::Initialize.
Lockable* WinHttpLoaderLock();

// Client factory. Kind 0 is the WinHTTP client, registered at start-up;
// kind 1 is a fallback nobody registers in the product.
using HttpClientKind = int32_t;
using HttpClientCreator = HttpClient* (*)();
constexpr HttpClientKind kHttpClientWinHttp = 0;
constexpr HttpClientKind kHttpClientFallback = 1;

// Installs |creator| for |kind| (0 or 1; null removes it) and returns the
// creator it replaces. Other kinds are ignored and give null.
HttpClientCreator SetHttpClientCreator(HttpClientKind kind, HttpClientCreator creator);

// A new client owned by the caller, not yet initialized: from kind 0's
// creator, else kind 1's; null when neither gives one.
HttpClient* CreateHttpClient();

// Installs a creator for the lifetime of the object and puts the previous
// one back afterwards (tests put fake clients into the factory this way).
class ScopedHttpClientCreator {
 public:
  ScopedHttpClientCreator(HttpClientKind kind, HttpClientCreator creator)
      : kind_(kind), previous_(SetHttpClientCreator(kind, creator)) {}
  ~ScopedHttpClientCreator() { SetHttpClientCreator(kind_, previous_); }
  ScopedHttpClientCreator(const ScopedHttpClientCreator&) = delete;
  ScopedHttpClientCreator& operator=(const ScopedHttpClientCreator&) = delete;

 private:
  HttpClientKind kind_;
  HttpClientCreator previous_;
};

}  // namespace tovali

#endif  // OSTREL_NET_HTTP_CLIENT_H_
