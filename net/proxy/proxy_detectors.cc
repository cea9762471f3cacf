#include "net/proxy/proxy_detectors.h"

#include <memory>

#include "common/reg_key.h"
#include "common/string_util.h"
#include "common/user_info.h"
#include "net/http_client.h"

namespace tovali {

namespace {

// WinHTTP's proxy settings through a client of its own: the Internet
// Explorer settings of the user the thread acts as when |internet_explorer|,
// otherwise the default configuration (which counts only as a named proxy).
// The record is untouched on failure. One function for both detectors: they
// share the client's creation, its failures and its deletion.
HRESULT DetectWinHttpProxy(bool internet_explorer, ProxyConfig& config) {
  std::unique_ptr<HttpClient> client(CreateHttpClient());
  if (!client) return E_UNEXPECTED;
  HRESULT hr = client->Initialize();
  if (FAILED(hr)) return hr;
  if (internet_explorer) {
    IEProxySettings settings;
    hr = client->GetIEProxyConfiguration(&settings);
    if (FAILED(hr)) return hr;
    ResetProxyConfig(&config, L"IE");  // every field is set below
    config.wpad = settings.auto_detect;
    config.script_url = settings.auto_config_url;
    config.proxy = settings.proxy;
    config.bypass = settings.bypass;
    return S_OK;
  }
  ProxyInfo info;
  hr = client->GetDefaultProxyConfiguration(&info);
  if (FAILED(hr)) return hr;
  if (info.access_type != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return E_FAIL;
  ResetProxyConfig(&config, L"winhttp");
  config.proxy = info.proxy;
  config.bypass = info.bypass;
  return S_OK;
}

}  // namespace

HRESULT OstrelProxyDetector::Detect(ProxyConfig& config) {
  RegKey key;
  HRESULT hr = key.Open(reg_path_.c_str(), KEY_READ | kProductKeyView);
  if (FAILED(hr)) return hr;
  std::wstring host;
  hr = key.QueryStringValue(L"ProxyHost", &host);
  if (FAILED(hr)) return hr;
  DWORD port = 0;
  hr = key.QueryDWORDValue(L"ProxyPort", &port);
  if (FAILED(hr)) return hr;
  ResetProxyConfig(&config, L"Ostrel");
  Format(&config.proxy, L"%s:%d", host.c_str(), static_cast<int>(port));
  return S_OK;
}

HRESULT DefaultProxyDetector::Detect(ProxyConfig& config) {
  return DetectWinHttpProxy(false, config);
}

HRESULT IEProxyDetector::Detect(ProxyConfig& config) {
  if (IsEffectiveUserLocalSystem()) return E_FAIL;
  return DetectWinHttpProxy(true, config);
}

}  // namespace tovali
