#include "net/proxy/prefs_parser.h"

#include <cstring>

namespace tovali {

namespace {

constexpr wchar_t kPatternHead[] = L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.";
constexpr wchar_t kPatternMiddle[] = L"\\\"\\b*,\\b*{";
constexpr wchar_t kPatternTail[] = L"}\\)";
constexpr wchar_t kNumberValue[] = L"\\d+";
constexpr wchar_t kQuotedValue[] = L"\\q";
constexpr const wchar_t* kPrefsNames[kPrefsPatternCount] = {
    L"type", L"autoconfig_url", L"http", L"http_port", L"ssl", L"ssl_port",
};
// The preferences whose value is a number, one bit per index: type and the
// two ports.
constexpr unsigned kNumberPrefs = 1u << 0 | 1u << 3 | 1u << 5;
constexpr size_t kLongestName = sizeof(L"autoconfig_url") / sizeof(wchar_t) - 1;
static_assert(sizeof(kPatternHead) + sizeof(kPatternMiddle) + sizeof(kPatternTail) +
                      sizeof(kNumberValue) + kLongestName * sizeof(wchar_t) <=
                  kPrefsPatternSize * sizeof(wchar_t),
              "the longest pattern and its terminator fit");

}  // namespace

PrefsPattern::PrefsPattern(int index) {
  const wchar_t* const parts[] = {kPatternHead, kPrefsNames[index], kPatternMiddle,
                                  (kNumberPrefs >> index & 1u) ? kNumberValue : kQuotedValue,
                                  kPatternTail};
  wchar_t* end = text;
  for (const wchar_t* part : parts) {
    while (*part != L'\0') *end++ = *part++;
  }
  *end = L'\0';
}

FirefoxProxyPrefs::FirefoxProxyPrefs() = default;
FirefoxProxyPrefs::~FirefoxProxyPrefs() = default;

std::wstring FirefoxProxyPrefs::*const kPrefsFields[kPrefsPatternCount] = {
    &FirefoxProxyPrefs::type, &FirefoxProxyPrefs::autoconfig_url, &FirefoxProxyPrefs::http,
    &FirefoxProxyPrefs::http_port, &FirefoxProxyPrefs::ssl, &FirefoxProxyPrefs::ssl_port,
};

PrefsLineMatcher::PrefsLineMatcher(CharLowerFunction lower) {
  for (int i = 0; i < kPrefsPatternCount; ++i) matchers_[i].Compile(PrefsPattern(i).text, lower);
}

int PrefsLineMatcher::Match(const wchar_t* line, FirefoxProxyPrefs* prefs) {
  for (int i = 0; i < kPrefsPatternCount; ++i) {
    if (RE::Find(line, matchers_[i], &(prefs->*kPrefsFields[i]))) return i;
  }
  return -1;
}

LineCutter::LineCutter(ReadFunction read, void* context)
    : read_(read), context_(context), buffer_(kLineReadSize) {}

bool LineCutter::Refill() {
  // A failed read, or one of nothing or of more than was asked, ends the
  // stream for good.
  uint32_t read = 0;
  const bool ok = !ended_ && read_(context_, buffer_.data(), kLineReadSize, &read) &&
                  read <= kLineReadSize;
  count_ = ok ? read : 0;
  position_ = 0;
  ended_ = count_ == 0;
  return !ended_;
}

namespace {

constexpr size_t kMarkerSize = sizeof(kProxyPrefsMarker) - 1;

// Horspool's skip table for the marker: how far the window may move on when
// its last byte is c.
struct MarkerShifts {
  unsigned char shift[256];
  constexpr MarkerShifts() : shift() {
    for (int c = 0; c < 256; ++c) shift[c] = kMarkerSize;
    for (size_t i = 0; i + 1 < kMarkerSize; ++i) {
      shift[static_cast<unsigned char>(kProxyPrefsMarker[i])] =
          static_cast<unsigned char>(kMarkerSize - 1 - i);
    }
  }
};
constexpr MarkerShifts kMarkerShifts;

// The first LF or CR in [p, end), or end. Eight bytes are tested at once for
// one below 0x0E (LF is 0x0A, CR 0x0D; the test has no false negatives), and
// only a word that holds one is looked at byte by byte.
const uint8_t* FindLineEnd(const uint8_t* p, const uint8_t* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  for (;;) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof(word));
      if ((word - kOnes * 0x0E) & ~word & kHighBits) break;
      p += 8;
    }
    const uint8_t* stop = end - p >= 8 ? p + 8 : end;
    for (; p < stop; ++p) {
      if (*p == '\n' || *p == '\r') return p;
    }
    if (p == end) return end;
  }
}

}  // namespace

bool ContainsProxyPrefsMarker(const char* line, size_t length) {
  // Horspool's search looks at about one byte in eight of a line here; a
  // byte-by-byte search (the C library's strstr) costs more than reading the
  // file. It finds the leftmost occurrence, which counts only when no NUL
  // comes before it.
  size_t pos = 0;
  while (length - pos >= kMarkerSize) {
    const unsigned char last = static_cast<unsigned char>(line[pos + kMarkerSize - 1]);
    if (last == '.' && std::memcmp(line + pos, kProxyPrefsMarker, kMarkerSize - 1) == 0) {
      return std::memchr(line, '\0', pos) == nullptr;
    }
    pos += kMarkerShifts.shift[last];
  }
  return false;
}

bool LineCutter::ReadLine(char* line, size_t* length) {
  size_t stored = 0;
  bool line_end = false;
  while (!line_end && (position_ != count_ || Refill())) {
    const uint8_t* start = buffer_.data() + position_;
    const uint8_t* end = buffer_.data() + count_;
    const uint8_t* p = FindLineEnd(start, end);
    const size_t run = static_cast<size_t>(p - start);
    const size_t room = kPrefsLineSize - 1 - stored;
    const size_t kept = run < room ? run : room;
    std::memcpy(line + stored, start, kept);
    stored += kept;
    line_end = p < end;
    position_ += static_cast<uint32_t>(run) + (line_end ? 1 : 0);  // the line end is not kept
  }
  line[stored] = '\0';
  if (length) *length = stored;
  return line_end || stored > 0;
}

}  // namespace tovali
