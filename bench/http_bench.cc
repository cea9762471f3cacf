// Benchmark: a 50 MB body from a loopback server, read by SimpleRequest into
// memory and into a target file, next to plain socket reads and bare WinHTTP
// loops of the same answer in the same run.
//
//   http_bench.exe [runs] [--silent] [--only K]
//
// The server (the tests' loopback server, on a thread of this process) sends
// the same head and body for every request, in 64 KiB send() calls. Every
// reader goes through Winsock (ws2_32) under Wine:
// - the socket reads call recv() directly, into a 64 KiB and into an 8 KiB
//   buffer; Wine 8's WinHTTP itself calls recv() into its own 8 KiB read
//   buffer whatever size the caller asks ReadData for, so the 8 KiB socket
//   read is the one with comparable buffers;
// - the bare WinHTTP loops call WinHTTP directly (no product code): the
//   announced count plus one per read, as the transport reads; the same with
//   the transport's status callback registered; the same with an event
//   polled after every read as the transport polls its pause event; ReadData
//   alone into a fixed 1 MiB buffer; and the first one writing into a file
//   and appending to memory. These are the ceiling that WinHTTP under Wine
//   allows for the transport's way of reading;
// - SimpleRequest into memory and into a file (a progress sink counts its
//   reads).
// The readers run in turn, the order rotated every round so that drift
// affects all alike. Prints, for each, the wall-clock median (min-max), the
// throughput and its ratio to each socket read's, the reading thread's CPU
// time and the same ratios in CPU time, and the mean bytes per read.
// --only K runs reader K alone (for a profiler).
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

// CPU time of the calling thread (user and kernel) in milliseconds: the
// reader's own work, which other load on the machine stretches far less than
// the wall-clock time.
double ThreadCpuMilliseconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) / 10000.0;
}

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
}

// Reads one answer with plain Winsock (ws2_32 under Wine, the same layer
// Wine's WinHTTP reads through): sends a GET, then recv()s into one buffer of
// |chunk| bytes until the head and Content-Length bytes of body arrived.
bool SocketRead(int port, size_t chunk, size_t* received, size_t* calls) {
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
  std::vector<char> buffer(chunk);
  std::string head;
  size_t body = 0, expected = 0;
  bool in_body = false;
  for (;;) {
    const int n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    ++*calls;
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

// How a bare WinHTTP loop reads the body: WinHTTP called directly (imported,
// no product code in between) on a session of its own.
struct BareLoop {
  // true: WinHttpQueryDataAvailable, then WinHttpReadData into one buffer
  // sized to the announced count plus one (kept across reads, grown only
  // when a count needs more). false: WinHttpReadData alone into a fixed
  // 1 MiB buffer.
  bool sized_to_available;
  // Registers the product's status callback for all notifications, as
  // every request does.
  bool status_callback;
  // Polls an event without waiting after every read, as the body loop polls
  // its pause event.
  bool poll_event;
  // Writes every read to a file (nullptr: the bytes are dropped, or kept).
  const wchar_t* target;
  // Appends every read to a vector reserved for the whole body.
  bool keep_in_memory;
};

bool BareWinHttpRead(HINTERNET session, int port, const BareLoop& loop, size_t* received,
                     size_t* calls) {
  *received = 0;
  HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  if (connection == nullptr) return false;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", L"/body", nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_REFRESH);
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (loop.target != nullptr) {
    file = CreateFileW(loop.target, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  bool ok = request != nullptr && (loop.target == nullptr || file != INVALID_HANDLE_VALUE);
  if (ok && loop.status_callback) {
    WinHttpSetStatusCallback(request, tovali::HttpClient::StatusCallback,
                             WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  }
  ok = ok && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0) &&
       WinHttpReceiveResponse(request, nullptr);
  std::vector<uint8_t> buffer(loop.sized_to_available ? 0 : 1u << 20);
  std::vector<uint8_t> body;
  if (loop.keep_in_memory) body.reserve(kBodySize);
  while (ok) {
    DWORD to_read = static_cast<DWORD>(buffer.size());
    if (loop.sized_to_available) {
      DWORD available = 0;
      WinHttpQueryDataAvailable(request, &available);
      to_read = available + 1;
      if (buffer.size() < to_read) buffer.resize(to_read);
    }
    DWORD read = 0;
    ok = WinHttpReadData(request, buffer.data(), to_read, &read) != FALSE;
    ++*calls;
    if (!ok || read == 0) break;
    *received += read;
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ok = WriteFile(file, buffer.data(), read, &written, nullptr) != FALSE;
    }
    if (loop.keep_in_memory) body.insert(body.end(), buffer.data(), buffer.data() + read);
    if (loop.poll_event) ok = ok && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  CloseHandle(event);
  if (request != nullptr) WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  return ok && *received == kBodySize;
}

// Counts the body loop's reads: it reports progress once per read.
class CountingSink : public tovali::ProgressSink {
 public:
  void OnProgress(int, int, int, const wchar_t*) override { ++calls; }
  size_t calls = 0;
};

struct Series {
  const char* name;
  std::vector<double> ms;
  std::vector<double> cpu_ms;  // the reading thread's CPU time
  size_t calls = 0;            // reads over all rounds
  double Median() const {
    return MedianOf(ms);
  }
  static double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  // One line: median, spread, throughput, and the throughput against each
  // socket read's (ratio of the medians, same run).
  void Print(const Series& socket_large, const Series& socket_small) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = Median();
    printf("  %-44s %7.0f ms (%.0f-%.0f) %5.1f MB/s  %.2f | %.2f  cpu %6.0f ms  %.2f | %.2f"
           "  %7.0f B/read\n",
           name, median, sorted.front(), sorted.back(), kBodySize / 1e6 / (median / 1000.0),
           socket_large.Median() / median, socket_small.Median() / median, MedianOf(cpu_ms),
           MedianOf(socket_large.cpu_ms) / MedianOf(cpu_ms),
           MedianOf(socket_small.cpu_ms) / MedianOf(cpu_ms),
           static_cast<double>(kBodySize) * ms.size() / (calls ? calls : 1));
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
  int only = -1;  // --only K: reader K alone (for a profiler), no table
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--silent") == 0) {
      silent = true;
    } else if (wcscmp(argv[i], L"--only") == 0 && i + 1 < argc) {
      only = _wtoi(argv[++i]);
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

  HINTERNET bare_session = WinHttpOpen(L"http_bench", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (bare_session == nullptr) {
    printf("no bare WinHTTP session\n");
    return 1;
  }

  // The readers, run one after the other in every round, the order rotated
  // by one each round so that drift and a warm or cold start affect all alike.
  Series socket_large{"socket recv, 64 KiB buffer"}, socket_small{"socket recv, 8 KiB buffer"};
  Series bare_available{"WinHTTP bare: available+1"};
  Series bare_callback{"WinHTTP bare: available+1, status callback"};
  Series bare_product{"WinHTTP bare: ... and event poll per read"};
  Series bare_fixed{"WinHTTP bare: ReadData alone, 1 MiB buffer"};
  Series bare_file{"WinHTTP bare: available+1, into a file"};
  Series bare_memory{"WinHTTP bare: available+1, into memory"};
  Series memory{"SimpleRequest to memory"}, file{"SimpleRequest to a file"};
  struct Reader {
    Series* series;
    int kind;  // 0 socket, 1 bare loop, 2 SimpleRequest
    size_t chunk;
    BareLoop loop;
  };
  const Reader readers[] = {
      {&socket_large, 0, 64 * 1024, {}},
      {&socket_small, 0, 8 * 1024, {}},
      {&bare_available, 1, 0, {true, false, false, nullptr, false}},
      {&bare_callback, 1, 0, {true, true, false, nullptr, false}},
      {&bare_product, 1, 0, {true, true, true, nullptr, false}},
      {&bare_fixed, 1, 0, {false, false, false, nullptr, false}},
      {&bare_file, 1, 0, {true, false, false, target, false}},
      {&bare_memory, 1, 0, {true, false, false, nullptr, true}},
      {&memory, 2, 0, {true, false, false, nullptr, false}},
      {&file, 2, 0, {true, false, false, target, false}},
  };
  const int count = static_cast<int>(sizeof(readers) / sizeof(readers[0]));
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    for (int i = 0; i < count && ok; ++i) {
      const Reader& reader = readers[(run + i) % count];
      if (only >= 0 && &reader != &readers[only % count]) continue;
      LARGE_INTEGER start, end;
      size_t received = 0, calls = 0;
      CountingSink sink;
      if (reader.loop.target != nullptr) DeleteFileW(target);
      const double cpu_start = ThreadCpuMilliseconds();
      double cpu_end = 0;
      const auto stop = [&] {
        QueryPerformanceCounter(&end);
        cpu_end = ThreadCpuMilliseconds();
      };
      QueryPerformanceCounter(&start);
      if (reader.kind == 0) {
        ok = SocketRead(server.port(), reader.chunk, &received, &calls);
        stop();
      } else if (reader.kind == 1) {
        ok = BareWinHttpRead(bare_session, server.port(), reader.loop, &received, &calls);
        stop();
      } else {
        tovali::SimpleRequest request;
        request.SetSession(session);
        request.SetUrl(server.Url(L"/body"));
        request.SetProgressSink(&sink);
        if (reader.loop.target != nullptr) {
          request.SetTargetFile(target);
        } else {
          request.SetMaxBodySize(64u << 20);
        }
        ok = request.Send() == S_OK;
        stop();
        received = request.GetResponseBody().size();
        calls = sink.calls;
      }
      if (reader.loop.target != nullptr) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(target, GetFileExInfoStandard, &data);
        received = data.nFileSizeLow;
        DeleteFileW(target);
      }
      ok = ok && received == kBodySize;
      if (!ok) printf("%s: the transfer failed\n", reader.series->name);
      reader.series->ms.push_back(Milliseconds(start, end));
      reader.series->calls += calls;
      reader.series->cpu_ms.push_back(cpu_end - cpu_start);
    }
  }
  WinHttpCloseHandle(bare_session);
  if (ok && only >= 0) {
    const Series& series = *readers[only % count].series;
    printf("%s: %.0f ms, cpu %.0f ms\n", series.name, series.Median(),
           Series::MedianOf(series.cpu_ms));
  } else if (ok) {
    printf("50 MB body from loopback, %d rounds, readers interleaved. Every reader goes\n"
           "through Winsock (ws2_32) under Wine: the socket reads call recv() directly,\n"
           "Wine's WinHTTP calls recv() into its own 8 KiB read buffer.\n"
           "Columns: wall-clock median (min-max), throughput, throughput against the\n"
           "socket read with a 64 KiB | an 8 KiB buffer; the reading thread's CPU time\n"
           "(median) and the same two ratios in CPU time; mean bytes per recv() or\n"
           "per ReadData.\n",
           runs);
    for (const Reader& reader : readers) reader.series->Print(socket_large, socket_small);
  }
  if (silent) TimeSilentServer(session);
  client.Close(session);
  return ok ? 0 : 1;
}
