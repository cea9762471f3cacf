// A plain reading of the proxy preference lines, written out by hand as the
// independent reference that the fuzzers compare the matcher with.
#ifndef OSTREL_FUZZ_PREFERENCE_LINE_H_
#define OSTREL_FUZZ_PREFERENCE_LINE_H_

#include <string>

#include "net/proxy/prefs_parser.h"

namespace reference {

inline wchar_t LowerAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 0x20) : c;
}

inline bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Compares |text| at *i with |word| (lower-case), ignoring the case of A-Z.
inline bool Take(const std::wstring& text, size_t* i, const std::wstring& word) {
  if (text.size() - *i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (LowerAscii(text[*i + k]) != word[k]) return false;
  }
  *i += word.size();
  return true;
}

inline void SkipBlanks(const std::wstring& text, size_t* i) {
  while (*i < text.size() && IsBlank(text[*i])) ++*i;
}

// The plain reading of a preference line: blanks, user_pref, blanks, "(",
// blanks, the quoted name, blanks, ",", blanks, the value (digits, or a
// quoted text with its quotes), ")", letter case of A-Z ignored. *value gets
// the value's text.
inline bool ReadPreferenceLine(const std::wstring& text, const std::wstring& name, bool quoted,
                               std::wstring* value) {
  size_t i = 0;
  SkipBlanks(text, &i);
  if (!Take(text, &i, L"user_pref")) return false;
  SkipBlanks(text, &i);
  if (!Take(text, &i, L"(")) return false;
  SkipBlanks(text, &i);
  if (!Take(text, &i, L"\"" + name + L"\"")) return false;
  SkipBlanks(text, &i);
  if (!Take(text, &i, L",")) return false;
  SkipBlanks(text, &i);
  const size_t start = i;
  if (quoted) {
    if (i == text.size() || (text[i] != L'"' && text[i] != L'\'')) return false;
    const size_t close = text.find(text[i], i + 1);
    if (close == std::wstring::npos) return false;
    i = close + 1;
  } else {
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    if (i == start) return false;
  }
  if (i == text.size() || text[i] != L')') return false;
  *value = text.substr(start, i - start);
  return true;
}

struct Preference {
  const wchar_t* name;
  bool quoted;
};
constexpr Preference kPreferences[tovali::kPrefsPatternCount] = {
    {L"network.proxy.type", false},  {L"network.proxy.autoconfig_url", true},
    {L"network.proxy.http", true},   {L"network.proxy.http_port", false},
    {L"network.proxy.ssl", true},    {L"network.proxy.ssl_port", false},
};

}  // namespace reference

#endif  // OSTREL_FUZZ_PREFERENCE_LINE_H_
