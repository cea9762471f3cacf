// A failed attempt on a machine without a connected network interface is
// reported as offline; with one, the transport's own error comes back.
// OfflineTest runs in the shared test namespace (loopback only); OnlineTest
// runs in one with a dummy interface up (tests/net/run_online.sh).
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "net/fallback_request.h"
#include "net/simple_request.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"

namespace {

constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x80072EFD);

// A port on loopback that nothing listens on: taken from a server that is
// gone again.
int ClosedPort() {
  LoopbackServer gone([](LoopbackServer*, ServerConnection*, int) {});
  return gone.port();
}

HRESULT GetFromClosedPort(std::wstring* trace) {
  TestSession session;
  tovali::ConnectionManager manager;
  std::unique_ptr<tovali::FallbackRequest> request;
  tovali::CreateFallbackRequest(&request, session.session(), nullptr);
  request->SetConnectionManager(&manager);
  request->AddRequest(new tovali::SimpleRequest());
  wchar_t url[64];
  swprintf(url, 64, L"http://127.0.0.1:%d/install", ClosedPort());
  const HRESULT hr = request->Get(url, nullptr);
  *trace = request->trace();
  return hr;
}

TEST(OfflineTest, FailedAttemptReportsOffline) {
  EXPECT_FALSE(tovali::IsMachineOnline());
  std::wstring trace;
  EXPECT_EQ(E_NET_OFFLINE, GetFromClosedPort(&trace));
  EXPECT_NE(std::wstring::npos, trace.find(L"Send request returned 0x80040801."));
}

TEST(OnlineTest, FailedAttemptReportsTheTransportError) {
  EXPECT_TRUE(tovali::IsMachineOnline());
  std::wstring trace;
  EXPECT_EQ(kCannotConnect, GetFromClosedPort(&trace));
}

}  // namespace
