// The proxy detectors that read the registry override, WinHTTP's default
// configuration and the user's Internet Explorer settings. Each Detect reads
// its source afresh; none keeps state or takes a lock
// (ConnectionManager::DetectProxyConfigs runs them under its own).
#ifndef OSTREL_NET_PROXY_PROXY_DETECTORS_H_
#define OSTREL_NET_PROXY_PROXY_DETECTORS_H_

#include <windows.h>

#include <string>

#include "net/network_config.h"

namespace tovali {

// The key of the registry override that the network set-up registers.
constexpr wchar_t kOstrelProxyKey[] = L"HKLM\\Software\\Ostrel\\UpdateDev\\";

// The registry override: "ProxyHost" (string) and "ProxyPort" (4 bytes,
// printed as a signed number) under |reg_path|, a full key name opened in
// the product's view (kProductKeyView). Success resets the record to proxy
// "host:port" and source "Ostrel". A missing or unreadable key or value
// returns the registry error (0x80070002 when missing) and leaves the record
// alone.
class OstrelProxyDetector : public ProxyDetectorInterface {
 public:
  explicit OstrelProxyDetector(const wchar_t* reg_path) : reg_path_(reg_path) {}
  HRESULT Detect(ProxyConfig& config) override;

 private:
  std::wstring reg_path_;  // never changes after construction
};

// WinHTTP's default configuration, through a client of its own. Only a
// named proxy (access type 3) succeeds: the record is reset to source
// "winhttp" with that proxy and bypass list. Another access type gives
// E_FAIL; no client E_UNEXPECTED; a failed initialization or query its
// error. The record is untouched on failure.
class DefaultProxyDetector : public ProxyDetectorInterface {
 public:
  HRESULT Detect(ProxyConfig& config) override;
};

// The Internet Explorer settings of the user the thread acts as, through a
// client of its own: source "IE", wpad from the auto-detect flag, the
// script URL, proxy and bypass texts. E_FAIL when that user is LocalSystem
// (it has no settings of its own); otherwise failures as above.
class IEProxyDetector : public ProxyDetectorInterface {
 public:
  HRESULT Detect(ProxyConfig& config) override;
};

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_PROXY_DETECTORS_H_
