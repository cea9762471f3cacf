// Benchmark: a 50 MB body from a loopback server, read by SimpleRequest into
// memory and into a target file, next to a plain socket read of the same
// answer in the same run.
//
//   http_bench.exe [runs] [--silent]
//
// The server (the tests' loopback server) sends the same head and body for
// every request. The three readers are interleaved so that drift affects
// all alike. Prints minimum, median and maximum in milliseconds, the median
// throughput, and each reader's median against the socket read.
//
// --silent also times one request to a server that accepts the connection
// and never answers: how long WinHTTP's own time-outs take (the transport
// sets none). Not a test: nothing is asserted.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "net/http_client.h"
#include "net/simple_request.h"
#include "tests/net/loopback_server.h"

namespace {

constexpr size_t kBodySize = 50u * 1000 * 1000;

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
}

// Reads one answer with plain Winsock: sends a GET, reads until the head and
// Content-Length bytes of body arrived.
bool SocketRead(int port, size_t* received) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(s);
    return false;
  }
  static const char kRequest[] = "GET /body HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(s, kRequest, sizeof(kRequest) - 1, 0);
  std::vector<char> buffer(64 * 1024);
  std::string head;
  size_t body = 0, expected = 0;
  bool in_body = false;
  for (;;) {
    const int n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n <= 0) break;
    if (in_body) {
      body += n;
    } else {
      head.append(buffer.data(), n);
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        in_body = true;
        body = head.size() - end - 4;
        const size_t at = head.find("Content-Length: ");
        expected = strtoul(head.c_str() + at + 16, nullptr, 10);
      }
    }
    if (in_body && body >= expected) break;
  }
  closesocket(s);
  *received = body;
  return in_body && body == expected;
}

struct Series {
  const char* name;
  std::vector<double> ms;
  void Print(double reference_median) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    printf("  %-26s median %8.1f ms (min %.1f, max %.1f), %6.1f MB/s", name, median, sorted.front(),
           sorted.back(), kBodySize / 1e6 / (median / 1000.0));
    if (reference_median > 0) printf(", %.2f of the socket read's throughput", reference_median / median);
    printf("\n");
  }
  double Median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void TimeSilentServer(HINTERNET session) {
  LoopbackServer silent([](LoopbackServer* server, ServerConnection* connection, int) {
    std::string request;
    connection->ReadRequest(&request);
    WaitForSingleObject(server->stop_event(), INFINITE);
  });
  tovali::SimpleRequest request;
  request.SetSession(session);
  request.SetUrl(silent.Url(L"/silent"));
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  const HRESULT hr = request.Send();
  QueryPerformanceCounter(&end);
  printf("server that never answers: Send returned 0x%08lx after %.1f s (WinHTTP's own time-outs)\n",
         static_cast<unsigned long>(hr), Milliseconds(start, end) / 1000.0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int runs = 10;
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--silent") == 0) {
      silent = true;
    } else {
      runs = _wtoi(argv[i]);
    }
  }
  if (runs < 1) runs = 1;

  const std::string body(kBodySize, 'b');
  char head_text[96];
  snprintf(head_text, sizeof(head_text), "HTTP/1.1 200 OK\r\nContent-Length: %u\r\n\r\n",
           static_cast<unsigned>(kBodySize));
  const std::string head = head_text;
  LoopbackServer server([&](LoopbackServer*, ServerConnection* connection, int) {
    std::string request;
    while (connection->ReadRequest(&request)) {
      if (!connection->Send(head) || !connection->Send(body.data(), body.size())) return;
    }
  });

  tovali::WinHttp client;
  HINTERNET session = nullptr;
  if (FAILED(client.Initialize()) ||
      FAILED(client.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, &session))) {
    printf("no WinHTTP session\n");
    return 1;
  }
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  wchar_t target[MAX_PATH];
  swprintf(target, MAX_PATH, L"%lshttp_bench_%lu.bin", folder, GetCurrentProcessId());

  Series socket_read{"plain socket read"}, memory{"SimpleRequest to memory"},
      file{"SimpleRequest to a file"};
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    LARGE_INTEGER start, end;
    size_t received = 0;
    QueryPerformanceCounter(&start);
    ok = SocketRead(server.port(), &received);
    QueryPerformanceCounter(&end);
    socket_read.ms.push_back(Milliseconds(start, end));

    {
      tovali::SimpleRequest request;
      request.SetMaxBodySize(64u << 20);
      request.SetSession(session);
      request.SetUrl(server.Url(L"/body"));
      QueryPerformanceCounter(&start);
      const HRESULT hr = request.Send();
      QueryPerformanceCounter(&end);
      ok = ok && hr == S_OK && request.GetResponseBody().size() == kBodySize;
      memory.ms.push_back(Milliseconds(start, end));
    }
    {
      DeleteFileW(target);
      tovali::SimpleRequest request;
      request.SetSession(session);
      request.SetUrl(server.Url(L"/body"));
      request.SetTargetFile(target);
      QueryPerformanceCounter(&start);
      const HRESULT hr = request.Send();
      QueryPerformanceCounter(&end);
      WIN32_FILE_ATTRIBUTE_DATA data = {};
      GetFileAttributesExW(target, GetFileExInfoStandard, &data);
      ok = ok && hr == S_OK && data.nFileSizeLow == kBodySize;
      file.ms.push_back(Milliseconds(start, end));
      DeleteFileW(target);
    }
  }
  if (!ok) {
    printf("a transfer failed\n");
  } else {
    printf("50 MB body from loopback, %d runs each, interleaved:\n", runs);
    socket_read.Print(0);
    memory.Print(socket_read.Median());
    file.Print(socket_read.Median());
  }
  if (silent) TimeSilentServer(session);
  client.Close(session);
  return ok ? 0 : 1;
}
