// The byte-level half of reading Firefox's proxy preferences: cutting a
// prefs.js into lines, and recognising the six proxy preferences on a line.
// No platform calls, so that both can be fuzzed natively; the file access and
// the code-page conversion live in firefox_proxy_detector.
#ifndef OSTREL_NET_PROXY_PREFS_PARSER_H_
#define OSTREL_NET_PROXY_PREFS_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/proxy/pattern_matcher.h"

namespace tovali {

// The values of the proxy preferences, as captured from their lines (quoted
// values keep their quotes). Empty: no line set it.
struct FirefoxProxyPrefs {
  // Out of line: written out in a caller's large frame, six strings' set-up
  // costs more than a call.
  FirefoxProxyPrefs();
  ~FirefoxProxyPrefs();

  std::wstring type;            // network.proxy.type, decimal digits
  std::wstring autoconfig_url;  // network.proxy.autoconfig_url, quoted
  std::wstring http;            // network.proxy.http, quoted
  std::wstring http_port;       // network.proxy.http_port, decimal digits
  std::wstring ssl;             // network.proxy.ssl, quoted
  std::wstring ssl_port;        // network.proxy.ssl_port, decimal digits
};

constexpr int kPrefsPatternCount = 6;
// Room for the longest pattern and its terminator.
constexpr size_t kPrefsPatternSize = 80;

// The pattern of preference |index|, in the order they are tried: type,
// autoconfig_url, http, http_port, ssl, ssl_port. Each reads
//   ^\b*user_pref\b*\(\b*\"network\.proxy\.NAME\"\b*,\b*{VALUE}\)
// with VALUE \d+ for type and the ports, \q for the others, and captures the
// value into group 0. The six are composed from their common parts when
// needed rather than kept whole.
struct PrefsPattern {
  explicit PrefsPattern(int index);
  wchar_t text[kPrefsPatternSize];
};
// The field of FirefoxProxyPrefs each pattern sets.
extern std::wstring FirefoxProxyPrefs::*const kPrefsFields[kPrefsPatternCount];

// Only lines that contain this byte string (exactly, letter case counts)
// are given to the matchers.
constexpr char kProxyPrefsMarker[] = "network.proxy.";

// True when the text of |line| (|length| bytes, the text ending at the first
// NUL among them) contains kProxyPrefsMarker: strstr's answer, found by
// skipping through the line, so that a 10 MB prefs.js costs little more than
// reading it.
bool ContainsProxyPrefsMarker(const char* line, size_t length);

// The six matchers, compiled once for all the lines of a file.
class PrefsLineMatcher {
 public:
  // |lower| as for AtlRE.
  explicit PrefsLineMatcher(CharLowerFunction lower);
  PrefsLineMatcher(const PrefsLineMatcher&) = delete;
  PrefsLineMatcher& operator=(const PrefsLineMatcher&) = delete;

  // Tries the patterns in order on |line| (zero-terminated, null for none);
  // the first that matches replaces its field of *prefs with the captured
  // value and its index is returned. No match: -1, *prefs unchanged.
  int Match(const wchar_t* line, FirefoxProxyPrefs* prefs);

 private:
  AtlRE matchers_[kPrefsPatternCount];
};

// The size of a line buffer: at most kPrefsLineSize - 1 bytes of a line are
// kept, then a NUL.
constexpr size_t kPrefsLineSize = 1024;
// How many bytes are read from the file at a time.
constexpr uint32_t kLineReadSize = 65536;

// Cuts a byte stream into lines. A line ends at a line feed or at a carriage
// return (neither is kept), so CR LF ends a line and then an empty one. Of a
// longer line only the first kPrefsLineSize - 1 bytes are kept; the rest is
// read and dropped. Bytes are copied as they are, NULs included (a NUL ends
// the kept text for whoever reads it as a string).
class LineCutter {
 public:
  // Reads up to |size| bytes into |buffer| and sets *read. False, or 0 bytes
  // read, ends the stream.
  using ReadFunction = bool (*)(void* context, uint8_t* buffer, uint32_t size, uint32_t* read);

  // The buffer of kLineReadSize bytes is allocated here.
  LineCutter(ReadFunction read, void* context);
  LineCutter(const LineCutter&) = delete;
  LineCutter& operator=(const LineCutter&) = delete;

  // Copies the next line into |line| (kPrefsLineSize bytes), ended by a NUL,
  // and sets *length (when given) to the number of bytes kept. False when the
  // stream ended before a byte or a line end was found.
  bool ReadLine(char* line, size_t* length = nullptr);

 private:
  bool Refill();

  ReadFunction read_;
  void* context_;
  std::vector<uint8_t> buffer_;
  uint32_t count_ = 0;     // bytes in the buffer
  uint32_t position_ = 0;  // the next byte to hand out
  bool ended_ = false;
};

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_PREFS_PARSER_H_
