/*
 * Tests query-value escaping, and cutting an escaped value at a length limit without splitting an
 * escape or a UTF-8 character. EscapeQueryValue is checked against fixed expected strings and
 * EscapedPrefixLength against fixed cut points. AppendEscapedQueryValue is checked against the two
 * combined: its bounded output must equal the whole escape cut by EscapedPrefixLength.
 */
#include "common/query_escape.h"

#include <gtest/gtest.h>

#include <string>

// Everything but unreserved ASCII becomes %XX of its UTF-8 bytes in upper-case hex, and '%' itself
// becomes %25, so "%41" comes out as %2541. The pair D83D DE00 is U+1F600, giving the four bytes
// F0 9F 98 80. Any unpaired surrogate becomes EF BF BD, the UTF-8 of U+FFFD; with two high
// surrogates, only the second pairs with the low one.
TEST(EscapeQueryValueTest, Table) {
  struct Case {
    const wchar_t* name;
    std::wstring value;
    const wchar_t* escaped;
  } cases[] = {
      {L"empty", L"", L""},
      {L"unreserved stays as it is", L"AZaz09-._~", L"AZaz09-._~"},
      {L"version", L"2.4.1601.7122", L"2.4.1601.7122"},
      {L"query syntax", L"a&ec=0&x=1#frag %41", L"a%26ec%3D0%26x%3D1%23frag%20%2541"},
      {L"other ASCII", L"+/?:@!$'()*,;\"<>\\^`{|}\x7F", 
       L"%2B%2F%3F%3A%40%21%24%27%28%29%2A%2C%3B%22%3C%3E%5C%5E%60%7B%7C%7D%7F"},
      {L"control characters", std::wstring(L"\0\t\r\n", 4), L"%00%09%0D%0A"},
      {L"two bytes", L"\u00E9\u07FF", L"%C3%A9%DF%BF"},
      {L"three bytes", L"\u0800\u20AC\uFFFF", L"%E0%A0%80%E2%82%AC%EF%BF%BF"},
      {L"surrogate pair", L"\xD83D\xDE00", L"%F0%9F%98%80"},
      {L"lone high surrogate", L"\xD83Dx", L"%EF%BF%BDx"},
      {L"lone low surrogate", L"x\xDE00", L"x%EF%BF%BD"},
      {L"high surrogate at the end", L"x\xD83D", L"x%EF%BF%BD"},
      {L"two high surrogates", L"\xD83D\xD83D\xDE00", L"%EF%BF%BD%F0%9F%98%80"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.escaped, EscapeQueryValue(c.value)) << c.name;
}

// The result is the longest prefix of at most max_length characters that ends neither inside a %XX
// triple nor between the escapes of one UTF-8 character. For "a%C3%A9b" and 6, the cut "a%C3%A"
// drops the split %A9 and then the lone lead byte %C3, leaving 1. Continuation escapes with no
// lead byte are dropped too, and hex digits may be lower case.
TEST(EscapedPrefixLengthTest, Table) {
  struct Case {
    const wchar_t* name;
    const wchar_t* text;
    size_t max_length;
    size_t expected;
  } cases[] = {
      {L"shorter than the limit", L"abc", 10, 3},
      {L"exactly the limit", L"abc", 3, 3},
      {L"plain cut", L"abcdef", 4, 4},
      {L"zero", L"abc", 0, 0},
      {L"after the percent sign", L"ab%25cd", 3, 2},
      {L"after the first digit", L"ab%25cd", 4, 2},
      {L"after a whole escape", L"ab%25cd", 5, 5},
      {L"inside the second byte of two", L"a%C3%A9b", 6, 1},
      {L"between the bytes of two", L"a%C3%A9b", 4, 1},
      {L"after both bytes of two", L"a%C3%A9b", 7, 7},
      {L"between the bytes of three", L"a%E2%82%ACb", 7, 1},
      {L"after two bytes of four", L"%F0%9F%98%80b", 6, 0},
      {L"after three bytes of four", L"%F0%9F%98%80b", 9, 0},
      {L"inside the last byte of four", L"%F0%9F%98%80b", 11, 0},
      {L"after four bytes of four", L"%F0%9F%98%80b", 12, 12},
      {L"one-byte escape before a split character", L"%26%C3%A9", 6, 3},
      {L"one-byte escape before a whole character", L"%26%C3%A9", 9, 9},
      {L"whole character before a split one", L"%C3%A9%C3%A9", 9, 6},
      {L"continuation bytes without a first byte", L"a%A9%A9b", 7, 1},
      {L"lower-case digits", L"a%c3%a9b", 4, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, EscapedPrefixLength(c.text, c.max_length)) << c.name;
}

// The bounded escape is exactly the old way's result, the whole text escaped
// and then cut with EscapedPrefixLength, for every bound around each kind
// of character (one to four bytes, lone surrogates, unreserved ASCII).
TEST(AppendEscapedQueryValueTest, EqualsTheCutOfTheWholeEscape) {
  const std::wstring texts[] = {
      L"",
      L"plain-text_1.2~",
      L"a&b=c %41#",
      L"\u00E9x\u20AC\xD83D\xDE00y\xD800z\xDE00\u07FF",
      L"\xD83D\xDE00\xD83D\xDE00\xD83D",
      std::wstring(L"\0\t\x7F\u0080\uFFFF", 5),
  };
  for (const std::wstring& text : texts) {
    const std::wstring whole = EscapeQueryValue(text);
    // Bounds run two past the whole escape's length so the cases that cut nothing are covered too.
    // The "head" prefix checks that the output is appended to, not replaced.
    for (size_t bound = 0; bound <= whole.size() + 2; ++bound) {
      std::wstring out = L"head";
      AppendEscapedQueryValue(text.data(), text.size(), bound, &out);
      EXPECT_EQ(L"head" + whole.substr(0, EscapedPrefixLength(whole, bound)), out)
          << testing::PrintToString(whole) << " bound " << bound;
    }
  }
}
