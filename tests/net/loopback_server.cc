#include "tests/net/loopback_server.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Winsock is started during static initialization, so sockets can be created before any test runs;
// the result is not checked.
struct WinsockStartup {
  WinsockStartup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
} g_winsock;

// Returns the Content-Length value from a request head, or 0 when there is none. The search
// includes the preceding "\r\n", so a header is only found at the start of a line.
size_t ContentLength(const std::string& head) {
  // Case-insensitive search for the Content-Length header.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:", and offsets in lower match head because lowering
  // keeps the length; strtoul skips the space after the colon.
  return strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

// Polls in 20 ms select slices so the stop event is checked between them; a 300 ms timeout gives
// about 15 slices. A closed peer or a select error also returns true, and the recv that follows
// reports it.
bool ServerConnection::WaitReadable(DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval slice = {0, 20000};
    if (select(0, &readable, nullptr, nullptr, &slice) != 0) return true;
    if (GetTickCount() - start >= timeout_ms) return false;
  }
}

// Returns -1 when the server stopped, otherwise recv's result, where 0 means the peer closed.
int ServerConnection::Receive(char* buffer, int size) {
  if (!WaitReadable(INFINITE)) return -1;
  return recv(socket_, buffer, size, 0);
}

// Starts from the bytes left over from the previous request on this connection. It reads until a
// blank line ends the head, then until head plus body are present. For example, a head ending at
// offset 60 with Content-Length 3 gives a total of 67, and any bytes past 67 stay in pending_ for
// the next call, so pipelined requests are split correctly.
bool ServerConnection::ReadRequest(std::string* request) {
  std::string data;
  data.swap(pending_);
  size_t head_end;
  char buffer[8192];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = Receive(buffer, sizeof(buffer));
    if (n <= 0) return false;
    data.append(buffer, n);
  }
  // head_end + 2 keeps the CRLF that ends the last header so ContentLength can still match it.
  const size_t total = head_end + 4 + ContentLength(data.substr(0, head_end + 2));
  while (data.size() < total) {
    const int n = Receive(buffer, sizeof(buffer));
    if (n <= 0) return false;
    data.append(buffer, n);
  }
  pending_ = data.substr(total);
  request->assign(data, 0, total);
  return true;
}

bool ServerConnection::Send(const char* bytes, size_t length) {
  while (length > 0) {
    // At most 64 KiB per call; partial sends advance the pointer and the loop continues until
    // every byte is sent.
    const int n = send(socket_, bytes, static_cast<int>(length > 65536 ? 65536 : length), 0);
    if (n <= 0) return false;
    bytes += n;
    length -= n;
  }
  return true;
}

bool ServerConnection::Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }

void ServerConnection::Reset() {
  // Linger enabled with a zero timeout makes the later closesocket abort the connection instead of
  // closing it gracefully.
  linger option = {1, 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
             sizeof(option));
}

// Binding to port 0 lets the system pick a free port, which getsockname then reads back. The stop
// event is manual-reset so every waiter sees it once it is set. The accept thread starts last,
// after port_ is known.
LoopbackServer::LoopbackServer(Handler handler)
    : handler_(std::move(handler)), stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener_, 16);
  int length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. Setting the event and closing the listener make accept fail, so the accept
// thread ends; joining it first means workers_ is no longer being appended to. Open sockets are
// then shut down so handlers blocked in recv return, and only after that are the workers joined.
LoopbackServer::~LoopbackServer() {
  SetEvent(stop_event_);
  closesocket(listener_);
  thread_.join();
  {
    // Wake handlers still waiting on a connection the client keeps open.
    std::lock_guard<std::mutex> lock(mutex_);
    for (SOCKET s : open_) {
      if (s != INVALID_SOCKET) shutdown(s, SD_BOTH);
    }
  }
  for (std::thread& worker : workers_) worker.join();
  CloseHandle(stop_event_);
}

void LoopbackServer::AcceptLoop() {
  for (int index = 0;; ++index) {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      // Kept so the destructor can shut the socket down if its handler is still running.
      open_.push_back(s);
    }
    // Each worker owns its socket. After the handler returns, the worker marks the entry
    // INVALID_SOCKET under the mutex so the destructor skips it, then shuts the socket down and
    // closes it.
    workers_.emplace_back([this, s, index] {
      ServerConnection connection(s, stop_event_);
      handler_(this, &connection, index);
      std::lock_guard<std::mutex> lock(mutex_);
      for (SOCKET& open : open_) {
        if (open == s) open = INVALID_SOCKET;
      }
      shutdown(s, SD_SEND);
      closesocket(s);
    });
  }
}

std::wstring LoopbackServer::Url(const std::wstring& path) const {
  wchar_t prefix[64];
  swprintf(prefix, 64, L"http://127.0.0.1:%d", port_);
  return prefix + path;
}

std::vector<std::string> LoopbackServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackServer::Record(const std::string& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

int LoopbackServer::NextAnswerIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Post-increment, so the first call returns 0.
  return answers_++;
}

int LoopbackServer::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

LoopbackServer::Handler Answer(std::vector<std::string> responses) {
  // Responses are picked by the server-wide answer count, not per connection; past the end, the
  // last one repeats. With two responses, the third request gets the second one. Sending stops at
  // the first failed send.
  return [responses](LoopbackServer* server, ServerConnection* connection, int) {
    std::string request;
    while (connection->ReadRequest(&request)) {
      server->Record(request);
      const size_t i = static_cast<size_t>(server->NextAnswerIndex());
      if (!connection->Send(responses[i < responses.size() ? i : responses.size() - 1])) return;
    }
  };
}

// Each header in extra must end with CRLF; the blank line that ends the head is appended after it.
std::string HttpResponse(int status, const std::string& body, const std::string& extra) {
  char head[128];
  snprintf(head, sizeof(head), "HTTP/1.1 %d X\r\nContent-Length: %u\r\n", status,
           static_cast<unsigned>(body.size()));
  return head + extra + "\r\n" + body;
}

std::vector<std::string> RequestLines(const std::string& request) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = request.find("\r\n", start);
    // Stops at the first empty line, so body bytes are never returned as lines.
    if (end == std::string::npos || end == start) break;
    lines.push_back(request.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string RequestHeader(const std::string& request, const std::string& name) {
  for (const std::string& line : RequestLines(request)) {
    // Exact, case-sensitive match on "name: " at the start of a line.
    if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
  }
  return "";
}

std::string HeaderBlock(const std::string& request) {
  const size_t first = request.find("\r\n");
  const size_t end = request.find("\r\n\r\n");
  if (first == std::string::npos || end == std::string::npos) return std::string();
  // The substring runs to end + 2, so the CRLF of the last header line is kept.
  return request.substr(first + 2, end + 2 - (first + 2));
}

std::string RequestBody(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}
