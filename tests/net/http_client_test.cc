/*
 * Tests the WinHttp client and its factory: loader-lock behaviour of Initialize, sharing of the
 * global WinHTTP function table between clients, the creator registry with its fallback kind, URL
 * cracking and building, header queries on a live response, connect failure, and the status
 * callback's log line. Live tests run through TestSession, which initializes a WinHttp and opens a
 * session, and ClientExchange, which connects and opens a GET on that session. A ClientExchange
 * closes its handles through the session's client, so it is declared after the TestSession and
 * therefore destroyed before it.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "net/winhttp_table.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"

namespace {

using tovali::HttpClient;
using tovali::WinHttp;

// Planted into the shared table in place of the platform check; the test only compares its address
// to see whether a later Initialize rewrote the table.
BOOL WINAPI MarkerCheckPlatform() { return 7; }

// Thread body for the lock tests: runs Initialize on the WinHttp passed in and returns its HRESULT
// as the thread exit code, which GetExitCodeThread then reads.
DWORD WINAPI InitializeOnThread(void* param) {
  return static_cast<DWORD>(static_cast<WinHttp*>(param)->Initialize());
}

// A client that is already initialized must not touch the loader lock again, so its second
// Initialize finishes even while this thread holds that lock.
TEST(HttpClientTest, SecondInitializeTakesNoLock) {
  WinHttp client;
  ASSERT_EQ(S_OK, client.Initialize());
  EXPECT_TRUE(client.initialized());
  // With the loader lock held elsewhere, a second Initialize still returns.
  tovali::WinHttpLoaderLock()->Lock();
  HANDLE thread = CreateThread(nullptr, 0, InitializeOnThread, &client, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  // Waited while the lock is still held; if Initialize took the lock, this would time out after 10
  // s and wait would be WAIT_TIMEOUT.
  const DWORD wait = WaitForSingleObject(thread, 10000);
  tovali::WinHttpLoaderLock()->Unlock();
  // The lock is released before the unbounded wait, so even a blocked thread can finish and the
  // test cannot hang.
  WaitForSingleObject(thread, INFINITE);
  // Starts nonzero so that a failed GetExitCodeThread does not look like S_OK.
  DWORD result = 1;
  GetExitCodeThread(thread, &result);
  CloseHandle(thread);
  EXPECT_EQ(WAIT_OBJECT_0, wait);
  EXPECT_EQ(static_cast<DWORD>(S_OK), result);
}

TEST(HttpClientTest, FirstInitializeWaitsForTheLoaderLock) {
  WinHttp client;
  tovali::WinHttpLoaderLock()->Lock();
  HANDLE thread = CreateThread(nullptr, 0, InitializeOnThread, &client, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  // Timing out after 300 ms shows that a fresh client's Initialize is blocked on the lock held
  // here.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 300));
  tovali::WinHttpLoaderLock()->Unlock();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  CloseHandle(thread);
  EXPECT_TRUE(client.initialized());
}

// After one client has loaded the library, a second Initialize must reuse g_winhttp: the module
// handle stays the same and the planted marker survives, which it would not if the table were
// filled again.
TEST(HttpClientTest, TwoClientsLoadTheLibraryOnce) {
  WinHttp first;
  ASSERT_EQ(S_OK, first.Initialize());
  const HMODULE module = tovali::g_winhttp.module;
  const auto saved = tovali::g_winhttp.WinHttpCheckPlatform;
  tovali::g_winhttp.WinHttpCheckPlatform = MarkerCheckPlatform;
  WinHttp second;
  EXPECT_EQ(S_OK, second.Initialize());
  EXPECT_TRUE(second.initialized());
  EXPECT_EQ(module, tovali::g_winhttp.module);
  EXPECT_EQ(&MarkerCheckPlatform, tovali::g_winhttp.WinHttpCheckPlatform);
  // Puts the real entry back so later tests that use the shared table do not call the marker.
  tovali::g_winhttp.WinHttpCheckPlatform = saved;
}

TEST(HttpClientTest, FactoryGivesANewUninitializedWinHttpEachTime) {
  WinHttp reference;
  HttpClient* a = tovali::CreateHttpClient();
  HttpClient* b = tovali::CreateHttpClient();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  // Same dynamic type as a WinHttp (no RTTI: compare the virtual tables).
  EXPECT_EQ(*reinterpret_cast<void**>(&reference), *reinterpret_cast<void**>(a));
  EXPECT_EQ(*reinterpret_cast<void**>(&reference), *reinterpret_cast<void**>(b));
  // The static_cast relies on the virtual-table check above having shown that both objects are
  // WinHttp.
  EXPECT_FALSE(static_cast<WinHttp*>(a)->initialized());
  EXPECT_FALSE(static_cast<WinHttp*>(b)->initialized());
  delete a;
  delete b;
}

HttpClient* CreateNothing() { return nullptr; }
HttpClient* CreateReference() { return new WinHttp(); }

// A ScopedHttpClientCreator replaces the creator for one kind while it is in scope. With the
// WinHttp kind yielding nullptr, the factory gives nothing. Registering a fallback creator makes
// it return that creator's object. Once that scope ends, the result is nullptr again, so the
// fallback registration is undone.
TEST(HttpClientTest, FactoryFallsBackToKindOneAndElseGivesNothing) {
  tovali::ScopedHttpClientCreator none(tovali::kHttpClientWinHttp, CreateNothing);
  EXPECT_EQ(nullptr, tovali::CreateHttpClient());
  {
    tovali::ScopedHttpClientCreator fallback(tovali::kHttpClientFallback, CreateReference);
    HttpClient* client = tovali::CreateHttpClient();
    EXPECT_NE(nullptr, client);
    delete client;
  }
  EXPECT_EQ(nullptr, tovali::CreateHttpClient());
}

// One CrackUrl expectation; flags go straight to CrackUrl, and extra is the query including its
// '?'.
struct UrlCase {
  const wchar_t* url;
  DWORD flags;
  const wchar_t* scheme;
  const wchar_t* host;
  int port;
  const wchar_t* path;
  const wchar_t* extra;
};

// Each URL is cracked and every part is checked. Undecoded cases are then rebuilt with CreateUrl
// and must give back the same string; for example ("https", "reports.example.org", 8443, "/a/b",
// "") gives the second URL. The ICU_DECODE case is not rebuilt, because decoding "%26" to "&" and
// "%20" to " " drops the escapes.
TEST(HttpClientTest, CrackUrlAndCreateUrlRoundTrip) {
  const UrlCase cases[] = {
      {L"http://example.com/install?qx_app=1&b=2", 0, L"http", L"example.com", 80, L"/install",
       L"?qx_app=1&b=2"},
      {L"https://reports.example.org:8443/a/b", 0, L"https", L"reports.example.org", 8443, L"/a/b",
       L""},
      {L"http://127.0.0.1:8080/x%26y?v=%20", 0, L"http", L"127.0.0.1", 8080, L"/x%26y", L"?v=%20"},
      {L"http://127.0.0.1:8080/x%26y?v=%20", ICU_DECODE, L"http", L"127.0.0.1", 8080, L"/x&y",
       L"?v= "},
  };
  WinHttp client;
  ASSERT_EQ(S_OK, client.Initialize());
  for (const UrlCase& c : cases) {
    // Parts are preset to "-" and the port to -1, so any part CrackUrl fails to write shows up as
    // a mismatch.
    std::wstring scheme = L"-", host = L"-", path = L"-", extra = L"-";
    int port = -1;
    ASSERT_EQ(S_OK, client.CrackUrl(c.url, c.flags, &scheme, &host, &port, &path, &extra)) << c.url;
    EXPECT_EQ(c.scheme, scheme) << c.url;
    EXPECT_EQ(c.host, host) << c.url;
    EXPECT_EQ(c.port, port) << c.url;
    EXPECT_EQ(c.path, path) << c.url;
    EXPECT_EQ(c.extra, extra) << c.url;
    if (c.flags != 0) continue;
    std::wstring url;
    ASSERT_EQ(S_OK, client.CreateUrl(scheme.c_str(), host.c_str(), port, path.c_str(),
                                     extra.c_str(), 0, &url))
        << c.url;
    EXPECT_EQ(c.url, url);
  }
}

TEST(HttpClientTest, CrackUrlLeavesOutPartsNotAskedFor) {
  WinHttp client;
  ASSERT_EQ(S_OK, client.Initialize());
  std::wstring path;
  EXPECT_EQ(S_OK, client.CrackUrl(L"http://h/p?q", 0, nullptr, nullptr, nullptr, &path, nullptr));
  // Without the extra part asked for, the query stays in the path.
  EXPECT_EQ(L"/p?q", path);
  // An unknown scheme fails with the WinHTTP error code wrapped as an HRESULT.
  EXPECT_EQ(HResultFromWin32(ERROR_WINHTTP_UNRECOGNIZED_SCHEME),
            client.CrackUrl(L"gopher://h/p", 0, nullptr, nullptr, nullptr, &path, nullptr));
}

// One GET through the client against the loopback server.
class ClientExchange {
 public:
  // Connects to host:port on the session and opens a GET for "/" only if a connection handle came
  // back; failure at either step leaves request_ null, which the test checks through request().
  ClientExchange(TestSession* session, const std::wstring& host, int port)
      : client_(session->client()) {
    client_->Connect(session->session(), host.c_str(), static_cast<INTERNET_PORT>(port),
                     &connection_);
    if (connection_ != nullptr) {
      client_->OpenRequest(connection_, L"GET", L"/", nullptr, nullptr, nullptr, 0, &request_);
    }
  }
  // The request is closed before the connection it was opened on.
  ~ClientExchange() {
    if (request_ != nullptr) client_->Close(request_);
    if (connection_ != nullptr) client_->Close(connection_);
  }
  // ReceiveResponse runs only after a successful send; the first failing HRESULT is returned.
  HRESULT Run() {
    HRESULT hr = client_->SendRequest(request_, nullptr, 0, nullptr, 0, 0);
    if (SUCCEEDED(hr)) hr = client_->ReceiveResponse(request_);
    return hr;
  }
  HINTERNET request() const { return request_; }

 private:
  // Borrowed from the TestSession; not owned or deleted here.
  HttpClient* client_;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
};

TEST(HttpClientTest, QueryHeadersOnALiveResponse) {
  // The server answers every request with status 203, body "abc" and one custom header.
  LoopbackServer server(Answer({HttpResponse(203, "abc", "X-Present: yes indeed\r\n")}));
  TestSession session;
  ASSERT_NE(nullptr, session.session());
  ClientExchange exchange(&session, L"127.0.0.1", server.port());
  ASSERT_NE(nullptr, exchange.request());
  ASSERT_EQ(S_OK, exchange.Run());
  HttpClient* client = session.client();

  DWORD status = 0;
  EXPECT_EQ(S_OK, client->QueryHeadersNumber(exchange.request(), WINHTTP_QUERY_STATUS_CODE, &status));
  EXPECT_EQ(203u, status);

  // Preset so the test can check that a failed lookup leaves the output string unchanged.
  std::wstring value = L"keep";
  EXPECT_EQ(HResultFromWin32(ERROR_WINHTTP_HEADER_NOT_FOUND),
            client->QueryHeadersString(exchange.request(), WINHTTP_QUERY_CUSTOM, L"X-Absent", &value));
  EXPECT_EQ(L"keep", value);

  EXPECT_EQ(S_OK, client->QueryHeadersString(exchange.request(), WINHTTP_QUERY_CUSTOM,
                                             L"X-Present", &value));
  EXPECT_EQ(L"yes indeed", value);
}

TEST(HttpClientTest, ConnectFailureWritesANullHandle) {
  TestSession session;
  ASSERT_NE(nullptr, session.session());
  // Starts as a non-null value so the test can see that Connect overwrote it with nullptr on
  // failure.
  HINTERNET connection = reinterpret_cast<HINTERNET>(1);
  EXPECT_NE(S_OK, session.client()->Connect(nullptr, L"127.0.0.1", 80, &connection));
  EXPECT_EQ(nullptr, connection);
}

struct LineCase {
  const char* name;
  DWORD status;
  const wchar_t* info;
  const wchar_t* expected;
};

// The expected line is the prefix, the handle as 0x%08x, and the status name, plus "[info]" only
// for statuses that carry text and only when that text is non-empty. Sending ignores its text, and
// an unknown status such as 0x800 is printed as hex in place of a name.
TEST(HttpClientTest, StatusCallbackLine) {
  const LineCase cases[] = {
      {"resolving with text", WINHTTP_CALLBACK_STATUS_RESOLVING_NAME, L"reports.example.com",
       L"[HttpClient::StatusCallback][0x00001234][resolving][reports.example.com]"},
      {"connected with text", WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER, L"127.0.0.1",
       L"[HttpClient::StatusCallback][0x00001234][connected][127.0.0.1]"},
      {"redirect with text", WINHTTP_CALLBACK_STATUS_REDIRECT, L"http://b/",
       L"[HttpClient::StatusCallback][0x00001234][redirect][http://b/]"},
      {"resolving, empty text", WINHTTP_CALLBACK_STATUS_RESOLVING_NAME, L"",
       L"[HttpClient::StatusCallback][0x00001234][resolving]"},
      {"sending takes no text", WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, L"ignored",
       L"[HttpClient::StatusCallback][0x00001234][sending]"},
      {"closed", WINHTTP_CALLBACK_STATUS_CONNECTION_CLOSED, nullptr,
       L"[HttpClient::StatusCallback][0x00001234][closed]"},
      {"unknown status", 0x00000800, L"ignored",
       L"[HttpClient::StatusCallback][0x00001234][0x00000800]"},
  };
  for (const LineCase& c : cases) {
    // The length is in characters; a null info gives 0.
    const DWORD length = c.info ? static_cast<DWORD>(wcslen(c.info)) : 0;
    EXPECT_EQ(c.expected, tovali::StatusCallbackLine(reinterpret_cast<HINTERNET>(0x1234), c.status,
                                                     c.info, length))
        << c.name;
  }
  // The callback itself only composes the line.
  HttpClient::StatusCallback(reinterpret_cast<HINTERNET>(0x1234), 0, 0x800, nullptr, 0);
}

}  // namespace
