/*
 * Tests the proxy configuration helpers end to end: how a ProxyConfig is classified, printed and
 * hashed, how configs are deduplicated by hash, how BuildConfigList merges the results of a
 * ConnectionManager's detectors with the automatic configuration, and how the manager sets itself
 * up. Detectors are fakes that return a fixed config and result, so each list outcome follows from
 * the hashes alone. The last test races sixteen threads on the process-wide manager and counts
 * HTTP client creations to show that set-up runs once under ConnectionManagerSetupLock.
 */
#include "net/network_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/result_codes.h"
#include "tests/net/net_test_util.h"

namespace {

using tovali::ConnectionManager;
using tovali::ProxyConfig;
using tovali::ProxyKind;

// Fields are positional in the order source, wpad, script_url, proxy, bypass, matching the call
// sites below.
ProxyConfig Config(const wchar_t* source, bool wpad, const wchar_t* script, const wchar_t* proxy,
                   const wchar_t* bypass) {
  ProxyConfig config;
  config.source = source;
  config.wpad = wpad;
  config.script_url = script;
  config.proxy = proxy;
  config.bypass = bypass;
  return config;
}

struct ConfigCase {
  const char* name;
  ProxyConfig config;
  ProxyKind kind;
  const wchar_t* text;
};

// The cases fix the precedence GetProxyKind applies: wpad or a non-empty script gives Auto even
// when a proxy is set, a non-empty proxy gives Named, and a bypass list alone stays Direct. The
// Auto text prints wpad as 0 or 1 and leaves out the proxy, and the Direct text leaves out the
// bypass.
TEST(NetworkConfigTest, KindAndText) {
  const ConfigCase cases[] = {
      {"empty", Config(L"winhttp", false, L"", L"", L""), ProxyKind::Direct,
       L"source=winhttp, direct connection"},
      {"bypass only", Config(L"ie", false, L"", L"", L"<local>"), ProxyKind::Direct,
       L"source=ie, direct connection"},
      {"named", Config(L"ie", false, L"", L"p:80", L"<local>"), ProxyKind::Named,
       L"source=ie, named proxy=p:80, bypass=<local>"},
      {"wpad wins over a proxy", Config(L"ff", true, L"", L"p:80", L""), ProxyKind::Auto,
       L"source=ff, wpad=1, script="},
      {"script", Config(L"ff", false, L"http://s/p.pac", L"p:80", L""), ProxyKind::Auto,
       L"source=ff, wpad=0, script=http://s/p.pac"},
      {"automatic", tovali::AutoProxyConfig(), ProxyKind::Auto, L"source=auto, wpad=1, script="},
  };
  for (const ConfigCase& c : cases) {
    EXPECT_EQ(c.kind, tovali::GetProxyKind(c.config)) << c.name;
    EXPECT_EQ(c.text, tovali::ProxyConfigToString(c.config)) << c.name;
  }
  // Pins the enumerators to 1, 2 and 3, so reordering or renumbering ProxyKind fails here.
  EXPECT_EQ(1, static_cast<int>(ProxyKind::Direct));
  EXPECT_EQ(2, static_cast<int>(ProxyKind::Auto));
  EXPECT_EQ(3, static_cast<int>(ProxyKind::Named));
}

TEST(NetworkConfigTest, Hash) {
  // The automatic config differs from a default-constructed one only in its lowest hash bit.
  EXPECT_EQ(0x5FB1232Bu, tovali::ProxyConfigHash(tovali::AutoProxyConfig()));
  EXPECT_EQ(0x5FB1232Au, tovali::ProxyConfigHash(ProxyConfig()));
  // The source takes no part.
  EXPECT_EQ(0x5FB1232Au, tovali::ProxyConfigHash(Config(L"anything", false, L"", L"", L"")));
  // FNV-1 of "a" (0x050C5D7E) against the empty text (0x811C9DC5), over code
  // units: for "a", 0x811C9DC5 * 0x01000193 = 0x050C5D1F, XOR 0x61.
  EXPECT_EQ(0x5FB1232Au ^ 0x811C9DC5u ^ 0x050C5D7Eu,
            tovali::ProxyConfigHash(Config(L"", false, L"", L"a", L"")));
  // The bypass field moves the hash exactly as the proxy field does, so proxy "a" and bypass "a"
  // collide and would count as duplicates.
  EXPECT_EQ(0x5FB1232Au ^ 0x811C9DC5u ^ 0x050C5D7Eu,
            tovali::ProxyConfigHash(Config(L"", false, L"", L"", L"a")));
}

TEST(NetworkConfigTest, DeduplicationKeepsTheFirst) {
  std::vector<ProxyConfig> configs = {
      Config(L"one", false, L"", L"p:1", L"b"), Config(L"two", false, L"", L"p:2", L""),
      Config(L"three", false, L"", L"p:1", L"b"), Config(L"four", true, L"", L"", L""),
      tovali::AutoProxyConfig()};
  // The first of each hash survives, in order: "three" repeats "one" apart from its source, and
  // AutoProxyConfig hashes like "four" because the source is ignored, so five entries become one,
  // two, four.
  tovali::DeduplicateConfigs(&configs);
  ASSERT_EQ(3u, configs.size());
  EXPECT_EQ(L"one", configs[0].source);
  EXPECT_EQ(L"two", configs[1].source);
  EXPECT_EQ(L"four", configs[2].source);
}

// Fake detector whose Detect always hands back the same config and result; the optional counter
// records its destruction so the test can check who owns it.
class FixedDetector : public tovali::ProxyDetectorInterface {
 public:
  FixedDetector(HRESULT result, ProxyConfig config, int* destroyed = nullptr)
      : result_(result), config_(config), destroyed_(destroyed) {}
  ~FixedDetector() override {
    if (destroyed_) ++*destroyed_;
  }
  // The config is copied out even when result_ is a failure, so the list test shows that the
  // manager drops failed results instead of relying on an untouched output.
  HRESULT Detect(ProxyConfig& config) override {
    config = config_;
    return result_;
  }

 private:
  HRESULT result_;
  ProxyConfig config_;
  int* destroyed_;
};

// With no detectors the list holds only the automatic config. In the second block the E_FAIL
// result is dropped, S_FALSE counts as success, and "ie" hashes like "ostrel", so it is left out
// of the list but still recorded among the detected configs.
TEST(NetworkConfigTest, BuildConfigList) {
  {
    ConnectionManager manager;
    const std::vector<ProxyConfig> list = tovali::BuildConfigList(&manager);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(L"auto", list[0].source);
    EXPECT_TRUE(list[0].wpad);
  }
  // Declared outside the manager's scope so the count can be read after the manager is destroyed.
  int destroyed = 0;
  {
    ConnectionManager manager;
    manager.AddDetector(new FixedDetector(E_FAIL, Config(L"failing", false, L"", L"f:1", L""), &destroyed));
    manager.AddDetector(new FixedDetector(S_OK, Config(L"ostrel", false, L"", L"p:80", L""), &destroyed));
    manager.AddDetector(new FixedDetector(S_FALSE, Config(L"firefox", true, L"", L"", L""), &destroyed));
    manager.AddDetector(new FixedDetector(S_OK, Config(L"ie", false, L"", L"p:80", L""), &destroyed));
    const std::vector<ProxyConfig> list = tovali::BuildConfigList(&manager);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(L"ostrel", list[0].source);
    // Same hash as the automatic configuration: it takes its place.
    EXPECT_EQ(L"firefox", list[1].source);
    const std::vector<ProxyConfig> detected = manager.GetDetectedConfigs();
    ASSERT_EQ(3u, detected.size());
    EXPECT_EQ(L"ie", detected[2].source);
  }
  EXPECT_EQ(4, destroyed);  // the manager owns its detectors
}

// Creator that yields no client, so Initialize has nothing to build its session with.
tovali::HttpClient* CreateNothing() { return nullptr; }

TEST(NetworkConfigTest, ManagerInitialization) {
  {
    // Registers CreateNothing for the WinHttp client within this block only; Initialize must then
    // fail and leave initialized() false.
    tovali::ScopedHttpClientCreator none(tovali::kHttpClientWinHttp, CreateNothing);
    ConnectionManager manager;
    EXPECT_EQ(E_UNEXPECTED, manager.Initialize(nullptr));
    EXPECT_FALSE(manager.initialized());
  }
  // A real token lets Initialize store it, open a session and derive the user's SID string, which
  // the prefix check requires to start at position 0.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ConnectionManager manager;
  EXPECT_EQ(S_OK, manager.Initialize(token));
  EXPECT_TRUE(manager.initialized());
  EXPECT_NE(nullptr, manager.session());
  EXPECT_EQ(token, manager.token());
  EXPECT_EQ(0u, manager.user_sid().find(L"S-1-5-"));
}

// Atomic because any of the sixteen threads may call the creator.
std::atomic<int> g_clients_made(0);
tovali::HttpClient* CreateCounted() {
  ++g_clients_made;
  Sleep(5);  // widen the window in which a second set-up could slip in
  return new tovali::WinHttp();
}

// Many threads reach the process-wide manager's first creation and set-up at
// the same moment: one manager, one set-up (one client made).
TEST(NetworkConfigTest, ProcessWideManagerIsCreatedAndSetUpOnce) {
  tovali::ScopedHttpClientCreator counted(tovali::kHttpClientWinHttp, CreateCounted);
  constexpr int kThreads = 16;
  std::atomic<bool> go(false);
  ConnectionManager* seen[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // go and seen are captured by reference, so every thread writes its own slot of the shared
    // array; i is captured by value.
    threads.emplace_back([&go, &seen, i] {
      while (!go) SwitchToThread();
      ConnectionManager* manager = tovali::GetConnectionManager();
      // The lock spans both the initialized() check and Initialize, so a later thread sees the
      // set-up done and skips it; without it two set-ups could run and g_clients_made would exceed
      // 1.
      ScopedLock setup(tovali::ConnectionManagerSetupLock());
      if (!manager->initialized()) manager->Initialize(nullptr);
      seen[i] = manager;
    });
  }
  // Releases all spinning threads together to make the first creation as contended as possible.
  go = true;
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[0], seen[i]) << i;
  EXPECT_TRUE(seen[0]->initialized());
  EXPECT_EQ(1, g_clients_made.load());
}

}  // namespace
