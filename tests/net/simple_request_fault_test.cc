// Servers that misbehave, and Cancel racing the body loop: every case ends
// with a result the fallback logic handles, and every handle is closed (a
// request handle left open makes Wine spin at exit, so a leak shows as a
// hung test).
#include "net/simple_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common/result_codes.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"
#include "tests/testlib/test_util.h"

namespace {

using tovali::SimpleRequest;

constexpr HRESULT kConnectionError = static_cast<HRESULT>(0x80072EFE);
constexpr HRESULT kInvalidServerResponse = static_cast<HRESULT>(0x80072F78);

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Answers every request with |head| and then |body| repeated until the
// client goes away or |limit| bytes of body were sent, pausing |gap_ms|
// between pieces.
LoopbackServer::Handler Stream(std::string head, std::string body, uint64_t limit,
                               DWORD gap_ms = 0) {
  return [head, body, limit, gap_ms](LoopbackServer* server, ServerConnection* connection, int) {
    std::string wire;
    if (!connection->ReadRequest(&wire)) return;
    server->Record(wire);
    if (!connection->Send(head)) return;
    for (uint64_t sent = 0; sent < limit; sent += body.size()) {
      if (WaitForSingleObject(server->stop_event(), 0) == WAIT_OBJECT_0) return;
      if (!connection->Send(body)) return;
      if (gap_ms != 0) Sleep(gap_ms);
    }
  };
}

class SimpleRequestFaultTest : public ::testing::Test {
 protected:
  HRESULT Get(const std::wstring& url, SimpleRequest* request) {
    request->SetSession(session_.session());
    request->SetUrl(url);
    return request->Send();
  }
  TestSession session_;
  ScopedTempDir dir_;
};

TEST_F(SimpleRequestFaultTest, ResetInTheMiddleOfTheBody) {
  LoopbackServer server([](LoopbackServer*, ServerConnection* connection, int) {
    std::string wire;
    if (!connection->ReadRequest(&wire)) return;
    connection->Send("HTTP/1.1 200 X\r\nContent-Length: 100000\r\n\r\n" + std::string(20000, 'x'));
    connection->Reset();
  });
  SimpleRequest request;
  EXPECT_EQ(kConnectionError, Get(server.Url(L"/"), &request));
  EXPECT_EQ(200, request.GetStatusCode());
}

TEST_F(SimpleRequestFaultTest, ResetInTheMiddleOfAResumedDownloadCutsTheFileBack) {
  LoopbackServer server([](LoopbackServer*, ServerConnection* connection, int) {
    std::string wire;
    if (!connection->ReadRequest(&wire)) return;
    connection->Send("HTTP/1.1 206 X\r\nContent-Length: 5000\r\n\r\n" + std::string(700, 'x'));
    connection->Reset();
  });
  const std::wstring target = dir_.Child(L"resumed.bin");
  ASSERT_TRUE(WriteFileText(target, "earlier"));
  SimpleRequest request;
  request.SetTargetFile(target);
  EXPECT_EQ(kConnectionError, Get(server.Url(L"/"), &request));
  EXPECT_EQ("earlier", BytesToString(ReadFileBytes(target)));
}

TEST_F(SimpleRequestFaultTest, GarbageStatusLine) {
  LoopbackServer server(Answer({"SPDY/9 hello there\r\n\r\n"}));
  SimpleRequest request;
  EXPECT_EQ(kInvalidServerResponse, Get(server.Url(L"/"), &request));
  EXPECT_EQ(0, request.GetStatusCode());
}

TEST_F(SimpleRequestFaultTest, HeadersFarLargerThanUsual) {
  std::string extra;
  for (int i = 0; i < 2000; ++i) extra += "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'f') + "\r\n";
  LoopbackServer server(Answer({HttpResponse(200, "small body", extra)}));
  SimpleRequest request;
  const HRESULT hr = Get(server.Url(L"/"), &request);
  // About 420 KB of headers: WinHTTP takes them; the raw header text is
  // refused past its limit, so GetResponseHeaders gives nothing.
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(200, request.GetStatusCode());
  EXPECT_EQ("small body", BytesToString(request.GetResponseBody()));
  EXPECT_EQ(L"", request.GetResponseHeaders());
  std::wstring value;
  EXPECT_EQ(S_OK, request.QueryHeader(WINHTTP_QUERY_CUSTOM, L"X-Filler-1999", &value));
  EXPECT_EQ(std::wstring(200, L'f'), value);
}

TEST_F(SimpleRequestFaultTest, BodyThatNeverEndsIsCutAtTheLimit) {
  const std::string chunk(64 * 1024, 'z');
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"no length", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n"},
      {"huge length", "HTTP/1.1 200 X\r\nContent-Length: 4000000000\r\n\r\n"},
  };
  for (const Case& c : cases) {
    LoopbackServer server(Stream(c.head, chunk, 1ull << 40));
    SimpleRequest request;
    EXPECT_EQ(E_FILE_TOO_LARGE, Get(server.Url(L"/"), &request)) << c.name;
    EXPECT_EQ(200, request.GetStatusCode()) << c.name;
    EXPECT_GE(tovali::kMaxInMemoryBodySize, request.GetResponseBody().size()) << c.name;
  }
}

TEST_F(SimpleRequestFaultTest, BodyUpToTheLimitIsKept) {
  // Bytes that differ along the body (a cycle of 251, prime to every read
  // size), so that a piece stored at the wrong place shows.
  std::string body(tovali::kMaxInMemoryBodySize, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  LoopbackServer server(Answer({HttpResponse(200, body)}));
  SimpleRequest request;
  EXPECT_EQ(S_OK, Get(server.Url(L"/"), &request));
  const std::string received = BytesToString(request.GetResponseBody());
  ASSERT_EQ(body.size(), received.size());
  const auto first_difference = std::mismatch(body.begin(), body.end(), received.begin()).first;
  EXPECT_TRUE(first_difference == body.end())
      << "first wrong byte at " << (first_difference - body.begin());
}

// Cancel from another thread at staggered moments while the body arrives,
// many times over. Each run ends cancelled (file gone) or complete (file
// whole); the test program then exits, which hangs if a handle leaked.
TEST_F(SimpleRequestFaultTest, CancelRacesTheBodyLoop) {
  const std::string chunk(16 * 1024, 'r');
  const uint64_t total = 256 * 1024;
  // The server answers one request per connection and then closes it, so
  // the answer says so: a connection kept for the next run would meet the
  // close halfway through that run (Wine 8 then reports 0x80072F78 now and
  // then, instead of sending again).
  char head[128];
  snprintf(head, sizeof(head),
           "HTTP/1.1 200 X\r\nContent-Length: %u\r\nConnection: close\r\n\r\n",
           static_cast<unsigned>(total));
  LoopbackServer server(Stream(head, chunk, total, 1));
  struct Counter : tovali::ProgressSink {
    void OnProgress(int, int, int, const wchar_t*) override { ++calls; }
    std::atomic<int> calls{0};
  };
  int cancelled = 0, complete = 0;
  for (int run = 0; run < 150; ++run) {
    const std::wstring target = dir_.Child(L"race" + std::to_wstring(run) + L".bin");
    SimpleRequest request;
    request.SetTargetFile(target);
    Counter progress;
    request.SetProgressSink(&progress);
    std::atomic<bool> go(false), done(false);
    // Waits for a number of reads of the body (none in every tenth run, so
    // some cancels land before the body; more than the body has in others,
    // so some land after it), then lets a little time pass.
    std::thread canceller([&request, &go, &done, &progress, run] {
      while (!go) SwitchToThread();
      while (progress.calls < run % 10 * 6 && !done) SwitchToThread();
      for (int spin = 0; spin < run % 7 * 30; ++spin) SwitchToThread();
      request.Cancel();
    });
    request.SetSession(session_.session());
    request.SetUrl(server.Url(L"/race"));
    go = true;
    const HRESULT hr = request.Send();
    done = true;
    canceller.join();
    if (hr == E_NET_CANCELLED) {
      ++cancelled;
      EXPECT_FALSE(FileExists(target)) << run;
    } else {
      ++complete;
      EXPECT_EQ(S_OK, hr) << run;
      EXPECT_EQ(total, ReadFileBytes(target).size()) << run;
    }
    // A cancelled request stays cancelled.
    EXPECT_EQ(E_NET_CANCELLED, request.Send()) << run;
  }
  EXPECT_LT(0, cancelled);
  EXPECT_LT(0, complete);
  printf("cancel race: %d cancelled, %d complete\n", cancelled, complete);
}

}  // namespace
