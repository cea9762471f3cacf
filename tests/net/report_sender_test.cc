// Time limits of a report: a step that times out hands over to the next
// configuration, the report's deadline stops a server that trickles its
// answer, and CancelReports stops what is in flight and all that follows.
// (Under Wine 8 nothing ends a read of an answer's head that trickles in, a
// byte a read, short of the process's end: the trickles here are of the
// body, which each read takes as it comes. See SimpleRequest::BeginCall.)
#include "net/report_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/result_codes.h"
#include "net/fallback_request.h"
#include "net/simple_request.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"

namespace {

using tovali::ConnectionManager;
using tovali::FallbackRequest;
using tovali::SimpleRequest;

// How long the stalling handlers below keep a connection, at most: far
// longer than any limit under test, so that only a limit can end a request.
constexpr DWORD kStallMs = 120000;

// Reads the request; then connections from |answered_from| on get a 200,
// the ones before it nothing until the client leaves (counted in *left) or
// kStallMs passes.
LoopbackServer::Handler SilentThenAnswer(int answered_from, std::atomic<int>* left) {
  return [answered_from, left](LoopbackServer* server, ServerConnection* connection, int index) {
    std::string wire;
    if (!connection->ReadRequest(&wire)) return;
    server->Record(wire);
    if (index >= answered_from) {
      connection->Send(HttpResponse(200, "answered"));
      return;
    }
    if (connection->WaitReadable(kStallMs)) ++*left;
  };
}

// Reads the request, answers with a head that announces 4000 bytes, then
// sends them one every 100 ms: each read gets its byte long before any step
// time-out.
LoopbackServer::Handler Trickle() {
  return [](LoopbackServer* server, ServerConnection* connection, int) {
    std::string wire;
    if (!connection->ReadRequest(&wire)) return;
    server->Record(wire);
    if (!connection->Send("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n")) return;
    for (int i = 0; i < 4000; ++i) {
      if (!connection->Send("a", 1)) return;
      if (WaitForSingleObject(server->stop_event(), 100) == WAIT_OBJECT_0) return;
    }
  };
}

class ReportSenderTest : public ::testing::Test {
 protected:
  // A request over the test session with one SimpleRequest, whose
  // configurations are |detectors| then the automatic one. Wine connects
  // directly whatever proxy a configuration names, so every configuration
  // reaches the loopback server.
  std::unique_ptr<FallbackRequest> Make(std::vector<tovali::ProxyDetectorInterface*> detectors,
                                        DWORD step_timeout_ms) {
    for (auto* detector : detectors) manager_.AddDetector(detector);
    std::unique_ptr<FallbackRequest> request;
    EXPECT_TRUE(tovali::CreateFallbackRequest(&request, session_.session(), nullptr));
    request->SetConnectionManager(&manager_);
    attempt_ = new SimpleRequest();
    attempt_->SetStepTimeout(step_timeout_ms);
    request->AddRequest(attempt_);
    return request;
  }
  // The automatic configuration's lookup is answered by the recording
  // client (no WPAD search under test): it fails, the attempt goes direct.
  InstallProxyRecordingClient proxies_;
  TestSession session_;
  ConnectionManager manager_;
  SimpleRequest* attempt_ = nullptr;
};

TEST_F(ReportSenderTest, ConfigurationThatTimesOutIsFollowedByTheNext) {
  std::atomic<int> left(0);
  LoopbackServer server(SilentThenAnswer(1, &left));
  auto request = Make({new FixedDetector(S_OK, Named(L"first", L"proxy.test:1", L""))}, 1500);
  EXPECT_EQ(S_OK, tovali::GetWithDeadline(request.get(), attempt_, server.Url(L"/r"), 60000));
  EXPECT_EQ(200, request->status());
  EXPECT_EQ(2, server.connections());
  // The first configuration's attempt gave up on the silent server by its
  // own time-out (the server would have waited kStallMs).
  EXPECT_EQ(1, left.load());
  EXPECT_NE(std::wstring::npos, request->trace().find(L"Trying config: source=auto"));
}

TEST_F(ReportSenderTest, DeadlineStopsATricklingServerAndEveryLaterConfiguration) {
  LoopbackServer server(Trickle());
  auto request = Make({new FixedDetector(S_OK, Named(L"first", L"proxy.test:1", L""))},
                      tovali::kRequestStepTimeoutMs);
  // The body alone would take 400 s; the deadline is 3 s.
  EXPECT_EQ(E_NET_CANCELLED,
            tovali::GetWithDeadline(request.get(), attempt_, server.Url(L"/r"), 3000));
  EXPECT_EQ(1, server.connections()) << "no configuration after the deadline";
  // The request's handles are closed: a later send is cancelled at once.
  EXPECT_EQ(E_NET_CANCELLED, attempt_->Send());
}

// Last in this file: CancelReports holds for the rest of the process.
TEST_F(ReportSenderTest, CancelReportsStopsWhatIsInFlightAndEverythingAfter) {
  LoopbackServer server(Trickle());
  auto request = Make({}, tovali::kRequestStepTimeoutMs);
  struct Call {
    FallbackRequest* request;
    SimpleRequest* attempt;
    std::wstring url;
    HRESULT result;
    // A thread procedure is WINAPI: a lambda converts only to the default
    // calling convention, which differs from it in a 32-bit program.
    static DWORD WINAPI Run(void* param) {
      Call* c = static_cast<Call*>(param);
      c->result = tovali::GetWithDeadline(c->request, c->attempt, c->url, kStallMs);
      return 0;
    }
  } call = {request.get(), attempt_, server.Url(L"/r"), S_OK};
  HANDLE thread = CreateThread(nullptr, 0, &Call::Run, &call, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  for (int i = 0; i < 300 && server.requests().empty(); ++i) Sleep(100);
  ASSERT_EQ(1u, server.requests().size());
  tovali::CancelReports();
  // Ends once cancelled (the trickle alone would last 400 s).
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kStallMs));
  CloseHandle(thread);
  EXPECT_EQ(E_NET_CANCELLED, call.result);

  // A report after the cancel sends nothing.
  auto later = Make({}, tovali::kRequestStepTimeoutMs);
  EXPECT_EQ(E_NET_CANCELLED,
            tovali::GetWithDeadline(later.get(), attempt_, server.Url(L"/r"), kStallMs));
  EXPECT_EQ(1, server.connections());
}

}  // namespace
