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
  // In place: each configuration whose hash none of the kept ones has moves
  // down to the end of the kept ones. The kept ones are hashed again rather
  // than remembered: a list holds a handful of entries, and a list of hashes
  // would cost a vector type of its own in the image.
  std::vector<ProxyConfig>& list = *configs;
  auto kept_end = list.begin();
  for (auto it = list.begin(); it != list.end(); ++it) {
    const uint32_t hash = ProxyConfigHash(*it);
    bool found = false;
    for (auto kept = list.begin(); kept != kept_end; ++kept) {
      found = found || ProxyConfigHash(*kept) == hash;
    }
    if (found) continue;
    if (kept_end != it) *kept_end = std::move(*it);
    ++kept_end;
  }
  while (list.end() != kept_end) list.pop_back();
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
  // The lock is held throughout, so the list can be rebuilt in place: one
  // record per detector, made at once (a list that grows one record at a
  // time costs the image a reallocating insert of its own); a detector that
  // fails leaves its record empty again for the next one, and the unused
  // ones at the end are dropped.
  detected_ = std::vector<ProxyConfig>(detectors_.size());
  auto next = detected_.begin();
  for (size_t i = 0; i < detectors_.size(); ++i) {
    if (SUCCEEDED(detectors_[i]->Detect(*next))) {
      ++next;
    } else {
      ResetProxyConfig(&*next, L"");
    }
  }
  while (detected_.end() != next) detected_.pop_back();
  return S_OK;
}

std::vector<ProxyConfig> ConnectionManager::GetDetectedConfigs() { return CopyDetectedConfigs(0); }

std::vector<ProxyConfig> ConnectionManager::CopyDetectedConfigs(size_t room) {
  ScopedLock lock(&lock_);
  std::vector<ProxyConfig> copy(detected_.size() + room);
  auto to = copy.begin();
  for (const ProxyConfig& config : detected_) *to++ = config;
  return copy;
}

ConnectionManager* GetConnectionManager() {
  ScopedLock lock(g_setup_lock);
  if (g_manager == nullptr) g_manager = new ConnectionManager();
  return g_manager;
}

Lockable* ConnectionManagerSetupLock() { return g_setup_lock; }

std::vector<ProxyConfig> BuildConfigList(ConnectionManager* manager) {
  // Detection always succeeds; the detected list comes with room for the
  // automatic configuration at its end.
  manager->DetectProxyConfigs();
  std::vector<ProxyConfig> configs = manager->CopyDetectedConfigs(1);
  configs.back() = AutoProxyConfig();
  DeduplicateConfigs(&configs);
  return configs;
}

}  // namespace tovali
