/*
 * Tests FallbackRequest against a loopback HTTP server and a recording proxy client. Each request
 * tries the configurations its detectors give, in order, then the automatic one. Each test checks
 * the returned HRESULT, status, body, headers and trace, and the proxy events the recording client
 * logged: an "open" per attempt, then any lookup and proxy option set. Most tests build their
 * request through the fixture's Make; the status tests build theirs by hand with a manager of
 * their own.
 */
#include "net/fallback_request.h"

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "net/simple_request.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"

namespace {

using tovali::ConnectionManager;
using tovali::FallbackRequest;
using tovali::ProxyConfig;

class FallbackRequestTest : public ::testing::Test {
 protected:
  // A request over the test session whose configurations come from
  // |detectors| (then the automatic one), with one SimpleRequest.
  std::unique_ptr<FallbackRequest> Make(std::vector<tovali::ProxyDetectorInterface*> detectors) {
    for (auto* detector : detectors) manager_.AddDetector(detector);
    std::unique_ptr<FallbackRequest> request;
    // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT_ macros can only be used in
    // functions returning void.
    EXPECT_TRUE(tovali::CreateFallbackRequest(&request, session_.session(), nullptr));
    request->SetConnectionManager(&manager_);
    request->AddRequest(new tovali::SimpleRequest());
    return request;
  }
  // The recording client must be in the factory before the simple request
  // is made.
  InstallProxyRecordingClient proxies_;
  // Members are constructed in declaration order, so proxies_ is already installed when the
  // session and manager are built.
  TestSession session_;
  ConnectionManager manager_;
};

TEST_F(FallbackRequestTest, SuccessUnderTheFirstConfiguration) {
  LoopbackServer server(Answer({HttpResponse(200, "report taken")}));
  // The first configuration succeeds, so the events hold a single open and the automatic
  // configuration is never tried.
  auto request = Make({new FixedDetector(S_OK, Named(L"ostrel", L"proxy.test:8080", L"<local>"))});
  // Get replaces the body's earlier contents {1, 2, 3} rather than appending to them.
  std::vector<uint8_t> body = {1, 2, 3};
  const std::wstring url = server.Url(L"/install?qx_app=OstrelUpdater");
  EXPECT_EQ(S_OK, request->Get(url, &body));
  EXPECT_EQ(200, request->status());
  EXPECT_EQ("report taken", BytesToString(body));
  // find returning 0 means the headers start with the status line the loopback server sent.
  EXPECT_EQ(0u, request->response_headers().find(L"HTTP/1.1 200 X\r\n"));
  EXPECT_EQ(L"Url=" + url +
                L"\r\n"
                L"Trying config: source=ostrel, named proxy=proxy.test:8080, bypass=<local>.\r\n"
                L"trying WinHTTP.\r\n"
                L"Send request returned 0x00000000. Http status code 200.\r\n",
            request->trace());
  EXPECT_EQ((std::vector<std::wstring>{L"open", L"option 38: 3 [proxy.test:8080] [<local>]"}),
            proxies_.log.events);
  // Destroying through DestroyFallbackRequest also leaves the unique_ptr empty.
  tovali::DestroyFallbackRequest(&request);
  EXPECT_EQ(nullptr, request.get());
}

TEST_F(FallbackRequestTest, NotFoundStopsTheSearch) {
  LoopbackServer server(Answer({HttpResponse(404, "gone")}));
  auto request = Make({new FixedDetector(S_OK, Named(L"a", L"proxy.test:1", L""))});
  std::vector<uint8_t> body;
  // A 404 ends the search after the first configuration: the server saw one request, and the trace
  // never mentions the automatic configuration.
  EXPECT_EQ(static_cast<HRESULT>(0x80042194), request->Get(server.Url(L"/"), &body));
  EXPECT_EQ(404, request->status());
  EXPECT_EQ("gone", BytesToString(body));
  EXPECT_EQ(1u, server.requests().size());
  EXPECT_EQ(std::wstring::npos, request->trace().find(L"source=auto"));
}

TEST_F(FallbackRequestTest, SecondConfigurationSucceedsAfterTheFirstFailsToConnect) {
  LoopbackServer server(Answer({HttpResponse(200, "second")}));
  // The recording client fails every connection through this proxy, so the first attempt never
  // reaches the server and the search moves on.
  proxies_.log.dead_proxies = {L"dead.test:3128"};
  auto request = Make({new FixedDetector(S_OK, Named(L"ie", L"dead.test:3128", L""))});
  std::vector<uint8_t> body;
  EXPECT_EQ(S_OK, request->Get(server.Url(L"/r"), &body));
  EXPECT_EQ(200, request->status());
  EXPECT_EQ("second", BytesToString(body));
  // The automatic configuration: a lookup with auto-detection (DHCP and
  // DNS) and no automatic logon (a script server found on the network gets
  // no Windows credentials); it fails, so the attempt goes direct.
  EXPECT_EQ((std::vector<std::wstring>{
                L"open", L"option 38: 3 [dead.test:3128] []", L"open",
                L"lookup: flags 1 detect 3 script [] logon 0 url [" + server.Url(L"/r") + L"]"}),
            proxies_.log.events);
  // The automatic configuration is traced with wpad=1 and an empty script, matching the lookup in
  // the recorded events.
  EXPECT_NE(std::wstring::npos, request->trace().find(L"Trying config: source=auto, wpad=1, script=.\r\n"));
}

// The first configuration's failure is what is reported, not the second's
// 500 (offline here: the test namespace has only loopback).
TEST_F(FallbackRequestTest, FirstFailureIsReportedWhenTheSecondGets500) {
  LoopbackServer server(Answer({HttpResponse(500, "server error")}));
  proxies_.log.dead_proxies = {L"dead.test:3128"};
  auto request = Make({new FixedDetector(S_OK, Named(L"ie", L"dead.test:3128", L""))});
  std::vector<uint8_t> body;
  // What Get returns depends on whether the machine looks online: the first configuration's
  // connection failure when it does, E_NET_OFFLINE when it does not.
  const HRESULT expected =
      tovali::IsMachineOnline() ? static_cast<HRESULT>(0x80072EFD) : E_NET_OFFLINE;
  EXPECT_EQ(expected, request->Get(server.Url(L"/"), &body));
  EXPECT_EQ(0, request->status());
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(L"", request->response_headers());
  EXPECT_EQ(1u, server.requests().size());  // the second configuration did reach it
}

TEST_F(FallbackRequestTest, StatusesJudged) {
  struct Case {
    int status;
    HRESULT expected;
  } cases[] = {
      {304, S_OK},
      {204, S_OK},
      {403, static_cast<HRESULT>(0x80042193)},
      {503, static_cast<HRESULT>(0x800421F7)},
      {401, static_cast<HRESULT>(0x80042191)},
  };
  // Each case gets a fresh server, a fresh manager with no detectors added, and a fresh request,
  // so nothing carries over from one status to the next.
  for (const Case& c : cases) {
    char head[64];
    // An empty body with Content-Length 0, so Get can be passed a null body.
    snprintf(head, sizeof(head), "HTTP/1.1 %d X\r\nContent-Length: 0\r\n\r\n", c.status);
    LoopbackServer server(Answer({head}));
    ConnectionManager manager;
    std::unique_ptr<FallbackRequest> request;
    ASSERT_TRUE(tovali::CreateFallbackRequest(&request, session_.session(), nullptr));
    request->SetConnectionManager(&manager);
    request->AddRequest(new tovali::SimpleRequest());
    EXPECT_EQ(c.expected, request->Get(server.Url(L"/"), nullptr)) << c.status;
    EXPECT_EQ(c.status, request->status()) << c.status;
  }
}

// A request that did not fail but ended without a status (interrupted).
TEST_F(FallbackRequestTest, InterruptedSendIsABadStatus) {
  LoopbackServer server(Answer({HttpResponse(200, "x")}));
  tovali::SimpleRequest* simple = new tovali::SimpleRequest();
  // Interrupted before Get is called, the send returns 0x800423ff with status 0, and the fallback
  // request reports that as E_NET_BAD_STATUS.
  simple->Interrupt();
  ConnectionManager manager;
  std::unique_ptr<FallbackRequest> fallback;
  ASSERT_TRUE(tovali::CreateFallbackRequest(&fallback, session_.session(), nullptr));
  fallback->SetConnectionManager(&manager);
  fallback->AddRequest(simple);
  EXPECT_EQ(E_NET_BAD_STATUS, fallback->Get(server.Url(L"/"), nullptr));
  EXPECT_EQ(0, fallback->status());
  EXPECT_NE(std::wstring::npos,
            fallback->trace().find(L"Send request returned 0x800423ff. Http status code 0.\r\n"));
}

TEST_F(FallbackRequestTest, EachKindOfConfigurationGivesItsProxyRecord) {
  LoopbackServer server(Answer({HttpResponse(500, "")}));
  ProxyConfig direct;
  direct.source = L"winhttp";
  ProxyConfig script;
  script.source = L"firefox";
  script.script_url = L"http://wpad.test/proxy.pac";
  proxies_.log.auto_answer.access_type = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  proxies_.log.auto_answer.proxy = L"found.test:80";
  // The E_FAIL detector adds no configuration, and never.test appears nowhere in the events. That
  // leaves four attempts: named, direct (an open only), the script, and the automatic one. Both
  // lookups set the proxy found.test:80 taken from auto_answer.
  auto request = Make({new FixedDetector(S_OK, Named(L"ostrel", L"named.test:8080", L"*.local")),
                       new FixedDetector(E_FAIL, Named(L"failing", L"never.test:1", L"")),
                       new FixedDetector(S_OK, direct), new FixedDetector(S_OK, script)});
  const std::wstring url = server.Url(L"/");
  // All four attempts reach the server and get 500, so the server counts four requests.
  EXPECT_EQ(static_cast<HRESULT>(0x800421F4), request->Get(url, nullptr));
  EXPECT_EQ((std::vector<std::wstring>{
                L"open", L"option 38: 3 [named.test:8080] [*.local]",
                L"open",  // direct: nothing
                L"open",
                L"lookup: flags 3 detect 3 script [http://wpad.test/proxy.pac] logon 0 url [" +
                    url + L"]",
                L"option 38: 3 [found.test:80] []", L"open",
                L"lookup: flags 1 detect 3 script [] logon 0 url [" + url + L"]",
                L"option 38: 3 [found.test:80] []"}),
            proxies_.log.events);
  EXPECT_EQ(4u, server.requests().size());
}

TEST_F(FallbackRequestTest, CancelEventStopsBeforeAnyAttempt) {
  LoopbackServer server(Answer({HttpResponse(200, "x")}));
  auto request = Make({});
  // Setting the cancel event before Get means no configuration is tried: no connection reaches the
  // server, and the body is still cleared.
  SetEvent(request->cancel_event());
  std::vector<uint8_t> body = {7};
  EXPECT_EQ(E_NET_CANCELLED, request->Get(server.Url(L"/"), &body));
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(0, server.connections());
}

}  // namespace
