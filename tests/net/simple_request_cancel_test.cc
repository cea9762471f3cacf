// Cancel and the deadline against the real WinHTTP: a cancelled request
// never touches a handle value that WinHTTP may have handed to another
// request since, and a request with a deadline ends there by itself, without
// anyone cancelling it.
#include "net/simple_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"

namespace {

using tovali::SimpleRequest;

// Far longer than any limit under test: only a limit can end a request
// that meets one of the stalling handlers below.
constexpr DWORD kStallMs = 120000;

// The real client, with a hook run before each AddRequestHeaders: a moment
// between two calls, after the request handle is opened and before it is
// sent. Put into the factory with InstallPausingClients.
class PausingWinHttp : public tovali::WinHttp {
 public:
  HRESULT AddRequestHeaders(HINTERNET request, const wchar_t* headers, DWORD length,
                            DWORD modifiers) override {
    if (before_headers) before_headers();
    return WinHttp::AddRequestHeaders(request, headers, length, modifiers);
  }
  std::function<void()> before_headers;
};

// While alive, the factory hands out PausingWinHttp clients, which it lists
// in creation order (each SimpleRequest takes one when constructed).
class InstallPausingClients {
 public:
  InstallPausingClients() : creator_(tovali::kHttpClientWinHttp, Create) { made_ = &clients; }
  ~InstallPausingClients() { made_ = nullptr; }
  std::vector<PausingWinHttp*> clients;  // owned by their requests

 private:
  static tovali::HttpClient* Create() {
    PausingWinHttp* client = new PausingWinHttp();
    made_->push_back(client);
    return client;
  }
  static std::vector<PausingWinHttp*>* made_;
  tovali::ScopedHttpClientCreator creator_;
};
std::vector<PausingWinHttp*>* InstallPausingClients::made_ = nullptr;

class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void Set() { SetEvent(handle_.Get()); }
  bool Wait() { return WaitForSingleObject(handle_.Get(), kStallMs) == WAIT_OBJECT_0; }

 private:
  ScopedHandle handle_;
};

class SimpleRequestCancelTest : public ::testing::Test {
 protected:
  void Prepare(SimpleRequest* request, const std::wstring& url) {
    ASSERT_NE(nullptr, session_.session());
    request->SetSession(session_.session());
    request->SetUrl(url);
  }
  TestSession session_;
};

// The reuse, as it happens when the watchdog cancels one report while the
// other opens its next attempt: request S is cancelled while its thread is
// between two calls (its request handle opened, its headers not yet added);
// then request F opens its connection and request handle, which WinHTTP
// would give the values S had, had they been closed; then S goes on. S's
// headers must not reach F's request, and S sends nothing.
TEST_F(SimpleRequestCancelTest, CancelBetweenCallsLeavesAnotherRequestAlone) {
  LoopbackServer server(Answer({HttpResponse(200, "for F")}));
  InstallPausingClients pausing;
  SimpleRequest s;
  SimpleRequest f;
  ASSERT_EQ(2u, pausing.clients.size());
  Prepare(&s, server.Url(L"/s"));
  Prepare(&f, server.Url(L"/f"));
  s.SetExtraHeaders(L"X-From-S: 1\r\n");
  f.SetExtraHeaders(L"X-From-F: 1\r\n");
  Event s_between, s_go, f_opened, f_go;
  pausing.clients[0]->before_headers = [&] {
    s_between.Set();
    s_go.Wait();
  };
  pausing.clients[1]->before_headers = [&] {
    f_opened.Set();
    f_go.Wait();
  };

  HRESULT s_result = S_OK, f_result = E_FAIL;
  std::thread s_thread([&] { s_result = s.Send(); });
  ASSERT_TRUE(s_between.Wait());
  EXPECT_EQ(S_OK, s.Cancel());
  std::thread f_thread([&] { f_result = f.Send(); });
  const bool f_reached = f_opened.Wait();
  s_go.Set();  // S goes on, and ends
  s_thread.join();
  f_go.Set();
  f_thread.join();
  ASSERT_TRUE(f_reached);

  EXPECT_EQ(E_NET_CANCELLED, s_result);
  EXPECT_EQ(S_OK, f_result);
  EXPECT_EQ(200, f.GetStatusCode());
  EXPECT_EQ("for F", BytesToString(f.GetResponseBody()));
  const std::vector<std::string> seen = server.requests();
  ASSERT_EQ(1u, seen.size()) << "S sent nothing";
  EXPECT_EQ("GET /f HTTP/1.1", RequestLines(seen[0])[0]);
  EXPECT_EQ("1", RequestHeader(seen[0], "X-From-F"));
  EXPECT_EQ("", RequestHeader(seen[0], "X-From-S")) << seen[0];
  // S stays cancelled and opens nothing more.
  EXPECT_EQ(E_NET_CANCELLED, s.Send());
  EXPECT_EQ(1, server.connections());
}

// Reads the request; then either says nothing until the client leaves
// ("silent"), or answers with a head announcing a long body and sends the
// body a byte every 100 ms ("trickle"): each read gets its byte long before
// any step time-out. Connections whose client left are counted in *left.
LoopbackServer::Handler Stall(bool trickle, std::atomic<int>* left) {
  return [trickle, left](LoopbackServer* server, ServerConnection* connection, int) {
    std::string wire;
    if (!connection->ReadRequest(&wire)) return;
    server->Record(wire);
    if (!trickle) {
      if (connection->WaitReadable(kStallMs)) ++*left;
      return;
    }
    if (!connection->Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 100000; ++i) {
      if (!connection->Send("b", 1)) {
        ++*left;
        return;
      }
      if (WaitForSingleObject(server->stop_event(), 100) == WAIT_OBJECT_0) return;
    }
  };
}

// No watchdog and no Cancel here: the request keeps its deadline itself,
// whichever step it is in, although every step is far shorter than the
// step time-out.
TEST_F(SimpleRequestCancelTest, RequestEndsAtItsDeadlineByItself) {
  for (const bool trickle : {false, true}) {
    std::atomic<int> left(0);
    LoopbackServer server(Stall(trickle, &left));
    SimpleRequest request;
    Prepare(&request, server.Url(L"/slow"));
    request.SetDeadline(GetTickCount(), 2000);
    EXPECT_EQ(E_NET_CANCELLED, request.Send()) << trickle;
    if (trickle) EXPECT_EQ(200, request.GetStatusCode());
    // The server sees the client go (it would hold on for kStallMs).
    for (int i = 0; i < 300 && left.load() == 0; ++i) Sleep(100);
    EXPECT_EQ(1, left.load()) << trickle;
    // Past its deadline the request opens nothing.
    EXPECT_EQ(E_NET_CANCELLED, request.Send()) << trickle;
    EXPECT_EQ(1, server.connections()) << trickle;
  }
}

}  // namespace
