// A small HTTP server on 127.0.0.1 for the transport's tests: it accepts
// connections on its own thread, records each request as it arrived on the
// wire and answers with whatever the test's handler writes.
#ifndef OSTREL_TESTS_NET_LOOPBACK_SERVER_H_
#define OSTREL_TESTS_NET_LOOPBACK_SERVER_H_

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One connection as the handler sees it.
class ServerConnection {
 public:
  ServerConnection(SOCKET s, HANDLE stop) : socket_(s), stop_(stop) {}
  // Reads one request head and its body (Content-Length). False when the
  // peer closed first. |*request| gets the raw bytes.
  bool ReadRequest(std::string* request);
  // Sends all of |bytes|; false when the peer is gone.
  bool Send(const std::string& bytes);
  bool Send(const char* bytes, size_t length);
  // Ends the connection with a reset instead of an orderly close.
  void Reset();
  SOCKET socket() const { return socket_; }
  // Waits until data arrives, the peer closes, the server stops, or
  // |timeout_ms| passes; true when the socket is readable.
  bool WaitReadable(DWORD timeout_ms);

 private:
  // recv that gives up when the server stops.
  int Receive(char* buffer, int size);

  SOCKET socket_;
  HANDLE stop_;
  std::string pending_;  // bytes read beyond the last request
};

class LoopbackServer {
 public:
  // Called on the server thread for each accepted connection; |index| counts
  // connections from 0. The connection is closed when the handler returns.
  using Handler =
      std::function<void(LoopbackServer* server, ServerConnection* connection, int index)>;

  explicit LoopbackServer(Handler handler);
  // Stops accepting, waits for running handlers.
  ~LoopbackServer();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::wstring Url(const std::wstring& path) const;
  // Requests recorded so far by handlers that call Record (Answer does).
  std::vector<std::string> requests();
  void Record(const std::string& request);
  // Counts answers over all connections (for canned answer lists).
  int NextAnswerIndex();
  // Connections accepted so far.
  int connections();
  // Set when the server should stop; handlers that wait poll it.
  HANDLE stop_event() const { return stop_event_; }

 private:
  void AcceptLoop();

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  HANDLE stop_event_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::vector<SOCKET> open_;  // accepted sockets not yet closed
  std::mutex mutex_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  int answers_ = 0;
};

// A handler that reads one request per connection (recording it), then sends
// |response| and closes; requests on one connection are answered in turn
// until the peer closes. |responses| holds one answer per request, counted
// over all connections; the last one repeats.
LoopbackServer::Handler Answer(std::vector<std::string> responses);

// "HTTP/1.1 <status> X\r\nContent-Length: <n>\r\n<extra>\r\n<body>"
std::string HttpResponse(int status, const std::string& body, const std::string& extra = "");

// The first line and the header lines of |request| after the first line,
// without the blank line and the body.
std::vector<std::string> RequestLines(const std::string& request);
// The value of header |name| in |request| ("" when absent).
std::string RequestHeader(const std::string& request, const std::string& name);
// The header lines only (everything after the request line).
std::string HeaderBlock(const std::string& request);
// The body of |request| (after the blank line).
std::string RequestBody(const std::string& request);

#endif  // OSTREL_TESTS_NET_LOOPBACK_SERVER_H_
