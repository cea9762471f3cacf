// What every request of the process shares about the network: proxy
// configuration records, the proxy detector interface, and the process-wide
// connection manager (one WinHTTP session, the user token network work runs
// under, the registered detectors and what they found).
#ifndef OSTREL_NET_NETWORK_CONFIG_H_
#define OSTREL_NET_NETWORK_CONFIG_H_

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/locks.h"
#include "common/scoped_handle.h"
#include "net/http_client.h"
#include "net/owned_list.h"

namespace tovali {

// One way of reaching a server. A new record has empty texts and wpad false.
struct ProxyConfig {
  // Out of line: each creation, copy or move is one call to one function
  // rather than four string operations written out where it happens.
  ProxyConfig();
  ProxyConfig(const ProxyConfig& other);
  ProxyConfig(ProxyConfig&& other) noexcept;
  ProxyConfig& operator=(const ProxyConfig& other);
  ProxyConfig& operator=(ProxyConfig&& other) noexcept;
  ~ProxyConfig();

  std::wstring source;      // where it came from; "auto" for the automatic one
  bool wpad = false;        // automatic proxy discovery wanted
  std::wstring script_url;  // proxy auto-configuration script, or empty
  std::wstring proxy;       // named proxy list in WinHTTP's form, or empty
  std::wstring bypass;      // proxy bypass list, or empty
};

// Derived from a ProxyConfig, never stored. Direct and Named equal WinHTTP's
// access types for no proxy and a named proxy.
enum class ProxyKind : int { Direct = 1, Auto = 2, Named = 3 };

// Auto when wpad is set or a script URL is given, else Named when a proxy
// list is given, else Direct.
ProxyKind GetProxyKind(const ProxyConfig& config);

// "source=%s, " followed by "direct connection", "wpad=%d, script=%s" or
// "named proxy=%s, bypass=%s" by kind.
std::wstring ProxyConfigToString(const ProxyConfig& config);

// FNV-1 (32-bit, over UTF-16 code units) of bypass, proxy and script URL,
// XORed together with wpad (0 or 1) and 0xDEADBEEF. The source takes no
// part. The automatic configuration hashes to 0x5FB1232B.
uint32_t ProxyConfigHash(const ProxyConfig& config);

// Keeps the first configuration of each hash, in order.
void DeduplicateConfigs(std::vector<ProxyConfig>* configs);

// The automatic configuration: source "auto", wpad true, no texts.
ProxyConfig AutoProxyConfig();

// Empties the texts of *config, clears wpad and sets the source: what a new
// record with that source holds.
void ResetProxyConfig(ProxyConfig* config, const wchar_t* source);

// Finds one proxy configuration from one source.
class ProxyDetectorInterface {
 public:
  // On success (non-negative) |config| holds this source's configuration; on
  // failure the caller discards it.
  virtual HRESULT Detect(ProxyConfig& config) = 0;
  virtual ~ProxyDetectorInterface() = default;
};

// The process's network state. One lives for the whole process
// (GetConnectionManager); tests make their own.
class ConnectionManager {
 public:
  ConnectionManager() = default;
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Takes ownership of |token| (may be null: no impersonation), whatever the
  // result. Reads the process user's SID, creates and initializes a client
  // and opens a session without a proxy. Failures: the SID lookup's result;
  // E_UNEXPECTED when no client can be created; E_NET_NOT_INITIALIZED when
  // WinHTTP cannot be loaded; the Open result. Not thread-safe: callers
  // serialize set-up with ConnectionManagerSetupLock().
  HRESULT Initialize(HANDLE token);

  // Appends a detector; the manager owns it for the rest of its life.
  void AddDetector(ProxyDetectorInterface* detector);

  // Runs every detector in registration order under the lock and keeps the
  // configurations of those that succeed. Always S_OK.
  HRESULT DetectProxyConfigs();

  // A copy of the latest detection's list.
  std::vector<ProxyConfig> GetDetectedConfigs();

  bool initialized() const { return initialized_; }
  HINTERNET session() const { return session_; }
  HANDLE token() const { return token_.Get(); }
  const std::wstring& user_sid() const { return user_sid_; }

 private:
  std::vector<ProxyConfig> detected_;
  OwnedList<ProxyDetectorInterface> detectors_;
  std::wstring user_sid_;
  LLock lock_;  // guards detected_ and detectors_
  bool initialized_ = false;
  HINTERNET session_ = nullptr;
  ScopedHandle token_;
  std::unique_ptr<HttpClient> client_;
};

// The process-wide manager, created on the first call and never destroyed.
// Creation is serialized, so threads that arrive at once get the same one.
ConnectionManager* GetConnectionManager();

// Held around the one-time set-up of the process-wide manager (the check of
// initialized(), Initialize and the detector registration), so that the
// start report and the final report, arriving at once, set it up once.
// Never taken while a manager's own lock is held.
Lockable* ConnectionManagerSetupLock();

// The configurations one pass of a request tries: the detectors' findings in
// registration order, then the automatic configuration, de-duplicated.
std::vector<ProxyConfig> BuildConfigList(ConnectionManager* manager);

}  // namespace tovali

#endif  // OSTREL_NET_NETWORK_CONFIG_H_
