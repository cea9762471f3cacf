#include "net/proxy/prefs_parser.h"

#include <cstring>

namespace tovali {

const wchar_t* const kPrefsPatterns[kPrefsPatternCount] = {
    L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.type\\\"\\b*,\\b*{\\d+}\\)",
    L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.autoconfig_url\\\"\\b*,\\b*{\\q}\\)",
    L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.http\\\"\\b*,\\b*{\\q}\\)",
    L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.http_port\\\"\\b*,\\b*{\\d+}\\)",
    L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.ssl\\\"\\b*,\\b*{\\q}\\)",
    L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.ssl_port\\\"\\b*,\\b*{\\d+}\\)",
};

std::wstring FirefoxProxyPrefs::*const kPrefsFields[kPrefsPatternCount] = {
    &FirefoxProxyPrefs::type, &FirefoxProxyPrefs::autoconfig_url, &FirefoxProxyPrefs::http,
    &FirefoxProxyPrefs::http_port, &FirefoxProxyPrefs::ssl, &FirefoxProxyPrefs::ssl_port,
};

PrefsLineMatcher::PrefsLineMatcher(CharLowerFunction lower)
    : matchers_{AtlRE(kPrefsPatterns[0], lower), AtlRE(kPrefsPatterns[1], lower),
                AtlRE(kPrefsPatterns[2], lower), AtlRE(kPrefsPatterns[3], lower),
                AtlRE(kPrefsPatterns[4], lower), AtlRE(kPrefsPatterns[5], lower)} {}

int PrefsLineMatcher::Match(const wchar_t* line, FirefoxProxyPrefs* prefs) {
  for (int i = 0; i < kPrefsPatternCount; ++i) {
    if (RE::Find(line, matchers_[i], &(prefs->*kPrefsFields[i]))) return i;
  }
  return -1;
}

LineCutter::LineCutter(ReadFunction read, void* context)
    : read_(read), context_(context), buffer_(kLineReadSize) {}

bool LineCutter::Refill() {
  uint32_t read = 0;
  if (ended_ || !read_(context_, buffer_.data(), kLineReadSize, &read) || read == 0 ||
      read > kLineReadSize) {
    ended_ = true;
    count_ = position_ = 0;
    return false;
  }
  count_ = read;
  position_ = 0;
  return true;
}

bool LineCutter::ReadLine(char* line) {
  size_t stored = 0;
  for (;;) {
    if (position_ == count_ && !Refill()) {
      line[stored] = '\0';
      return stored > 0;
    }
    const uint8_t* start = buffer_.data() + position_;
    const uint8_t* end = buffer_.data() + count_;
    const uint8_t* p = start;
    while (p < end && *p != '\n' && *p != '\r') ++p;
    const size_t run = static_cast<size_t>(p - start);
    const size_t room = kPrefsLineSize - 1 - stored;
    const size_t kept = run < room ? run : room;
    std::memcpy(line + stored, start, kept);
    stored += kept;
    position_ += static_cast<uint32_t>(run);
    if (p < end) {
      ++position_;  // the line end, not kept
      line[stored] = '\0';
      return true;
    }
  }
}

}  // namespace tovali
