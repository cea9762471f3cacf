/*
 * Tests SetUpNetwork, which sets up a ConnectionManager once and registers its proxy detectors.
 * The fixture makes every source succeed, so the list of detected sources shows which detectors
 * were registered and in what order. Firefox is included only when it is the default browser. A
 * call after a successful set-up returns S_FALSE and registers nothing more. A set-up that failed
 * is retried on the next call. Of concurrent first calls to the process-wide manager, only one
 * performs the set-up.
 */
#include "net/proxy/set_up_network.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/scoped_handle.h"
#include "net/http_client.h"
#include "tests/net/proxy/proxy_fixture.h"

namespace {

using tovali::ConnectionManager;

// Every source set up so that its detector succeeds.
class SetUpNetworkTest : public ::testing::Test {
 protected:
  // Each fixture member puts its source back when it is destroyed. Type 4 in prefs.js makes the
  // Firefox detector succeed with auto-detection.
  void SetUp() override {
    const DWORD port = 8080;
    ASSERT_TRUE(override_.Set(L"override.example", &port));
    ASSERT_TRUE(winhttp_.Set(L"default.example:3128", L""));
    ASSERT_TRUE(firefox_.ok());
    ASSERT_TRUE(firefox_.WriteOneProfile(L"test.default"));
    ASSERT_TRUE(firefox_.WritePrefs(L"Profiles\\test.default",
                                    "user_pref(\"network.proxy.type\", 4);\n"));
  }

  // Detection runs again on every call, so a second registration of any detector would show up as
  // a repeated source.
  std::wstring DetectedSources(ConnectionManager* manager) {
    manager->DetectProxyConfigs();
    return Sources(manager->GetDetectedConfigs());
  }

  ScopedOstrelOverride override_;
  ScopedWinHttpDefaultProxy winhttp_;
  ScopedFirefoxFolder firefox_;
  ScopedDefaultBrowser browser_;
};

// An ordinary user: no token, the detectors in their order, Firefox only
// when it is the default browser; a second call changes nothing.
TEST_F(SetUpNetworkTest, OrdinaryUserDetectorOrder) {
  struct Case {
    const wchar_t* browser;
    const wchar_t* sources;
  } cases[] = {
      {L"IEXPLORE.EXE", L"Ostrel,IE,winhttp"},
      {L"firefox.exe", L"Ostrel,FireFox,IE,winhttp"},
      {L"Opera", L"Ostrel,IE,winhttp"},
  };
  for (const Case& c : cases) {
    // Null for the machine value deletes the HKLM key, so only the HKCU default browser counts.
    if (!browser_.Set(c.browser, nullptr)) {
      ADD_FAILURE() << "cannot set up " << c.browser;
      continue;
    }
    ConnectionManager manager;
    LLock lock;
    EXPECT_EQ(S_OK, tovali::SetUpNetwork(&manager, &lock)) << c.browser;
    EXPECT_TRUE(manager.initialized()) << c.browser;
    EXPECT_NE(nullptr, manager.session()) << c.browser;
    EXPECT_EQ(nullptr, manager.token()) << c.browser;
    EXPECT_EQ(c.sources, DetectedSources(&manager)) << c.browser;

    // S_FALSE and an unchanged source list show that the second call registered no detectors
    // again.
    EXPECT_EQ(S_FALSE, tovali::SetUpNetwork(&manager, &lock)) << c.browser;
    EXPECT_EQ(c.sources, DetectedSources(&manager)) << c.browser;
  }
}

TEST_F(SetUpNetworkTest, FailedFirstInitializationIsRetried) {
  ASSERT_TRUE(browser_.Set(L"IEXPLORE.EXE", nullptr));
  ConnectionManager manager;
  LLock lock;
  {
    // With no client factory, set-up fails with E_UNEXPECTED and leaves the manager uninitialized.
    // The next call, once the factory is back, must set it up fully.
    tovali::ScopedHttpClientCreator none(tovali::kHttpClientWinHttp, nullptr);
    EXPECT_EQ(E_UNEXPECTED, tovali::SetUpNetwork(&manager, &lock));
    EXPECT_FALSE(manager.initialized());
    EXPECT_EQ(L"", DetectedSources(&manager));
  }
  EXPECT_EQ(S_OK, tovali::SetUpNetwork(&manager, &lock));
  EXPECT_EQ(L"Ostrel,IE,winhttp", DetectedSources(&manager));
}

// result starts as E_PENDING, so a thread that never finished counts as neither a set-up nor a
// repeat.
struct RaceStart {
  HANDLE go;
  HRESULT result;
};

DWORD WINAPI CallSetUpNetwork(void* context) {
  RaceStart* start = static_cast<RaceStart*>(context);
  // All threads block on one manual-reset event, so a single SetEvent releases them together.
  WaitForSingleObject(start->go, INFINITE);
  start->result = tovali::SetUpNetwork();
  return 0;
}

// The start report and the final report may reach the set-up at once: of
// many first calls released together, exactly one sets the process-wide
// manager up, and its detectors are registered once.
TEST_F(SetUpNetworkTest, ManyFirstCallsSetUpOnce) {
  ASSERT_TRUE(browser_.Set(L"FIREFOX.EXE", nullptr));
  // Manual reset (TRUE) keeps the event signalled for every waiting thread. It starts unsignalled.
  ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(go.IsValid());
  constexpr int kThreads = 32;
  std::vector<RaceStart> starts(kThreads, RaceStart{go.Get(), E_PENDING});
  std::vector<ScopedHandle> threads;
  for (RaceStart& start : starts) {
    threads.emplace_back(CreateThread(nullptr, 0, CallSetUpNetwork, &start, 0, nullptr));
    ASSERT_TRUE(threads.back().IsValid());
  }
  SetEvent(go.Get());
  for (ScopedHandle& thread : threads) {
    // Each thread gets 60 seconds. A hang fails this check instead of blocking the test for ever.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.Get(), 60000));
  }
  int set_up = 0;
  int already = 0;
  for (const RaceStart& start : starts) {
    if (start.result == S_OK) ++set_up;
    if (start.result == S_FALSE) ++already;
  }
  EXPECT_EQ(1, set_up);
  EXPECT_EQ(kThreads - 1, already);
  // The upper-case FIREFOX.EXE still brings in the Firefox detector, and each source appears only
  // once despite the 32 calls.
  EXPECT_EQ(L"Ostrel,FireFox,IE,winhttp", DetectedSources(tovali::GetConnectionManager()));
  EXPECT_EQ(S_FALSE, tovali::SetUpNetwork());
}

}  // namespace
