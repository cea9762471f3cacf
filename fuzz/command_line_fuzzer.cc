// Fuzzes SplitCommandLine and IsSingleArgument. The input is read as
// UTF-16LE code units (as the platform hands the command line over), each
// widened to one wchar_t; the text given to SplitCommandLine ends at the
// first NUL, as a command line does.
//
// Properties of SplitCommandLine (one pass; a backslash makes the next
// character ordinary, a quote toggles, a blank outside quotes separates):
// - every argument is non-empty and holds no separating blank: split alone
//   it gives back itself;
// - the arguments joined with single blanks are the text with each run of
//   separating blanks made one blank and the runs at both ends removed:
//   nothing but separating blanks is ever dropped, nothing is added;
// - splitting the joined arguments again gives the same arguments.
// Properties of IsSingleArgument: a text it accepts is printable ASCII, and
// put between blanks into a command line it is exactly one
// argument, both to SplitCommandLine (unchanged) and to the platform's usual
// rules (blank or tab outside quotes; 2n backslashes and a quote give n
// backslashes and a toggle, 2n + 1 give n and a literal quote).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "stubs/exestub/command_line.h"

namespace {

// Which characters of |text| separate arguments, found position by position.
std::vector<bool> SeparatingBlanks(const std::wstring& text) {
  std::vector<bool> separating(text.size(), false);
  bool in_quotes = false;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c == L'\\') {
      i += 2;  // the escaped character is ordinary; past the end ends the text
      continue;
    }
    if (c == L'"') in_quotes = !in_quotes;
    if (c == L' ' && !in_quotes) separating[i] = true;
    ++i;
  }
  return separating;
}

std::wstring Join(const std::vector<std::wstring>& args) {
  std::wstring joined;
  for (const std::wstring& arg : args) {
    if (!joined.empty()) joined += L' ';
    joined += arg;
  }
  return joined;
}

// The platform's usual splitting rules, for the arguments after the first.
std::vector<std::wstring> PlatformSplit(const std::wstring& text) {
  std::vector<std::wstring> args;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i == text.size()) break;
    std::wstring arg;
    bool in_quotes = false;
    while (i < text.size()) {
      const wchar_t c = text[i];
      if ((c == L' ' || c == L'\t') && !in_quotes) break;
      if (c == L'\\') {
        size_t run = 0;
        while (i < text.size() && text[i] == L'\\') ++run, ++i;
        if (i < text.size() && text[i] == L'"') {
          arg.append(run / 2, L'\\');
          if (run % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(run, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        in_quotes = !in_quotes;
      } else {
        arg += c;
      }
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

void CheckSplit(const std::wstring& text) {
  const std::vector<std::wstring> args = SplitCommandLine(text.c_str());
  const std::vector<bool> separating = SeparatingBlanks(text);

  // The text with separating runs collapsed and trimmed.
  std::wstring collapsed;
  bool pending_blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (separating[i]) {
      pending_blank = !collapsed.empty();
      continue;
    }
    if (pending_blank) collapsed += L' ';
    pending_blank = false;
    collapsed += text[i];
  }
  FUZZ_CHECK(Join(args) == collapsed);

  for (const std::wstring& arg : args) {
    FUZZ_CHECK(!arg.empty());
    const std::vector<std::wstring> alone = SplitCommandLine(arg.c_str());
    FUZZ_CHECK(alone.size() == 1 && alone[0] == arg);
  }
  FUZZ_CHECK(SplitCommandLine(Join(args).c_str()) == args);
}

void CheckSingleArgument(const std::wstring& text) {
  if (!IsSingleArgument(text)) return;
  FUZZ_CHECK(!text.empty());
  for (wchar_t c : text) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);

  const std::vector<std::wstring> inner = SplitCommandLine((L"-install " + text + L" -next").c_str());
  FUZZ_CHECK(inner.size() == 3 && inner[0] == L"-install" && inner[1] == text && inner[2] == L"-next");
  const std::vector<std::wstring> last = SplitCommandLine((L"-install " + text).c_str());
  FUZZ_CHECK(last.size() == 2 && last[1] == text);

  const std::vector<std::wstring> platform = PlatformSplit(L"-install " + text + L" -next");
  FUZZ_CHECK(platform.size() == 3 && platform[0] == L"-install" && platform[2] == L"-next");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
  }
  CheckSplit(units.substr(0, units.find(L'\0')));
  CheckSingleArgument(units);
  FUZZ_CHECK(SplitCommandLine(nullptr).empty());
  return 0;
}
