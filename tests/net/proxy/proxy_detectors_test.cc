/*
 * Tests three proxy detectors, each filling a ProxyConfig from one source. The Ostrel override
 * values sit in the 32-bit registry view, WinHTTP holds a default proxy, and the user's Internet
 * Settings hold a connection record. Each test hands the detector a Stale record first, so it can
 * see that every failure leaves all fields alone and every success overwrites all of them. Cases
 * that Wine's settings cannot produce come from WinHttp subclasses. ScopedHttpClientCreator puts
 * them in place of the client factory, or a null factory, for one block.
 */
#include "net/proxy/proxy_detectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "tests/net/proxy/proxy_fixture.h"

namespace {

using tovali::ProxyConfig;

// A record every field of which a detector would have to overwrite.
ProxyConfig Stale() {
  // wpad is true and every text is non-empty, so a successful detection is only seen as one if it
  // sets wpad false and clears the texts it does not use.
  ProxyConfig config;
  config.source = L"stale";
  config.wpad = true;
  config.script_url = L"stale-script";
  config.proxy = L"stale-proxy";
  config.bypass = L"stale-bypass";
  return config;
}

void ExpectStale(const ProxyConfig& config, const char* name) {
  EXPECT_EQ(L"stale", config.source) << name;
  EXPECT_TRUE(config.wpad) << name;
  EXPECT_EQ(L"stale-script", config.script_url) << name;
  EXPECT_EQ(L"stale-proxy", config.proxy) << name;
  EXPECT_EQ(L"stale-bypass", config.bypass) << name;
}

TEST(OstrelProxyDetectorTest, ReadsTheOverrideKey) {
  const DWORD port_8080 = 8080;
  // The all-ones port is formatted as a signed value, which gives "proxy.example:-1".
  const DWORD all_ones = 0xFFFFFFFF;
  struct Case {
    const char* name;
    const wchar_t* host;  // null: no value
    const DWORD* port;    // null: no value
    HRESULT result;
    const wchar_t* proxy;
  } cases[] = {
      {"host and port", L"proxy.example", &port_8080, S_OK, L"proxy.example:8080"},
      {"all-ones port is signed", L"proxy.example", &all_ones, S_OK, L"proxy.example:-1"},
      {"empty host", L"", &port_8080, S_OK, L":8080"},
      {"no port", L"proxy.example", nullptr, static_cast<HRESULT>(0x80070002), nullptr},
      {"no host", nullptr, &port_8080, static_cast<HRESULT>(0x80070002), nullptr},
  };
  // Each case gets its own override object, so values from one case are put back before the next
  // case starts.
  for (const Case& c : cases) {
    ScopedOstrelOverride override_values;
    // A case that cannot be set up is reported and skipped, and the remaining cases still run.
    if (!override_values.Set(c.host, c.port)) {
      ADD_FAILURE() << "cannot set up " << c.name;
      continue;
    }
    // The key as the set-up names it, trailing backslash included.
    tovali::OstrelProxyDetector detector(tovali::kOstrelProxyKey);
    ProxyConfig config = Stale();
    EXPECT_EQ(c.result, detector.Detect(config)) << c.name;
    // Both failing cases, a missing host or a missing port, must leave the record stale, so a
    // detector that failed halfway writes nothing.
    if (FAILED(c.result)) {
      ExpectStale(config, c.name);
      continue;
    }
    // A success takes the proxy from host and port and clears wpad, the script and the bypass
    // list.
    EXPECT_EQ(L"Ostrel", config.source) << c.name;
    EXPECT_EQ(std::wstring(c.proxy), config.proxy) << c.name;
    EXPECT_FALSE(config.wpad) << c.name;
    EXPECT_EQ(L"", config.script_url) << c.name;
    EXPECT_EQ(L"", config.bypass) << c.name;
  }
}

// The override is read in the 32-bit view of HKLM\Software, where the
// shipped program and the product's other programs keep it, whatever the
// bitness of this build: a value in the 64-bit view alone is no override.
TEST(OstrelProxyDetectorTest, ReadsThe32BitViewOnly) {
  const DWORD port = 3128;
  struct Case {
    const char* name;
    REGSAM view;
    HRESULT result;
  } cases[] = {
      {"32-bit view", KEY_WOW64_32KEY, S_OK},
      {"64-bit view", KEY_WOW64_64KEY, static_cast<HRESULT>(0x80070002)},
  };
  for (const Case& c : cases) {
    // The other view holds no values while this one is set.
    ScopedOstrelOverride other(c.view == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    ScopedOstrelOverride override_values(c.view);
    // Passing null for both deletes the values in the other view, so only the view under test can
    // supply a proxy.
    if (!other.Set(nullptr, nullptr) || !override_values.Set(L"view.example", &port)) {
      ADD_FAILURE() << "cannot set up " << c.name;
      continue;
    }
    tovali::OstrelProxyDetector detector(tovali::kOstrelProxyKey);
    ProxyConfig config = Stale();
    EXPECT_EQ(c.result, detector.Detect(config)) << c.name;
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(L"view.example:3128", config.proxy) << c.name;
    } else {
      ExpectStale(config, c.name);
    }
  }
}

TEST(OstrelProxyDetectorTest, MissingKeyIsFileNotFound) {
  // The path ends in a backslash, like kOstrelProxyKey, so only the key's absence differs from the
  // normal case.
  tovali::OstrelProxyDetector detector(L"HKLM\\Software\\OstrelTest\\NoSuchKey\\");
  ProxyConfig config = Stale();
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), detector.Detect(config));
  ExpectStale(config, "missing key");
}

// WinHTTP's default configuration as Wine keeps it, set through the real
// client.
TEST(DefaultProxyDetectorTest, NamedProxyOnly) {
  ScopedWinHttpDefaultProxy setting;
  ASSERT_TRUE(setting.Set(L"proxy.example:3128", L"<local>;*.example"));
  tovali::DefaultProxyDetector detector;
  ProxyConfig config = Stale();
  EXPECT_EQ(S_OK, detector.Detect(config));
  EXPECT_EQ(L"winhttp", config.source);
  EXPECT_EQ(L"proxy.example:3128", config.proxy);
  EXPECT_EQ(L"<local>;*.example", config.bypass);
  EXPECT_FALSE(config.wpad);
  EXPECT_EQ(L"", config.script_url);

  // Null writes the no-proxy access type. The detector then fails with E_FAIL and leaves the
  // record as it was.
  ASSERT_TRUE(setting.Set(nullptr, nullptr));
  config = Stale();
  EXPECT_EQ(E_FAIL, detector.Detect(config));
  ExpectStale(config, "no proxy");
}

// Stand-ins for the cases Wine's own settings cannot produce.
class FailingInitializeClient : public tovali::WinHttp {
 public:
  // Both detectors pass this error through unchanged, as ClientFailures checks with
  // E_ACCESSDENIED.
  HRESULT Initialize() override { return E_ACCESSDENIED; }
};
tovali::HttpClient* CreateFailingClient() { return new FailingInitializeClient; }

class FixedSettingsClient : public tovali::WinHttp {
 public:
  HRESULT GetIEProxyConfiguration(tovali::IEProxySettings* settings) override {
    settings->auto_detect = true;
    settings->auto_config_url = L"http://pac.example/proxy.pac";
    settings->proxy = L"ie.example:80";
    settings->bypass = L"<local>";
    return S_OK;
  }
  // The proxy text is filled in, but the access type is not the named-proxy one, so
  // DefaultProxyDetector must still refuse it.
  HRESULT GetDefaultProxyConfiguration(tovali::ProxyInfo* info) override {
    info->access_type = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    info->proxy = L"unused.example:1";
    return S_OK;
  }
};
tovali::HttpClient* CreateFixedClient() { return new FixedSettingsClient; }

TEST(ProxyDetectorsTest, ClientFailures) {
  tovali::DefaultProxyDetector default_detector;
  tovali::IEProxyDetector ie_detector;
  {
    // With no factory registered, both detectors fail with E_UNEXPECTED before reading anything.
    tovali::ScopedHttpClientCreator none(tovali::kHttpClientWinHttp, nullptr);
    ProxyConfig config = Stale();
    EXPECT_EQ(E_UNEXPECTED, default_detector.Detect(config));
    EXPECT_EQ(E_UNEXPECTED, ie_detector.Detect(config));
    ExpectStale(config, "no client");
  }
  {
    tovali::ScopedHttpClientCreator failing(tovali::kHttpClientWinHttp, CreateFailingClient);
    ProxyConfig config = Stale();
    EXPECT_EQ(E_ACCESSDENIED, default_detector.Detect(config));
    EXPECT_EQ(E_ACCESSDENIED, ie_detector.Detect(config));
    ExpectStale(config, "initialization fails");
  }
  {
    // Access type 0 (the default proxy) is no named proxy.
    tovali::ScopedHttpClientCreator fixed(tovali::kHttpClientWinHttp, CreateFixedClient);
    ProxyConfig config = Stale();
    EXPECT_EQ(E_FAIL, default_detector.Detect(config));
    ExpectStale(config, "access type 0");
    // The IE settings from FixedSettingsClient fill every field: auto_detect becomes wpad, and the
    // URL, proxy and bypass are copied across.
    config = ProxyConfig();
    EXPECT_EQ(S_OK, ie_detector.Detect(config));
    EXPECT_EQ(L"IE", config.source);
    EXPECT_TRUE(config.wpad);
    EXPECT_EQ(L"http://pac.example/proxy.pac", config.script_url);
    EXPECT_EQ(L"ie.example:80", config.proxy);
    EXPECT_EQ(L"<local>", config.bypass);
  }
}

// The connection settings record of the user's Internet Settings, where
// Internet Explorer (and Wine) keep them: version, counter, flags (1 direct,
// 2 proxy, 4 script, 8 auto-detect), then the proxy, bypass and script texts,
// each a 4-byte length and its bytes, and an unused rest.
std::vector<uint8_t> ConnectionSettings(DWORD flags, const std::string& proxy,
                                        const std::string& bypass, const std::string& script) {
  std::vector<uint8_t> record;
  auto add_dword = [&record](DWORD value) {
    // Each value is written least significant byte first. For example, the 15-character
    // "ie.example:8080" gets the length bytes 0F 00 00 00.
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  add_dword(0x46);
  add_dword(1);
  add_dword(flags);
  // The three texts follow in this order, each as narrow bytes with no terminator.
  for (const std::string* text : {&proxy, &bypass, &script}) {
    add_dword(static_cast<DWORD>(text->size()));
    record.insert(record.end(), text->begin(), text->end());
  }
  // 32 zero bytes are added after the texts as the unused rest of the record.
  record.resize(record.size() + 32, 0);
  return record;
}

// Flag 0x8 alone produces wpad, and 0x2 and 0x4 bring in the proxy and the script. Each narrow
// text comes back as the same wide text.
TEST(IEProxyDetectorTest, TheUsersInternetSettings) {
  struct Case {
    const char* name;
    DWORD flags;
    const char* proxy;
    const char* bypass;
    const char* script;
    bool wpad;
    const wchar_t* expected_proxy;
    const wchar_t* expected_bypass;
    const wchar_t* expected_script;
  } cases[] = {
      {"auto-detect without proxy or script", 0x1 | 0x8, "", "", "", true, L"", L"", L""},
      {"a proxy and its bypass list", 0x1 | 0x2, "ie.example:8080", "<local>", "", false,
       L"ie.example:8080", L"<local>", L""},
      {"a script", 0x1 | 0x4, "", "", "http://pac.example/p.pac", false, L"", L"",
       L"http://pac.example/p.pac"},
  };
  for (const Case& c : cases) {
    // The user's existing record is saved here and put back when this object goes out of scope at
    // the end of each case.
    ScopedSavedValue saved(
        HKEY_CURRENT_USER,
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
        L"DefaultConnectionSettings");
    const std::vector<uint8_t> record = ConnectionSettings(c.flags, c.proxy, c.bypass, c.script);
    if (!saved.Set(REG_BINARY, record.data(), static_cast<DWORD>(record.size()))) {
      ADD_FAILURE() << "cannot set up " << c.name;
      continue;
    }
    tovali::IEProxyDetector detector;
    ProxyConfig config;
    // No client factory is replaced in this test, so the detector must find the record just
    // written.
    EXPECT_EQ(S_OK, detector.Detect(config)) << c.name;
    EXPECT_EQ(L"IE", config.source) << c.name;
    EXPECT_EQ(c.wpad, config.wpad) << c.name;
    EXPECT_EQ(std::wstring(c.expected_script), config.script_url) << c.name;
    EXPECT_EQ(std::wstring(c.expected_proxy), config.proxy) << c.name;
    EXPECT_EQ(std::wstring(c.expected_bypass), config.bypass) << c.name;
  }
}

}  // namespace
