/*
 * Exercises SimpleRequest against a LoopbackServer on this machine. Each test builds a server that
 * answers with canned responses or a custom handler, and binds a request to the fixture's session
 * through Prepare. It then checks both sides: what Send returned and stored (status, body,
 * headers, target file, progress calls), and what the server recorded on the wire. The file covers
 * headers, URL escaping, redirects, empty answers, authentication, status limits, and downloads
 * into a target file that resume, fail, are cancelled or pause.
 */
#include "net/simple_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/result_codes.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"
#include "tests/testlib/test_util.h"

namespace {

using tovali::SimpleRequest;

// The exact User-Agent line the wire must show, directly after the caller's extra headers.
constexpr char kUserAgentLine[] = "User-Agent: Ostrel Updater/2.4.1601.7122;winhttp\r\n";

// Bytes cycle through 23 values from |seed|; for example, seed 'a' gives 'a' to 'w' and then
// repeats. Different seeds make an earlier part and a later part of a file differ, so an append at
// the wrong offset changes the text.
std::string Bytes(size_t count, char seed) {
  std::string text(count, '\0');
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

// Any readable attributes count as existing, so a directory at |path| counts too.
bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileText(const std::wstring& path) { return BytesToString(ReadFileBytes(path)); }

class SimpleRequestTest : public ::testing::Test {
 protected:
  // Every test calls this before Send: a request without a session fails before any transfer (see
  // SendWithoutASessionTouchesNothing).
  void Prepare(SimpleRequest* request, const std::wstring& url) {
    ASSERT_NE(nullptr, session_.session());
    request->SetSession(session_.session());
    request->SetUrl(url);
  }
  TestSession session_;
  ScopedTempDir dir_;
};

TEST_F(SimpleRequestTest, GetKeepsTheBodyAndSendsExtraHeadersThenTheUserAgent) {
  LoopbackServer server(Answer({HttpResponse(200, "hello body")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/install?qx_app=1"));
  request.SetExtraHeaders(L"X-First: one\r\nX-Second: two\r\n");
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(200, request.GetStatusCode());
  EXPECT_EQ("hello body", BytesToString(request.GetResponseBody()));
  ASSERT_EQ(1u, server.requests().size());
  const std::string wire = server.requests()[0];
  EXPECT_EQ("GET /install?qx_app=1 HTTP/1.1", RequestLines(wire)[0]);
  // The extra headers and the User-Agent must form one contiguous run, in that order, not merely
  // all be present.
  EXPECT_NE(std::string::npos,
            HeaderBlock(wire).find(std::string("X-First: one\r\nX-Second: two\r\n") + kUserAgentLine))
      << wire;
  EXPECT_EQ(L"WinHTTP", request.GetName());
  const std::wstring headers = request.GetResponseHeaders();
  // The raw headers begin with the status line as sent; HttpResponse puts "X" as the reason.
  EXPECT_EQ(0u, headers.find(L"HTTP/1.1 200 X\r\n")) << Narrow(headers);
  std::wstring length;
  // A null name queries a standard header; "hello body" is 10 bytes, so the length reads "10".
  EXPECT_EQ(S_OK, request.QueryHeader(WINHTTP_QUERY_CONTENT_LENGTH, nullptr, &length));
  EXPECT_EQ(L"10", length);
}

TEST_F(SimpleRequestTest, EscapesInTheUrlReachTheWireUndecoded) {
  LoopbackServer server(Answer({HttpResponse(200, "")}));
  SimpleRequest request;
  // "%26" and "%3D" must stay escaped, or the query would gain a field. Only the literal space is
  // escaped, as %20.
  Prepare(&request, server.Url(L"/install?a=%26b%3Dc&d=e f"));
  EXPECT_EQ(S_OK, request.Send());
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("GET /install?a=%26b%3Dc&d=e%20f HTTP/1.1", RequestLines(server.requests()[0])[0]);
}

TEST_F(SimpleRequestTest, CapitalisedSchemeIsOpenedWithoutTheSecureFlag) {
  LoopbackServer server(Answer({HttpResponse(200, "plain")}));
  SimpleRequest request;
  std::wstring url = server.Url(L"/x");
  // Uppercases the "http" at the start of the loopback URL. The server speaks plain HTTP, so Send
  // succeeds only if the scheme is compared without regard to case.
  url.replace(0, 4, L"HTTP");
  Prepare(&request, url);
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(200, request.GetStatusCode());
  EXPECT_EQ("plain", BytesToString(request.GetResponseBody()));
}

TEST_F(SimpleRequestTest, PostWithABodyDoesNotFollowARedirect) {
  // Answer serves its list in order, one response per request: the 302 first, then the 200 for a
  // redirected request.
  LoopbackServer server(Answer({HttpResponse(302, "moved", "Location: /elsewhere\r\n"),
                                HttpResponse(200, "followed")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/post"));
  static const char kBody[] = "payload=1";
  // sizeof includes the terminating NUL; minus one sends just the 9 bytes of "payload=1".
  request.SetBody(kBody, sizeof(kBody) - 1);
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(302, request.GetStatusCode());
  EXPECT_EQ("moved", BytesToString(request.GetResponseBody()));
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("POST /post HTTP/1.1", RequestLines(server.requests()[0])[0]);
  EXPECT_EQ("payload=1", RequestBody(server.requests()[0]));
}

TEST_F(SimpleRequestTest, GetFollowsARedirect) {
  LoopbackServer server(Answer({HttpResponse(302, "moved", "Location: /elsewhere\r\n"),
                                HttpResponse(200, "followed")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/get"));
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(200, request.GetStatusCode());
  // Two requests show that the 302 was followed to /elsewhere.
  EXPECT_EQ(2u, server.requests().size());
}

// |earlier| null means no target file is set and the body stays in memory; |kept| is whether the
// file must exist afterwards.
struct EmptyAnswerCase {
  const char* name;
  int status;
  bool file_exists;
  const char* earlier;  // content before the attempt
  bool kept;
};

TEST_F(SimpleRequestTest, NoContentAndNotModifiedLeaveTheTargetFileAsItWas) {
  // An absent or empty file ends up absent, and a file with content is left unchanged. A 204 or
  // 304 never creates or truncates it.
  const EmptyAnswerCase cases[] = {
      {"204, no file", 204, false, "", false},
      {"204, empty file", 204, true, "", false},
      {"204, earlier content", 204, true, "earlier content", true},
      {"304, no file", 304, false, "", false},
      {"304, empty file", 304, true, "", false},
      {"304, earlier content", 304, true, "earlier content", true},
      {"204, in memory", 204, false, nullptr, false},
  };
  for (const EmptyAnswerCase& c : cases) {
    char head[64];
    // No Content-Length and no body: the head alone is the whole answer.
    snprintf(head, sizeof(head), "HTTP/1.1 %d X\r\n\r\n", c.status);
    LoopbackServer server(Answer({head}));
    SimpleRequest request;
    Prepare(&request, server.Url(L"/file"));
    const std::wstring target = dir_.Child(L"target.bin");
    // All cases share one file name, so a previous case's file is removed first.
    DeleteFileW(target.c_str());
    if (c.file_exists) ASSERT_TRUE(WriteFileText(target, c.earlier));
    // The null |earlier| case skips SetTargetFile.
    if (c.earlier != nullptr) request.SetTargetFile(target);
    EXPECT_EQ(S_OK, request.Send()) << c.name;
    EXPECT_EQ(c.status, request.GetStatusCode()) << c.name;
    EXPECT_TRUE(request.GetResponseBody().empty()) << c.name;
    EXPECT_EQ(c.kept, FileExists(target)) << c.name;
    if (c.kept) EXPECT_EQ(c.earlier, FileText(target)) << c.name;
  }
}

// A 401 is a finished exchange with S_OK: one request, no resend with credentials.
TEST_F(SimpleRequestTest, UnauthorizedReturnsAtOnce) {
  LoopbackServer server(
      Answer({HttpResponse(401, "no", "WWW-Authenticate: Basic realm=\"r\"\r\n")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/"));
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(401, request.GetStatusCode());
  EXPECT_EQ(1u, server.requests().size());
}

// One resend with empty credentials for the preferred scheme, then the
// second 407 is the answer. (Wine applies credentials only after a fresh
// challenge, so its wire shows one more plain request than Windows sends.)
TEST_F(SimpleRequestTest, ProxyAuthenticationIsTriedOnceWithCredentials) {
  // Both Basic and NTLM are offered; the credentials call must name just one scheme.
  LoopbackServer server(Answer({HttpResponse(
      407, "auth", "Proxy-Authenticate: Basic realm=\"p\"\r\nProxy-Authenticate: NTLM\r\n")}));
  InstallRecordingClient recording;
  SimpleRequest request;
  Prepare(&request, server.Url(L"/"));
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(407, request.GetStatusCode());
  ASSERT_NE(nullptr, RecordingWinHttp::last);
  // The recording client counts WinHTTP send calls: the first send plus one resend.
  EXPECT_EQ(2, RecordingWinHttp::last->sends);
  ASSERT_EQ(1u, RecordingWinHttp::last->credentials.size());
  EXPECT_EQ(L"1 2 '' ''", RecordingWinHttp::last->credentials[0]);  // proxy, NTLM
  const std::vector<std::string> seen = server.requests();
  ASSERT_LE(2u, seen.size());
  // The first request goes out without credentials.
  EXPECT_EQ("", RequestHeader(seen.front(), "Proxy-Authorization"));
}

TEST_F(SimpleRequestTest, BasicProxyAuthenticationGoesOutWithEmptyCredentials) {
  LoopbackServer server(
      Answer({HttpResponse(407, "auth", "Proxy-Authenticate: Basic realm=\"p\"\r\n")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/"));
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(407, request.GetStatusCode());
  const std::vector<std::string> seen = server.requests();
  ASSERT_LE(2u, seen.size());
  // Only the last request carries the Basic header, built from the empty credentials.
  EXPECT_EQ("Basic Og==", RequestHeader(seen.back(), "Proxy-Authorization"));
}

TEST_F(SimpleRequestTest, StatusAboveTheHttpRangeFails) {
  // A failed exchange still keeps its status code for the caller.
  LoopbackServer server(Answer({"HTTP/1.1 506 X\r\nContent-Length: 0\r\n\r\n"}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/"));
  EXPECT_EQ(E_FAIL, request.Send());
  EXPECT_EQ(506, request.GetStatusCode());
}

// Wine's parser refuses a status line with 99 (Windows passes it on): the
// exchange is real, the status is reported as 99 by the client.
TEST_F(SimpleRequestTest, StatusBelowTheHttpRangeFails) {
  LoopbackServer server(Answer({"HTTP/1.1 200 X\r\nContent-Length: 0\r\n\r\n"}));
  // The server sends 200, but the recording client reports 99, since Wine would not parse a 99
  // status line.
  InstallRecordingClient recording(99);
  SimpleRequest request;
  Prepare(&request, server.Url(L"/"));
  EXPECT_EQ(E_FAIL, request.Send());
  EXPECT_EQ(99, request.GetStatusCode());
}

TEST_F(SimpleRequestTest, SendWithoutASessionTouchesNothing) {
  SimpleRequest request;
  request.SetUrl(L"http://127.0.0.1:1/");
  // Without a session, Send fails before opening anything. Afterwards there is no status, and
  // QueryHeader, having no request handle, returns E_UNEXPECTED even with null outputs.
  EXPECT_EQ(E_NET_NOT_INITIALIZED, request.Send());
  EXPECT_EQ(0, request.GetStatusCode());
  EXPECT_EQ(E_UNEXPECTED, request.QueryHeader(WINHTTP_QUERY_STATUS_CODE, nullptr, nullptr));
  EXPECT_EQ(L"", request.GetResponseHeaders());
}

TEST_F(SimpleRequestTest, InterruptBeforeSendEndsItBeforeAnyTransfer) {
  LoopbackServer server(Answer({HttpResponse(200, "x")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/"));
  // Interrupt sets a flag that the next Send consumes. That Send returns S_FALSE without
  // connecting, and the following Send runs normally.
  EXPECT_EQ(S_OK, request.Interrupt());
  EXPECT_EQ(S_FALSE, request.Send());
  EXPECT_EQ(0, server.connections());
  EXPECT_EQ(S_OK, request.Send());  // the flag was consumed
  EXPECT_EQ(200, request.GetStatusCode());
}

// Records each (received, total) pair and checks that every call reports state 1 with no text.
// on_first runs once, from inside the body loop, which is where the tests cancel or pause.
struct Progress : tovali::ProgressSink {
  void OnProgress(int received, int total, int state, const wchar_t* text) override {
    calls.push_back({received, total});
    EXPECT_EQ(1, state);
    EXPECT_EQ(nullptr, text);
    if (on_first && calls.size() == 1) on_first();
  }
  std::vector<std::pair<int, int>> calls;
  std::function<void()> on_first;
};

TEST_F(SimpleRequestTest, ResumedDownloadAppendsAfterTheEarlierBytes) {
  const std::string earlier = Bytes(1000, 'a');
  const std::string rest = Bytes(500, 'A');
  // The range starts at 1000, the size of the file already on disk.
  LoopbackServer server(Answer({HttpResponse(206, rest, "Content-Range: bytes 1000-1499/1500\r\n")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/file"));
  const std::wstring target = dir_.Child(L"partial.bin");
  ASSERT_TRUE(WriteFileText(target, earlier));
  request.SetTargetFile(target);
  Progress progress;
  request.SetProgressSink(&progress);
  EXPECT_EQ(S_OK, request.Send());
  EXPECT_EQ(206, request.GetStatusCode());
  EXPECT_EQ(earlier + rest, FileText(target));
  ASSERT_EQ(1u, server.requests().size());
  // The request asks for an open-ended range starting at the file's size.
  EXPECT_EQ("bytes=1000-", RequestHeader(server.requests()[0], "Range"));
  ASSERT_FALSE(progress.calls.empty());
  // Progress counts the earlier bytes too: the first report is past 1000, and the last is 1500 of
  // 1500.
  EXPECT_LT(1000, progress.calls.front().first);
  EXPECT_EQ(1500, progress.calls.back().first);
  EXPECT_EQ(1500, progress.calls.back().second);
  // With a target file set, the body goes to disk, not to memory.
  EXPECT_TRUE(request.GetResponseBody().empty());
}

TEST_F(SimpleRequestTest, ResumedDownloadAnsweredInFullIsCutBack) {
  const std::string earlier = Bytes(1000, 'a');
  // A 200 to a range request would resend the whole file. The 1500 bytes are not appended, and the
  // file is cut back to its earlier 1000 bytes.
  LoopbackServer server(Answer({HttpResponse(200, Bytes(1500, 'A'))}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/file"));
  const std::wstring target = dir_.Child(L"partial.bin");
  ASSERT_TRUE(WriteFileText(target, earlier));
  request.SetTargetFile(target);
  EXPECT_EQ(E_NET_RANGE_NOT_SUPPORTED, request.Send());
  EXPECT_EQ(earlier, FileText(target));
}

TEST_F(SimpleRequestTest, NewFileOfAFailedDownloadIsDeleted) {
  // The server resets the connection after three of nine bytes.
  LoopbackServer server([](LoopbackServer*, ServerConnection* connection, int) {
    std::string wire;
    if (connection->ReadRequest(&wire)) {
      // The head announces 9 bytes, but only "abc" is sent before the reset.
      connection->Send("HTTP/1.1 200 X\r\nContent-Length: 9\r\n\r\nabc");
      connection->Reset();
    }
  });
  SimpleRequest request;
  Prepare(&request, server.Url(L"/file"));
  const std::wstring target = dir_.Child(L"new.bin");
  request.SetTargetFile(target);
  // The same connection error code that the fault tests name kConnectionError.
  EXPECT_EQ(static_cast<HRESULT>(0x80072EFE), request.Send());
  // A file that this request created is removed on failure.
  EXPECT_FALSE(FileExists(target));
}

TEST_F(SimpleRequestTest, CancelDuringTheBodyDeletesTheFileAndLaterSends) {
  // 300000 bytes span many reads, so the Cancel made in the first progress call lands mid-body.
  const std::string rest = Bytes(300000, 'A');
  LoopbackServer server(Answer({HttpResponse(206, rest, "Content-Range: bytes 1000-300999/301000\r\n")}));
  SimpleRequest request;
  Prepare(&request, server.Url(L"/file"));
  const std::wstring target = dir_.Child(L"cancelled.bin");
  ASSERT_TRUE(WriteFileText(target, Bytes(1000, 'a')));
  request.SetTargetFile(target);
  Progress progress;
  progress.on_first = [&request] { request.Cancel(); };
  request.SetProgressSink(&progress);
  EXPECT_EQ(E_NET_CANCELLED, request.Send());
  // Cancel removes the file even though it held 1000 bytes from before the attempt.
  EXPECT_FALSE(FileExists(target));
  EXPECT_EQ(E_NET_CANCELLED, request.Send());
  EXPECT_EQ(1u, server.requests().size());
}

// The first answer sends part of the body and stalls; the download pauses,
// resumes on another thread, and the second request asks for the rest.
TEST_F(SimpleRequestTest, PauseAndResumeContinueFromTheFileSize) {
  const std::string whole = Bytes(200000, 'a');
  const size_t first_part = 50000;
  // The first request (no Range) gets the full length announced but only 50000 bytes, then the
  // connection stalls. A Range request gets the rest as a 206.
  LoopbackServer server([&](LoopbackServer* s, ServerConnection* connection, int) {
    std::string wire;
    while (connection->ReadRequest(&wire)) {
      s->Record(wire);
      const std::string range = RequestHeader(wire, "Range");
      if (range.empty()) {
        char head[96];
        snprintf(head, sizeof(head), "HTTP/1.1 200 X\r\nContent-Length: %u\r\n\r\n",
                 static_cast<unsigned>(whole.size()));
        connection->Send(head + whole.substr(0, first_part));
        // Stall until the client gives up on this connection.
        connection->WaitReadable(10000);
        return;
      }
      // Skips the six characters of "bytes="; for example, "bytes=50000-" gives 50000.
      const size_t from = strtoul(range.c_str() + 6, nullptr, 10);
      char head[160];
      // With from = 50000, this answers Content-Length 150000 and the range 50000-199999/200000.
      snprintf(head, sizeof(head),
               "HTTP/1.1 206 X\r\nContent-Length: %u\r\nContent-Range: bytes %u-%u/%u\r\n\r\n",
               static_cast<unsigned>(whole.size() - from), static_cast<unsigned>(from),
               static_cast<unsigned>(whole.size() - 1), static_cast<unsigned>(whole.size()));
      connection->Send(head + whole.substr(from));
    }
  });
  SimpleRequest request;
  Prepare(&request, server.Url(L"/file"));
  const std::wstring target = dir_.Child(L"paused.bin");
  request.SetTargetFile(target);
  Progress progress;
  std::thread resumer;
  // Pause runs on the Send thread inside the first progress call. Resume comes 200 ms later from
  // another thread, and Send returns only after the resumed request has finished.
  progress.on_first = [&] {
    request.Pause();
    resumer = std::thread([&request] {
      Sleep(200);
      request.Resume();
    });
  };
  request.SetProgressSink(&progress);
  EXPECT_EQ(S_OK, request.Send());
  // The thread is started inside the callback, so it can only be joined after Send returns.
  resumer.join();
  EXPECT_EQ(206, request.GetStatusCode());
  EXPECT_TRUE(FileText(target) == whole);
  const std::vector<std::string> seen = server.requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("", RequestHeader(seen[0], "Range"));
  const size_t resumed_at = strtoul(RequestHeader(seen[1], "Range").c_str() + 6, nullptr, 10);
  // The resume offset is the file size at the pause: more than zero, and no more than the 50000
  // bytes sent.
  EXPECT_LT(0u, resumed_at);
  EXPECT_GE(first_part, resumed_at);
  // The final progress call reports the whole size, counting the bytes from before the pause.
  EXPECT_EQ(static_cast<int>(whole.size()), progress.calls.back().first);
}

}  // namespace
