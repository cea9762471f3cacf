#include "stubs/exestub/command_line.h"

std::vector<std::wstring> SplitCommandLine(const wchar_t* text) {
  std::vector<std::wstring> args;
  if (!text) return args;
  const wchar_t* start = text;
  const wchar_t* p = text;
  bool in_quotes = false;
  for (;;) {
    const wchar_t c = *p;
    if (c == L'\\') {
      // The escaped character is skipped over here and stays in the token;
      // a trailing backslash leaves p on the terminator.
      ++p;
      if (*p) ++p;
      continue;
    }
    if (c == L'"') {
      in_quotes = !in_quotes;
      ++p;
      continue;
    }
    if (c == L'\0' || (c == L' ' && !in_quotes)) {
      if (p > start) args.emplace_back(start, p);
      if (c == L'\0') break;
      start = ++p;
      continue;
    }
    ++p;
  }
  return args;
}

bool IsSingleArgument(const std::wstring& text) {
  if (text.empty()) return false;
  bool in_quotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // Printable ASCII only: no control character, no DEL, nothing that a
    // child's code page could turn into a backslash or a quote.
    if (c < 0x20 || c > 0x7E) return false;
    if (c == L'\\') {
      // A trailing backslash would escape the blank that follows the text in
      // the child's command line and join the next option to it.
      if (i + 1 == text.size()) return false;
      // Pairing backslashes, and a backslash with the quote after it, gives
      // the same quote state under both rule sets. Before any other
      // character (a blank included) the backslash changes nothing in the
      // platform's rules, so that character is looked at as usual.
      if (text[i + 1] == L'\\' || text[i + 1] == L'"') ++i;
      continue;
    }
    if (c == L'"') {
      in_quotes = !in_quotes;
    } else if (c == L' ' && !in_quotes) {
      return false;
    }
  }
  return !in_quotes;
}
