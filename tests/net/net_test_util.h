// Helpers shared by the transport's tests.
#ifndef OSTREL_TESTS_NET_NET_TEST_UTIL_H_
#define OSTREL_TESTS_NET_NET_TEST_UTIL_H_

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/network_config.h"

// Wine's load order for winhttp.dll in a probe run: the system's (builtin)
// library, the native file first (as Windows would search the program's
// folder), or none at all.
enum class WinHttpOrder { kDefault, kNativeFirst, kDisabled };

// Runs a copy of winhttp_table_probe placed in |folder| (next to whatever
// the test planted there) with the given actions and load order, set for
// that program alone in Wine's per-program settings; returns what it wrote
// ("key=value" lines), or "<not run>".
std::string RunTableProbe(const std::wstring& folder, WinHttpOrder order,
                          const std::wstring& actions);

// The value of "key=value" in |text|, or "<missing>".
std::string ProbeValue(const std::string& text, const std::string& key);

// The system folder + "\" + |name|.
std::wstring SystemPath(const std::wstring& name);

// A WinHTTP session opened through a real client, closed on destruction.
class TestSession {
 public:
  TestSession();
  ~TestSession();
  tovali::HttpClient* client() { return &client_; }
  HINTERNET session() const { return session_; }

 private:
  tovali::WinHttp client_;
  HINTERNET session_ = nullptr;
};

// Wide text of an ASCII string (test data only).
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string BytesToString(const std::vector<uint8_t>& bytes);



// The real WinHTTP client, counting some calls and optionally reporting
// another status than the one on the wire (for statuses Wine's parser
// refuses). Put into the factory with InstallRecordingClient.
class RecordingWinHttp : public tovali::WinHttp {
 public:
  HRESULT SendRequest(HINTERNET request, const wchar_t* headers, DWORD headers_length,
                      const void* optional, DWORD optional_length, DWORD total_length) override;
  HRESULT SetCredentials(HINTERNET request, DWORD targets, DWORD scheme, const wchar_t* user,
                         const wchar_t* password) override;
  HRESULT QueryHeaders(HINTERNET request, DWORD level, const wchar_t* name, void* buffer,
                       DWORD* length, DWORD* index) override;

  int sends = 0;
  std::vector<std::wstring> credentials;  // "target scheme user password"
  DWORD status_override = 0;              // 0: the wire's status
  // The most recently created one.
  static RecordingWinHttp* last;
  static DWORD next_status_override;
};

// Makes the factory hand out RecordingWinHttp clients while alive.
class InstallRecordingClient {
 public:
  explicit InstallRecordingClient(DWORD status_override = 0);
  ~InstallRecordingClient();

 private:
  tovali::ScopedHttpClientCreator creator_;
};


// Stands in for what Wine cannot do: Wine 8 ignores a proxy set on one
// request (option 38 only logs a "fixme") and its automatic proxy lookup
// would go looking for WPAD. This client is the real one, except that it
// records the proxy each request was given, answers GetProxyForUrl itself
// (recording the options), and makes a request sent through a proxy named
// in |dead_proxies| fail as an unreachable proxy does (12029).
class ProxyRecordingWinHttp : public tovali::WinHttp {
 public:
  struct ProxyRecord {
    DWORD access_type;
    std::wstring proxy;
    std::wstring bypass;
  };
  HRESULT SetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length) override;
  HRESULT GetProxyForUrl(HINTERNET session, const wchar_t* url,
                         const tovali::AutoProxyOptions& options,
                         tovali::ProxyInfo* info) override;
  HRESULT OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                      const wchar_t* version, const wchar_t* referrer,
                      const wchar_t** accept_types, DWORD flags, HINTERNET* request) override;
  HRESULT SendRequest(HINTERNET request, const wchar_t* headers, DWORD headers_length,
                      const void* optional, DWORD optional_length, DWORD total_length) override;

  // Shared by every client made while an InstallProxyRecordingClient lives.
  struct Log {
    std::vector<std::wstring> dead_proxies;
    // What GetProxyForUrl answers: access type 0 means it fails (12180).
    tovali::ProxyInfo auto_answer;
    std::vector<std::wstring> events;  // one line per request opened, proxy set or lookup
    bool current_uses_dead_proxy = false;
  };
  static Log* log;
};

class InstallProxyRecordingClient {
 public:
  InstallProxyRecordingClient();
  ~InstallProxyRecordingClient();
  ProxyRecordingWinHttp::Log log;

 private:
  tovali::ScopedHttpClientCreator creator_;
};
// A detector that always finds the same configuration (or fails).
class FixedDetector : public tovali::ProxyDetectorInterface {
 public:
  FixedDetector(HRESULT result, tovali::ProxyConfig config) : result_(result), config_(config) {}
  HRESULT Detect(tovali::ProxyConfig& config) override {
    config = config_;
    return result_;
  }

 private:
  HRESULT result_;
  tovali::ProxyConfig config_;
};

// A named-proxy configuration from |source|.
tovali::ProxyConfig Named(const wchar_t* source, const wchar_t* proxy, const wchar_t* bypass);

#endif  // OSTREL_TESTS_NET_NET_TEST_UTIL_H_
