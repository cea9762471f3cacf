#include "net/network_config.h"

#include "common/result_codes.h"
#include "common/string_util.h"
#include "common/user_info.h"
#include "net/time_limits.h"

namespace tovali {

namespace {

uint32_t Fnv1(const std::wstring& text) {
  uint32_t hash = 0x811C9DC5u;
  for (wchar_t unit : text) {
    hash *= 0x01000193u;
    hash ^= static_cast<uint16_t>(unit);
  }
  return hash;
}

// Guards the creation of the process-wide manager and, through
// ConnectionManagerSetupLock(), its set-up (one lock for both: creation is
// part of the set-up, and a critical section may be entered again by the
// thread that holds it). Created before the entry point runs and never
// destroyed: a report thread the stub gave up on may still take it while the
// process ends.
LLock* const g_setup_lock = new LLock();
ConnectionManager* volatile g_manager = nullptr;

}  // namespace

ProxyConfig::ProxyConfig() = default;
ProxyConfig::ProxyConfig(const ProxyConfig& other) = default;
ProxyConfig::ProxyConfig(ProxyConfig&& other) noexcept = default;
ProxyConfig& ProxyConfig::operator=(const ProxyConfig& other) = default;
ProxyConfig& ProxyConfig::operator=(ProxyConfig&& other) noexcept = default;
ProxyConfig::~ProxyConfig() = default;

ProxyKind GetProxyKind(const ProxyConfig& config) {
  if (config.wpad || !config.script_url.empty()) return ProxyKind::Auto;
  if (!config.proxy.empty()) return ProxyKind::Named;
  return ProxyKind::Direct;
}

std::wstring ProxyConfigToString(const ProxyConfig& config) {
  std::wstring text;
  Format(&text, L"source=%s, ", config.source.c_str());
  switch (GetProxyKind(config)) {
    case ProxyKind::Direct:
      text += L"direct connection";
      break;
    case ProxyKind::Auto:
      AppendFormat(&text, L"wpad=%d, script=%s", config.wpad ? 1 : 0, config.script_url.c_str());
      break;
    case ProxyKind::Named:
      AppendFormat(&text, L"named proxy=%s, bypass=%s", config.proxy.c_str(),
                   config.bypass.c_str());
      break;
  }
  return text;
}

uint32_t ProxyConfigHash(const ProxyConfig& config) {
  return Fnv1(config.bypass) ^ Fnv1(config.proxy) ^ Fnv1(config.script_url) ^
         (config.wpad ? 1u : 0u) ^ 0xDEADBEEFu;
}

void DeduplicateConfigs(std::vector<ProxyConfig>* configs) {
  std::vector<ProxyConfig>& list = *configs;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint32_t hash = ProxyConfigHash(list[i]);
    size_t later = i + 1;
    while (later < list.size()) {
      if (ProxyConfigHash(list[later]) == hash) {
        list.erase(list.begin() + later);
      } else {
        ++later;
      }
    }
  }
}

ProxyConfig AutoProxyConfig() {
  ProxyConfig config;
  ResetProxyConfig(&config, L"auto");
  config.wpad = true;
  return config;
}

void ResetProxyConfig(ProxyConfig* config, const wchar_t* source) {
  config->source.clear();
  config->source.append(source);
  config->wpad = false;
  config->script_url.clear();
  config->proxy.clear();
  config->bypass.clear();
}

ConnectionManager::~ConnectionManager() {
  if (session_ != nullptr && client_) client_->Close(session_);
  // The detectors are deleted with detectors_.
}

HRESULT ConnectionManager::Initialize(HANDLE token) {
  token_.Reset(token);
  HRESULT hr = GetProcessUserSid(&user_sid_);
  if (FAILED(hr)) return hr;
  if (session_ != nullptr && client_) {
    client_->Close(session_);
    session_ = nullptr;
  }
  client_.reset(CreateHttpClient());
  if (!client_) return E_UNEXPECTED;
  if (FAILED(client_->Initialize())) return E_NET_NOT_INITIALIZED;
  hr = client_->Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, &session_);
  if (FAILED(hr)) return hr;
  // The session's time-outs govern the automatic proxy lookup (discovery
  // and the script's download); requests set their own. A failure leaves
  // WinHTTP's defaults.
  const int step = static_cast<int>(kRequestStepTimeoutMs);
  client_->SetTimeouts(session_, step, step, step, step);
  initialized_ = true;
  return S_OK;
}

void ConnectionManager::AddDetector(ProxyDetectorInterface* detector) {
  ScopedLock lock(&lock_);
  detectors_.Append(std::unique_ptr<ProxyDetectorInterface>(detector));
}

HRESULT ConnectionManager::DetectProxyConfigs() {
  ScopedLock lock(&lock_);
  detected_.clear();
  for (size_t i = 0; i < detectors_.size(); ++i) {
    ProxyConfig config;
    if (SUCCEEDED(detectors_[i]->Detect(config))) detected_.push_back(std::move(config));
  }
  return S_OK;
}

std::vector<ProxyConfig> ConnectionManager::GetDetectedConfigs() {
  ScopedLock lock(&lock_);
  return detected_;
}

ConnectionManager* GetConnectionManager() {
  ScopedLock lock(g_setup_lock);
  if (g_manager == nullptr) g_manager = new ConnectionManager();
  return g_manager;
}

Lockable* ConnectionManagerSetupLock() { return g_setup_lock; }

std::vector<ProxyConfig> BuildConfigList(ConnectionManager* manager) {
  manager->DetectProxyConfigs();  // always succeeds
  std::vector<ProxyConfig> configs = manager->GetDetectedConfigs();
  configs.push_back(AutoProxyConfig());
  DeduplicateConfigs(&configs);
  return configs;
}

}  // namespace tovali
