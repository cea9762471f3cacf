/*
 * Tests the text and number helpers of common/string_util: lower-casing one character, strict
 * decimal parsing, in-place 64-bit division by a 32-bit divisor, Format and AppendFormat with
 * their length cut, the identifier, backslash and ANSI helpers, and URL unescaping up to its
 * limit.
 */
#include "common/string_util.h"

#include <gtest/gtest.h>

TEST(LowerCharTest, AsciiAndBeyond) {
  EXPECT_EQ(L'a', LowerChar(L'A'));
  EXPECT_EQ(L'z', LowerChar(L'Z'));
  // '@' sits just before 'A' and '[' just after 'Z', so these pin the edges of the ASCII range.
  EXPECT_EQ(L'@', LowerChar(L'@'));
  EXPECT_EQ(L'[', LowerChar(L'['));
  EXPECT_EQ(L'\u00E9', LowerChar(L'\u00C9'));
  EXPECT_EQ(L'\u00E4', LowerChar(L'\u00C4'));  // CharLowerW above 0x7F
  EXPECT_EQ(L'\u00E4', LowerChar(L'\u00E4'));
}

TEST(ParseDecimalStrictTest, Table) {
  struct Case {
    const wchar_t* text;
    bool ok;
    long value;
  } cases[] = {
      {L"8080", true, 8080}, {L"0", true, 0},      {L"", false, 0},
      {L"80x", false, 0},    {L"99999999999", false, 0},
      {L" -12", true, -12},  {L"+7", true, 7},     {L"-", false, 0},
  };
  for (const Case& c : cases) {
    // v starts at 12345 so that a success which wrote nothing would show. The value is checked
    // only on success; a leading space and either sign are accepted, and 99999999999 does not fit
    // a 32-bit long.
    long v = 12345;
    EXPECT_EQ(c.ok, ParseDecimalStrict(c.text, &v)) << c.text;
    if (c.ok) EXPECT_EQ(c.value, v) << c.text;
  }
}

TEST(DivideBySmallTest, Table) {
  struct Case {
    uint64_t value;
    uint32_t divisor;
    uint64_t quotient;
    uint32_t remainder;
  } cases[] = {
      {0, 10, 0, 0},
      {5, 7, 0, 5},
      {123456789012345ull, 1000000, 123456789ull, 12345},
      {0xFFFFFFFFFFFFFFFFull, 10, 1844674407370955161ull, 5},
      {0xFFFFFFFFFFFFFFFFull, 16777215, 1099511693312ull, 65535},
  };
  for (const Case& c : cases) {
    uint64_t value = c.value;
    // The quotient replaces *value and the remainder is returned. Example: 2^64-1 =
    // 2^16·(2^24-1)·(2^24+1) + 65535, so dividing by 16777215 gives 2^40+2^16 = 1099511693312
    // remainder 65535.
    EXPECT_EQ(c.remainder, DivideBySmall(&value, c.divisor)) << c.value << " / " << c.divisor;
    EXPECT_EQ(c.quotient, value) << c.value << " / " << c.divisor;
  }
}

// Decimal text as the reports and the error_info trace write it ("%d").
TEST(FormatTest, SignedDecimal) {
  struct Case {
    int32_t value;
    const wchar_t* text;
  } cases[] = {
      {-12, L"-12"},
      {0, L"0"},
      {2147483647, L"2147483647"},
      {static_cast<int32_t>(0x8042001C), L"-2143158244"},
      {INT32_MIN, L"-2147483648"},
  };
  for (const Case& c : cases) {
    // "stale" shows that Format replaces the output rather than appending to it.
    std::wstring out = L"stale";
    Format(&out, L"%d", c.value);
    EXPECT_EQ(c.text, out) << c.value;
  }
}

TEST(TextHelpersTest, IdentifierBackslashAnsi) {
  for (wchar_t c : std::wstring(L"AZaz09_")) EXPECT_TRUE(IsIdentifierChar(c)) << c;
  for (wchar_t c : std::wstring(L"-=&. \u00E9")) EXPECT_FALSE(IsIdentifierChar(c)) << c;
  // FindBackslash gives the index of the first backslash, or -1 when there is none; AnsiToWide
  // turns null into an empty string.
  EXPECT_EQ(4, FindBackslash(L"HKLM\\Software"));
  EXPECT_EQ(-1, FindBackslash(L"HKLM"));
  EXPECT_EQ(L"", AnsiToWide(nullptr));
  EXPECT_EQ(L"", AnsiToWide(""));
  EXPECT_EQ(L"brand=X", AnsiToWide("brand=X"));
}

TEST(UnescapeUrlTest, FitsAndOverflows) {
  std::wstring out;
  ASSERT_EQ(S_OK, UnescapeUrl(L"brand%3DX%20Y", &out));
  EXPECT_EQ(L"brand=X Y", out);
  // Exactly kMaxUnescapedLength characters fit; one more makes the call fail.
  ASSERT_EQ(S_OK, UnescapeUrl(std::wstring(kMaxUnescapedLength, L'a'), &out));
  EXPECT_EQ(static_cast<size_t>(kMaxUnescapedLength), out.size());
  EXPECT_TRUE(FAILED(UnescapeUrl(std::wstring(kMaxUnescapedLength + 1, L'a'), &out)));
}

TEST(FormatTest, CutsAtTheLimit) {
  std::wstring out;
  Format(&out, L"%s%s:%hu%s", L"http://", L"host", static_cast<unsigned short>(80), L"/install");
  EXPECT_EQ(L"http://host:80/install", out);
  AppendFormat(&out, L"&ec=%u", 2151809121u);
  EXPECT_EQ(L"http://host:80/install&ec=2151809121", out);

  const std::wstring long_text(2000, L'e');
  out = L"head";
  AppendFormat(&out, L"&einfo=%s", long_text.c_str());
  const std::wstring piece = out.substr(4);
  // AppendFormat keeps "head" and cuts the 2000-character piece to kMaxFormattedLength, or one
  // less, while keeping its start.
  EXPECT_LE(piece.size(), static_cast<size_t>(kMaxFormattedLength));
  EXPECT_GE(piece.size(), static_cast<size_t>(kMaxFormattedLength - 1));
  EXPECT_EQ(0u, piece.find(L"&einfo=eee"));
}
