// Fuzzes the pattern matcher (AtlRE). Each byte of the input is widened to
// one character. The first byte chooses the pattern: one of the six
// preference patterns, with the rest of the input as the text; or, when it
// is 6 or more, the pattern is the rest up to the first NUL and the text is
// what follows it (up to the next NUL).
//
// Properties, for any pattern and text:
// - letter case does not matter: the text with A-Z and a-z swapped gives the
//   same answer, and each capture is the original capture with its letters
//   swapped (captures come from the text, at the positions of the match);
// - asking for more captures than the pattern has, or a null text, gives
//   false and leaves the outputs alone; so does a failed match;
// - the work is bounded: at most kMaxMatchSteps steps (plus one scan);
// - for short texts, the unanchored match is the anchored match at the
//   first position where there is one, with the same captures.
// For the six preference patterns, in addition:
// - the answer and the capture are those of a plain reading of the line
//   written out by hand: blanks, user_pref, blanks, "(", blanks, the quoted
//   name, blanks, ",", blanks, the value (digits, or a quoted text with its
//   quotes), ")";
// - the search never gives up, and takes a number of steps linear in the
//   length of the line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/preference_line.h"
#include "net/proxy/pattern_matcher.h"
#include "net/proxy/prefs_parser.h"

namespace {

using namespace tovali;

const wchar_t kUntouched[] = L"\x1untouched";

wchar_t SwapCase(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 0x20);
  return c;
}

std::wstring SwapCase(std::wstring text) {
  for (wchar_t& c : text) c = SwapCase(c);
  return text;
}

// Runs |re| on |text| asking for every capture; *captures gets them.
bool Run(AtlRE& re, const std::wstring& text, std::vector<std::wstring>* captures) {
  captures->assign(static_cast<size_t>(re.capture_count()), kUntouched);
  const bool matched = re.FindCaptures(text.c_str(), captures->data(), re.capture_count());
  FUZZ_CHECK(re.last_steps() <= kMaxMatchSteps + text.size() + 1);
  if (!matched) {
    for (const std::wstring& c : *captures) FUZZ_CHECK(c == kUntouched);
  }
  return matched;
}

void CheckAnyPattern(AtlRE& re, const std::wstring& pattern, const std::wstring& text) {
  std::vector<std::wstring> captures;
  const bool matched = Run(re, text, &captures);
  const bool gave_up = re.gave_up();

  std::vector<std::wstring> swapped;
  FUZZ_CHECK(Run(re, SwapCase(text), &swapped) == matched);
  FUZZ_CHECK(re.gave_up() == gave_up);
  if (matched) {
    for (size_t i = 0; i < captures.size(); ++i) FUZZ_CHECK(swapped[i] == SwapCase(captures[i]));
  }

  std::vector<std::wstring> extra(captures.size() + 1, kUntouched);
  FUZZ_CHECK(!re.FindCaptures(text.c_str(), extra.data(), re.capture_count() + 1));
  FUZZ_CHECK(!re.FindCaptures(nullptr, extra.data(), 0));
  for (const std::wstring& c : extra) FUZZ_CHECK(c == kUntouched);

  // Unanchored search against anchored matches at each position.
  if (gave_up || text.size() > 24 || (!pattern.empty() && pattern[0] == L'^')) return;
  AtlRE anchored((L"^" + pattern).c_str());
  FUZZ_CHECK(anchored.compiled() == re.compiled());
  for (size_t start = 0; start <= text.size(); ++start) {
    std::vector<std::wstring> at;
    const bool here = Run(anchored, text.substr(start), &at);
    if (anchored.gave_up()) return;
    if (here) {
      FUZZ_CHECK(matched);
      FUZZ_CHECK(at == captures);
      return;
    }
  }
  FUZZ_CHECK(!matched);
}

void CheckPreferencePattern(int index, const std::wstring& text) {
  const PrefsPattern pattern(index);
  AtlRE re(pattern.text);
  FUZZ_CHECK(re.compiled() && re.capture_count() == 1);
  std::wstring capture = kUntouched;
  const bool matched = RE::Find(text.c_str(), re, &capture);
  FUZZ_CHECK(!re.gave_up());
  FUZZ_CHECK(re.last_steps() <= 4 * text.size() + 64);
  std::wstring expected;
  const bool expected_match =
      reference::ReadPreferenceLine(text, reference::kPreferences[index].name,
                                    reference::kPreferences[index].quoted, &expected);
  FUZZ_CHECK(matched == expected_match);
  FUZZ_CHECK(capture == (matched ? expected : std::wstring(kUntouched)));
  CheckAnyPattern(re, pattern.text, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::wstring rest;
  for (size_t i = 1; i < size; ++i) rest += static_cast<wchar_t>(data[i]);
  if (data[0] < kPrefsPatternCount) {
    CheckPreferencePattern(data[0], rest.substr(0, rest.find(L'\0')));
    return 0;
  }
  const size_t nul = rest.find(L'\0');
  const std::wstring pattern = rest.substr(0, nul);
  std::wstring text;
  if (nul != std::wstring::npos) text = rest.substr(nul + 1, rest.find(L'\0', nul + 1) - nul - 1);
  AtlRE re(pattern.c_str());
  CheckAnyPattern(re, pattern, text);
  return 0;
}
